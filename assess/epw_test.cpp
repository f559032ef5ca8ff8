#include "assess/epw.h"

#include <gtest/gtest.h>

#include <string>

#include "assess/test_support.h"

namespace umbra::assess {
namespace {

TEST(EpwTest, ReadsAYear) {
  const std::string text = EpwYear([](int m, int d, int h) { return m == 6 && d == 21 && h == 13 ? 812.5 : 0; });
  WeatherFile w;
  const Status st = ParseEpw(text, "gatwick.epw", w);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(w.city, "London Gatwick");
  EXPECT_EQ(w.country, "GBR");
  EXPECT_DOUBLE_EQ(w.latitude, 51.15);
  EXPECT_DOUBLE_EQ(w.longitude, -0.18);
  EXPECT_DOUBLE_EQ(w.timeZone, 0);
  ASSERT_EQ(w.hours.size(), 8760u);
  const WeatherHour& h = w.hours[(31 + 28 + 31 + 30 + 31 + 20) * 24 + 12];
  EXPECT_EQ(h.month, 6);
  EXPECT_EQ(h.day, 21);
  EXPECT_EQ(h.hour, 13);
  EXPECT_DOUBLE_EQ(h.dni_W_m2, 812.5);
  // Windows line ends read the same
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WeatherFile w2;
  ASSERT_TRUE(ParseEpw(crlf, "crlf.epw", w2).ok());
  EXPECT_EQ(w2.hours.size(), 8760u);
}

TEST(EpwTest, BadFilesAreRefusedWithTheLineAndField) {
  const std::string year = EpwYear([](int, int, int) { return 0; });
  const std::string header = EpwHeader();
  // the first hour's line starts right after the header
  auto withFirstHour = [&](const std::string& line) {
    return header + line + year.substr(LineStart(year, 10));
  };
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"missing value", withFirstHour(EpwLine(1, 1, 1, "9999")), "x.epw: line 9: direct normal irradiance (field 15) is missing"},
      {"negative", withFirstHour(EpwLine(1, 1, 1, "-3")), "x.epw: line 9: direct normal irradiance (field 15) must not be negative"},
      {"not a number", withFirstHour(EpwLine(1, 1, 1, "lots")), "x.epw: line 9: direct normal irradiance (field 15) must be a number"},
      {"month", withFirstHour(EpwLine(13, 1, 1, "0")), "x.epw: line 9: month (field 2)"},
      {"day", withFirstHour(EpwLine(2, 30, 1, "0")), "x.epw: line 9: day (field 3)"},
      {"hour", withFirstHour(EpwLine(1, 1, 0, "0")), "x.epw: line 9: hour (field 4)"},
      {"short line", withFirstHour("1999,1,1,1,0\n"), "x.epw: line 9: an hour's line has 5 fields"},
      {"cut within a line", year.substr(0, LineStart(year, 4389) + 20),
       "x.epw: line 4389: an hour's line has"},
      {"truncated at a line end", year.substr(0, LineStart(year, 109)),
       "x.epw: 100 hours: a weather file holds a whole year"},
      {"header only", header.substr(0, header.size() / 2), "x.epw: not an EPW weather file"},
      {"not EPW", "year,month,day\n1,2,3\n", "x.epw: line 1: not an EPW weather file"},
      {"latitude", "LOCATION,A,B,C,D,1,95,0,0,0\n" + year.substr(year.find('\n') + 1), "x.epw: line 1: LOCATION latitude"},
      {"empty", "", "x.epw: not an EPW weather file"},
  };
  for (const Case& c : cases) {
    WeatherFile w;
    w.city = "untouched";
    const Status st = ParseEpw(c.text, "x.epw", w);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.message().rfind(c.message, 0), 0u) << c.name << ": got " << st.message();
    EXPECT_EQ(w.city, "untouched") << c.name;
  }
}

