// Helpers shared by the window tests: a fresh folder per test, a presenter
// that records instead of showing, exchange folders, and waiting for the
// event loop.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/intake.h"
#include "ui/presenter.h"

namespace umbra::ui::testing {

class TempFolder {
 public:
  TempFolder() { EXPECT_TRUE(dir_.isValid()); }
  // With its trailing '/'.
  std::string path() const { return dir_.path().toStdString() + "/"; }
  std::string file(const std::string& name) const { return path() + name; }

 private:
  QTemporaryDir dir_;
};

class RecordingPresenter : public MessagePresenter {
 public:
  struct Shown {
    MessageKind kind;
    QString text;
    QString details;
  };
  void Show(QWidget*, MessageKind kind, const QString& text) override {
    shown.push_back({kind, text, {}});
    if (onShow) onShow(text);  // while the box would stand on the screen
  }
  void ShowDetails(QWidget*, MessageKind kind, const QString& text, const QString& details) override {
    shown.push_back({kind, text, details});
  }
  bool Ask(QWidget*, const QString& text) override {
    asked.push_back(text);
    return answer;
  }
  bool Has(const QString& text) const {
    for (const Shown& s : shown)
      if (s.text == text) return true;
    return false;
  }
  // A message whose first line is line.
  bool HasFirstLine(const QString& line) const {
    for (const Shown& s : shown)
      if (s.text == line || s.text.startsWith(line + QStringLiteral("\r\n"))) return true;
    return false;
  }
  std::vector<Shown> shown;
  std::vector<QString> asked;
  bool answer = false;
  std::function<void(const QString&)> onShow;
};

// Runs the event loop until done() holds or timeout_ms passed; done()'s last value.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 120000) {
  QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// The named child of root, failing the test when it is missing.
template <typename T>
T* Find(QObject* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << "no " << name;
  return found;
}

// A wall 10 m long and 3 m high along x, its studied side towards -y, with
// an existing wall in front of it and a new block beside that (or the
// proposal given); a Sydney site.
inline Status WriteWallExchange(const std::string& folder, const std::string& outputFile = "wall.csv",
                                int dsStart = 7, int dsEnd = 2, const PolygonList* proposal = nullptr) {
  ExchangeSettings s;
  s.Country = "Australia";
  s.City = "Sydney";
  s.Longitude = 151.2;
  s.Latitude = -33.86;
  s.North = 1.5707963267948966;  // drawing +y is north
  s.ZoneIndex = 32;              // UTC+10
  s.DS_Start_Ndx = dsStart;
  s.DS_End_Ndx = dsEnd;
  s.Path = "";
  s.File = outputFile;
  const point side{5000, 1000, 1500};
  const pntarr face{{0, 0, 0}, {10000, 0, 0}, {10000, 0, 3000}, {0, 0, 3000}};
  const PolygonList g1{{{2000, 3000, 0}, {8000, 3000, 0}, {8000, 3000, 2500}, {2000, 3000, 2500}}};
  const PolygonList g2{{{-1000, 1500, 0}, {1500, 1500, 0}, {1500, 1500, 6000}, {-1000, 1500, 6000}}};
  return WriteExchangeFolder(folder, s, side, face, g1, proposal ? *proposal : g2);
}

}  // namespace umbra::ui::testing
