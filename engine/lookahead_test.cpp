// Runs whose steps are computed ahead on helper threads write what a run on
// one thread writes: the CSV file, the summary file and the sun-hours map,
// byte for byte; Stop and an error on a helper end them as on one thread.
#include "engine/lookahead.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"
#include "core/geometry.h"
#include "core/textfmt.h"
#include "engine/faceview.h"
#include "engine/progress.h"
#include "engine/prepare.h"
#include "engine/summary.h"
#include "engine/test_support.h"
#include "engine/worker.h"
#include "output/summary_file.h"
#include "output/writer.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

point P(double x, double y, double z) { return point{x, y, z}; }

// An upright facade (metres) facing north (south when facingSouth) across a
// street of blocks, neighbours beside it and a proposal opposite.
Study Street(double latitude, double longitude, double timeZone, bool facingSouth) {
  Study rs;
  rs.Latitude = latitude;
  rs.Longitude = longitude;
  rs.TimeZone = timeZone;
  rs.North = halfpi;
  const double s = facingSouth ? -1 : 1;
  rs.Surface = {P(0, 0, 3), P(12, 0, 3), P(12, 0, 6), P(0, 0, 6)};
  rs.SurfaceSide = P(6, s, 4.5);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> height(4, 30);
  for (int row = 0; row < 2; ++row)
    for (double x0 = -120; x0 < 120; x0 += 12)
      testing::AddBlock(rs.Group1, x0, x0 + 9, s * (18 + 22 * row), s * (30 + 22 * row), height(rng));
  for (double x0 = -60; x0 < 60; x0 += 12)
    if (x0 + 9 < -1 || x0 > 13) testing::AddBlock(rs.Group1, x0, x0 + 9, s * -14, 0, height(rng));
  testing::AddBlock(rs.Group2, -4, 16, s * 16, s * 30, 25);
  PrepareGeometry(rs, false, "");
  return rs;
}

// Sets the minimum altitude as the given date begins.
class AltitudeHost : public testing::QuietHost {
 public:
  AltitudeHost(RunControls& controls, int date, int minAltitude)
      : controls_(controls), date_(date), minAltitude_(minAltitude) {}
  void StatusLine(const std::string& line) override {
    if (line.rfind(" Processing ", 0) == 0 && ++dates_ == date_) controls_.setMinAltitude(minAltitude_);
  }

 private:
  RunControls& controls_;
  int date_, minAltitude_;
  int dates_ = 0;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LookaheadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("umbrascope-lookahead-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct Written {
  std::string csv, summary;
  RunResult result;
  std::set<std::thread::id> shadingThreads;  // where the steps' shading was computed
};

struct RunCase {
  const char* name;
  const Study* study;
  RunPlan plan;
  int minAltitude = 1;
  int changeOnDate = 0, changeTo = 0;  // the minimum altitude set as that date begins
  bool sunMap = false;
};

// One run of c through the CSV writer and the summary file, on threads threads.
Written RunThrough(const RunCase& c, int threads, const fs::path& dir) {
  const std::string file = (dir / ("t" + std::to_string(threads) + ".csv")).string();
  const bool twoGroups = !c.study->Group2.empty();
  RunCollectors collectors;
  collectors.summary = std::make_shared<StudySummary>();
  collectors.sunMap = c.sunMap;
  collectors.rows = std::make_shared<std::vector<ResultRow>>();
  std::unique_ptr<ResultWriter> writer;
  EXPECT_TRUE(OpenCsvOutput(file, ExistingFileChoice::New, twoGroups, writer).ok()) << c.name;
  writer = MakeSummaryCsvWriter(std::move(writer), SummaryCsvPath(file), collectors.summary);
  writer = std::make_unique<SummaryWriter>(std::move(writer), c.plan.step_min, collectors.summary);
  writer = std::make_unique<RecordingWriter>(std::move(writer), collectors.rows);

  RunControls controls;
  controls.setMinAltitude(c.minAltitude);
  AltitudeHost host(controls, c.changeOnDate, c.changeTo);
  Written out;
  std::mutex m;
  TProcessThrd w(c.study->site(), c.study->scene(), c.plan, controls, host, std::move(writer),
                 std::move(collectors));
  w.SetThreads(threads);
  w.SetStepProbe([&](std::size_t) {
    std::lock_guard<std::mutex> l(m);
    out.shadingThreads.insert(std::this_thread::get_id());
  });
  w.Execute();
  out.result = w.TakeResult();
  out.csv = Slurp(file);
  out.summary = Slurp(SummaryCsvPath(file));
  return out;
}

// The maps of two runs hold the same counts.
void ExpectSameMap(const RunResult& a, const RunResult& b, const std::string& name) {
  ASSERT_TRUE(a.sunMap.has_value() && b.sunMap.has_value()) << name;
  EXPECT_FALSE(a.sunMap->empty()) << name;
  EXPECT_EQ(a.sunMap->steps, b.sunMap->steps) << name;
  EXPECT_TRUE(a.sunMap->litExisting == b.sunMap->litExisting) << name;
  EXPECT_TRUE(a.sunMap->litWithProposal == b.sunMap->litWithProposal) << name;
}

void ExpectSamePrefix(const std::vector<ResultRow>& rows, const std::vector<ResultRow>& all, const std::string& name) {
  ASSERT_LE(rows.size(), all.size()) << name;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].date, all[k].date) << name << ", row " << k;
    EXPECT_EQ(rows[k].time, all[k].time) << name << ", row " << k;
    EXPECT_EQ(rows[k].result, all[k].result) << name << ", row " << k;
    EXPECT_EQ(rows[k].pctA, all[k].pctA) << name << ", row " << k;
    EXPECT_EQ(rows[k].pctB, all[k].pctB) << name << ", row " << k;
    EXPECT_EQ(rows[k].pctTot, all[k].pctTot) << name << ", row " << k;
  }
}

