/*
 * Runs StartRun in a temporary folder and looks at what it leaves behind: the status, the lines
 * and messages sent to the host, the number of prompts, the files and the run's result. A test
 * adjusts the fixture's study, request and controls, calls Start, and gets an Outcome that is read
 * after the worker has been joined. The study stays prepared from one Start to the next, and an
 * output file that already exists brings up the prompt, so a test that starts twice changes the
 * file name. Several refusal tests offer Replace and count the prompts, to show that the Start
 * ended before the question.
 */
#include "engine/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/geometry.h"
#include "core/test_support.h"
#include "output/summary_file.h"
#include "xlsx/workbook.h"
#include "output/writer.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

// Records what the Start and the worker report, in the order it arrives. It has no lock, so the
// vectors are to be read once the worker has been joined, which Finished takes care of.
class LineHost : public RunHost {
 public:
  void StatusLine(const std::string& line) override { lines.push_back(line); }
  void ShowMessage(MessageKind, const std::string& text) override { messages.push_back(text); }
  void RunIdle() override { ++idle; }
  std::vector<std::string> lines, messages;
  int idle = 0;
};

class StartRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/engine_session_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    rs_.Latitude = -33.87;
    rs_.Longitude = 151.21;
    rs_.TimeZone = 10;
    rs_.North = halfpi;
    rs_.Surface = {point{0, 0, 0}, point{0, 1000, 0}, point{1000, 1000, 0}, point{1000, 0, 0}};
    rs_.SurfaceSide = point{500, 500, 100};
    // A plate 5 above the face that covers one corner, 500 by 500 of the 1000 by 1000, and reaches
    // a little past two edges. It gives partial shade, which the summary test relies on.
    rs_.Group1 = {{point{-10, -10, 5}, point{-10, 500, 5}, point{500, 500, 5}, point{500, -10, 5}}};
    // No step is dropped for a low sun, so the number of rows depends on the dates and the window
    // alone.
    req_.plan.minAltitude_deg = -90;
    req_.output.FileName = (dir_ / "out.csv").string();
    req_.plan.startDate = EncodeDate(2021, 3, 1);
    req_.plan.stopDate = EncodeDate(2021, 3, 2);
    // Start and stop at the same time make a window of one step, 13:00. With the two dates above,
    // a run writes two rows.
    req_.plan.start = req_.plan.stop = DayBound::Clock(13 * 60);
    req_.plan.SpeedSetting = 0;
    req_.dumpDir = dir_.string() + "/";
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string Slurp(const fs::path& p) {
    // Binary, so that the \r\n line ends are compared as they stand in the file. A missing file
    // reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Existing(const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before a Start looks at the file.
    std::ofstream(req_.output.FileName, std::ios::binary) << content;
  }

  // A Start and, when it started, its run to the end.
  struct Outcome {
    bool started = false;
    // Kept apart from started, which also needs an ok status: a refused Start must not hand out a
    // worker at all.
    bool workerMade = false;
    std::string errorMessage;  // the error box's text; empty for a silent end
    StatusCode code = StatusCode::Ok;
    std::vector<std::string> memoLines;
    OutputSpec output;  // as the Start settled it
    RunPlan plan;       // as the worker got it
    RunResult result;
  };
  // Takes over the outcome and waits for the run. Without a worker, plan and result keep their
  // default values, so a test should check started before it reads them.
  static Outcome Finished(StartOutcome out) {
    Outcome o;
    o.started = out.started();
    o.workerMade = out.worker != nullptr;
    o.errorMessage = out.status.message();
    o.code = out.status.code();
    o.memoLines = out.memoLines;
    o.output = out.output;
    if (out.worker) {
      // Join comes first: until then the worker's thread may still be writing the output and
      // calling the host.
      out.worker->Join();
      o.plan = out.worker->plan();
      o.result = out.worker->TakeResult();
    }
    return o;
  }
  // Runs one Start with a prompt that gives the same answer whenever it is asked. The default
  // answer is Cancel, so a test that meets an existing file by mistake fails to start instead of
  // overwriting it.
  Outcome Start(PromptAnswer answer = {}) {
    prompted_ = 0;
    return Finished(StartRun(rs_, controls_, host_, req_,
                             [&](const std::string& name, bool workbook, const std::vector<std::string>& sheets) {
                               // Counts the questions of this Start alone, since prompted_ was
                               // reset above. The lambda may capture by reference because StartRun
                               // calls the prompt before it returns.
                               ++prompted_;
                               EXPECT_EQ(name, req_.output.FileName);
                               EXPECT_EQ(workbook, req_.output.usingExcel);
                               if (!workbook) {
                                 EXPECT_TRUE(sheets.empty());
                               }
                               return answer;
                             }));
  }

  // Start with the test's folder current: a debug run's ProcessDebug.log lands there.
  Outcome StartInFolder() {
    const fs::path old = fs::current_path();
    // The current folder belongs to the whole process, the worker's thread included. It is put
    // back after Start, which has joined the worker by then, so files the worker opens by bare
    // name land here too.
    fs::current_path(dir_);
    Outcome out = Start();
    fs::current_path(old);
    return out;
  }

  static constexpr PromptAnswer kReplace{ExistingFileChoice::Replace, "", false};
  static constexpr PromptAnswer kCancel{ExistingFileChoice::Cancel, "", false};

  fs::path dir_;
  // StartRun changes this study: the first Start prepares its geometry, and later Starts in the
  // same test find it prepared.
  Study rs_;
  RunControls controls_;
  StartRequest req_;
  LineHost host_;
  int prompted_ = 0;
};

