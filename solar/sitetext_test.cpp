#include "solar/sitetext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra {
namespace {

TEST(FormatTimeZone, Table) {
  struct Case {
    double zone;
    const char* text;
  };
  const std::vector<Case> cases = {
      {10.0, "UTC+10"},        {-9.5, "UTC-9:30"},  {5.75, "UTC+5:45"}, {12.75, "UTC+12:45"},
      {-12.0, "UTC-12"},       {0.0, "UTC+0"},      {-0.0, "UTC+0"},    {5.5, "UTC+5:30"},
      {-3.5, "UTC-3:30"},      {14.0, "UTC+14"},    {8.75, "UTC+8:45"}, {-2.0 - 1.0 / 60.0, "UTC-2:01"},
      {5.9999999, "UTC+6"},  // a whole hour within rounding: never "5:60"
  };
  for (const Case& c : cases) EXPECT_EQ(formatTimeZone(c.zone), c.text) << c.zone;
}

// Restores the C locale after a test that switches it.
class LocaleGuard {
 public:
  explicit LocaleGuard(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

TEST(PositionLabel, HemispheresAndNumbers) {
  struct Case {
    double lon, lat;
    const char* text;
  };
  const std::vector<Case> cases = {
      {-0.5, 51.5, "0.5\u00B0W, 51.5\u00B0N"},
      {151.2, -33.86, "151.2\u00B0E, 33.86\u00B0S"},
      {0.0, 0.0, "0\u00B0E, 0\u00B0N"},
      {-0.0, -0.0, "0\u00B0E, 0\u00B0N"},  // negative zero is not west or south
      {-180.0, -90.0, "180\u00B0W, 90\u00B0S"},
      {0.000001, 12.345678901234567, "1E-6\u00B0E, 12.3456789012346\u00B0N"},
  };
  for (const Case& c : cases) EXPECT_EQ(PositionLabel(c.lon, c.lat), c.text) << c.lon << " " << c.lat;
}

TEST(PositionLabel, UsesTheLocaleDecimalSeparator) {
  LocaleGuard german("de_DE.UTF-8");
  ASSERT_TRUE(german.ok());
  EXPECT_EQ(PositionLabel(151.2, -33.86), "151,2\u00B0E, 33,86\u00B0S");
}

TEST(DaylightSavingLabel, OnlyWhenBothIndicesAreInTheirTables) {
  struct Case {
    int start, end;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 5, "Daylight Saving starts Second Sunday in March, ends First Sunday in November"},
      {7, 2, "Daylight Saving starts First Sunday in October, ends First Sunday in April"},
      {8, 3, "Daylight Saving starts First Sunday in November, ends Last Friday  in October"},
      {-1, 2, ""},
      {3, -1, ""},
      {3, 6, ""},
      {9, 0, ""},
      {INT_MIN, INT_MAX, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DaylightSavingLabel(c.start, c.end), c.text) << c.start << "/" << c.end;
}

TEST(LocationCaption, CityCommaCountry) {
  EXPECT_EQ(LocationCaption("Sydney", "Australia"), "Sydney, Australia");
  EXPECT_EQ(LocationCaption("", ""), ", ");
}

// 2031 at UTC, the key dates by the almanac: March equinox 20 March,
// June solstice 21 June, September equinox 23 September, December solstice
// 22 December. The midpoints come from the exact instants: picker 2 is
// 6 May, where midpoints of the day-truncated key dates would give 5 May.
TEST(FillKeyDatePickers, Year2031InOrderWithKeyDatesChecked) {
  const KeyDatePickers p = FillKeyDatePickers(2031, 0.0);
  const std::vector<double> expected = {EncodeDate(2031, 3, 20), EncodeDate(2031, 5, 6),  EncodeDate(2031, 6, 21),
                                        EncodeDate(2031, 8, 7),  EncodeDate(2031, 9, 23), EncodeDate(2031, 11, 7),
                                        EncodeDate(2031, 12, 22), EncodeDate(2032, 2, 4)};
  const std::vector<bool> checked = {true, false, true, false, true, false, true, false};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(p.dates[i], expected[i]) << "picker " << i + 1;
    EXPECT_EQ(p.checked[i], checked[i]) << "picker " << i + 1;
  }
}

// The published 2024 events at zone 10 (June solstice 21 June 06:52:04,
// September equinox 22 September 22:44:52) put picker 4 on 7 August
// 02:48; from the truncated days it would be 6 August.
TEST(FillKeyDatePickers, ZoneMovesDatesAndMidpointsUseExactInstants) {
  const KeyDatePickers p = FillKeyDatePickers(2024, 10.0);
  EXPECT_EQ(p.dates[2], EncodeDate(2024, 6, 21));
  EXPECT_EQ(p.dates[3], EncodeDate(2024, 8, 7));
  EXPECT_EQ(p.dates[4], EncodeDate(2024, 9, 22));
  EXPECT_EQ(FillKeyDatePickers(2024, 0.0).dates[2], EncodeDate(2024, 6, 20));
}

TEST(FillKeyDatePickers, WholeDaysStrictlyIncreasingAcrossYearsAndZones) {
  for (int year = 2020; year < 2100; ++year) {
    for (double zone : {-12.0, -9.5, 0.0, 5.75, 10.0, 12.75, 14.0}) {
      const KeyDatePickers p = FillKeyDatePickers(year, zone);
      for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(p.dates[i], std::floor(p.dates[i])) << year << " " << zone << " picker " << i + 1;
        if (i > 0) {
          ASSERT_LT(p.dates[i - 1], p.dates[i]) << year << " " << zone << " picker " << i + 1;
        }
      }
      ASSERT_EQ(YearOf(p.dates[0]), year);
      ASSERT_EQ(YearOf(p.dates[7]), year + 1);
    }
  }
}

}  // namespace
}  // namespace umbra
