/*
 * The tests drive the host from a std::thread while the test's own thread plays the window's
 * thread, and a recording target notes what arrives. In the two delivery tests the main thread
 * waits for the end-of-run call, which the worker makes last, so everything queued earlier has
 * been recorded by then. The third test serves no events at all, to show that a closing host does
 * not wait for them.
 */
#include "ui/windowhost.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <thread>
#include <utility>
#include <vector>

#include "ui/test_support.h"

namespace umbra::ui {
namespace {

// Records what reaches the window's thread.
class RecordingTarget : public HostTarget {
 public:
  void HostStatusLine(const QString& line) override {
    // Once false the flag stays false, so a single call on the wrong thread is still visible at
    // the end of the test.
    onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    lines << line;
  }
  void HostMessage(MessageKind, const QString& text) override {
    onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    messages << text;
    // Lines delivered before the message; the initial -1 means that no message came.
    linesBeforeMessage = static_cast<int>(lines.size());
  }
  void HostDateBegun(int index, double date) override {
    onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    dates.push_back({index, date});
    // The last step seen before this date, or 0 when there was none: with 2000 steps a date the
    // entries are 0, 2000 and 4000.
    stepsWhenDateBegun.push_back(steps.empty() ? 0 : steps.back());
  }
  void HostStepDone(long done, long total) override {
    onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    steps.push_back(done);
    totals.push_back(total);
  }
  void HostButtonsIdle() override { ++idle; }
  void HostRunEnded(const RunOutcome& outcome) override {
    ended = true;
    endedStopped = outcome.code == RunOutcomeCode::Stopped;
  }
  QStringList lines, messages;
  std::vector<std::pair<int, double>> dates;
  std::vector<long> steps, totals, stepsWhenDateBegun;
  int linesBeforeMessage = -1;
  int idle = 0;
  bool ended = false, endedStopped = false;
  bool onWindowThread = true;
};

TEST(WindowHost, CarriesAWorkersCallsToTheWindowThreadInOrder) {
  QObject context;
  RecordingTarget target;
  WindowHost host(&context, &target);
  bool messageReturned = false;
  int linesSeenWhenMessageReturned = -1;
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) host.StatusLine(std::to_string(i));
    host.ShowMessage(MessageKind::Information, "Shadow Processing Complete");
    // Blocking: by now the window's thread has shown the message.
    linesSeenWhenMessageReturned = target.linesBeforeMessage;
    messageReturned = true;
    host.RunIdle();
    // An empty line after the message shows that queued delivery goes on after a blocking call and
    // that empty text still arrives as a line.
    host.StatusLine("");
    host.RunEnded(RunOutcome{}, true);
  });
  // The wait must come before the join: the worker blocks in ShowMessage until this thread handles
  // the call, so joining first would deadlock.
  ASSERT_TRUE(testing::WaitUntil([&] { return target.ended; }, 60000));
  worker.join();
  EXPECT_TRUE(messageReturned);
  // All 500 lines were queued before the message, so they must be delivered ahead of it.
  EXPECT_EQ(linesSeenWhenMessageReturned, 500);
  // The 500 numbered lines and the empty one sent after the message.
  ASSERT_EQ(target.lines.size(), 501);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(target.lines[i], QString::number(i));
  EXPECT_EQ(target.lines.back(), "");
  EXPECT_EQ(target.messages, QStringList{"Shadow Processing Complete"});
  EXPECT_EQ(target.idle, 1);
  EXPECT_FALSE(target.endedStopped);
  EXPECT_TRUE(target.onWindowThread);
}

// Dates and steps reach the window's thread in the order the worker gave
// them: every step once, each after the date it belongs to.
TEST(WindowHost, CarriesDatesAndStepsToTheWindowThread) {
  QObject context;
  RecordingTarget target;
  WindowHost host(&context, &target);
  constexpr int kDates = 3;
  constexpr long kPerDate = 2000, kTotal = kDates * kPerDate;
  std::thread worker([&] {
    for (int d = 0; d < kDates; ++d) {
      host.DateBegun(d, 47000.0 + d);
      // Steps count on across dates: the second date (d = 1) begins at 2001 and the third ends at
      // 6000.
      for (long i = 1; i <= kPerDate; ++i) host.StepDone(d * kPerDate + i, kTotal);
    }
    host.RunIdle();
    host.RunEnded(RunOutcome{}, true);
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return target.ended; }, 60000));
  worker.join();
  ASSERT_EQ(target.dates.size(), static_cast<std::size_t>(kDates));
  for (int d = 0; d < kDates; ++d) {
    EXPECT_EQ(target.dates[d].first, d);
    EXPECT_EQ(target.dates[d].second, 47000.0 + d);
  }
  ASSERT_EQ(target.steps.size(), static_cast<std::size_t>(kTotal));
  // Entry k must hold k + 1, so a lost, repeated, merged or reordered step fails at the first
  // place it shows.
  for (std::size_t k = 0; k < target.steps.size(); ++k) ASSERT_EQ(target.steps[k], static_cast<long>(k + 1)) << k;
  for (long t : target.totals) EXPECT_EQ(t, kTotal);
  // each date arrives after the last step of the one before and before its own first
  for (int d = 0; d < kDates; ++d) EXPECT_EQ(target.stepsWhenDateBegun[d], d * kPerDate) << d;
  EXPECT_EQ(target.idle, 1);
  EXPECT_TRUE(target.onWindowThread);
}

TEST(WindowHost, WhileClosingMessagesAreNotShownAndNeverBlock) {
  QObject context;
  RecordingTarget target;
  WindowHost host(&context, &target);
  // Set before the worker starts, so ShowMessage sees it at its first check and returns without
  // posting anything.
  host.SetClosing(true);
  // The window's thread does not serve events here: a blocking call would hang.
  std::thread worker([&] { host.ShowMessage(MessageKind::Warning, "latitude"); });
  // That the join returns is itself part of the test, as it proves the call did not block.
  worker.join();
  EXPECT_TRUE(target.messages.isEmpty());
}

}  // namespace
}  // namespace umbra::ui