// Every hour of the year once and in order: a repeated, missing or shuffled
// hour is refused at the first line out of place, naming the hour found and
// the hour due.
TEST(EpwTest, EveryHourOfTheYearOnceAndInOrder) {
  const auto dni = [](int, int, int h) { return h > 8 && h < 17 ? 500.0 : 0.0; };
  const std::string year = EpwYear(dni), leap = EpwYear(dni, /*leap=*/true);
  const std::string header = EpwHeader();
  // the year with line n's text replaced, or removed when with is empty
  const auto edit = [](const std::string& text, int n, const std::string& with) {
    const size_t a = LineStart(text, n), b = LineStart(text, n + 1);
    return text.substr(0, a) + with + text.substr(b);
  };
  const auto line = [](const std::string& text, int n) {
    const size_t a = LineStart(text, n);
    return text.substr(a, LineStart(text, n + 1) - a);
  };
  std::string copiesOfOne = header, copiesOfFirst = header;
  for (int i = 0; i < 8760; ++i) {
    copiesOfOne += EpwLine(6, 21, 13, "900");
    copiesOfFirst += EpwLine(1, 1, 1, "900");
  }
  // hours 5 and 6 of 2 March swapped; the year's line of (m, d, h) is 9 + its hour of the year
  const int mar2h5 = 9 + (31 + 28 + 1) * 24 + 4;
  const std::string swapped = edit(edit(year, mar2h5, line(year, mar2h5 + 1)), mar2h5 + 1, line(year, mar2h5));
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // empty: read, with hours hours
    size_t hours;
  };
  const Case cases[] = {
      {"a year", year, "", 8760},
      {"a leap year", leap, "", 8784},
      {"8760 copies of one hour", copiesOfOne,
       "x.epw: line 9: month 6, day 21, hour 13 where month 1, day 1, hour 1 is due: every hour of the year must "
       "appear once and in order",
       0},
      {"8760 copies of the first hour", copiesOfFirst,
       "x.epw: line 10: month 1, day 1, hour 1 where month 1, day 1, hour 2 is due", 0},
      {"two hours swapped", swapped,
       "x.epw: line " + std::to_string(mar2h5) + ": month 3, day 2, hour 6 where month 3, day 2, hour 5 is due",
       0},
      {"an hour missing", edit(year, 100, ""), "x.epw: line 100: month 1, day 4, hour 21 where month 1, day 4, hour 20",
       0},
      {"an hour twice", edit(year, 100, line(year, 99) + line(year, 100)),
       "x.epw: line 100: month 1, day 4, hour 19 where month 1, day 4, hour 20 is due", 0},
      {"a year and one hour more", year + EpwLine(1, 1, 1, "0"),
       "x.epw: line 8769: month 1, day 1, hour 1 after the year's last hour (month 12, day 31, hour 24)", 0},
      {"29 February out of its place", edit(year, 9 + 24 * 40, EpwLine(2, 29, 1, "0")),
       "x.epw: line 969: month 2, day 29, hour 1 where month 2, day 10, hour 1 is due", 0},
      {"a leap year without its last day", leap.substr(0, LineStart(leap, 9 + 8760)),
       "x.epw: 8760 hours: a weather file holds a whole year", 0},
      {"a leap year's second half-day of 29 February missing", edit(leap, 9 + 59 * 24 + 12, ""),
       "x.epw: line 1437: month 2, day 29, hour 14 where month 2, day 29, hour 13 is due", 0},
  };
  for (const Case& c : cases) {
    WeatherFile w;
    const Status st = ParseEpw(c.text, "x.epw", w);
    if (c.message.empty()) {
      ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
      EXPECT_EQ(w.hours.size(), c.hours) << c.name;
      EXPECT_EQ(w.hours.back().month * 10000 + w.hours.back().day * 100 + w.hours.back().hour, 123124) << c.name;
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.message().rfind(c.message, 0), 0u) << c.name << ": got " << st.message();
  }
}

// A file for another place is named, with how far it lies; one for the site
// or near it says nothing.
TEST(EpwTest, AFileForAnotherPlaceIsNamed) {
  WeatherFile w;
  w.name = "gatwick.epw";
  w.city = "London Gatwick";
  w.latitude = 51.15;
  w.longitude = -0.18;
  w.timeZone = 0;
  struct Case {
    const char* name;
    double lat, lon, zone;
    const char* note;  // empty: nothing to say
  };
  const Case cases[] = {
      {"the station itself", 51.15, -0.18, 0, ""},
      {"central London, 41 km", 51.5, 0, 0, ""},
      {"an hour's zone apart", 51.15, -0.18, 1, ""},
      {"Oxford, 100 km",
       51.75, -1.26, 0,
       "the weather file gatwick.epw of London Gatwick (latitude 51.15, longitude -0.18, time zone +0) lies 100 km "
       "from the site: its sunshine hours may not be the site's"},
      {"two hours' zone apart", 51.15, -0.18, -2,
       "the weather file gatwick.epw of London Gatwick (latitude 51.15, longitude -0.18, time zone +0) lies 0 km "
       "from the site and 2 hours from its time zone (-2): its sunshine hours may not be the site's"},
      {"across the date line", 51.15, 179.82, 0, "lies 8640 km"},
  };
  for (const Case& c : cases) {
    const std::string note = WeatherLocationMismatch(w, c.lat, c.lon, c.zone);
    if (std::string(c.note).empty()) {
      EXPECT_EQ(note, "") << c.name;
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << c.name << ": got " << note;
    }
  }
}

}  // namespace
}  // namespace umbra::assess
