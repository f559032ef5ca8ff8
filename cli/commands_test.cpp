// The subcommands called in-process, as main.cpp calls them once the
// command line is parsed.

#include "cli/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/citygml_test_support.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

struct Printed {
  int status = -1;
  std::string out, err;
};

// Runs fn with std::cout and std::cerr captured.
template <typename Fn>
Printed Capture(Fn fn) {
  std::ostringstream out, err;
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  Printed p;
  try {
    p.status = fn();
  } catch (...) {
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    throw;
  }
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// The site options as the command line gives them, through their own option table.
Printed SunOrDay(const std::string& command, const std::vector<std::string>& args, const std::string& when) {
  CLI::App app;
  SiteOptions site;
  site.Add(&app);
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  app.parse(reversed);
  return Capture([&] { return command == "sun" ? CmdSun(site, when, false) : CmdDay(site, when, false); });
}

TEST(CommandsTest, SiteOptionsRefusedWithOneLineAndNoResult) {
  struct Case {
    const char* command;
    std::vector<std::string> args;
    const char* when;
    const char* err;
  };
  const Case cases[] = {
      {"sun", {"--lat", "1,5", "--lon", "0", "--zone", "0"}, "2024-06-21T12:00",
       "umbrascope: --lat '1,5' is not a number (use a decimal point)\n"},
      {"sun", {"--lat", "0", "--lon", "180.5", "--zone", "0"}, "2024-06-21T12:00",
       "umbrascope: --lon 180.5 is outside -180 to 180\n"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-end", "4"}, "2024-06-21",
       "umbrascope: --ds-start and --ds-end go together: give both or neither\n"},
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0"}, "2024-06-21T24:30",
       "umbrascope: --at '2024-06-21T24:30' is not a local time YYYY-MM-DDTHH:MM[:SS]\n"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0"}, "2024-02-30",
       "umbrascope: --date '2024-02-30' is not a date YYYY-MM-DD\n"},
      // the rule indices within their tables
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "91", "--ds-end", "2"}, "2024-06-21T12:00",
       "umbrascope: --ds-start 91 is not a start rule: use 0 to 8\n"},
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "9", "--ds-end", "2"}, "2024-06-21T12:00",
       "umbrascope: --ds-start 9 is not a start rule: use 0 to 8\n"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "-1", "--ds-end", "2"}, "2024-06-21",
       "umbrascope: --ds-start -1 is not a start rule: use 0 to 8\n"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "8", "--ds-end", "6"}, "2024-06-21",
       "umbrascope: --ds-end 6 is not an end rule: use 0 to 5\n"},
      // dates in the years the solar formulas are stated for
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0"}, "0000-02-01",
       "umbrascope: --date '0000-02-01' is outside the years 1000 to 3000, for which the solar formulas are "
       "stated\n"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0"}, "0999-12-31",
       "umbrascope: --date '0999-12-31' is outside the years 1000 to 3000, for which the solar formulas are "
       "stated\n"},
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0"}, "3001-01-01T00:00",
       "umbrascope: --at '3001-01-01T00:00' is outside the years 1000 to 3000, for which the solar formulas are "
       "stated\n"},
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0"}, "9999-12-31T23:59:59",
       "umbrascope: --at '9999-12-31T23:59:59' is outside the years 1000 to 3000, for which the solar formulas "
       "are stated\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Printed p = SunOrDay(c.command, c.args, c.when);
    EXPECT_EQ(p.status, kExitRefused);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(CommandsTest, TheEndsOfTheRuleTablesAndOfTheYearsAreTaken) {
  const struct {
    const char* command;
    std::vector<std::string> args;
    const char* when;
  } cases[] = {
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "0", "--ds-end", "0"}, "1000-01-01T00:00"},
      {"sun", {"--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "8", "--ds-end", "5"}, "3000-12-31T23:59"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0"}, "1000-01-01"},
      {"day", {"--lat", "0", "--lon", "0", "--zone", "0"}, "3000-12-31"},
  };
  for (const auto& c : cases) {
    const Printed p = SunOrDay(c.command, c.args, c.when);
    EXPECT_EQ(p.status, kExitOk) << c.command << " " << c.when << ": " << p.err;
    EXPECT_NE(p.out, "") << c.when;
  }
}

