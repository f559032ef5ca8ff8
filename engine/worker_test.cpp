/*
 * Runs the shadow worker from start to end on small invented studies and checks what its host and
 * its result writer were told, and in which order. Both test doubles append to one Journal, so a
 * single list shows how status lines, messages, rows and closing calls interleave. A test fills a
 * TestRun, picks a Schedule and perhaps a WriterScript that injects a stop or a failure, and hands
 * them to RunWorker, which joins the thread before it returns the Journal. The last two tests use
 * no worker: they check the limit on the number of grid points and the message shown for a refused
 * grid.
 */
#include "engine/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/geometry.h"
#include "core/textfmt.h"
#include "engine/prepare.h"
#include "solar/solar.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

// Everything the host and the writer see, in the order they see it.
struct Journal {
  // Entries are plain text: "status:" plus the line, "msg:" plus kind and text, or a bare word
  // such as "row" or "finish". EndRun adds no entry, so the expected tails below do not list it;
  // its fields are checked apart.
  std::vector<std::string> events;
  // Holds each row handed to WriteRow, also one that the writer then refuses or throws on. A run
  // whose second row fails therefore shows two rows here.
  std::vector<ResultRow> rows;
  std::vector<std::string> status;  // status lines only
  // EndRun: how often it came, and its last word
  int endRuns = 0;
  bool complete = false;
  // Stays -1 when EndRun never comes, which differs from the 0 that a run stopped before its first
  // step reports.
  double lastStep = -1;

  bool Has(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // Collects the date texts of the lines that open a date. The prefix with its two spaces is 12
  // characters long, so " Processing 01-Mar-21" gives "01-Mar-21".
  std::vector<std::string> Processing() const {
    std::vector<std::string> out;
    for (const std::string& s : status)
      if (s.rfind(" Processing ", 0) == 0) out.push_back(s.substr(12));
    return out;
  }
  // Returns the last n events, or the whole list when it is shorter. Without the min, a short
  // journal would form an iterator before begin().
  std::vector<std::string> Tail(size_t n) const {
    return std::vector<std::string>(events.end() - static_cast<std::ptrdiff_t>(std::min(n, events.size())),
                                    events.end());
  }
};

const char* KindName(MessageKind k) {
  switch (k) {
    case MessageKind::Information:
      return "Information";
    case MessageKind::Warning:
      return "Warning";
    case MessageKind::Error:
      return "Error";
  }
  return "?";
}

// Writes to the Journal without a lock. That works because the test thread reads the Journal after
// RunWorker has joined the worker.
class RecordingHost : public RunHost {
 public:
  explicit RecordingHost(Journal& j) : j_(j) {}
  void StatusLine(const std::string& line) override {
    j_.events.push_back("status:" + line);
    j_.status.push_back(line);
  }
  void ShowMessage(MessageKind kind, const std::string& text) override {
    j_.events.push_back(std::string("msg:") + KindName(kind) + ":" + text);
  }
  void RunIdle() override { j_.events.push_back("idle"); }
  void RunEnded(const RunOutcome& outcome, bool everyStepRan) override {
    // A completed run keeps the plain name, and the other codes replace it. The suffix added below
    // separates a failure with steps left undone from one such as a failed final save, which gives
    // "ended:output-failed:every-step".
    const char* name = "ended";
    switch (outcome.code) {
      case RunOutcomeCode::Completed:
        break;
      case RunOutcomeCode::Stopped:
        name = "ended:stopped";
        break;
      case RunOutcomeCode::Refused:
        name = "ended:refused";
        break;
      case RunOutcomeCode::OutputFailed:
        name = "ended:output-failed";
        break;
      case RunOutcomeCode::InternalError:
        name = "ended:internal-error";
        break;
    }
    // a completed run ran every step and a stopped one did not; a failed one may have
    j_.events.push_back(std::string(name) + (outcome.failed() && everyStepRan ? ":every-step" : ""));
  }

 private:
  Journal& j_;
};

// What the writer does at chosen rows. Row numbers count over the whole run, not per date, and
// start at 1, so the default 0 never matches.
struct WriterScript {
  WorkerOpen open = WorkerOpen::Ok;
  std::string openMessage;
  int failOnRow = 0;   // 1-based; 0 never
  int throwOnRow = 0;  // 1-based; 0 never
  int stopOnRow = 0;   // requests Stop while writing this row
  // At this row the minimum altitude goes up to 90 degrees, which puts the later steps below it.
  int raiseMinAltitudeOnRow = 0;
  bool failFinish = false;  // the final save fails
  bool stopOnFinish = false;  // requests Stop during the final save
};

// Acts out a WriterScript while recording the calls. It shares the run's controls, so it can
// request a stop or change the minimum altitude in the middle of a write, between two steps of the
// worker.
class RecordingWriter : public ResultWriter {
 public:
  RecordingWriter(Journal& j, RunControls& rs, WriterScript s) : j_(j), rs_(rs), s_(std::move(s)) {}
  WorkerOpen OpenOnWorker(std::string& message) override {
    j_.events.push_back("open");
    message = s_.openMessage;
    return s_.open;
  }
  Status WriteRow(const ResultRow& row) override {
    j_.events.push_back("row");
    // The row is recorded before the script acts, so the count n includes the current row and a
    // failing row remains in the Journal. A stop does not change the status returned: the row
    // counts as written.
    j_.rows.push_back(row);
    const int n = static_cast<int>(j_.rows.size());
    if (n == s_.stopOnRow) rs_.requestStop();
    if (n == s_.raiseMinAltitudeOnRow) rs_.setMinAltitude(90);
    if (n == s_.throwOnRow) throw std::runtime_error("disk gone");
    if (n == s_.failOnRow) return Status::Error("write failed");
    return Status::OK();
  }
  Status WriteDateSeparator() override {
    j_.events.push_back("sep");
    return Status::OK();
  }
  // Overwrites the last report and counts the calls, so a second EndRun would show up in endRuns
  // even if it carried the same values.
  void EndRun(bool complete, double lastStep) override {
    ++j_.endRuns;
    j_.complete = complete;
    j_.lastStep = lastStep;
  }
  Status Finish() override {
    j_.events.push_back("finish");
    // The stop comes before the status is returned, so the worker sees it set once the save is
    // over, when no step is left to cut short.
    if (s_.stopOnFinish) rs_.requestStop();
    return s_.failFinish ? Status::Error("disk full") : Status::OK();
  }
  void Abandon() override { j_.events.push_back("abandon"); }

