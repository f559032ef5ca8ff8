// The about box: version of this build, the copyright line, the terms of
// distribution and two links to the project's web pages.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <cstdint>
#include <functional>

class QPushButton;

namespace umbra::ui {

// The project's web pages (placeholders of this project).
inline constexpr char kWebAddress[] = "https://umbrascope.example/";
inline constexpr char kContributeAddress[] = "https://umbrascope.example/contribute";

// The four version numbers of this build (major, minor, release, build);
// leaves the arguments unchanged when the build carries no version.
void GetBuildInfo(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& release, std::uint16_t& build);
// The four numbers, each starting at 0, joined by ".": "1.0.0.0".
QString GetBuildInfoAsString();

// A label that looks and acts like a link: blue, underlined, hand cursor.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  // openUrl: how a link is handed to the desktop (QDesktopServices by default).
  explicit TfmAbout(QWidget* parent = nullptr, std::function<bool(const QUrl&)> openUrl = {});

  void lblwwwClick();
  void lblContributeClick();

  QLabel* lblVersion;
  QLabel* Label1;
  LinkLabel* lblwww;
  QLabel* Label2;
  LinkLabel* lblContribute;
  QPushButton* Button1;

 private:
  void FormCreate();
  std::function<bool(const QUrl&)> openUrl_;
};

}  // namespace umbra::ui
