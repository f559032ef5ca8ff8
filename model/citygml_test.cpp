#include "model/citygml.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "model/citygml_test_support.h"
#include "model/georef.h"
#include "model/model.h"
#include "model/planar.h"

namespace umbra {
namespace {

using testing::GabledHouse;
using testing::GmlBuilding;
using testing::Lod1Block;
using testing::TempFolder;

constexpr double kDeg = std::numbers::pi / 180.0;

// A gabled LoD2 house (its south wall with a 2 m x 1.5 m window opening, and
// an LoD1 block as well, which its LoD2 replaces) and an LoD1 block beside
// it; the extent's centre is (392000, 5820000).
std::vector<GmlBuilding> Street() {
  GmlBuilding house = GabledHouse("B1", {391990, 5819996, 30}, 10, 8, 6, 3);
  house.name = "Haus 1";
  house.surfaces[1].polygons[0].holes = {{{391992, 5819996, 32}, {391992, 5819996, 33.5}, {391994, 5819996, 33.5},
                                          {391994, 5819996, 32}}};
  house.lod1 = Lod1Block("B1", {391990, 5819996, 30}, {10, 8, 7.5}).lod1;
  GmlBuilding block = Lod1Block("B2", {392004, 5819997, 30}, {6, 6, 12});
  block.name = "Block 2";
  return {house, block};
}

struct Expected {
  std::string type, building;
  double area;
  point normal;  // of the largest polygon
};

const std::map<std::string, Expected>& StreetObjects() {
  static const std::map<std::string, Expected> kObjects{
      {"B1_ground", {"GroundSurface", "B1", 80, {0, 0, -1}}},
      {"B1_wall_s", {"WallSurface", "B1", 57, {0, -1, 0}}},
      {"B1_wall_n", {"WallSurface", "B1", 60, {0, 1, 0}}},
      {"B1_wall_e", {"WallSurface", "B1", 60, {1, 0, 0}}},
      {"B1_wall_w", {"WallSurface", "B1", 60, {-1, 0, 0}}},
      {"B1_roof_s", {"RoofSurface", "B1", 50, {0, -0.6, 0.8}}},
      {"B1_roof_n", {"RoofSurface", "B1", 50, {0, 0.6, 0.8}}},
      {"B2", {"Building", "B2", 360, {1, 0, 0}}},  // the block: its four walls of 72 tie, +x comes first
  };
  return kObjects;
}

// The objects of a read model against StreetObjects, scaled to the unit.
void ExpectStreet(const Model& m, double areaScale, const std::string& label) {
  std::map<std::string, bool> seen;
  for (const ModelObject& o : m.objects) {
    SCOPED_TRACE(label + " " + o.id);
    const auto it = StreetObjects().find(o.id);
    ASSERT_NE(it, StreetObjects().end()) << "unexpected object";
    seen[o.id] = true;
    const Expected& e = it->second;
    EXPECT_EQ(o.type, e.type);
    EXPECT_EQ(o.building, e.building);
    EXPECT_EQ(o.name, o.id == "B2" ? "Block 2" : "");
    double area = 0.0;
    PlanarPart largest;
    for (PolygonView p : o.polygons) {
      const PlanarPart part = PolygonAreaNormal(p);
      area += part.area;
      if (part.area > largest.area * (1 + 1e-9)) largest = part;
    }
    EXPECT_NEAR(area, e.area * areaScale, 1e-6 * areaScale);
    if (o.id != "B2") {
      EXPECT_NEAR(largest.normal.x, e.normal.x, 1e-9);
      EXPECT_NEAR(largest.normal.y, e.normal.y, 1e-9);
      EXPECT_NEAR(largest.normal.z, e.normal.z, 1e-9);
    } else {
      EXPECT_EQ(o.polygons.size(), 6u);  // one per side of the solid
    }
  }
  EXPECT_EQ(seen.size(), StreetObjects().size()) << label << ": objects missing";
}

TEST(CityGmlTest, BoundarySurfacesAndSolidsAreObjectsOfTheirBuildingWithTheirAreas) {
  TempFolder dir;
  for (const int version : {2, 1}) {
    const std::string name = "street" + std::to_string(version) + ".gml";
    dir.Put(name, testing::CityGmlDocument(version, "urn:ogc:def:crs:EPSG::25833", Street()));
    Model m;
    const Status st = ReadModel(dir.path() + name, ModelOptions{}, m);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(m.format, "CityGML " + std::to_string(version) + ".0");
    EXPECT_EQ(m.units, "m");
    EXPECT_EQ(m.crs, "urn:ogc:def:crs:EPSG::25833");
    EXPECT_EQ(m.degenerateDropped, 0u);
    ExpectStreet(m, 1.0, name);
  }
  // the unit asked for scales the coordinates; the .citygml extension reads the same
  dir.Put("street.citygml", testing::CityGmlDocument(2, "EPSG:25833", Street()));
  ModelOptions cm;
  cm.units = "cm";
  Model m;
  const Status st = ReadModel(dir.path() + "street.citygml", cm, m);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(m.units, "cm");
  ExpectStreet(m, 1e4, "cm");
}

TEST(CityGmlTest, AFileWithoutCrsIsReadWithoutUnitOrSite) {
  TempFolder dir;
  dir.Put("local.gml", testing::CityGmlDocument(2, "", {GabledHouse("H", {0, 0, 0}, 10, 8, 6, 3)}));
  Model m;
  const Status st = ReadModel(dir.path() + "local.gml", ModelOptions{}, m);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(m.units, "");
  EXPECT_EQ(m.crs, "");
  EXPECT_FALSE(m.site.has_value());
  EXPECT_EQ(m.objects.size(), 7u);
}

// lon/lat of (x, y) in srs by a direct PROJ call, and pi/2 plus PROJ's
// meridian convergence there.
struct ProjSays {
  double lat = NAN, lon = NAN, northRad = NAN;
};
ProjSays AskProj(const char* srs, const char* geographic, double x, double y) {
  ProjSays r;
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ* raw = proj_create_crs_to_crs(ctx, srs, geographic, nullptr);
  PJ* op = raw ? proj_normalize_for_visualization(ctx, raw) : nullptr;
  // factors from the projection's PROJ string: longitude and latitude in
  // radians whatever the CRS's axis order
  PJ* defined = proj_create(ctx, srs);
  const char* text = defined ? proj_as_proj_string(ctx, defined, PJ_PROJ_5, nullptr) : nullptr;
  PJ* crs = text ? proj_create(ctx, text) : nullptr;
  proj_destroy(defined);
  if (op != nullptr && crs != nullptr) {
    const PJ_COORD ll = proj_trans(op, PJ_FWD, proj_coord(x, y, 0, 0));
    r.lon = ll.xy.x;
    r.lat = ll.xy.y;
    const PJ_FACTORS f = proj_factors(crs, proj_coord(r.lon * kDeg, r.lat * kDeg, 0, 0));
    r.northRad = std::numbers::pi / 2 + f.meridian_convergence;
  }
  proj_destroy(crs);
  proj_destroy(op);
  proj_destroy(raw);
  proj_context_destroy(ctx);
  return r;
}

TEST(CityGmlTest, SiteIsWherePROJPlacesTheCentreWithTrueNorthFromTheConvergence) {
  TempFolder dir;
  dir.Put("street.gml", testing::CityGmlDocument(2, "EPSG:25833", Street()));
  Model m;
  const Status st = ReadModel(dir.path() + "street.gml", ModelOptions{}, m);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_TRUE(m.site.has_value());
  const ProjSays proj = AskProj("EPSG:25833", "EPSG:4258", 392000, 5820000);
  EXPECT_NEAR(m.site->latitudeDeg, proj.lat, 1e-9);
  EXPECT_NEAR(m.site->longitudeDeg, proj.lon, 1e-9);
  EXPECT_NEAR(m.site->northRad, proj.northRad, 1e-8);
  // by hand: cs2cs -f %.9f EPSG:25833 EPSG:4258 on "392000 5820000", and
  // proj -V +proj=utm +zone=33 +ellps=GRS80 there: convergence -1.26324916
  // degrees; west of zone 33's central meridian (15 E) true north leans
  // clockwise from grid north (+y)
  EXPECT_NEAR(m.site->latitudeDeg, 52.519395318, 1e-6);
  EXPECT_NEAR(m.site->longitudeDeg, 13.408275440, 1e-6);
  EXPECT_NEAR(m.site->northRad / kDeg, 90 - 1.26324916, 1e-6);
}

TEST(CityGmlTest, GeoreferenceAtFollowsPROJInBothHemispheresAndEveryNameForm) {
  struct Case {
    const char* srs;       // as a file names it
    const char* proj;      // the horizontal CRS, as PROJ is asked directly
    const char* geographic;
    double x, y;
  };
  const Case cases[] = {
      {"EPSG:25833", "EPSG:25833", "EPSG:4258", 392000, 5820000},
      {"urn:ogc:def:crs:EPSG::25833", "EPSG:25833", "EPSG:4258", 392000, 5820000},
      {"http://www.opengis.net/def/crs/EPSG/0/25833", "EPSG:25833", "EPSG:4258", 392000, 5820000},
      {"urn:ogc:def:crs,crs:EPSG::25833,crs:EPSG::5783", "EPSG:25833", "EPSG:4258", 392000, 5820000},
      {"EPSG:25833+5783", "EPSG:25833", "EPSG:4258", 392000, 5820000},
      {" EPSG:25832*DHHN92 ", "EPSG:25832", "EPSG:4258", 691000, 5336000},
      {"urn:adv:crs:ETRS89_UTM32*DHHN2016", "EPSG:25832", "EPSG:4258", 691000, 5336000},
      // northing first by its definition, easting first in the files
      {"urn:adv:crs:DE_DHDN_3GK4*DHHN92", "EPSG:31468", "EPSG:4314", 4468000, 5333000},
      {"EPSG:28356", "EPSG:28356", "EPSG:4283", 334000, 6251000},   // Sydney, east of its meridian
      {"EPSG:27700", "EPSG:27700", "EPSG:4277", 530000, 180000},    // London
      {"EPSG:2222", "EPSG:2222", "EPSG:4269", 900000, 1000000},     // Arizona, in international feet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    ModelSite site;
    site.name = "kept";
    const Status st = GeoreferenceAt(c.srs, c.x, c.y, site);
    ASSERT_TRUE(st.ok()) << st.message();
    const ProjSays proj = AskProj(c.proj, c.geographic, c.x, c.y);
    EXPECT_NEAR(site.latitudeDeg, proj.lat, 1e-9);
    EXPECT_NEAR(site.longitudeDeg, proj.lon, 1e-9);
    // proj_factors gives no usable convergence for a CRS in feet: the
    // metre CRSs check the sign and size
    if (std::string(c.proj) != "EPSG:2222") {
      EXPECT_NEAR(site.northRad, proj.northRad, 1e-8);
    }
    EXPECT_GT(std::fabs(site.northRad - std::numbers::pi / 2), 1e-4) << "no convergence at all?";
    EXPECT_EQ(site.name, "kept");
    CrsUnit unit;
    const Status us = ProjectedCrsUnit(c.srs, unit);
    ASSERT_TRUE(us.ok()) << us.message();
    EXPECT_EQ(unit.name, std::string(c.proj) == "EPSG:2222" ? "ft" : "m");
  }
  // US survey feet are not one of the model units
  CrsUnit unit;
  const Status us = ProjectedCrsUnit("EPSG:2225", unit);
  EXPECT_FALSE(us.ok());
  EXPECT_NE(us.message().find("not metres or feet"), std::string::npos) << us.message();
}

TEST(CityGmlTest, GeoreferenceRefusesWhatItCannotPlace) {
  struct Case {
    std::string srs;
    double x, y;
    const char* why;
  };
  const Case cases[] = {
      {"EPSG:4326", 13, 52, "geographic CRS, in degrees"},
      {"urn:ogc:def:crs:EPSG::4258", 13, 52, "geographic CRS, in degrees"},
      {"EPSG:999999", 0, 0, "not one that PROJ knows"},
      {"no such thing", 0, 0, "not one that PROJ knows"},
      {"EPSG:4978", 0, 0, "not a projected CRS"},
      {"", 0, 0, "no coordinate reference system"},
      {std::string(600, 'E'), 0, 0, "too long"},
      {"EPSG:25833", NAN, 0, "not finite"},
      {"EPSG:3035", 1e30, 1e30, "outside the area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs.substr(0, 40));
    ModelSite site;
    site.latitudeDeg = 7;
    const Status st = GeoreferenceAt(c.srs, c.x, c.y, site);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find(c.why), std::string::npos) << st.message();
    EXPECT_EQ(site.latitudeDeg, 7);
  }
}

TEST(CityGmlTest, HorizontalCrsNameDropsTheHeightAndMapsTheGermanNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"EPSG:25832*DHHN92", "EPSG:25832"},
      {"  urn:adv:crs:ETRS89_UTM33*DHHN2016", "EPSG:25833"},
      {"URN:ADV:CRS:ETRS89_UTM32", "EPSG:25832"},
      {"urn:adv:crs:ETRS89_UTM99", "urn:adv:crs:ETRS89_UTM99"},  // no such zone: PROJ will say so
      {"urn:adv:crs:DE_DHDN_3GK3", "EPSG:31467"},
      {"urn:adv:crs:DE_DHDN_3GK9", "urn:adv:crs:DE_DHDN_3GK9"},
      {"urn:ogc:def:crs:EPSG::25833", "urn:ogc:def:crs:EPSG::25833"},
      {"*", ""},
      {std::string(kMaxCrsNameLength + 1, 'x'), ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(HorizontalCrsName(in), out) << in.substr(0, 40);
}

// A document around a few raw members.
std::string Doc(const std::string& srs, const std::string& members) {
  return testing::GmlHeader(2, srs) + members + testing::GmlFooter();
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

std::string House() { return testing::GmlBuildingText(GabledHouse("H", {392000, 5820000, 30}, 10, 8, 6, 3)); }

// srsName where exports put it: on each polygon (inherited by its rings),
// on a solid, on the envelope in another spelling of the same code; two CRSs
// in one file are refused with both named.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

TEST(CityGmlTest, TheCrsIsTheOneStatedAnywhereInTheFile) {
  const std::string plain = testing::CityGmlDocument(2, "", Street());
  const std::size_t from = plain.find("<core:cityObjectMember>"), to = plain.find("</core:CityModel>");
  ASSERT_NE(from, std::string::npos);
  // the envelope's srsName (none when empty), and each polygon's
  auto doc = [&](const std::string& envelope, const std::string& polygons) {
    std::string members = plain.substr(from, to - from);
    if (!polygons.empty())
      for (std::size_t at = members.find("<gml:Polygon"); at != std::string::npos; at = members.find("<gml:Polygon", at + 1))
        members.insert(at + 12, " srsName=\"" + polygons + "\"");
    return testing::GmlHeader(2, envelope) + members + testing::GmlFooter();
  };
  TempFolder dir;
  Model reference;
  dir.Put("envelope.gml", doc("EPSG:25833", ""));
  ASSERT_TRUE(ReadModel(dir.path() + "envelope.gml", ModelOptions{}, reference).ok());
  ASSERT_TRUE(reference.site.has_value());
  struct Case {
    const char* what;
    std::string text;
    bool read;
    const char* why;
  } cases[] = {
      {"on polygons only", doc("", "EPSG:25833"), true, ""},
      {"on polygons as a URN, on the envelope as EPSG:", doc("EPSG:25833", "urn:ogc:def:crs:EPSG::25833"), true, ""},
      {"as an http URI on the polygons", doc("", "http://www.opengis.net/def/crs/EPSG/0/25833"), true, ""},
      {"two CRSs", doc("EPSG:25832", "EPSG:25833"), false,
       "mixes two coordinate reference systems: 'EPSG:25832' (line 3) and 'EPSG:25833' (line "},
      {"two envelopes on one building", Replaced(doc("", ""), "<bldg:Building gml:id=\"B2\">",
           "<bldg:Building gml:id=\"B2\"><gml:boundedBy><gml:Envelope/></gml:boundedBy><gml:boundedBy><gml:Envelope/></gml:boundedBy>"),
       false, "a second gml:boundedBy envelope on one <Building>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.text.empty());
    const std::string file = "c" + std::to_string(n++) + ".gml";
    dir.Put(file, c.text);
    Model m;
    const Status s = ReadModel(dir.path() + file, ModelOptions{}, m);
    if (!c.read) {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.message().find(c.why), std::string::npos) << s.message();
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(m.units, "m");
    ASSERT_TRUE(m.site.has_value());
    EXPECT_NEAR(m.site->latitudeDeg, reference.site->latitudeDeg, 1e-12);
    EXPECT_NEAR(m.site->longitudeDeg, reference.site->longitudeDeg, 1e-12);
  }
}

TEST(CityGmlTest, BadFilesAreRefusedNamingTheFile) {
  const std::string good = Doc("EPSG:25833", House());
  std::string nanHouse = House();
  nanHouse.replace(nanHouse.find("392010"), 6, "nan");
  std::string infHouse = House();
  infHouse.replace(infHouse.find("392010"), 6, "1e999");
  // every polygon of the house flattened onto a line
  GmlBuilding flat = GabledHouse("F", {0, 0, 0}, 10, 8, 6, 3);
  for (auto& s : flat.surfaces)
    for (auto& p : s.polygons)
      for (point& v : p.outer) v = {v.x, 0, 0};
  std::string lols = "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>\n";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "not well-formed XML at line"},
      {"mismatched tag", Doc("EPSG:25833", House() + "</bldg:Building>"), "not well-formed XML at line"},
      {"not XML", "http://www.opengis.net/citygml/2.0 \x01\x02 garbage", "not well-formed XML"},
      {"no buildings", Doc("EPSG:25833", ""), "holds no buildings"},
      {"not CityGML", "<?xml version=\"1.0\"?><root xmlns=\"http://example.org/x\"/>", "not a CityGML file"},
      {"CityGML 3.0", "<c:CityModel xmlns:c=\"http://www.opengis.net/citygml/3.0\"/>", "CityGML 3.0"},
      {"entities", "<?xml version=\"1.0\"?>\n" + lols + good.substr(good.find('\n') + 1), "<!DOCTYPE>"},
      {"unknown CRS", Doc("EPSG:999999", House()), "not one that PROJ knows"},
      {"geographic CRS", Doc("urn:ogc:def:crs:EPSG::4326", House()), "geographic CRS"},
      {"NaN coordinate", Doc("EPSG:25833", nanHouse), "'nan' is not a number"},
      {"infinite coordinate", Doc("EPSG:25833", infHouse), "not a finite number"},
      {"degenerate polygons only", Doc("", testing::GmlBuildingText(flat)), "has an area"},
      {"no geometry", Doc("", "<core:cityObjectMember><bldg:Building gml:id=\"E\"/></core:cityObjectMember>"),
       "no LoD1 or LoD2 geometry"},
      {"too many triangles", Doc("EPSG:25833", House() + House()), "more than 20 triangles"},
      {"enormous dimension", Doc("EPSG:25833", Replace(House(), "srsDimension=\"3\"", "srsDimension=\"4000000000\"")),
       "dimension other than 3"},
      {"flat coordinates", Doc("EPSG:25833", Replace(House(), "srsDimension=\"3\"", "srsDimension=\"2\"")),
       "dimension other than 3"},
      {"a coordinate short", Doc("EPSG:25833", Replace(House(), "</gml:posList>", " 1</gml:posList>")),
       "not points of three"},
      {"empty", "", "empty"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "bad.gml";
    dir.Put("bad.gml", c.text);
    ModelOptions options;
    options.maxTriangles = 20;
    Model m;
    m.format = "untouched";
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const Status st = ReadModel(path, options, m);
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message().rfind(path + ": ", 0), 0u) << st.message();
    EXPECT_NE(st.message().find(c.why), std::string::npos) << st.message();
    EXPECT_EQ(m.format, "untouched");
    EXPECT_EQ(printed, "") << "the reader printed";
  }
  // the size limit comes before any reading
  dir.Put("big.gml", good);
  ModelOptions small;
  small.maxFileBytes = 100;
  Model m;
  const Status st = ReadModel(dir.path() + "big.gml", small, m);
  EXPECT_NE(st.message().find("more than the 100"), std::string::npos) << st.message();
}

TEST(CityGmlTest, DegeneratePolygonsAreDroppedAndCounted) {
  GmlBuilding house = GabledHouse("H", {0, 0, 0}, 10, 8, 6, 3);
  // a sliver wall: all its vertices on one line
  house.surfaces.push_back({"WallSurface", "H_sliver", {{"H_sliver_p", {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {}}}});
  TempFolder dir;
  dir.Put("h.gml", testing::CityGmlDocument(2, "", {house}));
  Model m;
  const Status st = ReadModel(dir.path() + "h.gml", ModelOptions{}, m);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(m.degenerateDropped, 1u);
  EXPECT_EQ(m.objects.size(), 7u);
  for (const ModelObject& o : m.objects) EXPECT_NE(o.id, "H_sliver");
}

TEST(CityGmlTest, TextCheckFindsTheVersion) {
  int version = 0;
  EXPECT_TRUE(CheckCityGmlText("f", "xmlns=\"http://www.opengis.net/citygml/1.0\"", version).ok());
  EXPECT_EQ(version, 1);
  // a 2.0 file may name 1.0 modules too
  EXPECT_TRUE(
      CheckCityGmlText("f", "http://www.opengis.net/citygml/1.0 http://www.opengis.net/citygml/2.0", version).ok());
  EXPECT_EQ(version, 2);
  EXPECT_FALSE(CheckCityGmlText("f", "http://www.opengis.net/citygml/", version).ok());
}

}  // namespace
}  // namespace umbra