TEST(CommandsTest, DaylightSavingShiftsTheClockByAnHour) {
  const std::vector<std::string> london = {"--lat", "51.5", "--lon", "-0.12", "--zone", "0"};
  std::vector<std::string> summer = london;
  summer.insert(summer.end(), {"--ds-start", "3", "--ds-end", "4"});

  const Printed standard = SunOrDay("sun", london, "2024-06-21T12:00");
  const Printed saving = SunOrDay("sun", summer, "2024-06-21T13:00");
  ASSERT_EQ(standard.status, kExitOk) << standard.err;
  ASSERT_EQ(saving.status, kExitOk) << saving.err;
  EXPECT_EQ(standard.out.rfind("altitude ", 0), 0u) << standard.out;
  EXPECT_EQ(saving.out, standard.out);
  EXPECT_EQ(saving.err, "");

  // the same day's times, one hour later on the clock
  const Printed day = SunOrDay("day", london, "2024-06-21");
  const Printed daySaving = SunOrDay("day", summer, "2024-06-21");
  ASSERT_EQ(day.status, kExitOk) << day.err;
  ASSERT_EQ(daySaving.status, kExitOk) << daySaving.err;
  std::istringstream a(day.out), b(daySaving.out);
  std::string la, lb;
  int lines = 0;
  for (; std::getline(a, la) && std::getline(b, lb); ++lines) {
    // "sunrise    2024-06-21T04:43:09"
    ASSERT_GE(la.size(), 30u) << la;
    EXPECT_EQ(la.substr(0, 22), lb.substr(0, 22));
    EXPECT_EQ(std::stoi(lb.substr(22, 2)), std::stoi(la.substr(22, 2)) + 1) << la << " / " << lb;
    EXPECT_EQ(la.substr(24), lb.substr(24));
  }
  EXPECT_EQ(lines, 3);
}

// A unit box (one triangle of it without area) and an L-shaped face of area
// 3, as OBJ groups.
const char* const kBoxAndL =
    "g box\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 3 4 8\nf 3 8 7\nf 2 3 7\nf 2 7 6\nf 4 1 5\nf 4 5 8\n"
    "f 1 2 2\n"
    "g lshape\n"
    "v 5 0 0\nv 7 0 0\nv 7 1 0\nv 6 1 0\nv 6 2 0\nv 5 2 0\n"
    "f 9 10 11\nf 9 11 12\nf 9 12 13\nf 9 13 14\n";

