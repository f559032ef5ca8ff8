// Scenes made from model files, shaded in-process as `umbrascope shade`
// shades them: models in different coordinate reference systems brought
// into one, and the same geometry read from every model format.

#include <gtest/gtest.h>

#include <proj.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/fileutil.h"
#include "core/study.h"
#include "engine/faceview.h"
#include "engine/prepare.h"
#include "engine/run.h"
#include "engine/worker.h"
#include "model/citygml_test_support.h"
#include "scene/scene_study.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

class SceneModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("umbra_scene_models_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

struct Shading {
  bool ok = false;
  std::string error;
  double group1 = 0, group2 = 0;
  int columns = 0, rows = 0;
};

// The scene's face shaded once with the sun at altitude and azimuth, as
// `umbrascope shade SCENE --altitude A --azimuth Z` does it.
Shading ShadeScene(const std::string& scene, double altitude_deg, double azimuth_deg, int speed = 5) {
  Shading out;
  Study rs;
  SceneStudy opened;
  if (const Status st = opened.Open(scene, rs); !st.ok()) {
    out.error = st.message();
    return out;
  }
  PrepareGeometry(rs, /*debug=*/false, ProgramDir(), /*memoIsEmpty=*/true);
  SampleGrid grid;
  ScanContext scan;
  if (!BuildRunGrid(grid, rs.Surface, speed, scan)) {
    out.error = "no grid";
    return out;
  }
  const ShadowSnapshot snap =
      SnapshotAtSun(rs, rs, RunPlan{}.minAltitude_deg, std::move(grid), altitude_deg, azimuth_deg);
  out.ok = snap.result == TProcessResult::ProcessOK;
  if (!out.ok) out.error = "the face is not lit";
  out.group1 = snap.pctA;
  out.group2 = snap.pctB;
  out.columns = snap.grid.nx;
  out.rows = snap.grid.ny;
  return out;
}

// ---------------------------------------------------------------------------
// Models in different CRSs.

struct ProjDeleter {
  void operator()(PJ* p) const { proj_destroy(p); }
};

// The buildings moved from one CRS into another by PROJ itself, as a user's
// tool would write them.
std::vector<testing::GmlBuilding> Reprojected(std::vector<testing::GmlBuilding> buildings, const char* from,
                                              const char* to) {
  std::unique_ptr<PJ, ProjDeleter> op(proj_create_crs_to_crs(nullptr, from, to, nullptr));
  EXPECT_TRUE(op) << from << " -> " << to;
  if (!op) return buildings;
  std::unique_ptr<PJ, ProjDeleter> xy(proj_normalize_for_visualization(nullptr, op.get()));
  const auto move = [&](std::vector<point>& ring) {
    for (point& p : ring) {
      const PJ_COORD c = proj_trans(xy.get(), PJ_FWD, proj_coord(p.x, p.y, 0, 0));
      p.x = c.xy.x;
      p.y = c.xy.y;
    }
  };
  for (testing::GmlBuilding& b : buildings) {
    for (testing::GmlSurface& s : b.surfaces)
      for (testing::GmlPolygon& poly : s.polygons) move(poly.outer);
    for (testing::GmlPolygon& poly : b.lod1) move(poly.outer);
  }
  return buildings;
}

// A gabled house in Berlin whose south wall is the face, and two neighbours
// to the south and south-west that shade it, in ETRS89 / UTM 33.
std::vector<testing::GmlBuilding> FaceHouse() {
  return {testing::GabledHouse("F", {392000, 5820010, 30}, 10, 8, 6, 3)};
}
std::vector<testing::GmlBuilding> Neighbours() {
  return {testing::Lod1Block("N", {391998, 5819996, 30}, {14, 5, 7}),
          testing::GabledHouse("W", {391983, 5820004, 30}, 8, 10, 8, 4)};
}

std::string CrsScene(const std::string& face, const std::string& neighbours, const std::string& crs) {
  return "{\n  \"units\": \"m\", \"real_size\": 8,\n" + (crs.empty() ? "" : "  \"crs\": \"" + crs + "\",\n") +
         "  \"site\": {\"from_model\": \"" + face + "\", \"country\": \"Germany\", \"city\": \"Berlin\", "
         "\"zone_index\": 16},\n"
         "  \"surface\": {\"model\": \"" + face + "\", \"object\": \"F_wall_s\"},\n"
         "  \"group1\": [{\"model\": \"" + neighbours + "\"}, {\"model\": \"" + face + "\"}]\n}\n";
}

// The same buildings written in UTM zone 33 and (moved by PROJ) in zone 32
// shade the face alike, whichever CRS the scene is studied in: the face's,
// the neighbours', or a third one named by "crs". Each transformation is
// the projections' own formulae (every CRS here is on ETRS89: no datum
// shift), good to well under a millimetre at 4.4 degrees from zone 32's
// meridian; a point of the sample grid (about 3.6 cm apart on this 10 m
// wall) changes side only within that distance of a shadow's edge, so the
// shares agree to one row and one column of the grid.
TEST_F(SceneModelsTest, BuildingsInDifferentCrssShadeAsInOne) {
  Write("face33.gml", testing::CityGmlDocument(2, "EPSG:25833", FaceHouse()));
  Write("near33.gml", testing::CityGmlDocument(2, "urn:ogc:def:crs:EPSG::25833", Neighbours()));
  Write("face32.gml",
        testing::CityGmlDocument(2, "EPSG:25832*DHHN2016", Reprojected(FaceHouse(), "EPSG:25833", "EPSG:25832")));
  Write("near32.gml", testing::CityGmlDocument(2, "EPSG:25832", Reprojected(Neighbours(), "EPSG:25833", "EPSG:25832")));
  Write("one.json", CrsScene("face33.gml", "near33.gml", ""));
  struct Case {
    const char* name;
    std::string scene;
  } cases[] = {
      {"face in 33, neighbours in 32", CrsScene("face33.gml", "near32.gml", "")},
      {"face in 32, neighbours in 33", CrsScene("face32.gml", "near33.gml", "")},
      {"both in 32, studied in 33", CrsScene("face32.gml", "near32.gml", "EPSG:25833")},
      {"both in 33, studied in LAEA Europe", CrsScene("face33.gml", "near33.gml", "EPSG:3035")},
  };
  struct Sun {
    double altitude, azimuth;
  } suns[] = {{15, 180}, {20, 150}, {25, 210}, {12, 200}, {40, 170}};
  int partial = 0;
  for (const Sun& sun : suns) {
    const Shading one = ShadeScene(Path("one.json"), sun.altitude, sun.azimuth);
    ASSERT_TRUE(one.ok) << one.error;
    partial += one.group1 > 1 && one.group1 < 99 ? 1 : 0;
    const double tolerance = 100.0 / one.columns + 100.0 / one.rows;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(sun.altitude) + "/" + std::to_string(sun.azimuth));
      Write("mixed.json", c.scene);
      const Shading mixed = ShadeScene(Path("mixed.json"), sun.altitude, sun.azimuth);
      ASSERT_TRUE(mixed.ok) << mixed.error;
      EXPECT_NEAR(mixed.group1, one.group1, tolerance);
    }
  }
  EXPECT_GE(partial, 3) << "the neighbours should shade part of the face at most of these suns";
}

TEST_F(SceneModelsTest, ACrsThatCannotBeUsedIsRefusedWithTheField) {
  Write("face33.gml", testing::CityGmlDocument(2, "EPSG:25833", FaceHouse()));
  struct Case {
    const char* crs;
    const char* says;
  } cases[] = {
      {"EPSG:999999", "crs: coordinate reference system 'EPSG:999999': not one that PROJ knows"},
      {"EPSG:4326", "crs: coordinate reference system 'EPSG:4326': a geographic CRS"},
      {"", "crs: no coordinate reference system is named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crs);
    Write("bad.json", CrsScene("face33.gml", "face33.gml", "").insert(2, std::string("\"crs\": \"") + c.crs + "\", "));
    const Shading s = ShadeScene(Path("bad.json"), 20, 180);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find(c.says), std::string::npos) << s.error;
  }
}

}  // namespace
}  // namespace umbra
