#include "engine/prepare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/datetime.h"
#include "core/geometry.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

point P(double x, double y, double z) { return point{x, y, z}; }

point Replay(point p, const std::vector<TransformHistTp>& hist) {
  for (const TransformHistTp& h : hist) {
    switch (h.transform) {
      case TransformTp::rotate:
        p = RotatePoint(p, h.ang, h.axis);
        break;
      case TransformTp::rotateRel:
        p = RotatePointRel(p, h.relpnt, h.ang, h.axis);
        break;
      case TransformTp::Move:
        p = MovePoint(p, h.vect);
        break;
    }
  }
  return p;
}

// Twice the signed area in x-y: negative for a clockwise polygon.
double SignedArea2(const pntarr& ply) {
  double a = 0;
  for (size_t i = 0; i < ply.size(); ++i) {
    const point& p = ply[i];
    const point& q = ply[(i + 1) % ply.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

struct FaceCase {
  const char* name;
  pntarr surface;
  point side;
  std::vector<TransformTp> kinds;  // expected history, in order
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class FaceFrame : public ::testing::TestWithParam<FaceCase> {};

// Every face lands in z = 0, clockwise from its lowest-then-rightmost vertex,
// with its studied side towards +z; the history replays the received face
// onto the prepared one, and the groups are carried by the same history.
TEST_P(FaceFrame, CarriesFaceIntoItsFrame) {
  const FaceCase& c = GetParam();
  Study rs;
  rs.Surface = c.surface;
  rs.SurfaceSide = c.side;
  // a casting polygon standing off the face on its studied side
  point centre{};
  for (const point& p : c.surface) centre = MovePoint(centre, P(p.x / 4, p.y / 4, p.z / 4));
  const point off{c.side.x - centre.x, c.side.y - centre.y, c.side.z - centre.z};
  const pntarr caster = {MovePoint(c.surface[0], off), MovePoint(c.surface[1], off),
                         MovePoint(c.surface[2], off)};
  rs.Group1 = {caster};
  point pmin, pmax;
  ply_extent(c.surface, pmin, pmax);

  PrepareGeometry(rs, false, "");

  ASSERT_TRUE(rs.AlreadyTransformed);
  EXPECT_EQ(rs.ReferencePoint, pmin);
  ASSERT_EQ(rs.TransformHist.size(), c.kinds.size());
  for (size_t k = 0; k < c.kinds.size(); ++k)
    EXPECT_EQ(rs.TransformHist[k].transform, c.kinds[k]) << "entry " << k;

  ASSERT_EQ(rs.Surface.size(), c.surface.size());
  for (const point& p : rs.Surface) EXPECT_EQ(p.z, 0.0);
  EXPECT_LT(SignedArea2(rs.Surface), 0.0) << "clockwise";
  for (const point& p : rs.Surface) {
    EXPECT_GE(p.y, rs.Surface[0].y);
    if (p.y == rs.Surface[0].y) {
      EXPECT_LE(p.x, rs.Surface[0].x);
    }
  }
  // each received vertex replays onto a prepared vertex
  for (const point& v : c.surface) {
    const point r = Replay(v, rs.TransformHist);
    EXPECT_NEAR(r.z, 0.0, 1e-9);
    bool found = false;
    for (const point& p : rs.Surface)
      if (std::fabs(p.x - r.x) < 1e-9 && std::fabs(p.y - r.y) < 1e-9) found = true;
    EXPECT_TRUE(found) << "vertex (" << v.x << "," << v.y << "," << v.z << ")";
  }
  EXPECT_GT(Replay(c.side, rs.TransformHist).z, 0.0) << "studied side looks to +z";

  ASSERT_EQ(rs.Group1.size(), 1u);
  for (size_t k = 0; k < caster.size(); ++k) {
    const point r = Replay(caster[k], rs.TransformHist);
    EXPECT_NEAR(rs.Group1[0][k].x, r.x, 1e-9);
    EXPECT_NEAR(rs.Group1[0][k].y, r.y, 1e-9);
    EXPECT_NEAR(rs.Group1[0][k].z, r.z, 1e-9);
    EXPECT_GT(rs.Group1[0][k].z, 0.0);
  }
}

using T = TransformTp;
INSTANTIATE_TEST_SUITE_P(
    Faces, FaceFrame,
    ::testing::Values(
        FaceCase{"WallConstantX", {P(5, 0, 0), P(5, 4, 0), P(5, 4, 3), P(5, 0, 3)}, P(6, 2, 1),
                 {T::rotate, T::Move}},
        FaceCase{"WallConstantXOtherSide", {P(5, 0, 0), P(5, 4, 0), P(5, 4, 3), P(5, 0, 3)},
                 P(4, 2, 1), {T::rotate, T::Move, T::rotate}},
        FaceCase{"WallConstantY", {P(0, 7, 0), P(4, 7, 0), P(4, 7, 3), P(0, 7, 3)}, P(2, 9, 1),
                 {T::rotate, T::Move, T::rotate}},
        FaceCase{"WallConstantYOtherSide", {P(0, 7, 0), P(4, 7, 0), P(4, 7, 3), P(0, 7, 3)},
                 P(2, 5, 1), {T::rotate, T::Move}},
        FaceCase{"WallOblique", {P(0, 0, 0), P(4, 3, 0), P(4, 3, 2), P(0, 0, 2)}, P(-3, 4, 1),
                 {T::rotateRel, T::rotate, T::rotate}},
        FaceCase{"Tilted", {P(0, 0, 0), P(4, 1, 0.5), P(3.5, 4, 3), P(-0.5, 3, 2.5)}, P(0, 0, 5),
                 {T::rotateRel, T::rotateRel, T::rotate, T::Move}},
        FaceCase{"TiltedLookingDown", {P(0, 0, 4), P(4, 1, 4.5), P(3.5, 4, 7), P(-0.5, 3, 6.5)},
                 P(1, 1, 0), {T::rotateRel, T::rotateRel, T::rotate, T::Move, T::rotate}},
        FaceCase{"LevelAtZero", {P(0, 0, 0), P(0, 2, 0), P(3, 2, 0), P(3, 0, 0)}, P(1, 1, 1), {}},
        FaceCase{"LevelAbove", {P(0, 0, 3), P(0, 2, 3), P(3, 2, 3), P(3, 0, 3)}, P(1, 1, 5),
                 {T::Move}},
        FaceCase{"LevelBelow", {P(0, 0, 3), P(0, 2, 3), P(3, 2, 3), P(3, 0, 3)}, P(1, 1, 1),
                 {T::Move, T::rotate}}),
    [](const ::testing::TestParamInfo<FaceCase>& i) { return std::string(i.param.name); });

// Area of a plane polygon, the same in any frame: half the length of the
// sum of the cross products of a fan of triangles from its first corner.
double Area3(const pntarr& ply) {
  double sx = 0, sy = 0, sz = 0;
  for (size_t i = 1; i + 1 < ply.size(); ++i) {
    const point u{ply[i].x - ply[0].x, ply[i].y - ply[0].y, ply[i].z - ply[0].z};
    const point v{ply[i + 1].x - ply[0].x, ply[i + 1].y - ply[0].y, ply[i + 1].z - ply[0].z};
    sx += u.y * v.z - u.z * v.y;
    sy += u.z * v.x - u.x * v.z;
    sz += u.x * v.y - u.y * v.x;
  }
  return std::sqrt(sx * sx + sy * sy + sz * sz) / 2;
}

TEST(FaceFrame, NearlyUprightFaceFromFourByteRealsIsLaidFlat) {
  // A U-shaped wall as 4-byte reals leave it: upright but for rounding, its
  // two corners of least and greatest y a hair apart at the same height.
  const pntarr u = {
      point{-2299.14453125, -2833.451416015625, 11428.826171875},
      point{-1350.7752685546875, -4954.8046875, 11428.826171875},
      point{-1350.7752685546875, -4954.8046875, 5764.0341796875},
      point{-86.28300476074219, -7783.2763671875, 5764.0341796875},
      point{-86.28300476074219, -7783.2763671875, 11428.826171875},
      point{862.086181640625, -9904.6298828125, 11428.826171875},
      point{862.086181640625, -9904.6298828125, 2713.761474609375},
      point{-2299.14453125, -2833.451416015625, 2713.761474609375}};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "corners reversed" : "corners as written");
    Study rs;
    rs.Surface = u;
    if (reversed) std::reverse(rs.Surface.begin(), rs.Surface.end());
    rs.SurfaceSide = point{-1480.1588134765625, -3739.98193359375, 8596.4296875};
    PrepareGeometry(rs, false, "");
    // laid flat, the face keeps its area
    EXPECT_NEAR(Area3(rs.Surface), Area3(u), 1e-6 * Area3(u));
  }
}

TEST(FaceFrame, RecordsTheExactEntries) {
  Study rs;
  rs.Surface = {P(5, 0, 0), P(5, 4, 0), P(5, 4, 3), P(5, 0, 3)};
  rs.SurfaceSide = P(6, 2, 1);
  PrepareGeometry(rs, false, "");
  ASSERT_EQ(rs.TransformHist.size(), 2u);
  EXPECT_EQ(rs.TransformHist[0].ang, -halfpi);
  EXPECT_EQ(rs.TransformHist[0].axis, axis::y);
  EXPECT_EQ(rs.TransformHist[1].vect, P(0, 0, -5));

  Study lv;
  lv.Surface = {P(0, 0, 3), P(0, 2, 3), P(3, 2, 3), P(3, 0, 3)};
  lv.SurfaceSide = P(1, 1, 1);
  PrepareGeometry(lv, false, "");
  ASSERT_EQ(lv.TransformHist.size(), 2u);
  EXPECT_EQ(lv.TransformHist[0].vect, P(0, 0, -3));
  EXPECT_EQ(lv.TransformHist[1].ang, pi);
  EXPECT_EQ(lv.TransformHist[1].axis, axis::x);
  // the half turn flips y: the face now spans y -2..0
  for (const point& p : lv.Surface) EXPECT_LE(p.y, 0.0);
}

TEST(FaceFrame, SecondStartChangesNothing) {
  Study rs;
  rs.Surface = {P(0, 7, 0), P(4, 7, 0), P(4, 7, 3), P(0, 7, 3)};
  rs.SurfaceSide = P(2, 9, 1);
  rs.Group1 = {{P(0, 8, 1), P(4, 8, 1), P(4, 6, 1)}};  // crosses the face's plane
  PrepareGeometry(rs, false, "");
  const auto hist = rs.TransformHist.size();
  const PolygonList g1 = rs.Group1;
  const pntarr surface = rs.Surface;
  PrepareGeometry(rs, false, "");
  EXPECT_EQ(rs.TransformHist.size(), hist);
  EXPECT_EQ(rs.Group1, g1);
  EXPECT_EQ(rs.Surface, surface);
}

struct TrimCase {
  const char* name;
  pntarr in;
  bool removed;
  pntarr out;
};

TEST(DeleteBelow, TrimsAsTheWalkDefines) {
  const TrimCase cases[] = {
      {"triangle up-down-up", {P(0, 0, 1), P(1, 0, -1), P(2, 0, 1)}, false,
       {P(0, 0, 1), P(0.5, 0, 0), P(1.5, 0, 0), P(2, 0, 1)}},
      {"square up-down-down-down", {P(0, 0, 1), P(1, 0, -1), P(1, 1, -1), P(0, 1, -1)}, false,
       {P(0, 0, 1), P(0.5, 0, 0), P(0, 0.5, 0)}},
      {"uneven split", {P(0, 0, 3), P(4, 0, -1), P(4, 4, 1)}, false,
       {P(0, 0, 3), P(3, 0, 0), P(4, 2, 0), P(4, 4, 1)}},
      {"all below", {P(0, 0, -1), P(1, 0, -2), P(1, 1, -1)}, true, {}},
      // in the face's plane: it casts no shadow on the face
      {"all on the plane", {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0)}, true, {}},
      {"on the plane within the tolerance", {P(0, 0, 1e-7), P(1, 0, -1e-7), P(1, 1, 0)}, true, {}},
      {"on and above", {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0.01)}, false,
       {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0.01)}},
      {"on and below", {P(0, 0, 0), P(1, 0, -1), P(1, 1, 0)}, true, {}},
      {"all above", {P(0, 0, 1), P(1, 0, 2), P(1, 1, 3)}, false,
       {P(0, 0, 1), P(1, 0, 2), P(1, 1, 3)}},
      // the first vertex's neighbour before it is the last one
      {"first vertex split", {P(1, 0, -1), P(2, 0, 1), P(0, 0, 1)}, false,
       {P(0.5, 0, 0), P(1.5, 0, 0), P(2, 0, 1), P(0, 0, 1)}},
      // the last vertex's neighbour after it is the first as already moved
      // onto the plane, so it is moved towards the one before it
      {"last vertex after a moved first", {P(0, 0, -1), P(2, 0, 1), P(2, 2, -1)}, false,
       {P(1, 0, 0), P(2, 0, 1), P(2, 1, 0)}},
  };
  for (const TrimCase& c : cases) {
    // a marker polygon after the case shows that removal does not skip one
    const pntarr marker = {P(9, 9, 1), P(9, 8, 1), P(8, 8, 1)};
    PolygonList g = {c.in, marker};
    DeleteBelow(g);
    ASSERT_EQ(g.size(), c.removed ? 1u : 2u) << c.name;
    EXPECT_EQ(g.back(), marker) << c.name;
    if (!c.removed) {
      ASSERT_EQ(g[0].size(), c.out.size()) << c.name;
      for (size_t k = 0; k < c.out.size(); ++k) {
        EXPECT_NEAR(g[0][k].x, c.out[k].x, 1e-12) << c.name << " vertex " << k;
        EXPECT_NEAR(g[0][k].y, c.out[k].y, 1e-12) << c.name << " vertex " << k;
        EXPECT_EQ(g[0][k].z, c.out[k].z) << c.name << " vertex " << k;
      }
    }
  }
}

