// Scenes made from model files, shaded in-process as `umbrascope shade`
// shades them: models in different coordinate reference systems brought
// into one, and the same geometry read from every model format.

#include <gtest/gtest.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#include <proj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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
#include "model/planar.h"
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
  PrepareGeometry(rs, /*debug=*/false, ProgramDir());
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
      // a projected CRS of Mars: PROJ knows it, but no way to it from the Earth
      {"IAU_2015:49910", "site.from_model: no transformation from the coordinate reference system 'EPSG:25833' to "
                         "'IAU_2015:49910': PROJ knows none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crs);
    Write("bad.json", CrsScene("face33.gml", "face33.gml", "").insert(2, std::string("\"crs\": \"") + c.crs + "\", "));
    const Shading s = ShadeScene(Path("bad.json"), 20, 180);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find(c.says), std::string::npos) << s.error;
  }
}

// ---------------------------------------------------------------------------
// One geometry in every format.
//
// In metres, z up: the face is a 10 m x 6 m south wall at y = 0 (north is +y);
// south of it stand two boxes, a roof tilted towards the wall, and a block
// on an L-shaped footprint whose top and bottom are concave. Every
// coordinate is a small binary fraction, exact in 4-byte reals.

using Polygon = std::vector<point>;
struct Shape {
  std::string name;
  std::vector<Polygon> faces;  // planar, counter-clockwise from outside
};

// The sides, top and bottom of a prism on a footprint (counter-clockwise
// seen from above), from z0 to z1.
std::vector<Polygon> Prism(const std::vector<std::pair<double, double>>& footprint, double z0, double z1) {
  std::vector<Polygon> faces;
  Polygon bottom, top;
  for (auto it = footprint.rbegin(); it != footprint.rend(); ++it) bottom.push_back({it->first, it->second, z0});
  for (const auto& [x, y] : footprint) top.push_back({x, y, z1});
  faces.push_back(bottom);
  faces.push_back(top);
  for (std::size_t i = 0; i < footprint.size(); ++i) {
    const auto& [ax, ay] = footprint[i];
    const auto& [bx, by] = footprint[(i + 1) % footprint.size()];
    faces.push_back({{ax, ay, z0}, {bx, by, z0}, {bx, by, z1}, {ax, ay, z1}});
  }
  return faces;
}

std::vector<Shape> Shapes() {
  return {
      {"boxa", Prism({{1, -6}, {4, -6}, {4, -4}, {1, -4}}, 0, 4)},
      {"boxb", Prism({{6, -10}, {8, -10}, {8, -8}, {6, -8}}, 0, 8)},
      // a roof plane rising from 4.5 m at y = -3.5 to 6.5 m at y = -1.5
      {"roof", {{{-1, -3.5, 4.5}, {5, -3.5, 4.5}, {5, -1.5, 6.5}, {-1, -1.5, 6.5}}}},
      {"lblock", Prism({{-3, -8}, {1, -8}, {1, -7}, {-2, -7}, {-2, -4}, {-3, -4}}, 0, 5)},
  };
}

// A polygon's triangles: a fan from the vertex that sees all the others (the
// L's inner corner), any vertex of a convex polygon.
std::vector<std::array<point, 3>> Triangles(const Polygon& p) {
  std::size_t apex = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // the L's reflex corner: the one whose turn is against the polygon's
    const point& a = p[(i + p.size() - 1) % p.size()];
    const point& b = p[i];
    const point& c = p[(i + 1) % p.size()];
    const point n = PolygonAreaNormal(p).normal;
    const double turn = ((b.y - a.y) * (c.z - b.z) - (b.z - a.z) * (c.y - b.y)) * n.x +
                        ((b.z - a.z) * (c.x - b.x) - (b.x - a.x) * (c.z - b.z)) * n.y +
                        ((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x)) * n.z;
    if (turn < 0) apex = i;
  }
  std::vector<std::array<point, 3>> out;
  for (std::size_t k = 1; k + 1 < p.size(); ++k)
    out.push_back({p[apex], p[(apex + k) % p.size()], p[(apex + k + 1) % p.size()]});
  return out;
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string PointJson(const point& p) { return "[" + Num(p.x) + ", " + Num(p.y) + ", " + Num(p.z) + "]"; }

// The study with group 1 as given (inline polygons or a model item).
std::string FormatScene(const std::string& group1) {
  return R"({"units": "m", "real_size": 8,
  "site": {"country": "DE", "city": "B", "longitude": 13.4, "latitude": 52.5, "north_deg": 90, "zone_index": 16},
  "side": [5, -1, 3],
  "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 6], [0, 0, 6]],
  "group1": [)" + group1 + "]}\n";
}