 private:
  Journal& j_;
  RunControls& rs_;
  WriterScript s_;
};

// A clock bound in minutes after midnight: At(13) is 780, At(7) is 420.
constexpr DayBound At(int h, int m = 0) { return DayBound::Clock(h * 60 + m); }

// The dates and the daily window of a run. The window includes its end, so equal start and stop
// bounds give exactly one step a day, and a test about dates can expect as many rows as dates.
struct Schedule {
  double start = 0, stop = 0;
  DayBound startAt = At(13), stopAt = At(13);  // one step a day
  int interval = 15;
  DateFrequency freq = DateFrequency::Day;
};

// A run's inputs as the tests set them up: the study, the plan's options
// other than the schedule, and the controls a host holds.
struct TestRun {
  Study study;
  // RunWorker works on a copy of this plan and overwrites its dates, bounds, interval and
  // frequency from the Schedule. Setting those fields here has no effect; the date mode, the list
  // of dates, the solar anchor, the speed and the blank lines do carry over.
  RunPlan plan;
  RunControls controls;
};

// A level face in the sun, a site like Sydney without daylight saving.
void SydneyLevelFace(TestRun& rs) {
  rs.study.Latitude = -33.87;
  rs.study.Longitude = 151.21;
  rs.study.TimeZone = 10;
  rs.study.North = halfpi;
  rs.study.Surface = {point{0, 0, 0}, point{0, 1000, 0}, point{1000, 1000, 0}, point{1000, 0, 0}};
  // The point lies above the face, at z = 100 against 0, which selects the upper side as the one
  // the sun must reach.
  rs.study.SurfaceSide = point{500, 500, 100};
  rs.plan.SpeedSetting = 0;
  rs.plan.BlankLines = true;
  // With -90 no step is dropped for a low sun, even at 04:00, so the number of rows follows from
  // the clock times alone. Tests about altitude set their own minimum.
  rs.controls.setMinAltitude(-90);
  PrepareGeometry(rs.study, false, "");
}

// Runs one worker on a real thread and returns what was recorded. The Journal and the host are
// declared before the worker and so are destroyed after it, and the controls belong to the caller:
// the worker holds references to them and must not outlive them.
Journal RunWorker(TestRun& rs, const Schedule& s, WriterScript script = {}) {
  Journal j;
  RecordingHost host(j);
  RunPlan plan = rs.plan;
  plan.startDate = s.start;
  plan.stopDate = s.stop;
  plan.start = s.startAt;
  plan.stop = s.stopAt;
  plan.step_min = s.interval;
  plan.frequency = s.freq;
  TProcessThrd w(rs.study.site(), rs.study.scene(), plan, rs.controls, host,
                 std::make_unique<RecordingWriter>(j, rs.controls, std::move(script)));
  w.Start();
  w.Join();
  EXPECT_TRUE(w.Finished());
  return j;
}

double D(int y, unsigned m, unsigned d) { return EncodeDate(y, m, d); }
// Milliseconds after midnight, rounded because a time of day is a binary fraction of a day: 13:00
// is 0.541666... and comes out as exactly 46,800,000. The tests compare these integers instead of
// doubles.
long long MsOfDay(double t) { return std::llround((t - std::floor(t)) * MSecsPerDay); }
constexpr long long kMin = 60000;

TEST(WorkerDates, RangesAndFrequencies) {
  struct Case {
    const char* name;
    double start, stop;
    DateFrequency freq;
    std::vector<std::string> dates;
  };
  // The stop date counts when a step lands on it, and a step beyond it is dropped: weekly from the
  // 1st ends at the 15th, as the 22nd is past the 20th. Monthly steps go on from the date reached,
  // not from the first one: the 31st becomes 28 February, and the later months keep the 28th.
  const Case cases[] = {
      {"one day", D(2021, 3, 1), D(2021, 3, 1), DateFrequency::Day, {"01-Mar-21"}},
      {"every day", D(2021, 3, 1), D(2021, 3, 3), DateFrequency::Day, {"01-Mar-21", "02-Mar-21", "03-Mar-21"}},
      {"every second day", D(2021, 3, 1), D(2021, 3, 3), DateFrequency::TwoDays, {"01-Mar-21", "03-Mar-21"}},
      {"weekly", D(2021, 3, 1), D(2021, 3, 20), DateFrequency::Week, {"01-Mar-21", "08-Mar-21", "15-Mar-21"}},
      {"monthly from the 31st", D(2021, 1, 31), D(2021, 5, 31), DateFrequency::Month,
       {"31-Jan-21", "28-Feb-21", "28-Mar-21", "28-Apr-21", "28-May-21"}},
  };
  for (const Case& c : cases) {
    TestRun rs;
    SydneyLevelFace(rs);
    Schedule s;
    s.start = c.start;
    s.stop = c.stop;
    s.freq = c.freq;
    const Journal j = RunWorker(rs, s);
    EXPECT_EQ(j.Processing(), c.dates) << c.name;
    ASSERT_EQ(j.rows.size(), c.dates.size()) << c.name;
    for (const ResultRow& r : j.rows) {
      EXPECT_EQ(MsOfDay(r.time), 13 * 60 * kMin) << c.name;
      EXPECT_EQ(r.result, TProcessResult::ProcessOK) << c.name;
    }
    // One separator follows each date, the last one included, so their number equals that of the
    // dates and not one less.
    EXPECT_EQ(std::count(j.events.begin(), j.events.end(), "sep"),
              static_cast<std::ptrdiff_t>(c.dates.size()))
        << c.name;
  }
}

TEST(WorkerDates, SpecificDatesInListOrder) {
  // The list is neither sorted nor cut to the start and stop dates: a later day may come before an
  // earlier one, and the year may go back.
  TestRun rs;
  SydneyLevelFace(rs);
  rs.plan.dateMode = DateMode::List;
  rs.plan.Dates = {D(2021, 3, 10), D(2021, 3, 2), D(2020, 12, 25)};
  Schedule s;
  s.start = D(2030, 1, 1);  // ignored with specific dates
  s.stop = D(2030, 1, 1);
  const Journal j = RunWorker(rs, s);
  EXPECT_EQ(j.Processing(), (std::vector<std::string>{"10-Mar-21", "02-Mar-21", "25-Dec-20"}));
  ASSERT_EQ(j.rows.size(), 3u);
  EXPECT_EQ(std::floor(j.rows[2].time), D(2020, 12, 25));
}

TEST(WorkerDates, BlankRowsOnlyWhenWanted) {
  TestRun rs;
  SydneyLevelFace(rs);
  rs.plan.BlankLines = false;
  Schedule s;
  s.start = D(2021, 3, 1);
  s.stop = D(2021, 3, 2);
  const Journal j = RunWorker(rs, s);
  EXPECT_EQ(j.rows.size(), 2u);
  EXPECT_FALSE(j.Has("sep"));
}

TEST(WorkerSteps, FixedClockTimes) {
  struct Case {
    const char* name;
    DayBound start, stop;
    int interval;
    std::vector<long long> minutes;  // of the rows, after midnight
  };
  // A step that falls on the stop time is kept: 420 + 4 * 45 = 600. With 50 minutes the last step
  // is 570, because 620 would be past 600. A window that ends before it starts gives no rows and
  // is not an error.
  const Case cases[] = {
      {"04:00 to 07:00 hourly, end included", At(4), At(7), 60, {240, 300, 360, 420}},
      {"17:00 to 20:00 hourly", At(17), At(20), 60, {1020, 1080, 1140, 1200}},
      {"07:00 to 10:00 every 45 minutes, end on a step", At(7), At(10), 45, {420, 465, 510, 555, 600}},
      {"07:00 to 10:00 every 50 minutes", At(7), At(10), 50, {420, 470, 520, 570}},
      {"stop before the first step", At(17), At(7), 15, {}},
  };
  for (const Case& c : cases) {
    TestRun rs;
    SydneyLevelFace(rs);
    Schedule s;
    s.start = s.stop = D(2021, 6, 21);
    s.startAt = c.start;
    s.stopAt = c.stop;
    s.interval = c.interval;
    const Journal j = RunWorker(rs, s);
    std::vector<long long> got;
    // The division drops the remainder, so a row even one millisecond early shows as the minute
    // before: 14,399,999 gives 239, not 240.
    for (const ResultRow& r : j.rows) got.push_back(MsOfDay(r.time) / kMin);
    EXPECT_EQ(got, c.minutes) << c.name;
    // The date is announced even when its window holds no step.
    EXPECT_EQ(j.Processing(), std::vector<std::string>{"21-Jun-21"}) << c.name;
    // no sunrise is needed for fixed times without diagnostics or anchor
    for (const std::string& line : j.status)
      EXPECT_EQ(line.find("Sunrise/set"), std::string::npos) << c.name;
  }
}

struct SunDay {
  double sunrise, sunset;
};
// Takes the expected sunrise and sunset from CalcSunriseSunset. The tests below thus check where
// the steps lie relative to those times, not the solar calculation itself.
SunDay SunOf(const TestRun& rs, double date) {
  SunDay d{};
  DaylightSavingCache ds;
  const Site& site = rs.study;
  CalcSunriseSunset(site, ds, site.Latitude, site.Longitude, date, site.TimeZone, d.sunrise, d.sunset);
  return d;
}

TEST(WorkerSteps, SunriseToSunsetOnTheMidnightGrid) {
  TestRun rs;
  SydneyLevelFace(rs);
  const double day = D(2021, 6, 21);
  const SunDay sd = SunOf(rs, day);
  Schedule s;
  s.start = s.stop = day;
  s.startAt = s.stopAt = DayBound::Sun();
  const Journal j = RunWorker(rs, s);
  ASSERT_FALSE(j.rows.empty());
  const long long rise = MsOfDay(sd.sunrise), set = MsOfDay(sd.sunset);
  const long long q = 15 * kMin;
  // The first step is the first quarter hour strictly after sunrise. With a sunrise at 07:00:10,
  // rise / q is 28 and the step is 29 * 15 minutes, 07:15. A sunrise exactly on the grid would
  // also move on to the next quarter.
  EXPECT_EQ(MsOfDay(j.rows.front().time), (rise / q + 1) * q);
  // The last step may fall on sunset but not after it, and one more interval would pass it.
  // Together the two checks leave no room for a missing step at the end.
  EXPECT_LE(MsOfDay(j.rows.back().time), set);
  EXPECT_GT(MsOfDay(j.rows.back().time) + q, set);
  for (size_t k = 1; k < j.rows.size(); ++k)
    EXPECT_EQ(MsOfDay(j.rows[k].time) - MsOfDay(j.rows[k - 1].time), q);
  // Rows carry the noon mark in runs anchored on solar noon; here the grid counts from midnight,
  // so no row may have it.
  for (const ResultRow& r : j.rows) EXPECT_FALSE(r.solarNoon);
  EXPECT_TRUE(std::find(j.status.begin(), j.status.end(),
                        "   Sunrise/set: " + FormatTime_hhmmss(sd.sunrise) + " / " +
                            FormatTime_hhmmss(sd.sunset)) != j.status.end());
}

TEST(WorkerSteps, AnchoredOnSolarNoon) {
  struct Case {
    const char* name;
    DayBound start;
    long long startMinute;  // of the window's start; -1 sunrise
  };
  const Case cases[] = {{"from sunrise", DayBound::Sun(), -1}, {"from 07:00", At(7), 420}, {"from 13:00", At(13), 780}};
  for (const Case& c : cases) {
    TestRun rs;
    SydneyLevelFace(rs);
    rs.plan.solarAnchor = true;
    const double day = D(2021, 3, 3);
    const SunDay sd = SunOf(rs, day);
    // Solar noon is the midpoint of sunrise and sunset. The steps are laid out from it in both
    // directions, so they rarely fall on round clock times.
    const double noon = (sd.sunrise + sd.sunset) / 2;
    Schedule s;
    s.start = s.stop = day;
    s.startAt = c.start;
    s.stopAt = DayBound::Sun();
    const Journal j = RunWorker(rs, s);
    ASSERT_FALSE(j.rows.empty()) << c.name;
    const long long q = 15 * kMin;
    const long long first = MsOfDay(j.rows.front().time);
    const long long bound = c.startMinute < 0 ? MsOfDay(sd.sunrise) : c.startMinute * kMin;
    // The two kinds of bound treat a step exactly on them differently: sunrise excludes it, a
    // clock time includes it. In each branch the second check shows that no earlier grid step
    // would have fitted into the window.
    if (c.startMinute < 0) {
      EXPECT_GT(first, bound) << c.name;
      EXPECT_LE(first - q, bound) << c.name;
    } else {
      EXPECT_GE(first, bound) << c.name;
      EXPECT_LT(first - q, bound) << c.name;
    }
    // every step lies on the grid of solar noon
    const long long n = MsOfDay(noon);
    int marked = 0;
    for (const ResultRow& r : j.rows) {
      // In C++ the remainder of a negative number is negative or zero, and steps before noon give
      // negative differences. Adding q and reducing again keeps the value from 0 to q - 1, so a
      // step one millisecond early reads as 899,999.
      EXPECT_EQ(((MsOfDay(r.time) - n) % q + q) % q, 0) << c.name;
      if (r.solarNoon) {
        ++marked;
        EXPECT_TRUE(RealEqual(r.time, noon)) << c.name;
      }
    }
    // Solar noon comes before 13:00 (780) at this site, so the window starting there has no noon
    // row, although its steps still lie on the noon grid. The other two windows contain noon once.
    EXPECT_EQ(marked, c.startMinute < 780 ? 1 : 0) << c.name;
  }
}

// Gives a test an empty current directory, because the debug log is created there. The current
// directory belongs to the whole process, so tests that use this fixture must not share the
// process with others running at the same time.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/engine_worker_XXXXXX";
    // mkdtemp replaces the six X in place, which is why the template is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    // With an error code, remove_all reports a failed cleanup instead of throwing, so leftovers do
    // not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, old_;
};

