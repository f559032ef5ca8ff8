// Drawing helpers shared by the figures: locale-independent number and date
// texts, text placement, colour ramps, the face's placement on the picture,
// polygon clipping and the compass inset. Internal to the render library.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/model.h"
#include "engine/faceview.h"
#include "render/render.h"

namespace umbra::render::detail {

inline constexpr char kFontFamily[] = "DejaVu Sans";
// The smallest text on a picture at its own size: 9 pt at 96 dpi.
inline constexpr double kMinTextPx = 12;
inline constexpr double kPi = std::numbers::pi;

struct Rgb {
  double r = 0, g = 0, b = 0;
};
constexpr Rgb RgbOf(unsigned rgb) {  // 0xRRGGBB
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}
Rgb Hex(unsigned rgb);  // 0xRRGGBB
void SetColor(cairo_t* cr, Rgb c, double alpha = 1.0);

// The palette the figures share.
namespace palette {
inline const Rgb kNoData = {0xd4 / 255.0, 0xd4 / 255.0, 0xd4 / 255.0};   // face without samples
inline const Rgb kSunlit = {0xfb / 255.0, 0xee / 255.0, 0xbb / 255.0};   // lit part of the face
inline const Rgb kUnlit = {0xcf / 255.0, 0xcf / 255.0, 0xcf / 255.0};    // sun behind the face
inline const Rgb kShade1 = {0x4a / 255.0, 0x7f / 255.0, 0xb5 / 255.0};   // group 1 only
inline const Rgb kShade2 = {0xf0 / 255.0, 0x92 / 255.0, 0x3a / 255.0};   // group 2 only
inline const Rgb kShadeBoth = {0x6b / 255.0, 0x3f / 255.0, 0x99 / 255.0};  // both groups
inline const Rgb kDotLit = {0xa8 / 255.0, 0x74 / 255.0, 0x00 / 255.0};
inline const Rgb kDot1 = {0x0e / 255.0, 0x2f / 255.0, 0x55 / 255.0};
inline const Rgb kDot2 = {0x7a / 255.0, 0x35 / 255.0, 0x00 / 255.0};
inline const Rgb kDotBoth = {0x2c / 255.0, 0x12 / 255.0, 0x47 / 255.0};
inline const Rgb kLineGroup1 = RgbOf(kLineExistingRgb);
inline const Rgb kLineGroup2 = RgbOf(kLineProposalRgb);
inline const Rgb kLineCombined = RgbOf(kLineCombinedRgb);
inline const Rgb kBehindBand = {0xe1 / 255.0, 0xe4 / 255.0, 0xe9 / 255.0};
inline const Rgb kNoon = {0xa8 / 255.0, 0x79 / 255.0, 0x00 / 255.0};
inline const Rgb kOutline = {0x2b / 255.0, 0x2b / 255.0, 0x2b / 255.0};
inline const Rgb kAlert = {0xb3 / 255.0, 0x26 / 255.0, 0x1e / 255.0};
}  // namespace palette
// Premultiplied ARGB32 pixel of an opaque colour.
std::uint32_t PackOpaque(Rgb c);

// Fixed-point text with the given decimals, '.' whatever the locale; "–" for
// NaN or infinities; never "-0".
std::string Fixed(double v, int decimals);
// Whole degrees of a compass direction, 0..359 ("360" never shows).
std::string WholeDegrees(double deg);
// "21 June 2024" for a date-time; "" when it is not a usable date.
std::string LongDate(double dt);
// "hh:mm" of a date-time; "" when it is not usable.
std::string ClockTime(double dt);

// The texts a drawing showed and their font size in device pixels, for
// checks of legibility. Attached to one Cairo context; DrawText adds to it.
struct TextLog {
  struct Entry {
    std::string text;
    double px = 0;
  };
  std::vector<Entry> entries;
};
// REQUIRES: log outlives the drawing on cr.
void AttachTextLog(cairo_t* cr, TextLog* log);

enum class Align { Left, Center, Right };
// Text with its baseline at y; returns the drawn width. Text wider than
// maxWidth (when > 0) is drawn a little smaller (never below kMinTextPx)
// and then shortened with an ellipsis.
double DrawText(cairo_t* cr, const std::string& text, double x, double y, double size,
                Align align = Align::Left, bool bold = false, double maxWidth = 0,
                bool italic = false);
double TextWidth(cairo_t* cr, const std::string& text, double size, bool bold = false);

// Colour on a ramp for t in [0, 1] (clamped; NaN gives the low end).
Rgb SunRamp(double t);   // dark blue through green to yellow
Rgb LossRamp(double t);  // white through orange to dark red

// "Nice" tick step for a range so that about maxTicks ticks show.
double NiceStep(double range, int maxTicks);
// Decimals that show a tick step exactly (0 for whole steps).
int StepDecimals(double step);

// Device point.
struct Pt {
  double x = 0, y = 0;
};
using Poly = std::vector<Pt>;

// Places the face frame on the picture: rotated so that the chosen up
// direction points up, scaled equally in x and y, centred in a box.
struct FacePlacement {
  // device = centre + scale * (R(rotation) * p - rotated box centre), y flipped
  double cosR = 1, sinR = 0;
  double scale = 1;           // device units per face unit
  double rcx = 0, rcy = 0;    // centre of the rotated box
  double devX = 0, devY = 0;  // where that centre lands
  bool valid = false;         // a usable placement (finite, positive scale)

