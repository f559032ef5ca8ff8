#include "engine/sunmap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/geometry.h"
#include "core/test_support.h"
#include "engine/session.h"
#include "solar/solar.h"

namespace umbra {
namespace {

class NullHost : public RunHost {
 public:
  void StatusLine(const std::string& line) override { lines.push_back(line); }
  void ShowMessage(MessageKind, const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> lines, messages;
};

// A 10 m square roof in Sydney (drawing units mm, +y north), studied from
// above, with a canopy over its south-west quarter (group 1) and a proposed
// screen to the east (group 2).
class StudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rsOwner_ = std::make_unique<Study>();
    Study& rs_ = *rsOwner_;
    rs_.Latitude = -33.87;
    rs_.Longitude = 151.21;
    rs_.TimeZone = 10;
    rs_.North = halfpi;
    rs_.Surface = {point{0, 0, 0}, point{0, 10000, 0}, point{10000, 10000, 0}, point{10000, 0, 0}};
    rs_.SurfaceSide = point{5000, 5000, 1000};
    rs_.Group1 = {{point{-100, -100, 3000}, point{-100, 5000, 3000}, point{5000, 5000, 3000},
                   point{5000, -100, 3000}}};
    rs_.Group2 = {{point{10500, -2000, 0}, point{10500, 12000, 0}, point{10500, 12000, 6000},
                   point{10500, -2000, 6000}}};
    req_.plan.minAltitude_deg = 1;
    req_.output.FileName = dir_.path() + "out.csv";
    req_.plan.startDate = EncodeDate(2021, 6, 21);
    req_.plan.stopDate = EncodeDate(2021, 6, 22);
    req_.plan.start = DayBound::Sun();
    req_.plan.stop = DayBound::Sun();
    req_.plan.step_min = 15;
    req_.plan.SpeedSetting = 0;
    req_.dumpDir = dir_.path();
    req_.output.keepSummary = true;
    req_.output.keepSunMap = true;
    req_.output.keepRows = true;
  }

  void Run() {
    StartOutcome out = StartRun(*rsOwner_, controls_, host_, req_, nullptr);
    ASSERT_TRUE(out.started()) << out.status.message();
    out.worker->Join();
    result_ = out.worker->TakeResult();
    ASSERT_TRUE(result_.summary.has_value());
    ASSERT_TRUE(result_.sunMap.has_value());
  }

  // The hours of sun the rows give: the lit share of every processed step.
  double RowHours(bool withProposal) const {
    double h = 0;
    for (const ResultRow& r : result_.rows)
      if (r.result == TProcessResult::ProcessOK)
        h += (100.0 - (withProposal ? r.pctTot : r.pctA)) / 100.0 * req_.plan.step_min / 60.0;
    return h;
  }

