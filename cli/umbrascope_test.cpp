// End-to-end tests: the built umbrascope program run on temporary folders.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "xlsx/workbook.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "assess/test_support.h"
#include "core/fileutil.h"
#include "model/citygml_test_support.h"
#include "model/model.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A wall 10 x 10 in the plane y = 0 facing +y (true north: North is pi/2),
// at 30 degrees south on UTC, so the sun stands in front of it around noon. Group 1 is a screen 5 in front of the wall's left
// half, group 2 one in front of its right half; both as high as the wall.
const char* const kWallScene = R"({
  "units": "metres",
  "real_size": 8,
  "site": {"country": "Testland", "city": "Wall", "longitude": 0, "latitude": -30,
           "north": 1.5707963267948966, "zone_index": 15},
  "output": {"path": "", "file": "suggested.csv"},
  "side": [5, 1, 5],
  "surface": [[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]],
  "group1": [[[0, 5, 0], [5, 5, 0], [5, 5, 10], [0, 5, 10]]],
  "group2": [[[5, 5, 0], [10, 5, 0], [10, 5, 10], [5, 5, 10]]]
})";

bool Digit(char c) { return c >= '0' && c <= '9'; }

// "dd-Mmm-yy, hh:mm" followed by four fields of a number with at most three
// decimals and a percent sign, separated by commas.
bool IsTwoGroupRow(const std::string& line) {
  const std::string shape = "99-AAA-99, 99:99";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = line[i];
    const bool ok = shape[i] == '9' ? Digit(c) : shape[i] == 'A' ? std::isalpha(static_cast<unsigned char>(c)) != 0
                                                                 : c == shape[i];
    if (!ok) return false;
  }
  std::string rest = line.substr(shape.size());
  int fields = 0;
  size_t pos = 0;
  while (pos < rest.size()) {
    if (rest[pos] != ',') return false;
    size_t end = rest.find('%', pos);
    if (end == std::string::npos) return false;
    const std::string num = rest.substr(pos + 1, end - pos - 1);
    const size_t dot = num.find('.');
    const std::string whole = num.substr(0, dot), frac = dot == std::string::npos ? "" : num.substr(dot + 1);
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), Digit)) return false;
    if (dot != std::string::npos &&
        (frac.empty() || frac.size() > 3 || !std::all_of(frac.begin(), frac.end(), Digit))) {
      return false;
    }
    ++fields;
    pos = end + 1;
  }
  return fields == 4;
}

// Somewhere a percentage with a decimal comma: digits ',' 1-3 digits '%'.
bool HasCommaDecimalPercent(const std::string& text) {
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != ',' || !Digit(text[i - 1])) continue;
    size_t j = i + 1;
    while (j < text.size() && Digit(text[j])) ++j;
    if (j - i - 1 >= 1 && j - i - 1 <= 3 && j < text.size() && text[j] == '%') return true;
  }
  return false;
}

bool HasDecimalPoint(const std::string& text) {
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '.' && Digit(text[i - 1]) && Digit(text[i + 1])) return true;
  }
  return false;
}

class UmbrascopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "umbrascope-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the program in the temporary folder with locale_, stdin from
  // /dev/null; waits for it.
  Result Run(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Collect(status);
  }

  // Run, but a program still running after the given time is killed and
  // reported with status kTimedOut: a hang fails the test instead of stalling it.
  static constexpr int kTimedOut = 2000;
  Result RunWithin(const std::vector<std::string>& args, std::chrono::seconds limit) {
    const pid_t pid = Spawn(args);
    return WaitWithin(pid, limit);
  }
  Result WaitWithin(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        Result r = Collect(status);
        r.status = kTimedOut;
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Collect(status);
  }

  pid_t Spawn(const std::vector<std::string>& args) {
    const std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    // emptied here, not only in the child: a caller that polls stderr.txt
    // must never read the previous run's lines before the child starts
    fs::remove(out);
    fs::remove(err);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::setenv("LC_ALL", locale_.c_str(), 1);
      int in = ::open("/dev/null", O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (fileSizeLimit_ > 0) {
        // writes past the limit fail with EFBIG instead of killing the program
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{fileSizeLimit_, fileSizeLimit_};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(125);
      }
      std::vector<char*> argv;
      std::string exe = exe_;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Result Collect(int status) {
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.out = ReadFile(dir_ / "stdout.txt");
    r.err = ReadFile(dir_ / "stderr.txt");
    return r;
  }

  // Writes the scene and makes the exchange folder "ex" from it.
  void MakeWall() {
    WriteFile(dir_ / "wall.json", kWallScene);
    Result r = Run({"make-exchange", "wall.json", "ex"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  json Json(const Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }

  fs::path dir_;
  std::string locale_ = "C";
  std::string exe_ = UMBRASCOPE_EXE;
  rlim_t fileSizeLimit_ = 0;  // RLIMIT_FSIZE of the program run; 0 none
};

TEST_F(UmbrascopeTest, MakeExchangeThenInfoRoundTrip) {
  MakeWall();
  for (const char* f : {"ShStat.ini", "ShSf.dat", "ShEx.dat", "ShNw.dat"}) {
    EXPECT_TRUE(fs::exists(dir_ / "ex" / f)) << f;
  }
  json j = Json(Run({"info", "ex", "--json"}));  // no trailing separator: one is added
  EXPECT_EQ(j["country"], "Testland");
  EXPECT_EQ(j["city"], "Wall");
  EXPECT_EQ(j["longitude"].get<double>(), 0.0);
  EXPECT_EQ(j["north"].get<double>(), 1.5707963267948966);  // full precision survives
  EXPECT_EQ(j["time_zone"].get<double>(), 0.0);
  EXPECT_EQ(j["time_zone_text"], "UTC+0");
  EXPECT_EQ(j["daylight_saving"], "");
  EXPECT_EQ(j["real_size"], 8);
  EXPECT_EQ(j["surface_vertices"], 4);
  EXPECT_EQ(j["group1_polygons"], 1);
  EXPECT_EQ(j["group2_polygons"], 1);

  Result text = Run({"info", "ex/"});
  ASSERT_EQ(text.status, 0) << text.err;
  // location box, then the settings text, then the listing
  EXPECT_EQ(text.out.rfind("Wall, Testland\n0\xC2\xB0" "E, 30\xC2\xB0S\nUTC+0\n\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("[Location]\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nSURFACE DATA:\n Side: 5, 1, 5\n 4 Points:\n  0, 0, 0\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("GROUP 2 DATA (1 polygons):\n  (5, 5, 0), (10, 5, 0), (10, 5, 10), (5, 5, 10)\n"),
            std::string::npos)
      << text.out;
}

// The committed example folders are exactly what their scenes make.
TEST_F(UmbrascopeTest, ExamplesMatchTheirScenes) {
  for (const char* name : {"sydney-terrace", "london-street"}) {
    const fs::path example = fs::path(UMBRASCOPE_SOURCE_DIR) / "examples" / name;
    Result r = Run({"make-exchange", (example / "scene.json").string(), name});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    for (const char* f : {"ShStat.ini", "ShSf.dat", "ShEx.dat", "ShNw.dat"}) {
      EXPECT_EQ(ReadFile(dir_ / name / f), ReadFile(example / "exchange" / f)) << name << "/" << f;
    }
  }
}

// The bundled assessments give the verdicts their READMEs promise: each
// example's expected-verdicts.txt ("face rule verdict" a line, taken from a
// run) against a run now with the arguments its README gives.
TEST_F(UmbrascopeTest, BundledAssessmentsGiveTheirExpectedVerdicts) {
  const fs::path examples = fs::path(UMBRASCOPE_SOURCE_DIR) / "examples";
  const fs::path berlin = examples / "berlin-street-assessment", fzk = examples / "fzk-haus-assessment";
  struct Example {
    fs::path folder;
    std::vector<std::string> args;
    const char* needs;  // a file the example reads from the system, or nullptr
  } cases[] = {
      {berlin,
       {"--rules", "din5034,bre209-garden,bre209-apsh", "--weather", (berlin / "synthetic-berlin.epw").string(),
        "--year", "2026", "--speed", "3"},
       nullptr},
      {fzk,
       {"--rules", "en17037,din5034,bre209-garden", "--set", "en17037.min_altitude_deg=11", "--date", "2026-03-21",
        "--speed", "3"},
       "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc"},
  };
  for (const Example& e : cases) {
    SCOPED_TRACE(e.folder.filename().string());
    if (e.needs != nullptr && !fs::exists(e.needs)) {
      ADD_FAILURE() << e.needs << " is missing: scripts/deps.sh installs it";
      continue;
    }
    std::vector<std::string> args = {"assess", (e.folder / "scene.json").string()};
    args.insert(args.end(), e.args.begin(), e.args.end());
    args.push_back("--json");
    const Result r = RunWithin(args, std::chrono::seconds(240));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got, expected;
    const json report = json::parse(r.out);
    for (const json& face : report["faces"])
      for (const json& res : face["results"])
        got.push_back(face["id"].get<std::string>() + " " + res["rule"].get<std::string>() + " " +
                      res["verdict"].get<std::string>());
    std::istringstream in(ReadFile(e.folder / "expected-verdicts.txt"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') expected.push_back(line);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(UmbrascopeTest, SceneErrorsNameTheFieldAndWriteNothing) {
  std::string bad = kWallScene;
  bad.replace(bad.find("\"latitude\": -30"), 15, "\"latitude\": 95");
  WriteFile(dir_ / "bad.json", bad);
  // a scene that is refused is invalid data, as for the other commands
  Result r = Run({"make-exchange", "bad.json", "ex"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("site.latitude"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "ex" / "ShStat.ini"));

  r = Run({"make-exchange", "missing.json", "ex"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.json"), std::string::npos) << r.err;
}

TEST_F(UmbrascopeTest, InvalidFoldersExitWithStatus2) {
  fs::create_directory(dir_ / "empty");
  MakeWall();
  // a face file cut short of four points
  fs::create_directory(dir_ / "short");
  for (const char* f : {"ShStat.ini", "ShEx.dat", "ShNw.dat"}) fs::copy_file(dir_ / "ex" / f, dir_ / "short" / f);
  WriteFile(dir_ / "short" / "ShSf.dat", ReadFile(dir_ / "ex" / "ShSf.dat").substr(0, 95));

  // the side point moved into the wall's plane (its first three doubles)
  fs::create_directory(dir_ / "flatside");
  for (const char* f : {"ShStat.ini", "ShEx.dat", "ShNw.dat"}) fs::copy_file(dir_ / "ex" / f, dir_ / "flatside" / f);
  std::string surface = ReadFile(dir_ / "ex" / "ShSf.dat");
  const double inPlane[3] = {5, 0, 5};
  std::memcpy(surface.data(), inPlane, sizeof inPlane);  // little-endian hosts, as the exchange files
  WriteFile(dir_ / "flatside" / "ShSf.dat", surface);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "empty"}, {"info", "short", "--json"}, {"info", "nonexistent"},
        {"info", "flatside"}, {"shade", "flatside", "--altitude", "10", "--azimuth", "0"},
        {"shade", "short", "--altitude", "10", "--azimuth", "0"},
        {"run", "short", "--date", "2024-03-20", "-o", "out.csv"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.err.rfind("Invalid data received from Macro\n(Application will terminate)\n", 0), 0u) << r.err;
    // the second line says what was wrong
    EXPECT_GT(r.err.size(), std::string("Invalid data received from Macro\n(Application will terminate)\n").size() + 5);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
  EXPECT_NE(Run({"info", "flatside"}).err.find("the side point (5, 0, 5) lies in the face's plane"), std::string::npos);
}

// A window on a south-facing wall in London (UTC all year), 1 cm west of a
// proposed fin that shades it whenever the sun stands east of due south.
const char* const kFinScene = R"({"units": "m", "real_size": 8,
  "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
  "faces": [{"id": "W1", "label": "Living room", "kind": "window",
             "surface": [[-1, 0, 0], [1, 0, 0], [1, 0, 2], [-1, 0, 2]], "side": [0, -1, 1], "point": [-0.01, 0, 1]}],
  "group2": [[[0, 0, -10000], [0, -10000, -10000], [0, -10000, 10000], [0, 0, 10000]]]})";

// A rule of our own: hours at the point on 21 March, at least HOURS.
std::string TownRule(const std::string& hours) {
  return R"({"id": "town", "title": "Town plan", "source": "Town plan, policy 7", "faces": "window",
             "dates": {"list": ["03-21"]}, "measure": {"kind": "point_hours"}, "pass": {"at_least": )" +
         hours + "}}";
}

// assess: 0 whatever the verdicts, 1 for refused settings, 2 for data that
// cannot be read; the report written only when the assessment ran.
// The help of the commands that read models names every format read.
TEST_F(UmbrascopeTest, HelpListsEveryModelFormat) {
  for (const char* command : {"objects", "info"}) {
    const Result r = Run({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    for (const std::string& ext : umbra::ModelExtensions()) EXPECT_NE(r.out.find("." + ext), std::string::npos) << command << " ." << ext;
  }
  const Result info = Run({"info", "--help"});
  EXPECT_NE(info.out.find("ShStat.ini"), std::string::npos) << info.out;
}

TEST_F(UmbrascopeTest, AssessExitStatusesAndReport) {
  WriteFile(dir_ / "fin.json", kFinScene);
  WriteFile(dir_ / "single.json", kWallScene);
  WriteFile(dir_ / "town5.json", TownRule("5"));
  WriteFile(dir_ / "town7.json", TownRule("7"));
  WriteFile(dir_ / "bad-rule.json", TownRule("\"five\""));
  WriteFile(dir_ / "cut.epw", "LOCATION,London,ENG,GBR,x,1,51.5,0,0,10\nDESIGN CONDITIONS,0\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // part of stderr
  } cases[] = {
      {{"assess", "fin.json", "--rules", "din5034,nl-light", "--year", "2026", "-o", "out.xlsx"}, 0, ""},
      {{"assess", "fin.json", "--rules", "en17037", "--date", "2026-03-01", "-o", "out.xlsx"},
       1,
       "min_altitude_deg is required"},
      {{"assess", "fin.json", "--rules", "en17037", "--set", "en17037.min_altitude_deg=11", "-o", "out.xlsx"},
       1,
       "--date YYYY-MM-DD"},
      {{"assess", "fin.json", "--rules", "no-such", "-o", "out.xlsx"}, 1, "no built-in rule no-such"},
      {{"assess", "fin.json", "--rules", "din5034", "--set", "din5034=3", "-o", "out.xlsx"}, 1, "RULE.FIELD=VALUE"},
      {{"assess", "fin.json", "--rules", "din5034", "--set", "din5034.step_min=0", "-o", "out.xlsx"},
       1,
       "step_min: must be from"},
      {{"assess", "fin.json", "--rules", "din5034", "-o", "out.csv"}, 1, ".xlsx"},
      {{"assess", "fin.json", "--rules", "din5034"}, 1, "-o REPORT.xlsx, its PDF with --pdf REPORT.pdf, or --json"},
      {{"assess", "fin.json", "--rules", "din5034", "--pdf", "r.txt", "-o", "out.xlsx"}, 1, "--pdf: give a file ending in .pdf"},
      {{"assess", "fin.json", "--rules", "din5034", "--pdf", "out.pdf", "-o", "out.pdf"}, 1, ".xlsx"},
      {{"assess", "fin.json", "--rules", "bre209-apsh", "-o", "out.xlsx"}, 1, "--weather"},
      {{"assess", "single.json", "--rules", "din5034", "-o", "out.xlsx"}, 1, "lists no \"faces\""},
      {{"assess", "fin.json", "--rule-file", "bad-rule.json", "-o", "out.xlsx"},
       2,
       "bad-rule.json: pass.at_least: must be a number"},
      {{"assess", "missing.json", "--rules", "din5034", "-o", "out.xlsx"}, 2, "missing.json"},
      {{"assess", "fin.json", "--rules", "bre209-apsh", "--weather", "cut.epw", "-o", "out.xlsx"},
       2,
       "cut.epw: not an EPW weather file"},
      {{"assess", "fin.json", "--rules", "din5034", "--year", "999", "-o", "out.xlsx"},
       1,
       "--year 999 is outside the years 1000 to 3000"},
      {{"assess", "fin.json", "--rules", "din5034", "--date", "0000-02-01", "-o", "out.xlsx"},
       1,
       "--date '0000-02-01' is outside the years 1000 to 3000"},
      {{"assess", "fin.json", "--rules", "din5034", "--year", "2026", "--date", "2027-03-01", "-o", "out.xlsx"},
       1,
       "--date 2027-03-01 lies in 2027 but --year is 2026: the rules' days and the date chosen must be of one "
       "year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    std::error_code ec;
    fs::remove(dir_ / "out.xlsx", ec);
    const Result r = RunWithin(c.args, std::chrono::seconds(120));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir_ / "out.xlsx"), c.status == 0);
    if (c.status != 0) continue;
    // the workbook: the summary sheet with a row per face and rule, and a sheet per rule
    std::unique_ptr<umbra::xlsx::Workbook> wb;
    ASSERT_TRUE(umbra::xlsx::Workbook::Open((dir_ / "out.xlsx").string(), wb).ok());
    EXPECT_EQ(wb->SheetNames(), (std::vector<std::string>{"Assessment", "din5034", "nl-light"}));
    std::string face, rule, verdict;
    ASSERT_TRUE(wb->GetText(0, 3, 1, face).ok());
    ASSERT_TRUE(wb->GetText(0, 3, 4, rule).ok());
    ASSERT_TRUE(wb->GetText(0, 3, 9, verdict).ok());
    EXPECT_EQ(face, "W1");
    EXPECT_EQ(rule, "nl-light");
    EXPECT_TRUE(verdict == "pass" || verdict == "fail") << verdict;
  }
}

// Five windows in a row along the fin's wall, in two dwellings: each
// shard's faces differ and the dwellings' shares span shards.
std::string RowScene(const std::string& label) {
  std::string faces;
  for (int i = 0; i < 5; ++i) {
    const std::string x0 = std::to_string(-3 + 2 * i), x1 = std::to_string(-2 + 2 * i);
    faces += std::string(i ? ", " : "") + R"({"id": "W)" + std::to_string(i) + R"(", "label": ")" + label +
             R"(", "kind": "window", "group": ")" + (i < 3 ? "A" : "B") + R"(", "surface": [[)" + x0 + ", 0, 0], [" +
             x1 + ", 0, 0], [" + x1 + ", 0, 2], [" + x0 + R"(, 0, 2]], "side": [0, -1, 1]})";
  }
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
    "faces": [)" + faces + R"(], "group2": [[[0, 0, -10000], [0, -10000, -10000], [0, -10000, 10000], [0, 0, 10000]]]})";
}

// The texts of a workbook's summary sheet, row by row.
std::vector<std::string> SummaryTexts(const fs::path& path, int rows) {
  std::unique_ptr<umbra::xlsx::Workbook> wb;
  EXPECT_TRUE(umbra::xlsx::Workbook::Open(path.string(), wb).ok()) << path;
  std::vector<std::string> out;
  if (!wb) return out;
  for (int r = 1; r <= rows; ++r) {
    std::string line;
    for (int c = 1; c <= 14; ++c) {
      std::string t;
      EXPECT_TRUE(wb->GetText(0, r, c, t).ok());
      line += t + "|";
    }
    out.push_back(line);
  }
  return out;
}

// Shards of a scene run as separate processes merge into the single run's
// report; the merge refuses parts that do not make one report, with the reason.
TEST_F(UmbrascopeTest, AssessInShardsAndMerge) {
  WriteFile(dir_ / "row.json", RowScene("Living room"));
  WriteFile(dir_ / "other.json", RowScene("Kitchen"));
  const std::vector<std::string> run = {"--rules", "din5034,nsw-adg", "--year", "2026"};
  auto assess = [&](const std::string& scene, std::vector<std::string> more) {
    std::vector<std::string> args = {"assess", scene};
    args.insert(args.end(), run.begin(), run.end());
    args.insert(args.end(), more.begin(), more.end());
    return RunWithin(args, std::chrono::seconds(120));
  };
  const Result single = assess("row.json", {"--json", "-o", "single.xlsx"});
  ASSERT_EQ(single.status, 0) << single.err;
  for (int k = 0; k < 3; ++k) {
    const std::string part = "part-" + std::to_string(k) + ".json";
    const Result r = assess("row.json", {"--shard", std::to_string(k) + "/3", "--shard-out", part});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Shard " + std::to_string(k) + " of 3"), std::string::npos) << r.out;
  }
  const Result merged = RunWithin({"merge", "part-2.json", "part-0.json", "part-1.json", "--json", "-o", "merged.xlsx"},
                                  std::chrono::seconds(60));
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, single.out);
  EXPECT_EQ(SummaryTexts(dir_ / "merged.xlsx", 14), SummaryTexts(dir_ / "single.xlsx", 14));
  // the PDF: the same size as a single run's; only its creation time may differ
  ASSERT_EQ(assess("row.json", {"--pdf", "single.pdf"}).status, 0);
  const Result pdf = RunWithin({"merge", "part-0.json", "part-1.json", "part-2.json", "--pdf", "merged.pdf", "--scene",
                                "row.json"},
                               std::chrono::seconds(60));
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  const std::string singlePdf = ReadFile(dir_ / "single.pdf"), mergedPdf = ReadFile(dir_ / "merged.pdf");
  ASSERT_EQ(mergedPdf.size(), singlePdf.size());
  size_t differ = 0;
  for (size_t i = 0; i < singlePdf.size(); ++i) differ += singlePdf[i] != mergedPdf[i];
  EXPECT_LE(differ, 14u) << "bytes beyond the creation time differ";

  // a Slurm array task: the shard from its index, the same file
  ::setenv("SLURM_ARRAY_TASK_ID", "1", 1);
  ::setenv("SLURM_ARRAY_TASK_COUNT", "3", 1);
  const Result autoShard = assess("row.json", {"--shard", "auto", "--shard-out", "auto.json"});
  ::unsetenv("SLURM_ARRAY_TASK_ID");
  ::unsetenv("SLURM_ARRAY_TASK_COUNT");
  ASSERT_EQ(autoShard.status, 0) << autoShard.err;
  EXPECT_EQ(ReadFile(dir_ / "auto.json"), ReadFile(dir_ / "part-1.json"));

  ASSERT_EQ(assess("other.json", {"--shard", "1/3", "--shard-out", "other-1.json"}).status, 0);
  ASSERT_EQ(RunWithin({"assess", "row.json", "--rules", "din5034,nsw-adg", "--year", "2027", "--shard", "1/3",
                       "--shard-out", "year-1.json"},
                      std::chrono::seconds(120))
                .status,
            0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"merge", "part-0.json", "part-2.json", "--json"}, 1,
       "shard 1 (faces 1 to 2) of 3 is missing: run --shard 1/3 and merge again"},
      {{"merge", "part-0.json", "part-1.json", "part-1.json", "part-2.json", "--json"}, 1,
       "part-1.json: shard 1 of 3 is given twice (also part-1.json)"},
      {{"merge", "part-0.json", "other-1.json", "part-2.json", "--json"}, 1,
       "other-1.json: a shard of another scene (other.json, fingerprint "},
      {{"merge", "part-0.json", "year-1.json", "part-2.json", "--json"}, 1,
       "year-1.json: a shard of a run with another --year than part-0.json"},
      {{"merge", "row.json", "--json"}, 2, "row.json: not a shard file: umbrascope_shard is missing"},
      {{"merge", "part-0.json"}, 1, "-o REPORT.xlsx, its PDF with --pdf REPORT.pdf, or --json"},
      {{"merge", "part-0.json", "part-1.json", "part-2.json", "--pdf", "p.pdf"}, 1, "--scene SCENE.json"},
      {{"merge", "part-0.json", "part-1.json", "part-2.json", "--pdf", "p.pdf", "--scene", "other.json"}, 1,
       "--scene other.json: not the scene of the shards (row.json"},
      {{"assess", "row.json", "--rules", "din5034", "--shard", "3/3", "--shard-out", "p.json"}, 1, "K counts from 0"},
      {{"assess", "row.json", "--rules", "din5034", "--shard", "0/3"}, 1, "--shard-out PART.json"},
      {{"assess", "row.json", "--rules", "din5034", "--shard", "0/3", "--shard-out", "p.json", "--json"}, 1,
       "comes from umbrascope merge"},
      {{"assess", "row.json", "--rules", "din5034", "--shard-out", "p.json", "--json"}, 1, "goes with --shard"},
      {{"assess", "row.json", "--rules", "din5034", "--shard", "auto", "--shard-out", "p.json"}, 1,
       "neither SLURM_ARRAY_TASK_ID"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::error_code ec;
    fs::remove(dir_ / "p.json", ec);
    const Result r = RunWithin(c.args, std::chrono::seconds(60));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "p.json"));
  }
}

TEST_F(UmbrascopeTest, AssessJsonAndAUserRule) {
  WriteFile(dir_ / "fin.json", kFinScene);
  WriteFile(dir_ / "town5.json", TownRule("5"));
  WriteFile(dir_ / "town7.json", TownRule("7"));
  // the afternoon of 21 March at the fin is close to 6 hours: the rule
  // asking for 5 passes, the same rule asking for 7 fails
  for (const auto& [file, verdict] : {std::pair{"town5.json", "pass"}, {"town7.json", "fail"}}) {
    const json j = Json(RunWithin({"assess", "fin.json", "--rule-file", file, "--rules", "din5034", "--year", "2026",
                                   "--json"},
                                  std::chrono::seconds(120)));
    ASSERT_EQ(j["rules"].size(), 2u) << file;
    EXPECT_EQ(j["rules"][1]["id"], "town");
    EXPECT_EQ(j["rules"][1]["source"], "Town plan, policy 7");
    ASSERT_EQ(j["faces"].size(), 1u);
    EXPECT_EQ(j["faces"][0]["id"], "W1");
    EXPECT_EQ(j["faces"][0]["label"], "Living room");
    const json& town = j["faces"][0]["results"][1];
    EXPECT_EQ(town["rule"], "town");
    EXPECT_EQ(town["verdict"], verdict) << town["reason"];
    EXPECT_GT(town["after"].get<double>(), 5.5);
    EXPECT_LT(town["after"].get<double>(), 6.5);
    EXPECT_GT(town["before"].get<double>(), 11.5);  // the day's length, less the low sun
    EXPECT_NEAR(town["ratio"].get<double>(), town["after"].get<double>() / town["before"].get<double>(), 1e-12);
    // DIN 5034's 4 hours on 21 March are met in the afternoon alone
    EXPECT_EQ(j["faces"][0]["results"][0]["verdict"], "pass");
    // the face's own point, taken by both rules and reported
    for (const json& res : j["faces"][0]["results"]) {
      ASSERT_TRUE(res["point"].is_object()) << res;
      EXPECT_EQ(res["point"]["plane"], "given");
      EXPECT_DOUBLE_EQ(res["point"]["x"].get<double>(), -0.01);
      EXPECT_DOUBLE_EQ(res["point"]["y"].get<double>(), 0);
      EXPECT_DOUBLE_EQ(res["point"]["z"].get<double>(), 1);
    }
  }
  // --set changes the one number as the second file does
  const json j = Json(RunWithin({"assess", "fin.json", "--rule-file", "town5.json", "--set", "town.pass.at_least=7",
                                 "--year", "2026", "--json"},
                                std::chrono::seconds(120)));
  EXPECT_EQ(j["faces"][0]["results"][0]["verdict"], "fail");
}

// A DIN 5034 rule file whose 21 March threshold is 4.5 h, on a window lit for
// exactly 54 five-minute steps (from 12:40 to 17:10, the sun west of due
// south, in front of the wall and well up): the JSON carries 4.5 and the
// rule is met; one step less is not.
TEST_F(UmbrascopeTest, AssessAWindowLitForExactlyTheThreshold) {
  WriteFile(dir_ / "fin.json", kFinScene);
  for (const auto& [stop, after, verdict] :
       {std::tuple{"17:10", 4.5, "pass"}, std::tuple{"17:05", 53.0 * 5 / 60, "fail"}}) {
    const std::string din = R"({"id": "din-45", "title": "DIN 5034-1 at 4.5 h", "source": "DIN 5034-1, a plan's 4.5 h",
        "faces": "window", "dates": {"list": ["03-21", "01-17"]},
        "day": {"start": "12:40", "stop": ")" + std::string(stop) + R"(", "time": "local"}, "min_altitude_deg": 6,
        "measure": {"kind": "point_hours"}, "pass": {"at_least_per_date": [4.5, 24]}})";
    WriteFile(dir_ / "din45.json", din);
    const json j = Json(RunWithin({"assess", "fin.json", "--rule-file", "din45.json", "--year", "2026", "--json"},
                                  std::chrono::seconds(120)));
    const json& r = j["faces"][0]["results"][0];
    EXPECT_EQ(r["after"].get<double>(), after) << stop;
    EXPECT_EQ(r["before"].get<double>(), after) << stop;
    EXPECT_EQ(r["verdict"], verdict) << r["reason"];
  }
}

// A street of windows with a garden, for the PDF report: COUNT windows on a
// south-facing wall in London, a garden in front, a long proposed block
// across the street that takes most of their sun, and a low existing wall
// farther off.
std::string ReportScene(int count) {
  std::string faces;
  for (int i = 0; i < count; ++i) {
    const std::string x = std::to_string(i * 2), x1 = std::to_string(i * 2 + 1);
    faces += R"({"id": "W)" + std::to_string(i + 1) + R"(", "label": "Flat )" + std::to_string(i + 1) +
             R"(", "kind": "window", "surface": [[)" + x + ", 0, 1], [" + x1 + ", 0, 1], [" + x1 + ", 0, 2], [" + x +
             R"(, 0, 2]], "side": [)" + x + ".5, -1, 1.5]},";
  }
  faces += R"({"id": "G1", "label": "Rear garden", "kind": "area",
               "surface": [[0, -10, 0], [8, -10, 0], [8, -2, 0], [0, -2, 0]], "side": [4, -6, 1]})";
  return R"({"units": "m", "real_size": 8,
    "report": {"project": "Rear extension, 12 Elm Road", "author": "A. Planner", "organisation": "Studio North",
               "date": "2026-12-18"},
    "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
    "faces": [)" + faces + R"(],
    "group1": [[[-20, -30, 0], [40, -30, 0], [40, -30, 6], [-20, -30, 6]]],
    "group2": [{"box": {"origin": [-20, -16, 0], "size": [50, 4, 14]}}]})";
}