TEST_F(StartRunTest, RefusedDatesNeverTouchAnExistingFile) {
  Existing("keep me\r\n");
  struct Case {
    const char* name;
    double start, stop;
    const char* message;
  };
  const Case cases[] = {
      {"stop before start", EncodeDate(2021, 3, 2), EncodeDate(2021, 3, 1), kStopBeforeStartMessage},
      {"more than a year", EncodeDate(2021, 3, 1), EncodeDate(2022, 3, 2), kMoreThanAYearMessage},
  };
  // The second case ends one day after the anniversary of its start, just past the limit of a
  // year. The answer Replace would cost the file its content if the Start got as far as asking.
  for (const Case& c : cases) {
    req_.plan.startDate = c.start;
    req_.plan.stopDate = c.stop;
    const Outcome out = Start(kReplace);
    EXPECT_FALSE(out.started) << c.name;
    EXPECT_FALSE(out.workerMade) << c.name;
    EXPECT_EQ(out.code, StatusCode::Refused) << c.name;
    EXPECT_EQ(out.errorMessage, c.message) << c.name;
    EXPECT_EQ(prompted_, 0) << c.name;
    EXPECT_EQ(Slurp(req_.output.FileName), "keep me\r\n") << c.name;
  }
  // the geometry was prepared all the same
  EXPECT_TRUE(rs_.AlreadyTransformed);
}

TEST_F(StartRunTest, FaceWithoutInsidePointNeverTouchesAnExistingFile) {
  // 10000 long and 0.001 high: every sample point lies within the boundary tolerance
  rs_.Surface = {point{0, 0, 0}, point{0, 0.001, 0}, point{10000, 0.001, 0}, point{10000, 0, 0}};
  // The .xlsx holds plain text, which could not be listed as a workbook. That the error is still
  // the one about the grid shows that the grid is checked before the workbook is opened.
  for (const char* name : {"keep.csv", "keep.xlsx"}) {
    req_.output.FileName = (dir_ / name).string();
    req_.output.usingExcel = std::string(name).ends_with(".xlsx");
    Existing("precious\r\n");
    const Outcome out = Start(kReplace);
    EXPECT_FALSE(out.started) << name;
    EXPECT_EQ(out.errorMessage, kNoInsidePointMessage) << name;
    EXPECT_EQ(prompted_, 0) << name;
    EXPECT_EQ(Slurp(req_.output.FileName), "precious\r\n") << name;
  }
}

TEST_F(StartRunTest, NoSpecificDateIsRefused) {
  // The fixture fills no date list, so this plan names no date, although its start and stop dates
  // are set. List mode does not fall back on them.
  req_.plan.dateMode = DateMode::List;
  const Outcome out = Start();
  EXPECT_EQ(out.errorMessage, kNoDatesMessage);
  EXPECT_FALSE(fs::exists(req_.output.FileName));
}

TEST_F(StartRunTest, CancelledPromptEndsSilently) {
  Existing("keep me\r\n");
  const Outcome out = Start(kCancel);
  EXPECT_EQ(prompted_, 1);
  EXPECT_FALSE(out.started);
  // The empty text tells the caller to show no error box; the code is what sets a declined
  // question apart from a failure.
  EXPECT_TRUE(out.errorMessage.empty());
  EXPECT_EQ(out.code, StatusCode::Cancelled);
  EXPECT_EQ(out.output.existing, ExistingFileChoice::Cancel);
  EXPECT_EQ(Slurp(req_.output.FileName), "keep me\r\n");
}

