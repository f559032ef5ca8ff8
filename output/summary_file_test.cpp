// The sun-hours summary file: its text, its name, and its safe writing.
#include "output/summary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/test_support.h"

namespace umbra {
namespace {

using testing::ListDir;
using testing::ReadFile;
using testing::ScopedLocale;
using testing::TempFolder;
using testing::WriteFile;

// Checks the summary's exact text, its rounding, its path and how its file is replaced, using real
// files in a temporary folder. TwoDates builds the shared study and kTwoDatesCsv holds the text
// expected for it, so the two must change together. Tests that compare formatted text set the "C"
// locale first, because month names and number form follow the locale. FakeCsv takes the place of
// a results writer, so the order between finishing the results and writing the summary can be
// tested alone.
constexpr auto Day = MakeDateSummary;

// Two dates: twenty-minute steps (thirds of hours), and a date with no sun
// at all, whose lost hours come out as -0.
StudySummary TwoDates() {
  StudySummary s;
  // Lost is computed here: 8/3 - 1/3 = 7/3, printed as 2.333; 9 - 6.25 = 2.75; 10.5 - 10.5 = 0.
  s.dates.push_back(Day(EncodeDate(2024, 6, 21), {8.0 / 3, 9, 10.5}, {1.0 / 3, 6.25, 10.5}));
  s.dates.push_back(Day(EncodeDate(2024, 12, 21), {0, 0, 0}, {0, 0, 0}));
  // Set by hand because 0 - 0 in MakeDateSummary gives a positive zero, which would not exercise
  // the "-0" handling.
  s.dates[1].lost = {-0.0, -0.0, -0.0};
  // The second date adds no hours, so the total equals the first date's figures. Its date of 0 is
  // not printed: the line starts with "Total".
  s.total = Day(0, {8.0 / 3, 9, 10.5}, {1.0 / 3, 6.25, 10.5});
  return s;
}

constexpr char kTwoDatesCsv[] =
    "Date, Existing (group 1) full, Existing (group 1) half, Existing (group 1) any, "
    "Existing + proposal full, Existing + proposal half, Existing + proposal any, "
    "Lost full, Lost half, Lost any\r\n"
    "21-Jun-24, 2.667, 9, 10.5, 0.333, 6.25, 10.5, 2.333, 2.75, 0\r\n"
    "21-Dec-24, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n"
    "Total, 2.667, 9, 10.5, 0.333, 6.25, 10.5, 2.333, 2.75, 0\r\n";

TEST(SummaryFileTest, CsvTextHasOneLinePerDateAndTheTotal) {
  ScopedLocale c("C");
  // Comparing the whole string also fixes the separators, the CR LF endings and the order of the
  // dates.
  EXPECT_EQ(SummaryCsv(TwoDates()), kTwoDatesCsv);

  // a run that wrote no row still gives the header and a zero total
  EXPECT_EQ(SummaryCsv(StudySummary{}),
            "Date, Existing (group 1) full, Existing (group 1) half, Existing (group 1) any, "
            "Existing + proposal full, Existing + proposal half, Existing + proposal any, "
            "Lost full, Lost half, Lost any\r\n"
            "Total, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
}

TEST(SummaryFileTest, StoppedRunIsMarkedOnTheFirstLine) {
  ScopedLocale c("C");
  const struct {
    const char* name;
    bool complete;
    double lastStep;
    const char* note;
  } cases[] = {
      {"complete", true, 0, ""},
      // a complete run ignores a step time left over
      {"complete with a step time", true, EncodeDate(2024, 6, 21) + EncodeTime(10, 30, 0), ""},
      {"stopped", false, EncodeDate(2024, 12, 21) + EncodeTime(9, 45, 0),
       "Incomplete: the run was stopped after 21-Dec-24 09:45"},
      {"stopped before the first step", false, 0, "Incomplete: the run was stopped before its first step"},
  };
  for (const auto& k : cases) {
    StudySummary s = TwoDates();
    s.complete = k.complete;
    s.lastStep = k.lastStep;
    EXPECT_EQ(IncompleteNote(s), k.note) << k.name;
    // A stopped run's file is the complete file with one line put before it. An empty note must
    // add nothing, not even a blank line.
    const std::string want = k.note[0] ? std::string(k.note) + "\r\n" + kTwoDatesCsv : std::string(kTwoDatesCsv);
    EXPECT_EQ(SummaryCsv(s), want) << k.name;
  }
}

TEST(SummaryFileTest, HoursAreRoundedToThreeDecimals) {
  ScopedLocale c("C");
  // 0.0625 is exact in binary, so it scales to a true tie, 62.5, which goes to the even 62.
  // 23.9996 scales to 23999.6, rounds to 24000 and prints without decimals. -1.5 shows that a sign
  // is dropped only for zero.
  const struct {
    double hours;
    const char* text;
  } cases[] = {{0, "0"},          {-0.0, "0"},         {-0.0004, "0"},     {2, "2"},
               {0.25, "0.25"},    {1.0 / 3, "0.333"},  {2.0 / 3, "0.667"}, {23.9996, "24"},
               {0.0625, "0.062"}, {-1.5, "-1.5"}};
  for (const auto& c : cases) EXPECT_EQ(SummaryHours(c.hours), c.text) << "hours " << c.hours;
}

TEST(SummaryFileTest, PathIsBesideTheResultWithTheLastExtensionReplaced) {
  const struct {
    const char* output;
    const char* summary;
  } cases[] = {
      {"out.csv", "out.summary.csv"},
      {"/data/study 1/out.csv", "/data/study 1/out.summary.csv"},
      {"dir.v2/out", "dir.v2/out.summary.csv"},
      {"run.2024.csv", "run.2024.summary.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryCsvPath(c.output), c.summary) << "output " << c.output;
}

TEST(SummaryFileTest, WriteReplacesAWholeFileOrLeavesEverythingAsItWas) {
  ScopedLocale c("C");
  TempFolder dir;
  const std::string path = dir.path() + "out.summary.csv";
  WriteFile(path, "an older, longer summary that must not show through at the end of the new one\r\n");
  ASSERT_TRUE(WriteSummaryCsv(path, TwoDates()).ok());
  EXPECT_EQ(ReadFile(path), kTwoDatesCsv);
  // The exact listing also proves that no temporary file is left after a successful write.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.summary.csv"});

  // a folder that does not exist: an error naming it, and nothing made
  const std::string missing = dir.path() + "gone/out.summary.csv";
  const Status s = WriteSummaryCsv(missing, TwoDates());
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("gone"), std::string::npos) << s.message();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.summary.csv"});

  // a folder where the file should be: refused, the folder left as it was
  const std::string blocked = dir.path() + "blocked.summary.csv";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  // The file inside keeps the folder from being empty, so it could not be replaced unnoticed; its
  // content is checked after the refusal.
  WriteFile(blocked + "/inside", "kept");
  EXPECT_FALSE(WriteSummaryCsv(blocked, TwoDates()).ok());
  EXPECT_EQ(ReadFile(blocked + "/inside"), "kept");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"blocked.summary.csv", "out.summary.csv"}));
}


// A CSV writer whose Finish succeeds or fails as told.
class FakeCsv : public ResultWriter {
 public:
  explicit FakeCsv(bool finishOk) : finishOk_(finishOk) {}
  // Rows are accepted and dropped. OpenOnWorker, BeginDate and EndRun are not overridden, so the
  // versions of ResultWriter apply.
  Status WriteRow(const ResultRow&) override { return Status::OK(); }
  Status WriteDateSeparator() override { return Status::OK(); }
  Status Finish() override { return finishOk_ ? Status::OK() : Status::Error("disk full"); }
  void Abandon() override {}