bool HasTemporaryFile(const fs::path& dir);

// Runs a shell command; its standard output.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The text of a PDF with every run of white space made one space, so that a
// phrase wrapped across lines is found.
std::string PdfText(const fs::path& pdf) {
  std::string text = Shell("pdftotext -enc UTF-8 '" + pdf.string() + "' - 2>/dev/null"), out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (!(space && !out.empty() && out.back() == ' ')) out += space ? ' ' : c;
  }
  return out;
}

int PdfPages(const fs::path& pdf) {
  const std::string info = Shell("pdfinfo '" + pdf.string() + "' 2>/dev/null");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

// --pdf: the report for a planning authority, with the site, the rules and
// their sources, the weather file, the faces and their verdicts; a long
// table runs over more pages; a report that cannot be written leaves no
// file and exits with status 1, as does a face whose study fails.
// Weather files checked for what they claim: every hour once and in order,
// sunshine to share, and the site's place.
TEST_F(UmbrascopeTest, AssessWeatherFilesAreCheckedForWhatTheyClaim) {
  WriteFile(dir_ / "fin.json", kFinScene);
  const std::string sunny = umbra::assess::EpwYear([](int, int, int h) { return h > 8 && h < 17 ? 500.0 : 0.0; });
  std::string sydney = sunny;
  sydney.replace(0, sydney.find('\n'), "LOCATION,Sydney,NSW,AUS,IWEC Data,947670,-33.95,151.18,10.0,3.0");
  std::string repeated = umbra::assess::EpwHeader();
  for (int i = 0; i < 8760; ++i) repeated += umbra::assess::EpwLine(6, 21, 13, "900");
  std::string shuffled = sunny;
  {
    // hours 2 and 3 of 1 January swapped: lines 10 and 11
    const size_t a = umbra::assess::LineStart(sunny, 10), b = umbra::assess::LineStart(sunny, 11), e = umbra::assess::LineStart(sunny, 12);
    shuffled = sunny.substr(0, a) + sunny.substr(b, e - b) + sunny.substr(a, b - a) + sunny.substr(e);
  }
  WriteFile(dir_ / "sunny.epw", sunny);
  WriteFile(dir_ / "sydney.epw", sydney);
  WriteFile(dir_ / "dark.epw", umbra::assess::EpwYear([](int, int, int) { return 0.0; }));
  WriteFile(dir_ / "repeated.epw", repeated);
  WriteFile(dir_ / "shuffled.epw", shuffled);
  const auto judge = [&](const std::string& epw) {
    return RunWithin({"assess", "fin.json", "--rules", "bre209-apsh", "--weather", epw, "--year", "2026", "--json"},
                     std::chrono::seconds(120));
  };
  struct Refused {
    const char* file;
    const char* err;
  } refused[] = {
      {"repeated.epw", "repeated.epw: line 9: month 6, day 21, hour 13 where month 1, day 1, hour 1 is due: every hour "
                       "of the year must appear once and in order"},
      {"shuffled.epw", "shuffled.epw: line 10: month 1, day 1, hour 3 where month 1, day 1, hour 2 is due"},
  };
  for (const Refused& c : refused) {
    const Result r = judge(c.file);
    EXPECT_EQ(r.status, 2) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.file;
  }

  // no sunshine hour: nothing to share, so not applicable rather than a pass on 0 of 0
  Result r = judge("dark.epw");
  ASSERT_EQ(r.status, 0) << r.err;
  json j = json::parse(r.out);
  const json& dark = j["faces"][0]["results"][0];
  EXPECT_EQ(dark["verdict"], "not applicable") << dark.dump();
  EXPECT_NE(dark["reason"].get<std::string>().find("dark.epw has no sunshine hour"), std::string::npos)
      << dark.dump();

  // a file for the site (Gatwick, 41 km from the fin's London) says nothing more
  r = judge("sunny.epw");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(json::parse(r.out)["notes"].size(), 1u) << r.out;

  // a Sydney file for a London site: judged, but named on stderr and in the notes
  r = judge("sydney.epw");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning =
      "Warning: the weather file sydney.epw of Sydney (latitude -33.95, longitude 151.18, time zone +10) lies 16";
  EXPECT_NE(r.err.find("umbrascope: " + warning), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" km from the site and 10 hours from its time zone (+0): its sunshine hours may not be the "
                       "site's."),
            std::string::npos)
      << r.err;
  j = json::parse(r.out);
  ASSERT_EQ(j["notes"].size(), 2u) << r.out;
  EXPECT_EQ(j["notes"][1].get<std::string>().rfind(warning, 0), 0u) << j["notes"][1];
}

