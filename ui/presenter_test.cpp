/*
 * Drives real modal boxes without a user. The presenter's calls block in exec(), so each test
 * first queues a zero-delay timer; its callback runs inside the box's own event loop, finds the
 * box with OpenBox, records what it shows and clicks a button. The click ends exec(), and the
 * expectations run after the presenter's call has returned.
 */
#include "ui/presenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace umbra::ui {
namespace {

// The open message box, if any.
QMessageBox* OpenBox() {
  // A box that exists but is hidden does not count.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

TEST(QtMessagePresenter, OneOkButtonAndTheKindsIcon) {
  struct Case {
    MessageKind kind;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {{MessageKind::Error, QMessageBox::Critical},
                        {MessageKind::Warning, QMessageBox::Warning},
                        {MessageKind::Information, QMessageBox::Information}};
  QtMessagePresenter presenter;
  for (const Case& c : cases) {
    // Start values that no case expects, so a callback that never ran fails the checks below.
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QString seenText;
    int buttons = -1;
    // Must be queued before Show, which does not return until the box is closed.
    QTimer::singleShot(0, [&] {
      QMessageBox* box = OpenBox();
      ASSERT_NE(box, nullptr);
      seenIcon = box->icon();
      seenText = box->text();
      buttons = static_cast<int>(box->buttons().size());
      box->button(QMessageBox::Ok)->click();
    });
    presenter.Show(nullptr, c.kind, "Invalid data received from Macro\r\n(Application will terminate)");
    EXPECT_EQ(seenIcon, c.icon) << static_cast<int>(c.kind);
    EXPECT_EQ(seenText, "Invalid data received from Macro\n(Application will terminate)");
    EXPECT_EQ(buttons, 1);
  }
}

TEST(QtMessagePresenter, DetailsGoBehindTheDetailsButton) {
  QtMessagePresenter presenter;
  QString text, details;
  QTimer::singleShot(0, [&] {
    QMessageBox* box = OpenBox();
    ASSERT_NE(box, nullptr);
    text = box->text();
    details = box->detailedText();
    // The texts are copied out before the click, as the box is gone once ShowDetails returns.
    box->button(QMessageBox::Ok)->click();
  });
  presenter.ShowDetails(nullptr, MessageKind::Error, "Invalid data received from Macro\r\n(Application will terminate)",
                        "/x/ShSf.dat: 40 bytes\r\nfewer than four points");
  EXPECT_EQ(text, "Invalid data received from Macro\n(Application will terminate)");
  EXPECT_EQ(details, "/x/ShSf.dat: 40 bytes\nfewer than four points");
}

TEST(QtMessagePresenter, QuestionAnswersYesOrNo) {
  QtMessagePresenter presenter;
  // Both answers are tried, so a fixed return value would fail one round.
  for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    QTimer::singleShot(0, [answer] {
      QMessageBox* box = OpenBox();
      ASSERT_NE(box, nullptr);
      box->button(answer)->click();
    });
    EXPECT_EQ(presenter.Ask(nullptr, "Open /tmp/run.xlsx now?"), answer == QMessageBox::Yes);
  }
}

}  // namespace
}  // namespace umbra::ui
