/*
 * Checks the sun-hours maps, shadow snapshots and shading charts by rendering them and reading
 * single pixels back, and checks the saved files by reading them from a temporary folder. Small
 * builders make a 10 x 10 wall, maps, snapshots and day rows with round numbers, so that the
 * expected colour at a point can be worked out by hand. Face coordinates become pixel positions
 * through the same layout function that the figures use, which ties the probes to the layout sizes
 * repeated here. Further tests feed broken input, where a complete picture is enough, and log the
 * drawn texts to check their size and wording.
 */
#include "render/render.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/test_support.h"
#include "render/draw_util.h"

namespace umbra::render {
namespace {

using detail::PackOpaque;
using umbra::testing::ListDir;
using umbra::testing::ReadFile;
using umbra::testing::ScopedLocale;
using umbra::testing::TempFolder;
using umbra::testing::WriteFile;
namespace palette = detail::palette;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The corners run counter-clockwise with y up, and the third one is (x1, y1). The winding test
// reverses this order and the snapshot test reads a face's height from the third corner, so keep
// the order.
pntarr Rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// A south-facing wall 10 x 10 seen from the studied side, the face frame's y up.
FaceView Wall() {
  FaceView f;
  f.outline = Rect(0, 0, 10, 10);
  f.upX = 0;
  f.upY = 1;
  f.facingAzimuth = 180;
  f.tilt = 90;
  return f;
}

// 10 x 10 cells of one sample point each, one-hour steps.
SunMap Map10(std::uint32_t litLeftExisting, std::uint32_t litLeftWith, std::uint32_t litRight = 0) {
  SunMap m;
  m.columns = m.rows = 10;
  m.cellW = m.cellH = 1;
  m.xMax = m.yMax = 10;
  // With one point per cell and 60-minute steps a lit count reads directly as hours: 10 lit steps
  // are 10 h.
  m.step_min = 60;
  m.steps = 10;
  m.inside.assign(100, 1);
  m.litExisting.assign(100, 0);
  m.litWithProposal.assign(100, 0);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      // The right half gets the same count in both vectors, so the hours lost there are 0 whatever
      // litRight is. The left half loses litLeftExisting - litLeftWith steps.
      m.litExisting[m.index(i, j)] = i < 5 ? litLeftExisting : litRight;
      m.litWithProposal[m.index(i, j)] = i < 5 ? litLeftWith : litRight;
    }
  return m;
}

std::uint32_t Pixel(const Image& img, double x, double y) {
  // Floor rather than a plain cast: -0.4 must become -1 and count as outside, where a cast would
  // give 0 and read the first column.
  const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
  // 0 is fully transparent, while the colours expected by the tests are opaque, so a probe that
  // misses the picture or meets an empty image fails its comparison.
  if (px < 0 || py < 0 || px >= img.width || py >= img.height) return 0;
  return img.argb[static_cast<std::size_t>(py) * img.width + px];
}

// Colours are compared as eight hex digits so that a failure prints them as aarrggbb instead of a
// decimal number.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Looks for an exact match anywhere in the picture, legend included. Pixels blended at an edge do
// not count, so the colour needs at least one fully covered pixel.
bool HasColour(const Image& img, detail::Rgb c) {
  const std::uint32_t want = PackOpaque(c);
  for (std::uint32_t p : img.argb)
    if (p == want) return true;
  return false;
}

// Where a face-frame point lands on a face picture (the placement the
// figures use: the map's side column is 460 high, the snapshot's 520, or 640
// with the points' legend).
detail::Pt Where(const FaceView& face, double x, double y, double columnH, double bandH) {
  std::vector<std::pair<double, double>> pts;
  for (const point& p : face.outline) pts.emplace_back(p.x, p.y);
  // The column and band heights must stay equal to the ones the figures lay out with, or the
  // probes read the wrong spot. No FitBox goes in, so the result holds for pictures made at their
  // own size.
  return detail::LayoutFacePage(face, pts, 1, columnH, columnH, bandH).place.Map(x, y);
}
detail::Pt OnMap(const FaceView& face, double x, double y) { return Where(face, x, y, 460, 250); }
detail::Pt OnSnapshot(const FaceView& face, double x, double y, bool points = false) {
  return Where(face, x, y, points ? 640 : 520, 240);
}

// ---------------------------------------------------------------- maps

struct MapColourCase {
  const char* name;
  MapKind kind;
  SunMap map;
  std::uint32_t left, right;  // expected colours at a left and a right cell centre
};

// "Top" and "bottom" in the case names are the ends of the colour scale; on the face the halves
// lie left and right. With the proposal 5 h on a scale that ends at the existing 10 h gives 0.5.
// On the lost map 10 - 6 = 4 h is the largest loss and so 1, and the right half loses 3 - 3 = 0 h.
TEST(SunMapFigure, CellsTakeTheColourOfTheirHoursOnTheKindsScale) {
  // One step of 30 minutes is lost on the left: 0.5 h, which is expected to reach the top of the
  // loss scale.
  SunMap halfHourLost = Map10(1, 0, 0);
  halfHourLost.step_min = 30;
  const MapColourCase all[] = {
      {"existing: lit half at the top, dark half at the bottom", MapKind::Existing, Map10(10, 10),
       PackOpaque(detail::SunRamp(1)), PackOpaque(detail::SunRamp(0))},
      {"with proposal shares the existing scale", MapKind::WithProposal, Map10(10, 5),
       PackOpaque(detail::SunRamp(0.5)), PackOpaque(detail::SunRamp(0))},
      {"lost has its own scale", MapKind::Lost, Map10(10, 6, 3), PackOpaque(detail::LossRamp(1)),
       PackOpaque(detail::LossRamp(0))},
      {"an all-dark face still has a scale", MapKind::Existing, Map10(0, 0),
       PackOpaque(detail::SunRamp(0)), PackOpaque(detail::SunRamp(0))},
      {"half an hour lost is the top of the smallest loss scale", MapKind::Lost, halfHourLost,
       PackOpaque(detail::LossRamp(1)), PackOpaque(detail::LossRamp(0))},
      {"a quarter hour lost is half way up it", MapKind::Lost, [] {
         // One step of 15 minutes is 0.25 h. The scale does not shrink below 0.5 h, so the colour
         // is the one at 0.25 / 0.5 = 0.5.
         SunMap m = Map10(1, 0, 0);
         m.step_min = 15;
         return m;
       }(),
       PackOpaque(detail::LossRamp(0.5)), PackOpaque(detail::LossRamp(0))},
  };
  for (const MapColourCase& c : all) {
    const FaceView face = Wall();
    const Figure fig = SunMapFigure(c.map, face, c.kind, "Test study");
    const Image img = RenderImage(fig);
    ASSERT_EQ(img.width, fig.width) << c.name;
    ASSERT_EQ(img.height, fig.height) << c.name;
    // These are the centres of cells (2, 5) and (7, 5), well away from the cell edges and from the
    // change of colour at x = 5.
    const detail::Pt l = OnMap(face, 2.5, 5.5), r = OnMap(face, 7.5, 5.5);
    EXPECT_EQ(Hex(Pixel(img, l.x, l.y)), Hex(c.left)) << c.name;
    EXPECT_EQ(Hex(Pixel(img, r.x, r.y)), Hex(c.right)) << c.name;
  }
}

struct OrientationCase {
  const char* name;
  double upX, upY, northX, northY;
  // where the lit half (x < 5) must show relative to the dark half
  enum { Left, Right, Top, Bottom } litSide;
};

// The face's up vector decides first, then north, and a vector as short as 0.05 or a NaN counts as
// absent. North along (0, -1) turns the face by half a turn, so the lit half at x < 5 comes out on
// the right.
TEST(SunMapFigure, TurnsTheFaceSoUpOrElseNorthPointsUp) {
  const OrientationCase cases[] = {
      {"up along +y: as drawn", 0, 1, 0, 0, OrientationCase::Left},
      {"up along +x: the face's +x (the dark half) points up", 1, 0, 0, 0,
       OrientationCase::Bottom},
      {"up along -x", -1, 0, 0, 0, OrientationCase::Top},
      {"level face: north along -x points up", 0, 0, -1, 0, OrientationCase::Top},
      {"short up vector ignored, north used", 0.05, 0, 0, -1, OrientationCase::Right},
      {"neither: as drawn", 0, 0, 0.05, 0, OrientationCase::Left},
      {"NaN vectors: as drawn", kNaN, kNaN, kNaN, kNaN, OrientationCase::Left},
  };
  for (const OrientationCase& c : cases) {
    FaceView face = Wall();
    face.upX = c.upX;
    face.upY = c.upY;
    face.northX = c.northX;
    face.northY = c.northY;
    const Image img = RenderImage(SunMapFigure(Map10(10, 10), face, MapKind::Existing, ""));
    // y = 5 is the edge between two rows of cells, which does no harm here because the colour
    // changes with x alone.
    const detail::Pt lit = OnMap(face, 2.5, 5), dark = OnMap(face, 7.5, 5);
    // Picture y grows downwards, so Top means the smaller y. The 50 pixels of margin rule out a
    // pass by rounding. This part checks the layout; the two pixel checks after it show that the
    // drawing follows the same turn.
    switch (c.litSide) {
      case OrientationCase::Left: EXPECT_LT(lit.x + 50, dark.x) << c.name; break;
      case OrientationCase::Right: EXPECT_GT(lit.x, dark.x + 50) << c.name; break;
      case OrientationCase::Top: EXPECT_LT(lit.y + 50, dark.y) << c.name; break;
      case OrientationCase::Bottom: EXPECT_GT(lit.y, dark.y + 50) << c.name; break;
    }
    EXPECT_EQ(Hex(Pixel(img, lit.x, lit.y)), Hex(PackOpaque(detail::SunRamp(1)))) << c.name;
    EXPECT_EQ(Hex(Pixel(img, dark.x, dark.y)), Hex(PackOpaque(detail::SunRamp(0)))) << c.name;
  }
}

// The line of a threshold runs between the cells on either side of it, and
// only where they differ; the lost map has none.
TEST(SunMapFigure, TheContourRunsBetweenTheCellsOnEitherSideOfItsHours) {
  const FaceView face = Wall();
  // 10 h on the left half, 3 h on the right: the 5 h line is x = 5
  const SunMap m = Map10(10, 10, 3);
  const Image with = RenderImage(SunMapFigure(m, face, MapKind::Existing, "", {}, 5));
  const Image without = RenderImage(SunMapFigure(m, face, MapKind::Existing, ""));
  // The contour must not change the picture's width, since the same positions are read in both
  // images.
  ASSERT_EQ(with.width, without.width);
  // the line is white, a colour the scale never takes
  const auto white = [](std::uint32_t p) { return ((p >> 16) & 0xff) > 0xf0 && ((p >> 8) & 0xff) > 0xf0 && (p & 0xff) > 0xf0; };
  int onLine = 0;
  // 30 probes from y = 1.5 to 8.75, which keeps clear of the outline at both ends of the line.
  for (double y = 1.5; y < 9; y += 0.25) {
    const detail::Pt at = OnMap(face, 5, y);
    onLine += white(Pixel(with, at.x, at.y)) ? 1 : 0;
    EXPECT_FALSE(white(Pixel(without, at.x, at.y))) << y;
  }
  // 24 of the 30 probes must hit white, which leaves room for a few that fall on a blended pixel.
  EXPECT_GE(onLine, 24);  // all along it
  // inside the halves the cells keep their colours
  for (double x : {2.5, 7.5}) {
    const detail::Pt at = OnMap(face, x, 5.5);
    EXPECT_EQ(Pixel(with, at.x, at.y), Pixel(without, at.x, at.y)) << x;
  }
  // a threshold above every cell: no line; the lost map: none drawn nor named
  const Image above = RenderImage(SunMapFigure(m, face, MapKind::Existing, "", {}, 20));
  // The highest cell has 10 h, so a 20 h threshold has no cells on its upper side and the edge at
  // x = 5 stays free of white.
  for (double y = 1.5; y < 9; y += 0.25) {
    const detail::Pt at = OnMap(face, 5, y);
    EXPECT_FALSE(white(Pixel(above, at.x, at.y))) << y;
  }
  EXPECT_EQ(RenderImage(SunMapFigure(m, face, MapKind::Lost, "", {}, 5)).argb,
            RenderImage(SunMapFigure(m, face, MapKind::Lost, "")).argb);
}

TEST(SunMapFigure, CellsAreClippedToTheOutlineAndKeepTheAspect) {
  // a triangle over the full map: the cell in the cut-off corner must not show
  FaceView face = Wall();
  face.outline = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  const Image img = RenderImage(SunMapFigure(Map10(10, 10, 10), face, MapKind::Existing, ""));
  // The slanted side is x + y = 10: (2, 2) adds up to 4 and lies inside, (8.5, 8.5) adds up to 17
  // and lies beyond it, where the white page must show although the map has a lit cell there.
  const detail::Pt inside = OnMap(face, 2, 2), cut = OnMap(face, 8.5, 8.5);
  EXPECT_EQ(Hex(Pixel(img, inside.x, inside.y)), Hex(PackOpaque(detail::SunRamp(1))));
  EXPECT_EQ(Hex(Pixel(img, cut.x, cut.y)), Hex(0xffffffff));
  // equal scale in x and y: a 10 x 10 face is square on the picture
  const detail::Pt a = OnMap(face, 0, 0), b = OnMap(face, 10, 0), c = OnMap(face, 0, 10);
  // Lengths are taken with hypot so that the check would also hold for a turned face.
  EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - a.x, c.y - a.y), 1e-9);
}