RunPlan Plan(double start, double stop, DateFrequency f, int step_min, int speed) {
  RunPlan plan;
  plan.startDate = start;
  plan.stopDate = stop;
  plan.frequency = f;
  plan.step_min = step_min;
  plan.SpeedSetting = speed;
  return plan;
}

TEST_F(LookaheadRun, HelpersWriteWhatOneThreadWrites) {
  const Study sydney = Street(-33.87, 151.21, 10, false);
  const Study arctic = Street(78.22, 15.65, 1, true);  // midnight sun in summer, polar night in winter
  RunPlan listed = Plan(0, 0, DateFrequency::Day, 10, 4);
  listed.dateMode = DateMode::List;
  listed.Dates = {EncodeDate(2021, 12, 21), EncodeDate(2021, 3, 3), EncodeDate(2021, 6, 21)};
  listed.solarAnchor = true;
  listed.BlankLines = false;
  RunPlan clock = Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::Month, 15, 5);
  clock.start = DayBound::Clock(4 * 60);
  clock.stop = DayBound::Clock(20 * 60);

  const RunCase cases[] = {
      {"a year, weekly", &sydney, Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::Week, 20, 3)},
      {"a year, weekly, with the map", &sydney,
       Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::Week, 20, 3), 1, 0, 0, true},
      {"minimum altitude raised during the run", &sydney,
       Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 6, 30), DateFrequency::Week, 15, 3), 1, 8, 30, true},
      {"minimum altitude lowered during the run", &sydney,
       Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 6, 30), DateFrequency::Week, 15, 3), 35, 8, -10, true},
      {"listed dates on solar noon", &sydney, listed, 1, 0, 0, true},
      {"clock window, sun below the horizon at some steps", &sydney, clock, -90},
      {"polar site through the year", &arctic,
       Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::TwoDays, 30, 2), 1, 60, 5, true},
  };
  for (const RunCase& c : cases) {
    const fs::path d1 = dir_ / "one", d2 = dir_ / "two";
    fs::create_directories(d1);
    fs::create_directories(d2);
    const Written one = RunThrough(c, 1, d1);
    const Written two = RunThrough(c, 2, d2);
    ASSERT_TRUE(one.result.outcome.completed()) << c.name << ": " << one.result.outcome.message;
    ASSERT_TRUE(two.result.outcome.completed()) << c.name << ": " << two.result.outcome.message;
    ASSERT_GT(one.result.rowsWritten, 10) << c.name;
    EXPECT_EQ(one.result.rowsWritten, two.result.rowsWritten) << c.name;
    EXPECT_EQ(one.result.lastStep, two.result.lastStep) << c.name;
    // the rows as the writers get them (the shares of a row without any too)
    ASSERT_EQ(one.result.rows.size(), two.result.rows.size()) << c.name;
    ExpectSamePrefix(two.result.rows, one.result.rows, c.name);
    EXPECT_TRUE(one.csv == two.csv) << c.name << ": the CSV files differ";
    EXPECT_TRUE(one.summary == two.summary) << c.name << ": the summary files differ";
    EXPECT_GT(one.summary.size(), 0u) << c.name;
    ASSERT_EQ(one.result.sunMap.has_value(), c.sunMap) << c.name;
    ASSERT_EQ(two.result.sunMap.has_value(), c.sunMap) << c.name;
    if (c.sunMap) {
      const SunMap &a = *one.result.sunMap, &b = *two.result.sunMap;
      EXPECT_FALSE(a.empty()) << c.name;
      EXPECT_EQ(a.steps, b.steps) << c.name;
      EXPECT_TRUE(a.inside == b.inside) << c.name;
      EXPECT_TRUE(a.litExisting == b.litExisting) << c.name;
      EXPECT_TRUE(a.litWithProposal == b.litWithProposal) << c.name;
    }
    // one thread computes on the worker's (this) thread alone; two leave it to helpers
    EXPECT_EQ(one.shadingThreads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.name;
    // ... but for steps a helper left out before the minimum altitude was lowered
    const bool lowered = c.changeOnDate > 0 && c.changeTo < c.minAltitude;
    if (!lowered) {
      EXPECT_EQ(two.shadingThreads.count(std::this_thread::get_id()), 0u) << c.name;
    }
    EXPECT_GT(two.shadingThreads.size(), two.shadingThreads.count(std::this_thread::get_id())) << c.name;
    fs::remove_all(d1);
    fs::remove_all(d2);
  }
}

