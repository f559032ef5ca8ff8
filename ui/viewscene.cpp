/*
 * Builds the picture of a study: it gathers polygons and faces into a scene in the drawing's
 * frame, has the engine shade one face, and paints the lot with QPainter. Preparation moves a
 * study into the face's own frame, so the transform history travels with the shading result, and
 * FaceToDrawing uses it to bring shadows back. Cameras are plain values made from a viewing
 * direction and then scaled to the scene's bounding box. Painting and clicking share one
 * projection, so a click finds what the frame shows only when it gets the same camera and size.
 * There is no depth buffer: what hides what is settled by the order of painting.
 */
#include "ui/viewscene.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/geometry.h"
#include "engine/prepare.h"
#include "engine/worker.h"
#include "render/render.h"
#include "solar/solar.h"

namespace umbra::ui {
namespace {

constexpr double kDegPerRad = 180.0 / pi;

point Sub(const point& a, const point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
point Add(const point& a, const point& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
point Mul(const point& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(const point& a, const point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Len(const point& a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero instead of being divided by zero. Looking() then treats it as a
// vertical direction, so a face without area is viewed in plan.
point Unit(const point& a) {
  const double l = Len(a);
  return l > 0 ? Mul(a, 1 / l) : point{};
}

// The mean of the vertices, not the centre of area: extra vertices along one edge pull it that
// way. It serves as the depth key for sorting and as the place of a face's number.
point Centroid(PolygonView ply) {
  point c;
  for (const point& p : ply) c = Add(c, p);
  return ply.empty() ? c : Mul(c, 1.0 / static_cast<double>(ply.size()));
}

// The box must start at a real vertex, or at +infinity for lo and -infinity for hi, or the
// starting values would stay in it.
void Extend(point& lo, point& hi, const point& p) {
  lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

// The sun's direction (towards it) in the drawing's frame: azimuth clockwise
// from true north, as the engine builds it.
point SunInDrawing(double altitude_deg, double azimuth_deg, double north_rad) {
  // Drawing angles run counterclockwise from +x and azimuths clockwise from north, hence the
  // subtraction. With north along +y (90°) and azimuth 180°, a is -90°, so at altitude 60° the
  // direction is (0, -0.5, 0.87): from the south and above.
  const double alt = altitude_deg / kDegPerRad, a = north_rad - azimuth_deg / kDegPerRad;
  return {std::cos(a) * std::cos(alt), std::sin(a) * std::cos(alt), std::sin(alt)};
}

// The studied side's unit normal of a face.
point StudiedNormal(const ViewFace& f) {
  // The sign of the Newell normal follows the winding, so it is turned round when the side point
  // lies behind the plane. A side point in the plane itself leaves the winding's direction.
  point n = Unit(NewellNormal(f.surface));
  if (!f.surface.empty() && Dot(n, Sub(f.side, f.surface.front())) < 0) n = Mul(n, -1);
  return n;
}

// The plane is n·p = d. The sign of n does not matter as long as d was computed with the same n.
bool InPlane(PolygonView ply, const point& n, double d, double tol) {
  if (ply.size() < 3) return false;
  for (const point& p : ply)
    if (std::abs(Dot(n, p) - d) > tol) return false;
  return true;
}

QPolygonF Screen(PolygonView ply, const ViewCamera& cam, const QSize& size) {
  QPolygonF out;
  out.reserve(static_cast<int>(ply.size()));
  for (const point& p : ply) out << cam.project(p, size);
  return out;
}

QColor Shaded(const QColor& c, double k) {
  return QColor::fromRgbF(static_cast<float>(c.redF() * k), static_cast<float>(c.greenF() * k),
                          static_cast<float>(c.blueF() * k));
}

// The smallest of 1, 2, 5 or 10 times a power of ten that is at least a tenth of the extent, so at
// most ten steps span it. For 37, raw is 3.7 and p is 1, which gives 5. An extent of zero or NaN
// gives 1.
double NiceStep(double extent) {
  if (!(extent > 0)) return 1;
  const double raw = extent / 10;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

}  // namespace

namespace {

// No value for rule -1 (colouring by verdict), for a result with too few values, and for NaN or
// infinity, which would otherwise spoil the span from lowest to highest for the other faces.
std::optional<double> ValueOf(const ViewFaceResult& r, int rule) {
  if (rule < 0 || static_cast<std::size_t>(rule) >= r.values.size()) return std::nullopt;
  const std::optional<double>& v = r.values[static_cast<std::size_t>(rule)];
  return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

QColor ValueColour(double t) {
  // dark blue (low) through teal to yellow (high): light enough apart for
  // the eye, and none of it the verdicts' red and green
  static const QColor stops[] = {QColor(40, 30, 110), QColor(30, 140, 140), QColor(250, 225, 40)};
  // Written as a negation so that NaN also becomes 0.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  const double x = t * 2;
  // At t = 1, x is 2; the cap keeps i at 1 with f = 1, which gives the last stop instead of
  // reading past the array. For t = 0.8, x is 1.6, so i is 1, f is 0.6, and red becomes 30 + 220 *
  // 0.6 = 162.
  const int i = std::min(static_cast<int>(x), 1);
  const double f = x - i;
  const auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
  return QColor(mix(stops[i].red(), stops[i + 1].red()), mix(stops[i].green(), stops[i + 1].green()),
                mix(stops[i].blue(), stops[i + 1].blue()));
}

// Built once, on the first call. The proposal's colour is taken from the renderer's constant so
// that both drawings agree; the other colours keep the defaults of ViewColours.
const ViewColours& Colours() {
  static const ViewColours colours = [] {
    ViewColours c;
    c.proposal = QColor(QRgb(render::kLineProposalRgb));
    return c;
  }();
  return colours;
}

point FaceToDrawing(const point& p, const std::vector<TransformHistTp>& history) {
  // the history is rigid: its map is q = R p + t, undone by R^T (q - t)
  const point t = ReplayHistory(point{}, history);
  // The images of the three axes, less t, are the columns of R, so the dot products below multiply
  // by R transposed. That is the inverse only while the history holds no scaling. The history is
  // replayed four times for each point converted.
  const point ex = Sub(ReplayHistory(point{1, 0, 0}, history), t);
  const point ey = Sub(ReplayHistory(point{0, 1, 0}, history), t);
  const point ez = Sub(ReplayHistory(point{0, 0, 1}, history), t);
  const point q = Sub(p, t);
  return {Dot(ex, q), Dot(ey, q), Dot(ez, q)};
}

// The faces passed in are taken to be in the drawing's frame already, so only the study's own
// surface and the two groups are moved back when the study is prepared. Without a list of faces,
// the study's surface becomes the single face "1".
ViewScene MakeViewScene(const Study& study, const std::vector<ViewFace>& sceneFaces) {
  ViewScene v;
  v.north_rad = study.North;
  v.group1 = study.Group1;
  v.group2 = study.Group2;
  if (sceneFaces.empty()) {
    v.faces.push_back(ViewFace{"1", "", study.Surface, study.SurfaceSide});
  } else {
    v.faces = sceneFaces;
  }
  if (study.AlreadyTransformed) {
    // a run prepared it: the face frame back into the drawing's
    auto back = [&](point p) { return FaceToDrawing(p, study.TransformHist); };
    for (PolygonList* g : {&v.group1, &v.group2})
      for (point& p : g->points()) p = back(p);
    if (sceneFaces.empty()) {
      for (point& p : v.faces[0].surface) p = back(p);
      v.faces[0].side = back(v.faces[0].side);
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  // An inverted box, so that the first vertex sets both ends. If there is no vertex at all it
  // stays inverted, which the test below detects, and the box collapses to the origin.
  v.min = {inf, inf, inf};
  v.max = {-inf, -inf, -inf};
  for (const PolygonList* g : {&v.group1, &v.group2})
    for (PolygonView ply : *g)
      for (const point& p : ply) Extend(v.min, v.max, p);
  for (const ViewFace& f : v.faces)
    for (const point& p : f.surface) Extend(v.min, v.max, p);
  if (!(v.min.x <= v.max.x)) v.min = v.max = point{};
  // the drawing's level 0 when the model reaches it (models put the ground
  // or the ground floor there), else the lowest point
  v.ground_z = v.min.z <= 0 && v.max.z >= 0 ? 0.0 : v.min.z;

  // polygons in a face's plane (the wall a window sits in) go behind it
  const double size = std::max({v.max.x - v.min.x, v.max.y - v.min.y, v.max.z - v.min.z, 1e-9});
  std::vector<std::pair<point, double>> planes;
  for (const ViewFace& f : v.faces) {
    const point n = StudiedNormal(f);
    planes.emplace_back(n, f.surface.empty() ? 0 : Dot(n, f.surface.front()));
  }
  // Leaves one entry per polygon, in the group's order: the index of the first face whose plane
  // holds the polygon, or -1. RenderView looks these up by polygon index, so they must be made
  // again if a group changes.
  auto mark = [&](const PolygonList& g, std::vector<int>& out) {
    out.assign(g.size(), -1);
    for (std::size_t i = 0; i < g.size(); ++i)
      for (std::size_t k = 0; k < planes.size(); ++k)
        if (InPlane(g[i], planes[k].first, planes[k].second, 1e-6 * size)) {
          out[i] = static_cast<int>(k);
          break;
        }
  };
  mark(v.group1, v.inFacePlane1);
  mark(v.group2, v.inFacePlane2);
  return v;
}

// Works on copies, because PrepareGeometry moves the polygons into this face's frame while the
// scene has to stay in the drawing's. The index k is not checked and must name a face of the
// scene.
Study PrepareViewFace(const Site& site, const ViewScene& scene, int k) {
  const ViewFace& f = scene.faces[static_cast<std::size_t>(k)];
  Study rs;
  rs.site() = site;
  rs.Surface = f.surface;
  rs.SurfaceSide = f.side;
  rs.Group1 = scene.group1;
  rs.Group2 = scene.group2;
  PrepareGeometry(rs, /*debug=*/false, std::string());
  return rs;
}

// Prepares the face anew on each call. To move only the time, keep the study from PrepareViewFace
// and call ShadePreparedFace, since the preparation does not depend on the time.
ViewSun ShadeFaceAt(const Site& site, const ViewScene& scene, int k, double time) {
  return ShadePreparedFace(PrepareViewFace(site, scene, k), k, time);
}

// Expects a study from PrepareViewFace; k is only recorded, so that RenderView knows which face
// the shadows belong to.
ViewSun ShadePreparedFace(const Study& rs, int k, double time) {
  ViewSun sun;
  sun.face = k;
  const RunPlan plan;
  SampleGrid grid;
  ScanContext scan;
  // When no grid can be built, the result has no snapshot and no history. The sun's position still
  // lights the polygons and casts the ground shadows, and RenderView tests for the snapshot before
  // it draws shadows on a face.
  if (!BuildRunGrid(grid, rs.Surface, plan.SpeedSetting, scan)) {
    // no grid to shade: the sun alone
    DaylightSavingCache ds;
    CalcSun(rs, ds, time, sun.altitude_deg, sun.azimuth_deg);
    sun.up = sun.altitude_deg > 0;
    return sun;
  }
  ShadowSnapshot snap = SnapshotAtTime(rs, rs, plan.minAltitude_deg, std::move(grid), time);
  sun.altitude_deg = snap.altitude;
  sun.azimuth_deg = snap.azimuth;
  sun.up = snap.altitude > 0;
  // The snapshot's polygons are in the face's frame, so the history that leads back to the drawing
  // goes with them. The snapshot is moved last, after its angles have been read.
  sun.history = rs.TransformHist;
  sun.snapshot = std::move(snap);
  return sun;
}

// The unit vector from the target to the viewer: yaw is counterclockwise from +x, pitch is the
// angle above the level. Yaw -90° with pitch 0 gives (0, -1, 0), a viewer on the -y side with +x
// to the right.
point ViewCamera::toViewer() const {
  return {std::cos(pitch_rad) * std::cos(yaw_rad), std::cos(pitch_rad) * std::sin(yaw_rad), std::sin(pitch_rad)};
}
// It has no z part, so the view never rolls. Because it depends on yaw alone, it is still defined
// when looking straight down, where a cross product with the vertical would vanish.
point ViewCamera::right() const { return {-std::sin(yaw_rad), std::cos(yaw_rad), 0}; }
point ViewCamera::up() const {
  // right x forward, forward = -toViewer
  const point r = right(), c = toViewer();
  return {-(r.y * c.z - r.z * c.y), -(r.z * c.x - r.x * c.z), -(r.x * c.y - r.y * c.x)};
}
// A parallel projection: distance does not shrink anything, and scale is pixels per drawing unit.
// The target falls in the middle, and y is subtracted because screen rows count downwards. At
// scale 50 on 400 x 300, a point one unit right of the target and one up lands on (250, 100).
QPointF ViewCamera::project(const point& p, const QSize& size) const {
  const point d = Sub(p, target);
  return {size.width() / 2.0 + Dot(d, right()) * scale, size.height() / 2.0 - Dot(d, up()) * scale};
}
// Distance from the plane through the target towards the viewer: larger is nearer, and negative
// lies beyond the target.
double ViewCamera::nearness(const point& p) const { return Dot(Sub(p, target), toViewer()); }

// Keeps the camera's yaw and pitch and replaces its target and scale.
ViewCamera FitAll(const ViewScene& scene, ViewCamera cam, const QSize& size) {
  cam.target = Mul(Add(scene.min, scene.max), 0.5);
  double ex = 0, ey = 0;
  // The three bits of i choose the low or high end of x, y and z, which goes through the eight
  // corners of the box.
  for (int i = 0; i < 8; ++i) {
    const point c{(i & 1) ? scene.max.x : scene.min.x, (i & 2) ? scene.max.y : scene.min.y,
                  (i & 4) ? scene.max.z : scene.min.z};
    const point d = Sub(c, cam.target);
    ex = std::max(ex, std::abs(Dot(d, cam.right())));
    ey = std::max(ey, std::abs(Dot(d, cam.up())));
  }
  // The extents are half widths, so 0.45 of the canvas on each side leaves a margin of 5 %. A half
  // width of 2 on 400 pixels gives 400 * 0.45 / 2 = 90 pixels per unit. A direction without extent
  // gives infinity and so leaves the choice to the other one; if both do, the scale becomes 1.
  const double sx = ex > 0 ? size.width() * 0.45 / ex : std::numeric_limits<double>::infinity();
  const double sy = ey > 0 ? size.height() * 0.45 / ey : std::numeric_limits<double>::infinity();
  cam.scale = std::min(sx, sy);
  if (!std::isfinite(cam.scale) || cam.scale <= 0) cam.scale = 1;
  return cam;
}

namespace {
ViewCamera Looking(const point& toViewer, const ViewScene& scene, const QSize& size) {
  ViewCamera cam;
  const point n = Unit(toViewer);
  // Rounding can leave n.z a hair beyond 1, for which asin would return NaN.
  cam.pitch_rad = std::asin(std::clamp(n.z, -1.0, 1.0));
  // A vertical direction has no yaw of its own: atan2 would yield 0 and turn the plan so that +y
  // points right.
  if (std::hypot(n.x, n.y) < 1e-9) {
    cam.pitch_rad = n.z >= 0 ? halfpi : -halfpi;
    cam.yaw_rad = -halfpi;  // x right, y up
  } else {
    cam.yaw_rad = std::atan2(n.y, n.x);
  }
  return FitAll(scene, cam, size);
}
}  // namespace

ViewCamera PlanView(const ViewScene& scene, const QSize& size) { return Looking({0, 0, 1}, scene, size); }

// Only the direction comes from the face; the whole scene is fitted, not the face alone. An index
// outside the list gives the plan.
ViewCamera FaceSquareOn(const ViewScene& scene, int face, const QSize& size) {
  if (face < 0 || face >= static_cast<int>(scene.faces.size())) return PlanView(scene, size);
  ViewCamera cam = Looking(StudiedNormal(scene.faces[static_cast<std::size_t>(face)]), scene, size);
  return cam;
}

ViewCamera SunView(const ViewScene& scene, const ViewSun& sun, const QSize& size) {
  if (!sun.up) return PlanView(scene, size);
  return Looking(SunInDrawing(sun.altitude_deg, sun.azimuth_deg, scene.north_rad), scene, size);
}

// The projected north is brought to a fixed 28 pixels, so the arrow does not shorten as the view
// tilts.
NorthArrow NorthArrowAt(const ViewScene& scene, const ViewCamera& cam, const QSize& size) {
  const point n{std::cos(scene.north_rad), std::sin(scene.north_rad), 0};
  const QPointF foot(size.width() - 44.0, 48.0);
  double dx = Dot(n, cam.right()), dy = -Dot(n, cam.up());
  const double l = std::hypot(dx, dy);
  // Looking level along north, the direction has no length on the screen. Equal foot and tip tell
  // RenderView to draw the dot alone.
  if (l < 1e-6) return {foot, foot};
  return {foot, foot + QPointF(dx / l, dy / l) * 28.0};
}

// Paints from back to front: background, ground with its grid and shadows, polygons and faces
// sorted by nearness, then numbers, north arrow, sun text and legend. Moving a step changes what
// covers what. The painter's state is saved at the start and restored at the end.
void RenderView(QPainter& painter, const QSize& size, const ViewScene& scene, const ViewCamera& cam,
                const ViewSun& sun, int selectedFace) {
  const ViewColours& col = Colours();
  // the span of the values that colour the faces (lo > hi: none)
  double valueLo = std::numeric_limits<double>::infinity(), valueHi = -valueLo;
  for (const ViewFaceResult& r : scene.results) {
    if (const std::optional<double> v = ValueOf(r, scene.valueRule)) {
      valueLo = std::min(valueLo, *v);
      valueHi = std::max(valueHi, *v);
    }
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(QRect(QPoint(0, 0), size), col.background);

  // the ground: the model's extent and as much again around it, at its lowest level
  const double ext = std::max({scene.max.x - scene.min.x, scene.max.y - scene.min.y, 1e-9});
  // The ground spans about twice the extent, hence ext * 2. Rounding its edges outwards to whole
  // steps puts the grid lines on round coordinates. For x from 0 to 4 with ext 4 the step is 1,
  // and the ground runs from -2 to 6.
  const double step = NiceStep(ext * 2);
  const double gx0 = std::floor((scene.min.x - ext * 0.5) / step) * step;
  const double gx1 = std::ceil((scene.max.x + ext * 0.5) / step) * step;
  const double gy0 = std::floor((scene.min.y - ext * 0.5) / step) * step;
  const double gy1 = std::ceil((scene.max.y + ext * 0.5) / step) * step;
  const double gz = scene.ground_z;
  const pntarr groundQuad{{gx0, gy0, gz}, {gx1, gy0, gz}, {gx1, gy1, gz}, {gx0, gy1, gz}};
  const QPolygonF groundScreen = Screen(groundQuad, cam, size);
  // From below or level with it, the ground is left out, since it would lie between the viewer and
  // the model or shrink to a line.
  const bool groundSeen = cam.toViewer().z > 1e-6;  // seen from above
  const point s = SunInDrawing(sun.altitude_deg, sun.azimuth_deg, scene.north_rad);
  QPen edge(QColor(60, 60, 60), 0.6);
  // The absolute value makes the light independent of how a polygon is wound. Brightness runs from
  // 0.62 for a polygon edge-on to the sun up to 1 for one square to it, and is 0.6 throughout when
  // the sun is down.
  auto drawPolygon = [&](int group, PolygonView ply) {
    if (ply.size() < 3) return;
    const point n = Unit(NewellNormal(ply));
    // lit by the sun in proportion to how squarely it meets the polygon
    const double light = sun.up ? 0.62 + 0.38 * std::abs(Dot(n, s)) : 0.6;
    painter.setPen(edge);
    painter.setBrush(Shaded(group == 1 ? col.existing : col.proposal, light));
    painter.drawPolygon(Screen(ply, cam, size));
  };
  // level polygons lying on the ground (a site's surface) take the ground's shadows
  const double tol = 1e-6 * std::max(1.0, ext);
  auto onGround = [&](PolygonView ply) {
    if (ply.size() < 3) return false;
    for (const point& p : ply)
      if (std::abs(p.z - gz) > tol) return false;
    return true;
  };
  if (groundSeen) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun.up ? col.ground : Shaded(col.ground, 0.75));
    painter.drawPolygon(groundScreen);
    painter.setPen(QPen(col.grid, 1));
    // The extra half step keeps the last line when the repeated additions drift slightly past the
    // edge.
    for (double x = gx0; x <= gx1 + step * 0.5; x += step)
      painter.drawLine(cam.project({x, gy0, gz}, size), cam.project({x, gy1, gz}, size));
    for (double y = gy0; y <= gy1 + step * 0.5; y += step)
      painter.drawLine(cam.project({gx0, y, gz}, size), cam.project({gx1, y, gz}, size));
    // These come before the shadows, which must fall on them, and the sorted pass below skips them
    // so that they do not cover the shadows again.
    for (int g = 1; g <= 2; ++g)
      for (PolygonView ply : g == 1 ? scene.group1 : scene.group2)
        if (onGround(ply)) drawPolygon(g, ply);

    // shadows on the ground: every casting polygon along the sun onto the ground
    if (sun.up && s.z > 1e-3) {
      // each polygon filled on its own: their union, whatever way each winds
      painter.save();
      // A low sun throws shadows far out; the clip ends them at the edge of the ground.
      QPainterPath clip;
      clip.addPolygon(groundScreen);
      painter.setClipPath(clip);
      painter.setPen(Qt::NoPen);
      painter.setBrush(col.groundShadow);
      for (const PolygonList* g : {&scene.group1, &scene.group2})
        for (PolygonView ply : *g) {
          if (ply.size() < 3) continue;
          QPolygonF q;
          // Slides the vertex along the sun's direction down to the ground's level. With s = (0,
          // -0.5, 0.87), a corner at height 3.5 moves 3.5 * 0.5 / 0.87, about 2 units, to the
          // north. The division is why a sun within about 0.06° of the horizon casts no ground
          // shadows.
          for (const point& p : ply) q << cam.project(Sub(p, Mul(s, (p.z - gz) / s.z)), size);
          painter.drawPolygon(q);
        }
      painter.restore();
    }
  }

  // everything else in the painter's order
  struct Item {
    double nearness;
    int group;  // 1, 2, or 0 for a face
    std::size_t index;
  };
  std::vector<Item> items;
  items.reserve(scene.group1.size() + scene.group2.size() + scene.faces.size());
  // The true nearness is kept apart from the sort key, because polygons in a face's plane are
  // placed relative to it even when the face itself is pinned to the front.
  std::vector<double> faceNear(scene.faces.size());
  const double big = std::numeric_limits<double>::max();
  for (std::size_t k = 0; k < scene.faces.size(); ++k) {
    faceNear[k] = cam.nearness(Centroid(scene.faces[k].surface));
    // a face turned towards the viewer is drawn over everything, so that it
    // is seen even behind a balcony or a neighbour
    const bool towards = Dot(StudiedNormal(scene.faces[k]), cam.toViewer()) > 1e-9;
    items.push_back({towards ? big : faceNear[k], 0, k});
  }
  const double eps = 1e-9 * std::max(1.0, ext);
  for (int g = 1; g <= 2; ++g) {
    const PolygonList& list = g == 1 ? scene.group1 : scene.group2;
    const std::vector<int>& plane = g == 1 ? scene.inFacePlane1 : scene.inFacePlane2;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (groundSeen && onGround(list[i])) continue;  // drawn with the ground
      double n = cam.nearness(Centroid(list[i]));
      // A wall's centre may be nearer than that of the window in it, and the wall would then cover
      // the window. With 5.0 for the wall and 4.2 for the window, the wall is sorted just below
      // 4.2. The min only ever moves a polygon back, and eps breaks the tie, since faces enter the
      // list first and would be painted first at equal nearness.
      if (i < plane.size() && plane[i] >= 0) n = std::min(n, faceNear[static_cast<std::size_t>(plane[i])] - eps);
      items.push_back({n, g, i});
    }
  }
  // Stable, so items of equal nearness keep their order of insertion; among faces turned towards
  // the viewer, a later one is painted over an earlier one.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.nearness < b.nearness; });

  for (const Item& it : items) {
    if (it.group != 0) {
      drawPolygon(it.group, (it.group == 1 ? scene.group1 : scene.group2)[it.index]);
      continue;
    }
    const ViewFace& f = scene.faces[it.index];
    if (f.surface.size() < 3) continue;
    QColor fill = col.face;
    // Results are matched to faces by index; a face beyond the end of the list keeps the plain
    // colour.
    if (it.index < scene.results.size() && scene.valueRule >= 0) {
      const std::optional<double> v = ValueOf(scene.results[it.index], scene.valueRule);
      // The value's place in the span of all faces: with 0.5, 2.5 and 3.0, the middle one gets
      // (2.5 - 0.5) / 2.5 = 0.8. When all values are equal the span is zero, and the top colour is
      // used instead of dividing by it.
      fill = v ? ValueColour(valueHi > valueLo ? (*v - valueLo) / (valueHi - valueLo) : 1.0) : col.notApplicable;
    } else if (it.index < scene.results.size()) {
      switch (scene.results[it.index].verdict) {
        case ViewVerdict::Pass: fill = col.pass; break;
        case ViewVerdict::Fail: fill = col.fail; break;
        case ViewVerdict::NotApplicable: fill = col.notApplicable; break;
        case ViewVerdict::None: break;
      }
    }
    const bool shadedFace = sun.snapshot && sun.face == static_cast<int>(it.index);
    // The sun stands on the other side of the face, so the whole face gets the behind colour,
    // which takes precedence over verdict and value colours.
    const bool behind = shadedFace && sun.snapshot->result == TProcessResult::WrongFace;
    painter.setPen(Qt::NoPen);
    painter.setBrush(behind || (shadedFace && !sun.up) ? col.faceBehind : fill);
    const QPolygonF outline = Screen(f.surface, cam, size);
    painter.drawPolygon(outline);
    if (shadedFace && sun.up && !behind) {
      // the engine's projection of both groups onto the face, within the face
      point flo = ReplayHistory(f.surface[0], sun.history), fhi = flo;
      // The face's bounding box in its own frame, where the snapshot's polygons lie; it serves to
      // discard polygons early.
      for (const point& p : f.surface) Extend(flo, fhi, ReplayHistory(p, sun.history));
      QPainterPath clip;
      clip.addPolygon(outline);
      painter.save();
      // Intersecting keeps whatever clip the caller's painter already had.
      painter.setClipPath(clip, Qt::IntersectClip);
      painter.setPen(Qt::NoPen);
      painter.setBrush(col.faceShadow);
      for (const PolygonList* g : {&sun.snapshot->group1, &sun.snapshot->group2})
        for (PolygonView ply : *g) {
          if (ply.size() < 3) continue;
          point lo = ply[0], hi = ply[0];
          for (const point& p : ply) Extend(lo, hi, p);
          // A polygon whose box misses the face's box cannot shade it, and skipping it saves
          // converting its vertices.
          if (hi.x < flo.x || lo.x > fhi.x || hi.y < flo.y || lo.y > fhi.y) continue;
          QPolygonF q;
          // Setting z to 0 flattens the polygon onto the face's plane in the face's frame; the
          // history then takes it back to the drawing for projection.
          for (const point& p : ply) q << cam.project(FaceToDrawing(point{p.x, p.y, 0}, sun.history), size);
          painter.drawPolygon(q);
        }
      painter.restore();
    }
    const bool selected = static_cast<int>(it.index) == selectedFace;
    // The outline comes after the fill and the shadows, which would otherwise cover its inner
    // half.
    painter.setPen(QPen(selected ? QColor(250, 210, 0) : QColor(20, 20, 60), selected ? 3 : 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(outline);
  }

  // numbers on the faces
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  // A separate pass after all polygons, so that no number is hidden, even on a face turned away.
  // Numbers start at 1 and follow the scene's order of faces.
  for (std::size_t k = 0; k < scene.faces.size(); ++k) {
    if (scene.faces[k].surface.size() < 3) continue;
    const QPointF c = cam.project(Centroid(scene.faces[k].surface), size);
    const QRectF r(c.x() - 9, c.y() - 9, 18, 18);
    painter.setPen(QPen(QColor(20, 20, 60), 1));
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(r);
    painter.drawText(r, Qt::AlignCenter, QString::number(k + 1));
  }

  // true north
  const NorthArrow arrow = NorthArrowAt(scene, cam, size);
  painter.setPen(QPen(col.north, 3));
  painter.setBrush(col.north);
  painter.drawEllipse(arrow.foot, 3, 3);
  if (arrow.tip != arrow.foot) {
    painter.drawLine(arrow.foot, arrow.tip);
    // Dividing by 28, the length NorthArrowAt gives the arrow, makes d a unit vector; the two
    // numbers have to change together. nrm is perpendicular to d and spreads the base of the
    // arrowhead.
    const QPointF d = (arrow.tip - arrow.foot) / 28.0, nrm(-d.y(), d.x());
    painter.drawPolygon(QPolygonF{arrow.tip + d * 6, arrow.tip - d * 4 + nrm * 6, arrow.tip - d * 4 - nrm * 6});
    painter.drawText(QRectF(arrow.tip.x() + d.x() * 16 - 8, arrow.tip.y() + d.y() * 16 - 8, 16, 16),
                     Qt::AlignCenter, QStringLiteral("N"));
  }

  // the sun, in words
  painter.setPen(QColor(30, 30, 30));
  font.setBold(false);
  painter.setFont(font);
  const QString sunText =
      sun.up ? QStringLiteral("Sun: altitude %1°, azimuth %2°")
                   .arg(sun.altitude_deg, 0, 'f', 1)
                   .arg(sun.azimuth_deg, 0, 'f', 1)
             : QStringLiteral("Sun below the horizon");
  painter.drawText(QPointF(8, 16), sunText);

  // the legend, once there are verdicts: a colour bar from the lowest value to the highest
  if (!scene.results.empty() && scene.valueRule >= 0) {
    const double barW = 150, barH = 12, boxW = std::max(barW + 16, painter.fontMetrics().horizontalAdvance(scene.valueName) + 16.0);
    const double y = size.height() - 62.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRect(QRectF(4, y - 4, boxW, 62));
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    painter.drawText(QPointF(8, y + 10), scene.valueName);
    QLinearGradient ramp(8, 0, 8 + barW, 0);
    // The colour scale is linear between its stops at 0, 0.5 and 1, and k = 4 meets the middle one
    // exactly, so the bar shows the colours the faces get.
    for (int k = 0; k <= 8; ++k) ramp.setColorAt(k / 8.0, ValueColour(k / 8.0));
    painter.setBrush(ramp);
    painter.drawRect(QRectF(8, y + 16, barW, barH));
    // Without any finite value the span is still inverted, and the legend says so instead of
    // printing infinities.
    if (valueHi >= valueLo) {
      painter.drawText(QPointF(8, y + 44), QLocale().toString(valueLo, 'g', 4));
      const QString hi = QLocale().toString(valueHi, 'g', 4);
      painter.drawText(QPointF(8 + barW - painter.fontMetrics().horizontalAdvance(hi), y + 44), hi);
    } else {
      painter.drawText(QPointF(8, y + 44), QStringLiteral("No values"));
    }
  } else if (!scene.results.empty()) {
    const std::pair<QColor, QString> rows[] = {{col.pass, QStringLiteral("Pass")},
                                               {col.fail, QStringLiteral("Fail")},
                                               {col.notApplicable, QStringLiteral("Not applicable")},
                                               {col.face, QStringLiteral("Not assessed")}};
    double y = size.height() - 4.0 * 18 - 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRect(QRectF(4, y - 4, 120, 4 * 18 + 6));
    for (const auto& [c, text] : rows) {
      painter.setPen(QPen(QColor(40, 40, 40), 1));
      painter.setBrush(c);
      painter.drawRect(QRectF(8, y, 14, 14));
      painter.drawText(QPointF(28, y + 11), text);
      y += 18;
    }
  }
  painter.restore();
}

QImage RenderViewImage(const QSize& size, const ViewScene& scene, const ViewCamera& camera, const ViewSun& sun,
                       int selectedFace) {
  // A new QImage holds undefined pixels; RenderView's background fill covers the full size before
  // anything else is drawn.
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  RenderView(painter, size, scene, camera, sun, selectedFace);
  painter.end();
  return image;
}

// Tests the faces alone, so a face can be picked through a polygon in front of it. Where faces
// overlap, the one with the nearest centre wins, and equal nearness keeps the lower index. Returns
// -1 when the point is beside them all.
int FaceAt(const ViewScene& scene, const ViewCamera& camera, const QSize& size, const QPointF& at) {
  int best = -1;
  double bestNear = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < scene.faces.size(); ++k) {
    const ViewFace& f = scene.faces[k];
    if (f.surface.size() < 3) continue;
    // The same odd-even rule by which drawPolygon fills by default, so the clickable area matches
    // the painted one.
    if (!Screen(f.surface, camera, size).containsPoint(at, Qt::OddEvenFill)) continue;
    const double n = camera.nearness(Centroid(f.surface));
    if (n > bestNear) {
      bestNear = n;
      best = static_cast<int>(k);
    }
  }
  return best;
}

}  // namespace umbra::ui