TEST(SunMapFigure, CellsWithoutPointsTakeTheirNeighboursColourNotTheScalesBottom) {
  // the outline cuts through the last column; its cells hold no sample point
  SunMap m = Map10(10, 10, 10);
  // Column 9 spans x = 9 to 10, so the probe at 9.5 falls into a cell without points. Its
  // neighbours in column 8 have the full 10 h, hence the top colour; the bottom of the scale would
  // look like a dark strip along the outline.
  for (int j = 0; j < 10; ++j) m.inside[m.index(9, j)] = 0;
  const FaceView face = Wall();
  const Image img = RenderImage(SunMapFigure(m, face, MapKind::Existing, ""));
  const detail::Pt edge = OnMap(face, 9.5, 5.5);
  EXPECT_EQ(Hex(Pixel(img, edge.x, edge.y)), Hex(PackOpaque(detail::SunRamp(1))));
}

TEST(SunMapFigure, EmptyOrInconsistentMapDrawsTheOutlineWithoutCells) {
  SunMap broken = Map10(10, 10);
  broken.litWithProposal.pop_back();  // a lookup would read past the vector
  SunMap zeroCells = Map10(10, 10);
  zeroCells.cellW = 0;
  const struct {
    const char* name;
    SunMap map;
  } cases[] = {{"empty", SunMap()}, {"vectors of unequal size", broken}, {"cells of no width", zeroCells}};
  for (const auto& c : cases) {
    const FaceView face = Wall();
    // The with-proposal kind is used because the shortened vector is that map's own: 99 entries
    // for 100 cells.
    const Image img = RenderImage(SunMapFigure(c.map, face, MapKind::WithProposal, "x"));
    ASSERT_FALSE(img.argb.empty()) << c.name;
    // kNoData at a point inside the wall shows that the face was still filled and outlined, with
    // no cell colour on top.
    const detail::Pt p = OnMap(face, 2.5, 2.5);
    EXPECT_EQ(Hex(Pixel(img, p.x, p.y)), Hex(PackOpaque(palette::kNoData))) << c.name;
  }
}

