#include "ui/shadowplans.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "core/datetime.h"
#include "ui/mainwindow.h"
#include "ui/results.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;
using testing::RecordingPresenter;
using testing::TempFolder;
using testing::WaitUntil;

// One box 10 m on each side at the origin, true north along +y, in Sydney
// (winter in June: the sun stands low in the north).
const char* const kBoxScene = R"({"units": "m", "real_size": 8, "description": "One Box Lane",
  "site": {"country": "Australia", "city": "Sydney", "latitude": -33.87, "longitude": 151.21, "north_deg": 90,
           "zone_index": 32},
  "surface": [[0, -20, 0], [1, -20, 0], [1, -20, 1]], "side": [0, -21, 0.5],
  "group1": [{"box": {"origin": [0, 0, 0], "size": [10, 10, 10]}}]})";

// Whether the ground point (x, y) lies in the shadow of the box [0,10]^2 x
// [0,10] for a sun at alt_deg, az_deg (clockwise from north, +y): some point
// of the footprint moved by t times the shadow's offset, t in [0, 1], is it.
bool InBoxShadow(double x, double y, double alt_deg, double az_deg) {
  const double d = std::numbers::pi / 180;
  const double len = 10 / std::tan(alt_deg * d);
  const double dx = -len * std::sin(az_deg * d), dy = -len * std::cos(az_deg * d);
  double lo = 0, hi = 1;
  // 0 <= x - t dx <= 10 and the same for y
  for (const auto& [p, dp] : {std::pair{x, dx}, std::pair{y, dy}}) {
    if (std::abs(dp) < 1e-12) {
      if (p < 0 || p > 10) return false;
      continue;
    }
    double t0 = (p - 10) / dp, t1 = p / dp;
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
  }
  return lo <= hi;
}

bool InFootprint(double x, double y) { return x >= 0 && x <= 10 && y >= 0 && y <= 10; }

// The text of a PDF with white space made single (empty without pdftotext).
QString PdfText(const QString& pdf) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
  if (!p.waitForFinished(20000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

class ShadowPlansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene = work.file("box.json");
    std::ofstream(scene) << kBoxScene;
    page = std::make_unique<TfmShadowPlans>(nullptr, &presenter);
    page->resize(1300, 1000);
    page->SetScene(scene);
  }
  // Draws with choice and waits for the plans; false when refused.
  bool DrawAndWait(const ShadowPlansChoice& choice) {
    page->SetChoice(choice);
    if (!page->Draw()) return false;
    return WaitUntil([&] { return !page->Running() && (page->result() != nullptr || !presenter.shown.empty()); },
                     60000);
  }
  static ShadowPlansChoice Winter(const std::string& times) {
    ShadowPlansChoice c;
    c.days = {QDate(2026, 6, 21)};
    c.year = 2026;
    c.times = times;
    return c;
  }

  TempFolder work;
  std::string scene;
  RecordingPresenter presenter;
  std::unique_ptr<TfmShadowPlans> page;
};

