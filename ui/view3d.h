// The 3D view of the open study: the drawing (viewscene.h) in a canvas that
// orbits (left drag), pans (right or middle drag) and zooms (wheel), the
// standard views, and a date and a time of day that place the sun. Clicking
// a face selects it: its shadows are drawn and its results shown.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <vector>

#include "assess/assess.h"
#include "core/study.h"
#include "ui/viewscene.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QSlider;

namespace umbra::ui {

// An assessment's verdicts for the view's faces, matched by id: a face
// fails when a rule fails it (or finds a noticeable loss), passes when a
// rule passes it and none fails, and is not applicable otherwise; its text
// is one line per rule ("rule: verdict - reason"). Faces the report does not
// name get no verdict.
// Each result's values are the rules' values with the proposal, in the
// report's order of rules.
std::vector<ViewFaceResult> ViewResultsOf(const assess::AssessReport& report, const std::vector<ViewFace>& faces);
// The names of the report's rules' values, in the same order, for the
// colouring's choices and legend ("en17037: value with the proposal").
QStringList ViewValueNamesOf(const assess::AssessReport& report);

// The drawing surface; it owns nothing of the study but the camera.
class ViewCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit ViewCanvas(QWidget* parent = nullptr);
  void setScene(const ViewScene* scene, const ViewSun* sun, int selected);
  ViewCamera camera;

 signals:
  void faceClicked(int face);  // -1: clicked beside every face

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  const ViewScene* scene_ = nullptr;
  const ViewSun* sun_ = nullptr;
  int selected_ = -1;
  QPointF pressAt_, lastAt_;
  Qt::MouseButton button_ = Qt::NoButton;
  bool dragged_ = false;
};

class TfmView3D : public QWidget {
  Q_OBJECT
 public:
  explicit TfmView3D(QWidget* parent = nullptr);

  // A study to show (copied; a prepared one is drawn in its drawing's
  // frame), with the scene's faces when it lists them. Fits all, selects
  // the first face and shades it at the date and time shown.
  void SetStudy(const Study& study, const std::vector<ViewFace>& faces = {});
  // An assessment's verdicts, one per face in order (empty: none), and the
  // names of their values (ViewValueNamesOf), offered to colour the faces by.
  void SetResults(std::vector<ViewFaceResult> results, const QStringList& valueNames = {});
  // Colours the faces by verdict (-1) or by the values of that rule.
  void ColourBy(int valueRule);
  // The sun's date and time (local clock).
  void SetDateTime(const QDateTime& at);
  QDateTime dateTime() const;
  void SelectFace(int face);

  const ViewScene& scene() const { return scene_; }
  const ViewSun& sun() const { return sun_; }
  int selectedFace() const { return selected_; }
  // The frame the canvas shows, at its size.
  QImage Frame(const QSize& size) const;

  ViewCanvas* canvas;
  QPushButton* btnFitAll;
  QPushButton* btnPlan;
  QPushButton* btnFace;
  QPushButton* btnSunView;
  QDateEdit* dtViewDate;
  QSlider* tbViewTime;  // minutes after midnight
  QLabel* lblViewTime;
  QLabel* lblFaceInfo;  // the selected face and its results
  QComboBox* cbColourBy;  // "Verdict", then each rule's values

 private:
  void Reshade();
  void ShowFaceInfo();

  Site site_;
  ViewScene scene_;
  Study prepared_;  // the selected face's study, prepared once per face
  int preparedFace_ = -1;
  ViewSun sun_;
  int selected_ = -1;
  bool hasStudy_ = false;
};

}  // namespace umbra::ui
