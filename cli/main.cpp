// umbrascope: the console program. Reads exchange folders, answers solar
// questions for a site, writes exchange folders from scene files, and carries
// out whole runs without a window.
//
// Exit status: 0 success; 1 a usage error, refused settings or a failed
// step; 2 invalid exchange data; 128 + the signal's number for a run stopped
// by a signal: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/scene.h"
#include "core/datetime.h"
#include "core/fileutil.h"
#include "core/runstate.h"
#include "core/textfmt.h"
#include "engine/faceview.h"
#include "engine/host.h"
#include "engine/prepare.h"
#include "engine/progress.h"
#include "engine/session.h"
#include "engine/worker.h"
#include "exchange/intake.h"
#include "exchange/report.h"
#include "output/summary_file.h"
#include "output/workbook_writer.h"
#include "render/render.h"
#include "solar/sitetext.h"
#include "solar/solar.h"

namespace umbra {
namespace {

using json = nlohmann::json;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitInvalidData = 2;

// Country and city come from an 8-bit file; never let a stray byte abort the output.
std::string Dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

int Error(const std::string& message) {
  std::cerr << "umbrascope: " << ConsoleText(message) << "\n";
  return kExitRefused;
}

// Reads an exchange folder as the main program does; prints the invalid-data
// message and the detail on failure.
bool ReadFolder(const std::string& arg, RunState& rs) {
  Status st = ReadExchangeFolder(NormaliseExchangeFolder(arg), rs);
  if (st.ok()) return true;
  std::cerr << ConsoleText(kInvalidDataMessage) << "\n" << ConsoleText(st.message()) << "\n";
  return false;
}

// ---------------------------------------------------------------- site options

// A number option in the command line's own notation (a decimal point,
// whatever the locale), within [lo, hi]; false (message printed) otherwise.
bool NumberOption(const char* name, const std::string& text, double lo, double hi, double& out) {
  if (!ParsePlainNumber(text, out)) {
    Error(std::string(name) + " '" + text + "' is not a number (use a decimal point)");
    return false;
  }
  if (out < lo || out > hi) {
    Error(std::string(name) + " " + text + " is outside " + FormatFloat(lo) + " to " + FormatFloat(hi));
    return false;
  }
  return true;
}

struct SiteOptions {
  std::string lat, lon, zone;
  int dsStart = -1, dsEnd = -1;
  CLI::Option* dsStartOpt = nullptr;
  CLI::Option* dsEndOpt = nullptr;

  void Add(CLI::App* app) {
    app->add_option("--lat", lat, "Latitude in degrees (-90 to 90), north positive")->required();
    app->add_option("--lon", lon, "Longitude in degrees (-180 to 180), east positive")->required();
    app->add_option("--zone", zone, "Standard time zone in hours east of UTC (e.g. 10, -9.5)")->required();
    dsStartOpt = app->add_option("--ds-start", dsStart, "Daylight-saving start rule index (0-8); needs --ds-end");
    dsEndOpt = app->add_option("--ds-end", dsEnd, "Daylight-saving end rule index (0-5); needs --ds-start");
  }