TEST_F(InTempDir, MinimumAltitudeAndDebugLines) {
  TestRun rs;
  SydneyLevelFace(rs);
  rs.controls.setMinAltitude(5);
  rs.controls.setDebug(true);
  Schedule s;
  s.start = s.stop = D(2021, 6, 21);
  s.startAt = At(4);  // before sunrise
  s.stopAt = At(10);
  s.interval = 5;
  const Journal j = RunWorker(rs, s);
  EXPECT_TRUE(fs::exists(dir_ / "ProcessDebug.log"));

  int below = 0, under = 0, processed = 0;
  for (const std::string& line : j.status) {
    // Keeps the lines of single steps: three spaces, five characters, then "  Altitude=" at
    // position 8. Other indented lines, such as the one with sunrise and sunset, do not match.
    if (line.rfind("   ", 0) != 0 || line.find("  Altitude=") != 8) continue;
    // strtod stops at the first character that is not part of the number, so a suffix after the
    // altitude does no harm.
    const double alt = std::strtod(line.c_str() + line.find('=') + 1, nullptr);
    const bool suffixBelow = line.ends_with(" (not processed - below minimum altitude)");
    const bool suffixHorizon = line.ends_with(" (not processed - sun below horizon)");
    // The limits belong to the upper group: exactly 5 degrees is processed, and exactly 0 counts
    // as below the minimum, not below the horizon.
    if (alt >= 5) {
      EXPECT_FALSE(suffixBelow || suffixHorizon) << line;
      ++processed;
    } else if (alt >= 0) {
      EXPECT_TRUE(suffixBelow) << line;
      ++below;
    } else {
      EXPECT_TRUE(suffixHorizon) << line;
      ++under;
    }
  }
  EXPECT_GT(below, 0);
  EXPECT_GT(under, 0);
  EXPECT_GT(processed, 0);
  EXPECT_EQ(j.rows.size(), static_cast<size_t>(processed));
  // Each step writes one line whether or not it is processed. From 04:00 to 10:00 every 5 minutes
  // makes 6 * 12 = 72 intervals and thus 73 steps, with both ends counted.
  EXPECT_EQ(below + under + processed, 6 * 12 + 1);
}