std::string InlineGroup(const std::vector<Shape>& shapes) {
  std::string g;
  for (const Shape& s : shapes)
    for (const Polygon& p : s.faces) {
      g += g.empty() ? "[" : ", [";
      for (std::size_t i = 0; i < p.size(); ++i) g += (i ? ", " : "") + PointJson(p[i]);
      g += "]";
    }
  return g;
}

// How an Assimp writer takes the scene it writes.
enum class Frame {
  ZUp,  // as it is
  YUp   // y up: glTF, and Assimp's COLLADA and FBX writers
};

// The shapes as an Assimp scene, one node and mesh of triangles per shape,
// in the writer's frame.
std::unique_ptr<aiScene> AssimpScene(const std::vector<Shape>& shapes, Frame frame, double unitsPerMetre) {
  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode("shapes");
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
  scene->mNumMeshes = static_cast<unsigned>(shapes.size());
  scene->mMeshes = new aiMesh*[shapes.size()];
  scene->mRootNode->mNumChildren = scene->mNumMeshes;
  scene->mRootNode->mChildren = new aiNode*[shapes.size()];
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    std::vector<std::array<point, 3>> tris;
    for (const Polygon& p : shapes[i].faces)
      for (const auto& t : Triangles(p)) tris.push_back(t);
    aiMesh* mesh = new aiMesh();
    mesh->mName = shapes[i].name;
    mesh->mMaterialIndex = 0;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(tris.size() * 3);
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNumFaces = static_cast<unsigned>(tris.size());
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (std::size_t t = 0; t < tris.size(); ++t) {
      aiFace& f = mesh->mFaces[t];
      f.mNumIndices = 3;
      f.mIndices = new unsigned[3];
      for (unsigned k = 0; k < 3; ++k) {
        const point& p = tris[t][k];
        const unsigned v = static_cast<unsigned>(t * 3 + k);
        const float x = static_cast<float>(p.x * unitsPerMetre), y = static_cast<float>(p.y * unitsPerMetre),
                    z = static_cast<float>(p.z * unitsPerMetre);
        mesh->mVertices[v] = frame == Frame::YUp ? aiVector3D(x, z, -y) : aiVector3D(x, y, z);
        f.mIndices[k] = v;
      }
    }
    scene->mMeshes[i] = mesh;
    aiNode* node = new aiNode(shapes[i].name);
    node->mParent = scene->mRootNode;
    node->mNumMeshes = 1;
    node->mMeshes = new unsigned[1]{static_cast<unsigned>(i)};
    scene->mRootNode->mChildren[i] = node;
  }
  return scene;
}

// An ASCII DXF of 3DFACE entities, one layer per shape (a triangle repeats
// its third corner).
std::string DxfText(const std::vector<Shape>& shapes) {
  std::string s = "0\nSECTION\n2\nENTITIES\n";
  for (const Shape& shape : shapes)
    for (const Polygon& p : shape.faces)
      for (const auto& t : Triangles(p)) {
        s += "0\n3DFACE\n8\n" + shape.name + "\n";
        for (int k = 0; k < 4; ++k) {
          const point& v = t[static_cast<std::size_t>(std::min(k, 2))];
          s += std::to_string(10 + k) + "\n" + Num(v.x) + "\n" + std::to_string(20 + k) + "\n" + Num(v.y) + "\n" +
               std::to_string(30 + k) + "\n" + Num(v.z) + "\n";
        }
      }
  return s + "0\nENDSEC\n0\nEOF\n";
}

// CityGML: each shape a building of one LoD2 surface per face, but the
// L-block an LoD1 solid, which is one object named by its building.
std::string GmlText(const std::vector<Shape>& shapes) {
  std::vector<testing::GmlBuilding> buildings;
  for (const Shape& shape : shapes) {
    testing::GmlBuilding b;
    b.id = shape.name;
    b.lod2Solid = false;
    int n = 0;
    for (const Polygon& p : shape.faces) {
      const std::string id = shape.name + "_" + std::to_string(++n);
      if (shape.name == "lblock") {
        b.lod1.push_back({id, p, {}});
      } else {
        b.surfaces.push_back({"WallSurface", id, {{id + "_p", p, {}}}});
      }
    }
    buildings.push_back(std::move(b));
  }
  return testing::CityGmlDocument(2, "", buildings);
}