// A polygon lying on a wall far from the origin comes out of the rotation and
// the move with z of about +-1e-13: it lies in the face's plane all the same,
// is dropped and counted, and the count is known before the preparation too.
// One just off the wall keeps its part in front of it.
TEST(DeleteBelow, PolygonOnTheFacesPlaneIsDroppedAndCounted) {
  struct Case {
    const char* name;
    pntarr surface;
    point side;
    pntarr onFace;
    pntarr crossing;  // through the wall, half in front of it
  };
  const double X = 2993.772, Y = 7932.452;
  const Case cases[] = {
      {"wall of constant x",
       {P(X, 0, 0), P(X, 6000, 0), P(X, 6000, 3000), P(X, 0, 3000)}, P(X + 500, 3000, 1500),
       {P(X, 1000, 1000), P(X, 3000, 1000), P(X, 3000, 2000), P(X, 1000, 2000)},
       {P(X - 100, 1000, 1000), P(X + 100, 1000, 1000), P(X + 100, 1000, 2000), P(X - 100, 1000, 2000)}},
      {"wall of constant y",
       {P(0, Y, 0), P(6000, Y, 0), P(6000, Y, 3000), P(0, Y, 3000)}, P(3000, Y + 500, 1500),
       {P(1000, Y, 1000), P(3000, Y, 1000), P(3000, Y, 2000), P(1000, Y, 2000)},
       {P(1000, Y - 100, 1000), P(1000, Y + 100, 1000), P(1000, Y + 100, 2000), P(1000, Y - 100, 2000)}},
  };
  for (const Case& c : cases) {
    Study rs;
    rs.Surface = c.surface;
    rs.SurfaceSide = c.side;
    rs.Group1 = {c.crossing, c.onFace};
    rs.Group2 = {c.onFace, c.onFace};
    const InPlaneCounts before = CountInFacePlane(rs);
    EXPECT_EQ(before.group1, 1u) << c.name;
    EXPECT_EQ(before.group2, 2u) << c.name;
    PrepareGeometry(rs, false, "");
    EXPECT_EQ(rs.InPlane.group1, 1u) << c.name;
    EXPECT_EQ(rs.InPlane.group2, 2u) << c.name;
    EXPECT_EQ(CountInFacePlane(rs).group2, 2u) << c.name;
    EXPECT_TRUE(rs.Group2.empty()) << c.name;
    // the crossing one keeps its half in front: 100 deep, 1000 high
    ASSERT_EQ(rs.Group1.size(), 1u) << c.name;
    point lo, hi;
    ply_extent(rs.Group1[0], lo, hi);
    EXPECT_EQ(lo.z, 0.0) << c.name;
    EXPECT_NEAR(hi.z, 100.0, 1e-6) << c.name;
  }
}

