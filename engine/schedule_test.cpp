/*
 * Checks the schedule functions in two ways. The first tests call PlanDates, ScheduleDate and
 * StepsPerDate with small plans and compare dates, times and step counts with figures that can be
 * worked out by hand. The last test runs a real worker over the same plan it hands to PlannedRows
 * and StepsPerDate, and wants the written rows to match the planned ones in date, time and
 * solar-noon mark. A change to how one side walks a day fails here unless the other side follows.
 */
#include "engine/schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/geometry.h"
#include "core/textfmt.h"
#include "engine/prepare.h"
#include "engine/test_support.h"
#include "engine/worker.h"

namespace umbra {
namespace {

double D(int y, unsigned m, unsigned d) { return EncodeDate(y, m, d); }
// Clock bounds are minutes after midnight: At(7, 30) is 450.
constexpr DayBound At(int h, int m = 0) { return DayBound::Clock(h * 60 + m); }

// Both ends count, so a window holds its length divided by the step, plus one: 8:00 to 17:00 is
// 540 minutes, and 540 / 15 + 1 = 37 with the default step.
TEST(Schedule, StepsOnFixedClockWindows) {
  const Site site;
  DaylightSavingCache ds;
  RunPlan plan;
  plan.start = At(8);
  plan.stop = At(17);
  const double date = D(2024, 6, 21);
  // 8:00 .. 17:00, both ends included
  EXPECT_EQ(ScheduleDate(site, ds, plan, date).steps.size(), 37u);
  // 120 does not divide 540, so the last step is 16:00 and the stop itself is not reached: 8, 10,
  // 12, 14 and 16 o'clock.
  plan.step_min = 120;
  EXPECT_EQ(ScheduleDate(site, ds, plan, date).steps.size(), 5u);
  plan.stop = At(7);  // stop before start
  EXPECT_TRUE(ScheduleDate(site, ds, plan, date).steps.empty());
  plan.stop = At(17);
  plan.step_min = 0;  // below a minute: a minute, never an endless day
  EXPECT_EQ(ScheduleDate(site, ds, plan, date).steps.size(), 541u);
}

TEST(Schedule, SunriseToSunsetFollowsTheDayLength) {
  Site site;
  site.Latitude = -33.86;
  site.Longitude = 151.2;
  site.TimeZone = 10;
  DaylightSavingCache ds;
  RunPlan plan;  // sunrise to sunset
  // Sydney: short days in June, long in December; the steps cover the day
  // from the first whole interval after sunrise to sunset.
  for (const double date : {D(2031, 6, 21), D(2031, 12, 21)}) {
    const DaySchedule day = ScheduleDate(site, ds, plan, date);
    ASSERT_TRUE(day.sunTimesKnown);
    const double dayMinutes = (day.sunset - day.sunrise) * 1440;
    // The steps lie on a grid counted from midnight, not from sunrise, so the same day length can
    // hold one step more or less depending on where sunrise falls between two grid points.
    EXPECT_NEAR(static_cast<double>(day.steps.size()), dayMinutes / 15, 1.0) << FormatDate_ddmmmyy(date);
    EXPECT_GT(day.steps.size(), 30u);
    EXPECT_GT(day.steps.front(), day.sunrise);
    EXPECT_LE(day.steps.back(), day.sunset);
  }
}

TEST(Schedule, DatesFollowTheFrequencyOrTheList) {
  RunPlan plan;
  // The range runs from 30 January to 31 March, 60 days apart with both ends counted. That gives
  // 61 daily dates, 31 at every second day and 9 weekly ones, the last of these 56 days after the
  // first.
  plan.startDate = D(2031, 1, 30) + 0.25;  // a time of day is ignored
  plan.stopDate = D(2031, 3, 31) + 0.75;
  struct Case {
    DateFrequency frequency;
    size_t count;
    double second;
  };
  const Case cases[] = {{DateFrequency::Day, 61, D(2031, 1, 31)},
                        {DateFrequency::TwoDays, 31, D(2031, 2, 1)},
                        {DateFrequency::Week, 9, D(2031, 2, 6)},
                        {DateFrequency::Month, 3, D(2031, 2, 28)}};  // 30 January plus a month: end of February
  for (const Case& c : cases) {
    plan.frequency = c.frequency;
    const std::vector<double> dates = PlanDates(plan);
    ASSERT_EQ(dates.size(), c.count) << "frequency " << static_cast<int>(c.frequency);
    EXPECT_EQ(dates[0], D(2031, 1, 30));
    EXPECT_EQ(dates[1], c.second);
  }

  plan.dateMode = DateMode::List;
  // A list keeps its order and its duplicates: 21 June stands before 20 March and comes twice.
  // Just the time of day is dropped.
  plan.Dates = {D(2031, 6, 21) + 0.5, D(2031, 3, 20), D(2031, 6, 21)};
  EXPECT_EQ(PlanDates(plan), (std::vector<double>{D(2031, 6, 21), D(2031, 3, 20), D(2031, 6, 21)}));
}

TEST(Schedule, StepsFollowTheSiteClock) {
  Site site;
  site.Latitude = 51.5;
  site.Longitude = -0.1;
  site.useDS = true;
  site.DS_Start_Ndx = 3;
  site.DS_End_Ndx = 2;
  RunPlan plan;
  plan.startDate = D(2031, 3, 29);
  plan.stopDate = D(2031, 3, 31);
  plan.start = At(8);
  plan.stop = At(17);
  // A clock window has the same 37 steps on the day the clocks change, because its bounds are
  // clock times.
  EXPECT_EQ(StepsPerDate(site, plan), (std::vector<int>{37, 37, 37}));
  // Sunrise to sunset across the start of daylight saving (30 March 2031):
  // the steps move an hour later on the clock with the site's rule.
  plan.start = plan.stop = DayBound::Sun();
  Site noRule = site;
  noRule.useDS = false;
  // One cache for each site, since the two differ in their daylight saving rule.
  DaylightSavingCache a, b;
  const DaySchedule before = ScheduleDate(site, a, plan, D(2031, 3, 29));
  const DaySchedule after = ScheduleDate(site, a, plan, D(2031, 3, 31));
  const DaySchedule plain = ScheduleDate(noRule, b, plan, D(2031, 3, 31));
  EXPECT_NEAR((after.sunrise - plain.sunrise) * 24, 1.0, 1e-6);
  // The tolerance in hours is just over one 15-minute step, so the first steps may be one grid
  // place off the full hour.
  EXPECT_NEAR((after.steps.front() - plain.steps.front()) * 24, 1.0, 0.26);
  // Each sunrise is taken relative to its own midnight, which leaves the clock times to compare.
  // Neither has the daylight saving hour in it, so the difference is the sun's alone.
  EXPECT_NEAR(((plain.sunrise - D(2031, 3, 31)) - (before.sunrise - D(2031, 3, 29))) * 24 * 60, -4, 2)
      << "two days later, a little earlier";
  EXPECT_EQ(StepsPerDate(site, plan),
            (std::vector<int>{static_cast<int>(before.steps.size()),
                              static_cast<int>(ScheduleDate(site, a, plan, D(2031, 3, 30)).steps.size()),
                              static_cast<int>(after.steps.size())}));
}

TEST(Schedule, DayBoundsOfTheWindowLists) {
  EXPECT_EQ(At(4), DayBound::Clock(kFirstStartClock_min));
  EXPECT_EQ(At(20), DayBound::Clock(kLastStopClock_min));
  // Were these two equal, a window that starts at midnight could not be told from one that starts
  // at sunrise.
  EXPECT_NE(DayBound::Sun(), DayBound::Clock(0));
}

// ---- the schedule against the rows the worker writes ----

// A level face in the open: every step the sun is high enough for gives a row.
Study LevelFace(const Site& site) {
  Study study;
  study.site() = site;
  study.Surface = {point{0, 0, 0}, point{0, 1000, 0}, point{1000, 1000, 0}, point{1000, 0, 0}};
  study.SurfaceSide = point{500, 500, 100};
  // The study has no shading groups. The empty folder name goes with debug off.
  PrepareGeometry(study, false, "");
  return study;
}

TEST(Schedule, PlannedRowsAreTheRowsTheWorkerWrites) {
  Site sydney;
  sydney.Latitude = -33.87;
  sydney.Longitude = 151.21;
  sydney.TimeZone = 10;
  sydney.useDS = true;
  sydney.DS_Start_Ndx = 7;  // first Sunday in October
  sydney.DS_End_Ndx = 2;    // first Sunday in April
  Site tromso;
  tromso.Latitude = 69.65;
  tromso.Longitude = 18.96;
  tromso.TimeZone = 1;
  Site london;
  london.Latitude = 51.5;
  london.Longitude = -0.12;
  london.useDS = true;
  london.DS_Start_Ndx = 3;  // last Sunday in March
  london.DS_End_Ndx = 4;    // last Sunday in October

  struct Case {
    const char* name;
    Site site;
    DateMode mode;
    double from, to;
    DateFrequency frequency;
    std::vector<double> dates;
    DayBound start, stop;
    int step;
    bool anchored;
    int minAltitude;
  };
  // The ranges are chosen to cross awkward dates: the clocks change on 6 April in Sydney, and on
  // 30 March and 26 October in London. The monthly range starts on the 31st, a day that February
  // lacks.
  const Case cases[] = {
      {"sunrise to sunset, daily, across the change of clocks", sydney, DateMode::Range, D(2031, 4, 4),
       D(2031, 4, 8), DateFrequency::Day, {}, DayBound::Sun(), DayBound::Sun(), 15, false, 1},
      {"clock window, anchored on solar noon, weekly", london, DateMode::Range, D(2031, 3, 16), D(2031, 4, 13),
       DateFrequency::Week, {}, At(7, 30), At(18, 15), 20, true, 5},
      {"sunrise start anchored, monthly", sydney, DateMode::Range, D(2031, 1, 31), D(2031, 6, 30),
       DateFrequency::Month, {}, DayBound::Sun(), At(17), 25, true, 1},
      {"clock start, sunset stop, every second day", london, DateMode::Range, D(2031, 10, 24), D(2031, 10, 29),
       DateFrequency::TwoDays, {}, At(9), DayBound::Sun(), 30, false, 10},
      {"polar day and polar night, listed", tromso, DateMode::List, 0, 0, DateFrequency::Day,
       {D(2031, 6, 21), D(2031, 12, 21), D(2031, 3, 20)}, DayBound::Sun(), DayBound::Sun(), 60, false, 1},
      {"polar day anchored", tromso, DateMode::List, 0, 0, DateFrequency::Day, {D(2031, 6, 21)},
       DayBound::Sun(), DayBound::Sun(), 45, true, -90},
  };
  for (const Case& c : cases) {
    RunPlan plan;
    plan.dateMode = c.mode;
    plan.startDate = c.from;
    plan.stopDate = c.to;
    plan.frequency = c.frequency;
    plan.Dates = c.dates;
    plan.start = c.start;
    plan.stop = c.stop;
    plan.step_min = c.step;
    plan.solarAnchor = c.anchored;
    plan.minAltitude_deg = c.minAltitude;
    plan.SpeedSetting = 0;

    const Study study = LevelFace(c.site);
    std::vector<ResultRow> written;
    testing::QuietHost host;
    RunControls controls;
    // StartRun normally copies the minimum altitude from the plan to the controls. This test
    // builds the worker itself, so it must set both to the same value or the two sides would
    // filter differently.
    controls.setMinAltitude(c.minAltitude);
    TProcessThrd worker(study.site(), study.scene(), plan, controls, host, std::make_unique<testing::RowsWriter>(written));
    // Execute is called directly, without Start and Join, so the rows are complete when it
    // returns.
    worker.Execute();
    EXPECT_EQ(worker.TakeResult().outcome.code, RunOutcomeCode::Completed) << c.name;

    const std::vector<PlannedRow> planned = PlannedRows(c.site, plan);
    ASSERT_EQ(written.size(), planned.size()) << c.name;
    // Two empty lists would agree as well, so a case must plan at least one row to prove anything.
    EXPECT_FALSE(planned.empty()) << c.name;
    for (size_t i = 0; i < planned.size(); ++i) {
      EXPECT_EQ(written[i].date, planned[i].date) << c.name << " row " << i;
      // Times are fractions of a day and may differ in their last bits, so they are compared as
      // whole milliseconds.
      EXPECT_EQ(std::llround(written[i].time * MSecsPerDay), std::llround(planned[i].time * MSecsPerDay))
          << c.name << " row " << i;
      EXPECT_EQ(written[i].solarNoon, planned[i].solarNoon) << c.name << " row " << i;
    }
    // the progress bar counts the steps the worker walks, rows or not
    long walked = 0;
    for (int n : StepsPerDate(c.site, plan)) walked += n;
    EXPECT_GE(walked, static_cast<long>(planned.size())) << c.name;
    // The sun cannot stand lower than -90 degrees, so no step is filtered out and the two counts
    // must be equal.
    if (c.minAltitude == -90) {
      EXPECT_EQ(walked, static_cast<long>(planned.size())) << c.name;
    }
  }
}

}  // namespace
}  // namespace umbra