// The plan on show has the shadow where the box casts it: every ground point
// the hand-made shadow holds (away from its edges) is drawn dark, every
// other one is left light; the slider moves on to the next time.
TEST_F(ShadowPlansTest, PlanShowsTheBoxsShadowAndTheSliderStepsThroughTheHours) {
  ASSERT_TRUE(DrawAndWait(Winter("09:00, 12:00")));
  ASSERT_TRUE(presenter.shown.empty()) << presenter.shown[0].text.toStdString();
  const ShadowPlansResult* r = page->result();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->study.plans.size(), 2u);
  EXPECT_EQ(page->current(), 0);
  EXPECT_TRUE(page->lblTime->text().startsWith(QStringLiteral("21 June 2026, 09:00 local time")))
      << page->lblTime->text().toStdString();
  EXPECT_TRUE(page->slTime->isEnabled());

  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    if (step == 1) {
      page->slTime->triggerAction(QSlider::SliderSingleStepAdd);
      EXPECT_EQ(page->current(), 1);
      EXPECT_TRUE(page->lblTime->text().startsWith(QStringLiteral("21 June 2026, 12:00 local time")))
          << page->lblTime->text().toStdString();
    }
    const plans::ShadowPlan& plan = r->study.plans[static_cast<std::size_t>(step)].plan;
    ASSERT_TRUE(plan.sunUp);
    const QImage image = page->imgPlan->image();
    ASSERT_FALSE(image.isNull());
    const double zoom = image.width() / render::kShadowPlanPageWidth_pt;
    int dark = 0, light = 0;
    for (double x = -30; x <= 40; x += 1.25) {
      for (double y = -30; y <= 60; y += 1.25) {
        if (x < r->doc.xmin + 1 || x > r->doc.xmax - 1 || y < r->doc.ymin + 1 || y > r->doc.ymax - 1) continue;
        // the point and its neighbours a metre away agree: no edge in between
        int in = 0, built = 0;
        for (const auto& [ox, oy] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}}) {
          in += InBoxShadow(x + ox, y + oy, plan.altitude_deg, plan.azimuth_deg) ? 1 : 0;
          built += InFootprint(x + ox, y + oy) ? 1 : 0;
        }
        if (built > 0 || (in != 0 && in != 5)) continue;
        double px = 0, py = 0;
        render::ShadowPlanPagePoint(r->doc, x, y, px, py);
        const QColor c = image.pixelColor(static_cast<int>(px * zoom), static_cast<int>(py * zoom));
        const int least = std::min({c.red(), c.green(), c.blue()});
        if (in == 5) {
          ++dark;
          EXPECT_LT(least, 225) << "shadow at " << x << ", " << y << " drawn light";
        } else {
          ++light;
          EXPECT_GE(least, 240) << "sun at " << x << ", " << y << " drawn dark";
        }
      }
    }
    EXPECT_GT(dark, 20);
    EXPECT_GT(light, 200);
  }
}

// Export writes the console command's files: a PDF whose pages name the day
// and each time, and one picture per time.
TEST_F(ShadowPlansTest, ExportWritesThePdfAndThePictures) {
  ASSERT_TRUE(DrawAndWait(Winter("09:00, 15:00")));
  ASSERT_NE(page->result(), nullptr);
  const QString pdf = QString::fromStdString(work.file("plans.pdf"));
  ASSERT_TRUE(page->ExportPdf(pdf));
  if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v pdftotext >/dev/null")}) != 0)
    GTEST_SKIP() << "poppler-utils (scripts/deps.sh) not installed";
  const QString text = PdfText(pdf);
  for (const char* want : {"One Box Lane", "21 June 2026, 09:00 local time", "21 June 2026, 15:00 local time",
                           "True north", "Scale 1:"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want;
  }
  EXPECT_FALSE(text.contains(QStringLiteral("12:00 local time")));

  const QString folder = QString::fromStdString(work.file("pictures"));
  ASSERT_TRUE(page->ExportPng(folder));
  const QStringList pngs = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
  EXPECT_EQ(pngs, (QStringList{QStringLiteral("shadow-2026-06-21-0900.png"), QStringLiteral("shadow-2026-06-21-1500.png")}));
  for (const QString& f : pngs) EXPECT_FALSE(QImage(folder + "/" + f).isNull()) << f.toStdString();
  // a name that is not a PDF is refused and writes nothing
  EXPECT_FALSE(page->ExportPdf(QString::fromStdString(work.file("plans.txt"))));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(work.file("plans.txt"))));
}