TEST(DeleteBelow, ConsecutiveRemovalsKeepTheOrder) {
  PolygonList g = {{P(0, 0, -1), P(1, 0, -1), P(0, 1, -1)},
                   {P(0, 0, -2), P(1, 0, -2), P(0, 1, -2)},
                   {P(0, 0, 2), P(1, 0, 2), P(0, 1, 2)}};
  DeleteBelow(g);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0][0].z, 2.0);
}

TEST(GeometryDump, LittleEndianLayout) {
  Study rs;
  rs.Surface = {P(1, 0, 0), P(0, 0, 0), P(0, 2, 0)};
  rs.Group1 = {{P(0, 0, 1)}};
  rs.Group2 = {{P(-2, 0, 0), P(0, 0, 0)}};
  const std::string b = GeometryDumpBytes(rs);
  ASSERT_EQ(b.size(), 4u + 4 + 3 * 24 + 4 + 24 + 4 + 2 * 24);
  const unsigned char head[] = {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
  // 1.0 = 0x3FF0000000000000
  const unsigned char one[] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(b.data() + 8, one, 8), 0);
  // group 1: count 1, then z = 1.0
  const size_t g1 = 8 + 72;
  EXPECT_EQ(static_cast<unsigned char>(b[g1]), 1);
  EXPECT_EQ(std::memcmp(b.data() + g1 + 4 + 16, one, 8), 0);
  // group 2 follows at once: count 2, x = -2.0 = 0xC000000000000000
  const size_t g2 = g1 + 4 + 24;
  EXPECT_EQ(static_cast<unsigned char>(b[g2]), 2);
  const unsigned char minus2[] = {0, 0, 0, 0, 0, 0, 0, 0xC0};
  EXPECT_EQ(std::memcmp(b.data() + g2 + 4, minus2, 8), 0);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/engine_prepare_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // a wall facing +y with one caster crossing its plane
  static void Scene(Study& rs) {
    rs.Surface = {P(0, 0, 0), P(4, 0, 0), P(4, 0, 3), P(0, 0, 3)};
    rs.SurfaceSide = P(2, 1, 1);
    rs.Group1 = {{P(0, 1, 1), P(4, 1, 1), P(4, -1, 1)}};
  }
  fs::path dir_, old_;
};