TEST_F(StartRunTest, NewCsvRunStartsTheWorker) {
  controls_.requestStop();  // left over from an earlier run
  req_.plan.BlankLines = false;
  // Different from the fixture's 0, so the value found in the worker's plan below must have come
  // from this request.
  req_.plan.SpeedSetting = 3;
  const Outcome out = Start();
  ASSERT_TRUE(out.started) << out.errorMessage;
  EXPECT_EQ(prompted_, 0);
  EXPECT_EQ(out.output.existing, ExistingFileChoice::New);
  EXPECT_EQ(out.plan.SpeedSetting, 3);
  EXPECT_FALSE(out.plan.BlankLines);
  EXPECT_FALSE(controls_.stopped());
  EXPECT_EQ(controls_.minAltitude(), -90) << "the plan's minimum altitude";
  EXPECT_EQ(out.result.outcome.code, RunOutcomeCode::Completed);
  EXPECT_EQ(out.result.rowsWritten, 2);
  // The lines went to the host before the worker started, and StartRun cleared them so that a
  // caller does not show them twice.
  EXPECT_TRUE(out.memoLines.empty());

  // the Start's memo lines come before the worker's
  const auto& l = host_.lines;
  // The first two lines come from StartRun, the next two from the worker.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "Start Date: 01-Mar-21");
  EXPECT_EQ(l[1], "End Date: 02-Mar-21");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], " Processing 01-Mar-21");
  EXPECT_EQ(host_.idle, 1);

  const std::string csv = Slurp(req_.output.FileName);
  // rfind with position 0 can match just at the start, so the result 0 means that the text begins
  // with this header. The same idiom is used in the tests below.
  EXPECT_EQ(csv.rfind("Date, Time, %Shaded\r\n", 0), 0u) << csv;
  EXPECT_NE(csv.find("01-Mar-21, 13:00,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("02-Mar-21, 13:00,"), std::string::npos) << csv;
}

// The columns are chosen from group 2 as preparation leaves it, not as it was given. The face's
// side point is at positive z, so a polygon at z = -5 is behind the face and is trimmed away,
// which leaves the layout of a single group.
TEST_F(StartRunTest, LayoutFollowsGroup2AfterTrimming) {
  struct Case {
    const char* name;
    PolygonList group2;
    const char* header;
  };
  const Case cases[] = {
      {"empty group 2", {}, "Date, Time, %Shaded\r\n"},
      {"group 2 wholly behind the face",
       {{point{0, 0, -5}, point{0, 10, -5}, point{10, 10, -5}}},
       "Date, Time, %Shaded\r\n"},
      {"group 2 in front",
       {{point{0, 0, 5}, point{0, 10, 5}, point{10, 10, 5}}},
       "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase\r\n"},
  };
  for (const Case& c : cases) {
    // A new study for each case, because rs_ would count as prepared after the first Start and a
    // group set later would not be trimmed.
    Study rs;
    rs.Latitude = rs_.Latitude;
    rs.Longitude = rs_.Longitude;
    rs.TimeZone = rs_.TimeZone;
    rs.Surface = rs_.Surface;
    rs.SurfaceSide = rs_.SurfaceSide;
    rs.Group2 = c.group2;
    req_.output.FileName = (dir_ / (std::string(c.name) + ".csv")).string();
    // No prompt is given: each case writes a file of its own, so none is needed. StartRun would
    // take a missing prompt as Cancel.
    const Outcome out = Finished(StartRun(rs, controls_, host_, req_, {}));
    ASSERT_TRUE(out.started) << c.name << ": " << out.errorMessage;
    EXPECT_EQ(Slurp(req_.output.FileName).rfind(c.header, 0), 0u) << c.name;
  }
}

TEST_F(StartRunTest, ReplaceRewritesAnExistingFile) {
  Existing("old\r\n");
  const Outcome out = Start(kReplace);
  ASSERT_TRUE(out.started) << out.errorMessage;
  EXPECT_EQ(prompted_, 1);
  EXPECT_EQ(out.output.existing, ExistingFileChoice::Replace);
  const std::string csv = Slurp(req_.output.FileName);
  EXPECT_EQ(csv.find("old"), std::string::npos);
  EXPECT_EQ(csv.rfind("Date, Time, %Shaded\r\n", 0), 0u);
}

TEST_F(StartRunTest, OutputThatCannotBeOpenedEndsTheStart) {
  req_.output.FileName = (dir_ / "no-such-folder" / "out.csv").string();
  const Outcome out = Start();
  EXPECT_FALSE(out.started);
  EXPECT_EQ(out.errorMessage.rfind(kErrorOpeningOutput, 0), 0u) << out.errorMessage;
  // Refused, not OutputFailed, shows that the check of the output path stopped the Start before it
  // tried to open the file.
  EXPECT_EQ(out.code, StatusCode::Refused);
}

TEST_F(StartRunTest, DiagnosticLinesAndSpecificDates) {
  controls_.setDebug(true);
  req_.plan.dateMode = DateMode::List;
  req_.plan.Dates = {EncodeDate(2021, 6, 21)};
  const Outcome out = StartInFolder();
  ASSERT_TRUE(out.started) << out.errorMessage;
  const auto& l = host_.lines;
  const auto it = std::find(l.begin(), l.end(), "=========== PROCESSING DATA: ============");
  ASSERT_NE(it, l.end());
  EXPECT_EQ(*(it - 1), "");
  EXPECT_EQ(*(it - 2), "");
  // The line between the header and this one is the blank that the worker puts before a date.
  EXPECT_EQ(*(it + 2), " Processing 21-Jun-21");
  // The start and stop dates of the fixture are still in the plan, but they are not announced for
  // a list of dates.
  for (const std::string& line : l) EXPECT_NE(line.rfind("Start Date", 0), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "B4DeletedBelowZero.log"));
  EXPECT_TRUE(fs::exists(dir_ / "ProcessDebug.log"));
}