// The hostile-input probe's scenes: each refused naming the file and the
// field, before anything is computed.
TEST_F(UmbrascopeTest, HostileScenesAreRefused) {
  const fs::path dir = fs::path(UMBRASCOPE_SOURCE_DIR) / "scene" / "testdata" / "hostile";
  const struct {
    const char* file;
    const char* err;
  } cases[] = {
      {"scene_duplicate_side_key.json", "scene_duplicate_side_key.json: side: the key appears twice in its object"},
      {"scene_ds_start_without_end.json",
       "scene_ds_start_without_end.json: site.ds_end: missing: daylight saving needs both ds_start and ds_end"},
      {"scene_box_1e154_casts_nothing.json",
       "scene_box_1e154_casts_nothing.json: group2[0].box.size[0]: must be from -1e10 to 1e10 (model units)"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", (dir / c.file).string()},
          std::vector<std::string>{"run", (dir / c.file).string(), "--date", "2024-06-21", "-o", "out.csv"}}) {
      const Result r = RunWithin(args, std::chrono::seconds(60));
      EXPECT_EQ(r.status, 2) << args[0] << " " << c.file << ": " << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << args[0] << " " << c.file << ": " << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "out.csv")) << c.file;
    }
  }
}

TEST_F(UmbrascopeTest, AssessPdfReport) {
  ASSERT_FALSE(Shell("command -v pdftotext pdfinfo").empty()) << "poppler-utils is missing: scripts/deps.sh installs it";
  WriteFile(dir_ / "short.json", ReportScene(1));
  WriteFile(dir_ / "long.json", ReportScene(16));
  WriteFile(dir_ / "town5.json", TownRule("5"));
  {
    std::string epw = "LOCATION,Gatwick,ENG,GBR,test,037760,51.15,-0.18,0.0,62.0\nDESIGN CONDITIONS,0\n"
                      "TYPICAL/EXTREME PERIODS,0\nGROUND TEMPERATURES,0\nHOLIDAYS/DAYLIGHT SAVINGS,No,0,0,0\n"
                      "COMMENTS 1,x\nCOMMENTS 2,\nDATA PERIODS,1,1,Data,Sunday, 1/ 1,12/31\n";
    const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= days[m - 1]; ++d)
        for (int h = 1; h <= 24; ++h)
          epw += "1999," + std::to_string(m) + "," + std::to_string(d) + "," + std::to_string(h) +
                 ",0,?9,7.0,3.5,78,101300,0,1415,300,0," + ((h > 6 && h < 19 && (d + h) % 3 != 0) ? "400" : "0") +
                 ",0,0,0,0,0,180,2.1,5,3,20.0,1500,9,999999999,0,0.0000,0,88,0.000,0.0,0.0\n";
    WriteFile(dir_ / "sunny.epw", epw);
  }
  const std::vector<std::string> rules = {"--rules", "din5034,bre209-garden,bre209-apsh", "--rule-file", "town5.json",
                                          "--weather", "sunny.epw", "--year", "2026"};
  const auto assess = [&](const std::string& scene, std::vector<std::string> more) {
    std::vector<std::string> args = {"assess", scene};
    args.insert(args.end(), rules.begin(), rules.end());
    args.insert(args.end(), more.begin(), more.end());
    return RunWithin(args, std::chrono::seconds(300));
  };

  Result r = assess("short.json", {"--pdf", "short.pdf", "-o", "short.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PDF report written to short.pdf"), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(dir_ / "short.xlsx"));
  const std::string text = PdfText(dir_ / "short.pdf");
  for (const std::string& want :
       {std::string("Overshadowing assessment"), std::string("short.json"), std::string("latitude 51.5000° N"),
        // the rules, their sources and the days they use
        std::string("Source: DIN 5034-1 (Germany)"), std::string("Source: Town plan, policy 7"),
        std::string("Source: BRE 209 \"Site layout planning for daylight and sunlight\""),
        std::string("21 March 2026, 17 January 2026"),
        // the weather file: where sunshine probability comes from
        std::string("Sunshine probability comes from the weather file sunny.epw (Gatwick, GBR)"),
        // the plan, the table and the garden's maps
        std::string("Site plan"), std::string("Faces, numbered as in the table"), std::string("Verdicts"),
        std::string("W1 Flat 1 din5034"), std::string("G1 Rear garden bre209-garden"), std::string("not applicable"),
        std::string("Face 2, G1 (Rear garden): hours of sun, rule bre209-garden"),
        std::string("Sun hours — existing (group 1)"), std::string("Sun hours — existing + proposal"),
        // where each window's point was taken: a face by hand, in its own plane, said in the notes
        std::string("Point (face): (0.500, 0.000, 1.500)."),
        std::string("Rule din5034, faces W1: a face given by hand has no wall or glazing known around it")}) {
    EXPECT_NE(text.find(want), std::string::npos) << "missing: " << want;
  }
  // the cover: the scene's particulars, the program, the assumptions, before the site
  for (const std::string& want :
       {std::string("Project Rear extension, 12 Elm Road"), std::string("Author A. Planner"),
        std::string("Organisation Studio North"), std::string("Date 2026-12-18"), std::string("Made with Umbrascope "),
        std::string("Assumptions"), std::string("The casting objects are opaque")}) {
    EXPECT_NE(text.find(want), std::string::npos) << "missing: " << want;
    EXPECT_LT(text.find(want), text.find("The site")) << want;
  }
  EXPECT_EQ(text.find("Address"), std::string::npos);  // not given: left out
  // the garden's maps: the 2-hour line drawn and named, and the shares on either side of it
  EXPECT_NE(text.find("White line: 2 h"), std::string::npos);
  EXPECT_NE(text.find("The dashed line bounds the part of the area in sun for at least 2 h: "), std::string::npos);
  // the table: the day of the values is in the row (DIN 5034: the day the proposal
  // takes the most from, here 21 March, 10.75 h to 3.00 h), and the rules that do
  // not apply are grouped after it
  EXPECT_NE(text.find("W1 Flat 1 din5034 21 Mar 10.75 h 3.00 h "), std::string::npos);
  const size_t verdicts = text.find("Verdicts"), notApplicable = text.find("Not applicable");
  ASSERT_NE(notApplicable, std::string::npos);
  EXPECT_EQ(text.substr(verdicts, notApplicable - verdicts).find("not applicable"), std::string::npos);
  EXPECT_NE(text.find("G1 Rear garden din5034", notApplicable), std::string::npos);
  // the face ids are never cut by a wrap: each one whole on its line
  const std::string raw = Shell("pdftotext -layout -enc UTF-8 '" + (dir_ / "short.pdf").string() + "' - 2>/dev/null");
  for (const char* id : {"W1", "G1"}) EXPECT_NE(raw.find(std::string(" ") + id + " "), std::string::npos) << id;
  // the verdicts the table shows are those of the JSON report
  const json j = Json(assess("short.json", {"--json"}));
  for (const json& face : j["faces"]) {
    for (const json& res : face["results"]) {
      const std::string verdict = res["verdict"];
      EXPECT_NE(text.find(res["rule"].get<std::string>() + " "), std::string::npos);
      EXPECT_NE(text.find(verdict), std::string::npos) << face["id"] << " " << res["rule"];
    }
  }
  // the proposal takes most of the garden's sun and the window's
  EXPECT_NE(text.find("noticeable loss"), std::string::npos);
  EXPECT_NE(text.find("fail"), std::string::npos);

  r = assess("long.json", {"--pdf", "long.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string longText = PdfText(dir_ / "long.pdf");
  EXPECT_NE(longText.find("W16 Flat 16 town"), std::string::npos);
  EXPECT_GT(PdfPages(dir_ / "long.pdf"), PdfPages(dir_ / "short.pdf") + 1);  // the table over more pages
  EXPECT_GT(PdfPages(dir_ / "short.pdf"), 1);

  // failures: no file of the report's, no temporary file, status 1
  const std::string before = ReadFile(dir_ / "short.pdf");
  fileSizeLimit_ = 20000;  // the PDF cannot be written whole
  r = assess("short.json", {"--pdf", "short.pdf"});
  fileSizeLimit_ = 0;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the PDF report could not be written"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "short.pdf"), before);
  EXPECT_FALSE(HasTemporaryFile(dir_));
  r = assess("short.json", {"--pdf", "no-such-folder/r.pdf"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("no-such-folder"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
  r = assess("short.json", {"--pdf", "short.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir_ / "short.json"), ReportScene(1));
  // a garden whose sample grid this machine cannot hold: the face named, nothing written
  std::string huge = ReportScene(1);
  huge.replace(huge.find("[[0, -10, 0], [8, -10, 0]"), 25, "[[0, -9e9, 0], [9e9, -9e9, 0]");
  huge.replace(huge.find("[4, -6, 1]"), 10, "[4, -6, 1e9]");
  WriteFile(dir_ / "huge.json", huge);
  r = assess("huge.json", {"--speed", "9", "--pdf", "huge.pdf", "-o", "huge.xlsx"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("face G1: at --speed 9 its sample grid would be"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "huge.pdf"));
  EXPECT_FALSE(fs::exists(dir_ / "huge.xlsx"));
  EXPECT_FALSE(HasTemporaryFile(dir_));
}

// objects: 0 with the listing, 1 for a refused option, 2 for a model that
// cannot be read (the reason naming the file on stderr, nothing on stdout),
// never a hang, in a comma-decimal locale as well.
TEST_F(UmbrascopeTest, ObjectsExitStatusesAndJson) {
  const std::string kHostile = std::string(UMBRASCOPE_SOURCE_DIR) + "/model/testdata/hostile/";
  WriteFile(dir_ / "box.stl",
            "solid box\n"
            " facet normal 0 0 0\n  outer loop\n   vertex 0 0 0\n   vertex 2 0 0\n   vertex 2 0 3\n  endloop\n endfacet\n"
            " facet normal 0 0 0\n  outer loop\n   vertex 0 0 0\n   vertex 2 0 3\n   vertex 0 0 3\n  endloop\n endfacet\n"
            "endsolid box\n");
  // a PLY header without end_header: the mesh reader alone would never return
  WriteFile(dir_ / "notes.json", "{}");
  WriteFile(dir_ / "endless.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // part of stderr
  } cases[] = {
      {{"objects", "box.stl", "--json", "--units", "ft"}, 0, ""},
      {{"objects", "box.stl", "--units", "yd"}, 1, "--units"},
      {{"objects"}, 1, "MODEL"},
      {{"objects", "missing.obj"}, 2, "umbrascope: missing.obj: no such file"},
      {{"objects", "endless.ply"}, 2, "umbrascope: endless.ply: not a readable .ply model"},
      {{"objects", "notes.json"}, 2, "umbrascope: notes.json: not a model file"},
      // model files that crashed, swelled or were misread by the third-party readers
      {{"objects", kHostile + "ifc_dangling_ref.ifc"}, 2, "refers to #74, which the file does not define"},
      {{"objects", kHostile + "ifc_selfplace.ifc"}, 2, "a reference loop: #30 (IFCLOCALPLACEMENT)"},
      {{"objects", kHostile + "citygml_two_envelopes.gml"}, 2, "a second gml:boundedBy envelope"},
      {{"objects", kHostile + "citygml_1e300_wall_vanishes.gml"}, 2, "'1e300' is beyond the +-1e9"},
      {{"objects", kHostile + "dae_bad_index_hang.dae"}, 2, "'-1e308', not a whole number"},
      {{"objects", kHostile + "dae_huge_offset_segv.dae"}, 2, "is not a whole number of at most 18 digits"},
      {{"objects", kHostile + "glb_chunk_4gib.glb"}, 2, "the header says the file has 4294967295 bytes"},
      {{"objects", kHostile + "obj_garbage_coordinate.obj"}, 2, "line 4: '2x' is not a number"},
  };
  for (const std::string locale : {"C", "de_DE.UTF-8"}) {
    locale_ = locale;
    for (const Case& c : cases) {
      SCOPED_TRACE(locale + ": " + c.args.back());
      const Result r = RunWithin(c.args, std::chrono::seconds(60));
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      if (c.status != 0) {
        EXPECT_EQ(r.out, "");
      }
    }
    // the wall of 2 x 3 (in feet, as the file states no unit), facing -y
    const json j = Json(RunWithin({"objects", "box.stl", "--json", "--units", "ft"}, std::chrono::seconds(60)));
    EXPECT_EQ(j["units"], "ft");
    EXPECT_EQ(j["triangles_read"], 2);
    EXPECT_EQ(j["polygons"], 1);
    ASSERT_EQ(j["objects"].size(), 1u);
    EXPECT_EQ(j["objects"][0]["name"], "box");
    EXPECT_EQ(j["objects"][0]["parts"][0]["area"], 6.0);
    EXPECT_EQ(j["objects"][0]["parts"][0]["normal"], json({0.0, -1.0, 0.0}));
    EXPECT_TRUE(j["site"].is_null());
  }
}

// An IFC model: its building elements by GlobalId and entity, and its site.
TEST_F(UmbrascopeTest, ObjectsListsAnIfcModelWithItsSite) {
  const std::string fzk = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";
  ASSERT_TRUE(fs::exists(fzk)) << fzk << " is missing: install assimp-testmodels (scripts/deps.sh)";
  const json j = Json(RunWithin({"objects", fzk, "--json"}, std::chrono::seconds(60)));
  EXPECT_EQ(j["units"], "m");
  ASSERT_TRUE(j["site"].is_object());
  // IFCSITE(...,(52,31,0),(13,24,0),...), true north along +y
  EXPECT_NEAR(j["site"]["latitude_deg"].get<double>(), 52.0 + 31.0 / 60.0, 1e-9);
  EXPECT_NEAR(j["site"]["longitude_deg"].get<double>(), 13.4, 1e-9);
  EXPECT_NEAR(j["site"]["north_deg"].get<double>(), 90.0, 1e-9);
  std::size_t windows = 0;
  for (const json& o : j["objects"])
    if (o["type"] == "IfcWindow") {
      ++windows;
      EXPECT_EQ(o["id"].get<std::string>().size(), 22u);
      EXPECT_GT(o["polygons"].get<int>(), 0);
      // every window sits in a wall: its outer face found, in front of the glazing
      ASSERT_TRUE(o["window"].is_object()) << o["id"];
      EXPECT_GT(o["window"]["facade"].get<double>(), 0) << o["id"];
      EXPECT_LE(o["window"]["glazing_inner_side"].get<double>(), 0) << o["id"];
      // the geometry agrees with the stated size; the host is the wall whose opening it fills
      EXPECT_EQ(o["window"]["size_from"], "geometry") << o["id"];
      EXPECT_EQ(o["window"]["host_wall_from"], "the opening it fills") << o["id"];
      EXPECT_EQ(o["window"]["host"].get<std::string>().size(), 22u) << o["id"];
    }
  EXPECT_EQ(windows, 11u);
  const Result r = RunWithin({"objects", fzk}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Site \"Gel\xC3\xA4nde\": latitude 52.516667, longitude 13.400000 (degrees, north and east "
                       "positive), north 90 degrees counter-clockwise from +x\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1srAI$R4T8ihLXSNHmUSET  \"EG-Fenster-6\"  IfcWindow  "), std::string::npos) << r.out;
}

// A window whose stated OverallWidth differs from its geometry takes the
// stated width, about the geometry's middle, and says so.
TEST_F(UmbrascopeTest, ObjectsTakesAWindowsStatedWidthWhereItDiffersFromItsGeometry) {
  const std::string fzk = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";
  ASSERT_TRUE(fs::exists(fzk));
  std::string ifc = ReadFile(fzk);
  const std::string fenster6 = "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',1.2,2.);";
  ASSERT_NE(ifc.find(fenster6), std::string::npos);
  ifc.replace(ifc.find(fenster6), fenster6.size(), "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',1.2,2.6);");
  WriteFile(dir_ / "wide.ifc", ifc);
  const auto window = [&](const std::string& file) {
    const json j = Json(RunWithin({"objects", file, "--json"}, std::chrono::seconds(60)));
    for (const json& o : j["objects"])
      if (o["name"] == "EG-Fenster-6") return o["window"];
    return json();
  };
  const json before = window(fzk), after = window("wide.ifc");
  ASSERT_TRUE(before.is_object() && after.is_object());
  EXPECT_NEAR(before["width"].get<double>(), 2.0, 1e-6);
  EXPECT_NEAR(after["width"].get<double>(), 2.6, 1e-9);
  EXPECT_EQ(after["height"], before["height"]);
  EXPECT_EQ(after["centre"], before["centre"]);
  EXPECT_EQ(after["facade"], before["facade"]);
  EXPECT_EQ(after["size_from"], "IfcWindow.OverallWidth/OverallHeight");
  const Result r = RunWithin({"objects", "wide.ifc"}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("\"EG-Fenster-6\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(r.out.find("  window 2.6 x 1.2, middle", at), std::string::npos) << r.out.substr(at, 600);
  EXPECT_NE(r.out.find("  size from IfcWindow.OverallWidth/OverallHeight\n", at), std::string::npos);
  EXPECT_NE(r.out.find("  host wall from the opening it fills: 3rPX_Juz59peXXY6wDJl18\n", at), std::string::npos);

  // its opening said to void the east wall, far from it and across it: that
  // wall has no face around the window, the walls around it are searched
  const std::string voids = "#6936= IFCRELVOIDSELEMENT('00zMI$YV96ggGR9_1_I1n5',#13,$,$,#767,#6915);";
  ASSERT_NE(ifc.find(voids), std::string::npos);
  ifc.replace(ifc.find(voids), voids.size(), "#6936= IFCRELVOIDSELEMENT('00zMI$YV96ggGR9_1_I1n5',#13,$,$,#16120,#6915);");
  WriteFile(dir_ / "elsewhere.ifc", ifc);
  const json elsewhere = window("elsewhere.ifc");
  ASSERT_TRUE(elsewhere.is_object());
  EXPECT_EQ(elsewhere["host"], "25fsbPyk15VvuXI$yNKenK");
  EXPECT_EQ(elsewhere["host_wall_from"], "walls around it");
  ASSERT_TRUE(elsewhere["facade"].is_number());
  EXPECT_NEAR(elsewhere["facade"].get<double>(), before["facade"].get<double>(), 1e-6);
}

TEST_F(UmbrascopeTest, SunDayAndKeyDates) {
  // key dates of 2024 at UTC+10 (Meeus, chapter 27, without the correction to universal time)
  json k = Json(Run({"keydates", "--year", "2024", "--zone", "10", "--json"}));
  EXPECT_EQ(k["march_equinox"], "2024-03-20T13:07:44");
  EXPECT_EQ(k["june_solstice"], "2024-06-21T06:52:04");
  EXPECT_EQ(k["september_equinox"], "2024-09-22T22:44:52");
  EXPECT_EQ(k["december_solstice"], "2024-12-21T19:21:35");
  ASSERT_EQ(k["pickers"].size(), 8u);
  EXPECT_EQ(k["pickers"][2]["date"], "2024-06-21");
  EXPECT_EQ(k["pickers"][2]["checked"], true);
  EXPECT_EQ(k["pickers"][3]["checked"], false);
  EXPECT_EQ(k["pickers"][7]["date"].get<std::string>().substr(0, 4), "2025");

  // London at its solar noon: the sun stands due south (to a fraction of a degree in one minute)
  json d = Json(Run({"day", "--lat", "51.5", "--lon", "-0.12", "--zone", "0", "--date", "2024-06-21", "--json"}));
  EXPECT_EQ(d["latitude_adjusted"], false);
  const std::string noon = d["solar_noon"];
  EXPECT_EQ(noon.substr(0, 14), "2024-06-21T12:") << noon;
  json s = Json(Run({"sun", "--lat", "51.5", "--lon", "-0.12", "--zone", "0", "--at", noon, "--json"}));
  EXPECT_NEAR(s["azimuth"].get<double>(), 180.0, 0.5);
  // noon altitude 90 - 51.5 + 23.44 = 61.94 degrees, plus a little refraction
  EXPECT_NEAR(s["altitude"].get<double>(), 61.95, 0.1);
  // about 16h38m of daylight in London at midsummer
  const int rise_min = std::stoi(d["sunrise"].get<std::string>().substr(11, 2)) * 60 +
                       std::stoi(d["sunrise"].get<std::string>().substr(14, 2));
  const int set_min = std::stoi(d["sunset"].get<std::string>().substr(11, 2)) * 60 +
                      std::stoi(d["sunset"].get<std::string>().substr(14, 2));
  EXPECT_NEAR(set_min - rise_min, 16 * 60 + 38, 3);

  // daylight-saving twins: 13:00 with summer time is 12:00 without
  json dst = Json(Run({"sun", "--lat", "51.5", "--lon", "-0.12", "--zone", "0", "--ds-start", "3", "--ds-end", "4",
                       "--at", "2024-06-21T13:00", "--json"}));
  json std_ = Json(Run({"sun", "--lat", "51.5", "--lon", "-0.12", "--zone", "0", "--at", "2024-06-21T12:00", "--json"}));
  EXPECT_DOUBLE_EQ(dst["altitude"].get<double>(), std_["altitude"].get<double>());
  EXPECT_DOUBLE_EQ(dst["azimuth"].get<double>(), std_["azimuth"].get<double>());

  Result polar = Run({"day", "--lat", "89.5", "--lon", "0", "--zone", "0", "--date", "2024-06-21", "--json"});
  EXPECT_EQ(Json(polar)["latitude_adjusted"], true);
  EXPECT_NE(polar.err.find("Cannot calculate for specified latitude"), std::string::npos) << polar.err;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sun", "--lat", "0", "--lon", "0", "--zone", "0", "--at", "2024-02-30T12:00"},
        {"sun", "--lat", "0", "--lon", "0", "--zone", "0", "--ds-start", "3", "--at", "2024-02-03T12:00"},
        {"day", "--lat", "91", "--lon", "0", "--zone", "0", "--date", "2024-02-03"},
        {"day", "--lat", "0", "--lon", "0", "--zone", "0"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args.back();
    EXPECT_FALSE(r.err.empty());
  }
}

// A scene in projected coordinates (easting 500 km, northing 5700 km), its
// face, side point, polygons, box and model all moved there, shades as the
// same scene at the origin, in 4-byte and in 8-byte reals: the scene is
// studied about a local origin, so that no digit of the face is lost.
TEST_F(UmbrascopeTest, AGeoreferencedSceneShadesAsAtTheOrigin) {
  const auto scene = [&](int realSize, double dx, double dy, const std::string& model) {
    const auto at = [&](double x, double y, double z) {
      std::ostringstream o;
      o.precision(17);
      o << "[" << x + dx << ", " << y + dy << ", " << z << "]";
      return o.str();
    };
    return R"({"units": "m", "real_size": )" + std::to_string(realSize) +
           R"(, "site": {"country": "Germany", "city": "Bonn", "longitude": 7.1, "latitude": 50.7, "north_deg": 90,
           "zone_index": 16},
        "side": )" + at(0.3, -1, 1.5) + R"(, "surface": [)" + at(-4.7, 0, 0.2) + ", " + at(4.7, 0, 0.2) + ", " +
           at(4.7, 0, 3.1) + ", " + at(-4.7, 0, 3.1) + R"(],
        "group1": [[)" + at(-2.3, -3.1, 0) + ", " + at(2.9, -3.1, 0) + ", " + at(2.9, -3.1, 2.3) + R"(]],
        "group2": [{"box": {"origin": )" + at(-1.1, -9.3, 0) + R"(, "size": [2.7, 3.3, 7.9]}},
                   {"model": ")" + model + R"(", "offset": )" + at(0, 0, 0) + "}]}";
  };
  // a shed of the OBJ's own coordinates: halves, which a reader in single
  // precision holds exactly even 5700 km out
  WriteFile(dir_ / "shed.obj",
            "v -6 -4 0\nv -3.5 -4 0\nv -3.5 -1.5 0\nv -6 -1.5 0\nv -6 -4 2.5\nv -3.5 -4 2.5\nv -3.5 -1.5 2.5\n"
            "v -6 -1.5 2.5\nf 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 3 4 8\nf 3 8 7\nf 2 3 7\n"
            "f 2 7 6\nf 4 1 5\nf 4 5 8\n");
  const std::vector<std::vector<std::string>> suns = {
      {"--altitude", "20", "--azimuth", "170"}, {"--altitude", "35", "--azimuth", "215"},
      {"--altitude", "25", "--azimuth", "140"}};
  for (int realSize : {4, 8}) {
    WriteFile(dir_ / "here.json", scene(realSize, 0, 0, "shed.obj"));
    WriteFile(dir_ / "there.json", scene(realSize, 500000, 5700000, "shed.obj"));
    for (const auto& sun : suns) {
      SCOPED_TRACE("real_size " + std::to_string(realSize) + " azimuth " + sun[3]);
      std::vector<std::string> args = {"shade", "here.json"};
      args.insert(args.end(), sun.begin(), sun.end());
      args.push_back("--json");
      const json here = Json(Run(args));
      args[1] = "there.json";
      const json there = Json(Run(args));
      ASSERT_EQ(here["result"], "ProcessOK");
      EXPECT_GT(here["combined"].get<double>(), 0.0);
      for (const char* k : {"group1", "group2", "combined", "points_inside", "columns", "rows"}) {
        EXPECT_EQ(here[k], there[k]) << k;
      }
    }
  }
}

// The FZK-Haus example, all from model files: its site from the IFC, the
// window not shaded by its own house's wall, the proposed block shading it
// in winter and not at the equinox; the IFC's true north turns the study.
TEST_F(UmbrascopeTest, TheFzkHausExampleIsSiteAndShadeOfItsModels) {
  const std::string scene = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/fzk-haus/scene.json";
  ASSERT_TRUE(fs::exists("/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc"));
  const json info = Json(RunWithin({"info", scene, "--json"}, std::chrono::seconds(60)));
  EXPECT_NEAR(info["latitude"].get<double>(), 52.0 + 31.0 / 60.0, 1e-9);
  EXPECT_NEAR(info["longitude"].get<double>(), 13.4, 1e-9);
  EXPECT_NEAR(info["north"].get<double>(), std::numbers::pi / 2, 1e-9);
  EXPECT_EQ(info["time_zone_text"], "UTC+1");
  EXPECT_GT(info["group1_polygons"].get<int>(), 1000);
  struct Case {
    const char* at;
    double group1Below, group2Min, group2Max;
  } cases[] = {
      {"2026-12-21T12:00", 5, 100, 100},
      {"2026-03-20T12:00", 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const json j = Json(RunWithin({"shade", scene, "--at", c.at, "--json"}, std::chrono::seconds(60)));
    ASSERT_EQ(j["result"], "ProcessOK");
    EXPECT_LT(j["group1"].get<double>(), c.group1Below);
    EXPECT_GE(j["group2"].get<double>(), c.group2Min);
    EXPECT_LE(j["group2"].get<double>(), c.group2Max);
  }

  // the same house with its TrueNorth turned to +x: the window facing -y
  // now faces east, lit in the morning and turned from the sun after noon
  std::string ifc = ReadFile("/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc");
  const std::string north = "#47= IFCDIRECTION((6.1232340E-17,1.));";
  ASSERT_NE(ifc.find(north), std::string::npos);
  ifc.replace(ifc.find(north), north.size(), "#47= IFCDIRECTION((1.,0.));");
  WriteFile(dir_ / "east.ifc", ifc);
  std::string turned = ReadFile(scene);
  for (size_t at; (at = turned.find("/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc")) != std::string::npos;)
    turned.replace(at, 46, (dir_ / "east.ifc").string());
  turned.replace(turned.find("\"proposal.obj\""), 14,
                 "\"" + (fs::path(UMBRASCOPE_SOURCE_DIR) / "examples/fzk-haus/proposal.obj").string() + "\"");
  WriteFile(dir_ / "east.json", turned);
  EXPECT_EQ(Json(RunWithin({"info", "east.json", "--json"}, std::chrono::seconds(60)))["north"].get<double>(), 0.0);
  const json morning = Json(RunWithin({"shade", "east.json", "--at", "2026-03-20T09:00", "--json"}, std::chrono::seconds(60)));
  EXPECT_EQ(morning["result"], "ProcessOK");
  const json afternoon =
      Json(RunWithin({"shade", "east.json", "--at", "2026-03-20T15:00", "--json"}, std::chrono::seconds(60)));
  EXPECT_EQ(afternoon["result"], "WrongFace");
  // as it stands (north +y, the window facing south) both are lit
  EXPECT_EQ(Json(RunWithin({"shade", scene, "--at", "2026-03-20T15:00", "--json"}, std::chrono::seconds(60)))["result"],
            "ProcessOK");
}

TEST_F(UmbrascopeTest, ShadeMatchesTheScreensByHand) {
  MakeWall();
  // sun level and straight in front: each screen covers half the wall
  json flat = Json(Run({"shade", "ex", "--altitude", "0", "--azimuth", "0", "--json"}));
  EXPECT_EQ(flat["result"], "ProcessOK");
  const double spacing_pct = 100.0 / flat["columns"].get<double>();
  EXPECT_NEAR(flat["group1"].get<double>(), 50, spacing_pct);
  EXPECT_NEAR(flat["group2"].get<double>(), 50, spacing_pct);
  EXPECT_NEAR(flat["combined"].get<double>(), 100, 1e-9);
  EXPECT_DOUBLE_EQ(flat["increase"].get<double>(), flat["combined"].get<double>() - flat["group1"].get<double>());
  EXPECT_EQ(flat["points_inside"].get<long>(), flat["columns"].get<long>() * flat["rows"].get<long>());

  // at 45 degrees a screen 10 high and 5 away shades the lower half of its half
  json high = Json(Run({"shade", "ex", "--altitude", "45", "--azimuth", "0", "--speed", "9", "--json"}));
  EXPECT_EQ(high["columns"], 650);
  EXPECT_NEAR(high["group1"].get<double>(), 25, 2 * 100.0 / 650);
  EXPECT_NEAR(high["combined"].get<double>(), 50, 2 * 100.0 / 650);

  json behind = Json(Run({"shade", "ex", "--altitude", "30", "--azimuth", "180", "--json"}));
  EXPECT_EQ(behind["result"], "WrongFace");
  EXPECT_TRUE(behind["group1"].is_null());
}

TEST_F(UmbrascopeTest, RunWritesTheExpectedCsvLines) {
  MakeWall();
  Result r = Run({"run", "ex", "--date", "2024-03-20", "--date", "2024-03-19", "--start", "11:00", "--stop", "11:30",
                  "-o", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Shadow Processing Complete"), std::string::npos) << r.err;
  const std::string csv = ReadFile(dir_ / "out.csv");
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < csv.size();) {
    size_t end = csv.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "every line ends with CRLF";
    lines.push_back(csv.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 9u) << csv;
  EXPECT_EQ(lines[0], "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase");
  // the dates in the given order, three steps each, a blank line after each date
  const char* const expected_times[] = {"20-Mar-24, 11:00", "20-Mar-24, 11:15", "20-Mar-24, 11:30", "",
                                        "19-Mar-24, 11:00", "19-Mar-24, 11:15", "19-Mar-24, 11:30", ""};
  for (size_t i = 0; i < 8; ++i) {
    const std::string& line = lines[i + 1];
    EXPECT_EQ(line.substr(0, std::string(expected_times[i]).size()), expected_times[i]) << "line " << i + 1;
    if (*expected_times[i]) {
      EXPECT_TRUE(IsTwoGroupRow(line)) << line;
    }
  }

  // the 11:15 row agrees with shade at the sun's position then
  json sun = Json(Run({"sun", "--lat", "-30", "--lon", "0", "--zone", "0", "--at", "2024-03-20T11:15", "--json"}));
  json sh = Json(Run({"shade", "ex", "--altitude", sun["altitude"].dump(), "--azimuth", sun["azimuth"].dump(),
                      "--json"}));
  auto pct3 = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", std::nearbyint(v * 1000) / 1000);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s + "%";
  };
  EXPECT_EQ(lines[2], "20-Mar-24, 11:15," + pct3(sh["group1"]) + "," + pct3(sh["group2"]) + "," +
                          pct3(sh["combined"]) + "," + pct3(sh["increase"]));
}

// A level face with nothing casting: every processed step is fully lit, so
// each threshold's hours are the date's CSV rows times the interval.
TEST_F(UmbrascopeTest, RunSummaryAgreesWithTheCsvRows) {
  WriteFile(dir_ / "level.json", R"({
    "units": "metres", "real_size": 8,
    "site": {"country": "Testland", "city": "Level", "longitude": 0, "latitude": -30,
             "north": 1.5707963267948966, "zone_index": 15},
    "output": {"path": "", "file": "suggested.csv"},
    "side": [5, 5, 1],
    "surface": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]]
  })");
  ASSERT_EQ(Run({"make-exchange", "level.json", "ex"}).status, 0);

  Result refused = Run({"run", "ex", "--date", "2024-03-20", "-o", "out.csv", "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--json applies to --summary"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));

  Result r = Run({"run", "ex", "--date", "2024-06-21", "--date", "2024-03-20", "--interval", "20", "-o", "out.csv",
                  "--summary", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);

  // rows per date, counted from the per-step file
  const std::string csv = ReadFile(dir_ / "out.csv");
  std::vector<std::pair<std::string, int>> rows;  // "dd-Mmm-yy", count; in file order
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    if (line.size() < 9 || !Digit(line[0])) continue;
    ASSERT_NE(line.find(",0%"), std::string::npos) << "nothing casts, so nothing is shaded: " << line;
    const std::string date = line.substr(0, 9);
    if (rows.empty() || rows.back().first != date) rows.emplace_back(date, 0);
    ++rows.back().second;
  }
  ASSERT_EQ(rows.size(), 2u) << csv;
  EXPECT_EQ(rows[0].first, "21-Jun-24");
  EXPECT_EQ(rows[1].first, "20-Mar-24");

  ASSERT_EQ(j["dates"].size(), 2u) << r.out;
  EXPECT_EQ(j["complete"], true) << r.out;
  EXPECT_FALSE(j.contains("stopped_after")) << r.out;
  const char* const iso[] = {"2024-06-21", "2024-03-20"};
  double total = 0;
  for (size_t i = 0; i < 2; ++i) {
    const json& d = j["dates"][i];
    EXPECT_EQ(d["date"], iso[i]);
    const double lit = rows[i].second * 20 / 60.0;
    total += lit;
    for (const char* group : {"existing", "with_proposal"}) {
      for (const char* t : {"full", "half", "any"}) {
        EXPECT_DOUBLE_EQ(d[group][t].get<double>(), lit) << iso[i] << " " << group << " " << t;
        EXPECT_DOUBLE_EQ(d["lost"][t].get<double>(), 0) << iso[i] << " lost " << t;
      }
    }
  }
  for (const char* group : {"existing", "with_proposal"}) {
    for (const char* t : {"full", "half", "any"}) {
      EXPECT_DOUBLE_EQ(j["total"][group][t].get<double>(), total) << "total " << group << " " << t;
    }
  }

  // the summary file beside the result, in the result file's style
  const auto n = [](double h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", h);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  };
  const auto line9 = [&](double h) {
    return n(h) + ", " + n(h) + ", " + n(h) + ", " + n(h) + ", " + n(h) + ", " + n(h) + ", 0, 0, 0\r\n";
  };
  EXPECT_EQ(ReadFile(dir_ / "out.summary.csv"),
            "Date, Existing (group 1) full, Existing (group 1) half, Existing (group 1) any, "
            "Existing + proposal full, Existing + proposal half, Existing + proposal any, "
            "Lost full, Lost half, Lost any\r\n"
            "21-Jun-24, " + line9(rows[0].second / 3.0) + "20-Mar-24, " + line9(rows[1].second / 3.0) +
                "Total, " + line9(total));
}

// The user's locale sets month names and decimal separators of the results;
// option values keep their decimal point.
TEST_F(UmbrascopeTest, UserLocaleGovernsTheResultsNotTheOptions) {
  const std::vector<std::string> sunArgs = {"sun", "--lat", "-33.87", "--lon", "151.21", "--zone", "9.5",
                                            "--at", "2024-03-20T11:15", "--json"};
  const std::string inC = Run(sunArgs).out;
  locale_ = "de_DE.UTF-8";
  Result de = Run(sunArgs);
  ASSERT_EQ(de.status, 0) << de.err;
  EXPECT_EQ(de.out, inC);

  MakeWall();  // written and read in the same locale
  Result r = Run({"run", "ex", "--date", "2024-03-20", "--start", "11:00", "--stop", "11:30", "-o", "de.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = ReadFile(dir_ / "de.csv");
  EXPECT_NE(csv.find("\r\n20-M\xC3\xA4r-24, 11:15,"), std::string::npos) << csv;
  EXPECT_TRUE(HasCommaDecimalPercent(csv)) << csv;
  EXPECT_FALSE(HasDecimalPoint(csv)) << csv;
}

TEST_F(UmbrascopeTest, RefusedSettingsExit1AndTouchNothing) {
  MakeWall();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--from", "2024-03-20", "--to", "2024-03-19"}, "Stop Date may not be before Start Date"},
      {{"--from", "2024-02-29", "--to", "2025-03-01"}, "Stop Date may not be more than a year after Start Date"},
      {{"--date", "2024-03-20", "--start", "3:45"}, "--start '3:45' is not allowed: use sunrise or a time from 4:00 to 17:00"},
      {{"--date", "2024-03-20", "--start", "9:10"}, "in 15-minute steps"},
      {{"--date", "2024-03-20", "--stop", "20:15"}, "--stop '20:15' is not allowed: use sunset or a time from 7:00 to 20:00"},
      {{"--date", "2024-03-20", "--start", "9:00", "--stop", "8:00"}, "Stop Time cannot be less than Start Time"},
      {{"--date", "2024-03-20", "--interval", "121"}, "--interval"},
      {{"--date", "2024-03-20", "--from", "2024-03-20", "--to", "2024-03-21"}, "one way to give the dates"},
      {{}, "choose the dates"},
      {{"--date", "2024-13-01"}, "is not a date"},
      {{"--date", "2024-03-20", "--date", "0000-02-01"}, "--date '0000-02-01' is outside the years 1000 to 3000"},
      {{"--from", "0999-12-31", "--to", "1000-01-02"}, "--from '0999-12-31' is outside the years 1000 to 3000"},
      {{"--date", "2024-03-20", "--sheet", "S"}, "--sheet applies to workbook output"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "ex", "-o", "out.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "case " << c.message << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.csv")) << c.message;
  }
  // an equal start and stop date is one date
  Result one = Run({"run", "ex", "--from", "2024-03-20", "--to", "2024-03-20", "--start", "12:00", "--stop", "12:00",
                    "-o", "out.csv"});
  EXPECT_EQ(one.status, 0) << one.err;
}

TEST_F(UmbrascopeTest, ExistingOutputFile) {
  MakeWall();
  const std::vector<std::string> base = {"run", "ex", "--date", "2024-03-20", "--start", "12:00", "--stop", "12:15"};
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  // the default output is the folder's suggestion
  ASSERT_EQ(run({}).status, 0);
  const std::string fresh = ReadFile(dir_ / "suggested.csv");
  ASSERT_FALSE(fresh.empty());

  const std::string mine = "my own notes\r\n";
  WriteFile(dir_ / "suggested.csv", mine);
  // not a terminal and no --if-exists: refused, naming the option
  Result r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--if-exists"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "suggested.csv"), mine);

  r = run({"--if-exists", "cancel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir_ / "suggested.csv"), mine);

  r = run({"--if-exists", "append"});
  EXPECT_EQ(r.status, 0) << r.err;
  // an empty line, then the rows without a header
  const std::string header = fresh.substr(0, fresh.find("\r\n") + 2);
  EXPECT_EQ(ReadFile(dir_ / "suggested.csv"), mine + "\r\n" + fresh.substr(header.size()));

  r = run({"--if-exists", "replace"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "suggested.csv"), fresh);

  r = run({"--if-exists", "sometimes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir_ / "suggested.csv"), fresh);
}

// Workbooks are read back with an independent reader (openpyxl).
TEST_F(UmbrascopeTest, WorkbookSheetsForAppend) {
  MakeWall();
  const std::vector<std::string> base = {"run", "ex", "--date", "2024-03-20", "--start", "12:00", "--stop", "12:30",
                                         "-o", "w.xlsx"};
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  ASSERT_EQ(run({}).status, 0);
  Result r = run({"--if-exists", "append", "--sheet", "Extra"});  // a new sheet of that name
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--if-exists", "append", "--sheet", "extra"});  // the same sheet, whatever the case
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--if-exists", "append", "--sheet", ""});  // a new sheet with the default name
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--if-exists", "cancel"});
  EXPECT_EQ(r.status, 1);

  WriteFile(dir_ / "read.py",
            "import openpyxl\n"
            "wb = openpyxl.load_workbook('w.xlsx')\n"
            "for ws in wb.worksheets:\n"
            "    rows = [r for r in ws.iter_rows(min_row=2, values_only=True) if any(v is not None for v in r)]\n"
            "    print(ws.title, len(rows), ws.cell(row=2, column=6).value)\n");
  ASSERT_EQ(std::system(("cd " + dir_.string() + " && /usr/bin/python3 read.py > sheets.txt").c_str()), 0);
  const std::string sheets = ReadFile(dir_ / "sheets.txt");
  std::istringstream in(sheets);
  std::vector<std::string> names;
  std::vector<int> counts;
  std::string name, formula;
  int count = 0;
  while (in >> name >> count >> formula) {
    names.push_back(name);
    counts.push_back(count);
  }
  ASSERT_EQ(names.size(), 3u) << sheets;
  EXPECT_EQ(names[1], "Extra") << sheets;
  EXPECT_EQ(counts[0], 3) << sheets;
  EXPECT_EQ(counts[1], 6) << sheets;  // two runs of three steps
  EXPECT_EQ(counts[2], 3) << sheets;
  EXPECT_NE(sheets.find("=E2-C2"), std::string::npos) << sheets;
}

// Scenes out of all proportion get a grid of 46340 x 46340 points: refused
// before a byte of it is allocated, by shade and by run, naming the face's
// size and the speed setting. The bundled examples still run at speed 9.
TEST_F(UmbrascopeTest, GridsOutOfAllProportionAreRefusedAtOnce) {
  std::string corrupt = kWallScene;
  // one vertex far off in the wall's plane (within the coordinates' range);
  // the side point as far off the plane, or it would lie in the plane at the
  // scale of such a face
  corrupt.replace(corrupt.find("[10, 0, 10]"), 11, "[4e9, 0, 4e9]");
  corrupt.replace(corrupt.find("\"side\": [5, 1, 5]"), 17, "\"side\": [5, 1e9, 5]");
  std::string scaled = kWallScene;
  // the wall and its side point, every coordinate times 1e8
  const std::string wall = "\"side\": [5, 1, 5],\n  \"surface\": [[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]]";
  ASSERT_NE(scaled.find(wall), std::string::npos);
  scaled.replace(scaled.find(wall), wall.size(),
                 "\"side\": [5e8, 1e8, 5e8],\n  \"surface\": [[0, 0, 0], [1e9, 0, 0], [1e9, 0, 1e9], "
                 "[0, 0, 1e9]]");
  WriteFile(dir_ / "corrupt.json", corrupt);
  WriteFile(dir_ / "scaled.json", scaled);
  ASSERT_EQ(Run({"make-exchange", "corrupt.json", "corrupt"}).status, 0);
  ASSERT_EQ(Run({"make-exchange", "scaled.json", "scaled"}).status, 0);

  for (const char* folder : {"corrupt", "scaled"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"shade", folder, "--altitude", "30", "--azimuth", "0", "--speed", "9"},
          {"run", folder, "--date", "2024-03-20", "--speed", "9", "-o", "out.csv"}}) {
      const std::string name = args[0] + " " + folder;
      const Result r = RunWithin(args, std::chrono::seconds(30));
      EXPECT_EQ(r.status, 1) << name << ": " << r.err;
      EXPECT_NE(r.err.find("drawing units: at Speed / Accuracy 9"), std::string::npos) << name << ": " << r.err;
      EXPECT_NE(r.err.find("46340 x 46340"), std::string::npos) << name << ": " << r.err;
      EXPECT_NE(r.err.find("\n\nProcessing cancelled\n"), std::string::npos) << name << ": " << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));

  for (const char* name : {"sydney-terrace", "london-street"}) {
    const std::string folder = (fs::path(UMBRASCOPE_SOURCE_DIR) / "examples" / name / "exchange").string();
    const Result shade = Run({"shade", folder, "--at", "2024-06-21T12:00", "--speed", "9", "--json"});
    EXPECT_EQ(shade.status, 0) << name << ": " << shade.err;
    const Result run = Run({"run", folder, "--date", "2024-06-21", "--start", "11:00", "--stop", "12:00",
                            "--speed", "9", "-o", std::string(name) + ".csv"});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
  }
}

// A named pipe or a folder where an exchange file should be: invalid data,
// reported at once, never a program waiting for a writer that never comes.
TEST_F(UmbrascopeTest, SpecialFilesInTheExchangeFolderAreInvalidData) {
  MakeWall();
  for (const char* file : {"ShStat.ini", "ShSf.dat", "ShEx.dat", "ShNw.dat"}) {
    for (const char* kind : {"FIFO", "folder"}) {
      const fs::path folder = dir_ / (std::string(file) + "-" + kind);
      fs::create_directory(folder);
      for (const char* f : {"ShStat.ini", "ShSf.dat", "ShEx.dat", "ShNw.dat"}) {
        if (std::string(f) != file) fs::copy_file(dir_ / "ex" / f, folder / f);
      }
      const fs::path special = folder / file;
      if (std::string(kind) == "FIFO") {
        ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0) << special;
      } else {
        fs::create_directory(special);
      }
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"info", folder.string()},
            {"shade", folder.string(), "--altitude", "30", "--azimuth", "0"},
            {"run", folder.string(), "--date", "2024-03-20", "-o", "out.csv"}}) {
        const std::string name = args[0] + " with " + file + " as a " + kind;
        const Result r = RunWithin(args, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 2) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("Invalid data received from Macro\n", 0), 0u) << name << ": " << r.err;
        EXPECT_NE(r.err.find(special.string()), std::string::npos) << name << ": " << r.err;
        EXPECT_NE(r.err.find(std::string(kind) == "FIFO" ? "FIFO" : "a folder"), std::string::npos)
            << name << ": " << r.err;
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
}

// Ctrl-C, SIGTERM and SIGHUP all act as Stop: the current step is finished,
// the rows so far are saved (renamed into place: no temporary file stays),
// and the status is 128 + the signal's number.
TEST_F(UmbrascopeTest, StopSignalsFinishTheStepAndKeepTheRows) {
  MakeWall();
  const struct {
    const char* name;
    int sig;
    int status;
  } cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
  for (const auto& c : cases) {
    fs::remove(dir_ / "out.csv");
    // a year of dates at the finest setting: far longer than the wait below
    const pid_t pid = Spawn({"run", "ex", "--from", "2024-01-01", "--to", "2024-12-31", "--interval", "1",
                             "--speed", "9", "-o", "out.csv"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(dir_ / "stderr.txt").find(" Processing ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // some rows into the first date
    ::kill(pid, c.sig);
    const Result r = WaitWithin(pid, std::chrono::seconds(60));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("Stopped by user"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Shadow Processing Complete"), std::string::npos) << c.name << ": " << r.err;

    const std::string csv = ReadFile(dir_ / "out.csv");
    // the header, whole rows, and the blank line of the interrupted date
    ASSERT_GE(csv.size(), 4u) << c.name;
    EXPECT_EQ(csv.substr(csv.size() - 4), "\r\n\r\n") << c.name;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < csv.size();) {
      const size_t end = csv.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << c.name << ": a line cut short at byte " << pos;
      lines.push_back(csv.substr(pos, end - pos));
      pos = end + 2;
    }
    EXPECT_EQ(lines[0].rfind("Date, Time,", 0), 0u) << c.name;
    // a row is the four percentages, or the sun behind the wall (early morning)
    const auto wellFormed = [](const std::string& line) {
      const std::string wrongFace = ",Sun not shining on selected face";
      return line.empty() || IsTwoGroupRow(line) ||
             (line.size() == 16 + wrongFace.size() && IsTwoGroupRow(line.substr(0, 16) + ",0%,0%,0%,0%") &&
              line.substr(16) == wrongFace);
    };
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_TRUE(wellFormed(lines[i])) << c.name << " line " << i << ": " << lines[i];
    }
    EXPECT_LT(lines.size(), 366u * 700) << c.name;
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_EQ(e.path().filename().string().rfind(".umbrascope-", 0), std::string::npos)
          << c.name << ": " << e.path();
    }
  }
}

// A summary of a run stopped with Ctrl-C covers the steps done and says so.
TEST_F(UmbrascopeTest, StoppedRunSummaryIsMarkedIncomplete) {
  MakeWall();
  // a year of dates at the finest setting: far longer than the wait below
  pid_t pid = Spawn({"run", "ex", "--from", "2024-01-01", "--to", "2024-12-31", "--interval", "1", "--speed", "9",
                     "-o", "out.csv", "--summary", "--json"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(dir_ / "stderr.txt").find(" Processing ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r = Collect(status);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("Stopped by user"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Shadow Processing Complete"), std::string::npos) << r.err;
  const std::string csv = ReadFile(dir_ / "out.csv");
  // the header, the rows done so far, and the blank line of the interrupted date
  EXPECT_EQ(csv.rfind("Date, Time,", 0), 0u);
  EXPECT_GE(csv.size(), 4u);
  EXPECT_EQ(csv.substr(csv.size() - 4), "\r\n\r\n");
  EXPECT_LT(std::count(csv.begin(), csv.end(), '\n'), 366 * 700);

  // the summary of the steps done, marked as such in the file and in the JSON
  const std::string last = csv.substr(csv.rfind("\r\n", csv.size() - 5) + 2, 16);  // "dd-Mmm-yy, hh:mm"
  const bool anyRow = Digit(last[0]);  // else the stop came before the first step
  const std::string mark = anyRow ? "Incomplete: the run was stopped after " + last.substr(0, 9) + " " + last.substr(11, 5)
                                  : "Incomplete: the run was stopped before its first step";
  const std::string summary = ReadFile(dir_ / "out.summary.csv");
  EXPECT_EQ(summary.rfind(mark + "\r\nDate, ", 0), 0u) << summary.substr(0, 200) << "\nlast row " << last;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["complete"], false) << r.out.substr(0, 300);
  if (anyRow) {
    ASSERT_TRUE(j["stopped_after"].is_string()) << r.out.substr(0, 300);
    EXPECT_EQ(j["stopped_after"].get<std::string>().substr(11, 5), last.substr(11, 5));
  } else {
    EXPECT_TRUE(j["stopped_after"].is_null()) << r.out.substr(0, 300);
  }
  EXPECT_NE(r.err.find(mark), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Width and height from a PNG's header, or {0, 0} when the file is no PNG.
std::pair<int, int> PngSize(const fs::path& p) {
  const std::string b = ReadFile(p);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  const auto be32 = [&](size_t at) {
    return static_cast<int>((static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
                            (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]));
  };
  return {be32(16), be32(20)};
}

}  // namespace

TEST_F(UmbrascopeTest, ShadeDrawsTheSnapshotAtASunPositionOrATime) {
  MakeWall();
  Result bySun = Run({"shade", "ex", "--altitude", "45", "--azimuth", "0", "--png", "sun.png", "--points"});
  ASSERT_EQ(bySun.status, 0) << bySun.err;
  const auto [w, h] = PngSize(dir_ / "sun.png");
  EXPECT_GT(w, 200);
  EXPECT_GT(h, 200);

  // a local time at the folder's site gives the sun's position as well as the shares
  json at = Json(Run({"shade", "ex", "--at", "2024-06-21T12:00", "--json", "--png", "noon.svg"}));
  EXPECT_EQ(at["result"], "ProcessOK");
  EXPECT_NEAR(at["azimuth"].get<double>(), 0, 5);  // near north at noon, 30 degrees south on UTC
  EXPECT_GT(at["altitude"].get<double>(), 30);
  EXPECT_EQ(ReadFile(dir_ / "noon.svg").rfind("<?xml", 0), 0u);

  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"shade", "ex", "--altitude", "45", "--azimuth", "0", "--at", "2024-06-21T12:00"}, "--altitude and --azimuth, or"},
      {{"shade", "ex", "--altitude", "45"}, "go together"},
      {{"shade", "ex"}, "--altitude and --azimuth, or"},
      {{"shade", "ex", "--at", "2024-06-21", "--png", "x.png"}, "is not a local time"},
      {{"shade", "ex", "--altitude", "45", "--azimuth", "0", "--points"}, "--points applies to --png"},
      {{"shade", "ex", "--altitude", "45", "--azimuth", "0", "--png", "x.jpg"}, "must end in .png or .svg"},
      {{"shade", "ex", "--altitude", "45", "--azimuth", "0", "--png", "missing/x.png"}, "missing/x.png"},
  };
  for (const auto& c : refused) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST_F(UmbrascopeTest, RunDrawsMapsAndOneChartPerDate) {
  MakeWall();
  Result r = Run({"run", "ex", "--date", "2024-06-21", "--date", "2024-03-20", "--interval", "30", "-o", "out.csv",
                  "--maps", "pictures/maps", "--charts", "pictures/charts"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"sun-hours-existing.png", "sun-hours-with-proposal.png", "sun-hours-lost.png"}) {
    const auto [w, h] = PngSize(dir_ / "pictures/maps" / name);
    EXPECT_GT(w, 200) << name;
    EXPECT_GT(h, 200) << name;
  }
  for (const char* name : {"shading-2024-06-21.png", "shading-2024-03-20.png"}) {
    EXPECT_GT(PngSize(dir_ / "pictures/charts" / name).first, 200) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "pictures/charts"), fs::directory_iterator()), 2);

  Result svg = Run({"run", "ex", "--date", "2024-06-21", "-o", "svg.csv", "--charts", "svg", "--picture-format", "svg"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(ReadFile(dir_ / "svg/shading-2024-06-21.svg").rfind("<?xml", 0), 0u);

  // a folder that cannot be made is refused before the run touches the output
  WriteFile(dir_ / "taken", "a file");
  Result bad = Run({"run", "ex", "--date", "2024-06-21", "-o", "bad.csv", "--maps", "taken"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cannot use taken as a folder"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.csv"));
}

TEST_F(UmbrascopeTest, SummaryFileThatCannotBeWrittenFailsTheRunButKeepsTheFigures) {
  MakeWall();
  fs::create_directory(dir_ / "out.summary.csv");  // a folder where the file should go
  Result r = Run({"run", "ex", "--date", "2024-06-21", "-o", "out.csv", "--summary", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The sun-hours summary could not be written"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No summary"), std::string::npos) << r.err;
  // every step ran: the hours are printed, and the results file is complete
  const json j = json::parse(r.out);
  ASSERT_EQ(j["dates"].size(), 1u);
  EXPECT_GT(j["total"]["existing"]["any"].get<double>(), 0);
  EXPECT_NE(ReadFile(dir_ / "out.csv").find("21-Jun-24"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "out.summary.csv"));
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTemporaryFile(const fs::path& dir) {
  for (const std::string& n : Names(dir))
    if (n.rfind(".umbrascope-", 0) == 0) return true;
  return false;
}

bool HaveOpenpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0; }

// Runs a python script (with openpyxl) in folder; true when it succeeded.
bool Python(const fs::path& folder, const std::string& script) {
  WriteFile(folder / "script.py", script);
  const bool ok = std::system(("cd '" + folder.string() + "' && /usr/bin/python3 script.py").c_str()) == 0;
  fs::remove(folder / "script.py");
  return ok;
}

// A user's workbook "user.xlsx" with a sheet "Budget" in rows 1 to 15, and
// two damaged copies of it: its styles part cut short, and the sheet's own part.
constexpr char kUserWorkbooks[] = R"PY(
import zipfile, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Budget"
for r in range(1, 16):
    ws.cell(row=r, column=1, value="item %d" % r)
    ws.cell(row=r, column=2, value=r * 10)
wb.save("user.xlsx")
def damage(dst, part):
    with zipfile.ZipFile("user.xlsx") as zi, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zo:
        for item in zi.infolist():
            data = zi.read(item.filename)
            zo.writestr(item.filename, data[: len(data) // 2] if item.filename == part else data)
damage("damaged-styles.xlsx", "xl/styles.xml")
damage("damaged-sheet.xlsx", "xl/worksheets/sheet1.xml")
)PY";

}  // namespace

// Every failure to open or write a workbook ends the run with status 1 and
// its reason, never with "Shadow Processing Complete", and the user's
// workbook stays byte for byte as it was.
TEST_F(UmbrascopeTest, WorkbookThatCannotBeWrittenFailsTheRunAndStaysAsItWas) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  MakeWall();
  ASSERT_TRUE(Python(dir_, kUserWorkbooks));
  // a program folder whose data files lack the two-group sheet template
  fs::create_directory(dir_ / "prog");
  const fs::path bin = fs::path(UMBRASCOPE_EXE).parent_path();
  fs::copy_file(UMBRASCOPE_EXE, dir_ / "prog" / "umbrascope");
  for (const char* data : {"DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx", "DefaultShadStat1.xltx"})
    fs::copy_file(bin / data, dir_ / "prog" / data);

  struct Case {
    const char* name;
    std::string source;  // copied to out.xlsx first
    std::string sheet;
    std::string message;
    bool partial;  // rows were computed and kept apart
    bool withoutTemplate = false;
  };
  const Case cases[] = {
      {"sheet name with a colon", "user.xlsx", "bad:name", "not a valid sheet name", false},
      {"sheet name of 40 characters", "user.xlsx", std::string(40, 'x'), "not a valid sheet name", false},
      {"quoted sheet name", "user.xlsx", "'quoted'", "not a valid sheet name", false},
      {"sheet name with brackets", "user.xlsx", "x[1]", "not a valid sheet name", false},
      {"missing sheet template", "user.xlsx", "New", "DefaultShadStat2.xltx", false, true},
      {"damaged target sheet", "damaged-sheet.xlsx", "Budget", "damaged", false},
      // refused when it is opened, before a step is computed
      {"damaged styles part", "damaged-styles.xlsx", "Budget", "The workbook is damaged", false},
  };
  for (const Case& c : cases) {
    fs::copy_file(dir_ / c.source, dir_ / "out.xlsx", fs::copy_options::overwrite_existing);
    const std::string before = ReadFile(dir_ / "out.xlsx");
    if (c.withoutTemplate) exe_ = (dir_ / "prog" / "umbrascope").string();
    Result r = Run({"run", "ex", "--date", "2024-03-20", "--start", "12:00", "--stop", "12:30", "-o", "out.xlsx",
                    "--if-exists", "append", "--sheet", c.sheet});
    exe_ = UMBRASCOPE_EXE;
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Shadow Processing Complete"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(ReadFile(dir_ / "out.xlsx"), before) << c.name;
    EXPECT_EQ(fs::exists(dir_ / "out.partial.xlsx"), c.partial) << c.name;
    if (c.partial) {
      EXPECT_NE(r.err.find("out.xlsx was left as it was. The rows computed are kept in out.partial.xlsx"),
                std::string::npos)
          << r.err;
      fs::remove(dir_ / "out.partial.xlsx");
    }
    EXPECT_FALSE(HasTemporaryFile(dir_)) << c.name;
  }
}

// A run killed at any moment leaves the user's file as it was: the results
// replace it only when they are complete. The temporary file a killed CSV
// run leaves goes with the next run that writes the same file.
TEST_F(UmbrascopeTest, KilledRunNeverCostsTheUsersFile) {
  MakeWall();
  ASSERT_EQ(Run({"run", "ex", "--date", "2024-03-20", "-o", "mine.csv"}).status, 0);
  ASSERT_EQ(Run({"run", "ex", "--date", "2024-03-20", "-o", "mine.xlsx"}).status, 0);
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"csv replaced", "mine.csv", {"--if-exists", "replace"}},
      {"csv appended", "mine.csv", {"--if-exists", "append"}},
      {"workbook replaced", "mine.xlsx", {"--if-exists", "replace"}},
      {"workbook appended", "mine.xlsx", {"--if-exists", "append", "--sheet", "More"}},
      {"new csv", "new.csv", {}},
      {"new workbook", "new.xlsx", {}},
  };
  for (const Case& c : cases) {
    const bool existed = fs::exists(dir_ / c.output);
    const std::string before = existed ? ReadFile(dir_ / c.output) : "";
    // a year at the finest setting: far longer than the wait below
    std::vector<std::string> args = {"run", "ex", "--from", "2024-01-01", "--to", "2024-12-31", "--interval", "1",
                                     "--speed", "9", "-o", c.output};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const pid_t pid = Spawn(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(dir_ / "stderr.txt").find(" Processing 02-Jan") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the run ended before it was killed";
    EXPECT_EQ(fs::exists(dir_ / c.output), existed) << c.name;
    if (existed) {
      EXPECT_EQ(ReadFile(dir_ / c.output), before) << c.name;
    }
    if (HasTemporaryFile(dir_)) {
      // the next run that writes this file clears what the killed one left
      Result r = Run({"run", "ex", "--date", "2024-03-20", "--start", "12:00", "--stop", "12:00", "-o", c.output,
                      "--if-exists", "append"});
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_FALSE(HasTemporaryFile(dir_)) << c.name;
    }
  }
}

// A disk that fills up (a 64 KiB file system where one can be mounted, else a
// file size limit on the program) fails the run with status 1; the previous
// file stays as it was and the rows computed are kept beside it, or the
// message says they could not be.
TEST_F(UmbrascopeTest, FullDiskKeepsThePreviousFileAndSaysWhereTheRowsAre) {
  MakeWall();
  fs::create_directory(dir_ / "small");
  const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", (dir_ / "small").c_str(), "tmpfs", 0, "size=64k") == 0;
  struct Unmount {
    fs::path p;
    bool on;
    ~Unmount() {
      if (on) ::umount((p).c_str());
    }
  } unmount{dir_ / "small", mounted};
  if (!mounted) fileSizeLimit_ = 40000;  // the small files of the first runs fit

  for (const char* name : {"small/a.csv", "small/b.xlsx"}) {
    const fs::path out = dir_ / name;
    Result first = Run({"run", "ex", "--date", "2024-03-20", "-o", name});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string before = ReadFile(out);
    Result r = Run({"run", "ex", "--from", "2024-01-01", "--to", "2024-12-31", "--interval", "30", "-o", name,
                    "--if-exists", "replace"});
    EXPECT_EQ(r.status, 1) << name << (mounted ? " on tmpfs" : " with RLIMIT_FSIZE");
    EXPECT_NE(r.err.find(std::string("Writing the results failed: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string(name) + " was left as it was."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Shadow Processing Complete"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), before) << name;
    const fs::path partial = out.parent_path() / (out.stem().string() + ".partial" + out.extension().string());
    if (fs::exists(partial)) {
      EXPECT_NE(r.err.find("The rows computed are kept in " + partial.lexically_relative(dir_).string()),
                std::string::npos)
          << r.err;
      if (out.extension() == ".csv") {
        // complete lines only, from the header on
        const std::string rows = ReadFile(partial);
        EXPECT_EQ(rows.rfind("Date, Time,", 0), 0u);
        EXPECT_EQ(rows.substr(rows.size() - 2), "\r\n");
        EXPECT_GT(rows.size(), before.size());
      }
      fs::remove(partial);
    } else {
      EXPECT_NE(r.err.find("The rows computed could not be kept either"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(HasTemporaryFile(out.parent_path())) << name;
  }
}

TEST_F(UmbrascopeTest, OutputPathsAreCheckedAndLinksWrittenThrough) {
  MakeWall();
  const std::string face = ReadFile(dir_ / "ex" / "ShSf.dat");
  struct Refused {
    std::string output;
    std::string message;
  };
  const Refused refused[] = {
      {"ex/ShSf.dat", "ex/ShSf.dat is one of the files this run reads"},
      {"./ex/ShStat.ini", "is one of the files this run reads"},
      {"ex", "is the folder that this run reads"},
      {"missing/out.csv", "The folder missing/ does not exist"},
      {"missing/out.xlsx", "The folder missing/ does not exist"},
  };
  for (const Refused& c : refused) {
    Result r = Run({"run", "ex", "--date", "2024-03-20", "-o", c.output, "--if-exists", "replace"});
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.output << ": " << r.err;
    EXPECT_EQ(r.err.find("DefaultShadStat"), std::string::npos) << c.output << ": " << r.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "ex" / "ShSf.dat"), face);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // a link as the output: its target gets the results, the link stays
  fs::create_directory(dir_ / "kept");
  for (const std::string name : {"r.csv", "r.xlsx"}) {
    ASSERT_EQ(Run({"run", "ex", "--date", "2024-03-20", "--start", "12:00", "--stop", "12:00", "-o", "kept/" + name})
                  .status,
              0);
    const std::string old = ReadFile(dir_ / "kept" / name);
    fs::create_symlink(fs::path("kept") / name, dir_ / ("link-" + name));
    Result r = Run({"run", "ex", "--date", "2024-03-20", "-o", "link-" + name, "--if-exists", "replace"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / ("link-" + name))) << name;
    EXPECT_NE(ReadFile(dir_ / "kept" / name), old) << name;
    EXPECT_FALSE(HasTemporaryFile(dir_ / "kept")) << name;
  }
  EXPECT_EQ(ReadFile(dir_ / "kept" / "r.csv").rfind("Date, Time,", 0), 0u);
  EXPECT_EQ(ReadFile(dir_ / "kept" / "r.xlsx").rfind("PK", 0), 0u);

  // names up to the file system's 255 bytes: the temporary name stays short
  for (const std::string ext : {".csv", ".xlsx"}) {
    const std::string name = std::string(255 - ext.size(), 'n') + ext;
    Result r = Run({"run", "ex", "--date", "2024-03-20", "-o", name});
    EXPECT_EQ(r.status, 0) << ext << ": " << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / name)) << ext;
    EXPECT_GT(fs::file_size(dir_ / name), 100u) << ext;
  }
  EXPECT_FALSE(HasTemporaryFile(dir_));
}

// The wall of kWallScene (facing +y) and a block in front of its left half,
// as OBJ groups.
const char* const kWallAndBlockObj =
    "g wall\n"
    "v 0 0 0\nv 0 0 10\nv 10 0 10\nv 10 0 0\n"
    "f 1 2 3\nf 1 3 4\n"
    "g block\n"
    "v 0 5 0\nv 5 5 0\nv 5 6 0\nv 0 6 0\nv 0 5 10\nv 5 5 10\nv 5 6 10\nv 0 6 10\n"
    "f 5 7 6\nf 5 8 7\nf 9 10 11\nf 9 11 12\nf 5 6 10\nf 5 10 9\nf 7 8 12\nf 7 12 11\nf 6 7 11\nf 6 11 10\n"
    "f 8 5 9\nf 8 9 12\n";

// kWallScene with its face and group 1 from the model: no side point (the
// wall's own normal gives (5, 1, 5)), the wall left out of the group.
std::string ModelWallScene() {
  std::string scene = kWallScene;
  scene.replace(scene.find("\"side\": [5, 1, 5],"), 18, "");
  const std::string surface = "[[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]]";
  scene.replace(scene.find(surface), surface.size(), R"({"model": "models/site.obj", "object": "wall"})");
  const std::string group1 = "[[[0, 5, 0], [5, 5, 0], [5, 5, 10], [0, 5, 10]]]";
  scene.replace(scene.find(group1), group1.size(), R"([{"model": "models/site.obj"}])");
  return scene;
}

// The model files of the hostile-input probe, and an IFC file that crashes
// the mesh library's IFC reader: refused with status 2 and the reason, by
// `objects` and through a scene, in bounded time, with nothing on stdout.
TEST_F(UmbrascopeTest, HostileModelsAreRefusedByObjectsAndThroughAScene) {
  const fs::path hostile = fs::path(UMBRASCOPE_SOURCE_DIR) / "model" / "testdata" / "hostile";
  const struct {
    const char* file;
    const char* err;
  } cases[] = {
      {"ifc_dangling_ref.ifc", "refers to #74, which the file does not define"},
      {"ifc_selfplace.ifc", "a reference loop: #30 (IFCLOCALPLACEMENT) -> #30"},
      {"citygml_two_envelopes.gml", "a second gml:boundedBy envelope on one <CityModel>"},
      {"citygml_1e300_wall_vanishes.gml", "the coordinate '1e300' is beyond the +-1e9"},
      {"dae_bad_index_hang.dae", "has the index '-1e308', not a whole number"},
      {"dae_huge_offset_segv.dae", "count, offset or stride is not a whole number of at most 18 digits"},
      {"glb_chunk_4gib.glb", "the header says the file has 4294967295 bytes, but it has 520"},
      {"obj_garbage_coordinate.obj", "line 4: '2x' is not a number (in a 'v' line)"},
      {"ifc_reader_crash.ifc", "the model reader stopped (signal 11, SIGSEGV)"},
  };
  fs::create_directories(dir_ / "models");
  WriteFile(dir_ / "models" / "site.obj", kWallAndBlockObj);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::copy_file(hostile / c.file, dir_ / "models" / c.file, fs::copy_options::overwrite_existing);
    std::string scene = ModelWallScene();
    const std::string group2 = "\"group2\": [";
    ASSERT_NE(scene.find(group2), std::string::npos);
    scene.replace(scene.find(group2), group2.size(), group2 + "{\"model\": \"models/" + std::string(c.file) + "\"}, ");
    WriteFile(dir_ / "hostile.json", scene);
    const std::string named = "models/" + std::string(c.file) + ": ";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"objects", "models/" + std::string(c.file)},
          std::vector<std::string>{"info", "hostile.json"}}) {
      const auto start = std::chrono::steady_clock::now();
      const Result r = RunWithin(args, std::chrono::seconds(100));
      EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(named), std::string::npos) << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << args[0] << ": " << r.err;
      EXPECT_EQ(r.out, "") << args[0];
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << args[0];
    }
  }
}

