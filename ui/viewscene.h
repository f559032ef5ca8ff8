// The study drawn in three dimensions: the face(s), both groups, the ground
// with its grid, true north, and the shadows of one sun position. The
// drawing is kept apart from any widget so that a test renders a frame into
// a QImage and reads its pixels.
//
// Shadows are never guessed by the picture: the shadows on the selected face
// are the engine's own projection of the groups onto the face's plane (the
// ShadowSnapshot that `umbrascope shade` also draws), and the shadows on the
// ground are the same polygons projected along the same sun onto the lowest
// level of the model.
//
// Drawing: an orthographic camera and the painter's order (far to near by
// polygon centroid), flat colours. The frame is the drawing's: x, y level,
// z up, in the study's units.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSize>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/study.h"
#include "engine/faceview.h"

namespace umbra::ui {

// A face the view highlights and numbers: its outline and the point on its
// studied side, in the drawing's frame.
struct ViewFace {
  std::string id;     // shown when clicked
  std::string label;  // free text; may equal id
  pntarr surface;
  point side;
};

// What an assessment said of a face, for colouring it.
enum class ViewVerdict { None, Pass, Fail, NotApplicable };
struct ViewFaceResult {
  ViewVerdict verdict = ViewVerdict::None;
  QString text;  // the face's results, one line each, shown when it is clicked
  // Per rule of the assessment: the face's value with the proposal, when the
  // rule gave one, for colouring by value.
  std::vector<std::optional<double>> values;
};

// The geometry of a study in the drawing's frame.
struct ViewScene {
  PolygonList group1;  // existing
  PolygonList group2;  // proposal
  std::vector<ViewFace> faces;
  std::vector<ViewFaceResult> results;  // empty, or one per face
  // Colouring by value: the rule whose values colour the faces (an index
  // into each result's values) and its name for the legend; -1 by verdict.
  int valueRule = -1;
  QString valueName;
  double north_rad = 0;  // true north, counter-clockwise from +x
  double ground_z = 0;   // lowest z of every polygon and face
  point min, max;        // bounding box of everything
  // Per polygon of each group: the face whose plane it lies in, or -1 (a
  // wall around a window), so that the face is drawn over it.
  std::vector<int> inFacePlane1, inFacePlane2;
};

// The study's geometry as drawn: its face (or, when given, the scene's
// faces) and both groups. A prepared study (AlreadyTransformed) is carried
// back into the drawing's frame.
ViewScene MakeViewScene(const Study& study, const std::vector<ViewFace>& sceneFaces = {});

// The sun and what the engine computed for the selected face.
struct ViewSun {
  bool up = false;  // above the horizon
  double altitude_deg = 0, azimuth_deg = 0;
  int face = -1;  // the face the snapshot is for, or -1
  // The snapshot's polygons in the face frame and how to carry face-frame
  // points into the drawing (prepared study's history), and whether the sun
  // is behind the face.
  std::optional<ShadowSnapshot> snapshot;
  std::vector<TransformHistTp> history;
};

// The engine's shading of face k of scene at a local clock date-time (days
// since 30 December 1899): the face prepared as a run prepares it, the
// snapshot a run's step would compute, and the sun it used.
// REQUIRES: 0 <= k < faces.size().
ViewSun ShadeFaceAt(const Site& site, const ViewScene& scene, int k, double time);
// The same in two steps, so that a slider re-shades without preparing the
// face again: the study of face k prepared as a run prepares it, then the
// snapshot of that prepared study (face k) at time.
Study PrepareViewFace(const Site& site, const ViewScene& scene, int k);
ViewSun ShadePreparedFace(const Study& prepared, int k, double time);

// A face-frame point of a prepared study carried back into the drawing's
// frame (the history's rotations and moves undone).
point FaceToDrawing(const point& p, const std::vector<TransformHistTp>& history);

// An orthographic camera orbiting a target: yaw and pitch of the direction
// from the target towards the viewer (yaw counter-clockwise from +x, pitch
// up from level; at pitch 90° the screen's right is (-sin yaw, cos yaw)),
// and scale in pixels per drawing unit.
struct ViewCamera {
  double yaw_rad = -2.35619449;  // from the south-west of the drawing
  double pitch_rad = 0.6;
  double scale = 1;
  point target;

  point toViewer() const;  // unit vector from the target towards the viewer
  point right() const;
  point up() const;
  // Screen position of a drawing point in a frame of size.
  QPointF project(const point& p, const QSize& size) const;
  // Larger is nearer to the viewer.
  double nearness(const point& p) const;
};

// The standard views; each fits the whole scene into size.
ViewCamera FitAll(const ViewScene& scene, ViewCamera camera, const QSize& size);
ViewCamera PlanView(const ViewScene& scene, const QSize& size);          // x right, y up
ViewCamera FaceSquareOn(const ViewScene& scene, int face, const QSize& size);  // from the studied side
ViewCamera SunView(const ViewScene& scene, const ViewSun& sun, const QSize& size);  // from the sun

// Colours of the picture, so that tests read them back.
struct ViewColours {
  QColor background{235, 240, 245};
  QColor ground{214, 222, 200};
  QColor groundShadow{150, 158, 140};
  QColor grid{190, 198, 178};
  QColor existing{176, 176, 176};
  QColor proposal;  // the program's proposal colour, as on the charts
  QColor face{40, 110, 230};
  QColor faceShadow{20, 45, 110};
  QColor faceBehind{70, 80, 110};  // the sun behind the face
  QColor pass{40, 160, 70};
  QColor fail{210, 40, 40};
  QColor notApplicable{150, 150, 150};
  QColor north{200, 20, 20};
};
const ViewColours& Colours();
// The colour of a value at t of the way from the lowest value shown (0) to
// the highest (1); t is clamped to [0, 1].
QColor ValueColour(double t);


// Where the north arrow is drawn: its foot and its tip (screen).
struct NorthArrow {
  QPointF foot, tip;
};
NorthArrow NorthArrowAt(const ViewScene& scene, const ViewCamera& camera, const QSize& size);

// Draws one frame into painter (of size): ground, grid, ground shadows,
// groups, faces with their numbers and the selected face's shadows, north
// arrow, and a legend when there are results.
void RenderView(QPainter& painter, const QSize& size, const ViewScene& scene, const ViewCamera& camera,
                const ViewSun& sun, int selectedFace);
QImage RenderViewImage(const QSize& size, const ViewScene& scene, const ViewCamera& camera, const ViewSun& sun,
                       int selectedFace);

// The face drawn at a screen point (the nearest when several), or -1.
int FaceAt(const ViewScene& scene, const ViewCamera& camera, const QSize& size, const QPointF& at);

}  // namespace umbra::ui
