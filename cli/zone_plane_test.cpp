// End-to-end tests of the built program: a site whose clock is named by its
// time zone, and casting polygons that lie in the face's own plane.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program_test_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using Result = umbra::testing::ProgramResult;

using umbra::testing::ReadFile;
using umbra::testing::WriteFile;

class ZonePlaneTest : public ::testing::Test {
 protected:
  // The program run in the temporary folder, in the C locale.
  Result Run(const std::vector<std::string>& args) { return umbra::testing::RunProgramIn(dir_, args); }

  json Json(const std::vector<std::string>& args) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json();
  }

  // The rows of a run of the scene, by "date, time".
  std::map<std::string, std::string> RunRows(const std::string& scene, const std::vector<std::string>& extra) {
    fs::remove(dir_ / "rows.csv");  // never the rows of an earlier run
    std::vector<std::string> args = {"run", scene, "-o", "rows.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> rows;
    std::istringstream in(ReadFile(dir_ / "rows.csv"));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t comma = line.find(',', line.find(',') + 1);
      if (comma == std::string::npos) continue;
      rows[line.substr(0, comma)] = line.substr(comma);
    }
    return rows;
  }

  umbra::testing::TempFolder folder_;  // removed with the test
  fs::path dir_{folder_.path()};
};

// ---- the site's clock by time-zone name ----

// A wall facing north at Sydney (north is +y) with a screen in front of its
// left half: its shading changes through the day, so an hour's shift shows.
std::string SydneyWall(const std::string& clock) {
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "Australia", "city": "Sydney", "longitude": 151.21, "latitude": -33.87, "north_deg": 90, )" +
         clock + R"(},
    "side": [5, 1, 5],
    "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]],
    "group1": [[[0, 5, 0], [5, 5, 0], [5, 5, 10], [0, 5, 10]]]})";
}

// The same wall at New York, facing south (north is +y, the wall looks -y).
std::string NewYorkWall(const std::string& clock) {
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "USA", "city": "New York", "longitude": -74.0, "latitude": 40.7, "north_deg": 90, )" +
         clock + R"(},
    "side": [5, -1, 5],
    "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]],
    "group1": [[[0, -5, 0], [5, -5, 0], [5, -5, 10], [0, -5, 10]]]})";
}

