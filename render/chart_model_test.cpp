/*
 * Feeds hand-made result rows through the chart model and compares the pieces, bands, noon, axis
 * ends and notes that come out. Row builds one step at an hour of a day and derives its shares
 * from that hour, so the expected percentages need no table. HoursOf reduces a line to rounded
 * hours that can be compared exactly. The broad cases sit in one table; the later tests take up
 * single rules, from the dots and the choice of date to tick labels and captions.
 */
#include "render/chart_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.h"

namespace umbra::render {
namespace {

constexpr auto OK = TProcessResult::ProcessOK;
constexpr auto Behind = TProcessResult::WrongFace;
constexpr auto Failed = TProcessResult::ProcessError;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const double kDay = EncodeDate(2024, 6, 21);

// Each group's share tells its hour and its group apart, so a point taken
// from the wrong row or the wrong field shows.
double ShareOf(ChartLineRole role, double hour) {
  // At hour 8 the three shares are 24, 25 and 26. The combined share is not the sum of the other
  // two (49), so a model that added the groups instead of reading pctTot would fail.
  return hour * 3 + (role == ChartLineRole::Existing ? 0 : role == ChartLineRole::Proposal ? 1 : 2);
}

// A step at hour of kDay (or of date), its study date left unknown unless given.
ResultRow Row(double hour, TProcessResult result = OK, bool noon = false, double date = kDay, double studyDate = 0) {
  ResultRow r;
  r.time = date + hour / 24.0;
  r.date = studyDate;
  r.result = result;
  // Measured from kDay and not from date: hour 0.5 of the next day gives 24.5, where a chart of
  // kDay shows that step. A NaN hour makes the time and all three shares NaN.
  const double h = (r.time - kDay) * 24;  // the hour the chart of kDay puts it at
  r.pctA = ShareOf(ChartLineRole::Existing, h);
  r.pctB = ShareOf(ChartLineRole::Proposal, h);
  r.pctTot = ShareOf(ChartLineRole::Combined, h);
  r.solarNoon = noon;
  return r;
}

using Runs = std::vector<std::vector<double>>;  // the hours of each unbroken piece

// The hours of a line's pieces, rounded to a microsecond's worth: a time of
// day stored as a fraction of a day number is never quite exact.
Runs HoursOf(const ChartLine& line) {
  Runs out;
  for (const auto& run : line.runs) {
    out.emplace_back();
    // Without the rounding, comparing Runs for equality would fail on the last bits of (time -
    // date) * 24.
    for (const ChartPoint& p : run) out.back().push_back(std::round(p.hour * 1e6) / 1e6);
  }
  return out;
}

TEST(ShadingChartModel, TakesTheDatesRowsInTimeOrderAndBreaksTheLines) {
  // In the broken-line case the gap from 11 to 13 is 2 hours, more than 1.5 steps of 1 hour, so a
  // piece ends at 11. With step_min 0 the gaps of 0.5 hour give a half step of 0.25, hence the
  // band from 7.75 to 8.25 around the step at 8.
  const struct {
    const char* name;
    std::vector<ResultRow> rows;
    bool twoGroups;
    int step_min;
    Runs runs;  // of every line
    std::vector<std::pair<double, double>> bands;
    std::optional<double> noon;
    // A lone step at 12.5 with a half step of 0.125 reaches from 12.375 to 12.625, so the axis
    // would run from 12 to 13. That is under 2 hours, so it is widened by one on either side to 11
    // and 14.
    double xMin, xMax;
    std::string note;
  } cases[] = {
      {"one group", {Row(8), Row(9), Row(10)}, false, 60, {{8, 9, 10}}, {}, {}, 7, 11, ""},
      {"two groups, the sun behind in the morning, solar noon",
       {Row(6, Behind), Row(7, Behind), Row(8), Row(9, OK, true), Row(10)}, true, 60, {{8, 9, 10}},
       {{5.5, 7.5}}, 9, 5, 11, ""},
      {"a solar noon with the sun behind the face",
       {Row(11), Row(12, Behind, true), Row(13)}, true, 60, {{11}, {13}}, {{11.5, 12.5}}, 12, 10, 14, ""},
      {"a failed step and a missing step break the line",
       {Row(8), Row(9, Failed), Row(10), Row(11), Row(13), Row(14)}, true, 60, {{8}, {10, 11}, {13, 14}}, {}, {},
       7, 15, ""},
      {"rows of other dates mixed in",
       {Row(9, OK, false, kDay + 1), Row(8), Row(23, OK, false, kDay - 1), Row(9),
        Row(0.5, OK, false, kDay + 1, kDay),    // after midnight, still this date's
        Row(10, OK, false, kDay, kDay + 1),     // computed for the next date
        Row(kNaN, OK, false, kDay, kDay),       // no usable time
        Row(60, OK, false, kDay, kDay)},        // too far from the date
       false, 60, {{8, 9}, {24.5}}, {}, {}, 7, 25, ""},
      {"unsorted rows", {Row(10), Row(8, Behind), Row(9), Row(11)}, true, 60, {{9, 10, 11}}, {{7.5, 8.5}}, {}, 7,
       12, ""},
      {"the step taken from the rows", {Row(8, Behind), Row(8.5), Row(9), Row(9.5)}, false, 0, {{8.5, 9, 9.5}},
       {{7.75, 8.25}}, {}, 7, 10, ""},
      {"a single step still spans two hours", {Row(12.5)}, false, 15, {{12.5}}, {}, {}, 11, 14, ""},
      {"only the sun behind the face", {Row(8, Behind), Row(9, Behind)}, true, 60, {}, {{7.5, 9.5}}, {}, 7, 10,
       "The sun is behind the face at every step"},
      {"only failed steps", {Row(8, Failed), Row(9, Failed)}, true, 60, {}, {}, {}, 7, 10,
       "No shading results on this date"},
      {"an empty date", {Row(9, OK, true, kDay + 1)}, true, 60, {}, {}, {}, 0, 24, "No steps on this date"},
  };
  for (const auto& c : cases) {
    const ShadingChartModel m = MakeShadingChartModel(c.rows, kDay, c.twoGroups, "the study", c.step_min);
    EXPECT_EQ(m.date, kDay) << c.name;
    EXPECT_EQ(m.title, "Shaded share of the face \u2014 21 June 2024") << c.name;
    EXPECT_EQ(m.caption, "the study") << c.name;
    // Stops here on a wrong count, because names[k] below is indexed by line.
    ASSERT_EQ(m.lines.size(), c.twoGroups ? 3u : 1u) << c.name;
    const std::vector<std::string> names = {"Existing (group 1)", "Proposal (group 2)", "Existing + proposal"};
    for (std::size_t k = 0; k < m.lines.size(); ++k) {
      const ChartLine& line = m.lines[k];
      EXPECT_EQ(line.name, names[k]) << c.name;
      // Holds while the enum lists the roles in the order in which the model adds its lines.
      EXPECT_EQ(line.role, static_cast<ChartLineRole>(k)) << c.name;
      EXPECT_EQ(line.dashed, line.role == ChartLineRole::Combined) << c.name;
      // One list of runs serves every line because each row of the table has either all three
      // shares finite or none.
      EXPECT_EQ(HoursOf(line), c.runs) << c.name << ": " << line.name;
      for (const auto& run : line.runs)
        for (const ChartPoint& p : run) EXPECT_NEAR(p.pct, ShareOf(line.role, p.hour), 1e-6) << c.name << ": " << line.name;
    }
    ASSERT_EQ(m.behind.size(), c.bands.size()) << c.name;
    for (std::size_t k = 0; k < c.bands.size(); ++k) {
      EXPECT_NEAR(m.behind[k].from, c.bands[k].first, 1e-9) << c.name << " band " << k;
      EXPECT_NEAR(m.behind[k].to, c.bands[k].second, 1e-9) << c.name << " band " << k;
    }
    // The step's result plays no part in the noon: a row marked solarNoon counts even with the sun
    // behind the face.
    ASSERT_EQ(m.solarNoon.has_value(), c.noon.has_value()) << c.name;
    if (c.noon) {
      EXPECT_NEAR(*m.solarNoon, *c.noon, 1e-9) << c.name;
    }
    EXPECT_EQ(m.xMin, c.xMin) << c.name;
    EXPECT_EQ(m.xMax, c.xMax) << c.name;
    EXPECT_EQ(m.note, c.note) << c.name;
    EXPECT_EQ(m.yMin, 0) << c.name;
    EXPECT_EQ(m.yMax, 100) << c.name;
  }
}

TEST(ShadingChartModel, AValueThatIsNotANumberBreaksOnlyItsOwnLine) {
  std::vector<ResultRow> rows = {Row(8), Row(9), Row(10)};
  // The step stays ProcessOK, so only the line that reads pctB sees a gap; it splits into the
  // pieces 8 and 10.
  rows[1].pctB = kNaN;
  const ShadingChartModel m = MakeShadingChartModel(rows, kDay, true, "", 60);
  ASSERT_EQ(m.lines.size(), 3u);
  EXPECT_EQ(HoursOf(m.lines[0]), (Runs{{8, 9, 10}}));
  EXPECT_EQ(HoursOf(m.lines[1]), (Runs{{8}, {10}}));
  EXPECT_EQ(HoursOf(m.lines[2]), (Runs{{8, 9, 10}}));
}

TEST(ShadingChartModel, SolidLinesHaveDotsWhileTheStepsAreFew) {
  // The two sides of the limit of 50 marked steps; the 51st falls at 17.5, still on the same date.
  for (const int steps : {50, 51}) {
    std::vector<ResultRow> rows;
    for (int k = 0; k < steps; ++k) rows.push_back(Row(5 + k * 0.25));
    rows.push_back(Row(4.75, Behind));  // not a processed step: does not count
    const ShadingChartModel m = MakeShadingChartModel(rows, kDay, true, "", 15);
    ASSERT_EQ(m.lines.size(), 3u);
    EXPECT_EQ(m.lines[0].markers, steps <= 50) << steps;
    EXPECT_EQ(m.lines[1].markers, steps <= 50) << steps;
    EXPECT_FALSE(m.lines[2].markers) << steps;  // the dashed line keeps its gaps clear
  }
}

TEST(ShadingChartModel, TheDateIsItsMidnightOrTheRowsWhenNotGiven) {
  // A finite date is nudged by 1e-8 and cut to midnight, so kDay - 1e-10 does not slip to 20 June.
  // NaN falls back to the date of the first row with a time. -1e300 is past the 1e7 bound and
  // stays as it is: it matches no row, and LongDate gives no text, which also drops the dash from
  // the title.
  const std::vector<ResultRow> rows = {Row(8), Row(9)};
  const struct {
    const char* name;
    double date;
    std::string title;
    std::size_t points;
  } cases[] = {
      {"midnight", kDay, "Shaded share of the face \u2014 21 June 2024", 2},
      {"a time of the date", kDay + 0.6, "Shaded share of the face \u2014 21 June 2024", 2},
      {"a hair below midnight", kDay - 1e-10, "Shaded share of the face \u2014 21 June 2024", 2},
      {"not given", kNaN, "Shaded share of the face \u2014 21 June 2024", 2},
      {"far off", -1e300, "Shaded share of the face", 0},
  };
  for (const auto& c : cases) {
    const ShadingChartModel m = MakeShadingChartModel(rows, c.date, false, "", 60);
    EXPECT_EQ(m.title, c.title) << c.name;
    std::size_t points = 0;
    for (const auto& run : m.lines[0].runs) points += run.size();
    EXPECT_EQ(points, c.points) << c.name;
  }
  EXPECT_EQ(MakeShadingChartModel({}, kNaN, false, "", 60).title, "Shaded share of the face");
}

TEST(ShadingChartModel, RowsOfDateKeepTheOrderOfEqualTimesAndPutUnusableTimesLast) {
  // pctA is only a tag here, telling apart two rows of equal time. The row without a time carries
  // an explicit study date, because none can be worked out from NaN.
  ResultRow a = Row(9), b = Row(9), late = Row(10), noTime = Row(kNaN, OK, false, kDay, kDay);
  a.pctA = 1;
  b.pctA = 2;
  const std::vector<ResultRow> got = RowsOfDate({late, noTime, a, Row(9, OK, false, kDay + 1), b}, kDay);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].pctA, 1);
  EXPECT_EQ(got[1].pctA, 2);
  EXPECT_EQ(got[2].time, late.time);
  EXPECT_TRUE(std::isnan(got[3].time));
}