TEST_F(TempDir, DumpsBeforeAndAfterTrimming) {
  Study rs;
  Scene(rs);
  const PrepareOutput out = PrepareGeometry(rs, true, dir_.string() + "/");
  const std::string before = Slurp(dir_ / "B4DeletedBelowZero.log");
  const std::string after = Slurp(dir_ / "DeletedBelowZero.log");
  EXPECT_EQ(after, GeometryDumpBytes(rs));
  // the crossing triangle gained a vertex in the trim
  EXPECT_EQ(before.size() + 24, after.size());

  // the listing header follows two empty lines
  auto it = std::find(out.memoLines.begin(), out.memoLines.end(),
                      "=========== DATA AFTER TRANSFORMATIONS: ============");
  ASSERT_NE(it, out.memoLines.end());
  ASSERT_GE(it - out.memoLines.begin(), 2);
  EXPECT_EQ(*(it - 1), "");
  EXPECT_EQ(*(it - 2), "");
}

TEST_F(TempDir, UnwritableDumpFolderFallsBackToTheCurrentFolder) {
  fs::current_path(dir_);
  Study rs;
  Scene(rs);
  const PrepareOutput out = PrepareGeometry(rs, true, "/nonexistent-folder/below/");
  EXPECT_TRUE(fs::exists(dir_ / "B4DeletedBelowZero.log"));
  EXPECT_EQ(Slurp(dir_ / "DeletedBelowZero.log"), GeometryDumpBytes(rs));
  ASSERT_FALSE(out.memoLines.empty());
  EXPECT_NE(out.memoLines[0].find("current folder"), std::string::npos) << out.memoLines[0];
  // the preparation went all the way: the groups are trimmed
  for (const point& p : rs.Group1[0]) EXPECT_GE(p.z, 0.0);
}

