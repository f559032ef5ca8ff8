// End-to-end tests of the exact areas: run --exact and assess --exact.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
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

// A wall facing north at latitude 30 south (north is +y, east +x), with two
// screens 5 m in front of it, one before each half: group 1 west, group 2 east.
const char kWall[] = R"({
  "units": "m", "real_size": 8,
  "site": {"country": "Testland", "city": "Wall", "longitude": 0, "latitude": -30, "north_deg": 90, "zone_index": 15},
  "side": [5, 1, 5],
  "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]],
  "group1": [[[0, 5, 0], [5, 5, 0], [5, 5, 10], [0, 5, 10]]],
  "group2": [[[5, 5, 0], [10, 5, 0], [10, 5, 10], [5, 5, 10]]]
})";

class ExactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "umbrascope-exact-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The program run in the temporary folder, in the C locale.
  Result Run(const std::vector<std::string>& args) { return umbra::testing::RunProgramIn(dir_, args); }

  json Json(const Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json();
  }

  fs::path dir_;
};

// The rows of a two-group CSV result: time and the four percentages.
struct CsvRow {
  std::string when;
  double pct[4] = {0, 0, 0, 0};  // group 1, group 2, combined, increase
};
std::vector<CsvRow> TwoGroupRows(const std::string& csv) {
  std::vector<CsvRow> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    CsvRow r;
    std::vector<std::string> fields;
    std::stringstream ls(line);
    for (std::string f; std::getline(ls, f, ',');) fields.push_back(f);
    if (fields.size() != 6) {
      ADD_FAILURE() << "not a two-group row: " << line;
      continue;
    }
    r.when = fields[0] + "," + fields[1];
    for (int k = 0; k < 4; ++k) r.pct[k] = std::stod(fields[2 + k]);  // "12.5%": stod stops at the sign
    rows.push_back(r);
  }
  return rows;
}