// A writer that keeps the rows and requests Stop while writing one of them.
class StoppingWriter : public testing::RowsWriter {
 public:
  StoppingWriter(std::vector<ResultRow>& rows, RunControls& controls, std::size_t stopOnRow)
      : RowsWriter(rows), rows_(rows), controls_(controls), stopOnRow_(stopOnRow) {}
  Status WriteRow(const ResultRow& row) override {
    const Status s = RowsWriter::WriteRow(row);
    if (rows_.size() == stopOnRow_) controls_.requestStop();
    return s;
  }

 private:
  std::vector<ResultRow>& rows_;
  RunControls& controls_;
  std::size_t stopOnRow_;
};

struct Ended {
  RunResult result;
  std::vector<ResultRow> rows;
  std::vector<std::size_t> probed;  // steps whose shading was computed, in the order asked
  std::set<std::thread::id> failedOn;
};

// The weekly Sydney year on threads threads; Stop while row stopOnRow is
// written (0: never); the shading of step failStep throws (npos: never).
Ended RunEnding(const Study& rs, int threads, std::size_t stopOnRow, std::size_t failStep) {
  const RunPlan plan = Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::Week, 20, 3);
  RunControls controls;
  testing::QuietHost host;
  Ended out;
  std::mutex m;
  RunCollectors collectors;
  collectors.sunMap = true;
  TProcessThrd w(rs.site(), rs.scene(), plan, controls, host,
                 std::make_unique<StoppingWriter>(out.rows, controls, stopOnRow), collectors);
  w.SetThreads(threads);
  w.SetStepProbe([&](std::size_t step) {
    std::lock_guard<std::mutex> l(m);
    out.probed.push_back(step);
    if (step == failStep) {
      out.failedOn.insert(std::this_thread::get_id());
      throw std::runtime_error("scan failed at step " + std::to_string(step));
    }
  });
  w.Execute();  // on this thread: the worker's
  out.result = w.TakeResult();
  return out;
}

// The snapshot that shade draws at a row's time gives that row's shares to
// the last bit, whether the run computed the step on its own thread or on a
// helper, culled or not: the same sun, the same projection, the same counts.
TEST_F(LookaheadRun, SnapshotAtARowsTimeGivesItsSharesToTheLastBit) {
  const Study sydney = Street(-33.87, 151.21, 10, false);
  RunPlan plan = Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::Month, 15, 4);
  const RunCase c{"a year, monthly", &sydney, plan};
  SampleGrid grid;
  ScanContext scan;
  ASSERT_TRUE(BuildRunGrid(grid, sydney.Surface, plan.SpeedSetting, scan));
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const int threads : {1, 2}) {
    const fs::path d = dir_ / std::to_string(threads);
    fs::create_directories(d);
    const Written run = RunThrough(c, threads, d);
    ASSERT_TRUE(run.result.outcome.completed()) << run.result.outcome.message;
    int compared = 0, partly = 0;
    for (const ResultRow& row : run.result.rows) {
      if (row.result != TProcessResult::ProcessOK) continue;
      const ShadowSnapshot s = SnapshotAtTime(sydney, sydney, c.minAltitude, grid, row.time);
      const std::string where = std::to_string(threads) + " threads, row at " + std::to_string(row.time);
      ASSERT_EQ(s.result, TProcessResult::ProcessOK) << where;
      EXPECT_EQ(bits(s.pctA), bits(row.pctA)) << where << ": " << s.pctA << " vs " << row.pctA;
      EXPECT_EQ(bits(s.pctB), bits(row.pctB)) << where << ": " << s.pctB << " vs " << row.pctB;
      EXPECT_EQ(bits(s.pctTot), bits(row.pctTot)) << where << ": " << s.pctTot << " vs " << row.pctTot;
      ++compared;
      partly += row.pctTot > 0 && row.pctTot < 100;
    }
    // the fixture must give shares that are neither none nor all, or a lost bit would not show
    EXPECT_GT(compared, 100) << threads;
    EXPECT_GT(partly, 50) << threads;
  }
}