// Four million cells over the same 10 x 10 wall: 2000 cells of 0.005 make up each side. The
// colours at the usual probes must be those of the small map.
TEST(SunMapFigure, HugeMapDrawsAsOneRaster) {
  SunMap m;
  m.columns = m.rows = 2000;
  m.cellW = m.cellH = 0.005;
  m.xMax = m.yMax = 10;
  m.step_min = 10;
  m.steps = 60;
  const std::size_t n = 2000u * 2000u;
  // Four points per cell, in line with the 2 x 2 binning set below. A count of 240 is then 60 lit
  // steps per point, and 60 steps of 10 minutes are 10 h.
  m.inside.assign(n, 4);
  m.litExisting.assign(n, 0);
  m.litWithProposal.assign(n, 0);
  // The first 1000 columns cover x < 5, the left half as in Map10.
  for (int i = 0; i < 1000; ++i)
    for (int j = 0; j < 2000; ++j) m.litExisting[m.index(i, j)] = 240;  // 10 h
  m.binX = m.binY = 2;
  const FaceView face = Wall();
  const Image img = RenderImage(SunMapFigure(m, face, MapKind::Existing, "huge"));
  ASSERT_FALSE(img.argb.empty());
  const detail::Pt l = OnMap(face, 2.5, 5), r = OnMap(face, 7.5, 5);
  EXPECT_EQ(Hex(Pixel(img, l.x, l.y)), Hex(PackOpaque(detail::SunRamp(1))));
  EXPECT_EQ(Hex(Pixel(img, r.x, r.y)), Hex(PackOpaque(detail::SunRamp(0))));
}

// There is no right colour to expect on such faces, so the test asks for a picture of the full
// size. RenderImage returns an empty one when Cairo ends in an error state, so this also shows
// that no unusable number reached Cairo in a way that stopped it. The extreme outlines matter
// because 1e300 squared overflows to infinity and 1e-300 squared becomes 0, which upsets lengths
// and scales.
TEST(SunMapFigure, DegenerateFacesDoNotBreakTheDrawing) {
  const struct {
    const char* name;
    pntarr outline;
  } cases[] = {
      {"no outline", {}},
      {"one point", {{3, 3, 0}}},
      {"all points equal", {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}}},
      {"a line", {{0, 0, 0}, {10, 0, 0}, {5, 0, 0}}},
      {"NaN vertex", {{0, 0, 0}, {kNaN, 0, 0}, {10, 10, 0}}},
      {"infinite vertex", {{0, 0, 0}, {kInf, 0, 0}, {10, 10, 0}}},
      {"far away", {{1e300, 1e300, 0}, {-1e300, 1e300, 0}, {0, -1e300, 0}}},
      {"tiny", {{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}}},
  };
  for (const auto& c : cases) {
    FaceView face = Wall();
    face.outline = c.outline;
    // Without a usable direction the compass has nothing to point at, and the picture must come
    // out all the same.
    face.facingAzimuth = kNaN;
    face.tilt = kNaN;
    for (MapKind kind : {MapKind::Existing, MapKind::Lost}) {
      const Figure fig = SunMapFigure(Map10(10, 10), face, kind, "degenerate");
      const Image img = RenderImage(fig);
      EXPECT_EQ(img.width, fig.width) << c.name;
      EXPECT_FALSE(img.argb.empty()) << c.name;
    }
  }
}

TEST(SunMapFileName, NamesEachKind) {
  EXPECT_EQ(SunMapFileName(MapKind::Existing), "sun-hours-existing.png");
  EXPECT_EQ(SunMapFileName(MapKind::WithProposal), "sun-hours-with-proposal.png");
  EXPECT_EQ(SunMapFileName(MapKind::Lost), "sun-hours-lost.png");
}

// ---------------------------------------------------------------- snapshot