 private:
  bool finishOk_;
};

TEST(SummaryFileTest, CsvWriterWritesTheSummaryOnlyAfterTheResultsAreComplete) {
  ScopedLocale c("C");
  TempFolder dir;
  const std::string path = dir.path() + "out.summary.csv";
  // The test keeps a pointer it can write through while the writer gets a const view of the same
  // object, so later changes are seen at Finish.
  auto summary = std::make_shared<StudySummary>();
  auto ok = MakeSummaryCsvWriter(std::make_unique<FakeCsv>(true), path, summary);
  // FakeCsv's Abandon does nothing, which lets the same writer go on to Finish below.
  ok->Abandon();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{}) << "a refused start wrote a summary";
  *summary = TwoDates();  // filled after the writer was made, before Finish
  ASSERT_TRUE(ok->Finish().ok());
  EXPECT_EQ(ReadFile(path), kTwoDatesCsv);

  ::unlink(path.c_str());
  auto failed = MakeSummaryCsvWriter(std::make_unique<FakeCsv>(false), path, summary);
  // The folder was emptied just before, so a file found after this call could only come from the
  // failed writer. The message must arrive unchanged, without the prefix used for summary
  // failures.
  const Status s = failed->Finish();
  EXPECT_EQ(s.message(), "disk full");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{}) << "a summary beside incomplete results";
}

}  // namespace
}  // namespace umbra