// The same shapes read from each format shade the face exactly as the same
// polygons given inline: the readers keep every coordinate (all exact in
// 4-byte reals) and merge the triangles back into the planar faces. Leaving
// one shape out by name shows that the format keeps the objects apart,
// where it can: STL and PLY have no object names (a file is one solid or
// mesh), 3DS names objects after node and mesh, a DXF's objects are its
// layers. FBX is written as text: the binary FBX that this Assimp writes,
// its own reader refuses.
TEST_F(SceneModelsTest, EveryFormatShadesAsTheSameGeometryInline) {
  const std::vector<Shape> shapes = Shapes();
  Write("inline.json", FormatScene(InlineGroup(shapes)));
  std::vector<Shape> withoutL = shapes;
  withoutL.pop_back();
  Write("inline-no-l.json", FormatScene(InlineGroup(withoutL)));

  struct Format {
    const char* exporter;  // Assimp's format id; empty: written by hand
    const char* file;
    Frame frame;
    double unitsPerMetre;   // the scene is written in this unit (the file states it, or units says it)
    const char* lblockName; // the L-block's name as read back; nullptr: the objects do not come back apart
  } formats[] = {
      {"objnomtl", "shapes.obj", Frame::ZUp, 1, "lblock"},
      {"gltf2", "shapes.gltf", Frame::YUp, 1, "lblock"},
      {"glb2", "shapes.glb", Frame::YUp, 1, "lblock"},
      {"collada", "shapes.dae", Frame::YUp, 1, "lblock"},
      // 3DS names an object after its node, mesh and mesh number
      {"3ds", "shapes.3ds", Frame::ZUp, 1, "lblock_lblock_3"},
      // STL and PLY: one solid or mesh per file, without object names
      {"stl", "shapes.stl", Frame::ZUp, 1, nullptr},
      {"stlb", "shapes-b.stl", Frame::ZUp, 1, nullptr},
      {"ply", "shapes.ply", Frame::ZUp, 1, nullptr},
      {"plyb", "shapes-b.ply", Frame::ZUp, 1, nullptr},
      // Assimp's FBX writer states its unit as the centimetre (FBX's own)
      {"fbxa", "shapes.fbx", Frame::YUp, 100, "lblock"},
      // a DXF's objects are its layers
      {"", "shapes.dxf", Frame::ZUp, 1, "lblock"},
      {"", "shapes.gml", Frame::ZUp, 1, "lblock"},
  };
  for (const Format& f : formats) {
    if (*f.exporter != '\0') {
      Assimp::Exporter exporter;
      const auto scene = AssimpScene(shapes, f.frame, f.unitsPerMetre);
      ASSERT_EQ(exporter.Export(scene.get(), f.exporter, Path(f.file)), aiReturn_SUCCESS)
          << f.exporter << ": " << exporter.GetErrorString();
    } else {
      Write(f.file, std::string(f.file).ends_with(".dxf") ? DxfText(shapes) : GmlText(shapes));
    }
  }

  struct Sun {
    double altitude, azimuth;
  } suns[] = {{20, 180}, {35, 160}, {15, 215}, {50, 190}, {8, 140}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.file);
    Write("model.json", FormatScene(std::string(R"({"model": ")") + f.file + R"(", "units": "m"})"));
    Write("model-no-l.json", FormatScene(std::string(R"({"model": ")") + f.file + R"(", "units": "m", "exclude": [")" +
                                         (f.lblockName ? f.lblockName : "lblock") + "\"]}"));
    int partial = 0;
    for (const Sun& sun : suns) {
      SCOPED_TRACE(std::to_string(sun.altitude) + "/" + std::to_string(sun.azimuth));
      const Shading want = ShadeScene(Path("inline.json"), sun.altitude, sun.azimuth);
      const Shading got = ShadeScene(Path("model.json"), sun.altitude, sun.azimuth);
      ASSERT_TRUE(want.ok) << want.error;
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.group1, want.group1);
      partial += want.group1 > 1 && want.group1 < 99 ? 1 : 0;
      if (f.lblockName == nullptr) continue;
      const Shading wantPart = ShadeScene(Path("inline-no-l.json"), sun.altitude, sun.azimuth);
      const Shading gotPart = ShadeScene(Path("model-no-l.json"), sun.altitude, sun.azimuth);
      ASSERT_TRUE(gotPart.ok) << gotPart.error;
      EXPECT_EQ(gotPart.group1, wantPart.group1);
    }
    EXPECT_GE(partial, 4) << "most suns should shade part of the face";
    if (f.lblockName == nullptr) {
      // without names there is nothing to leave out
      const Shading refused = ShadeScene(Path("model-no-l.json"), 20, 180);
      EXPECT_FALSE(refused.ok);
      EXPECT_NE(refused.error.find("no object 'lblock'"), std::string::npos) << refused.error;
    }
  }
}

}  // namespace
}  // namespace umbra