TEST_F(InTempDir, DebugLogThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
  const fs::path gone = dir_ / "gone";
  fs::create_directory(gone);
  // The process enters a directory and then removes it. No file can be created in a removed
  // directory, whatever rights the user has, so the log fails even for root.
  fs::current_path(gone);
  fs::remove(gone);
  TestRun rs;
  SydneyLevelFace(rs);
  rs.controls.setDebug(true);
  Schedule s;
  s.start = s.stop = D(2021, 3, 1);
  const Journal j = RunWorker(rs, s);
  // Leaves the removed directory before the first ASSERT, which could otherwise end the test while
  // the process still stands in it.
  fs::current_path(dir_);
  ASSERT_FALSE(j.status.empty());
  EXPECT_NE(j.status[0].find("ProcessDebug.log"), std::string::npos) << j.status[0];
  EXPECT_EQ(j.rows.size(), 1u);
  EXPECT_TRUE(j.Has(std::string("msg:Information:") + kProcessingComplete));
}

TEST(WorkerEnd, CompletedRunEndsInOrder) {
  TestRun rs;
  SydneyLevelFace(rs);
  Schedule s;
  s.start = s.stop = D(2021, 3, 1);
  const Journal j = RunWorker(rs, s);
  EXPECT_EQ(j.events[0], "open");
  EXPECT_EQ(j.events[1], "status:");
  // The output is finished before the host hears that the run is idle, and the completion message
  // follows both. RunEnded is the last call, so a host may treat it as the end of the run.
  EXPECT_EQ(j.Tail(5), (std::vector<std::string>{"finish", "idle",
                                                  std::string("msg:Information:") + kProcessingComplete,
                                                  "status:", "ended"}));
}

