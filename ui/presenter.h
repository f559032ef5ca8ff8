// Every message box of the windows goes through one presenter, so that tests
// can record messages instead of blocking on a modal box.
#pragma once

#include <QString>

#include "engine/host.h"

class QWidget;

namespace umbra::ui {

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // A modal box with the kind's icon and one OK button; returns when it was
  // acknowledged.
  virtual void Show(QWidget* parent, MessageKind kind, const QString& text) = 0;
  // The same with details behind the box's "Show Details..." button (the
  // cause of the message, for the user to read or copy). By default the
  // details are dropped.
  virtual void ShowDetails(QWidget* parent, MessageKind kind, const QString& text, const QString& details) {
    (void)details;
    Show(parent, kind, text);
  }
  // A modal question with Yes and No; true for Yes.
  virtual bool Ask(QWidget* parent, const QString& text) = 0;
};

// The real presenter: QMessageBox titled "Umbrascope". Texts use "\r\n" for
// line breaks; the box shows them as plain line breaks.
class QtMessagePresenter : public MessagePresenter {
 public:
  void Show(QWidget* parent, MessageKind kind, const QString& text) override;
  void ShowDetails(QWidget* parent, MessageKind kind, const QString& text, const QString& details) override;
  bool Ask(QWidget* parent, const QString& text) override;
};

}  // namespace umbra::ui