  umbra::testing::TempFolder dir_;
  std::unique_ptr<Study> rsOwner_;
  RunControls controls_;
  StartRequest req_;
  RunResult result_;
  NullHost host_;
};

TEST_F(StudyTest, MeanOfTheMapIsTheLitShareSummedOverTheSteps) {
  Run();
  const SunMap& m = *result_.sunMap;
  ASSERT_FALSE(m.empty());
  EXPECT_FALSE(m.coarse());
  ASSERT_GT(result_.rows.size(), 40u);
  // the map counts exactly the processed steps of the rows
  std::int64_t ok = 0;
  for (const ResultRow& r : result_.rows) ok += r.result == TProcessResult::ProcessOK;
  EXPECT_EQ(m.steps, ok);

  const double tol = 1e-6 * static_cast<double>(ok);  // the rows' shares are rounded below 1e-4 %
  EXPECT_NEAR(m.MeanHoursExisting(), RowHours(false), tol);
  EXPECT_NEAR(m.MeanHoursWithProposal(), RowHours(true), tol);
  // the canopy and the screen both cost sun somewhere, and nothing gains any
  EXPECT_LT(m.MeanHoursWithProposal(), m.MeanHoursExisting());
  for (int i = 0; i < m.columns; ++i)
    for (int j = 0; j < m.rows; ++j) ASSERT_GE(m.HoursLost(i, j), 0.0) << i << "," << j;
  // the summary counts from the same rows
  EXPECT_LE(result_.summary->total.existing.full, m.MeanHoursExisting() + tol);
  EXPECT_GE(result_.summary->total.existing.any, m.MeanHoursExisting() - tol);
}

TEST_F(StudyTest, FaceInFullSunAndFaceTurnedAwayFromTheSun) {
  struct Case {
    const char* name;
    double sideZ;  // the studied side above (sunlit all day) or below the roof
    bool lit;
  };
  for (const Case c : {Case{"looking up, nothing casting", 1000, true},
                       Case{"looking down", -1000, false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    req_.output.FileName = dir_.path() + (c.lit ? "lit.csv" : "unlit.csv");
    rsOwner_->Group1.clear();
    rsOwner_->Group2.clear();
    rsOwner_->SurfaceSide.z = c.sideZ;
    Run();
    const SunMap& m = *result_.sunMap;
    ASSERT_FALSE(m.empty());
    const double dayHours = static_cast<double>(result_.rows.size()) * req_.plan.step_min / 60.0;
    if (c.lit) {
      EXPECT_GT(dayHours, 8.0);
      EXPECT_DOUBLE_EQ(m.MaxHoursExisting(), dayHours);
      EXPECT_DOUBLE_EQ(m.MeanHoursExisting(), dayHours);
      EXPECT_DOUBLE_EQ(m.MeanHoursWithProposal(), dayHours);
      EXPECT_DOUBLE_EQ(result_.summary->total.existing.full, dayHours);
    } else {
      EXPECT_EQ(m.steps, 0);
      EXPECT_EQ(m.MaxHoursExisting(), 0.0);
      EXPECT_EQ(result_.summary->total.existing.any, 0.0);
    }
    EXPECT_EQ(m.MaxHoursLost(), 0.0);
  }
}

TEST_F(StudyTest, ScreenThatShadesExactlyTheMorning) {
  // A north-facing wall in a Sydney winter, and at its east end a fin
  // reaching far out and up: whenever the sun stands east of north the whole
  // wall is in its shadow, and never after noon.
  Study& rs = *rsOwner_;
  rs.Surface = {point{0, 0, 0}, point{5000, 0, 0}, point{5000, 0, 3000}, point{0, 0, 3000}};
  rs.SurfaceSide = point{2500, 1000, 1500};
  rs.Group1 = {{point{5000, 0, 0}, point{5000, 1e7, 0}, point{5000, 1e7, 1e7}, point{5000, 0, 1e7}}};
  rs.Group2.clear();
  Run();
  ASSERT_GT(result_.rows.size(), 30u);

  long afternoon = 0;
  DaylightSavingCache ds;
  for (const ResultRow& r : result_.rows) {
    ASSERT_EQ(r.result, TProcessResult::ProcessOK) << "the winter sun is always in front";
    double altitude = 0, azimuth = 0;
    CalcSun(rs, ds, r.time, altitude, azimuth);
    const bool morning = azimuth > 0 && azimuth < 180;
    EXPECT_EQ(r.pctA, morning ? 100.0 : 0.0) << "azimuth " << azimuth;
    afternoon += !morning;
  }
  ASSERT_GT(afternoon, 10);
  const double hours = afternoon * req_.plan.step_min / 60.0;
  const SunHours& e = result_.summary->total.existing;
  EXPECT_DOUBLE_EQ(e.full, hours);
  EXPECT_DOUBLE_EQ(e.half, hours);
  EXPECT_DOUBLE_EQ(e.any, hours);
  // every point of the wall has exactly the afternoon's sun
  const SunMap& m = *result_.sunMap;
  for (int i = 0; i < m.columns; ++i) {
    for (int j = 0; j < m.rows; ++j) {
      if (m.HasCell(i, j)) {
        ASSERT_DOUBLE_EQ(m.HoursExisting(i, j), hours) << i << "," << j;
      }
    }
  }
}

// A hand-made grid: 5 columns by 3 rows, the corner point outside.
SampleGrid SmallGrid() {
  SampleGrid g;
  g.nx = 5;
  g.ny = 3;
  g.SurfMin = point{0, 0, 0};
  g.SurfMax = point{50, 30, 0};
  for (int i = 0; i < 5; ++i) g.Xflagpos.push_back(5 + 10 * i);
  for (int j = 0; j < 3; ++j) g.Yflagpos.push_back(5 + 10 * j);
  g.ShadeFlags.assign(15, NotShaded);
  g.flag(4, 2) = OutsideSurface;
  g.PntsInSurface = 14;
  return g;
}

TEST(SunMap, CoarseCellsKeepTheFaceMean) {
  SampleGrid g = SmallGrid();
  SunMap fine, coarse;
  ASSERT_TRUE(InitSunMap(fine, g, 30));
  ASSERT_TRUE(InitSunMap(coarse, g, 30, /*pointLimit=*/6));
  EXPECT_FALSE(fine.coarse());
  ASSERT_TRUE(coarse.coarse());
  EXPECT_EQ(coarse.binX, 2);
  EXPECT_EQ(coarse.columns * coarse.rows, 6);  // 3 x 2 cells of up to 2 x 2 points
  EXPECT_DOUBLE_EQ(coarse.cellW, 20.0);

  // step 1: everything lit; step 2: group 1 over column 0, group 2 over column 4
  for (SunMap* m : {&fine, &coarse}) AddSunMapStep(*m, g);
  for (int j = 0; j < 3; ++j) {
    g.flag(0, j) = ShadedG1;
    if (j < 2) g.flag(4, j) = ShadedG2;
  }
  g.flag(2, 1) = ShadedG12;
  for (SunMap* m : {&fine, &coarse}) AddSunMapStep(*m, g);

  EXPECT_DOUBLE_EQ(fine.HoursExisting(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(fine.HoursExisting(4, 0), 1.0);      // group 2 does not count for the existing
  EXPECT_DOUBLE_EQ(fine.HoursWithProposal(4, 0), 0.5);
  EXPECT_DOUBLE_EQ(fine.HoursLost(4, 0), 0.5);
  EXPECT_DOUBLE_EQ(fine.HoursExisting(2, 1), 0.5);  // shaded by both: no sun for either
  EXPECT_DOUBLE_EQ(fine.HoursLost(2, 1), 0.0);
  EXPECT_DOUBLE_EQ(fine.HoursExisting(1, 1), 1.0);
  EXPECT_FALSE(fine.HasCell(4, 2));
  // 14 points x 2 steps, 4 (existing) and 6 (with proposal) point-steps shaded
  EXPECT_DOUBLE_EQ(fine.MeanHoursExisting(), (28.0 - 4) / 14 * 0.5);
  EXPECT_DOUBLE_EQ(fine.MeanHoursWithProposal(), (28.0 - 6) / 14 * 0.5);
  EXPECT_DOUBLE_EQ(coarse.MeanHoursExisting(), fine.MeanHoursExisting());
  EXPECT_DOUBLE_EQ(coarse.MeanHoursWithProposal(), fine.MeanHoursWithProposal());
  // the last coarse column holds column 4 only; its top cell holds only the outside point
  EXPECT_EQ(coarse.inside[coarse.index(2, 0)], 2u);
  EXPECT_FALSE(coarse.HasCell(2, 1));
  EXPECT_DOUBLE_EQ(coarse.HoursWithProposal(2, 0), 0.5);
}

TEST(SunMap, RefusesAGridItCannotDescribe) {
  SampleGrid g = SmallGrid();
  SunMap m;
  EXPECT_FALSE(InitSunMap(m, g, 0));
  g.ShadeFlags.pop_back();
  EXPECT_FALSE(InitSunMap(m, g, 15));
  EXPECT_TRUE(m.empty());
  AddSunMapStep(m, g);  // an empty map ignores steps
  EXPECT_EQ(m.steps, 0);
}

}  // namespace
}  // namespace umbra