TEST(WorkerEnd, StopMidDateFinishesTheStepAndTheBlankRow) {
  TestRun rs;
  SydneyLevelFace(rs);
  Schedule s;
  s.start = D(2021, 3, 1);
  s.stop = D(2021, 3, 5);
  s.startAt = At(4);
  s.stopAt = At(20);
  WriterScript w;
  w.stopOnRow = 3;
  const Journal j = RunWorker(rs, s, w);
  EXPECT_EQ(j.rows.size(), 3u);
  EXPECT_EQ(j.Processing().size(), 1u);
  // A stop during the third row lets that row be taken, then closes the date with its blank row
  // and saves through Finish. The rows are kept, not abandoned, and the user gets a status line
  // instead of a message box.
  EXPECT_EQ(j.Tail(7), (std::vector<std::string>{"row", "sep", "finish", "idle",
                                                  std::string("status:") + kStoppedByUser, "status:",
                                                  "ended:stopped"}));
  for (const std::string& e : j.events) EXPECT_NE(e.rfind("msg:", 0), 0u) << e;
}

// A Stop that finds no step left to do does not turn a complete run into a
// stopped one; one that leaves a step undone does.
TEST(WorkerEnd, StopAfterTheLastStepCompletesTheRun) {
  Schedule s;
  s.start = D(2021, 3, 1);
  s.stop = D(2021, 3, 2);
  s.startAt = At(4);
  s.stopAt = At(20);
  s.interval = 60;
  // The number of rows of an undisturbed run, measured first so that the scripts can aim at its
  // end. Hourly from 04:00 to 20:00 is 17 steps a day, 34 over two days: a stop at row 34 leaves
  // nothing undone, one at row 33 leaves one step.
  size_t all = 0;
  {
    TestRun rs;
    SydneyLevelFace(rs);
    all = RunWorker(rs, s).rows.size();
  }
  ASSERT_GT(all, 2u);
  struct Case {
    const char* name;
    WriterScript w;
    bool stopped;
  };
  WriterScript onFinish, onLast, beforeLast;
  onFinish.stopOnFinish = true;
  onLast.stopOnRow = static_cast<int>(all);
  beforeLast.stopOnRow = static_cast<int>(all) - 1;
  const Case cases[] = {
      {"during the final save", onFinish, false},
      {"while the last row is written", onLast, false},
      {"while the row before it is written", beforeLast, true},
  };
  for (const Case& c : cases) {
    TestRun rs;
    SydneyLevelFace(rs);
    const Journal j = RunWorker(rs, s, c.w);
    EXPECT_EQ(j.rows.size(), c.stopped ? all - 1 : all) << c.name;
    EXPECT_EQ(j.events.back(), c.stopped ? "ended:stopped" : "ended") << c.name;
    EXPECT_EQ(j.Has(std::string("status:") + kStoppedByUser), c.stopped) << c.name;
    EXPECT_EQ(j.Has(std::string("msg:Information:") + kProcessingComplete), !c.stopped) << c.name;
  }
}