TEST_F(TempDir, NoDumpAnywhereStillPrepares) {
  // a current folder that no longer exists cannot take the dumps either
  const fs::path gone = dir_ / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  Study rs;
  Scene(rs);
  const PrepareOutput out = PrepareGeometry(rs, true, "/nonexistent-folder/");
  fs::current_path(dir_);
  EXPECT_TRUE(rs.AlreadyTransformed);
  ASSERT_EQ(rs.Group1.size(), 1u);
  for (const point& p : rs.Group1[0]) EXPECT_GE(p.z, 0.0);
  ASSERT_GE(out.memoLines.size(), 2u);
  EXPECT_NE(out.memoLines[0].find("B4DeletedBelowZero.log"), std::string::npos);
}

TEST_F(TempDir, NoDumpsWithoutDebug) {
  Study rs;
  Scene(rs);
  const PrepareOutput out = PrepareGeometry(rs, false, dir_.string());
  EXPECT_TRUE(out.memoLines.empty());
  EXPECT_FALSE(fs::exists(dir_ / "B4DeletedBelowZero.log"));
}

TEST(CheckPlanDates, ListedDatesAreKeptInTheirOrder) {
  RunPlan plan;
  plan.dateMode = DateMode::List;
  plan.Dates = {45040, 45010.5};
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(CheckPlanDates(plan).ok());
    EXPECT_EQ(plan.Dates, (std::vector<double>{45040, 45010.5})) << "start " << start;
  }
  plan.Dates.push_back(std::nan(""));
  const Status bad = CheckPlanDates(plan);
  EXPECT_EQ(bad.message(), kInvalidDateMessage);
  EXPECT_EQ(bad.code(), StatusCode::Refused);
  plan.Dates.clear();
  const Status none = CheckPlanDates(plan);
  EXPECT_EQ(none.message(), kNoDatesMessage);
  EXPECT_EQ(none.code(), StatusCode::Refused);
}