  // Fills the site of rs; false (message printed) for a bad value or only one rule index.
  bool Apply(RunState& rs) const {
    if (!NumberOption("--lat", lat, -90, 90, rs.Latitude) || !NumberOption("--lon", lon, -180, 180, rs.Longitude) ||
        !NumberOption("--zone", zone, -24, 24, rs.TimeZone)) {
      return false;
    }
    if ((dsStartOpt->count() > 0) != (dsEndOpt->count() > 0)) {
      Error("--ds-start and --ds-end go together: give both or neither");
      return false;
    }
    rs.DS_Start_Ndx = dsStartOpt->count() ? dsStart : -1;
    rs.DS_End_Ndx = dsEndOpt->count() ? dsEnd : -1;
    rs.useDS = rs.DS_Start_Ndx >= 0 && rs.DS_End_Ndx >= 0;
    rs.DS_Year = 0;
    return true;
  }
};

// ---------------------------------------------------------------- info

int CmdInfo(const std::string& folderArg, bool asJson) {
  RunState rs;
  if (!ReadFolder(folderArg, rs)) return kExitInvalidData;
  if (asJson) {
    json j;
    j["country"] = rs.Country;
    j["city"] = rs.City;
    j["longitude"] = rs.Longitude;
    j["latitude"] = rs.Latitude;
    j["north"] = rs.North;
    j["time_zone"] = rs.TimeZone;
    j["time_zone_text"] = formatTimeZone(rs.TimeZone);
    j["daylight_saving"] = DaylightSavingLabel(rs.DS_Start_Ndx, rs.DS_End_Ndx);
    j["real_size"] = rs.RealSize;
    j["surface_vertices"] = rs.Surface.size();
    j["group1_polygons"] = rs.Group1.size();
    j["group2_polygons"] = rs.Group2.size();
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }
  std::cout << LocationCaption(rs.City, rs.Country) << "\n"
            << PositionLabel(rs.Longitude, rs.Latitude) << "\n"
            << formatTimeZone(rs.TimeZone) << "\n"
            << DaylightSavingLabel(rs.DS_Start_Ndx, rs.DS_End_Ndx) << "\n\n";
  for (const std::string& line : ShowDebugData(rs, /*memoIsEmpty=*/true)) std::cout << line << "\n";
  return kExitOk;
}

// ---------------------------------------------------------------- sun, day, keydates

int CmdSun(const SiteOptions& site, const std::string& at, bool asJson) {
  RunState rs;
  if (!site.Apply(rs)) return kExitRefused;
  double dt = 0;
  if (!ParseIsoDateTime(at, dt)) return Error("--at '" + at + "' is not a local time YYYY-MM-DDTHH:MM[:SS]");
  double altitude = 0, azimuth = 0;
  CalcSun(rs, dt, altitude, azimuth);
  if (asJson) {
    json j;
    j["altitude"] = altitude;
    j["azimuth"] = azimuth;
    std::cout << Dump(j) << "\n";
  } else {
    std::cout << "altitude " << FormatFloat(altitude) << "\nazimuth " << FormatFloat(azimuth) << "\n";
  }
  return kExitOk;
}

int CmdDay(const SiteOptions& site, const std::string& dateText, bool asJson) {
  RunState rs;
  if (!site.Apply(rs)) return kExitRefused;
  double date = 0;
  if (!ParseIsoDate(dateText, date)) return Error("--date '" + dateText + "' is not a date YYYY-MM-DD");
  bool adjusted = false;
  double sunrise = 0, sunset = 0;
  CalcSunriseSunset(rs, rs.Latitude, rs.Longitude, date, rs.TimeZone, sunrise, sunset,
                    [&](const std::string& message) {
                      adjusted = true;
                      std::cerr << "warning: " << ConsoleText(message) << "\n";
                    });
  // both ends are whole seconds; their midpoint may carry a half second
  const double noon = (sunrise + sunset) / 2;
  if (asJson) {
    json j;
    j["sunrise"] = FormatIsoDateTime(sunrise);
    j["sunset"] = FormatIsoDateTime(sunset);
    j["solar_noon"] = FormatIsoDateTime(noon);
    j["latitude_adjusted"] = adjusted;
    std::cout << Dump(j) << "\n";
  } else {
    std::cout << "sunrise    " << FormatIsoDateTime(sunrise) << "\nsolar noon " << FormatIsoDateTime(noon)
              << "\nsunset     " << FormatIsoDateTime(sunset) << "\n";
  }
  return kExitOk;
}

int CmdKeyDates(int year, const std::string& zoneText, bool asJson) {
  double zone = 0;
  if (!zoneText.empty() && !NumberOption("--zone", zoneText, -24, 24, zone)) return kExitRefused;
  if (year < 2020 || year > 3000) {
    std::cerr << "note: key dates are computed for the years 2020 to 3000; year " << year << " gives those of "
              << (year < 2020 ? 2020 : 3000) << "\n";
  }
  struct Event {
    const char* key;
    const char* label;
    KeyDateTp k;
  };
  const Event events[] = {{"march_equinox", "March equinox", KeyDateTp::AutumnEquinox},
                          {"june_solstice", "June solstice", KeyDateTp::WinterSolstice},
                          {"september_equinox", "September equinox", KeyDateTp::SpringEquinox},
                          {"december_solstice", "December solstice", KeyDateTp::SummerSolstice}};
  KeyDatePickers pickers = FillKeyDatePickers(year, zone);
  if (asJson) {
    json j;
    for (const Event& e : events) j[e.key] = FormatIsoDateTime(calcKeyDate(e.k, year, zone));
    json list = json::array();
    for (size_t i = 0; i < 8; ++i) {
      list.push_back({{"date", FormatIsoDate(pickers.dates[i])}, {"checked", pickers.checked[i]}});
    }
    j["pickers"] = list;
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }
  for (const Event& e : events) {
    std::string label = e.label;
    label.resize(18, ' ');
    std::cout << label << FormatIsoDateTime(calcKeyDate(e.k, year, zone)) << "\n";
  }
  std::cout << "\nSpecific dates:\n";
  for (size_t i = 0; i < 8; ++i) {
    std::cout << "  " << (pickers.checked[i] ? "[x] " : "[ ] ") << FormatIsoDate(pickers.dates[i]) << "\n";
  }
  return kExitOk;
}

// ---------------------------------------------------------------- make-exchange

int CmdMakeExchange(const std::string& scenePath, const std::string& folderArg) {
  std::string text;
  Status st = ReadWholeFile(scenePath, text, size_t{64} << 20);
  if (!st.ok()) return Error(scenePath + ": " + st.message());
  Scene scene;
  st = ParseScene(text, scene);
  if (!st.ok()) return Error(scenePath + ": " + st.message());
  std::error_code ec;
  if (!folderArg.empty()) std::filesystem::create_directories(folderArg, ec);
  if (ec) return Error(folderArg + ": " + ec.message());
  const std::string folder = NormaliseExchangeFolder(folderArg);
  st = WriteExchangeFolder(folder, scene.settings, scene.side, scene.surface, scene.group1, scene.group2);
  if (!st.ok()) return Error(folder + ": " + st.message());
  // the folder must read back as the main program will read it
  RunState rs;
  st = ReadExchangeFolder(folder, rs);
  if (!st.ok()) return Error(folder + ": written, but does not read back: " + st.message());
  std::cout << "wrote " << folder << kSettingsFile << ", " << kSurfaceFile << ", " << kGroup1File << ", "
            << kGroup2File << ": face of " << rs.Surface.size() << " vertices, " << rs.Group1.size()
            << " existing and " << rs.Group2.size() << " new polygons\n";
  return kExitOk;
}

// ---------------------------------------------------------------- shade

struct ShadeOptions {
  std::string folder;
  std::string altitude, azimuth;  // a sun position, or
  std::string at;                 // a local clock time
  int speed = 5;
  bool json = false;
  std::string picture;  // the snapshot as .png or .svg
  bool points = false;
};

int CmdShade(const ShadeOptions& o) {
  const bool bySun = !o.altitude.empty() || !o.azimuth.empty();
  if (bySun == !o.at.empty()) return Error("give the sun by --altitude and --azimuth, or a local time by --at");
  if (o.points && o.picture.empty()) return Error("--points applies to --png only");
  double altitude = 0, azimuth = 0, at = 0;
  if (bySun) {
    if (o.altitude.empty() || o.azimuth.empty()) return Error("--altitude and --azimuth go together");
    if (!NumberOption("--altitude", o.altitude, -90, 90, altitude) ||
        !NumberOption("--azimuth", o.azimuth, -360, 360, azimuth)) {
      return kExitRefused;
    }
  } else if (!ParseIsoDateTime(o.at, at)) {
    return Error("--at '" + o.at + "' is not a local time YYYY-MM-DDTHH:MM[:SS]");
  }
  if (!o.picture.empty() && !render::IsPictureFile(o.picture)) {
    return Error("--png '" + o.picture + "': the picture must end in .png or .svg");
  }
  RunState rs;
  if (!ReadFolder(o.folder, rs)) return kExitInvalidData;
  rs.SpeedSetting = o.speed;
  rs.setDebug(false);
  PrepareGeometry(rs, ProgramDir(), /*memoIsEmpty=*/true);
  SampleGrid grid;
  if (!BuildRunGrid(grid, rs.Surface, o.speed)) return Error(GridMemoryMessage(grid, o.speed));
  if (grid.PntsInSurface == 0) {
    return Error("no sample point lies inside the face: it has no area at this speed setting");
  }
  const ShadowSnapshot snap = bySun ? SnapshotAtSun(rs, std::move(grid), altitude, azimuth)
                                    : SnapshotAtTime(rs, std::move(grid), at);
  const TProcessResult r = snap.result;
  const char* name = r == TProcessResult::ProcessOK   ? "ProcessOK"
                     : r == TProcessResult::WrongFace ? "WrongFace"
                                                      : "ProcessError";
  const bool ok = r == TProcessResult::ProcessOK;
  if (!o.picture.empty()) {
    const std::string caption = LocationCaption(rs.City, rs.Country) +
                                (bySun ? " - altitude " + o.altitude + "°, azimuth " + o.azimuth + "°" : " - " + o.at);
    const Status saved =
        render::SaveFigure(render::SnapshotFigure(snap, DescribeFace(rs), o.points, caption), o.picture);
    if (!saved.ok()) return Error(saved.message());
  }
  if (o.json) {
    json j;
    j["result"] = name;
    if (!bySun) {
      j["altitude"] = snap.altitude;
      j["azimuth"] = snap.azimuth;
    }
    // a face the sun does not reach has no shading figures
    j["group1"] = ok ? json(snap.pctA) : json(nullptr);
    j["group2"] = ok ? json(snap.pctB) : json(nullptr);
    j["combined"] = ok ? json(snap.pctTot) : json(nullptr);
    j["increase"] = ok ? json(snap.pctTot - snap.pctA) : json(nullptr);
    j["points_inside"] = snap.grid.PntsInSurface;
    j["columns"] = snap.grid.nx;
    j["rows"] = snap.grid.ny;
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }
  if (!bySun) {
    std::cout << "altitude " << FormatFloat(snap.altitude) << "\nazimuth  " << FormatFloat(snap.azimuth) << "\n";
  }
  std::cout << "result   " << name << "\n";
  if (ok) {
    std::cout << "group 1  " << FormatFloat(snap.pctA) << " %\ngroup 2  " << FormatFloat(snap.pctB)
              << " %\ncombined " << FormatFloat(snap.pctTot) << " %\nincrease "
              << FormatFloat(snap.pctTot - snap.pctA) << " %\n";
  }
  std::cout << "grid     " << snap.grid.nx << " x " << snap.grid.ny << ", " << snap.grid.PntsInSurface
            << " points inside the face\n";
  if (!o.picture.empty()) std::cerr << "Picture: " << o.picture << "\n";
  return kExitOk;
}

// ---------------------------------------------------------------- run

// What the stop signals need, and nothing more: the run's stop flag and the
// first signal that asked for a stop (0 none).
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};  // set while a run's state exists
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// SIGINT, SIGTERM and SIGHUP all act as Stop: the worker finishes its current
// step, the output is completed and renamed into place, and the program exits
// with 128 + the signal's number.
extern "C" void OnStopSignal(int sig) {
  // only lock-free atomics: async-signal-safe
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, sig, std::memory_order_acq_rel);
  if (std::atomic<bool>* flag = g_stopFlag.load(std::memory_order_acquire)) {
    flag->store(true, std::memory_order_release);
  }
}