ShadowSnapshot TwoShadows() {
  ShadowSnapshot s;
  s.time = EncodeDate(2024, 6, 21) + EncodeTime(14, 30, 0);
  s.altitude = 35.2;
  s.azimuth = 183.4;
  s.result = TProcessResult::ProcessOK;
  // The shadows run from y = -2 to 12, past the lower and upper edge, so the face is covered over
  // its full height and colours change with x alone. That also lets the snapshot test reuse them
  // on a face only 1 high.
  s.group1 = {Rect(0, -2, 6, 12)};
  s.group2 = {Rect(4, -2, 14, 12)};  // runs past the face on the right
  // On the 10 wide wall group 1 covers x = 0 to 6 and group 2 covers 4 to 10 once cut off. That is
  // 60 % each with 20 % in common, and 60 + 60 - 20 = 100.
  s.pctA = 60;
  s.pctB = 60;
  s.pctTot = 100;
  return s;
}

struct SnapshotCase {
  const char* name;
  detail::Pt at;  // face frame
  std::uint32_t want;
};

// The probes lie at y = 0.5, inside both the 10 high and the 1 high face. At x = 2 there is group
// 1 alone, at 5 both, at 8 group 2 alone. The points at 10.15 and -0.15 are just past the side
// edges, where the polygon of group 2 goes on but the page must stay white.
TEST(SnapshotFigure, RegionsOfEachGroupAndOfBothHaveTheirColours) {
  const SnapshotCase cases[] = {
      {"group 1 only", {2, 0.5}, PackOpaque(palette::kShade1)},
      {"both groups", {5, 0.5}, PackOpaque(palette::kShadeBoth)},
      {"group 2 only", {8, 0.5}, PackOpaque(palette::kShade2)},
      {"shadow beyond the face is cut off", {10.15, 0.5}, 0xffffffff},
      {"outside the face on the left", {-0.15, 0.5}, 0xffffffff},
  };
  FaceView low = Wall();  // its legend goes under the face
  low.outline = Rect(0, 0, 10, 1);
  for (const FaceView& face : {Wall(), low}) {
    const Figure fig = SnapshotFigure(TwoShadows(), face, false, "Test study");
    // drawn 1:1 the regions come from pixel masks; drawn scaled (as a
    // high-resolution screen or SVG would) from vector shapes and clips
    for (const double scale : {1.0, 2.0}) {
      Figure scaled = fig;
      scaled.width = static_cast<int>(fig.width * scale);
      scaled.height = static_cast<int>(fig.height * scale);
      // The callback refers to fig instead of copying it, so scaled must not be used after fig is
      // gone; both live within this loop.
      scaled.draw = [&fig, scale](cairo_t* cr) {
        cairo_scale(cr, scale, scale);
        fig.draw(cr);
      };
      const Image img = RenderImage(scaled);
      ASSERT_FALSE(img.argb.empty());
      for (const SnapshotCase& c : cases) {
        // The layout knows nothing of the outer scaling, so its position is multiplied by the
        // scale before the pixel is read.
        const detail::Pt p = OnSnapshot(face, c.at.x, c.at.y);
        EXPECT_EQ(Hex(Pixel(img, p.x * scale, p.y * scale)), Hex(c.want))
            << c.name << ", face " << face.outline[2].y << " high, scale " << scale;
      }
    }
  }
}

TEST(SnapshotFigure, AStudyWithoutNewObjectsShowsNoGroup2) {
  ShadowSnapshot one = TwoShadows();
  one.group2.clear();
  one.pctB = 0;
  // With group 2 gone the total is group 1's own share, which keeps the snapshot consistent.
  one.pctTot = one.pctA;
  const Image withBoth = RenderImage(SnapshotFigure(TwoShadows(), Wall(), false, ""));
  const Image withOne = RenderImage(SnapshotFigure(one, Wall(), false, ""));
  // Finding both colours in the first picture proves that the search can see them, so their
  // absence from the second one means something.
  EXPECT_TRUE(HasColour(withBoth, palette::kShade2));
  EXPECT_TRUE(HasColour(withBoth, palette::kShadeBoth));
  EXPECT_FALSE(HasColour(withOne, palette::kShade2));  // not even in the legend
  EXPECT_FALSE(HasColour(withOne, palette::kShadeBoth));
  EXPECT_TRUE(HasColour(withOne, palette::kShade1));
}

// Filling both rectangles as one path would leave a hole where they overlap: opposite windings add
// up to 1 - 1 = 0, and under the even-odd rule two layers count as outside. The probes lie in the
// first rectangle alone, in the overlap and in the second alone.
TEST(SnapshotFigure, OverlappingPolygonsOfOneGroupFormTheirUnionWhateverTheirWinding) {
  ShadowSnapshot s = TwoShadows();
  pntarr reversed = Rect(3, 3, 8, 8);
  std::reverse(reversed.begin(), reversed.end());
  s.group1 = {Rect(1, 1, 6, 6), reversed};  // opposite windings overlap in [3, 6]
  s.group2.clear();
  const FaceView face = Wall();
  const Image img = RenderImage(SnapshotFigure(s, face, false, ""));
  for (detail::Pt at : {detail::Pt{2, 2}, detail::Pt{4.5, 4.5}, detail::Pt{7, 7}}) {
    const detail::Pt p = OnSnapshot(face, at.x, at.y);
    EXPECT_EQ(Hex(Pixel(img, p.x, p.y)), Hex(PackOpaque(palette::kShade1))) << at.x;
  }
  // A point outside both rectangles must stay sunlit, which rules out a fill that simply covers
  // the whole face.
  const detail::Pt lit = OnSnapshot(face, 9, 1);
  EXPECT_EQ(Hex(Pixel(img, lit.x, lit.y)), Hex(PackOpaque(palette::kSunlit)));
}