// A bad choice is said in a message and on the page, and draws nothing.
TEST_F(ShadowPlansTest, BadChoicesAreSaidClearly) {
  struct Case {
    const char* name;
    ShadowPlansChoice choice;
    const char* says;
  };
  ShadowPlansChoice noDay = Winter("09:00");
  noDay.days.clear();
  ShadowPlansChoice badTime = Winter("09:00, 9h");
  ShadowPlansChoice noTime = Winter(" ");
  ShadowPlansChoice backwards = Winter("");
  backwards.hours = ShadowPlansChoice::Hours::Every;
  backwards.from_min = 15 * 60;
  backwards.to_min = 9 * 60;
  ShadowPlansChoice ukNoHours = Winter("");
  ukNoHours.hours = ShadowPlansChoice::Hours::Preset;
  ukNoHours.preset = "uk";
  const Case cases[] = {
      {"no day", noDay, "Pick at least one day"},
      {"bad time", badTime, "\"9h\" is not a clock time HH:MM"},
      {"no time", noTime, "Give the times"},
      {"to before from", backwards, "The last time is before the first"},
      {"preset without hours", ukNoHours, "names no hours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter.shown.clear();
    page->SetChoice(c.choice);
    EXPECT_FALSE(page->Draw());
    EXPECT_FALSE(page->Running());
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromUtf8(c.says))) << presenter.shown[0].text.toStdString();
    EXPECT_EQ(page->lblStatus->text(), presenter.shown[0].text);
    EXPECT_EQ(page->result(), nullptr);
  }

  // the sun below the horizon: the plan is drawn without shadow, and said
  presenter.shown.clear();
  ASSERT_TRUE(DrawAndWait(Winter("05:00, 12:00")));
  ASSERT_NE(page->result(), nullptr);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.contains(QStringLiteral("The sun is below the horizon at 1 of them")))
      << presenter.shown[0].text.toStdString();
  const plans::ShadowPlan& night = page->result()->study.plans.at(0).plan;
  EXPECT_FALSE(night.sunUp);
  EXPECT_TRUE(page->result()->doc.pages.at(0).existing.empty());
  EXPECT_TRUE(page->result()->study.plans.at(1).plan.sunUp);

  // no scene file open
  presenter.shown.clear();
  page->SetScene("");
  EXPECT_EQ(page->result(), nullptr);
  EXPECT_FALSE(page->btnDraw->isEnabled());
  EXPECT_FALSE(page->Draw());
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.contains(QStringLiteral("scene file")));
}