TEST(WorkerEnd, StopBeforeTheFirstDate) {
  TestRun rs;
  SydneyLevelFace(rs);
  // The request is made before the thread starts and still holds when the worker begins, so no
  // date is even announced.
  rs.controls.requestStop();
  Schedule s;
  s.start = s.stop = D(2021, 3, 1);
  const Journal j = RunWorker(rs, s);
  EXPECT_TRUE(j.rows.empty());
  EXPECT_TRUE(j.Processing().empty());
  EXPECT_TRUE(j.Has(std::string("status:") + kStoppedByUser));
}

// Every failure of the output ends the run as a failure with its reason shown
// as an error, never with the completion message.
TEST(WorkerEnd, OutputFailuresEndTheRunAsFailures) {
  struct Case {
    const char* name;
    WriterScript script;
    // Rows handed to the writer, the failing one included. A full run here has 16 * 4 + 1 = 65
    // steps a day from 04:00 to 20:00, 195 over the three dates.
    size_t rows;
    std::vector<std::string> tail;
  };
  // The writer supplies the complete text for a failed opening, cancellation notice included, and
  // the worker shows it unchanged, without the prefix it puts before write errors.
  const std::string copyMsg = "Failed to copy default file (/x/DefaultShadStat1.xlsx)\r\n\r\nProcessing cancelled";
  const std::string sheetMsg = "\"bad:name\" is not a valid sheet name\r\n\r\nProcessing cancelled";
  WriterScript fail, raise, raiseFirst, save, copy, sheet;
  fail.failOnRow = 2;
  raise.throwOnRow = 2;
  raiseFirst.throwOnRow = 1;
  save.failFinish = true;
  copy.open = WorkerOpen::CopyFailed;
  copy.openMessage = copyMsg;
  sheet.open = WorkerOpen::Failed;
  sheet.openMessage = sheetMsg;
  const Case cases[] = {
      // a row that cannot be written ends the loops; Finish keeps the file and says so
      {"row write fails", fail, 2,
       {"finish", "idle", std::string("msg:Error:") + kOutputFailed + "write failed", "status:", "ended:output-failed"}},
      // an unexpected error ends the run as an internal error: the memo and
      // an error box say so, and the rows before it are kept, marked incomplete
      {"exception", raise, 2,
       {"finish", "idle", std::string("status:") + kRunFailed + "disk gone",
        std::string("msg:Error:") + kRunFailed + "disk gone\r\n\r\n" + kRowsKeptIncomplete, "status:",
        "ended:internal-error"}},
      // ... and with no row before it, nothing is written at all
      {"exception at the first row", raiseFirst, 1,
       {"abandon", "idle", std::string("status:") + kRunFailed + "disk gone",
        std::string("msg:Error:") + kRunFailed + "disk gone\r\n\r\n" + kNoRowsKept, "status:",
        "ended:internal-error"}},
      // every step ran, only the final save failed
      {"save fails", save, 3 * 65,
       {"finish", "idle", std::string("msg:Error:") + kOutputFailed + "disk full", "status:",
        "ended:output-failed:every-step"}},
      // the output could not be opened on the worker: no step, nothing written
      {"default workbook missing", copy, 0, {"open", "msg:Error:" + copyMsg, "abandon", "idle", "status:", "ended:refused"}},
      {"sheet refused", sheet, 0, {"open", "msg:Error:" + sheetMsg, "abandon", "idle", "status:", "ended:refused"}},
  };
  for (const Case& c : cases) {
    TestRun rs;
    SydneyLevelFace(rs);
    Schedule s;
    s.start = D(2021, 3, 1);
    s.stop = D(2021, 3, 3);
    s.startAt = At(4);
    s.stopAt = At(20);
    const Journal j = RunWorker(rs, s, c.script);
    EXPECT_EQ(j.rows.size(), c.rows) << c.name;
    EXPECT_EQ(j.Tail(c.tail.size()), c.tail) << c.name;
    EXPECT_FALSE(j.Has(std::string("msg:Information:") + kProcessingComplete)) << c.name;
    if (c.rows == 0) {
      EXPECT_TRUE(j.Processing().empty()) << c.name;
    }
  }
}

