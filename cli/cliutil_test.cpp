#include "cli/cliutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/datetime.h"

namespace umbra {
namespace {

TEST(CliUtilTest, TimeListsMapToTheWindowsIndices) {
  struct Case {
    const char* text;
    bool start;
    DayBound bound;
  };
  const DayBound sun = DayBound::Sun();
  const auto at = [](int h, int m) { return DayBound::Clock(h * 60 + m); };
  const Case cases[] = {
      {"sunrise", true, sun},        {"Sunrise", true, sun},         {"4:00", true, at(4, 0)},
      {"04:15", true, at(4, 15)},    {"12:00", true, at(12, 0)},     {"17:00", true, at(17, 0)},
      {"sunset", false, sun},        {"SUNSET", false, sun},         {"7:00", false, at(7, 0)},
      {"07:15", false, at(7, 15)},   {"20:00", false, at(20, 0)},
  };
  for (const Case& c : cases) {
    DayBound bound = DayBound::Clock(-1);
    Status st = c.start ? ParseStartTime(c.text, bound) : ParseStopTime(c.text, bound);
    ASSERT_TRUE(st.ok()) << c.text << ": " << st.message();
    EXPECT_EQ(bound, c.bound) << c.text;
  }
}

TEST(CliUtilTest, TimesOutsideTheListsAreRefusedWithWhatIsAllowed) {
  struct Case {
    const char* text;
    bool start;
  };
  const Case cases[] = {{"3:45", true},  {"17:15", true}, {"4:10", true},   {"sunset", true}, {"4", true},
                        {"4:0", true},   {"24:00", true}, {"", true},       {"6:45", false},  {"20:15", false},
                        {"sunrise", false}, {"12:00pm", false}};
  for (const Case& c : cases) {
    DayBound bound = DayBound::Clock(99);
    Status st = c.start ? ParseStartTime(c.text, bound) : ParseStopTime(c.text, bound);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(bound, DayBound::Clock(99)) << c.text;
    const std::string& m = st.message();
    if (c.start) {
      EXPECT_NE(m.find("--start"), std::string::npos) << m;
      EXPECT_NE(m.find("sunrise or a time from 4:00 to 17:00 in 15-minute steps"), std::string::npos) << m;
    } else {
      EXPECT_NE(m.find("--stop"), std::string::npos) << m;
      EXPECT_NE(m.find("sunset or a time from 7:00 to 20:00 in 15-minute steps"), std::string::npos) << m;
    }
  }
}

TEST(CliUtilTest, StopBeforeStartFollowsTheWindow) {
  DayBound s9, e8, e9, s17, e1645, e17;
  ASSERT_TRUE(ParseStartTime("9:00", s9).ok());
  ASSERT_TRUE(ParseStopTime("8:00", e8).ok());
  ASSERT_TRUE(ParseStopTime("9:00", e9).ok());
  ASSERT_TRUE(ParseStartTime("17:00", s17).ok());
  ASSERT_TRUE(ParseStopTime("16:45", e1645).ok());
  ASSERT_TRUE(ParseStopTime("17:00", e17).ok());
  EXPECT_TRUE(StopBeforeStart(s9, e8));
  EXPECT_FALSE(StopBeforeStart(s9, e9));
  EXPECT_TRUE(StopBeforeStart(s17, e1645));
  EXPECT_FALSE(StopBeforeStart(s17, e17));
  EXPECT_FALSE(StopBeforeStart(DayBound::Sun(), e8));   // sunrise
  EXPECT_FALSE(StopBeforeStart(s17, DayBound::Sun()));  // sunset
}

TEST(CliUtilTest, PlainNumbersIgnoreTheLocale) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {{"-33.87", true, -33.87}, {"+9.5", true, 9.5},  {"151", true, 151},
                        {"1e-3", true, 0.001},    {"-33,87", false, 0}, {"", false, 0},
                        {"nan", false, 0},        {"inf", false, 0},    {"12abc", false, 0},
                        {"+-1", false, 0},        {" 1", false, 0}};
  const char* const locales[] = {"C", "de_DE.UTF-8"};
  for (const char* loc : locales) {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, loc)) continue;
    for (const Case& c : cases) {
      double v = -1;
      EXPECT_EQ(ParsePlainNumber(c.text, v), c.ok) << c.text << " in " << loc;
      if (c.ok) {
        EXPECT_EQ(v, c.value) << c.text << " in " << loc;
      }
    }
    std::setlocale(LC_ALL, saved.c_str());
  }
}

