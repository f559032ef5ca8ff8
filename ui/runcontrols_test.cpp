/*
 * Pins down what the helpers behind the run controls return: the clock-time lists and the rule
 * that corrects them, the one-year span, output names and their extensions, progress texts, the
 * window title, text decoding and day numbers. The helpers are called with plain values, so no
 * window is opened. Table-driven tests attach the row's name or input to each check, so a failing
 * row can be told from its neighbours. The output-file test is the one that creates files, inside
 * a temporary folder.
 */
#include "ui/runcontrols.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace umbra::ui {
namespace {

TEST(ClockLists, EntriesAndTheirTexts) {
  const QStringList start = StartTimeEntries();
  const QStringList stop = StopTimeEntries();
  // One sun entry plus a quarter-hour grid over 13 hours: 52 steps make 53 times, 54 entries in
  // all. The sizes are asserted because the lines below index up to 53.
  ASSERT_EQ(start.size(), 54);
  ASSERT_EQ(stop.size(), 54);
  EXPECT_EQ(start[0], "Sunrise");
  EXPECT_EQ(start[1], "4:00am");
  // A start index is 1 + (minutes after 4:00am) / 15, so 9:00am is 1 + 300 / 15 = 21.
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

// A stop earlier than the start is moved to equal it, or the start is moved to the stop, depending
// on which list the user changed last. Equal times pass.
TEST(ClockLists, StopBeforeStartRule) {
  const QStringList start = StartTimeEntries();
  const QStringList stop = StopTimeEntries();
  // The lookups let the table name times by their text. indexOf gives -1 for a text not in the
  // list, which the assertions in the loop catch before it reaches the rule.
  auto s = [&](const char* t) { return static_cast<int>(start.indexOf(QString::fromLatin1(t))); };
  auto e = [&](const char* t) { return static_cast<int>(stop.indexOf(QString::fromLatin1(t))); };
  struct Case {
    const char* name;
    // Each is an index into its own list, so equal times have different numbers: 9:00am is start
    // 21 but stop 9.
    int s, e;
    TimeListTag changed;
    // The index to set in the list that was changed; nullopt when the pair may stand. For 9:00am
    // to 8:00am it is 9 if the stop was changed, 17 if the start was.
    std::optional<int> fix;
  };
  // Index 0 is Sunrise or Sunset, which has no clock time to compare, so such a pair is left
  // alone.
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

// The end is the last day of the span, not the day after it: twelve months on, then one day back.
// The order matters for 29 Feb 2024: twelve months on is 28 Feb 2025, and the day before is the
// 27th. Going back first would give the 28th.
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
    // UTC keeps daylight-saving shifts out of the check on the time of day.
    const QDateTime end = OneYearLater(QDateTime(c.start, QTime(14, 9, 4), Qt::UTC));
    EXPECT_EQ(end.date(), c.end) << c.start.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(end.time(), QTime(14, 9, 4));
  }
}

// An ending of exactly ".csv" or ".xlsx" decides the type; with anything else the current choice
// stays. "report.CSV" therefore appears twice, once from each choice, and keeps both.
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

TEST(OutputType, TheExtensionFollowsTheType) {
  struct Case {
    const char* name;
    bool excel;
    const char* becomes;
  };
  // An extension of either type is recognised in any case and swapped; one that already fits is
  // left as typed, so "run.XLSX" stays. Other endings count as part of the name and get the
  // extension added: "site.v2" becomes "site.v2.xlsx". A dot in a folder name does not count,
  // ".csv" alone is a name without extension, and a path with no file name is returned unchanged.
  const Case cases[] = {
      {"/jobs/run.csv", true, "/jobs/run.xlsx"},       {"/jobs/run.xlsx", false, "/jobs/run.csv"},
      {"/jobs/run.CSV", true, "/jobs/run.xlsx"},       {"/jobs/run.Xlsx", false, "/jobs/run.csv"},
      {"/jobs/run.csv", false, "/jobs/run.csv"},       {"/jobs/run.XLSX", true, "/jobs/run.XLSX"},
      {"/jobs/run", true, "/jobs/run.xlsx"},           {"run", false, "run.csv"},
      {"/jobs/site.v2", true, "/jobs/site.v2.xlsx"},   {"/jobs/run.txt", false, "/jobs/run.txt.csv"},
      {"/jobs.2031/run", false, "/jobs.2031/run.csv"}, {"/jobs/.csv", true, "/jobs/.csv.xlsx"},
      {"", true, ""},                                  {"/jobs/", false, "/jobs/"},
  };
  for (const Case& c : cases) {
    const QString name = QString::fromLatin1(c.name);
    const QString becomes = NameForOutputType(name, c.excel);
    EXPECT_EQ(becomes, QString::fromLatin1(c.becomes)) << c.name << (c.excel ? " to Excel" : " to CSV");
    // What the switch gives never contradicts the type, and switching back
    // and forth ends where it began (the extension in lower case).
    EXPECT_FALSE(ExtensionContradictsType(becomes, c.excel)) << c.name;
    // Compared without case because "run.XLSX" goes to "run.csv" and comes back as "run.xlsx".
    EXPECT_EQ(NameForOutputType(NameForOutputType(becomes, !c.excel), c.excel).compare(becomes, Qt::CaseInsensitive), 0)
        << c.name;
  }
}

TEST(OutputType, OnlyTheOtherTypesExtensionContradicts) {
  struct Case {
    const char* name;
    bool excel;
    bool contradicts;
  };
  // Just the last ending of the file name counts: "a.csv/run" and "run.csv.bak" pass as Excel, as
  // do names with no extension at all.
  const Case cases[] = {
      {"run.csv", true, true},    {"run.CSV", true, true},    {"run.xlsx", false, true},  {"run.XLSX", false, true},
      {"run.csv", false, false},  {"run.xlsx", true, false},  {"run", true, false},       {"run.txt", false, false},
      {"a.csv/run", true, false}, {"run.csv.bak", true, false}, {"", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtensionContradictsType(QString::fromLatin1(c.name), c.excel), c.contradicts)
        << c.name << (c.excel ? " as Excel" : " as CSV");
  const QString refusal = ExtensionMismatchMessage("/jobs/run.csv", true);
  EXPECT_TRUE(refusal.startsWith("The output file name ends in \".csv\" but the output type is Excel"))
      << refusal.toStdString();
  EXPECT_TRUE(refusal.endsWith("\r\n\r\nProcessing cancelled")) << refusal.toStdString();
}

// Negative time shows as zero, and hours appear only once there are some: 725 s is 12 min 5 s,
// 3723 s is 1 h 2 min 3 s.
TEST(Progress, DurationsAndTheBarsText) {
  EXPECT_EQ(DurationText(0), "0:00");
  EXPECT_EQ(DurationText(-3), "0:00");
  EXPECT_EQ(DurationText(42.4), "0:42");
  EXPECT_EQ(DurationText(725), "12:05");
  EXPECT_EQ(DurationText(3723), "1:02:03");

  // Four dates weighted by their steps, 80 in all. ProgressText then takes the elapsed seconds and
  // two flags, running and completed; with neither set it is a run not yet begun or one that ended
  // early.
  RunProgress p({10, 10, 20, 40});
  EXPECT_EQ(ProgressText(p, 1, true, false), QString::fromUtf8("Starting…"));
  EXPECT_EQ(ProgressText(p, 1, false, false), "");
  // The index counts from 0 while the text counts from 1. Beginning a date marks those before it
  // as done.
  p.OnDateBegun(0, "21-Dec-31");
  EXPECT_EQ(ProgressText(p, 5, true, false), "Processing 21-Dec-31: date 1 of 4, time left not known yet");
  p.OnDateBegun(1, "22-Dec-31");
  // one date done carries the run's start-up: no pace taken from it yet
  EXPECT_EQ(ProgressText(p, 30, true, false), "Processing 22-Dec-31: date 2 of 4, time left not known yet");
  p.OnDateBegun(2, "23-Dec-31");
  // 20 of 80 steps in 60 s: three times as long to go
  EXPECT_EQ(ProgressText(p, 60, true, false), "Processing 23-Dec-31: date 3 of 4, about 3:00 left");
  EXPECT_EQ(ProgressText(p, 60, false, false), "Ended during 23-Dec-31 (date 3 of 4)");
  p.Complete();
  EXPECT_EQ(ProgressText(p, 200, false, true), "Complete (100 %): 4 dates in 3:20");
}

// A bare output name goes beside the study, whatever folder the program
// was started in.
TEST(OutputFile, ARelativeNameGoesBesideTheStudy) {
  // The exchange folder and an empty scene file really exist, since a path without its slash does
  // not show by itself whether it is a folder. The temporary folder is deleted with dir.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("exchange")));
  QFile scene(root + QStringLiteral("/scene.json"));
  ASSERT_TRUE(scene.open(QIODevice::WriteOnly));
  scene.close();
  struct Case {
    const char* name;
    QString output, study, expected;
  } cases[] = {
      {"beside a scene file", "out.csv", root + "/scene.json", root + "/out.csv"},
      {"beside an exchange folder", "out.xlsx", root + "/exchange/", root + "/out.xlsx"},
      {"exchange folder without its slash", "out.csv", root + "/exchange", root + "/out.csv"},
      {"into a folder beside it", "runs/out.csv", root + "/scene.json", root + "/runs/out.csv"},
      {"a relative folder", "runs/../out.csv", root + "/scene.json", root + "/out.csv"},
      {"an absolute name stays", "/jobs/out.csv", root + "/scene.json", "/jobs/out.csv"},
      {"an empty name stays", "", root + "/scene.json", ""},
      {"no study, no change", "out.csv", "", "out.csv"},
  };
  // The result comes back without ".." parts, and a folder in the name need not exist: "runs" is
  // never made here.
  for (const Case& c : cases) EXPECT_EQ(OutputBesideStudy(c.output, c.study), c.expected) << c.name;
}

// An empty path leaves the program name alone, and an exchange folder loses its trailing slash.
TEST(WindowTitle, NamesTheStudy) {
  EXPECT_EQ(StudyWindowTitle(""), "Umbrascope");
  EXPECT_EQ(StudyWindowTitle("/jobs/street/scene.json"), "/jobs/street/scene.json - Umbrascope");
  EXPECT_EQ(StudyWindowTitle("/jobs/street/exchange/"), "/jobs/street/exchange - Umbrascope");
}

TEST(ExchangeText, Utf8OrTheMacrosCodePage) {
  // The hex escapes end at 'r' because it is no hex digit; a letter from a to f there would be
  // swallowed by the escape. A lone FC byte is not valid UTF-8, which is what sends the next line
  // to the single-byte reading.
  EXPECT_EQ(DecodeText("Z\xC3\xBCrich"), QString::fromUtf8("Z\xC3\xBCrich"));  // UTF-8
  EXPECT_EQ(DecodeText("Z\xFCrich"), QString::fromUtf8("Z\xC3\xBCrich"));       // Latin-1
  EXPECT_EQ(DecodeText("Sydney"), "Sydney");
  EXPECT_EQ(DecodeText(""), "");
}

TEST(DayNumbers, RoundTripOnTheCommonOrigin) {
  // Day 0 is 30 December 1899 and the fraction is the time of day, so 18:00 adds 0.75.
  EXPECT_EQ(DayNumber(QDate(1899, 12, 30)), 0.0);
  EXPECT_EQ(DayNumber(QDate(2000, 1, 1)), 36526.0);
  EXPECT_DOUBLE_EQ(DayNumber(QDateTime(QDate(2000, 1, 1), QTime(18, 0), Qt::UTC)), 36526.75);
  EXPECT_EQ(DateOfDayNumber(36526.75), QDate(2000, 1, 1));
  // Day numbers round down, not towards zero: -0.25 is 18:00 on the day before day 0.
  EXPECT_EQ(DateOfDayNumber(-0.25), QDate(1899, 12, 29));
}

}  // namespace
}  // namespace umbra::ui
