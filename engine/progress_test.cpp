#include "engine/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/textfmt.h"
#include "solar/solar.h"

namespace umbra {
namespace {

// Start list: entry i is 4:00 + (i - 1) * 15 min; stop list: 7:00 + (j - 1) * 15 min.
constexpr int kStart8 = 17, kStop17 = 41, kStop7 = 1;

TEST(ProgressTest, StepsOnFixedClockWindows) {
  RunState rs;
  const double date = EncodeDate(2024, 6, 21);
  // 8:00 .. 17:00, both ends included
  EXPECT_EQ(StepsOnDate(rs, date, kStart8, kStop17, 15, false), 37);
  EXPECT_EQ(StepsOnDate(rs, date, kStart8, kStop17, 120, false), 5);
  EXPECT_EQ(StepsOnDate(rs, date, kStart8, kStop7, 15, false), 0);  // stop before start
}

TEST(ProgressTest, SunriseToSunsetFollowsTheDayLength) {
  RunState rs;
  rs.Latitude = -33.86;
  rs.Longitude = 151.2;
  rs.TimeZone = 10;
  // Sydney: short days in June, long in December; the steps cover the day
  // from the first whole interval after sunrise to sunset.
  for (const double date : {EncodeDate(2031, 6, 21), EncodeDate(2031, 12, 21)}) {
    double rise = 0, set = 0;
    CalcSunriseSunset(rs, rs.Latitude, rs.Longitude, date, rs.TimeZone, rise, set, {});
    const double dayMinutes = (set - rise) * 1440;
    const int steps = StepsOnDate(rs, date, 0, 0, 15, false);
    EXPECT_NEAR(steps, dayMinutes / 15, 1.0) << FormatDate_ddmmmyy(date);
    EXPECT_GT(steps, 30);
  }
}

TEST(ProgressTest, RunDatesFollowTheFrequencyOrTheCheckedPickers) {
  StartRequest req;
  req.dates.startDate = EncodeDate(2031, 1, 30) + 0.25;  // a time of day is ignored
  req.dates.endDate = EncodeDate(2031, 3, 31) + 0.75;
  struct Case {
    int freqNdx;
    size_t count;
    double second;
  };
  const Case cases[] = {{0, 61, EncodeDate(2031, 1, 31)},
                        {1, 31, EncodeDate(2031, 2, 1)},
                        {2, 9, EncodeDate(2031, 2, 6)},
                        {3, 3, EncodeDate(2031, 2, 28)}};  // 30 January plus a month: end of February
  for (const Case& c : cases) {
    req.freqNdx = c.freqNdx;
    const std::vector<double> dates = RunDatesOf(req);
    ASSERT_EQ(dates.size(), c.count) << "frequency " << c.freqNdx;
    EXPECT_EQ(dates[0], EncodeDate(2031, 1, 30)) << "frequency " << c.freqNdx;
    EXPECT_EQ(dates[1], c.second) << "frequency " << c.freqNdx;
  }

  req.dates.specificDates = true;
  req.dates.pickers[1] = EncodeDate(2031, 6, 21) + 0.5;
  req.dates.pickers[4] = EncodeDate(2031, 3, 20);
  req.dates.pickers[6] = EncodeDate(2031, 9, 23);
  req.dates.checked[1] = req.dates.checked[4] = true;
  EXPECT_EQ(RunDatesOf(req), (std::vector<double>{EncodeDate(2031, 6, 21), EncodeDate(2031, 3, 20)}));
}

TEST(ProgressTest, ScheduleCountsEveryDateOfTheRun) {
  RunState site;
  site.Latitude = 51.5;
  site.Longitude = -0.1;
  site.useDS = true;
  site.DS_Start_Ndx = 3;
  site.DS_End_Ndx = 2;
  StartRequest req;
  req.dates.startDate = EncodeDate(2031, 3, 29);
  req.dates.endDate = EncodeDate(2031, 3, 31);
  req.startNdx = kStart8;
  req.stopNdx = kStop17;
  const std::vector<int> steps = StepSchedule(site, req);
  EXPECT_EQ(steps, (std::vector<int>{37, 37, 37}));
  // Sunrise to sunset across the start of daylight saving (30 March 2031):
  // the site's rule is used, so the clock hour moves with it.
  req.startNdx = req.stopNdx = 0;
  RunState own;
  own.Latitude = site.Latitude;
  own.Longitude = site.Longitude;
  own.useDS = site.useDS;
  own.DS_Start_Ndx = site.DS_Start_Ndx;
  own.DS_End_Ndx = site.DS_End_Ndx;
  std::vector<int> expected;
  for (int d = 29; d <= 31; ++d) expected.push_back(StepsOnDate(own, EncodeDate(2031, 3, d), 0, 0, 15, false));
  EXPECT_EQ(StepSchedule(site, req), expected);
  EXPECT_EQ(site.DS_Year, 0);  // the site's own cache is left alone
}

TEST(ProgressTest, StatusLinesCountTheDates) {
  RunProgress p({10, 30, 60});
  EXPECT_EQ(p.datesTotal(), 3);
  EXPECT_EQ(p.stepsTotal(), 100);
  EXPECT_EQ(p.datesDone(), 0);
  EXPECT_EQ(p.fraction(), 0);
  EXPECT_LT(RemainingSeconds(5, p.fraction()), 0);  // unknown before anything is done

  EXPECT_FALSE(p.OnStatusLine("Start Date: 01-Jan-31"));
  EXPECT_FALSE(p.OnStatusLine("Processing 01-Jan-31"));  // not the worker's line
  EXPECT_TRUE(p.OnStatusLine(" Processing 01-Jan-31"));
  EXPECT_EQ(p.currentDate(), "01-Jan-31");
  EXPECT_EQ(p.datesDone(), 0);  // the date being processed is not done
  EXPECT_FALSE(p.OnStatusLine("10:00am Azimuth=12.5"));
  EXPECT_TRUE(p.OnStatusLine(" Processing 02-Jan-31"));
  EXPECT_TRUE(p.OnStatusLine(" Processing 03-Jan-31"));
  EXPECT_EQ(p.currentDate(), "03-Jan-31");
  EXPECT_EQ(p.datesDone(), 2);
  EXPECT_EQ(p.stepsDone(), 40);
  EXPECT_DOUBLE_EQ(p.fraction(), 0.4);
  EXPECT_DOUBLE_EQ(RemainingSeconds(20, p.fraction()), 30);
  // A line more than the schedule holds counts no further.
  EXPECT_TRUE(p.OnStatusLine(" Processing 04-Jan-31"));
  EXPECT_TRUE(p.OnStatusLine(" Processing 05-Jan-31"));
  EXPECT_EQ(p.datesDone(), 3);
  EXPECT_DOUBLE_EQ(p.fraction(), 1);

  RunProgress q({0, 0});  // no steps at all: counted by dates
  q.OnStatusLine(" Processing 01-Jan-31");
  q.OnStatusLine(" Processing 02-Jan-31");
  EXPECT_DOUBLE_EQ(q.fraction(), 0.5);
  q.Complete();
  EXPECT_EQ(q.datesDone(), 2);
  EXPECT_DOUBLE_EQ(q.fraction(), 1);
  EXPECT_EQ(RunProgress().fraction(), 0);
}

}  // namespace
}  // namespace umbra
