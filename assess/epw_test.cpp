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

}  // namespace
}  // namespace umbra::assess
