#include "ui/windowhost.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <thread>

#include "ui/test_support.h"

namespace umbra::ui {
namespace {

// Records what reaches the window's thread.
class RecordingTarget : public HostTarget {
 public:
  void HostStatusLine(const QString& line) override {
    onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    lines << line;
  }
  void HostMessage(MessageKind, const QString& text) override {
    onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    messages << text;
    linesBeforeMessage = static_cast<int>(lines.size());
  }
  void HostButtonsIdle() override { ++idle; }
  void HostRunEnded(const RunOutcome& outcome) override {
    ended = true;
    endedStopped = outcome.code == RunOutcomeCode::Stopped;
  }
  QStringList lines, messages;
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
    host.SetButtonsIdle();
    host.StatusLine("");
    host.RunEnded(RunOutcome{}, true);
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return target.ended; }, 60000));
  worker.join();
  EXPECT_TRUE(messageReturned);
  EXPECT_EQ(linesSeenWhenMessageReturned, 500);
  ASSERT_EQ(target.lines.size(), 501);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(target.lines[i], QString::number(i));
  EXPECT_EQ(target.lines.back(), "");
  EXPECT_EQ(target.messages, QStringList{"Shadow Processing Complete"});
  EXPECT_EQ(target.idle, 1);
  EXPECT_FALSE(target.endedStopped);
  EXPECT_TRUE(target.onWindowThread);
}

TEST(WindowHost, WhileClosingMessagesAreNotShownAndNeverBlock) {
  QObject context;
  RecordingTarget target;
  WindowHost host(&context, &target);
  host.SetClosing(true);
  // The window's thread does not serve events here: a blocking call would hang.
  std::thread worker([&] { host.ShowMessage(MessageKind::Warning, "latitude"); });
  worker.join();
  EXPECT_TRUE(target.messages.isEmpty());
}

}  // namespace
}  // namespace umbra::ui
