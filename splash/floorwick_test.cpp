// The splash window on the offscreen platform; the desktop is a recording
// stub, so no test opens anything.
#include "splash/floorwick.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <vector>

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "floorwick_test";
  static char* argv[] = {name, nullptr};
  // never needs a display, wherever the tests run
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // never destroyed: Qt's own globals may already be gone at exit
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class FloorwickTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  std::unique_ptr<umbra::TFloorwick> Make(const QStringList& args, const QString& dir = "/opt/umbra") {
    auto w = std::make_unique<umbra::TFloorwick>(
        args,
        [this](const QUrl& url) {
          opened_.push_back(url);
          if (throw_) throw std::runtime_error("no desktop here");
          return false;  // as the desktop reports a missing file
        },
        dir);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
  }

  std::vector<QUrl> opened_;
  bool throw_ = false;
};

TEST_F(FloorwickTest, HasEveryControlByName) {
  auto w = Make({"UmbrascopeHelp"});
  for (const char* name : {"lblFloorwick", "lblVersion", "lblCopyright", "lblwww", "mCopyright", "lblErr",
                           "lblContribute", "btnInstructions", "btnDismiss"})
    EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
  EXPECT_EQ(w->size(), QSize(781, 281));
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w->lblFloorwick->text(), "Umbrascope Macro");
  EXPECT_EQ(w->btnInstructions->text(), "Show Instruction Manual");
  EXPECT_EQ(w->btnDismiss->text(), "Dismiss");
  EXPECT_TRUE(w->btnDismiss->isDefault());
  EXPECT_EQ(w->lblErr->text(), "");
  EXPECT_FALSE(w->lblErr->autoFillBackground());  // no red bar without an error
}

TEST_F(FloorwickTest, VersionLabelFromFirstArgument) {
  struct Case {
    QStringList args;
    QString label;
  };
  const std::vector<Case> cases = {
      {{"UmbrascopeHelp"}, "v"},
      {{"UmbrascopeHelp", "2.1.0"}, "Version 2.1.0"},
      {{"UmbrascopeHelp", "-style", "fusion"}, "Version -style"},
      {{"UmbrascopeHelp", "beta 3 (test)", "ignored"}, "Version beta 3 (test)"},
  };
  for (const Case& c : cases) {
    auto w = Make(c.args);
    EXPECT_EQ(w->lblVersion->text(), c.label) << c.args.join(' ').toStdString();
  }
}

TEST_F(FloorwickTest, EscapeAndEnterEndIt) {
  // The program runs the window's own event loop (exec) until it closes; the
  // key must end that loop. A guard ends it after 10 s so a fault cannot hang.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    auto w = Make({"UmbrascopeHelp"});
    bool timed_out = false;
    QTimer::singleShot(0, w.get(), [&] { QTest::keyClick(w.get(), key); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timed_out = true;
      w->done(99);
    });
    guard.start(10000);
    w->exec();
    EXPECT_FALSE(timed_out) << "key " << key;
    EXPECT_FALSE(w->isVisible()) << "key " << key;
  }
  EXPECT_TRUE(opened_.empty());  // Enter dismisses, it does not open the manual
}

TEST_F(FloorwickTest, ShowInstructionManualOpensTheManualBesideTheProgramAndCloses) {
  auto w = Make({"UmbrascopeHelp"}, "/nonexistent/dir");
  QTest::mouseClick(w->btnInstructions, Qt::LeftButton);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl::fromLocalFile("/nonexistent/dir/Umbrascope.pdf"));
  EXPECT_FALSE(w->isVisible());  // even though the manual is not there
}

TEST_F(FloorwickTest, ManualPathDefaultsToTheExecutableFolder) {
  auto w = Make({"UmbrascopeHelp"}, QString());
  EXPECT_EQ(w->ManualPath(), QCoreApplication::applicationDirPath() + "/Umbrascope.pdf");
}

TEST_F(FloorwickTest, ErrorStaysOpenAndShowsKindAndMessage) {
  throw_ = true;
  auto w = Make({"UmbrascopeHelp"});
  QTest::mouseClick(w->btnInstructions, Qt::LeftButton);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->lblErr->text(), "std::runtime_error: no desktop here");
  EXPECT_TRUE(w->lblErr->autoFillBackground());  // shown on red
}

TEST_F(FloorwickTest, LinksOpenTheProjectPages) {
  auto w = Make({"UmbrascopeHelp"});
  QTest::mouseClick(w->lblwww, Qt::LeftButton);
  QTest::mouseClick(w->lblContribute, Qt::LeftButton);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0], QUrl("https://umbrascope.example/"));
  EXPECT_EQ(opened_[1], QUrl("https://umbrascope.example/contribute"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->lblContribute->text(), "Contribute towards the development of this and other DataCAD macros");
  EXPECT_FALSE(w->lblContribute->toolTip().isEmpty());
}

TEST_F(FloorwickTest, TextAreaNeverKeepsTheFocus) {
  auto w = Make({"UmbrascopeHelp"});
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  w->mCopyright->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), w->btnDismiss);
  QTest::mouseClick(w->mCopyright->viewport(), Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), w->btnDismiss);
  EXPECT_TRUE(w->isVisible());
}

}  // namespace
