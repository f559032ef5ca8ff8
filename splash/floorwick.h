// The splash window of UmbrascopeHelp: the macro's name and version, the
// terms of distribution, two links and a button that opens the manual.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QFrame;
class QPlainTextEdit;
class QPushButton;

namespace umbra {

// Addresses behind the two links: placeholders of this project.
inline constexpr char kWebAddress[] = "https://umbrascope.example/";
inline constexpr char kContributeAddress[] = "https://umbrascope.example/contribute";
inline constexpr char kManualFileName[] = "Umbrascope.pdf";

// A label that acts as a link: blue, underlined, hand cursor, clicked() on a
// left-button release inside it.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Hands a URL to the desktop. Returns what the desktop reported; the window
// ignores that result, but a thrown exception is shown in lblErr.
using DesktopOpener = std::function<bool(const QUrl&)>;

// The desktop's own opener (QDesktopServices::openUrl).
DesktopOpener SystemDesktopOpener();

class TFloorwick : public QDialog {
  Q_OBJECT
 public:
  // arguments: the program's command line, the program name first, as the
  // user gave it (the first argument after the name is the version text).
  // program_dir: folder that holds the manual, with or without a trailing
  // '/'; empty means the folder of the running executable.
  TFloorwick(const QStringList& arguments, DesktopOpener opener, QString program_dir = QString(),
             QWidget* parent = nullptr);

  // The manual's full path: program folder + "Umbrascope.pdf".
  QString ManualPath() const;

  // Handlers, public so that tests can drive them like the buttons do.
  void btnInstructionsClick();
  void btnDismissClick();
  void lblwwwClick();
  void lblContributeClick();

  QLabel* lblFloorwick;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  TLinkLabel* lblwww;
  QPlainTextEdit* mCopyright;
  QLabel* lblErr;
  QFrame* lineBottom;
  TLinkLabel* lblContribute;
  QPushButton* btnInstructions;
  QPushButton* btnDismiss;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate(const QStringList& arguments);
  void ShowError(const QString& text);
  // Runs step; an exception leaves the window open and shows "kind: message".
  bool Guarded(const std::function<void()>& step);

  DesktopOpener opener_;
  QString program_dir_;
};

// The terms shown in mCopyright.
QString TermsText();

}  // namespace umbra