TEST(CliUtilTest, IsoDatesAndTimes) {
  double d = 0;
  ASSERT_TRUE(ParseIsoDate("2024-02-29", d));
  EXPECT_EQ(d, EncodeDate(2024, 2, 29));
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-00", "20240101", "2024-01-01x"}) {
    EXPECT_FALSE(ParseIsoDate(bad, d)) << bad;
  }
  double dt = 0;
  ASSERT_TRUE(ParseIsoDateTime("2024-06-21T12:30", dt));
  EXPECT_DOUBLE_EQ(dt, EncodeDate(2024, 6, 21) + EncodeTime(12, 30, 0));
  ASSERT_TRUE(ParseIsoDateTime("2024-06-21T23:59:59", dt));
  EXPECT_DOUBLE_EQ(dt, EncodeDate(2024, 6, 21) + EncodeTime(23, 59, 59));
  for (const char* bad : {"2024-06-21T24:00", "2024-06-21T12:60", "2024-06-21", "2024-06-21T12:30:5"}) {
    EXPECT_FALSE(ParseIsoDateTime(bad, dt)) << bad;
  }
  // a half second rounds up, also across midnight
  EXPECT_EQ(FormatIsoDateTime(EncodeDate(2024, 6, 21) + (12 * 3600 + 7 * 60 + 30.5) / 86400.0),
            "2024-06-21T12:07:31");
  EXPECT_EQ(FormatIsoDateTime(EncodeDate(2024, 12, 31) + 86399.5 / 86400.0), "2025-01-01T00:00:00");
  EXPECT_EQ(FormatIsoDateTime(EncodeDate(2024, 6, 21) + 43200.4 / 86400.0), "2024-06-21T12:00:00");
  EXPECT_EQ(FormatIsoDate(EncodeDate(2031, 3, 20) + 0.9), "2031-03-20");
}

TEST(CliUtilTest, ConsoleTextAndFrequencies) {
  EXPECT_EQ(ConsoleText("Invalid data received from Macro\r\n(Application will terminate)"),
            "Invalid data received from Macro\n(Application will terminate)");
  const struct {
    const char* text;
    DateFrequency frequency;
  } frequencies[] = {{"day", DateFrequency::Day},
                     {"2days", DateFrequency::TwoDays},
                     {"week", DateFrequency::Week},
                     {"month", DateFrequency::Month}};
  for (const auto& f : frequencies) {
    DateFrequency got = DateFrequency::Month;
    if (f.frequency == DateFrequency::Month) got = DateFrequency::Day;
    ASSERT_TRUE(ParseFrequency(f.text, got)) << f.text;
    EXPECT_EQ(got, f.frequency) << f.text;
  }
  DateFrequency untouched = DateFrequency::Week;
  EXPECT_FALSE(ParseFrequency("Monthly", untouched));
  EXPECT_EQ(untouched, DateFrequency::Week);
}

TEST(CliUtilTest, ProgressLineShowsCountsAndTimes) {
  const std::string line = ProgressLine(2, 4, 50, 100, 30, 100);
  EXPECT_NE(line.find("dates 2/4"), std::string::npos) << line;
  EXPECT_NE(line.find("steps 50/100"), std::string::npos) << line;
  EXPECT_NE(line.find("elapsed 0:30"), std::string::npos) << line;
  EXPECT_NE(line.find("remaining 0:30"), std::string::npos) << line;
  EXPECT_LE(line.size(), 100u);
  EXPECT_NE(ProgressLine(0, 4, 0, 100, 3, 80).find("remaining --:--"), std::string::npos);
}

}  // namespace
}  // namespace umbra