// The days and hours a choice makes: listed times, steps from-to, and the
// presets' own days, hours and periods.
TEST(ShadowPlansChoice, DaysAndHoursOfAChoice) {
  auto day = [](int y, unsigned m, unsigned d) { return EncodeDate(y, m, d); };
  struct Case {
    const char* name;
    ShadowPlansChoice choice;
    std::vector<double> days;
    std::vector<int> times;
    bool period, standard;
  };
  ShadowPlansChoice list;
  list.days = {QDate(2026, 6, 21), QDate(2026, 12, 21)};
  list.times = "15:00,9:00, 12:00 ,09:00";
  ShadowPlansChoice every;
  every.days = {QDate(2025, 3, 21)};
  every.hours = ShadowPlansChoice::Hours::Every;
  every.every_min = 90;
  every.from_min = 8 * 60;
  every.to_min = 12 * 60;
  every.standardTime = true;
  ShadowPlansChoice nsw;
  nsw.year = 2027;
  nsw.hours = ShadowPlansChoice::Hours::Preset;
  nsw.preset = "nsw";
  ShadowPlansChoice nswOwnDay = nsw;
  nswOwnDay.days = {QDate(2027, 7, 1)};
  ShadowPlansChoice ceqr = nsw;
  ceqr.preset = "nyc-ceqr";
  ceqr.every_min = 30;
  ShadowPlansChoice uk = nsw;
  uk.preset = "uk";
  uk.times = "10:00, 14:00";
  const plans::Preset* nswPreset = plans::FindPreset("nsw");
  const plans::Preset* ceqrPreset = plans::FindPreset("nyc-ceqr");
  const plans::Preset* ukPreset = plans::FindPreset("uk");
  ASSERT_TRUE(nswPreset && ceqrPreset && ukPreset);
  auto presetDays = [&](const plans::Preset& p, int year) {
    std::vector<double> out;
    for (const plans::PresetDay& d : p.days) out.push_back(day(year, d.month, d.day));
    return out;
  };
  const Case cases[] = {
      {"listed, sorted once each", list, {day(2026, 6, 21), day(2026, 12, 21)}, {540, 720, 900}, false, false},
      {"every 90 from 08:00 to 12:00", every, {day(2025, 3, 21)}, {480, 570, 660}, false, true},
      {"nsw", nsw, presetDays(*nswPreset, 2027), nswPreset->times_min, false, nswPreset->standardTime},
      {"nsw on a day of one's own", nswOwnDay, {day(2027, 7, 1)}, nswPreset->times_min, false, nswPreset->standardTime},
      {"nyc-ceqr's period", ceqr, presetDays(*ceqrPreset, 2027), {}, true, ceqrPreset->standardTime},
      {"uk with the times given", uk, presetDays(*ukPreset, 2027), {600, 840}, false, ukPreset->standardTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plans::ShadowTimes t;
    const Status st = ShadowTimesOfChoice(c.choice, t);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(t.days, c.days);
    EXPECT_EQ(t.times_min, c.times);
    EXPECT_EQ(t.period, c.period);
    EXPECT_EQ(t.standard, c.standard);
    if (c.period) {
      EXPECT_EQ(t.every_min, 30);
    }
  }
}

// The main window on a scene of sceneText, in folders of the test's own.
class ShadowPlansWindow : public ::testing::Test {
 protected:
  void Open(const std::string& sceneText) {
    WindowOptions o;
    o.presenter = &presenter;
    o.programDir = program.path();
    const std::string scene = work.file("scene.json");
    std::ofstream(scene) << sceneText;
    w = std::make_unique<TfmShadowStats>(o);
    ASSERT_TRUE(w->FormCreate(scene).ok());
  }
  void TearDown() override {
    if (w) w->close();
    w.reset();
  }
  TempFolder program, work;
  RecordingPresenter presenter;
  std::unique_ptr<TfmShadowStats> w;
};

// The study dock carries the page; it follows the study opened (a scene
// file, not an exchange folder).
TEST_F(ShadowPlansWindow, ThePageFollowsTheOpenScene) {
  ASSERT_NO_FATAL_FAILURE(Open(kBoxScene));
  int tab = -1;
  for (int i = 0; i < w->tcStudy->count(); ++i)
    if (w->tcStudy->tabText(i) == QStringLiteral("Shadow Plans")) tab = i;
  ASSERT_GE(tab, 0);
  EXPECT_EQ(w->tcStudy->widget(tab), w->fmShadowPlans);
  EXPECT_EQ(w->fmShadowPlans->scenePath(), w->studyPath());
  EXPECT_TRUE(w->fmShadowPlans->btnDraw->isEnabled());

  const std::string folder = work.path() + "wall/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  ASSERT_TRUE(testing::WriteWallExchange(folder).ok());
  ASSERT_TRUE(w->OpenStudy(folder));
  EXPECT_EQ(w->fmShadowPlans->scenePath(), "");
  EXPECT_FALSE(w->fmShadowPlans->btnDraw->isEnabled());
}

// The nsw preset on the box with a proposal east of it and a garden north
// of it: the preset's three hours of 21 June, the proposal's new shadow
// drawn; the manual's picture of the page.
TEST_F(ShadowPlansWindow, ScreenshotOfThePresetOnAStreet) {
  std::string text = kBoxScene;
  text.insert(text.rfind('}'), R"(, "group2": [{"box": {"origin": [30, 0, 0], "size": [10, 10, 10]}}],
    "areas": [{"name": "garden", "polygon": [[-5, 15, 0], [15, 15, 0], [15, 35, 0], [-5, 35, 0]]}])");
  ASSERT_NO_FATAL_FAILURE(Open(text));
  TfmShadowPlans* page = w->fmShadowPlans;
  ShadowPlansChoice nsw;
  nsw.year = 2026;
  nsw.hours = ShadowPlansChoice::Hours::Preset;
  nsw.preset = "nsw";
  page->SetChoice(nsw);
  w->tcStudy->setCurrentWidget(page);
  w->dkStudy->setFloating(true);
  w->dkStudy->resize(1100, 900);
  w->dkStudy->show();
  ASSERT_TRUE(page->Draw());
  ASSERT_TRUE(WaitUntil([&] { return !page->Running(); }));
  ASSERT_NE(page->result(), nullptr);
  const auto& plans = page->result()->study.plans;
  ASSERT_EQ(plans.size(), 3u);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    EXPECT_TRUE(plans[i].plan.sunUp) << i;
    EXPECT_GT(plans[i].plan.addedArea, 0) << i;
  }
  page->slTime->setValue(1);
  EXPECT_TRUE(page->lblTime->text().startsWith(QStringLiteral("21 June 2026, 12:00")));
  if (qEnvironmentVariable("UMBRASCOPE_UPDATE_SCREENSHOT") == "1") {
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->grab().save(QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs/screenshot-shadow-plans.png")));
  }
}

}  // namespace
}  // namespace umbra::ui