// What the worker tells its host as it goes: each date as it begins, beside
// the status line that names it, and each step as it is done, so that both
// hosts' progress moves per step and ends at the schedule's total.
class EventsHost : public testing::QuietHost {
 public:
  void StatusLine(const std::string& line) override {
    const std::string prefix = " Processing ";
    if (line.rfind(prefix, 0) == 0) lineDates.push_back(line.substr(prefix.size()));
  }
  void DateBegun(int index, double date) override {
    indices.push_back(index);
    dates.push_back(date);
    datesWhenBegun.push_back(lineDates.size());
    byEvents.OnDateBegun(index, FormatDate_ddmmmyy(date));
  }
  void StepDone(long done, long total) override {
    steps.push_back(done);
    totals.push_back(total);
    const double before = byEvents.fraction();
    byEvents.OnStepDone(done);
    // within the first date, every step moves the share
    if (byEvents.datesDone() == 0) firstDateMoved += byEvents.fraction() > before;
  }
  RunProgress byEvents;
  std::vector<std::string> lineDates;
  std::vector<std::size_t> datesWhenBegun;  // status lines of dates seen when each date began
  std::vector<int> indices;
  std::vector<double> dates;
  std::vector<long> steps, totals;
  int firstDateMoved = 0;
};

TEST(RunEvents, DatesAndStepsReachTheHostTypedAndInOrder) {
  const Study sydney = Street(-33.87, 151.21, 10, false);
  const RunPlan plan = Plan(EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31), DateFrequency::Month, 30, 2);
  const std::vector<int> perDate = StepsPerDate(sydney, plan);
  long total = 0;
  for (const int n : perDate) total += n;
  ASSERT_GT(total, 100);
  for (const int threads : {1, 2}) {
    EventsHost host;
    host.byEvents = RunProgress(perDate);
    RunControls controls;
    controls.setMinAltitude(1);
    TProcessThrd w(sydney.site(), sydney.scene(), plan, controls, host, nullptr);
    w.SetThreads(threads);
    w.Execute();
    ASSERT_TRUE(w.TakeResult().outcome.completed()) << threads;
    // every date once, in order, named in the status line as the event names it
    const std::vector<double> planned = PlanDates(plan);
    ASSERT_EQ(host.dates, planned) << threads;
    ASSERT_EQ(host.indices.size(), planned.size()) << threads;
    for (std::size_t k = 0; k < planned.size(); ++k) {
      EXPECT_EQ(host.indices[k], static_cast<int>(k)) << threads;
      ASSERT_LT(k, host.lineDates.size()) << threads;
      EXPECT_EQ(host.lineDates[k], FormatDate_ddmmmyy(planned[k])) << threads << ", date " << k;
      EXPECT_EQ(host.datesWhenBegun[k], k + 1) << threads << ": the date's line comes first, date " << k;
    }
    // every step once, counted from 1 to the schedule's total
    ASSERT_EQ(host.steps.size(), static_cast<std::size_t>(total)) << threads;
    for (std::size_t k = 0; k < host.steps.size(); ++k) {
      EXPECT_EQ(host.steps[k], static_cast<long>(k + 1)) << threads;
      EXPECT_EQ(host.totals[k], total) << threads;
    }
    // per step, not per date: the share moves within the first date
    EXPECT_EQ(host.firstDateMoved, perDate.front()) << threads;
    EXPECT_EQ(host.byEvents.stepsDone(), total) << threads;
  }
}