TEST(WorkerEnd, TellsTheWriterWhetherEveryStepWasReached) {
  const double day1 = D(2021, 3, 1), day3 = D(2021, 3, 3);
  struct Case {
    const char* name;
    bool stepsAllDay;  // 04:00 to 20:00 every 15 minutes, else 13:00 only
    WriterScript script;
    bool stopFirst;
    bool complete;
    double lastStep;  // of the last row written; 0: none
    int endRuns;      // a run that could not begin writes nothing: no EndRun
  };
  WriterScript none, stopLastRow, stopMidRun, stopMidDay, fail, raise;
  // With one step a day the row number is also the number of the date, so a stop at row 2 falls
  // between two dates. In the all-day cases rows 1 to 3 are 04:00, 04:15 and 04:30 of the first
  // day.
  stopLastRow.stopOnRow = 3;  // the last step of the last date
  stopMidRun.stopOnRow = 2;   // the last step of the second date
  stopMidDay.stopOnRow = 3;
  fail.failOnRow = 2;
  raise.throwOnRow = 2;
  const double at13 = EncodeTime(13, 0, 0);
  const Case cases[] = {
      {"complete", false, none, false, true, day3 + at13, 1},
      {"stopped after the last step", false, stopLastRow, false, true, day3 + at13, 1},
      {"stopped between dates", false, stopMidRun, false, false, D(2021, 3, 2) + at13, 1},
      {"stopped within a date", true, stopMidDay, false, false, day1 + EncodeTime(4, 30, 0), 1},
      // the last row the output took
      {"row refused", true, fail, false, false, day1 + EncodeTime(4, 0, 0), 1},
      // an error keeps the rows before it, marked incomplete
      {"writer threw", true, raise, false, false, day1 + EncodeTime(4, 0, 0), 1},
      {"stopped before the first step", false, none, true, false, 0, 1},
  };
  for (const Case& c : cases) {
    TestRun rs;
    SydneyLevelFace(rs);
    if (c.stopFirst) rs.controls.requestStop();
    Schedule s;
    s.start = day1;
    s.stop = day3;
    if (c.stepsAllDay) {
      s.startAt = At(4);
      s.stopAt = At(20);
    }
    const Journal j = RunWorker(rs, s, c.script);
    EXPECT_EQ(j.endRuns, c.endRuns) << c.name;
    EXPECT_EQ(j.complete, c.complete) << c.name;
    // Compared in whole milliseconds, since a date plus a fraction of a day can differ in its last
    // bits depending on how it was added up.
    EXPECT_EQ(std::llround(j.lastStep * MSecsPerDay), std::llround(c.lastStep * MSecsPerDay)) << c.name;
  }
}

TEST(WorkerEnd, StopWithAFailedSaveIsAFailure) {
  TestRun rs;
  SydneyLevelFace(rs);
  Schedule s;
  s.start = D(2021, 3, 1);
  s.stop = D(2021, 3, 5);
  s.startAt = At(4);
  s.stopAt = At(20);
  WriterScript w;
  w.stopOnRow = 3;
  w.failFinish = true;
  const Journal j = RunWorker(rs, s, w);
  // When a stop and a failed save meet, the failure decides the outcome, yet the status line still
  // says that the user stopped the run. There is no ":every-step" suffix, because the stop left
  // steps undone.
  EXPECT_EQ(j.Tail(6), (std::vector<std::string>{"finish", "idle", std::string("msg:Error:") + kOutputFailed + "disk full",
                                                  std::string("status:") + kStoppedByUser, "status:", "ended:output-failed"}));
}

// The sliver replaces the square in the same plane, z = 0. The grid is checked before the writer
// is opened, so there is no "open" event, but the writer is still told to abandon the output.
TEST(WorkerEnd, FaceWithoutInsidePointIsRefused) {
  TestRun rs;
  SydneyLevelFace(rs);
  // a sliver: every sample point lies within the boundary tolerance
  rs.study.Surface = {point{0, 0, 0}, point{0, 0.0001, 0}, point{1000, 0.0001, 0}, point{1000, 0, 0}};
  Schedule s;
  s.start = s.stop = D(2021, 3, 1);
  const Journal j = RunWorker(rs, s);
  EXPECT_TRUE(j.rows.empty());
  EXPECT_FALSE(j.Has("open"));
  EXPECT_EQ(j.Tail(5), (std::vector<std::string>{
                           "msg:Error:No sample point lies inside the selected face: it is too small "
                           "or too thin for the Speed / Accuracy setting\r\n\r\nProcessing cancelled",
                           "abandon", "idle", "status:", "ended:refused"}));
}

TEST(WorkerEnd, MinimumAltitudeIsReadAtEachStep) {
  TestRun rs;
  SydneyLevelFace(rs);
  Schedule s;
  s.start = s.stop = D(2021, 3, 1);
  s.startAt = At(4);
  s.stopAt = At(20);
  WriterScript w;
  w.raiseMinAltitudeOnRow = 2;
  const Journal j = RunWorker(rs, s, w);
  // The minimum rises while row 2 is being written, and the third step already obeys it. This must
  // hold with helper threads too, even if they have computed the shading of later steps in
  // advance.
  EXPECT_EQ(j.rows.size(), 2u);
}

