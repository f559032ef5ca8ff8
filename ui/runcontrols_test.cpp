#include "ui/runcontrols.h"

#include <gtest/gtest.h>

namespace umbra::ui {
namespace {

TEST(ClockLists, EntriesAndTheirTexts) {
  const QStringList start = StartTimeEntries();
  const QStringList stop = StopTimeEntries();
  ASSERT_EQ(start.size(), 54);
  ASSERT_EQ(stop.size(), 54);
  EXPECT_EQ(start[0], "Sunrise");
  EXPECT_EQ(start[1], "4:00am");
  EXPECT_EQ(start[21], "9:00am");
  EXPECT_EQ(start[33], "12:00noon");
  EXPECT_EQ(start[34], "12:15pm");
  EXPECT_EQ(start[37], "1:00pm");
  EXPECT_EQ(start[53], "5:00pm");
  EXPECT_EQ(stop[0], "Sunset");
  EXPECT_EQ(stop[1], "7:00am");
  EXPECT_EQ(stop[53], "8:00pm");
  // Stop entry j is the clock time of start entry j + 12.
  for (int j = 1; j + 12 <= 53; ++j) EXPECT_EQ(stop[j], start[j + 12]) << "stop entry " << j;
}

TEST(ClockLists, StopBeforeStartRule) {
  const QStringList start = StartTimeEntries();
  const QStringList stop = StopTimeEntries();
  auto s = [&](const char* t) { return static_cast<int>(start.indexOf(QString::fromLatin1(t))); };
  auto e = [&](const char* t) { return static_cast<int>(stop.indexOf(QString::fromLatin1(t))); };
  struct Case {
    const char* name;
    int s, e;
    TimeListTag changed;
    std::optional<int> fix;
  };
  const Case cases[] = {
      {"9:00 to 8:00, stop chosen: stop back to 9:00", s("9:00am"), e("8:00am"), TimeListTag::Stop, e("9:00am")},
      {"9:00 to 8:00, start chosen: start back to 8:00", s("9:00am"), e("8:00am"), TimeListTag::Start, s("8:00am")},
      {"equal times pass", s("9:00am"), e("9:00am"), TimeListTag::Stop, std::nullopt},
      {"sunrise with any stop", 0, e("7:00am"), TimeListTag::Stop, std::nullopt},
      {"sunset with any start", s("5:00pm"), 0, TimeListTag::Start, std::nullopt},
      {"5:00pm to 4:45pm refused", s("5:00pm"), e("4:45pm"), TimeListTag::Stop, e("5:00pm")},
      {"stop 5:00pm with the latest start", s("5:00pm"), e("5:00pm"), TimeListTag::Start, std::nullopt},
      {"start 7:00am with the earliest stop", s("7:00am"), e("7:00am"), TimeListTag::Stop, std::nullopt},
      {"start 7:15am with stop 7:00am", s("7:15am"), e("7:00am"), TimeListTag::Stop, e("7:15am")},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.s, 0) << c.name;
    ASSERT_GE(c.e, 0) << c.name;
    EXPECT_EQ(TimeChangeCorrection(c.s, c.e, c.changed), c.fix) << c.name;
  }
}

TEST(OneYear, TwelveMonthsLessADayKeepingTheTime) {
  struct Case {
    QDate start, end;
  };
  const Case cases[] = {
      {QDate(2024, 3, 10), QDate(2025, 3, 9)},
      {QDate(2024, 2, 29), QDate(2025, 2, 27)},
      {QDate(2023, 1, 1), QDate(2023, 12, 31)},
  };
  for (const Case& c : cases) {
    const QDateTime end = OneYearLater(QDateTime(c.start, QTime(14, 9, 4), Qt::UTC));
    EXPECT_EQ(end.date(), c.end) << c.start.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(end.time(), QTime(14, 9, 4));
  }
}

TEST(OutputChoice, FollowsOnlyExactLowerCaseEndings) {
  struct Case {
    const char* path;
    bool currentExcel;
    bool excel;
  };
  const Case cases[] = {
      {"/jobs/report.csv", true, false},   {"/jobs/report.xlsx", false, true},
      {"/jobs/report.CSV", true, true},    {"/jobs/report.CSV", false, false},
      {"/jobs/report.XLSX", false, false}, {"/jobs/report.txt", true, true},
      {"/jobs/report", false, false},      {"/jobs/report.xlsx.bak", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExcelChoiceForChosenFile(QString::fromLatin1(c.path), c.currentExcel), c.excel)
        << c.path << " from " << (c.currentExcel ? "Excel" : "CSV");
}

TEST(ExchangeText, Utf8OrTheMacrosCodePage) {
  EXPECT_EQ(DecodeText("Z\xC3\xBCrich"), QString::fromUtf8("Z\xC3\xBCrich"));  // UTF-8
  EXPECT_EQ(DecodeText("Z\xFCrich"), QString::fromUtf8("Z\xC3\xBCrich"));       // Latin-1
  EXPECT_EQ(DecodeText("Sydney"), "Sydney");
  EXPECT_EQ(DecodeText(""), "");
}

TEST(DayNumbers, RoundTripOnTheCommonOrigin) {
  EXPECT_EQ(DayNumber(QDate(1899, 12, 30)), 0.0);
  EXPECT_EQ(DayNumber(QDate(2000, 1, 1)), 36526.0);
  EXPECT_DOUBLE_EQ(DayNumber(QDateTime(QDate(2000, 1, 1), QTime(18, 0), Qt::UTC)), 36526.75);
  EXPECT_EQ(DateOfDayNumber(36526.75), QDate(2000, 1, 1));
  EXPECT_EQ(DateOfDayNumber(-0.25), QDate(1899, 12, 29));
}

}  // namespace
}  // namespace umbra::ui