TEST(ShadingChartModel, HourTicksAreClockTimesOnMultiplesOfTheirStep) {
  ShadingChartModel m;
  // Between 5 and 27 the multiples of 6 are 6, 12, 18 and 24; 30 lies past the end.
  m.xMin = 5;
  m.xMax = 27;
  const std::vector<HourTick> ticks = HourTicks(m, 6);
  ASSERT_EQ(ticks.size(), 4u);
  const std::vector<std::pair<double, std::string>> want = {{6, "06:00"}, {12, "12:00"}, {18, "18:00"}, {24, "24:00"}};
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(ticks[k].hour, want[k].first);
    EXPECT_EQ(ticks[k].label, want[k].second);
  }
  for (const auto& [hour, label] : std::vector<std::pair<double, std::string>>{
           {0, "00:00"}, {7, "07:00"}, {23, "23:00"}, {24, "24:00"}, {25, "01:00"}, {-1, "23:00"}})
    EXPECT_EQ(HourLabel(hour), label) << hour;
  // A step of 0 is refused before it can reach h % everyHours.
  EXPECT_TRUE(HourTicks(m, 0).empty());
}

TEST(StudyCaption, NamesSiteDatesAndStep) {
  const double jun = EncodeDate(2031, 6, 21), dec = EncodeDate(2031, 12, 21);
  EXPECT_EQ(StudyCaption("Sydney, Australia", {jun}, 15), "Sydney, Australia: 21 June 2031, 15-minute steps");
  // The dates come in out of order; the caption takes the earliest and the latest, not the first
  // and the last.
  EXPECT_EQ(StudyCaption("Sydney, Australia", {dec, jun}, 60),
            "Sydney, Australia: 2 dates, 21 June 2031 to 21 December 2031, 60-minute steps");
  EXPECT_EQ(StudyCaption("", {}, 5), "5-minute steps");
  EXPECT_EQ(StudyCaption("", {jun}, 10), "21 June 2031, 10-minute steps");
  EXPECT_EQ(StudyCaption("Oslo, Norway", {}, 30), "Oslo, Norway: 30-minute steps");
  EXPECT_EQ(StudyCaption("", {jun, EncodeDate(2031, 3, 1), dec}, 1), "3 dates, 1 March 2031 to 21 December 2031, 1-minute steps");
}

}  // namespace
}  // namespace umbra::render
