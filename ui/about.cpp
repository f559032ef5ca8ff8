/*
 * Builds the about box and answers clicks on its two links. The TfmAbout constructor stacks the
 * labels, the links and the OK button in one column, connects their signals and ends with
 * FormCreate, which writes the version line. That line comes from GetBuildInfo by way of
 * GetBuildInfoAsString. A click on a LinkLabel reaches one of the two handlers, which passes a
 * fixed address to openUrl_.
 */
#include "ui/about.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/runcontrols.h"

namespace umbra::ui {

void GetBuildInfo(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release, std::uint16_t& build) {
#ifdef UMBRASCOPE_VERSION
  const auto v = BuildVersion();
  major = v[0];
  minor = v[1];
  release = v[2];
  build = v[3];
#else
  (void)major, (void)minor, (void)release, (void)build;
#endif
}

QString GetBuildInfoAsString() {
  std::uint16_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  GetBuildInfo(v1, v2, v3, v4);
  return QStringLiteral("%1.%2.%3.%4").arg(v1).arg(v2).arg(v3).arg(v4);
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, QColor(Qt::blue));
  setPalette(p);
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the label that took the press, even when the pointer has since left
  // it. The rect() test lets the user call off a click by dragging away before letting go.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

// An empty openUrl is replaced by the desktop's own opener here, so the link handlers can call
// openUrl_ without testing it.
TfmAbout::TfmAbout(QWidget* parent, std::function<bool(const QUrl&)> openUrl)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      openUrl_(openUrl ? std::move(openUrl) : [](const QUrl& u) { return QDesktopServices::openUrl(u); }) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(QStringLiteral("About Umbrascope Macro"));
  setModal(true);

  auto* column = new QVBoxLayout(this);
  // The text is a placeholder until FormCreate replaces it at the end of the constructor.
  lblVersion = new QLabel(QStringLiteral("lblVersion"), this);
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  QFont bold = lblVersion->font();
  bold.setBold(true);
  lblVersion->setFont(bold);
  column->addWidget(lblVersion);

  Label1 = new QLabel(QStringLiteral("Copyright \u00A9 2026 the Umbrascope project"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  column->addWidget(Label1);

  lblwww = new LinkLabel(QString::fromLatin1(kWebAddress), this);
  lblwww->setObjectName(QStringLiteral("lblwww"));
  lblwww->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblwww->setToolTip(QString::fromLatin1(kWebAddress));
  column->addWidget(lblwww);

  Label2 = new QLabel(
      QStringLiteral("This software is free of charge and comes without any warranty. It may be passed on "
                     "to others only as the complete, unaltered installation file from the Umbrascope web "
                     "site, and only free of charge: no charge may be made for it, for the media it is "
                     "passed on with, or for any software distributed with it."),
      this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setWordWrap(true);
  column->addWidget(Label2);

  lblContribute =
      new LinkLabel(QStringLiteral("Contribute towards the development of this and other DataCAD / Spirit macros"), this);
  lblContribute->setObjectName(QStringLiteral("lblContribute"));
  lblContribute->setWordWrap(true);
  lblContribute->setToolTip(QString::fromLatin1(kContributeAddress));
  column->addWidget(lblContribute);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  row->addWidget(Button1);
  row->addStretch(1);
  column->addLayout(row);

  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(lblwww, &LinkLabel::clicked, this, &TfmAbout::lblwwwClick);
  connect(lblContribute, &LinkLabel::clicked, this, &TfmAbout::lblContributeClick);

  // A fixed-size box; the wrapped paragraphs set its width.
  Label2->setMinimumWidth(340);
  lblContribute->setMinimumWidth(340);
  // The dialog keeps to the layout's size hint and cannot be resized by hand, so the version text
  // that FormCreate sets next is still allowed for in the size.
  column->setSizeConstraint(QLayout::SetFixedSize);
  FormCreate();
}

void TfmAbout::FormCreate() { lblVersion->setText(QStringLiteral("Version ") + GetBuildInfoAsString()); }

// A link the desktop cannot open is not reported.
void TfmAbout::lblwwwClick() { (void)openUrl_(QUrl(QString::fromLatin1(kWebAddress))); }
void TfmAbout::lblContributeClick() { (void)openUrl_(QUrl(QString::fromLatin1(kContributeAddress))); }

}  // namespace umbra::ui