// The limits of the reading child are the program's own options.
TEST_F(UmbrascopeTest, ReaderLimitOptions) {
  WriteFile(dir_ / "site.obj", kWallAndBlockObj);
  EXPECT_EQ(Run({"--reader-memory", "1024", "--reader-time", "30", "objects", "site.obj"}).status, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--reader-memory", "100", "objects", "site.obj"},
                                                std::vector<std::string>{"--reader-time", "0", "objects", "site.obj"},
                                                std::vector<std::string>{"--reader-time", "x", "objects", "site.obj"}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find(args[0]), std::string::npos) << r.err;
  }
}

// info, shade and run take a scene file where they take an exchange folder,
// with the results of the folder make-exchange writes from it, and leave no
// temporary folder behind.
TEST_F(UmbrascopeTest, ScenesWithModelsRunAsTheirExchangeFolders) {
  fs::create_directories(dir_ / "models");
  fs::create_directories(dir_ / "tmp");
  WriteFile(dir_ / "models" / "site.obj", kWallAndBlockObj);
  WriteFile(dir_ / "model.json", ModelWallScene());
  // the same geometry by hand: the wall as the model's merged polygon
  // lists it, the block as a box
  std::string hand = kWallScene;
  const std::string surface = "[[0, 0, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10]]";
  hand.replace(hand.find(surface), surface.size(), "[[0, 0, 0], [0, 0, 10], [10, 0, 10], [10, 0, 0]]");
  const std::string group1 = "[[[0, 5, 0], [5, 5, 0], [5, 5, 10], [0, 5, 10]]]";
  hand.replace(hand.find(group1), group1.size(), R"([{"box": {"origin": [0, 5, 0], "size": [5, 1, 10]}}])");
  WriteFile(dir_ / "hand.json", hand);

  const char* saved = std::getenv("TMPDIR");
  const std::string savedTmp = saved ? saved : "";
  ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  struct Restore {
    bool had;
    std::string value;
    ~Restore() { had ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{saved != nullptr, savedTmp};

  json info = Json(Run({"info", "model.json", "--json"}));
  EXPECT_EQ(info["surface_vertices"], 4);
  EXPECT_EQ(info["group1_polygons"], 6);
  EXPECT_EQ(info["group2_polygons"], 1);
  // the wall's 2 triangles and the block's 12, merged into 1 and 6 polygons
  ASSERT_EQ(info["models"].size(), 1u) << info.dump();
  EXPECT_EQ(info["models"][0]["triangles_read"], 14);
  EXPECT_EQ(info["models"][0]["degenerate_dropped"], 0);
  EXPECT_EQ(info["models"][0]["polygons_after_merging"], 7);
  Result text = Run({"info", "model.json"});
  EXPECT_NE(text.out.find("\nSURFACE DATA:\n Side: 5, 1, 5\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("triangles read: 14, degenerate dropped: 0, polygons after merging: 7\n"), std::string::npos)
      << text.out;

  // sun in front of the wall, low in the north-east: the block shades part of it
  const std::vector<std::string> sun = {"--altitude", "35", "--azimuth", "20", "--json"};
  std::vector<std::string> args = {"shade", "model.json"};
  args.insert(args.end(), sun.begin(), sun.end());
  const Result fromModel = Run(args);
  args[1] = "hand.json";
  const Result byHand = Run(args);
  ASSERT_EQ(fromModel.status, 0) << fromModel.err;
  ASSERT_EQ(byHand.status, 0) << byHand.err;
  const json shaded = json::parse(fromModel.out);
  EXPECT_EQ(shaded["result"], "ProcessOK");
  EXPECT_GT(shaded["group1"].get<double>(), 0.0);
  EXPECT_LT(shaded["group1"].get<double>(), 100.0);
  EXPECT_EQ(fromModel.out, byHand.out);

  // run on the scene and on the folder make-exchange writes from it
  ASSERT_EQ(Run({"make-exchange", "model.json", "ex"}).status, 0);
  for (const char* in : {"model.json", "ex"}) {
    const Result r = Run({"run", in, "--date", "2024-06-21", "--interval", "30", "-o", std::string(in) + ".csv"});
    ASSERT_EQ(r.status, 0) << in << ": " << r.err;
  }
  const std::string csv = ReadFile(dir_ / "model.json.csv");
  EXPECT_NE(csv.find("21-Jun-24, "), std::string::npos) << csv;
  EXPECT_EQ(csv, ReadFile(dir_ / "ex.csv"));

  // the default output is the scene's suggestion; the scene and its model
  // are no output
  Result r = Run({"run", "model.json", "--date", "2024-06-21", "--interval", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "suggested.csv"));
  const std::string obj = ReadFile(dir_ / "models" / "site.obj");
  for (const char* target : {"model.json", "models/site.obj"}) {
    r = Run({"run", "model.json", "--date", "2024-06-21", "-o", target, "--if-exists", "replace"});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_NE(r.err.find(std::string(target) + " is one of the files this run reads"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "model.json"), ModelWallScene());
  EXPECT_EQ(ReadFile(dir_ / "models" / "site.obj"), obj);

  // a broken scene: status 2 and the field
  std::string bad = ModelWallScene();
  bad.replace(bad.find("\"object\": \"wall\""), 16, "\"object\": \"shed\"");
  WriteFile(dir_ / "bad.json", bad);
  r = Run({"shade", "bad.json", "--altitude", "35", "--azimuth", "20"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.json: surface.object: no object 'shed'"), std::string::npos) << r.err;

  // every temporary exchange folder is gone
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

namespace umbra {
namespace {

// A closed LoD2 block (its south wall in two coplanar WallSurfaces, the
// left one the face) with an LoD1 block 6 m south of it, 6 m high, in
// ETRS89 / UTM 33; the scene moves it so that the block's corner is at the
// origin.
std::string CourtyardGml() {
  const point a{392000, 5820010, 30}, size{10, 8, 10};
  const auto rings = testing::BoxRings(a, size);
  testing::GmlBuilding block;
  block.id = "A";
  const auto add = [&](const char* type, const std::string& id, std::vector<point> ring) {
    block.surfaces.push_back({type, id, {{id + "_p", std::move(ring), {}}}});
  };
  add("GroundSurface", "A_ground", rings[0]);
  add("RoofSurface", "A_roof", rings[1]);
  const double x0 = a.x, xm = a.x + 5, x1 = a.x + 10, y = a.y, z0 = a.z, z1 = a.z + 10;
  add("WallSurface", "A_wall_s1", {{x0, y, z0}, {xm, y, z0}, {xm, y, z1}, {x0, y, z1}});
  add("WallSurface", "A_wall_s2", {{xm, y, z0}, {x1, y, z0}, {x1, y, z1}, {xm, y, z1}});
  add("WallSurface", "A_wall_n", rings[3]);
  add("WallSurface", "A_wall_e", rings[4]);
  add("WallSurface", "A_wall_w", rings[5]);
  return testing::CityGmlDocument(2, "EPSG:25833",
                                  {block, testing::Lod1Block("N", {392000, 5820000, 30}, {10, 4, 6})});
}

const char* const kCourtyardHead = R"({
  "units": "m",
  "real_size": 8,
  "site": {"country": "Testland", "city": "Court", "longitude": 13.4, "latitude": 52.5,
           "north_deg": 90, "zone_index": 12},
  "output": {"path": "", "file": "court.csv"},
)";

// The face picked by its gml:id from a closed building is shaded by the
// neighbour exactly as the same face given by hand with the neighbour as a
// box, and never by the walls, roof and ground of its own building that
// meet its edges or share its plane.
TEST_F(UmbrascopeTest, CityGmlFaceIsShadedByItsNeighbourNotByItsOwnBuilding) {
  WriteFile(dir_ / "court.gml", CourtyardGml());
  const std::string moved = R"("offset": [-392000, -5820000, -30])";
  WriteFile(dir_ / "model.json", std::string(kCourtyardHead) +
                                     R"(  "surface": {"model": "court.gml", "object": "A_wall_s1", )" + moved +
                                     "},\n  \"group1\": [{\"model\": \"court.gml\", " + moved + "}]\n}\n");
  // the block alone: its own surfaces, the face's object left out by itself
  WriteFile(dir_ / "own.json", std::string(kCourtyardHead) +
                                   R"(  "surface": {"model": "court.gml", "object": "A_wall_s1", )" + moved +
                                   "},\n  \"group1\": [{\"model\": \"court.gml\", \"exclude\": [\"N\"], " + moved +
                                   "}]\n}\n");
  WriteFile(dir_ / "hand.json", std::string(kCourtyardHead) +
                                    R"(  "side": [2.5, 9, 5],
  "surface": [[0, 10, 0], [5, 10, 0], [5, 10, 10], [0, 10, 10]],
  "group1": [{"box": {"origin": [0, 0, 0], "size": [10, 4, 6]}}]
})");
  const json info = Json(Run({"info", "model.json", "--json"}));
  EXPECT_EQ(info["surface_vertices"], 4);
  EXPECT_EQ(info["group1_polygons"], 6 + 6);  // the neighbour's solid and the block's six other surfaces

  struct Sun {
    const char* altitude;
    const char* azimuth;
    double expected_pct;  // < 0: only as by hand
  };
  // from the south at 30 degrees the neighbour's shadow climbs 6 - 6 tan 30 = 2.536 m up the 10 m wall
  const Sun suns[] = {{"30", "180", 25.359}, {"60", "200", 0.0}, {"20", "150", -1}, {"25", "215", -1},
                      {"5", "95", 0.0}, {"5", "265", 0.0}};
  for (const Sun& sun : suns) {
    SCOPED_TRACE(std::string(sun.altitude) + "/" + sun.azimuth);
    const Result model = Run({"shade", "model.json", "--altitude", sun.altitude, "--azimuth", sun.azimuth, "--json"});
    const Result hand = Run({"shade", "hand.json", "--altitude", sun.altitude, "--azimuth", sun.azimuth, "--json"});
    ASSERT_EQ(model.status, 0) << model.err;
    ASSERT_EQ(hand.status, 0) << hand.err;
    const json m = json::parse(model.out), h = json::parse(hand.out);
    ASSERT_EQ(m["result"], "ProcessOK");
    const double spacing = 100.0 / m["columns"].get<double>();
    EXPECT_NEAR(m["group1"].get<double>(), h["group1"].get<double>(), spacing);
    if (sun.expected_pct >= 0) {
      EXPECT_NEAR(m["group1"].get<double>(), sun.expected_pct, 2 * spacing);
    } else {
      EXPECT_GT(m["group1"].get<double>(), 2 * spacing) << "the neighbour should shade some of the face";
    }
    const Result own = Run({"shade", "own.json", "--altitude", sun.altitude, "--azimuth", sun.azimuth, "--json"});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(json::parse(own.out)["group1"].get<double>(), 0.0);
  }
}

// The bundled CityGML example opens and its face is shaded at winter noon
// by the taller block across the street.
TEST_F(UmbrascopeTest, CityGmlExampleShades) {
  const std::string scene = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/berlin-citygml/scene.json";
  const Result r = Run({"shade", scene, "--at", "2024-12-21T12:00", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["result"], "ProcessOK");
  EXPECT_GT(j["group1"].get<double>(), 50.0);
  EXPECT_LT(j["group1"].get<double>(), 100.0);  // the face's west end is beyond the block
  // as with the site written out by hand (52.522144 N, 13.405449 E, north 88.734461 degrees)
  EXPECT_NEAR(j["group1"].get<double>(), 80.0, 100.0 / j["columns"].get<double>());

  // the site is the model's: the point of the CRS at its centre, north turned by the convergence
  const json info = Json(Run({"info", scene, "--json"}));
  EXPECT_NEAR(info["latitude"].get<double>(), 52.52205, 1e-4);
  EXPECT_NEAR(info["longitude"].get<double>(), 13.40553, 1e-4);
  EXPECT_NEAR(info["north"].get<double>() * 180 / std::numbers::pi, 88.7345, 1e-3);
}

// ---- outputs that cannot be lost or misplaced

// The rows of a CSV output (lines with a date), counted.
size_t CsvRows(const std::string& csv) {
  size_t rows = 0;
  for (size_t pos = 0; pos < csv.size();) {
    const size_t end = csv.find("\r\n", pos);
    const std::string line = csv.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && Digit(line[0])) ++rows;
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return rows;
}

// A run appending to a file another run is writing is refused at once,
// naming that run's process, and the file keeps what it had: here the test
// itself holds the lock, as a run does.
TEST_F(UmbrascopeTest, AppendToAnOutputAnotherRunWritesIsRefused) {
  MakeWall();
  const std::vector<std::string> append = {"run", "ex", "--date", "2024-03-20", "--start", "11:00", "--stop", "12:00",
                                           "-o", "out.csv", "--if-exists", "append"};
  ASSERT_EQ(Run(append).status, 0);
  const std::string before = ReadFile(dir_ / "out.csv");
  ASSERT_EQ(CsvRows(before), 5u) << before;
  fs::create_symlink("out.csv", dir_ / "link.csv");
  {
    OutputLock held;
    ASSERT_TRUE(held.Acquire((dir_ / "out.csv").string()).ok());
    for (const std::string& name : {std::string("out.csv"), std::string("link.csv")}) {
      std::vector<std::string> args = append;
      args[9] = name;
      const Result r = RunWithin(args, std::chrono::seconds(30));
      EXPECT_EQ(r.status, 1) << name << ": " << r.err;
      EXPECT_NE(r.err.find(name + " is being written by another run (process " + std::to_string(::getpid()) + ")"),
                std::string::npos)
          << name << ": " << r.err;
      EXPECT_EQ(ReadFile(dir_ / "out.csv"), before) << name;
    }
  }
  // once it is free, the append goes ahead and keeps the earlier rows
  ASSERT_EQ(Run(append).status, 0);
  const std::string after = ReadFile(dir_ / "out.csv");
  EXPECT_EQ(after.rfind(before, 0), 0u);
  EXPECT_EQ(CsvRows(after), 10u);
  EXPECT_FALSE(fs::exists(dir_ / ".out.csv.lock"));
}

// Two appends at once, both real runs: the second is refused while the first
// runs, and the first's rows are all in the file when it ends.
TEST_F(UmbrascopeTest, TwoConcurrentAppendsKeepTheFirstRunsRows) {
  MakeWall();
  ASSERT_EQ(Run({"run", "ex", "--date", "2024-03-20", "--start", "11:00", "--stop", "12:00", "-o", "out.csv"}).status,
            0);
  const std::string before = ReadFile(dir_ / "out.csv");
  // a year at the finest setting: far longer than the second run takes
  const pid_t first = Spawn({"run", "ex", "--from", "2024-01-01", "--to", "2024-12-31", "--interval", "1", "--speed",
                             "9", "-o", "out.csv", "--if-exists", "append"});
  const std::string holder = std::to_string(first) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(dir_ / ".out.csv.lock") != holder && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ReadFile(dir_ / ".out.csv.lock"), holder);
  // (the second run's Spawn takes over stdout.txt and stderr.txt)
  const Result second = RunWithin({"run", "ex", "--date", "2024-06-21", "-o", "out.csv", "--if-exists", "append"},
                                  std::chrono::seconds(30));
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("out.csv is being written by another run (process " + std::to_string(first) + ")"),
            std::string::npos)
      << second.err;
  // some of the first run's rows are in its temporary file (a copy of the
  // file, then the rows) before it is stopped
  const auto grown = [&] {
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::error_code ec;
      const std::string name = e.path().filename().string();
      if (name.rfind(".umbrascope-", 0) == 0 && fs::file_size(e.path(), ec) > before.size() + 500 && !ec) return true;
    }
    return false;
  };
  while (!grown() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(first, SIGINT);
  const Result r = WaitWithin(first, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 130);
  const std::string after = ReadFile(dir_ / "out.csv");
  EXPECT_EQ(after.rfind(before, 0), 0u);
  EXPECT_GT(CsvRows(after), CsvRows(before));
  // the second run's date is not in it
  EXPECT_EQ(after.find("21-Jun-24"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / ".out.csv.lock"));
}

// Outputs must be regular files after following links: a device node, a
// named pipe, a link to a device and a loop of links are refused by name as
// `assess -o`, `--pdf`, `run -o` and `shade --png`, and nothing is replaced.
TEST_F(UmbrascopeTest, SpecialFilesAsOutputsAreRefusedAndLeftAsTheyWere) {
  MakeWall();
  WriteFile(dir_ / "fin.json", kFinScene);
  const bool devices = ::mknod((dir_ / "probe").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  if (!devices) std::cerr << "note: mknod is not permitted here: devices are not tried\n";
  fs::remove(dir_ / "probe");
  struct Kind {
    std::string name, says;
  };
  std::vector<Kind> kinds = {{"pipe", "is a named pipe"}, {"loop", "is a loop of symbolic links"}};
  if (devices) {
    kinds.push_back({"dev", "is a character device"});
    kinds.push_back({"to-dev", "is a character device"});
  }
  const auto make = [&](const std::string& kind, const std::string& file) {
    const fs::path p = dir_ / file;
    if (kind == "pipe") {
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    }
    if (kind == "dev") {
      ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    }
    if (kind == "to-dev") {
      ASSERT_EQ(::mknod((dir_ / (file + ".node")).c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
      fs::create_symlink(file + ".node", p);
    }
    if (kind == "loop") {
      fs::create_symlink(file + ".other", p);
      fs::create_symlink(file, dir_ / (file + ".other"));
    }
  };
  for (const Kind& k : kinds) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {k.name + ".xlsx", {"assess", "fin.json", "--rules", "din5034", "--year", "2026", "-o", k.name + ".xlsx"}},
        {k.name + ".pdf", {"assess", "fin.json", "--rules", "din5034", "--year", "2026", "--pdf", k.name + ".pdf"}},
        {k.name + ".csv", {"run", "ex", "--date", "2024-03-20", "-o", k.name + ".csv", "--if-exists", "replace"}},
        {k.name + "-run.xlsx", {"run", "ex", "--date", "2024-03-20", "-o", k.name + "-run.xlsx", "--if-exists",
                                "replace"}},
        {k.name + ".png", {"shade", "ex", "--altitude", "30", "--azimuth", "0", "--png", k.name + ".png"}},
    };
    for (const auto& [file, args] : commands) {
      make(k.name, file);
      struct stat before{};
      ASSERT_EQ(::lstat((dir_ / file).c_str(), &before), 0) << file;
      const Result r = RunWithin(args, std::chrono::seconds(30));
      EXPECT_EQ(r.status, 1) << file << ": " << r.err;
      EXPECT_NE(r.err.find(file), std::string::npos) << file << ": " << r.err;
      EXPECT_NE(r.err.find(k.says), std::string::npos) << file << ": " << r.err;
      struct stat after{};
      ASSERT_EQ(::lstat((dir_ / file).c_str(), &after), 0) << file;
      EXPECT_EQ(after.st_ino, before.st_ino) << file;
      EXPECT_EQ(after.st_mode, before.st_mode) << file;
    }
  }
  EXPECT_FALSE(HasTemporaryFile(dir_));
}

// `-o` and `--pdf` follow links alike, so two names of one file are refused
// before anything is read or written; a link as either output stays a link.
TEST_F(UmbrascopeTest, AssessOutputsThatAreOneFileAreRefused) {
  WriteFile(dir_ / "fin.json", kFinScene);
  WriteFile(dir_ / "b.pdf", "mine");
  fs::create_symlink("b.pdf", dir_ / "a.xlsx");
  Result r = Run({"assess", "fin.json", "--rules", "din5034", "--year", "2026", "-o", "a.xlsx", "--pdf", "b.pdf"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("-o a.xlsx and --pdf b.pdf are the same file"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.pdf"), "mine");
  EXPECT_TRUE(r.out.empty()) << r.out;

  fs::create_directory(dir_ / "reports");
  fs::create_symlink("reports/r.pdf", dir_ / "r.pdf");
  fs::create_symlink("reports/r.xlsx", dir_ / "r.xlsx");
  r = Run({"assess", "fin.json", "--rules", "din5034", "--year", "2026", "-o", "r.xlsx", "--pdf", "r.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"r.pdf", "r.xlsx"}) {
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "reports" / name)) << name;
  }
  EXPECT_GT(fs::file_size(dir_ / "reports" / "r.pdf"), 1000u);
}

// Pictures that cannot be written leave the summary printed; the status (3)
// says that only the pictures failed.
TEST_F(UmbrascopeTest, SummaryIsPrintedWhenTheMapsCannotBeWritten) {
  MakeWall();
  fs::create_directory(dir_ / "maps");
  ASSERT_EQ(::mkfifo((dir_ / "maps" / "sun-hours-existing.png").c_str(), 0600), 0);
  const Result r = RunWithin({"run", "ex", "--date", "2024-03-20", "--start", "11:00", "--stop", "12:00", "-o",
                              "out.csv", "--summary", "--json", "--maps", "maps"},
                             std::chrono::seconds(60));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("is a named pipe"), std::string::npos) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["complete"], true);
  EXPECT_EQ(j["dates"].size(), 1u);
  EXPECT_EQ(CsvRows(ReadFile(dir_ / "out.csv")), 5u);
}

// Whether process pid runs program exe and has a handler for sig, waiting
// for it at most limit (its command line, and the "SigCgt" mask of
// /proc/PID/status: before the exec the child has the test's handlers).
bool CatchesSignal(pid_t pid, const std::string& exe, int sig, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string proc = "/proc/" + std::to_string(pid);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream cmdline(proc + "/cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (argv0 != exe) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask >> (sig - 1)) & 1ull) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// assess stops like run on SIGINT, SIGTERM and SIGHUP: the faces being
// studied finish, no report is written (nothing half-written, no temporary
// file) and the status is 128 + the signal's number.
TEST_F(UmbrascopeTest, AssessStopsOnSignalsWritingNothing) {
  WriteFile(dir_ / "street.json", ReportScene(200));
  const struct {
    const char* name;
    int sig;
    int status;
  } cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
  for (const auto& c : cases) {
    const pid_t pid = Spawn({"assess", "street.json", "--rules", "din5034,nl-light", "--year", "2026", "--speed",
                             "9", "-o", "out.xlsx", "--pdf", "out.pdf"});
    // the signal is sent once the program catches it (its handlers are in
    // place before the scene is read), then again a moment later, into the faces
    ASSERT_TRUE(CatchesSignal(pid, exe_, c.sig, std::chrono::seconds(30))) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, c.sig);
    const Result r = WaitWithin(pid, std::chrono::seconds(60));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("the assessment was stopped: no report was written"), std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("Stopped by user"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.xlsx")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "out.pdf")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / ".out.xlsx.lock")) << c.name;
    EXPECT_FALSE(HasTemporaryFile(dir_)) << c.name;
  }
}

// ---- messages that say what is wrong

// An exchange folder without ShStat.ini: the intake's message stays, and the
// line after it says the file is missing (not that a setting is 0).
TEST_F(UmbrascopeTest, MissingSettingsFileIsSaidToBeMissing) {
  MakeWall();
  fs::remove(dir_ / "ex" / "ShStat.ini");
  const Result r = Run({"info", "ex"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "Invalid data received from Macro\n(Application will terminate)\nex/ShStat.ini: ShStat.ini is missing\n");
}

// Names from a model file reach the terminal with their control characters
// escaped; the JSON keeps them as JSON escapes.
TEST_F(UmbrascopeTest, ControlCharactersInObjectNamesAreShownEscaped) {
  WriteFile(dir_ / "esc.obj", "o wall\x1b[2J\x07\nv 0 0 0\nv 1 0 0\nv 1 0 1\nf 1 2 3\n");
  const Result r = Run({"objects", "esc.obj"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wall\\x1b[2J\\x07"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  const json j = Json(Run({"objects", "esc.obj", "--json"}));
  EXPECT_EQ(j["objects"][0]["name"], "wall\x1b[2J\x07");
}

// The temporary exchange folder of a killed scene run is removed when the
// next scene is opened; a live process's, and folders named otherwise, stay.
TEST_F(UmbrascopeTest, TemporaryFoldersOfKilledSceneRunsAreRemoved) {
  WriteFile(dir_ / "wall.json", kWallScene);
  const fs::path tmp = dir_ / "tmp";
  fs::create_directory(tmp);
  // a process that has ended (and been reaped): its id names nobody now
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = "umbrascope-scene-" + std::to_string(gone) + "-aB3dE9";
  const std::string live = "umbrascope-scene-" + std::to_string(::getpid()) + "-xY7zQ1";
  for (const std::string& name : {dead, live, std::string("umbrascope-scene-Qw3rTy"), std::string("mine")}) {
    fs::create_directory(tmp / name);
    WriteFile(tmp / name / "ShStat.ini", "x");
  }
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const Result r = Run({"info", "wall.json"});
  ::unsetenv("TMPDIR");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {"mine", "umbrascope-scene-Qw3rTy", live};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept) << dead;
}

// Link loops, pipes and devices as inputs are named as such.
TEST_F(UmbrascopeTest, SpecialInputsAreNamedAsSuch) {
  MakeWall();
  fs::create_symlink("loop-b.json", dir_ / "loop-a.json");
  fs::create_symlink("loop-a.json", dir_ / "loop-b.json");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.obj").c_str(), 0600), 0);
  fs::create_symlink("loop.obj", dir_ / "loop.obj");
  fs::create_directory(dir_ / "loopex");
  for (const char* f : {"ShSf.dat", "ShEx.dat", "ShNw.dat"}) fs::copy_file(dir_ / "ex" / f, dir_ / "loopex" / f);
  // a scene whose model is the pipe: the model reader names it too, instead of blocking on it
  std::string pipeScene = kWallScene;
  pipeScene.replace(pipeScene.find(R"("group2": [)"), std::string(R"("group2": [)").size(),
                    R"("group2": [{"model": "pipe.obj"}, )");
  WriteFile(dir_ / "pipe-model.json", pipeScene);
  fs::create_symlink("ShStat.ini", dir_ / "loopex" / "ShStat.ini.x");
  fs::create_symlink("ShStat.ini.x", dir_ / "loopex" / "ShStat.ini");
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"info", "loop-a.json"}, "loop-a.json is a loop of symbolic links"},
      {{"info", "pipe.json"}, "pipe.json is a named pipe"},
      {{"info", "loopex"}, "loopex/ShStat.ini is a loop of symbolic links"},
      {{"objects", "loop.obj"}, "loop.obj is a loop of symbolic links"},
      {{"objects", "pipe.obj"}, "pipe.obj is a named pipe"},
      {{"info", "pipe-model.json"}, "pipe.obj is a named pipe"},
  };
  for (const auto& c : cases) {
    const Result r = RunWithin(c.args, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 2) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << ": " << r.err;
  }
}

// A box 10 m on each side at the origin, true north along +y, in Sydney; a
// proposal box 20 m east of it, and a garden north of the box (towards the winter sun).
const char* const kShadowScene = R"({"units": "m", "real_size": 8, "description": "Test Street 1",
  "site": {"country": "Australia", "city": "Sydney", "latitude": -33.87, "longitude": 151.21, "north_deg": 90,
           "zone_index": 32},
  "surface": [[0, -20, 0], [1, -20, 0], [1, -20, 1]], "side": [0, -21, 0.5],
  "group1": [{"box": {"origin": [0, 0, 0], "size": [10, 10, 10]}}],
  "group2": [{"box": {"origin": [30, 0, 0], "size": [10, 10, 10]}}],
  "areas": [{"name": "garden", "polygon": [[-5, 15, 0], [15, 15, 0], [15, 35, 0], [-5, 35, 0]]}]})";

// The box's shadow on the ground, less its footprint, by hand: the square of
// side 10 swept by the shadow's offset (L |cos|, L |sin|), L = 10 / tan(alt).
double BoxShadowArea(double alt_deg, double az_deg) {
  const double d = std::numbers::pi / 180;
  const double l = 10 / std::tan(alt_deg * d);
  const double towards = std::numbers::pi / 2 - az_deg * d;
  return 10 * l * (std::abs(std::cos(towards)) + std::abs(std::sin(towards)));
}

TEST_F(UmbrascopeTest, ShadowsPresetAreasByHand) {
  WriteFile(dir_ / "s.json", kShadowScene);
  const json j = Json(Run({"shadows", "s.json", "--preset", "nsw", "--year", "2026", "--json"}));
  ASSERT_EQ(j["plans"].size(), 3u);
  const char* const times[] = {"09:00", "12:00", "15:00"};
  for (size_t i = 0; i < 3; ++i) {
    const json& p = j["plans"][i];
    EXPECT_EQ(p["date"], "2026-06-21");
    EXPECT_EQ(p["time"], times[i]);
    ASSERT_TRUE(p["sun_up"].get<bool>());
    const double alt = p["altitude_deg"], az = p["azimuth_deg"];
    // the 1 mm grid: under 0.1 m2 for these outlines
    EXPECT_NEAR(p["existing_area"].get<double>(), BoxShadowArea(alt, az), 0.1) << times[i];
    // the proposal stands apart: its shadow is as large, and all of it new, while the two do not meet
    if (!p["clipped"].get<bool>()) {
      EXPECT_NEAR(p["new_area"].get<double>(), BoxShadowArea(alt, az), 0.1) << times[i];
    }
    // the garden lies north of the box: a winter sun from the north leaves it in sun
    ASSERT_EQ(p["areas"].size(), 1u);
    EXPECT_NEAR(p["areas"][0]["area"].get<double>(), 400, 1e-6);
    EXPECT_EQ(p["areas"][0]["before"].get<double>(), 0);
  }
  EXPECT_EQ(j["preset"]["id"], "nsw");
  EXPECT_NE(j["preset"]["source"].get<std::string>().find("21 June"), std::string::npos);
  EXPECT_EQ(j["ground_z"], 0);
}

TEST_F(UmbrascopeTest, ShadowsRefusalsAndANightPlan) {
  WriteFile(dir_ / "s.json", kShadowScene);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"shadows", "s.json", "--preset", "uk"}, 1, "names no hours"},
      {{"shadows", "s.json", "--times", "09:00"}, 1, "--date"},
      {{"shadows", "s.json", "--date", "2026-06-21"}, 1, "--times"},
      {{"shadows", "s.json", "--date", "2026-06-21", "--times", "9h"}, 1, "not a clock time"},
      {{"shadows", "s.json", "--date", "2026-06-21", "--every", "60", "--from", "09:00"}, 1, "--to"},
      {{"shadows", "s.json", "--preset", "moon"}, 1, "not a preset"},
      {{"shadows", "s.json", "--preset", "nsw", "--pdf", "plans.txt"}, 1, ".pdf"},
      {{"shadows", "missing.json", "--preset", "nsw", "--pdf", "plans.pdf"}, 2, "missing.json"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "plans.pdf"));
  // before sunrise in a Sydney winter: no shadow, and said so
  const Result night = Run({"shadows", "s.json", "--date", "2026-06-21", "--times", "05:00,12:00"});
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_NE(night.out.find("05:00"), std::string::npos);
  EXPECT_NE(night.out.find("the sun is below the horizon: no shadow"), std::string::npos) << night.out;
  // the UK preset with the user's hours; the CEQR period in standard time, its ends
  const json uk = Json(Run({"shadows", "s.json", "--preset", "uk", "--times", "10:00,14:00", "--json"}));
  EXPECT_EQ(uk["plans"].size(), 2u);
  const json ceqr = Json(Run({"shadows", "s.json", "--preset", "nyc-ceqr", "--year", "2026", "--json"}));
  EXPECT_EQ(ceqr["clock"], "standard");
  EXPECT_EQ(ceqr["plans"].size(), 8u);  // four days, the period's start and end
  const json hourly = Json(Run({"shadows", "s.json", "--preset", "nyc-ceqr", "--year", "2026", "--every", "60", "--json"}));
  EXPECT_GT(hourly["plans"].size(), 20u);
}

TEST_F(UmbrascopeTest, ShadowsPdfPngAndWorkbook) {
  ASSERT_FALSE(Shell("command -v pdftotext pdfinfo").empty()) << "poppler-utils is missing: scripts/deps.sh installs it";
  WriteFile(dir_ / "s.json", kShadowScene);
  const Result r = Run({"shadows", "s.json", "--preset", "nsw", "--year", "2026", "--pdf", "plans.pdf", "--png-dir",
                        "png", "-o", "areas.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PdfPages(dir_ / "plans.pdf"), 4);  // the cover and three plans
  const std::string text = PdfText(dir_ / "plans.pdf");
  for (const char* want : {"Shadow plans: Test Street 1", "Method", "Source:", "21 June", "21 June 2026, 09:00 local time",
                           "21 June 2026, 12:00", "21 June 2026, 15:00", "True north", "Scale 1:", "Sun altitude",
                           "azimuth", "Existing shadow", "New shadow from the proposal", "Named areas",
                           "Shadow falling on roofs is not drawn", "garden: in shadow"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  int pngs = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "png")) {
    ++pngs;
    EXPECT_EQ(ReadFile(e.path()).substr(0, 4), "\x89PNG") << e.path();
  }
  EXPECT_EQ(pngs, 3);
  EXPECT_TRUE(fs::exists(dir_ / "png" / "shadow-2026-06-21-0900.png"));
  EXPECT_EQ(ReadFile(dir_ / "areas.xlsx").substr(0, 2), "PK");
  EXPECT_FALSE(HasTemporaryFile(dir_));
}

// shade --exact against hand cases and against the grid: a grid of spacing h
// misjudges at most the points within h of a shadow's edge, so a share is
// off by at most 2 L h / A (L the edge's length on the face, at most 40 for
// one screen's shadow and 80 for both, A = 100).
TEST_F(UmbrascopeTest, ShadeExactAgainstHandCasesAndTheGrid) {
  WriteFile(dir_ / "wall.json", kWallScene);
  // the sun square on at 45 degrees: each screen shades the lower half of its half
  const json hand = Json(Run({"shade", "wall.json", "--altitude", "45", "--azimuth", "0", "--exact", "--json"}));
  EXPECT_EQ(hand["method"], "exact");
  EXPECT_NEAR(hand["group1"].get<double>(), 25, 1e-5);
  EXPECT_NEAR(hand["group2"].get<double>(), 25, 1e-5);
  EXPECT_NEAR(hand["combined"].get<double>(), 50, 1e-5);
  for (const char* alt : {"20", "35", "50", "65"}) {
    for (const char* az : {"320", "0", "25"}) {
      const std::vector<std::string> args = {"shade", "wall.json", "--altitude", alt, "--azimuth", az, "--json", "--speed", "9"};
      const json grid = Json(Run(args));
      std::vector<std::string> exactArgs = args;
      exactArgs.push_back("--exact");
      const json exact = Json(Run(exactArgs));
      ASSERT_EQ(grid["result"], "ProcessOK") << alt << " " << az;
      const double h = 10.0 / grid["columns"].get<double>();
      for (const char* key : {"group1", "group2", "combined"}) {
        const double edge = std::string(key) == "combined" ? 80 : 40;
        EXPECT_NEAR(exact[key].get<double>(), grid[key].get<double>(), 2 * edge * h) << key << " at " << alt << ", " << az;
      }
    }
  }
}

}  // namespace
}  // namespace umbra