TEST(WorkerSteps, SunBehindTheFaceGivesWrongFaceRows) {
  TestRun rs;
  rs.study.Latitude = -33.87;
  rs.study.Longitude = 151.21;
  rs.study.TimeZone = 10;
  rs.study.North = halfpi;
  // a wall facing south: at noon in June the sun stands in the north
  rs.study.Surface = {point{0, 0, 0}, point{1000, 0, 0}, point{1000, 0, 500}, point{0, 0, 500}};
  // The point stands 100 units to the south of the wall, at y = -100, and so makes that side the
  // one to be shaded.
  rs.study.SurfaceSide = point{500, -100, 200};
  rs.plan.SpeedSetting = 0;
  rs.controls.setMinAltitude(1);
  PrepareGeometry(rs.study, false, "");
  Schedule s;
  s.start = s.stop = D(2021, 6, 21);
  s.startAt = s.stopAt = At(12);
  const Journal j = RunWorker(rs, s);
  ASSERT_EQ(j.rows.size(), 1u);
  // The June noon sun is about 90 - 33.87 - 23.44 = 32.7 degrees high, well above the minimum of
  // 1. The step is therefore computed, and it still gives a row, with WrongFace as its result.
  EXPECT_EQ(j.rows[0].result, TProcessResult::WrongFace);
}

TEST(WorkerEnd, LatitudeWarningGoesToTheHost) {
  TestRun rs;
  SydneyLevelFace(rs);
  rs.study.Latitude = 89.5;
  Schedule s;
  s.start = D(2021, 3, 1);
  s.stop = D(2021, 3, 2);
  // A window that starts at sunrise makes the run work out the sun times of each date. The warning
  // comes with that, once per date, hence the count of 2 for two days.
  s.startAt = DayBound::Sun();
  const Journal j = RunWorker(rs, s);
  EXPECT_EQ(std::count(j.events.begin(), j.events.end(),
                       std::string("msg:Warning:") + kLatitudeWarning),
            2);
}

}  // namespace
}  // namespace umbra

namespace umbra {
namespace {

// The grid is refused before it is built when its points are far beyond
// what any study needs (a corrupt vertex, a face scaled out of all
// proportion); large but real faces pass. Positions only: nothing is classified.
TEST(GridBudget, RefusesOnlyFacesOutOfAllProportion) {
  constexpr double inch32 = 39.37007874015748 * 32.0;  // 1/32-inch units per metre
  const struct {
    const char* name;
    double width, height;  // extents of the face in the face frame
    int speed;
    bool within;
  } cases[] = {
      {"10 x 10 at speed 9", 10, 10, 9, true},
      {"12 m x 3 m facade in 1/32 inch at speed 9", 12 * inch32, 3 * inch32, 9, true},
      {"1 km x 100 m facade in 1/32 inch at speed 9", 1000 * inch32, 100 * inch32, 9, true},
      {"1 km x 1 km site in 1/32 inch at speed 0", 1000 * inch32, 1000 * inch32, 0, true},
      {"1 km x 1 km site in 1/32 inch at speed 9", 1000 * inch32, 1000 * inch32, 9, false},
      {"a vertex at 4e31", 4e31, 4e31, 5, false},
      {"scaled by 1e200", 1e201, 1e201, 0, false},
  };
  // The budget depends on the memory of the machine but never exceeds the fixed cap, so the table
  // has to allow for a face that fits under the cap and not under the budget.
  const std::int64_t budget = GridPointBudget();
  ASSERT_GT(budget, 0);
  ASSERT_LE(budget, kMaxGridPoints);
  for (const auto& c : cases) {
    SampleGrid g;
    BuildGridPositions(g, {{0, 0, 0}, {c.width, 0, 0}, {c.width, c.height, 0}, {0, c.height, 0}}, c.speed);
    // the 1 km facade needs 202 million points: within the fixed cap, but a
    // machine of under a gigabyte refuses it on memory; the rest of the table runs on
    if (c.within && static_cast<std::int64_t>(g.nx) * g.ny > budget) {
      // The cast comes before the multiplication so that the product is formed in 64 bits; in 32
      // bits it could overflow.
      EXPECT_LE(static_cast<std::int64_t>(g.nx) * g.ny, kMaxGridPoints) << c.name;
      EXPECT_FALSE(GridWithinBudget(g, budget)) << c.name;
      continue;
    }
    EXPECT_EQ(GridWithinBudget(g, budget), c.within) << c.name << ": " << g.nx << " x " << g.ny;
  }
}

// A corrupt vertex far off: refused at once, nothing allocated, with a
// message that names the face's size and the speed setting.
TEST(GridBudget, BuildRunGridRefusesBeforeAllocating) {
  // One corner far off is enough: it stretches the extent of the face to 4e31 in both directions,
  // though the other three corners span 10 by 10.
  const pntarr face = {{0, 0, 0}, {10, 0, 0}, {4e31, 4e31, 0}, {0, 10, 0}};
  SampleGrid g;
  ScanContext scan;
  ASSERT_FALSE(BuildRunGrid(g, face, 7, scan));
  EXPECT_TRUE(g.ShadeFlags.empty());
  EXPECT_EQ(g.PntsInSurface, 0);
  // The message is built from the refused grid itself, so BuildRunGrid has to leave the extents of
  // the face in it even when it returns false.
  const std::string message = GridMemoryMessage(g, 7);
  EXPECT_NE(message.find(FormatFloat(4e31) + " x " + FormatFloat(4e31) + " drawing units"), std::string::npos)
      << message;
  EXPECT_NE(message.find("Speed / Accuracy 7"), std::string::npos) << message;
  EXPECT_NE(message.find("46340 x 46340"), std::string::npos) << message;
  // The ending is 24 characters long: two line breaks of two characters each and the 20 of
  // "Processing cancelled".
  EXPECT_EQ(message.substr(message.size() - 24), "\r\n\r\nProcessing cancelled");
}

}  // namespace
}  // namespace umbra