// A host's own lines stand between the listing's header and the prepared
// data, and only when the data is listed: a debug run's first Start.
TEST_F(StartRunTest, HostLinesGoBeforeTheListingOfThePreparedData) {
  const std::string header = "=========== DATA AFTER TRANSFORMATIONS: ============";
  const struct Case {
    const char* name;
    bool debug;
    std::vector<std::string> before;
  } cases[] = {
      {"debug, two lines", true, {"[Settings]", "Latitude=-33.87"}},
      {"debug, none", true, {}},
      {"no debug", false, {"[Settings]"}},
  };
  // The listing comes with the preparation, which is done once for a study. Each case therefore
  // begins with this unprepared copy.
  const Study fresh = rs_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rs_ = fresh;  // not prepared yet
    host_.lines.clear();
    controls_.setDebug(c.debug);
    req_.beforeListing = c.before;
    // The names come out as d2.csv, d0.csv and n1.csv. They must differ, or the second Start would
    // meet the first one's file and be cancelled.
    req_.output.FileName = (dir_ / (std::string(c.debug ? "d" : "n") + std::to_string(c.before.size()) + ".csv")).string();
    const Outcome out = StartInFolder();
    ASSERT_TRUE(out.started) << out.errorMessage;
    const auto& l = host_.lines;
    const auto it = std::find(l.begin(), l.end(), header);
    if (!c.debug) {
      EXPECT_EQ(it, l.end());
      EXPECT_EQ(std::find(l.begin(), l.end(), "[Settings]"), l.end());
      continue;
    }
    ASSERT_NE(it, l.end());
    const std::size_t at = static_cast<std::size_t>(it - l.begin()) + 1;
    // Besides the host's own lines, the blank line and the SURFACE DATA heading checked below must
    // be there too, or the indexing would run past the end.
    ASSERT_LE(at + c.before.size() + 2, l.size());
    EXPECT_EQ(std::vector<std::string>(l.begin() + static_cast<long>(at),
                                       l.begin() + static_cast<long>(at + c.before.size())),
              c.before);
    EXPECT_EQ(l[at + c.before.size()], "");
    EXPECT_EQ(l[at + c.before.size() + 1], "SURFACE DATA:");
  }
  // prepared once: a second Start lists nothing, nor the host's lines
  host_.lines.clear();
  // The last case of the loop prepared the study with debug off. Turning debug on afterwards does
  // not bring the listing back, and without a listing StartRun has no place for the host's lines.
  controls_.setDebug(true);
  req_.beforeListing = {"[Settings]"};
  req_.output.FileName = (dir_ / "again.csv").string();
  const Outcome again = StartInFolder();
  ASSERT_TRUE(again.started) << again.errorMessage;
  EXPECT_EQ(std::find(host_.lines.begin(), host_.lines.end(), "[Settings]"), host_.lines.end());
}