TEST(Lookahead, StopEndsTheRunAfterTheCurrentStep) {
  const Study rs = Street(-33.87, 151.21, 10, false);
  const Ended all = RunEnding(rs, 1, 0, static_cast<std::size_t>(-1));
  ASSERT_TRUE(all.result.outcome.completed());
  ASSERT_GT(all.rows.size(), 200u);
  for (std::size_t stopOn : {std::size_t{1}, std::size_t{37}, all.rows.size() / 2, all.rows.size() - 1}) {
    const Ended alone = RunEnding(rs, 1, stopOn, static_cast<std::size_t>(-1));
    ASSERT_TRUE(alone.result.sunMap.has_value());
    // the map counts the steps of the rows written that lit the face, no more
    std::int64_t lit = 0;
    for (const ResultRow& row : alone.rows) lit += row.result == TProcessResult::ProcessOK;
    if (stopOn > 1) {
      EXPECT_GT(lit, 0);
    }
    EXPECT_EQ(alone.result.sunMap->steps, lit);
    for (int threads : {1, 2}) {
      const std::string name = "stop on row " + std::to_string(stopOn) + ", " + std::to_string(threads) + " threads";
      const Ended e = RunEnding(rs, threads, stopOn, static_cast<std::size_t>(-1));
      EXPECT_EQ(e.result.outcome.code, RunOutcomeCode::Stopped) << name;
      EXPECT_FALSE(e.result.everyStepRan) << name;
      ASSERT_EQ(e.rows.size(), stopOn) << name;
      EXPECT_EQ(e.result.rowsWritten, static_cast<long>(stopOn)) << name;
      EXPECT_EQ(e.result.lastStep, all.rows[stopOn - 1].time) << name;
      ExpectSamePrefix(e.rows, all.rows, name);
      ExpectSameMap(e.result, alone.result, name);
    }
  }
}

TEST(Lookahead, ErrorInAStepsShadingEndsTheRunWithTheRowsBeforeIt) {
  const Study rs = Street(-33.87, 151.21, 10, false);
  const Ended all = RunEnding(rs, 1, 0, static_cast<std::size_t>(-1));
  ASSERT_TRUE(all.result.outcome.completed());
  // the steps that gave rows, in order, are the ones computed on one thread
  ASSERT_EQ(all.probed.size(), all.rows.size());
  for (std::size_t failAt : {std::size_t{0}, std::size_t{5}, all.probed.size() / 2, all.probed.size() - 1}) {
    const std::size_t failStep = all.probed[failAt];
    const Ended alone = RunEnding(rs, 1, 0, failStep);
    for (int threads : {1, 2}) {
      const std::string name = "failing at row " + std::to_string(failAt) + ", " + std::to_string(threads) + " threads";
      const Ended e = RunEnding(rs, threads, 0, failStep);
      const RunOutcome& o = e.result.outcome;
      EXPECT_EQ(o.code, RunOutcomeCode::InternalError) << name;
      EXPECT_NE(o.message.find("scan failed at step " + std::to_string(failStep)), std::string::npos)
          << name << ": " << o.message;
      EXPECT_NE(o.message.find(failAt == 0 ? kNoRowsKept : kRowsKeptIncomplete), std::string::npos)
          << name << ": " << o.message;
      ASSERT_EQ(e.rows.size(), failAt) << name;
      ExpectSamePrefix(e.rows, all.rows, name);
      ExpectSameMap(e.result, alone.result, name);
      // with helpers the failing step was theirs, not the worker's
      ASSERT_EQ(e.failedOn.size(), 1u) << name;
      EXPECT_EQ(e.failedOn.count(std::this_thread::get_id()), threads > 1 ? 0u : 1u) << name;
    }
  }
}

TEST(Lookahead, ThreadsFromTheEnvironment) {
  const int machine = std::thread::hardware_concurrency() == 1 ? 1 : 2;
  const struct {
    const char* value;  // null: not set
    int threads;
  } cases[] = {{"1", 1}, {"2", 2},        {"3", 3},         {"0", 1},          {"99", 8},
               {"", machine}, {"two", machine}, {"2x", machine}, {nullptr, machine}};
  for (const auto& c : cases) {
    const EngineOptions o = EngineOptionsFromEnvironment([&](const char* name) -> const char* {
      return std::string(name) == "UMBRASCOPE_THREADS" ? c.value : nullptr;
    });
    EXPECT_EQ(o.threads, c.threads) << (c.value ? c.value : "(not set)");
  }
  // a run takes the program's options when its worker is made
  const EngineOptions saved = EngineDefaults();
  EngineOptions three = saved;
  three.threads = 3;
  SetEngineDefaults(three);
  EXPECT_EQ(RunThreadsSelected(), 3);
  SetEngineDefaults(saved);
  EXPECT_EQ(RunThreadsSelected(), saved.threads);
}

}  // namespace
}  // namespace umbra