TEST(SnapshotFigure, FarReachingShadowsOfALowSunStillCoverTheFace) {
  ShadowSnapshot s = TwoShadows();
  // Cairo keeps path coordinates in fixed point, with a range that ends far below 1e12, so these
  // corners cannot be drawn as they stand. The square covers the whole wall and the probe in the
  // middle must be shaded.
  s.group1 = {{{-1e12, -1e12, 0}, {1e12, -1e12, 0}, {1e12, 1e12, 0}, {-1e12, 1e12, 0}}};
  // One polygon has a NaN corner and the other has just two corners. If either put Cairo into an
  // error state the image would be empty, Pixel would return 0 and the check below would fail.
  s.group2 = {{{kNaN, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {{0, 0, 0}, {1, 1, 0}}};  // unusable: left out
  const FaceView face = Wall();
  const Image img = RenderImage(SnapshotFigure(s, face, false, ""));
  const detail::Pt p = OnSnapshot(face, 5, 5);
  EXPECT_EQ(Hex(Pixel(img, p.x, p.y)), Hex(PackOpaque(palette::kShade1)));
}

// The shadow polygons stay in the snapshot on purpose: the result must win over them. At x = 2, 5
// and 8 a lit face would show group 1, both groups and group 2.
TEST(SnapshotFigure, SunBehindTheFaceShowsAnUnlitFaceWithoutShadows) {
  ShadowSnapshot s = TwoShadows();
  s.result = TProcessResult::WrongFace;
  s.belowMinimum = true;
  const FaceView face = Wall();
  const Image img = RenderImage(SnapshotFigure(s, face, false, ""));
  for (double x : {2.0, 5.0, 8.0}) {
    const detail::Pt p = OnSnapshot(face, x, 5);
    EXPECT_EQ(Hex(Pixel(img, p.x, p.y)), Hex(PackOpaque(palette::kUnlit))) << x;
  }
}

// A 5 x 5 grid over the wall with one point outside the face.
SampleGrid Grid5() {
  SampleGrid g;
  g.nx = g.ny = 5;
  g.SurfMax = {10, 10, 0};
  for (int k = 0; k < 5; ++k) {
    // The points sit at 1, 3, 5, 7 and 9 in both directions, the centres of 2 x 2 squares. The
    // tests rely on this when they probe a dot.
    g.Xflagpos.push_back(1 + 2 * k);
    g.Yflagpos.push_back(1 + 2 * k);
  }
  // One flag per point, 5 x 5 = 25; a test then changes the ones it is about.
  g.ShadeFlags.assign(25, NotShaded);
  return g;
}

TEST(SnapshotFigure, SamplePointsShowTheirFlags) {
  ShadowSnapshot s = TwoShadows();
  s.group1 = {Rect(0, 0, 4, 10)};
  s.group2.clear();
  s.grid = Grid5();
  // Columns 0 and 1 are at x = 1 and 3, inside the shadow that ends at x = 4, so flags and polygon
  // agree.
  for (int j = 0; j < 5; ++j) {
    s.grid.flag(0, j) = ShadedG1;
    s.grid.flag(1, j) = ShadedG1;
  }
  // Column 4, row 4 is the point at (9, 9).
  s.grid.flag(4, 4) = OutsideSurface;
  const FaceView face = Wall();
  const Image img = RenderImage(SnapshotFigure(s, face, true, ""));
  const auto at = [&](double x, double y) {
    // The legend of the points makes the side column taller, so the layout must be asked for with
    // points = true; the plain picture below uses the other one.
    const detail::Pt p = OnSnapshot(face, x, y, true);
    return Hex(Pixel(img, p.x, p.y));
  };
  EXPECT_EQ(at(1, 1), Hex(PackOpaque(palette::kDot1)));
  EXPECT_EQ(at(5, 5), Hex(PackOpaque(palette::kDotLit)));
  EXPECT_EQ(at(9, 9), Hex(PackOpaque(palette::kSunlit)));  // outside point not drawn
  // without points the same spot is the sunlit face
  const Image plain = RenderImage(SnapshotFigure(s, face, false, ""));
  const detail::Pt p = OnSnapshot(face, 5, 5);
  EXPECT_EQ(Hex(Pixel(plain, p.x, p.y)), Hex(PackOpaque(palette::kSunlit)));
}

TEST(SnapshotFigure, DenseOrBrokenGridsDrawWithoutFault) {
  SampleGrid dense;
  dense.nx = dense.ny = 600;  // 360,000 points: thinned
  for (int k = 0; k < 600; ++k) {
    // Positions run from about 0.008 to 9.99, so the dots spread over the whole wall.
    dense.Xflagpos.push_back((k + 0.5) / 60);
    dense.Yflagpos.push_back((k + 0.5) / 60);
  }
  dense.ShadeFlags.assign(360000, ShadedG2);
  SampleGrid broken = Grid5();
  // Four y positions are left for ny = 5, so a loop that trusts ny would read past the end.
  broken.Yflagpos.pop_back();  // positions and flags disagree
  SampleGrid nanPositions = Grid5();
  nanPositions.Xflagpos[2] = kNaN;
  // None of these grids has a dot worth probing: the test asks that drawing ends with pixels.
  for (const SampleGrid& g : {dense, broken, nanPositions}) {
    ShadowSnapshot s = TwoShadows();
    s.grid = g;
    const Image img = RenderImage(SnapshotFigure(s, Wall(), true, ""));
    EXPECT_FALSE(img.argb.empty());
  }
}

TEST(SnapshotFigure, DegenerateInputsDoNotBreakTheDrawing) {
  // This one keeps the ProcessOK result, so the normal drawing and its legend have to cope with
  // the NaN and infinite numbers. The second snapshot has sound angles but reports an error, at a
  // time far beyond the calendar.
  ShadowSnapshot odd = TwoShadows();
  odd.altitude = kNaN;
  odd.azimuth = kInf;
  odd.pctA = kNaN;
  odd.time = kNaN;
  ShadowSnapshot error = TwoShadows();
  error.result = TProcessResult::ProcessError;
  error.time = 1e300;
  for (const ShadowSnapshot& s : {odd, error}) {
    // No outline, an outline shrunk to one point and the normal wall: together with the two
    // snapshots that makes six pictures, drawn with points although their grid is empty.
    for (const pntarr& outline : {pntarr{}, pntarr{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, Rect(0, 0, 10, 10)}) {
      FaceView face = Wall();
      face.outline = outline;
      const Figure fig = SnapshotFigure(s, face, true, "");
      EXPECT_EQ(RenderImage(fig).width, fig.width);
    }
  }
}

// ---------------------------------------------------------------- chart

std::vector<ResultRow> DayRows(double date, bool behindInTheMorning, bool noon) {
  std::vector<ResultRow> rows;
  // Times count in days, so k / 48 is k half hours and k = 24 gives 18:00. The noon mark at k = 12
  // falls on 12:00, and k < 6 puts the sun behind the face from 06:00 to 08:30.
  for (int k = 0; k <= 24; ++k) {  // 06:00 to 18:00 every 30 minutes
    ResultRow r;
    r.time = date + EncodeTime(6, 0, 0) + k / 48.0;
    const bool behind = behindInTheMorning && k < 6;
    r.result = behind ? TProcessResult::WrongFace : TProcessResult::ProcessOK;
    r.pctA = 50;
    r.pctB = 20;
    // 50 + 20 with a total of 60 means that 10 % is shaded by both, so the three lines run at
    // different heights and do not hide one another.
    r.pctTot = 60;
    r.solarNoon = noon && k == 12;
    rows.push_back(r);
  }
  return rows;
}

// The rows carry a share for group 2 in both cases, so the missing lines of the second case come
// from twoGroups alone and not from the data. The line of group 1 must show in both.
TEST(ShadingChartFigure, ShowsTheSeriesBandsAndNoonThatTheRowsHave) {
  const double date = EncodeDate(2024, 6, 21);
  const struct {
    const char* name;
    std::vector<ResultRow> rows;
    bool twoGroups;
    bool band, noon, group2;
  } cases[] = {
      {"two groups, sun behind in the morning, noon", DayRows(date, true, true), true, true, true, true},
      {"one group, lit all day", DayRows(date, false, false), false, false, false, false},
  };
  for (const auto& c : cases) {
    const Figure fig = ShadingChartFigure(c.rows, date, c.twoGroups, "Test study");
    const Image img = RenderImage(fig);
    ASSERT_EQ(img.width, fig.width) << c.name;
    EXPECT_EQ(HasColour(img, palette::kBehindBand), c.band) << c.name;
    EXPECT_EQ(HasColour(img, palette::kNoon), c.noon) << c.name;
    EXPECT_EQ(HasColour(img, palette::kLineGroup2), c.group2) << c.name;
    EXPECT_EQ(HasColour(img, palette::kLineCombined), c.group2) << c.name;
    EXPECT_TRUE(HasColour(img, palette::kLineGroup1)) << c.name;
  }
}

TEST(ShadingChartFigure, CombinedLineStandsApartFromBothGroups) {
  // squared distance in 0..255 steps: well apart, not a shade of either group
  const auto apart = [](unsigned a, unsigned b) {
    int d = 0;
    for (int shift : {16, 8, 0}) {
      const int x = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
      d += x * x;
    }
    return d;
  };
  // The distances are about 163, 142 and 252 in this order, against a limit of 100. For the first
  // pair the channels differ by 145, 63 and 40, whose squares add up to 26594.
  EXPECT_GT(apart(kLineCombinedRgb, kLineExistingRgb), 100 * 100);
  EXPECT_GT(apart(kLineCombinedRgb, kLineProposalRgb), 100 * 100);
  EXPECT_GT(apart(kLineExistingRgb, kLineProposalRgb), 100 * 100);
  // Ties the palette's colour, kept as fractions, to the header's constant that the window uses:
  // packed back to bytes it must be the same value.
  EXPECT_EQ(PackOpaque(palette::kLineCombined), 0xff000000u | kLineCombinedRgb);
}

TEST(ShadingChartFigure, EmptyOrOddRowsDrawWithoutFault) {
  const double date = EncodeDate(2024, 12, 21);
  // Single rows are spoilt among good ones: a value that is no number, a time that is none, a
  // failed step and a row a billion days away. The rest of the line has to be drawable still.
  std::vector<ResultRow> odd = DayRows(date, false, true);
  odd[3].pctA = kNaN;
  odd[4].time = kNaN;
  odd[5].result = TProcessResult::ProcessError;
  odd[6].time = date + 1e9;
  std::vector<ResultRow> one(1);
  // A single row leaves no second time from which a step width could be taken.
  one[0].time = date + 0.5;
  std::vector<ResultRow> allError = DayRows(date, false, false);
  for (ResultRow& r : allError) r.result = TProcessResult::ProcessError;
  const struct {
    const char* name;
    std::vector<ResultRow> rows;
    double date;
  } cases[] = {{"no rows", {}, date},         {"no rows, no date", {}, kNaN},
               {"odd values", odd, date},      {"a single step", one, date},
               {"only errors", allError, date}, {"date far off", DayRows(date, false, false), -1e300}};
  // The date alone can also be the odd part: with -1e300 no row belongs to it, and with NaN no
  // comparison of dates holds.
  for (const auto& c : cases) {
    const Figure fig = ShadingChartFigure(c.rows, c.date, true, "");
    const Image img = RenderImage(fig);
    EXPECT_EQ(img.width, fig.width) << c.name;
    EXPECT_EQ(img.height, fig.height) << c.name;
  }
}

// ---------------------------------------------------------------- files

TEST(SaveFigure, WritesPngOrSvgByTheExtensionInAnyCase) {
  TempFolder dir;
  const Figure fig = SunMapFigure(Map10(10, 10), Wall(), MapKind::Existing, "Test study");
  // The base names differ as well as the case, so the files stay apart on a file system that
  // ignores case too.
  for (const char* name : {"map.png", "map2.PNG", "map.svg", "map2.SvG"}) {
    const std::string path = dir.path() + name;
    const Status st = SaveFigure(fig, path);
    ASSERT_TRUE(st.ok()) << name << ": " << st.message();
    const std::string bytes = ReadFile(path);
    const std::string lower = [&] {
      std::string s = name;
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    }();
    if (lower.ends_with(".png")) {
      // Cairo reads the file back, which shows that the PNG is complete and has the figure's size
      // in pixels.
      cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
      ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << name;
      EXPECT_EQ(cairo_image_surface_get_width(s), fig.width) << name;
      EXPECT_EQ(cairo_image_surface_get_height(s), fig.height) << name;
      cairo_surface_destroy(s);
    } else {
      EXPECT_TRUE(bytes.starts_with("<?xml") || bytes.starts_with("<svg")) << name;
      // The closing tag comes with the end of the document, so finding it shows that the stream
      // was finished before the bytes were saved.
      EXPECT_NE(bytes.find("</svg>"), std::string::npos) << name;
    }
  }
  // only the pictures: no temporary file left behind
  EXPECT_EQ(ListDir(dir.path()).size(), 4u);
}

TEST(SaveFigure, SvgSnapshotDrawsTheOverlapAsItsOwnColour) {
  TempFolder dir;
  // Cairo writes colours as percentages of each channel
  const auto count = [&](const ShadowSnapshot& s, detail::Rgb c) {
    // Each call overwrites the same file and reads it before returning, so the two counts do not
    // mix.
    const std::string path = dir.path() + "snap.svg";
    EXPECT_TRUE(SaveFigure(SnapshotFigure(s, Wall(), false, ""), path).ok());
    const std::string svg = ReadFile(path);
    char buf[32];
    std::snprintf(buf, sizeof buf, "rgb(%.4f", c.r * 100);
    // Nine characters are "rgb(" and five of the number: a red share of 0.5 is printed as
    // "rgb(50.0000" and searched as "rgb(50.00". Only the red channel is compared, so it has to
    // differ between the colours in question.
    const std::string key(buf, 9);  // enough digits to tell the colours apart
    int n = 0;
    for (std::size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) ++n;
    return n;
  };
  ShadowSnapshot apart = TwoShadows();
  // Group 1 ends at x = 6 and group 2 now starts at 7.
  apart.group2 = {Rect(7, -2, 14, 12)};  // no overlap: the colour shows in the legend only
  const int overlapping = count(TwoShadows(), palette::kShadeBoth);
  const int separate = count(apart, palette::kShadeBoth);
  // At least one hit in the legend proves that the search key matches the way Cairo writes the
  // colour. More hits with overlapping shadows then mean that the overlap is filled with it on the
  // face.
  EXPECT_GE(separate, 1);
  EXPECT_GT(overlapping, separate);
}

// The last extension counts, so "chart.png.txt" is refused, and a dot in a folder's name is no
// extension. The figure itself can be drawn, which leaves the format as the one reason to refuse.
TEST(SaveFigure, RefusesOtherFormatsAndWritesNothing) {
  TempFolder dir;
  const Figure fig = ShadingChartFigure({}, EncodeDate(2024, 3, 20), true, "");
  for (const std::string name : {"chart.jpg", "chart", "chart.png.txt", "folder.png/chart"}) {
    const std::string path = dir.path() + name;
    const Status st = SaveFigure(fig, path);
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.message(), "Unsupported picture format: " + path + " (use .png or .svg)");
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(SaveFigure, FailedWriteNamesThePathAndLeavesNothing) {
  TempFolder dir;
  const Figure fig = ShadingChartFigure({}, EncodeDate(2024, 3, 20), true, "");
  // The folder "missing" is not created, so drawing succeeds and the failure comes from the file
  // step.
  const std::string path = dir.path() + "missing/chart.png";
  const Status st = SaveFigure(fig, path);
  ASSERT_FALSE(st.ok());
  // SaveFigure adds no path of its own to this message, so the path has to come with the status of
  // the AtomicFile.
  EXPECT_NE(st.message().find(path), std::string::npos) << st.message();
  // Neither a partial file nor the missing folder may appear.
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// Three ways to fail before the file is touched: a size of 0 x 0, a Cairo error left by the
// callback and an exception thrown from it. The old content is read again after each attempt.
TEST(SaveFigure, AFigureThatCannotBeDrawnKeepsTheFileThatWasThere) {
  TempFolder dir;
  const std::string path = dir.path() + "chart.png";
  WriteFile(path, "good old picture");
  Figure nothing;  // no size, no drawing
  // A chart lends its valid size, so the failure has to come from the replaced callback and not
  // from the size check.
  Figure broken = ShadingChartFigure({}, 0, true, "");
  broken.draw = [](cairo_t* cr) {
    cairo_matrix_t singular = {0, 0, 0, 0, 0, 0};
    cairo_transform(cr, &singular);  // leaves the context in an error state
  };
  Figure throws = broken;
  // Stands for a callback that runs out of memory halfway.
  throws.draw = [](cairo_t*) { throw std::bad_alloc(); };
  for (const Figure* f : {&nothing, &broken, &throws}) {
    const Status st = SaveFigure(*f, path);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find(path), std::string::npos) << st.message();
    EXPECT_EQ(ReadFile(path), "good old picture");
    // The same figure must also yield an empty image in memory, since both ways share the drawing
    // step.
    EXPECT_TRUE(RenderImage(*f).argb.empty());
  }
  EXPECT_EQ(ListDir(dir.path()).size(), 1u);
}

// ---------------------------------------------------------------- all

TEST(Figures, PicturesDoNotDependOnTheLocale) {
  FaceView face = Wall();
  face.facingAzimuth = 183.4;
  SunMap m = Map10(7, 3, 1);
  // 7, 3 and 1 steps of 10 minutes are about 1.17, 0.5 and 0.17 h, numbers that need a decimal
  // sign.
  m.step_min = 10;  // fractional hours everywhere
  ShadowSnapshot snap = TwoShadows();
  snap.pctA = 12.345;
  const double date = EncodeDate(2024, 6, 21);
  const struct {
    const char* name;
    // A maker and not a finished Figure, because texts may be formatted when the figure is made as
    // well as when it is drawn; both have to happen under the locale being tested.
    std::function<Figure()> make;
  } cases[] = {
      {"map", [&] { return SunMapFigure(m, face, MapKind::Existing, "caption"); }},
      {"snapshot", [&] { return SnapshotFigure(snap, face, false, "caption"); }},
      {"chart", [&] { return ShadingChartFigure(DayRows(date, true, true), date, true, "c"); }},
  };
  for (const auto& c : cases) {
    Image inC, inDe;
    {
      ScopedLocale loc("C");
      inC = RenderImage(c.make());
    }
    {
      ScopedLocale loc("de_DE.UTF-8");
      ASSERT_TRUE(loc.ok()) << "de_DE.UTF-8 is missing: scripts/deps.sh generates it";
      inDe = RenderImage(c.make());
    }
    // Two empty images would be equal as well, so this must come first.
    ASSERT_FALSE(inC.argb.empty()) << c.name;
    // Compared inside EXPECT_TRUE so that a failure does not print the pixel vectors.
    EXPECT_TRUE(inC.argb == inDe.argb) << c.name;
  }
}

// The texts a figure draws at its own size, with their size on the picture.
std::vector<detail::TextLog::Entry> TextsOf(const Figure& fig) {
  detail::TextLog log;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fig.width, fig.height);
  cairo_t* cr = cairo_create(s);
  // The log has to be attached before the drawing starts and must outlive the context. The pixels
  // are thrown away; what counts is the entries.
  detail::AttachTextLog(cr, &log);
  fig.draw(cr);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return log.entries;
}

// Every text at least 9 pt at 96 dpi (12 px), none cut short, the labels
// that must show among them.
void ExpectLegible(const Figure& fig, const std::vector<std::string>& labels, const std::string& name) {
  const auto texts = TextsOf(fig);
  // Without a minimum number of texts an empty log would pass the loop below.
  EXPECT_GT(texts.size(), 5u) << name;
  for (const auto& t : texts) {
    // The small allowance is for rounding when the size on the picture is worked out from the
    // scale.
    EXPECT_GE(t.px, detail::kMinTextPx - 1e-9) << name << ": \"" << t.text << "\"";
    // U+2026 is the ellipsis, the sign of a text that was shortened to fit.
    EXPECT_EQ(t.text.find("\u2026"), std::string::npos) << name << ": \"" << t.text << "\" was cut short";
  }
  for (const std::string& label : labels) {
    bool found = false;
    for (const auto& t : texts) found = found || t.text == label;
    EXPECT_TRUE(found) << name << ": no \"" << label << "\"";
  }
}

// The cases are chosen so that texts shown under special conditions are drawn too: the notes on
// coarse maps and thinned points, the missing data, the unlit face and the empty chart. An empty
// list of labels still has the size and the wording checked.
TEST(Figures, EveryTextIsAtLeastNinePoints) {
  const double date = EncodeDate(2024, 6, 21);
  FaceView tilted = Wall();
  tilted.tilt = 60;
  tilted.northX = 1;  // north along the face: the picture's north arrow shows
  SunMap coarse = Map10(7, 3, 1);
  coarse.binX = coarse.binY = 2;
  ShadowSnapshot behind = TwoShadows();
  behind.result = TProcessResult::WrongFace;
  behind.belowMinimum = true;
  ShadowSnapshot points = TwoShadows();
  SampleGrid dense;
  dense.nx = dense.ny = 300;
  // Positions from 0 to about 9.97, so the 90,000 points lie on the wall.
  for (int k = 0; k < 300; ++k) {
    dense.Xflagpos.push_back(k / 30.0);
    dense.Yflagpos.push_back(k / 30.0);
  }
  dense.ShadeFlags.assign(300 * 300, ShadedG12);
  points.grid = dense;  // thinned: the "every k-th" note shows
  FaceView low = Wall();
  low.outline = Rect(0, 0, 40, 2);  // the blocks go under the face
  const std::string e = "Existing (group 1)", p = "Proposal (group 2)", ep = "Existing + proposal";
  const struct {
    const char* name;
    Figure fig;
    std::vector<std::string> labels;
  } cases[] = {
      {"map, existing", SunMapFigure(Map10(10, 5), tilted, MapKind::Existing, "Test study"),
       {"Sun hours \u2014 existing (group 1)", "N", "E", "S", "W"}},
      {"map, existing + proposal", SunMapFigure(Map10(10, 5), Wall(), MapKind::WithProposal, "c"),
       {"Sun hours \u2014 existing + proposal"}},
      {"map, lost, coarse", SunMapFigure(coarse, Wall(), MapKind::Lost, "c"), {"Hours of sun lost"}},
      {"map, low face", SunMapFigure(Map10(10, 5), low, MapKind::Existing, "c"), {}},
      {"map without data", SunMapFigure(SunMap(), Wall(), MapKind::Existing, "c"), {"No sun-hours data"}},
      {"snapshot", SnapshotFigure(TwoShadows(), Wall(), false, "c"),
       {"Existing (group 1) only", "Proposal (group 2) only", e, p, ep}},
      {"snapshot with points", SnapshotFigure(points, Wall(), true, "c"), {"Shaded by existing"}},
      {"snapshot, sun behind", SnapshotFigure(behind, tilted, false, "c"), {"Not lit"}},
      {"snapshot, low face", SnapshotFigure(points, low, true, "c"), {}},
      {"chart, two groups", ShadingChartFigure(DayRows(date, true, true), date, true, "c"),
       {e, p, ep, "Sun behind the face", "Solar noon"}},
      {"chart, one group", ShadingChartFigure(DayRows(date, false, false), date, false, "c"), {e}},
      {"chart, no rows", ShadingChartFigure({}, date, true, "c"), {"No steps on this date"}},
  };
  for (const auto& c : cases) ExpectLegible(c.fig, c.labels, c.name);
}

TEST(Figures, FacePicturesAreLaidOutForTheBoxTheyAreGiven) {
  ShadowSnapshot points = TwoShadows();
  points.grid = Grid5();
  // The large box has room for all three pictures. The small one, 560 high, suits the map (490)
  // and the plain snapshot (540) but not the one with points (680), and the tiny one suits none of
  // them.
  const FitBox large = {1400, 900}, small = {700, 560}, tiny = {300, 200};
  const struct {
    const char* name;
    std::function<Figure(FitBox)> make;
    int minHeight;  // what the text and side blocks need
  } cases[] = {
      {"map", [](FitBox b) { return SunMapFigure(Map10(10, 5), Wall(), MapKind::Existing, "c", b); }, 490},
      {"snapshot", [](FitBox b) { return SnapshotFigure(TwoShadows(), Wall(), false, "c", b); }, 540},
      {"snapshot with points", [&](FitBox b) { return SnapshotFigure(points, Wall(), true, "c", b); }, 680},
  };
  for (const auto& c : cases) {
    const Figure own = c.make({});
    const Figure big = c.make(large), little = c.make(small), least = c.make(tiny);
    // within the box wherever the box has the room, and filling it
    for (const auto& [fig, box] : {std::pair{&big, large}, std::pair{&little, small}}) {
      EXPECT_LE(fig->width, box.width) << c.name;
      if (box.height >= c.minHeight) {
        EXPECT_LE(fig->height, box.height) << c.name;
        // One side must reach nine tenths of the box, whichever limits the picture first: for the
        // large box a width of 1260 or a height of 810.
        EXPECT_GE(std::max(fig->width - box.width * 0.9, fig->height - box.height * 0.9), 0.0)
            << c.name << ": " << fig->width << " x " << fig->height << " in " << box.width << " x " << box.height;
      }
    }
    // A larger box has to give a larger picture; otherwise a layout that ignores the box could
    // pass.
    EXPECT_GT(big.width, little.width) << c.name;
    EXPECT_GT(big.width, own.width) << c.name;
    // a box smaller than the text needs: the picture keeps its least size
    EXPECT_GE(least.height, c.minHeight - 1) << c.name;
    // Fitting must resize the face and not the texts, so the legibility rules are checked again at
    // the three sizes.
    for (const Figure* f : {&big, &little, &least})
      ExpectLegible(*f, {}, std::string(c.name) + " at " + std::to_string(f->width) + " x " + std::to_string(f->height));
    const Image img = RenderImage(little);
    EXPECT_EQ(img.width, little.width) << c.name;
  }
}

// The caption breaks UTF-8 in several ways: two bytes that cannot occur in it, a lead byte
// followed by a space, and an encoded surrogate. The zero byte is added as a string of its own,
// because inside the literal it would end the text there.
TEST(Figures, CaptionsThatAreNotUtf8StillDraw) {
  // Cairo stops drawing at text that is not UTF-8; a study named from raw
  // file-system bytes must not cost the picture
  const std::string bad = std::string("Study \xff\xfe caf\xc3 ") + std::string(1, '\0') + "\xed\xa0\x80 end";
  const double date = EncodeDate(2024, 6, 21);
  const Figure figs[] = {SunMapFigure(Map10(10, 10), Wall(), MapKind::Existing, bad),
                         SnapshotFigure(TwoShadows(), Wall(), false, bad),
                         ShadingChartFigure(DayRows(date, false, true), date, true, bad)};
  TempFolder dir;
  for (const Figure& f : figs) {
    // An invalid string would leave the context in an error state, DrawOn would return false and
    // the image would be empty. The SVG below checks the same for the other kind of surface.
    EXPECT_FALSE(RenderImage(f).argb.empty());
    const Status st = SaveFigure(f, dir.path() + "f.svg");
    EXPECT_TRUE(st.ok()) << st.message();
  }
}

}  // namespace
}  // namespace umbra::render
