#include "cli/console_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/worker.h"

namespace umbra {
namespace {

// Takes what std::cerr receives while it lives.
class CapturedCerr {
 public:
  CapturedCerr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CapturedCerr() { std::cerr.rdbuf(old_); }
  CapturedCerr(const CapturedCerr&) = delete;
  CapturedCerr& operator=(const CapturedCerr&) = delete;

  // The text so far with the terminal's control sequences made readable: a
  // cleared line is <clear>, a drawn bar <bar dates d/n steps s/m>.
  std::string Transcript() const {
    std::string s = std::regex_replace(text_.str(), std::regex("\r\x1b\\[K"), "<clear>");
    static const std::regex bar(
        "\r\\[[#.]+\\] dates ([0-9]+/[0-9]+)  steps ([0-9]+/[0-9]+)  elapsed [0-9:]+  remaining [-0-9:]+\x1b\\[K");
    return std::regex_replace(s, bar, "<bar dates $1 steps $2>");
  }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

TEST(ConsoleHostTest, HoldsEverythingUntilReleasedThenPrintsInOrder) {
  CapturedCerr err;
  ConsoleHost host(/*showLines=*/true, /*showBar=*/false);
  host.StatusLine("Start Date: 01-Jun-24");
  host.ShowMessage(MessageKind::Error, "first line\r\nsecond line");
  host.RunEnded(RunOutcome{RunOutcomeCode::Stopped, ""}, false);
  // the Start's own lines are printed before the worker's: nothing may show yet
  EXPECT_EQ(err.Transcript(), "");
  host.Release();
  EXPECT_EQ(err.Transcript(), "Start Date: 01-Jun-24\nfirst line\nsecond line\nStopped by user\n");
  host.StatusLine("after");
  EXPECT_EQ(err.Transcript(), "Start Date: 01-Jun-24\nfirst line\nsecond line\nStopped by user\nafter\n");
  EXPECT_EQ(host.outcome().code, RunOutcomeCode::Stopped);
  EXPECT_FALSE(host.everyStepRan());
}

TEST(ConsoleHostTest, StatusLinesOnlyWhenAskedButMessagesAndTheStopAlways) {
  struct Case {
    bool showLines;
    bool stopLineFromWorker;  // the worker's own "Stopped by user" status line
    RunOutcomeCode outcome;
    const char* expected;
  };
  const Case cases[] = {
      {true, true, RunOutcomeCode::Stopped, "step\nwarning\nStopped by user\n"},
      {true, false, RunOutcomeCode::Stopped, "step\nwarning\nStopped by user\n"},
      {false, true, RunOutcomeCode::Stopped, "warning\nStopped by user\n"},
      {false, false, RunOutcomeCode::Stopped, "warning\nStopped by user\n"},
      {true, false, RunOutcomeCode::Completed, "step\nwarning\n"},
      {false, false, RunOutcomeCode::OutputFailed, "warning\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "showLines " << c.showLines << ", stop line " << c.stopLineFromWorker
                                    << ", outcome " << static_cast<int>(c.outcome));
    CapturedCerr err;
    ConsoleHost host(c.showLines, /*showBar=*/false);
    host.Release();
    host.StatusLine("step");
    host.ShowMessage(MessageKind::Warning, "warning");
    if (c.stopLineFromWorker) host.StatusLine(kStoppedByUser);
    host.RunIdle();
    host.RunEnded(RunOutcome{c.outcome, ""}, c.outcome == RunOutcomeCode::Completed);
    host.FinishBar();
    EXPECT_EQ(err.Transcript(), c.expected);
    EXPECT_EQ(host.outcome().code, c.outcome);
    EXPECT_EQ(host.everyStepRan(), c.outcome == RunOutcomeCode::Completed);
  }
}

TEST(ConsoleHostTest, ProgressBarIsClearedForEachLineAndCompletedAtTheEnd) {
  CapturedCerr err;
  ConsoleHost host(/*showLines=*/false, /*showBar=*/true);
  host.SetSchedule({4, 6});
  const double june1 = 45444, june2 = 45445;  // 1 and 2 June 2024
  host.DateBegun(0, june1);
  host.ShowMessage(MessageKind::Information, "held");
  EXPECT_EQ(err.Transcript(), "");  // no bar before the release either
  host.Release();
  EXPECT_EQ(err.Transcript(), "held\n<bar dates 0/2 steps 0/10>");

  // the run's steps move the bar, step by step, drawn on the next wait;
  // status lines (hidden here) do not
  for (long step = 1; step <= 4; ++step) host.StepDone(step, 10);
  host.StatusLine(" Processing 02-Jun-24");
  host.DateBegun(1, june2);
  host.StepDone(5, 10);
  EXPECT_FALSE(host.WaitEnded(std::chrono::milliseconds(0)));
  // a message wipes the bar, takes its line and the bar comes back under it
  host.ShowMessage(MessageKind::Error, "cannot\r\nwrite");
  const std::string middle =
      "held\n<bar dates 0/2 steps 0/10><bar dates 1/2 steps 5/10><clear>cannot\nwrite\n<bar dates 1/2 steps 5/10>";
  EXPECT_EQ(err.Transcript(), middle);

  // a completed run ends on a full bar and a new line; nothing is drawn after that
  host.RunEnded(RunOutcome{}, true);
  EXPECT_TRUE(host.WaitEnded(std::chrono::milliseconds(0)));
  host.FinishBar();
  host.WaitEnded(std::chrono::milliseconds(0));
  host.ShowMessage(MessageKind::Information, "Output: x.csv");
  EXPECT_EQ(err.Transcript(),
            middle + "<bar dates 1/2 steps 5/10><bar dates 2/2 steps 10/10>\nOutput: x.csv\n");
}

TEST(ConsoleHostTest, StoppedRunKeepsItsBarWhereItStopped) {
  CapturedCerr err;
  ConsoleHost host(/*showLines=*/false, /*showBar=*/true);
  host.SetSchedule({4, 6});
  host.Release();
  host.DateBegun(0, 45444);
  for (long step = 1; step <= 4; ++step) host.StepDone(step, 10);
  host.DateBegun(1, 45445);
  host.StepDone(5, 10);
  host.RunEnded(RunOutcome{RunOutcomeCode::Stopped, ""}, false);
  host.FinishBar();
  EXPECT_EQ(err.Transcript(),
            "<bar dates 0/2 steps 0/10><clear>Stopped by user\n<bar dates 1/2 steps 5/10>"
            "<bar dates 1/2 steps 5/10>\n");
}

TEST(ConsoleHostTest, WaitEndedWakesForTheWorkersEndAndKeepsItsLines) {
  CapturedCerr err;
  ConsoleHost host(/*showLines=*/true, /*showBar=*/false);
  host.Release();
  constexpr int kLines = 200;
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) host.StatusLine("line " + std::to_string(i));
    host.RunEnded(RunOutcome{}, true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) ended = host.WaitEnded(std::chrono::milliseconds(5));
  worker.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(host.outcome().code, RunOutcomeCode::Completed);
  EXPECT_TRUE(host.everyStepRan());
  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(err.Transcript(), expected);
}

}  // namespace
}  // namespace umbra