TEST_F(ZonePlaneTest, SydneyByNameRunsAsByItsIndices) {
  WriteFile(dir_ / "named.json", SydneyWall(R"("time_zone": "Australia/Sydney")"));
  WriteFile(dir_ / "indexed.json", SydneyWall(R"("zone_index": 32, "ds_start": 7, "ds_end": 2)"));
  // both 2026 changes (5 April, 4 October) with the days either side, and a summer and a winter day
  const std::vector<std::string> dates = {"--date", "2026-04-04", "--date", "2026-04-05", "--date", "2026-04-06",
                                          "--date", "2026-10-03", "--date", "2026-10-04", "--date", "2026-10-05",
                                          "--date", "2026-01-15", "--date", "2026-07-15"};
  std::vector<std::string> args = dates;
  for (const char* a : {"--start", "5:00", "--stop", "20:00"}) args.push_back(a);
  const auto named = RunRows("named.json", args);
  const auto indexed = RunRows("indexed.json", args);
  ASSERT_GT(named.size(), 300u);  // the rows with the sun up, of eight days
  EXPECT_EQ(named, indexed);

  // make-exchange writes the same indices, exactly, without a warning
  const Result r = Run({"make-exchange", "named.json", "ex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("time zone Australia/Sydney: zone index 32, ds_start 7, ds_end 2"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  const std::string ini = ReadFile(dir_ / "ex" / "ShStat.ini");
  for (const char* line : {"Zone Index=32", "DS Start Ndx=7", "DS End Ndx=2"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
  const json info = Json({"info", "named.json", "--json"});
  EXPECT_EQ(info["time_zone"].get<double>(), 10.0);
  EXPECT_EQ(info["time_zone_name"], "Australia/Sydney");
}

// New York's clocks go forward on 8 March 2026 and back on 1 November 2026:
// on the change days and after, the named zone's row at a clock time is the
// standard-time row one hour earlier; before, the same.
TEST_F(ZonePlaneTest, NewYorkAcrossThe2026Changes) {
  WriteFile(dir_ / "named.json", NewYorkWall(R"("time_zone": "America/New_York")"));
  WriteFile(dir_ / "standard.json", NewYorkWall(R"("zone_index": 8)"));
  WriteFile(dir_ / "indexed.json", NewYorkWall(R"("zone_index": 8, "ds_start": 0, "ds_end": 5)"));
  const std::vector<std::string> args = {"--date", "2026-03-07", "--date", "2026-03-08", "--date", "2026-10-31",
                                         "--date", "2026-11-01", "--start", "7:00", "--stop", "17:00"};
  const auto named = RunRows("named.json", args);
  const auto standard = RunRows("standard.json", args);
  ASSERT_GT(named.size(), 100u);  // the rows with the sun up, of four days
  EXPECT_EQ(named, RunRows("indexed.json", args));
  struct Case {
    const char* named;
    const char* standard;  // the same instant in standard time
  } cases[] = {
      {"07-Mar-26, 09:00", "07-Mar-26, 09:00"}, {"07-Mar-26, 14:15", "07-Mar-26, 14:15"},
      {"08-Mar-26, 09:00", "08-Mar-26, 08:00"}, {"08-Mar-26, 14:15", "08-Mar-26, 13:15"},
      {"31-Oct-26, 09:00", "31-Oct-26, 08:00"}, {"31-Oct-26, 16:30", "31-Oct-26, 15:30"},
      {"01-Nov-26, 09:00", "01-Nov-26, 09:00"}, {"01-Nov-26, 16:30", "01-Nov-26, 16:30"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(named.count(c.named)) << c.named;
    ASSERT_TRUE(standard.count(c.standard)) << c.standard;
    EXPECT_EQ(named.at(c.named), standard.at(c.standard)) << c.named;
  }
  // the shift is seen: in daylight saving the clock time's row is not the standard one
  EXPECT_NE(named.at("08-Mar-26, 14:15"), standard.at("08-Mar-26, 14:15"));
}

TEST_F(ZonePlaneTest, ZoneNamesTheExchangeFolderCannotHoldOrThatDoNotExist) {
  // Lord Howe Island moves its clocks by half an hour: the folder's rules cannot say so
  WriteFile(dir_ / "howe.json", SydneyWall(R"("time_zone": "Australia/Lord_Howe")"));
  Result r = Run({"make-exchange", "howe.json", "ex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: site.time_zone Australia/Lord_Howe: the exchange folder's time-zone and "
                       "daylight-saving rules cannot express the zone's real changes"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("its clocks move by other than one hour"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("zone index 33, ds_start 7, ds_end 2"), std::string::npos) << r.out;

  struct Case {
    const char* clock;
    const char* message;
  } cases[] = {
      {R"("time_zone": "Europe/Atlantis")",
       "site.time_zone: \"Europe/Atlantis\" is not a time zone of the system's time-zone database"},
      {R"("time_zone": "Europe/Berlin", "zone_index": 16)",
       "site.time_zone: give either time_zone or zone_index, not both"},
      {R"("time_zone": "Europe/Berlin", "zone_index": 16, "ds_start": 3, "ds_end": 4)",
       "site.time_zone: give either time_zone or zone_index, ds_start, ds_end, not both"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "bad.json", SydneyWall(c.clock));
    r = Run({"make-exchange", "bad.json", "bad"});
    EXPECT_NE(r.status, 0) << c.clock;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad" / "ShStat.ini")) << c.clock;
  }
}

// ---- polygons in the face's own plane ----

// A garden 10 m square on the ground at Berlin (north is +y), a house of 6 m
// south of it and, with terrain, the ground it lies on: a polygon of group 1
// in the garden's plane, or some way above or below it.
std::string Garden(const std::string& terrain) {
  std::string text = R"({"units": "m", "real_size": 8,
    "site": {"country": "DE", "city": "Berlin", "longitude": 13.4, "latitude": 52.5, "north_deg": 90, "zone_index": 16,
             "ds_start": 3, "ds_end": 4},
    "faces": [{"id": "G", "kind": "area", "surface": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]],
               "side": [5, 5, 1]}],
    "group1": [{"box": {"origin": [0, -6, 0], "size": [10, 4, 6]}})";
  if (!terrain.empty()) text += ", " + terrain;
  return text + "]}";
}

std::string Terrain(double z) {
  const std::string h = std::to_string(z);
  return "[[-50, -50, " + h + "], [60, -50, " + h + "], [60, 60, " + h + "], [-50, 60, " + h + "]]";
}

TEST_F(ZonePlaneTest, TerrainInTheGardensPlaneShadesNothing) {
  WriteFile(dir_ / "bare.json", Garden(""));
  WriteFile(dir_ / "ground.json", Garden(Terrain(0)));
  WriteFile(dir_ / "raised.json", Garden(Terrain(0.01)));
  // a wall 2 m south of the garden that reaches 3 m below it and 1 m above:
  // its part above casts as the same wall standing on the ground
  WriteFile(dir_ / "through.json", Garden("[[0, -2, -3], [10, -2, -3], [10, -2, 1], [0, -2, 1]]"));
  WriteFile(dir_ / "onground.json", Garden("[[0, -2, 0], [10, -2, 0], [10, -2, 1], [0, -2, 1]]"));

  // the count, in the console's info: the house's floor lies in the garden's plane too
  for (const auto& [scene, inPlane] : {std::pair{"bare.json", 1}, {"ground.json", 2}, {"raised.json", 1}}) {
    const json j = Json({"info", scene, "--json"});
    EXPECT_EQ(j["group1_in_face_plane"], inPlane) << scene;
    EXPECT_EQ(j["group2_in_face_plane"], 0) << scene;
  }
  const Result text = Run({"info", "ground.json"});
  EXPECT_NE(text.out.find("Polygons in the face's plane, casting no shadow on it: 2 existing, 0 new\n"),
            std::string::npos)
      << text.out;

  // shade, at sun positions from low in the south-east to high in the south-west
  struct Sun {
    const char* altitude;
    const char* azimuth;
  } suns[] = {{"10", "120"}, {"25", "150"}, {"45", "180"}, {"60", "180"}, {"35", "220"}, {"15", "250"}};
  int shadedSomewhat = 0;
  for (const Sun& s : suns) {
    SCOPED_TRACE(std::string(s.altitude) + " / " + s.azimuth);
    const std::vector<std::string> at = {"--altitude", s.altitude, "--azimuth", s.azimuth, "--json"};
    auto args = [&](const char* scene) {
      std::vector<std::string> a = {"shade", scene};
      a.insert(a.end(), at.begin(), at.end());
      return a;
    };
    const json bare = Json(args("bare.json"));
    const json ground = Json(args("ground.json"));
    EXPECT_EQ(ground["group1"], bare["group1"]);
    EXPECT_EQ(ground["combined"], bare["combined"]);
    shadedSomewhat += bare["group1"].get<double>() > 0 && bare["group1"].get<double>() < 100 ? 1 : 0;
    // ground just above the garden covers it whole
    EXPECT_EQ(Json(args("raised.json"))["group1"].get<double>(), 100.0);
    const json through = Json(args("through.json"));
    EXPECT_EQ(through["group1"], Json(args("onground.json"))["group1"]);
  }
  EXPECT_GT(shadedSomewhat, 2);  // the house's shadow falls on part of the garden

  // runs, over a day of each season
  const std::vector<std::string> days = {"--date", "2026-03-21", "--date", "2026-06-21", "--date", "2026-12-21",
                                         "--start", "6:00", "--stop", "20:00"};
  const auto bareRows = RunRows("bare.json", days);
  EXPECT_GT(bareRows.size(), 100u);  // the rows with the sun up
  EXPECT_EQ(RunRows("ground.json", days), bareRows);
  EXPECT_EQ(RunRows("through.json", days), RunRows("onground.json", days));

  // the garden rule's assessment
  auto assessed = [&](const char* scene) {
    json j = Json({"assess", scene, "--rules", "bre209-garden", "--year", "2026", "--json"});
    return j["faces"];
  };
  const json bareFaces = assessed("bare.json");
  ASSERT_FALSE(bareFaces.is_null());
  EXPECT_EQ(assessed("ground.json"), bareFaces);
  EXPECT_NE(assessed("raised.json"), bareFaces);
}

}  // namespace