TEST(CheckPlanDates, RangeChecks) {
  struct Case {
    const char* name;
    double start, stop;
    const char* message;  // nullptr: accepted
  };
  const double feb29 = EncodeDate(2024, 2, 29);
  const Case cases[] = {
      {"same day", feb29, feb29 + 0.75, nullptr},
      {"twelve months from 29 Feb", feb29, EncodeDate(2025, 2, 28), nullptr},
      {"a day more", feb29, EncodeDate(2025, 3, 1), kMoreThanAYearMessage},
      {"exactly a year", EncodeDate(2021, 3, 1), EncodeDate(2022, 3, 1), nullptr},
      {"stop before start", EncodeDate(2021, 3, 2), EncodeDate(2021, 3, 1), kStopBeforeStartMessage},
      {"not a date", std::nan(""), EncodeDate(2021, 3, 1), "Invalid date\r\n\r\nProcessing cancelled"},
  };
  for (const Case& c : cases) {
    RunPlan plan;
    plan.startDate = c.start;
    plan.stopDate = c.stop;
    plan.Dates = {7};  // a list the range ignores
    const Status st = CheckPlanDates(plan);
    if (c.message == nullptr) {
      ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
      EXPECT_EQ(plan.startDate, std::floor(c.start)) << c.name;
      EXPECT_EQ(plan.stopDate, std::floor(c.stop)) << c.name;
    } else {
      EXPECT_EQ(st.message(), c.message) << c.name;
      EXPECT_EQ(plan.stopDate, c.stop) << c.name << ": unchanged on failure";
    }
  }
}

}  // namespace
}  // namespace umbra