bool StopSignalled() { return g_stopSignal.load(std::memory_order_acquire) != 0; }

// The exit status of a run stopped by a signal (130 when none is known).
int StoppedStatus() {
  const int sig = g_stopSignal.load(std::memory_order_acquire);
  return 128 + (sig != 0 ? sig : SIGINT);
}

// Installs OnStopSignal for the stop signals. A signal the program was
// started with ignored (nohup, a background job) stays ignored.
void InstallStopHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: an interrupted prompt reads as a cancel
    sigaction(sig, &sa, nullptr);
  }
}

int TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

// The console's side of a run: status lines and messages on stderr, in the
// order the engine gives them, or a progress bar on a terminal. Output is
// held until Release(), so that the Start's own lines come first.
class ConsoleHost : public RunHost {
 public:
  ConsoleHost(bool showLines, bool showBar) : showLines_(showLines), showBar_(showBar) {}

  void SetSchedule(std::vector<int> stepsPerDate) {
    std::lock_guard<std::mutex> lk(mu_);
    progress_ = RunProgress(std::move(stepsPerDate));
  }

  void StatusLine(const std::string& line) override {
    std::lock_guard<std::mutex> lk(mu_);
    progress_.OnStatusLine(line);
    if (line == kStoppedByUser) stopLinePrinted_ = showLines_;
    if (showLines_) Emit(line);
  }