TEST_F(StartRunTest, SecondStartKeepsThePreparedGeometry) {
  ASSERT_TRUE(Start().started);
  const auto hist = rs_.TransformHist.size();
  const PolygonList g1 = rs_.Group1;
  req_.output.FileName = (dir_ / "second.csv").string();
  ASSERT_TRUE(Start().started);
  // A second preparation would transform coordinates that are already transformed, which would
  // show in a longer history or a moved group.
  EXPECT_EQ(rs_.TransformHist.size(), hist);
  EXPECT_EQ(rs_.Group1, g1);
}

TEST_F(StartRunTest, UnreadableWorkbookShowsItsMessage) {
  req_.output.usingExcel = true;
  req_.output.FileName = (dir_ / "book.xlsx").string();
  Existing("this is not a workbook");
  const Outcome out = Start(kReplace);
  EXPECT_FALSE(out.started);
  EXPECT_FALSE(out.errorMessage.empty());
  // The sheets are listed before the question is asked, so a file that cannot be read as a
  // workbook ends the Start without a prompt, even though Replace would not need its sheets.
  EXPECT_EQ(prompted_, 0);
  EXPECT_EQ(Slurp(req_.output.FileName), "this is not a workbook");
}


// Two dates, one 15-minute step each, the face partly shaded by group 1.
TEST_F(StartRunTest, SummaryFileBesideACsvResult) {
  // The expected text below has decimal points, so the locale is pinned.
  testing::ScopedLocale c("C");
  req_.output.summaryFile = true;
  const Outcome out = Start();
  ASSERT_TRUE(out.started) << out.errorMessage;
  ASSERT_TRUE(out.result.summary.has_value());
  ASSERT_EQ(out.result.summary->dates.size(), 2u);
  EXPECT_EQ(out.result.summary->dates[0].date, EncodeDate(2021, 3, 1));
  // Each date has one step that stands for 15 minutes, or 0.25 hours, and the face is partly
  // shaded at both: 2 * 0.25 = 0.5.
  EXPECT_EQ(out.result.summary->total.existing.any, 0.5);
  EXPECT_EQ(out.result.summary->total.existing.full, 0.0);  // a corner is shaded
  const fs::path summary = dir_ / "out.summary.csv";
  ASSERT_TRUE(fs::exists(summary));
  EXPECT_EQ(Slurp(summary), SummaryCsv(*out.result.summary));
  // The line ends on both sides make this match a whole line and not part of a longer one.
  EXPECT_NE(Slurp(summary).find("\r\n01-Mar-21, 0, 0.25, 0.25, 0, 0.25, 0.25, 0, 0, 0\r\n"), std::string::npos)
      << Slurp(summary);
  for (const std::string& line : host_.lines) EXPECT_EQ(line.rfind(kOutputFailed, 0), std::string::npos) << line;

  // kept as well: the same figures
  req_.output.keepSummary = true;
  req_.output.FileName = (dir_ / "second.csv").string();
  const Outcome given = Start();
  ASSERT_TRUE(given.started) << given.errorMessage;
  ASSERT_TRUE(given.result.summary.has_value());
  EXPECT_EQ(given.result.summary->total.existing.any, 0.5);
  EXPECT_TRUE(fs::exists(dir_ / "second.summary.csv"));

  // without summaryFile: counted on request, but no file
  req_.output.summaryFile = false;
  req_.output.FileName = (dir_ / "third.csv").string();
  const Outcome kept = Start();
  ASSERT_TRUE(kept.started);
  EXPECT_TRUE(kept.result.summary.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "third.summary.csv"));
  req_.output.keepSummary = false;
  req_.output.FileName = (dir_ / "fourth.csv").string();
  // With neither flag set StartRun creates no summary to collect into, so the result has none.
  EXPECT_FALSE(Start().result.summary.has_value());
}