TEST(ObjectsCommandTest, ListsObjectsPartsAndTotals) {
  std::string tmpl = (fs::temp_directory_path() / "umbrascope-objects-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::string file = (dir / "scene.obj").string();
  std::ofstream(file) << kBoxAndL;

  ObjectsOptions o;
  o.model = file;
  o.json = true;
  o.units = "m";
  Printed p = Capture([&] { return CmdObjects(o); });
  ASSERT_EQ(p.status, kExitOk) << p.err;
  const nlohmann::json j = nlohmann::json::parse(p.out);
  EXPECT_EQ(j["units"], "m");
  EXPECT_EQ(j["triangles_read"], 17);
  EXPECT_EQ(j["degenerate_dropped"], 1);
  EXPECT_EQ(j["polygons"], 7);
  ASSERT_EQ(j["objects"].size(), 2u);
  const nlohmann::json& box = j["objects"][0];
  EXPECT_EQ(box["name"], "box");
  EXPECT_EQ(box["polygons"], 6);
  ASSERT_EQ(box["parts"].size(), 6u);
  std::set<std::vector<double>> normals;  // outward, one per side
  for (const auto& part : box["parts"]) {
    EXPECT_DOUBLE_EQ(part["area"].get<double>(), 1.0);
    normals.insert(part["normal"].get<std::vector<double>>());
  }
  EXPECT_EQ(normals, (std::set<std::vector<double>>{
                         {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}));
  const nlohmann::json& l = j["objects"][1];
  EXPECT_EQ(l["name"], "lshape");
  ASSERT_EQ(l["parts"].size(), 1u);
  EXPECT_DOUBLE_EQ(l["parts"][0]["area"].get<double>(), 3.0);
  EXPECT_EQ(l["parts"][0]["normal"], nlohmann::json({0.0, 0.0, 1.0}));

  // the text shows the largest parts of each object and the totals
  o.json = false;
  p = Capture([&] { return CmdObjects(o); });
  ASSERT_EQ(p.status, kExitOk) << p.err;
  EXPECT_NE(p.out.find("2 objects\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\"box\"  node  6 polygons\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("  and 2 more\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\"lshape\"  node  1 polygon\n  area 3 sq m, normal (0, 0, 1)\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("Triangles read: 17, degenerate dropped: 1, polygons after merging: 7\n"), std::string::npos)
      << p.out;

  // a damaged model: status 2, the file named on stderr, nothing on stdout
  const std::string bad = (dir / "bad.obj").string();
  std::ofstream(bad) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n";
  o.model = bad;
  p = Capture([&] { return CmdObjects(o); });
  EXPECT_EQ(p.status, kExitInvalidData);
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find(bad + ": "), std::string::npos) << p.err;
  fs::remove_all(dir);
}

// A CityGML file: each surface with the building it belongs to, and the site
// its CRS gives (grid north turned by the convergence west of zone 33's
// central meridian).
TEST(ObjectsCommandTest, CityGmlListsBuildingsOfSurfacesAndTheSite) {
  std::string tmpl = (fs::temp_directory_path() / "umbrascope-objects-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::string file = (dir / "street.gml").string();
  std::ofstream(file) << testing::CityGmlDocument(
      2, "urn:ogc:def:crs:EPSG::25833",
      {testing::GabledHouse("H1", {391995, 5819996, 30}, 10, 8, 6, 3),
       testing::Lod1Block("H2", {391995, 5819996 + 8, 30}, {10, 6, 9})});
  ObjectsOptions o;
  o.model = file;
  o.json = true;
  Printed p = Capture([&] { return CmdObjects(o); });
  ASSERT_EQ(p.status, kExitOk) << p.err;
  const nlohmann::json j = nlohmann::json::parse(p.out);
  EXPECT_EQ(j["format"], "CityGML 2.0");
  EXPECT_EQ(j["units"], "m");
  EXPECT_EQ(j["crs"], "urn:ogc:def:crs:EPSG::25833");
  ASSERT_TRUE(j["site"].is_object());
  EXPECT_NEAR(j["site"]["latitude_deg"].get<double>(), 52.5194, 1e-3);
  EXPECT_NEAR(j["site"]["longitude_deg"].get<double>(), 13.4082, 1e-3);
  EXPECT_NEAR(j["site"]["north_deg"].get<double>(), 88.737, 1e-3);
  std::map<std::string, std::pair<std::string, std::string>> seen;  // id: type, building
  for (const auto& obj : j["objects"]) seen[obj["id"]] = {obj["type"], obj["building"]};
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen["H1_wall_s"], std::make_pair(std::string("WallSurface"), std::string("H1")));
  EXPECT_EQ(seen["H1_roof_n"], std::make_pair(std::string("RoofSurface"), std::string("H1")));
  EXPECT_EQ(seen["H2"], std::make_pair(std::string("Building"), std::string("H2")));

  o.json = false;
  p = Capture([&] { return CmdObjects(o); });
  ASSERT_EQ(p.status, kExitOk) << p.err;
  EXPECT_NE(p.out.find("CityGML 2.0, units m\n8 objects\nCoordinate reference system: urn:ogc:def:crs:EPSG::25833\n"),
            std::string::npos) << p.out;
  EXPECT_NE(p.out.find("latitude 52.519"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\nH1_wall_s  \"\"  WallSurface  1 polygon  of building H1\n  area 60 sq m, normal (0, -1, 0)\n"),
            std::string::npos) << p.out;
  fs::remove_all(dir);
}

// Whole runs on the bundled London example, writing into a temporary folder.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "umbrascope-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    o_.folder = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/london-street/exchange";
    o_.dates = {"2024-06-21"};
    o_.start = "12:00";
    o_.stop = "13:00";
    o_.output = (dir_ / "run.csv").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Printed Run() {
    return Capture([&] { return CmdRun(o_); });
  }

  fs::path dir_;
  RunOptions o_;
};

TEST_F(RunCommandTest, RunsAgainInTheSameProcessAppendingOrLeavingTheFile) {
  Printed p = Run();
  ASSERT_EQ(p.status, kExitOk) << p.err;
  EXPECT_NE(p.err.find("Output: " + o_.output + "\n"), std::string::npos) << p.err;
  EXPECT_EQ(p.out, "");
  const std::string fresh = ReadFile(o_.output);
  const size_t headerEnd = fresh.find("\r\n") + 2;
  ASSERT_EQ(fresh.rfind("Date, Time,", 0), 0u) << fresh;
  // 12:00 to 13:00 every 15 minutes: five steps
  int rows = 0;
  for (size_t at = fresh.find("\r\n21-Jun-24, "); at != std::string::npos; at = fresh.find("\r\n21-Jun-24, ", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 5) << fresh;

  // a second run in the process is not disturbed by the first one's stop handling
  o_.ifExists = "append";
  p = Run();
  ASSERT_EQ(p.status, kExitOk) << p.err;
  EXPECT_EQ(ReadFile(o_.output), fresh + "\r\n" + fresh.substr(headerEnd));

  o_.ifExists = "cancel";
  const std::string appended = ReadFile(o_.output);
  p = Run();
  EXPECT_EQ(p.status, kExitRefused);
  EXPECT_NE(p.err.find("umbrascope: cancelled: " + o_.output + " was left as it was\n"), std::string::npos) << p.err;
  EXPECT_EQ(ReadFile(o_.output), appended);
}

TEST_F(RunCommandTest, SummaryGoesToStdoutAndBesideTheCsv) {
  o_.summary = true;
  o_.json = true;
  const Printed p = Run();
  ASSERT_EQ(p.status, kExitOk) << p.err;
  const nlohmann::json j = nlohmann::json::parse(p.out);
  EXPECT_EQ(j["complete"], true);
  ASSERT_EQ(j["dates"].size(), 1u);
  EXPECT_EQ(j["dates"][0]["date"], "2024-06-21");
  // five 15-minute steps: each group counts whole quarters, at most five; one date is the total
  for (const char* group : {"existing", "with_proposal", "lost"}) {
    const double any = j["dates"][0][group]["any"];
    EXPECT_GE(any, 0) << group;
    EXPECT_LE(any, 1.25) << group;
    EXPECT_DOUBLE_EQ(any * 4, std::round(any * 4)) << group;
    EXPECT_EQ(j["total"][group], j["dates"][0][group]) << group;
  }
  const std::string summaryCsv = (dir_ / "run.summary.csv").string();
  EXPECT_TRUE(fs::exists(summaryCsv));
  EXPECT_NE(p.err.find("Summary: " + summaryCsv + "\n"), std::string::npos) << p.err;
}

// Within the polar circles a day without sunrise or sunset is said to be a
// polar night or a polar day, not a day of 24 hours.
TEST(CommandsTest, DaySaysPolarNightAndPolarDay) {
  const std::vector<std::string> svalbard = {"--lat", "78.2", "--lon", "15.6", "--zone", "1"};
  const struct {
    std::string date, text, polar;
  } cases[] = {{"2024-12-21", "polar night: the sun does not rise on 2024-12-21\n", "night"},
               {"2024-06-21", "polar day: the sun does not set on 2024-06-21\n", "day"}};
  for (const auto& c : cases) {
    const Printed text = SunOrDay("day", svalbard, c.date);
    ASSERT_EQ(text.status, kExitOk) << c.date << ": " << text.err;
    EXPECT_EQ(text.out, c.text) << c.date;
    CLI::App app;
    SiteOptions site;
    site.Add(&app);
    std::vector<std::string> reversed(svalbard.rbegin(), svalbard.rend());
    app.parse(reversed);
    const Printed j = Capture([&] { return CmdDay(site, c.date, true); });
    ASSERT_EQ(j.status, kExitOk) << c.date << ": " << j.err;
    const nlohmann::json parsed = nlohmann::json::parse(j.out);
    EXPECT_EQ(parsed["polar"], c.polar) << c.date;
    EXPECT_TRUE(parsed["sunrise"].is_null()) << c.date;
  }
  // the same place in March has both
  const Printed march = SunOrDay("day", svalbard, "2024-03-20");
  ASSERT_EQ(march.status, kExitOk);
  EXPECT_EQ(march.out.rfind("sunrise    2024-03-20T", 0), 0u) << march.out;
}

}  // namespace
}  // namespace umbra