  Pt Map(double x, double y) const {
    const double rx = cosR * x - sinR * y, ry = sinR * x + cosR * y;
    return {devX + scale * (rx - rcx), devY - scale * (ry - rcy)};
  }
  // A face-frame direction as a unit device direction; false when it has no length.
  bool Direction(double dx, double dy, Pt& out) const;
  // The same mapping as a Cairo matrix (face frame to device).
  cairo_matrix_t Matrix() const;
};

// The rotation for a face: up when it lies in the face, else north, else none.
double FaceRotation(const FaceView& face, bool* upUsed, bool* northUsed);
// Size of the bounding box of the points (finite ones only) after rotating
// them; false when no finite point exists.
struct Box {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  double w() const { return maxX - minX; }
  double h() const { return maxY - minY; }
};
bool RotatedBox(const std::vector<std::pair<double, double>>& pts, double rotation, Box& box);
// Fits the rotated box into (bx, by, bw, bh) with equal scale, centred.
FacePlacement PlaceFace(const Box& rotatedBox, double rotation, double bx, double by, double bw,
                        double bh);
// The size of a box of about maxW x maxH that keeps the face's aspect,
// at least minW x minH.
void FitPlotSize(const Box& rotatedBox, double maxW, double maxH, double minW, double minH,
                 double& w, double& h);

// Whether every coordinate of the polygon is finite and it has 3 vertices.
bool UsablePolygon(PolygonView p);
// The polygon in device space, clipped to the rectangle (keeps the part
// inside exactly; the clip keeps far-away vertices out of Cairo's fixed-point
// range). Empty when nothing is left.
Poly ToDevice(PolygonView p, const FacePlacement& place, double left, double top, double right,
              double bottom);
double SignedArea(const Poly& p);
// Adds the polygon as a closed sub-path; reversed when reverse is set.
void AddPath(cairo_t* cr, const Poly& p, bool reverse = false);
// The face's outline as a line (nothing for an empty one).
void StrokeOutline(cairo_t* cr, const Poly& outline);
// Adds the polygons so that the non-zero fill rule gives their union:
// every ring runs the same way round; rings without area are left out.
void AddUnionPath(cairo_t* cr, const std::vector<Poly>& polys);

// The compass inset: a plan view with north up and an arrow for the way the
// studied side looks (none for a horizontal face), centred at (cx, cy).
void DrawCompass(cairo_t* cr, double cx, double cy, double radius, const FaceView& face);
// The line under the compass: "Studied side faces 183° (S)" or "Face looks up, tilt 0°".
std::string FacingText(const FaceView& face);
// "Tilt 30°" for a face that is neither level nor upright; "" otherwise.
std::string TiltText(const FaceView& face);
// A small arrow showing north on the picture itself, at (x, y).
void DrawNorthArrow(cairo_t* cr, double x, double y, Pt north);

void FillBackground(cairo_t* cr, int width, int height);

// The page of a face picture: title and caption on top, the face in a plot
// box, notes right below the face, and the side blocks (orientation, legend,
// sample points) in a column on the right; for a low, wide face the blocks
// sit side by side under the notes instead, so the page has no large gaps.
struct FaceLayout {
  int width = 0, height = 0;
  double plotX = 0, plotY = 0, plotW = 0, plotH = 0;
  double notesY = 0;  // baseline of the first line below the face
  bool wide = false;  // blocks under the face
  double blockW = 0;
  double orientX = 0, orientY = 0;  // top left of the orientation block
  double legendX = 0, legendY = 0;  // top left of the legend (y: at least)
  double extraX = 0, extraY = 0;    // a third block; extraY < 0: below the legend
  FacePlacement place;
  bool upUsed = false, northUsed = false;
  bool hasFace = false;  // the box came from usable points
};
// pts: the points that must show (the outline, or the map's extent).
// noteLines: lines of notes under the face. columnH: height the side column
// is given beside the face, columnMinH what its blocks need at least; bandH:
// height of the blocks when they sit under it. fitW x fitH (> 0): the page
// is laid out to fill that box (the face scaled to the room left by the
// text), else at its own size.
FaceLayout LayoutFacePage(const FaceView& face, const std::vector<std::pair<double, double>>& pts,
                          int noteLines, double columnH, double columnMinH, double bandH,
                          double fitW = 0, double fitH = 0);
// Title and caption.
void DrawHeading(cairo_t* cr, const FaceLayout& l, const std::string& title,
                 const std::string& caption);
// Compass, facing text and (when the picture is not turned to north) the
// north arrow of the picture, from the top of the side column; returns the y
// below them.
double DrawOrientation(cairo_t* cr, const FaceLayout& l, const FaceView& face);

}  // namespace umbra::render::detail
