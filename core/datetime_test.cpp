#include "core/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace umbra {
namespace {

std::string Str(const CivilDateTime& c) {
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
         std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second) + "." +
         std::to_string(c.msec);
}

bool Same(const CivilDateTime& a, const CivilDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.msec == b.msec;
}

TEST(DateTimeTest, EnglishMonthNamesAndDayMonthText) {
  const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  for (unsigned m = 1; m <= 12; ++m) EXPECT_STREQ(MonthName(m), months[m - 1]) << m;
  // out of range wraps instead of reading outside the table
  EXPECT_STREQ(MonthName(0), "December");
  EXPECT_STREQ(MonthName(13), "January");
  EXPECT_EQ(DayMonthText(21, 6), "21 June");
  EXPECT_EQ(DayMonthText(1, 12), "1 December");
}

TEST(DateTimeTest, DayNumbersOfKnownDates) {
  struct Case {
    int y;
    unsigned m, d;
    double want;
  } cases[] = {
      {1899, 12, 30, 0},  {1899, 12, 31, 1},  {1900, 1, 1, 2},    {1900, 3, 1, 61},
      {2000, 1, 1, 36526}, {2024, 6, 21, 45464}, {1899, 12, 29, -1}, {1800, 1, 1, -36522},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
    double out = -99;
    EXPECT_TRUE(TryEncodeDate(c.y, c.m, c.d, out));
    EXPECT_EQ(out, c.want);
  }
  double out = -99;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
  EXPECT_FALSE(TryEncodeDate(2024, 4, 31, out));
  EXPECT_FALSE(TryEncodeDate(2024, 1, 0, out));
  EXPECT_EQ(out, -99);
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, out));
}

TEST(DateTimeTest, DecodeRoundsToTheMillisecond) {
  const double d = EncodeDate(2024, 6, 21);
  struct Case {
    const char* name;
    double dt;
    CivilDateTime want;
  } cases[] = {
      {"midnight", d, {2024, 6, 21, 0, 0, 0, 0}},
      {"clock time", d + EncodeTime(13, 45, 30, 250), {2024, 6, 21, 13, 45, 30, 250}},
      {"half a millisecond short of midnight", d + 1.0 - 0.0004 / SecondsPerDay, {2024, 6, 22, 0, 0, 0, 0}},
      {"0.4 ms past a second", d + (3600.0 + 0.0004) / SecondsPerDay, {2024, 6, 21, 1, 0, 0, 0}},
      {"0.6 ms past a second", d + (3600.0 + 0.0006) / SecondsPerDay, {2024, 6, 21, 1, 0, 0, 1}},
      {"a hair below noon", d + 0.5 - 1e-12, {2024, 6, 21, 12, 0, 0, 0}},
      {"before the epoch", -0.25, {1899, 12, 29, 18, 0, 0, 0}},
      {"leap day", EncodeDate(2000, 2, 29) + 0.75, {2000, 2, 29, 18, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const CivilDateTime got = DecodeDateTime(c.dt);
    EXPECT_TRUE(Same(got, c.want)) << c.name << ": got " << Str(got);
  }
}

TEST(DateTimeTest, EncodeDecodeRoundTripsEveryMinuteOfADay) {
  const double d = EncodeDate(2031, 3, 9);
  for (int m = 0; m < 1440; ++m) {
    const CivilDateTime c = DecodeDateTime(d + EncodeTime(m / 60, m % 60, 7, 5));
    EXPECT_TRUE(Same(c, {2031, 3, 9, m / 60, m % 60, 7, 5})) << "minute " << m << ": " << Str(c);
  }
}

TEST(DateTimeTest, Parts) {
  const double dt = EncodeDate(2024, 6, 21) + 0.75;
  EXPECT_EQ(DateOf(dt), EncodeDate(2024, 6, 21));
  EXPECT_DOUBLE_EQ(TimeOf(dt), 0.75);
  EXPECT_EQ(YearOf(dt), 2024);
  EXPECT_EQ(YearOf(EncodeDate(1899, 12, 29) + 0.5), 1899);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 21) + 0.9), 5u);  // a Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 6u);       // a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 0u);       // a Sunday
}

TEST(DateTimeTest, IncMonthKeepsTheDayOrTakesTheLast) {
  struct Case {
    const char* name;
    int y;
    unsigned m, d;
    int months;
    int wy;
    unsigned wm, wd;
  } cases[] = {
      {"31 Jan + 1", 2021, 1, 31, 1, 2021, 2, 28},
      {"leap day + 12", 2024, 2, 29, 12, 2025, 2, 28},
      {"leap day + 48", 2024, 2, 29, 48, 2028, 2, 29},
      {"10 Mar + 12", 2024, 3, 10, 12, 2025, 3, 10},
      {"31 Mar - 1", 2024, 3, 31, -1, 2024, 2, 29},
      {"15 Jan - 13", 2024, 1, 15, -13, 2022, 12, 15},
      {"31 Dec + 2", 2023, 12, 31, 2, 2024, 2, 29},
      {"31 Aug + 1", 2023, 8, 31, 1, 2023, 9, 30},
      {"zero", 2023, 8, 31, 0, 2023, 8, 31},
  };
  for (const Case& c : cases) {
    const double t = 0.3125;  // the time of day is kept
    const double got = IncMonth(EncodeDate(c.y, c.m, c.d) + t, c.months);
    EXPECT_DOUBLE_EQ(got, EncodeDate(c.wy, c.wm, c.wd) + t) << c.name;
  }
}

TEST(DateTimeTest, IncSecondsKeepsTheMillisecond) {
  const double d = EncodeDate(2024, 6, 21);
  double t = d + EncodeTime(6, 7, 30);
  // a day of 15-minute steps lands exactly on the clock, with no drift
  for (int k = 0; k < 96; ++k) t = IncSeconds(t, 900.0);
  const CivilDateTime c = DecodeDateTime(t);
  EXPECT_TRUE(Same(c, {2024, 6, 22, 6, 7, 30, 0})) << Str(c);
  EXPECT_EQ(t, IncSeconds(d + 1.0 + EncodeTime(6, 7, 30), 0.0));
  const CivilDateTime back = DecodeDateTime(IncSeconds(d, -3600.0));
  EXPECT_TRUE(Same(back, {2024, 6, 20, 23, 0, 0, 0})) << Str(back);
  EXPECT_EQ(IncSeconds(d, 0.0004), d);
}

TEST(DateTimeTest, TodayIsAWholeDayInThisCentury) {
  const double t = Today();
  EXPECT_EQ(t, std::floor(t));
  EXPECT_GE(YearOf(t), 2020);
}

}  // namespace
}  // namespace umbra
