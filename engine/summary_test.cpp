#include "engine/summary.h"

#include <gtest/gtest.h>

#include "core/datetime.h"

namespace umbra {
namespace {

// Remembers how many calls reached it, to show the decorator passes them on.
class CountingWriter : public ResultWriter {
 public:
  explicit CountingWriter(int* rows, bool failRows = false) : rows_(rows), failRows_(failRows) {}
  Status WriteRow(const ResultRow&) override {
    if (failRows_) return Status::Error("disk full");
    ++*rows_;
    return Status::OK();
  }
  Status WriteDateSeparator() override { return Status::OK(); }
  Status Finish() override { return Status::OK(); }
  void Abandon() override {}

 private:
  int* rows_;
  bool failRows_;
};

double At(int day, int hour, int minute = 0) { return EncodeDate(2025, 6, static_cast<unsigned>(day)) + EncodeTime(hour, minute, 0); }

ResultRow Ok(double time, double pctA, double pctTot) {
  ResultRow r;
  r.time = time;
  r.pctA = pctA;
  r.pctB = pctTot - pctA;
  r.pctTot = pctTot;
  return r;
}

ResultRow Wrong(double time) {
  ResultRow r;
  r.time = time;
  r.result = TProcessResult::WrongFace;
  return r;
}

struct Expected {
  double date;
  SunHours existing, with_proposal;
};

struct Case {
  const char* name;
  int interval;
  std::vector<ResultRow> rows;
  std::vector<Expected> dates;
};

void ExpectHours(const SunHours& got, const SunHours& want, const std::string& what) {
  EXPECT_NEAR(got.full, want.full, 1e-12) << what << " full";
  EXPECT_NEAR(got.half, want.half, 1e-12) << what << " half";
  EXPECT_NEAR(got.any, want.any, 1e-12) << what << " any";
}

TEST(SummaryWriter, CountsSunHoursPerDateAndInTotal) {
  const std::vector<Case> cases = {
      {"all lit, 30-minute steps", 30,
       {Ok(At(1, 9), 0, 0), Ok(At(1, 9, 30), 0, 0), Ok(At(1, 10), 0, 0)},
       {{EncodeDate(2025, 6, 1), {1.5, 1.5, 1.5}, {1.5, 1.5, 1.5}}}},
      {"all shaded", 60,
       {Ok(At(1, 9), 100, 100), Ok(At(1, 10), 100, 100)},
       {{EncodeDate(2025, 6, 1), {0, 0, 0}, {0, 0, 0}}}},
      // the new screen shades the face fully before noon and not at all after
      {"screen shading the morning", 60,
       {Ok(At(1, 8), 0, 100), Ok(At(1, 10), 0, 100), Ok(At(1, 13), 0, 0), Ok(At(1, 15), 0, 0)},
       {{EncodeDate(2025, 6, 1), {4, 4, 4}, {2, 2, 2}}}},
      {"sun behind the face counts as unlit", 15,
       {Ok(At(1, 9), 0, 0), Wrong(At(1, 9, 15)), Wrong(At(1, 9, 30)),
        [] { ResultRow r = Ok(At(1, 9, 45), 0, 0); r.result = TProcessResult::ProcessError; return r; }()},
       {{EncodeDate(2025, 6, 1), {0.25, 0.25, 0.25}, {0.25, 0.25, 0.25}}}},
      {"two dates in order of appearance", 60,
       {Ok(At(3, 12), 0, 0), Ok(At(3, 13), 0, 0), Ok(At(2, 12), 0, 30)},
       {{EncodeDate(2025, 6, 3), {2, 2, 2}, {2, 2, 2}},
        {EncodeDate(2025, 6, 2), {1, 1, 1}, {0, 1, 1}}}},
      {"thresholds at their edges", 60,
       {Ok(At(1, 8), 50, 50.000001), Ok(At(1, 9), 1e-10, 99.999), Ok(At(1, 10), 100, 100)},
       {{EncodeDate(2025, 6, 1), {1, 2, 2}, {0, 0, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rows = 0;
    auto out = std::make_shared<StudySummary>();
    SummaryWriter w(std::make_unique<CountingWriter>(&rows), c.interval, out);
    std::string msg;
    ASSERT_EQ(w.OpenOnWorker(msg), WorkerOpen::Ok);
    for (const ResultRow& r : c.rows) ASSERT_TRUE(w.WriteRow(r).ok());
    EXPECT_TRUE(out->dates.empty()) << "filled before Finish";
    ASSERT_TRUE(w.Finish().ok());
    EXPECT_EQ(rows, static_cast<int>(c.rows.size()));

    ASSERT_EQ(out->dates.size(), c.dates.size());
    SunHours totE, totP;
    for (size_t i = 0; i < c.dates.size(); ++i) {
      const DateSummary& d = out->dates[i];
      const Expected& e = c.dates[i];
      EXPECT_EQ(d.date, e.date) << "date " << i;
      ExpectHours(d.existing, e.existing, "existing");
      ExpectHours(d.with_proposal, e.with_proposal, "with proposal");
      ExpectHours(d.lost,
                  {e.existing.full - e.with_proposal.full, e.existing.half - e.with_proposal.half,
                   e.existing.any - e.with_proposal.any},
                  "lost");
      totE = {totE.full + e.existing.full, totE.half + e.existing.half, totE.any + e.existing.any};
      totP = {totP.full + e.with_proposal.full, totP.half + e.with_proposal.half,
              totP.any + e.with_proposal.any};
    }
    ExpectHours(out->total.existing, totE, "total existing");
    ExpectHours(out->total.with_proposal, totP, "total with proposal");
    ExpectHours(out->total.lost, {totE.full - totP.full, totE.half - totP.half, totE.any - totP.any},
                "total lost");
  }
}

TEST(SummaryWriter, EndOfRunMarksTheSummaryAndIsPassedOn) {
  // a writer that remembers the word it was given
  struct Inner : CountingWriter {
    using CountingWriter::CountingWriter;
    void EndRun(bool complete, double lastStep) override {
      said = true;
      wasComplete = complete;
      step = lastStep;
    }
    bool said = false, wasComplete = false;
    double step = -1;
  };
  const struct {
    const char* name;
    bool told, complete;
    double lastStep;
    bool wantComplete;
    double wantStep;
  } cases[] = {
      {"never told", false, false, 0, true, 0},
      {"complete", true, true, At(1, 15), true, 0},
      {"stopped", true, false, At(1, 10, 30), false, At(1, 10, 30)},
      {"stopped before any step", true, false, 0, false, 0},
  };
  for (const auto& c : cases) {
    int rows = 0;
    auto out = std::make_shared<StudySummary>();
    auto inner = std::make_unique<Inner>(&rows);
    Inner* seen = inner.get();
    SummaryWriter w(std::move(inner), 30, out);
    ASSERT_TRUE(w.WriteRow(Ok(At(1, 10), 0, 0)).ok());
    ASSERT_TRUE(w.WriteRow(Ok(At(1, 10, 30), 0, 0)).ok());
    if (c.told) w.EndRun(c.complete, c.lastStep);
    EXPECT_EQ(seen->said, c.told) << c.name;
    if (c.told) {
      EXPECT_EQ(seen->wasComplete, c.complete) << c.name;
      EXPECT_EQ(seen->step, c.lastStep) << c.name;
    }
    ASSERT_TRUE(w.Finish().ok());
    EXPECT_EQ(out->complete, c.wantComplete) << c.name;
    EXPECT_EQ(out->lastStep, c.wantStep) << c.name;
    EXPECT_EQ(out->total.existing.full, 1.0) << c.name;  // the figures so far stand either way
  }
}

TEST(SummaryWriter, RowTheOutputRefusedIsNotCounted) {
  int rows = 0;
  auto out = std::make_shared<StudySummary>();
  SummaryWriter w(std::make_unique<CountingWriter>(&rows, /*failRows=*/true), 60, out);
  const Status st = w.WriteRow(Ok(At(1, 9), 0, 0));
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "disk full");
  w.Finish();
  EXPECT_TRUE(out->dates.empty());
  EXPECT_EQ(out->total.existing.any, 0);
}

}  // namespace
}  // namespace umbra

namespace umbra {
namespace {

TEST(SummaryWriter, EveryDateOfTheRunIsListedUnderItsOwnDate) {
  auto out = std::make_shared<StudySummary>();
  int rows = 0;
  SummaryWriter w(std::make_unique<CountingWriter>(&rows, false), 60, out);
  // 21 June without a single step; 22 June of a polar day, its last steps
  // after midnight; 23 June from an old caller that does not set the date
  w.BeginDate(EncodeDate(2025, 6, 21));
  w.BeginDate(EncodeDate(2025, 6, 22));
  for (const double t : {At(22, 22), At(22, 23), At(23, 0), At(23, 1)}) {
    ResultRow r = Ok(t, 0, 0);
    r.date = EncodeDate(2025, 6, 22);
    ASSERT_TRUE(w.WriteRow(r).ok());
  }
  ASSERT_TRUE(w.WriteRow(Ok(At(23, 12), 0, 0)).ok());
  ASSERT_TRUE(w.Finish().ok());

  ASSERT_EQ(out->dates.size(), 3u);
  EXPECT_EQ(out->dates[0].date, EncodeDate(2025, 6, 21));
  EXPECT_EQ(out->dates[0].existing.any, 0.0);
  EXPECT_EQ(out->dates[1].date, EncodeDate(2025, 6, 22));
  EXPECT_EQ(out->dates[1].existing.full, 4.0);
  EXPECT_EQ(out->dates[2].date, EncodeDate(2025, 6, 23));
  EXPECT_EQ(out->dates[2].existing.full, 1.0);
  EXPECT_EQ(out->total.with_proposal.any, 5.0);
}

// The hours lost are counted as steps like the others, not taken as the
// difference of two hour figures, which can be a rounding off: 3 seven-minute
// steps lit and 1 of them with the proposal lose exactly 2 steps, 14/60 h
// (0.35 - 0.11666... gives 0.2333...33, not the nearest double to 14/60).
TEST(SummaryWriter, HoursLostAreCountedExactly) {
  auto out = std::make_shared<StudySummary>();
  int rows = 0;
  SummaryWriter w(std::make_unique<CountingWriter>(&rows, false), 7, out);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(w.WriteRow(Ok(At(21, 9, 7 * k), 0, k < 1 ? 0 : 100)).ok());
  ASSERT_TRUE(w.Finish().ok());
  ASSERT_EQ(out->dates.size(), 1u);
  for (const DateSummary& d : {out->dates[0], out->total}) {
    EXPECT_EQ(d.existing.full, 21.0 / 60);
    EXPECT_EQ(d.with_proposal.full, 7.0 / 60);
    EXPECT_EQ(d.lost.full, 14.0 / 60);
    EXPECT_EQ(d.lost.any, 14.0 / 60);
  }
}

}  // namespace
}  // namespace umbra
