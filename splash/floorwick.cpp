#include "splash/floorwick.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace umbra {
namespace {

// The readable class name of an exception type, e.g. "std::runtime_error".
QString KindOf(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

void MakeLink(QLabel* label) {
  QFont f = label->font();
  f.setUnderline(true);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, Qt::blue);
  label->setPalette(p);
  label->setCursor(Qt::PointingHandCursor);
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { MakeLink(this); }

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

DesktopOpener SystemDesktopOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString TermsText() {
  return QStringLiteral(
      "\n"
      "Umbrascope is distributed free of charge and without any warranty, express or implied. "
      "You may pass it on to others only as the complete, unaltered installation file "
      "obtained from the project's web site, and only free of charge: no charge may be made "
      "for the media it is passed on with, nor for any software distributed together with it. "
      "Any charge of any kind needs the prior written permission of the Umbrascope project.\n"
      "\n"
      "Please report improvements you would like to see, faults in the program and errors in "
      "the documentation to the project through its web site.\n"
      "\n"
      "This macro is free. If you find it useful, a contribution towards its development is "
      "welcome: contributions can be made through the link at the bottom left of this window.");
}

TFloorwick::TFloorwick(const QStringList& arguments, DesktopOpener opener, QString program_dir, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      opener_(std::move(opener)),
      program_dir_(std::move(program_dir)) {
  setObjectName(QStringLiteral("Floorwick"));
  setWindowTitle(QStringLiteral("Floorwick"));
  setFixedSize(781, 281);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Box | QFrame::Plain);
  panel->setLineWidth(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(panel);

  lblFloorwick = new QLabel(QStringLiteral("Umbrascope Macro"), panel);
  QFont bold = lblFloorwick->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.4);
  lblFloorwick->setFont(bold);
  lblVersion = new QLabel(QStringLiteral("v"), panel);
  lblCopyright = new QLabel(QStringLiteral("Copyright \u00A9 2026 the Umbrascope project"), panel);
  lblwww = new TLinkLabel(QStringLiteral("umbrascope.example"), panel);
  lblwww->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lblwww->setToolTip(QString::fromLatin1(kWebAddress));

  mCopyright = new QPlainTextEdit(panel);
  mCopyright->setFrameStyle(QFrame::NoFrame);
  mCopyright->setReadOnly(true);
  mCopyright->setPlainText(TermsText());
  mCopyright->setBackgroundVisible(false);
  mCopyright->viewport()->setAutoFillBackground(false);
  mCopyright->installEventFilter(this);

  lblErr = new QLabel(panel);
  QPalette red = lblErr->palette();
  red.setColor(QPalette::Window, Qt::red);
  red.setColor(QPalette::WindowText, Qt::white);
  lblErr->setPalette(red);
  // keeps its line in the layout, but is red only while it holds an error
  lblErr->setMinimumHeight(lblErr->fontMetrics().height() + 4);

  lineBottom = new QFrame(panel);
  lineBottom->setFrameStyle(QFrame::HLine | QFrame::Plain);
  lineBottom->setLineWidth(1);

  lblContribute =
      new TLinkLabel(QStringLiteral("Contribute towards the development of this and other DataCAD macros"), panel);
  lblContribute->setWordWrap(true);
  lblContribute->setToolTip(QString::fromLatin1(kContributeAddress));
  btnInstructions = new QPushButton(QStringLiteral("Show Instruction Manual"), panel);
  btnDismiss = new QPushButton(QStringLiteral("Dismiss"), panel);
  btnDismiss->setDefault(true);
  btnInstructions->setAutoDefault(false);

  lblFloorwick->setObjectName(QStringLiteral("lblFloorwick"));
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
  lblwww->setObjectName(QStringLiteral("lblwww"));
  mCopyright->setObjectName(QStringLiteral("mCopyright"));
  lblErr->setObjectName(QStringLiteral("lblErr"));
  lineBottom->setObjectName(QStringLiteral("lineBottom"));
  lblContribute->setObjectName(QStringLiteral("lblContribute"));
  btnInstructions->setObjectName(QStringLiteral("btnInstructions"));
  btnDismiss->setObjectName(QStringLiteral("btnDismiss"));

  auto* top = new QHBoxLayout;
  top->addWidget(lblFloorwick);
  top->addSpacing(12);
  top->addWidget(lblVersion, 0, Qt::AlignBottom);
  top->addStretch(1);
  top->addWidget(lblwww, 0, Qt::AlignTop);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblContribute, 1);
  bottom->addSpacing(16);
  bottom->addWidget(btnInstructions);
  bottom->addWidget(btnDismiss);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(12, 8, 12, 8);
  v->setSpacing(4);
  v->addLayout(top);
  v->addWidget(lblCopyright);
  v->addWidget(mCopyright, 1);
  v->addWidget(lblErr);
  v->addWidget(lineBottom);
  v->addLayout(bottom);

  connect(btnInstructions, &QPushButton::clicked, this, &TFloorwick::btnInstructionsClick);
  connect(btnDismiss, &QPushButton::clicked, this, &TFloorwick::btnDismissClick);
  connect(lblwww, &TLinkLabel::clicked, this, &TFloorwick::lblwwwClick);
  connect(lblContribute, &TLinkLabel::clicked, this, &TFloorwick::lblContributeClick);

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  FormCreate(arguments);
  btnDismiss->setFocus();
}

void TFloorwick::FormCreate(const QStringList& arguments) {
  if (arguments.size() > 1) lblVersion->setText(QStringLiteral("Version ") + arguments.at(1));
}

QString TFloorwick::ManualPath() const {
  QString dir = program_dir_.isEmpty() ? QCoreApplication::applicationDirPath() : program_dir_;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir + QString::fromLatin1(kManualFileName);
}

void TFloorwick::ShowError(const QString& text) {
  lblErr->setText(text);
  lblErr->setAutoFillBackground(!text.isEmpty());
}

bool TFloorwick::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    ShowError(KindOf(typeid(e)) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowError(QStringLiteral("UnknownError: an unknown error occurred"));
  }
  return false;
}

void TFloorwick::btnInstructionsClick() {
  // The desktop reports a missing manual itself; its verdict is not ours to
  // repeat, so the result is ignored and the window closes either way.
  const bool ok = Guarded([this] {
    const QString path = ManualPath();
    if (opener_) (void)opener_(QUrl::fromLocalFile(path));
  });
  if (ok) close();
}

void TFloorwick::btnDismissClick() { close(); }

void TFloorwick::lblwwwClick() {
  Guarded([this] {
    if (opener_) (void)opener_(QUrl(QString::fromLatin1(kWebAddress)));
  });
}

void TFloorwick::lblContributeClick() {
  Guarded([this] {
    if (opener_) (void)opener_(QUrl(QString::fromLatin1(kContributeAddress)));
  });
}

bool TFloorwick::eventFilter(QObject* watched, QEvent* event) {
  // The terms can be read but never keep the keyboard focus or a caret.
  if (watched == mCopyright && event->type() == QEvent::FocusIn) {
    btnDismiss->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace umbra