  // Errors (a refused or failed run says why) are shown even when status lines are not.
  void ShowMessage(MessageKind kind, const std::string& text) override {
    std::lock_guard<std::mutex> lk(mu_);
    (void)kind;
    Emit(ConsoleText(text));
  }

  void SetButtonsIdle() override {}

  void RunEnded(RunOutcome outcome, bool everyStepRan) override {
    std::lock_guard<std::mutex> lk(mu_);
    outcome_ = outcome;
    everyStepRan_ = everyStepRan;
    if (outcome == RunOutcome::Stopped && !stopLinePrinted_) Emit(kStoppedByUser);
    ended_ = true;
    cv_.notify_all();
  }

  // Prints what was held and everything from now on.
  void Release() {
    std::lock_guard<std::mutex> lk(mu_);
    released_ = true;
    for (const std::string& line : held_) Print(line);
    held_.clear();
    DrawBar();
  }

  // Waits up to the given time for the end of the run; redraws the bar.
  bool WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return ended_; });
    DrawBar();
    return ended_;
  }

  void FinishBar() {
    std::lock_guard<std::mutex> lk(mu_);
    if (barShown_) {
      // every date is done once the run completed
      if (outcome_ == RunOutcome::Completed) progress_.Complete();
      DrawBar();
      std::cerr << "\n";
      barShown_ = false;
    }
    showBar_ = false;
  }

  // Read after the worker has been joined.
  RunOutcome outcome() const { return outcome_; }
  bool everyStepRan() const { return everyStepRan_; }

 private:
  void Emit(const std::string& line) {
    if (!released_) {
      held_.push_back(line);
      return;
    }
    Print(line);
    DrawBar();
  }
  void Print(const std::string& line) {
    if (barShown_) std::cerr << "\r\x1b[K";
    barShown_ = false;
    std::cerr << line << "\n";
  }
  void DrawBar() {
    if (!showBar_ || !released_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::cerr << "\r"
              << ProgressLine(progress_.datesDone(), progress_.datesTotal(), progress_.stepsDone(),
                              progress_.stepsTotal(), elapsed, TerminalWidth() - 1)
              << "\x1b[K"
              << std::flush;
    barShown_ = true;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool showLines_, showBar_;
  bool released_ = false, barShown_ = false, ended_ = false;
  bool stopLinePrinted_ = false;
  RunOutcome outcome_ = RunOutcome::Failed;  // until the worker says otherwise
  bool everyStepRan_ = false;
  std::vector<std::string> held_;
  RunProgress progress_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct RunOptions {
  std::string folder;
  std::string from, to, every = "day";
  std::vector<std::string> dates;
  std::optional<int> keyDatesYear;
  bool keyDates = false;
  std::string start = "sunrise", stop = "sunset";
  int interval = 15;
  bool anchorNoon = false;
  int speed = 5;
  int minAltitude = 1;
  bool noBlankLines = false;
  bool debug = false;
  std::string output;
  std::string ifExists;
  std::optional<std::string> sheet;
  bool open = false;
  bool summary = false;
  bool json = false;
  std::string maps;    // folder for the sun-hours maps
  std::string charts;  // folder for the shading charts, one per date
  std::string pictureFormat = "png";
};

bool EndsWithXlsx(const std::string& name) {
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".xlsx";
}

// The sheet name as the workbook has it (exact match first, then ignoring
// case as the spreadsheet programs do), or "" when none matches.
std::string ExistingSheet(const std::string& name, const std::vector<std::string>& sheets) {
  for (const std::string& s : sheets) {
    if (s == name) return s;
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const std::string& s : sheets) {
    if (lower(s) == lower(name)) return s;
  }
  return "";
}

PromptAnswer AppendAnswer(const std::string& sheetName, bool workbook, const std::vector<std::string>& sheets) {
  PromptAnswer a;
  a.result = 10;
  if (!workbook) return a;
  const std::string existing = sheetName.empty() ? "" : ExistingSheet(sheetName, sheets);
  a.sheetName = existing.empty() ? sheetName : existing;
  a.newSheet = existing.empty();
  return a;
}

// Asks on the terminal; cancel on end of input or an interrupted read.
PromptAnswer AskOnTerminal(const std::string& fileName, bool workbook, const std::vector<std::string>& sheets,
                           const std::optional<std::string>& sheetOption) {
  std::cerr << fileName << " already exists.  Select one of the options below to choose how to proceed\n"
            << "  r  REPLACE (overwrite the existing file)\n"
            << (workbook ? "  a  APPEND add data to the end of an existing sheet, or create a new sheet\n"
                         : "  a  APPEND data to the end of the existing file\n")
            << "  c  Cancel\n";
  for (;;) {
    std::cerr << "Choice [r/a/c]: " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || StopSignalled()) return PromptAnswer{};
    if (answer == "r" || answer == "R") return PromptAnswer{1, "", false};
    if (answer == "c" || answer == "C") return PromptAnswer{};
    if (answer == "a" || answer == "A") break;
  }
  if (!workbook) return AppendAnswer("", false, sheets);
  if (sheetOption) return AppendAnswer(*sheetOption, true, sheets);
  std::cerr << "Sheets of the workbook:\n";
  for (const std::string& s : sheets) std::cerr << "  " << s << "\n";
  std::cerr << "Sheet Name (an existing sheet to append to it, a new name for a new sheet,\n"
               "empty for a new sheet with the default name): "
            << std::flush;
  std::string name;
  if (!std::getline(std::cin, name) || StopSignalled()) return PromptAnswer{};
  return AppendAnswer(name, true, sheets);
}

// Hands a file to the desktop without a shell, detached from this process.
void OpenWithDesktop(const std::string& file) {
  bool found = false;
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t pos = 0;
    while (!found) {
      size_t colon = p.find(':', pos);
      std::string dir = p.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      if (!dir.empty() && ::access((dir + "/xdg-open").c_str(), X_OK) == 0) found = true;
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  if (!found) {
    std::cerr << "xdg-open was not found: open " << file << " yourself\n";
    return;
  }
  std::cerr << "Opening " << file << " with the desktop\n";
  const pid_t child = ::fork();
  if (child < 0) {
    std::cerr << "could not start xdg-open: " << SystemErrorText(errno) << "\n";
    return;
  }
  if (child == 0) {
    // a second fork leaves the opener to init, so no zombie and no tie to our terminal
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    std::vector<char> arg(file.begin(), file.end());
    arg.push_back('\0');
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    ::execvp(prog, argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

// ---- sun-hours summary

nlohmann::ordered_json SummaryJson(const StudySummary& s) {
  using oj = nlohmann::ordered_json;
  const auto hours = [](const SunHours& h) { return oj{{"full", h.full}, {"half", h.half}, {"any", h.any}}; };
  const auto groups = [&](const DateSummary& d) {
    return oj{{"existing", hours(d.existing)}, {"with_proposal", hours(d.with_proposal)}, {"lost", hours(d.lost)}};
  };
  oj dates = oj::array();
  for (const DateSummary& d : s.dates) {
    oj one = oj{{"date", FormatIsoDate(d.date)}};
    one.update(groups(d));
    dates.push_back(std::move(one));
  }
  // the keys stay as scripts know them; "complete" and "stopped_after" say
  // whether the figures cover the whole run
  oj out = oj{{"complete", s.complete}};
  if (!s.complete) out["stopped_after"] = s.lastStep != 0 ? oj(FormatIsoDateTime(s.lastStep)) : oj(nullptr);
  out["dates"] = std::move(dates);
  out["total"] = groups(s.total);
  return out;
}

void PrintSummaryTable(const StudySummary& s) {
  const auto row = [](const std::string& label, const DateSummary& d) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-10s  %6.2f %6.2f %6.2f  %6.2f %6.2f %6.2f  %6.2f %6.2f %6.2f", label.c_str(),
                  d.existing.full, d.existing.half, d.existing.any, d.with_proposal.full, d.with_proposal.half,
                  d.with_proposal.any, d.lost.full, d.lost.half, d.lost.any);
    std::cout << buf << "\n";
  };
  const std::string note = IncompleteNote(s);
  if (!note.empty()) std::cout << note << "\n";
  std::cout << "Sun hours     Existing (group 1)    Existing + proposal   Lost\n"
            << "Date          full   half    any    full   half    any    full   half    any\n";
  for (const DateSummary& d : s.dates) row(FormatIsoDate(d.date), d);
  row("Total", s.total);
}

// A line naming the study for the pictures.
std::string StudyCaption(const RunOptions& o, const RunState& rs, const StartRequest& req) {
  std::string when;
  if (!req.dates.specificDates) {
    when = FormatIsoDate(req.dates.startDate) + " to " + FormatIsoDate(req.dates.endDate);
    if (o.every != "day") when += " every " + o.every;
  } else {
    int n = 0;
    for (size_t i = 0; i < 8; ++i) {
      if (!req.dates.checked[i]) continue;
      when += (n++ ? ", " : "") + FormatIsoDate(req.dates.pickers[i]);
    }
  }
  return LocationCaption(rs.City, rs.Country) + " - " + when + ", " + o.start + " to " + o.stop + ", every " +
         std::to_string(req.interval) + " min";
}

// The sun-hours maps and the charts a finished run asked for.
Status WritePictures(const RunOptions& o, const RunState& rs, const StartRequest& req) {
  namespace fs = std::filesystem;
  const std::string ext = "." + o.pictureFormat;
  const std::string caption = StudyCaption(o, rs, req);
  if (req.sunMap) {
    const FaceView face = DescribeFace(rs);
    for (render::MapKind kind :
         {render::MapKind::Existing, render::MapKind::WithProposal, render::MapKind::Lost}) {
      const std::string path =
          (fs::path(o.maps) / fs::path(render::SunMapFileName(kind)).replace_extension(ext)).string();
      const Status st = render::SaveFigure(render::SunMapFigure(*req.sunMap, face, kind, caption), path);
      if (!st.ok()) return st;
    }
    if (req.sunMap->empty()) std::cerr << "note: the sun-hours maps are empty: " << kSunMapLeftOut << "\n";
    std::cerr << "Maps: " << o.maps << "\n";
  }
  if (req.rows) {
    const bool twoGroups = !rs.Group2.empty();
    // one chart per pass over a date, also a date without steps (a date
    // given twice gets a second picture); steps after midnight stay with
    // the date they belong to
    std::vector<std::string> written;
    const std::vector<ResultRow>& rows = *req.rows;
    size_t next = 0;
    for (const double date : RunDatesOf(req)) {
      std::vector<ResultRow> day;
      while (next < rows.size() && StudyDateOf(rows[next]) == date) day.push_back(rows[next++]);
      std::string name = "shading-" + FormatIsoDate(date);
      const auto seen = std::count(written.begin(), written.end(), name);
      written.push_back(name);
      if (seen > 0) name += "-" + std::to_string(seen + 1);
      const std::string path = (fs::path(o.charts) / (name + ext)).string();
      const Status st = render::SaveFigure(render::ShadingChartFigure(day, date, twoGroups, caption), path);
      if (!st.ok()) return st;
    }
    std::cerr << "Charts: " << o.charts << " (" << written.size() << ")\n";
  }
  return Status::OK();
}

int CmdRun(const RunOptions& o) {
  RunState rs;
  if (!ReadFolder(o.folder, rs)) return kExitInvalidData;

  StartRequest req;
  // ---- dates
  const bool range = !o.from.empty() || !o.to.empty();
  const int modes = (range ? 1 : 0) + (o.dates.empty() ? 0 : 1) + (o.keyDates ? 1 : 0);
  if (modes == 0) return Error("choose the dates: --from and --to, --date (up to 8 times) or --key-dates [YEAR]");
  if (modes > 1) return Error("choose one way to give the dates: --from/--to, --date or --key-dates");
  if (range) {
    if (o.from.empty() || o.to.empty()) return Error("a date range needs both --from and --to");
    if (!ParseIsoDate(o.from, req.dates.startDate)) return Error("--from '" + o.from + "' is not a date YYYY-MM-DD");
    if (!ParseIsoDate(o.to, req.dates.endDate)) return Error("--to '" + o.to + "' is not a date YYYY-MM-DD");
    req.freqNdx = FrequencyIndex(o.every);
    if (req.freqNdx < 0) return Error("--every '" + o.every + "' is not allowed: use day, 2days, week or month");
    req.dates.specificDates = false;
  } else if (!o.dates.empty()) {
    if (o.dates.size() > 8) return Error("--date may be given at most 8 times");
    req.dates.specificDates = true;
    for (size_t i = 0; i < o.dates.size(); ++i) {
      if (!ParseIsoDate(o.dates[i], req.dates.pickers[i])) {
        return Error("--date '" + o.dates[i] + "' is not a date YYYY-MM-DD");
      }
      req.dates.checked[i] = true;
    }
  } else {
    const int year = o.keyDatesYear ? *o.keyDatesYear : YearOf(Today());
    if (year < 2020 || year > 3000) return Error("--key-dates: the year must be from 2020 to 3000");
    KeyDatePickers p = FillKeyDatePickers(year, rs.TimeZone);
    req.dates.specificDates = true;
    req.dates.pickers = p.dates;
    req.dates.checked = p.checked;
  }
  if (!range && o.every != "day") return Error("--every applies to a date range (--from/--to) only");

  // ---- times
  Status st = ParseStartTime(o.start, req.startNdx);
  if (!st.ok()) return Error(st.message());
  st = ParseStopTime(o.stop, req.stopNdx);
  if (!st.ok()) return Error(st.message());
  if (StopBeforeStart(req.startNdx, req.stopNdx)) return Error(kStopBeforeStartTime);
  req.interval = o.interval;
  req.solarAnchor = o.anchorNoon;
  req.speed = o.speed;
  req.blankLines = !o.noBlankLines;

  // ---- output
  req.FileName = o.output.empty() ? SuggestedOutputFile(rs) : o.output;
  if (req.FileName.empty()) return Error("the exchange folder suggests no output file: give one with -o FILE");
  req.usingExcel = EndsWithXlsx(req.FileName);
  if (o.sheet && !req.usingExcel) return Error("--sheet applies to workbook output (.xlsx) only");
  if (o.sheet && !FileExists(req.FileName)) {
    std::cerr << "note: " << req.FileName << " does not exist yet; --sheet has no effect on a new workbook\n";
  }
  req.dataDir = ProgramDir();
  req.dumpDir = ProgramDir();
  if (o.json && !o.summary) return Error("--json applies to --summary only");
  if (o.summary) {
    req.summary = std::make_shared<StudySummary>();
    req.summaryFile = true;  // NAME.summary.csv, or a Summary sheet in the workbook
  }
  if (!o.maps.empty()) req.sunMap = std::make_shared<SunMap>();
  if (!o.charts.empty()) req.rows = std::make_shared<std::vector<ResultRow>>();
  // picture folders are checked before the run, not after an hour of work
  for (const std::string* dir : {&o.maps, &o.charts}) {
    if (dir->empty()) continue;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (!std::filesystem::is_directory(*dir)) {
      return Error("cannot use " + *dir + " as a folder for pictures" + (ec ? ": " + ec.message() : ""));
    }
  }

  rs.setDebug(o.debug);
  rs.setMinAltitude(o.minAltitude);

  const bool stderrTty = ::isatty(STDERR_FILENO) == 1;
  const bool stdinTty = ::isatty(STDIN_FILENO) == 1;
  const bool showLines = o.debug || !stderrTty;
  ConsoleHost host(showLines, stderrTty);

  // the diagnostic report of the received data, as the window lists it at start-up
  if (o.debug) {
    for (const std::string& line : ShowDebugData(rs, /*memoIsEmpty=*/true)) std::cerr << line << "\n";
  }
  req.memoIsEmpty = !o.debug;

  bool refusedNonInteractive = false;
  ExistingFilePrompt prompt = [&](const std::string& fileName, bool workbook,
                                  const std::vector<std::string>& sheets) -> PromptAnswer {
    if (o.ifExists == "replace") return PromptAnswer{1, "", false};
    if (o.ifExists == "cancel") return PromptAnswer{};
    if (o.ifExists == "append") return AppendAnswer(o.sheet.value_or(""), workbook, sheets);
    if (stdinTty) return AskOnTerminal(fileName, workbook, sheets, o.sheet);
    refusedNonInteractive = true;
    return PromptAnswer{};
  };

  // the handlers outlive this run's state: they must not reach it once it is gone
  struct StopFlagScope {
    explicit StopFlagScope(std::atomic<bool>& flag) { g_stopFlag.store(&flag, std::memory_order_release); }
    ~StopFlagScope() { g_stopFlag.store(nullptr, std::memory_order_release); }
    StopFlagScope(const StopFlagScope&) = delete;
    StopFlagScope& operator=(const StopFlagScope&) = delete;
  } stopFlagScope(rs.stopRequested);
  InstallStopHandlers();
  // a closed pipe on stderr must not kill a run half-way through its output file
  std::signal(SIGPIPE, SIG_IGN);

  StartOutcome out = StartRun(rs, host, req, prompt);
  if (!out.started) {
    host.Release();
    for (const std::string& line : out.memoLines) std::cerr << line << "\n";
    if (!out.errorMessage.empty()) return Error(out.errorMessage);
    if (refusedNonInteractive) {
      return Error(req.FileName +
                   " already exists: choose what to do with --if-exists replace, --if-exists append or "
                   "--if-exists cancel");
    }
    if (StopSignalled()) return StoppedStatus();
    return Error("cancelled: " + req.FileName + " was left as it was");
  }
  // a stop signal during preparation counts once the worker runs
  if (StopSignalled()) rs.requestStop();

  if (stderrTty) {
    // step counts for the progress bar (on a run state of their own: the worker owns rs's cache)
    host.SetSchedule(StepSchedule(rs, req));
  }
  {
    // the Start's own lines precede the worker's
    if (showLines) {
      for (const std::string& line : out.memoLines) std::cerr << line << "\n";
    }
    host.Release();
  }
  while (!host.WaitEnded(std::chrono::milliseconds(200))) {
    if (out.worker->Finished()) break;
  }
  out.worker->Join();
  host.FinishBar();

  // The worker says how the run ended; a failure was already printed with its
  // reason. A signal that came after the last step (during the final save)
  // stopped nothing: the run completed and every row is in the file.
  int rc = kExitRefused;
  if (host.outcome() == RunOutcome::Completed) rc = kExitOk;
  if (host.outcome() == RunOutcome::Stopped) rc = StoppedStatus();
  if (rc != kExitRefused && FileExists(req.FileName)) {
    std::cerr << "Output: " << req.FileName << "\n";
    if (o.open) OpenWithDesktop(req.FileName);
  }
  if (rc == kExitOk && (req.sunMap || req.rows)) {
    const Status drawn = WritePictures(o, rs, req);
    if (!drawn.ok()) return Error(drawn.message());
  } else if (req.sunMap || req.rows) {
    std::cerr << "No pictures: the run did not complete\n";
  }
  if (req.summary) {
    // the worker has been joined and has said whether it reached every step:
    // a stopped run's figures are printed too, marked as covering part of it;
    // a failed one's only when every step ran and just a file could not be written
    if (rc == kExitRefused && !host.everyStepRan()) {
      std::cerr << "No summary: the run did not complete\n";
      return rc;
    }
    if (o.json) {
      std::cout << SummaryJson(*req.summary).dump(2) << "\n";
    } else {
      PrintSummaryTable(*req.summary);
    }
    if (!req.summary->complete) std::cerr << IncompleteNote(*req.summary) << "\n";
    const std::string where = req.usingExcel ? req.FileName : SummaryCsvPath(req.FileName);
    if ((rc == kExitOk || !req.summary->complete) && FileExists(where)) {
      std::cerr << "Summary: " << (req.usingExcel ? "sheet \"Summary\" in " + req.FileName : where) << "\n";
    }
  }
  return rc;
}

// ---------------------------------------------------------------- main

int Main(int argc, char** argv) {
  CLI::App app{"Umbrascope console program: shading studies from exchange folders, without a window"};
  app.require_subcommand(1);
  app.fallthrough(false);

  // info
  std::string infoFolder;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Read an exchange folder and print the site and the received data");
  info->add_option("FOLDER", infoFolder, "Exchange folder")->required();
  info->add_flag("--json", infoJson, "Print a JSON object");

  // sun
  SiteOptions sunSite;
  std::string sunAt;
  bool sunJson = false;
  CLI::App* sun = app.add_subcommand("sun", "Sun altitude and azimuth (degrees) at a local clock time");
  sunSite.Add(sun);
  sun->add_option("--at", sunAt, "Local clock time YYYY-MM-DDTHH:MM[:SS]")->required();
  sun->add_flag("--json", sunJson, "Print a JSON object");

  // day
  SiteOptions daySite;
  std::string dayDate;
  bool dayJson = false;
  CLI::App* day = app.add_subcommand("day", "Sunrise, solar noon and sunset (local clock times) of a date");
  daySite.Add(day);
  day->add_option("--date", dayDate, "Date YYYY-MM-DD")->required();
  day->add_flag("--json", dayJson, "Print a JSON object");

  // keydates
  int kdYear = 0;
  std::string kdZone;
  bool kdJson = false;
  CLI::App* keydates =
      app.add_subcommand("keydates", "Solstices and equinoxes of a year and the eight specific dates");
  keydates->add_option("--year", kdYear, "Year (2020-3000)")->required();
  keydates->add_option("--zone", kdZone, "Standard time zone in hours east of UTC (default 0)");
  keydates->add_flag("--json", kdJson, "Print a JSON object");

  // make-exchange
  std::string meScene, meFolder;
  CLI::App* make = app.add_subcommand("make-exchange", "Write the four exchange files from a scene file (JSON)");
  make->add_option("SCENE", meScene, "Scene file (see README, Scene format)")->required();
  make->add_option("FOLDER", meFolder, "Exchange folder to write (created when missing)")->required();

  // shade
  ShadeOptions so;
  CLI::App* shade =
      app.add_subcommand("shade", "Shaded share of the face for one sun position or local time, and its picture");
  shade->add_option("FOLDER", so.folder, "Exchange folder")->required();
  shade->add_option("--altitude", so.altitude, "Sun altitude in degrees (-90 to 90)");
  shade->add_option("--azimuth", so.azimuth, "Sun azimuth in degrees clockwise from north (-360 to 360)");
  shade->add_option("--at", so.at, "Instead of the sun's position: a local time YYYY-MM-DDTHH:MM at the folder's site");
  shade->add_option("--speed", so.speed, "Speed / accuracy 0 (fastest) to 9 (most accurate), default 5")
      ->check(CLI::Range(0, 9));
  shade->add_flag("--json", so.json, "Print a JSON object");
  shade->add_option("--png", so.picture,
                    "Draw the face with the shadows of group 1, group 2 and both into FILE (.png, or .svg)");
  shade->add_flag("--points", so.points, "With --png: also draw the sample points");

  // run
  RunOptions ro;
  CLI::App* run = app.add_subcommand("run", "A whole run: every date and time step, results to CSV or .xlsx");
  run->add_option("FOLDER", ro.folder, "Exchange folder")->required();
  run->add_option("--from", ro.from, "First date of a range, YYYY-MM-DD");
  run->add_option("--to", ro.to, "Last date of a range (at most a year after --from), YYYY-MM-DD");
  run->add_option("--every", ro.every, "Step between the dates of a range: day (default), 2days, week, month")
      ->check(CLI::IsMember({"day", "2days", "week", "month"}));
  // one value per --date, so a folder after it is not taken for a date
  run->add_option("--date", ro.dates, "A specific date YYYY-MM-DD; repeat up to 8 times (processed in order)")
      ->allow_extra_args(false);
  CLI::Option* kd = run->add_option("--key-dates", ro.keyDatesYear,
                                    "The year's solstices and equinoxes (default year: the current one)")
                        ->expected(0, 1);
  run->add_option("--start", ro.start, "Start of each day: sunrise (default) or 4:00 to 17:00 in 15-minute steps");
  run->add_option("--stop", ro.stop, "End of each day: sunset (default) or 7:00 to 20:00 in 15-minute steps");
  run->add_option("--interval", ro.interval, "Minutes between time steps, 1-120 (default 15)")
      ->check(CLI::Range(1, 120));
  run->add_flag("--anchor-noon", ro.anchorNoon, "Place a time step on solar noon");
  run->add_option("--speed", ro.speed, "Speed / accuracy 0 (fastest) to 9 (most accurate), default 5")
      ->check(CLI::Range(0, 9));
  run->add_option("--min-altitude", ro.minAltitude, "Minimum sun altitude in whole degrees (default 1)")
      ->check(CLI::Range(-90, 90));
  run->add_flag("--no-blank-lines", ro.noBlankLines, "No blank line between dates");
  run->add_flag("--debug", ro.debug, "Status and diagnostic lines, geometry dumps, ProcessDebug.log");
  run->add_option("-o,--output", ro.output, "Output file (.csv, or .xlsx for a workbook); default: the folder's suggestion");
  run->add_option("--if-exists", ro.ifExists, "When the output file exists: replace, append or cancel")
      ->check(CLI::IsMember({"replace", "append", "cancel"}));
  run->add_option("--sheet", ro.sheet,
                  "Workbook append: an existing sheet to append to, or the name of a new sheet (\"\" the default name)");
  run->add_flag("--open", ro.open, "Open the finished output with the desktop (xdg-open)");
  run->add_flag("--summary", ro.summary,
                "After the run print the hours of sun per date (Existing (group 1), Existing + proposal, Lost; "
                "a stopped run's marked incomplete); with CSV output also write NAME.summary.csv beside it");
  run->add_flag("--json", ro.json, "With --summary: print the summary as one JSON object");
  run->add_option("--maps", ro.maps,
                  "After the run draw the hours of sun per point of the face into DIR: sun-hours-existing, "
                  "sun-hours-with-proposal and sun-hours-lost (DIR is created when missing)");
  run->add_option("--charts", ro.charts,
                  "After the run draw the shaded percentages against the time of day into DIR, one "
                  "shading-YYYY-MM-DD picture per date");
  run->add_option("--picture-format", ro.pictureFormat, "Pictures of --maps and --charts: png (default) or svg")
      ->check(CLI::IsMember({"png", "svg"}));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitRefused;
  }

  if (info->parsed()) return CmdInfo(infoFolder, infoJson);
  if (sun->parsed()) return CmdSun(sunSite, sunAt, sunJson);
  if (day->parsed()) return CmdDay(daySite, dayDate, dayJson);
  if (keydates->parsed()) return CmdKeyDates(kdYear, kdZone, kdJson);
  if (make->parsed()) return CmdMakeExchange(meScene, meFolder);
  if (shade->parsed()) return CmdShade(so);
  if (run->parsed()) {
    ro.keyDates = kd->count() > 0;
    return CmdRun(ro);
  }
  return kExitRefused;
}

}  // namespace
}  // namespace umbra

int main(int argc, char** argv) {
  // the user's locale governs month names and decimal separators, as in the window
  std::setlocale(LC_ALL, "");
  try {
    return umbra::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "umbrascope: " << e.what() << "\n";
    return 1;
  }
}