// run --exact: each row's shares are the areas of the screens' shadows on
// the wall. The wall is the plane y = 0 (x and z from 0 to 10), north is
// +y and east +x, and each screen stands 5 m in front of it, 10 m high: seen
// along the sun (altitude a, azimuth A, cos A > 0) a screen's shadow is the
// screen moved by 5 tan A west and 5 tan a / cos A down, so by hand
//   group 1 = |[-dx, 5 - dx] n [0, 10]| (10 - dz) / 100,
//   group 2 = |[5 - dx, 10 - dx] n [0, 10]| (10 - dz) / 100,
//   both    = (10 - |dx|) (10 - dz) / 100.
// Against the grid at speed 9, the rows agree within the grid's bound (as for
// shade: 2 L h / A, L the shadow's edge on the wall). Maps refuse --exact.
TEST_F(ExactTest, RunExactAgainstHandCasesAndTheGrid) {
  WriteFile(dir_ / "wall.json", kWall);
  const std::vector<std::string> base = {"run",     "wall.json",      "--date", "2024-03-20", "--start", "10:30",
                                         "--stop",  "13:30",   "--interval", "30", "--speed", "9"};
  std::vector<std::string> exactArgs = base;
  for (const char* a : {"--exact", "-o", "exact.csv"}) exactArgs.push_back(a);
  const Result exact = Run(exactArgs);
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_NE(exact.err.find("exact areas"), std::string::npos) << exact.err;
  std::vector<std::string> gridArgs = base;
  for (const char* a : {"-o", "grid.csv"}) gridArgs.push_back(a);
  ASSERT_EQ(Run(gridArgs).status, 0);
  const std::vector<CsvRow> rowsExact = TwoGroupRows(ReadFile(dir_ / "exact.csv"));
  const std::vector<CsvRow> rowsGrid = TwoGroupRows(ReadFile(dir_ / "grid.csv"));
  ASSERT_EQ(rowsExact.size(), 7u);
  ASSERT_EQ(rowsGrid.size(), rowsExact.size());

  const json cols = Json(Run({"shade", "wall.json", "--altitude", "45", "--azimuth", "0", "--json", "--speed", "9"}));
  const double h = 10.0 / cols["columns"].get<double>();
  const char* const times[] = {"10:30", "11:00", "11:30", "12:00", "12:30", "13:00", "13:30"};
  const auto overlap = [](double lo, double hi) { return std::max(0.0, std::min(hi, 10.0) - std::max(lo, 0.0)); };
  double shadedSeen = 0;
  for (size_t i = 0; i < rowsExact.size(); ++i) {
    const CsvRow& e = rowsExact[i];
    ASSERT_EQ(e.when, rowsGrid[i].when);
    EXPECT_NE(e.when.find(times[i]), std::string::npos) << e.when;
    const json sun = Json(Run({"sun", "--lat", "-30", "--lon", "0", "--zone", "0", "--at",
                               std::string("2024-03-20T") + times[i], "--json"}));
    const double a = sun["altitude"].get<double>() * std::numbers::pi / 180;
    const double A = sun["azimuth"].get<double>() * std::numbers::pi / 180;
    ASSERT_GT(std::cos(A), 0) << times[i];
    const double dx = 5 * std::tan(A), dz = std::min(10.0, 5 * std::tan(a) / std::cos(A));
    const double hand[4] = {overlap(-dx, 5 - dx) * (10 - dz), overlap(5 - dx, 10 - dx) * (10 - dz),
                            (10 - std::fabs(dx)) * (10 - dz), 0};
    const double want[4] = {hand[0], hand[1], hand[2], hand[2] - hand[0]};  // percent of 100 m2
    const double edge[4] = {40, 40, 80, 120};
    for (int k = 0; k < 4; ++k) {
      // the CSV keeps three decimals
      EXPECT_NEAR(e.pct[k], want[k], 6e-4) << "column " << k << " at " << e.when;
      EXPECT_NEAR(e.pct[k], rowsGrid[i].pct[k], 2 * edge[k] * h + 1e-3) << "column " << k << " at " << e.when;
    }
    shadedSeen += e.pct[2];
  }
  EXPECT_GT(shadedSeen, 10) << "the case must shade the wall to test anything";

  std::vector<std::string> withMaps = base;
  for (const char* a : {"--exact", "--maps", "maps", "-o", "maps.csv"}) withMaps.push_back(a);
  const Result refused = Run(withMaps);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--maps needs the sample grid"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "maps.csv"));
}


}  // namespace

namespace {

// assess --exact: the report says which rules took exact areas and which the
// grid; a shard, whose file does not carry the method, refuses it.
TEST_F(ExactTest, AssessExactSaysItsMethodAndRefusesShards) {
  WriteFile(dir_ / "garden.json", R"({"units": "m", "real_size": 8,
    "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
    "faces": [{"id": "G1", "kind": "area", "surface": [[0, -20, 0], [10, -20, 0], [10, -10, 0], [0, -10, 0]],
               "side": [5, -15, 1]}],
    "group2": [[[-100, -15, 0], [100, -15, 0], [100, -15, 100], [-100, -15, 100]]]})");
  const json report = Json(Run({"assess", "garden.json", "--rules", "nyc-ceqr,bre209-garden", "--year", "2026",
                                "--exact", "--json"}));
  const std::string text = report.dump();
  EXPECT_NE(text.find("covering at most 50.0 %"), std::string::npos) << text;
  EXPECT_NE(text.find("exact area of the shadows clipped to the face"), std::string::npos) << text;
  EXPECT_NE(text.find("Rule bre209-garden counts the hours of sun of each sample point"), std::string::npos) << text;

  const Result shard = Run({"assess", "garden.json", "--rules", "nyc-ceqr", "--year", "2026", "--exact", "--shard",
                            "0/2", "--shard-out", "part.json"});
  EXPECT_EQ(shard.status, 1);
  EXPECT_NE(shard.err.find("--exact cannot be used with --shard"), std::string::npos) << shard.err;
  EXPECT_FALSE(fs::exists(dir_ / "part.json"));
}

}  // namespace