// An output that is one of the exchange files would overwrite the study's
// own data: refused before the question about an existing file.
TEST_F(StartRunTest, OutputNamingAnExchangeFileIsRefused) {
  fs::create_directory(dir_ / "ex");
  // The trailing slash is needed: StartRun appends the file names to this folder as plain text.
  rs_.ExchangeFolder = (dir_ / "ex").string() + "/";
  // These names must stay the same as the constants StartRun builds its list of input files from.
  for (const char* name : {"ShStat.ini", "ShSf.dat", "ShEx.dat", "ShNw.dat"}) {
    std::ofstream(dir_ / "ex" / name, std::ios::binary) << "exchange data";
    req_.output.FileName = (dir_ / "ex" / name).string();
    const Outcome out = Start(kReplace);
    EXPECT_FALSE(out.started) << name;
    EXPECT_NE(out.errorMessage.find("is one of the files this run reads"), std::string::npos) << out.errorMessage;
    EXPECT_EQ(prompted_, 0) << name;
    EXPECT_EQ(Slurp(dir_ / "ex" / name), "exchange data") << name;
  }
  req_.output.FileName = (dir_ / "ex").string();
  const Outcome folder = Start(kReplace);
  EXPECT_FALSE(folder.started);
  EXPECT_NE(folder.errorMessage.find("is the folder that this run reads"), std::string::npos) << folder.errorMessage;
}

TEST_F(StartRunTest, SummaryFileThatCannotBeWrittenIsReported) {
  req_.output.summaryFile = true;
  // The summary is written when the run ends, so this obstacle does not stop the Start. It shows
  // up in the run's outcome, after the results have been saved.
  fs::create_directory(dir_ / "out.summary.csv");  // a folder where the file should go
  const Outcome out = Start();
  ASSERT_TRUE(out.started) << out.errorMessage;
  EXPECT_NE(Slurp(req_.output.FileName).find("02-Mar-21, 13:00,"), std::string::npos) << "the results were lost";
  // an error, not the completion message
  const std::string failed = std::string(kOutputFailed) + "The sun-hours summary could not be written: ";
  const auto& m = host_.messages;
  // Only the beginning is compared, because the reason that follows it is not fixed here.
  EXPECT_NE(std::find_if(m.begin(), m.end(), [&](const std::string& text) { return text.rfind(failed, 0) == 0; }),
            m.end());
  EXPECT_EQ(std::find(m.begin(), m.end(), kProcessingComplete), m.end());
  EXPECT_TRUE(fs::is_directory(dir_ / "out.summary.csv"));
  EXPECT_EQ(out.result.outcome.code, RunOutcomeCode::OutputFailed);
}

TEST_F(StartRunTest, SummaryFileOfAWorkbookIsItsSummarySheet) {
  req_.output.dataDir = std::string(UMBRASCOPE_BINARY_DIR) + "/bin/";
  // A new workbook needs the default ones from this folder, so the test is skipped where they have
  // not been built.
  if (!fs::exists(req_.output.dataDir + "DefaultShadStat1.xlsx")) GTEST_SKIP() << "the default workbooks are not built";
  req_.output.usingExcel = true;
  req_.output.FileName = (dir_ / "book.xlsx").string();
  req_.output.summaryFile = true;
  const Outcome out = Start();
  ASSERT_TRUE(out.started) << out.errorMessage;
  ASSERT_TRUE(out.result.summary.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "book.summary.csv"));

  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(req_.output.FileName, wb).ok());
  EXPECT_EQ(wb->SheetNames(), (std::vector<std::string>{"Sheet1", "Summary"}));
  // title, result sheet, legend, headings, the two dates, the total
  const struct {
    // Rows and columns count from 1, while the sheet index in the calls below counts from 0: sheet
    // 1 is Summary and sheet 0 the results.
    int row, col;
    const char* text;
  } cells[] = {{1, 1, kSummarySheetTitle}, {2, 2, "Sheet1"}, {4, 10, "Lost any"}, {7, 1, "Total"}};
  for (const auto& c : cells) {
    std::string text;
    ASSERT_TRUE(wb->GetText(1, c.row, c.col, text).ok());
    EXPECT_EQ(text, c.text) << "row " << c.row << " col " << c.col;
  }
  int rows = 0, last = 0;
  ASSERT_TRUE(wb->UsedRange(1, rows, last).ok());
  // The headings are in row 4, the two dates in rows 5 and 6 and the total in row 7, with nothing
  // after it.
  EXPECT_EQ(last, 7);
  ASSERT_TRUE(wb->UsedRange(0, rows, last).ok());
  EXPECT_EQ(last, 4) << "headings, two dates and the blank line between them";
}

}  // namespace
}  // namespace umbra
