#include "core/textfmt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "core/datetime.h"
#include "core/test_support.h"

namespace umbra {
namespace {

using testing::ScopedLocale;


TEST(FormatFloatTest, GeneralFormInTheCLocale) {
  ScopedLocale loc("C");
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {151.2, "151.2"},
      {-33.86, "-33.86"},
      {100.0, "100"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.9e-6, "9.9E-6"},
      {-1.5e-6, "-1.5E-6"},
      {1.0e-7, "1E-7"},
      {1.25e-100, "1.25E-100"},
      {std::nextafter(0.00001, 0.0), "0.00001"},  // shows as 0.00001 once rounded
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.9, "1E15"},  // rounds up to 16 digits
      {1e15, "1E15"},
      {-2.5e20, "-2.5E20"},
      {1234567890.12345678, "1234567890.12346"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want) << "value " << c.v;
}

TEST(FormatFloatTest, UsesTheLocaleSeparator) {
  ScopedLocale loc("de_DE.UTF-8");
  ASSERT_TRUE(loc.ok());
  EXPECT_EQ(LocaleDecimalSeparator(), ',');
  EXPECT_EQ(FormatFloat(5.5), "5,5");
  EXPECT_EQ(FormatFloat(-1.5e-6), "-1,5E-6");
  EXPECT_EQ(FormatFloat(1234567.0), "1234567");  // no grouping
}

TEST(FormatFloatTest, ParsesBackToTheSameFifteenDigits) {
  ScopedLocale loc("C");
  const double values[] = {151.2, 0.1, 1e-5, 9.87654321e-9, 6.02214076e23, 299792.458, -42.0};
  for (double v : values) {
    double back = 0;
    ASSERT_TRUE(ParseLocaleReal(FormatFloat(v), back)) << FormatFloat(v);
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << FormatFloat(v);
  }
}

TEST(FormatDateTest, EnglishAndGermanMonths) {
  const double midsummer = EncodeDate(2024, 6, 21);
  {
    ScopedLocale loc("C");
    EXPECT_EQ(FormatDate_ddmmmyy(midsummer), "21-Jun-24");
    EXPECT_EQ(FormatDate_ddmmmyy(EncodeDate(2009, 1, 5) + 0.99), "05-Jan-09");
    EXPECT_EQ(FormatDate_ddmmmyy(EncodeDate(2100, 12, 31)), "31-Dec-00");
    EXPECT_EQ(MonthAbbrev(0), "");
    EXPECT_EQ(MonthAbbrev(13), "");
  }
  {
    ScopedLocale loc("en_US.UTF-8");
    ASSERT_TRUE(loc.ok());
    EXPECT_EQ(FormatDate_ddmmmyy(midsummer), "21-Jun-24");
  }
  {
    ScopedLocale loc("de_DE.UTF-8");
    ASSERT_TRUE(loc.ok());
    EXPECT_EQ(FormatDate_ddmmmyy(EncodeDate(2024, 3, 1)), "01-M\xC3\xA4r-24");
    EXPECT_EQ(FormatDate_ddmmmyy(EncodeDate(2024, 12, 24)), "24-Dez-24");
  }
}

TEST(FormatTimeTest, ClockFromTheRoundedTime) {
  const double d = EncodeDate(2024, 6, 21);
  EXPECT_EQ(FormatTime_hhmm(d + EncodeTime(6, 7, 30)), "06:07");
  EXPECT_EQ(FormatTime_hhmmss(d + EncodeTime(6, 7, 30)), "06:07:30");
  EXPECT_EQ(FormatTime_hhmmss(d + EncodeTime(18, 7, 29, 999) + 0.0006 / SecondsPerDay), "18:07:30");
  EXPECT_EQ(FormatTime_hhmm(d + EncodeTime(23, 59, 59, 999)), "23:59");
  EXPECT_EQ(FormatTime_hhmmss(d + 1.0 - 1e-12), "00:00:00");
}

TEST(ParseTest, LocaleRealAcceptsOnlyCompleteNumbers) {
  struct Case {
    const char* locale;
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"C", "1.5", true, 1.5},
      {"C", "  -2.25\t", true, -2.25},
      {"C", "3", true, 3},
      {"C", "1e3", true, 1000},
      {"C", "+4.5E-2", true, 0.045},
      {"C", "1,5", false, 0},
      {"C", "1.5x", false, 0},
      {"C", "1.5 2", false, 0},
      {"C", "", false, 0},
      {"C", "   ", false, 0},
      {"C", "-", false, 0},
      {"C", "e5", false, 0},
      {"C", "1e", false, 0},
      {"C", "0x10", false, 0},
      {"C", "nan", false, 0},
      {"C", "inf", false, 0},
      {"C", "1e999", false, 0},
      {"de_DE.UTF-8", "1,5", true, 1.5},
      {"de_DE.UTF-8", " -0,25 ", true, -0.25},
      {"de_DE.UTF-8", "1.5", false, 0},
      {"de_DE.UTF-8", "1.234,5", false, 0},
      {"en_US.UTF-8", "1,234.5", false, 0},
      {"en_US.UTF-8", "2.5", true, 2.5},
  };
  for (const Case& c : cases) {
    ScopedLocale loc(c.locale);
    ASSERT_TRUE(loc.ok()) << c.locale;
    double out = -777;
    EXPECT_EQ(ParseLocaleReal(c.text, out), c.ok) << c.locale << " \"" << c.text << "\"";
    EXPECT_EQ(out, c.ok ? c.want : -777) << c.locale << " \"" << c.text << "\"";
  }
}

TEST(ParseTest, Integer) {
  struct Case {
    const char* text;
    bool ok;
    int want;
  } cases[] = {
      {"42", true, 42},          {" -7 ", true, -7},        {"+3", true, 3},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},  {"1.0", false, 0},         {"", false, 0},
      {"+", false, 0},           {"12a", false, 0},         {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    int out = -777;
    EXPECT_EQ(ParseInteger(c.text, out), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(out, c.ok ? c.want : -777) << "\"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace umbra
