/*
 * Shows each message in a modal box on the stack and returns once the user has closed it. Show is
 * ShowDetails with empty details, so both share one mapping from kind to icon and one clean-up of
 * line breaks.
 */
#include "ui/presenter.h"

#include <QMessageBox>

namespace umbra::ui {

namespace {
QString PlainLines(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
}  // namespace

void QtMessagePresenter::Show(QWidget* parent, MessageKind kind, const QString& text) {
  ShowDetails(parent, kind, text, QString());
}

void QtMessagePresenter::ShowDetails(QWidget* parent, MessageKind kind, const QString& text,
                                     const QString& details) {
  // Stays in force for a kind that is neither Warning nor Error.
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == MessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == MessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, QStringLiteral("Umbrascope"), PlainLines(text), QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setDetailedText(PlainLines(details));
  box.exec();
}

bool QtMessagePresenter::Ask(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Umbrascope"), PlainLines(text),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  // Any result but Yes, such as closing with Escape, counts as No.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace umbra::ui
