#include "ui/mainwindow.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QProgressBar>
#include <QRegularExpression>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>

#include "core/fileutil.h"
#include "core/test_support.h"
#include "engine/prepare.h"
#include "engine/worker.h"
#include "solar/solar.h"
#include "ui/about.h"
#include "ui/assessment.h"
#include "ui/datepicker.h"
#include "ui/fileexists.h"
#include "ui/pagecontrol.h"
#include "ui/program.h"
#include "ui/runcontrols.h"
#include "ui/settings.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;
using testing::RecordingPresenter;
using testing::TempFolder;
using testing::WaitUntil;

using umbra::testing::ReadFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// A window on a fresh program folder (settings, manual) and exchange folder.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::WriteWallExchange(exchange.path()).ok()); }

  // Creates the window and runs start-up.
  TfmShadowStats* Open() {
    WindowOptions o;
    o.presenter = &presenter;
    o.today = [this] { return today; };
    o.programDir = program.path();
    o.openUrl = [this](const QUrl& u) {
      opened.push_back(u);
      return openUrlAnswer;
    };
    o.chooseOutputFile = [this](const QString& dir, const QString& name, bool excel) {
      dialogCalls.push_back({dir, name, excel});
      return chosenFile;
    };
    o.chooseStudy = [this](const QString& dir) {
      studyDialogDirs.push_back(dir);
      return chosenStudy;
    };
    w = std::make_unique<TfmShadowStats>(o);
    created = w->FormCreate(exchange.path());
    return w.get();
  }
  // Destroys the window, which saves the settings.
  void CloseAndDestroy() {
    w->close();
    w.reset();
  }
  std::string SettingsFile() const { return program.path() + "Umbrascope.ini"; }
  void WriteSettings(const std::string& text) { std::ofstream(SettingsFile(), std::ios::binary) << text; }

  QString Memo() { return Find<QPlainTextEdit>(w.get(), "memDebug")->toPlainText(); }
  CheckedDatePicker* Picker(int k) {
    return Find<CheckedDatePicker>(w.get(), QStringLiteral("DateTimePicker%1").arg(k).toLatin1().constData());
  }
  // A short CSV run: one day, hourly steps, coarse grid.
  void SetShortRun(const std::string& file) {
    Find<QLineEdit>(w.get(), "edFileName")->setText(QString::fromStdString(file));
    Find<QRadioButton>(w.get(), "rbCSV")->click();
    Find<ButtonPageControl>(w.get(), "pcDateTime")->setCurrentIndex(0);
    const QDateTime day(QDate(2031, 12, 21), QTime(0, 0), Qt::UTC);
    Find<QDateTimeEdit>(w.get(), "dtStartDate")->setDateTime(day);
    Find<QDateTimeEdit>(w.get(), "dtEndDate")->setDateTime(day);
    Find<QSpinBox>(w.get(), "SEInterval")->setValue(60);
    Find<QSlider>(w.get(), "tbSpeedAccuracy")->setValue(0);
  }
  // A run long enough to be stopped: a year at one-minute steps, finest grid.
  void SetLongRun(const std::string& file) {
    SetShortRun(file);
    Find<QPushButton>(w.get(), "btn1Year")->click();
    Find<QSpinBox>(w.get(), "SEInterval")->setValue(1);
    Find<QSlider>(w.get(), "tbSpeedAccuracy")->setValue(9);
  }
  // The memo shows a time step whose row was written (debug messages on).
  std::function<bool()> ProcessedStep = [this] {
    for (const QString& line : Memo().split('\n'))
      if (line.contains("Altitude=") && !line.contains("not processed")) return true;
    return false;
  };
  bool Idle() {
    return Find<QPushButton>(w.get(), "btnStart")->isEnabled() &&
           Find<QPushButton>(w.get(), "btnCancel")->isEnabled() &&
           !Find<QPushButton>(w.get(), "btnStop")->isEnabled();
  }

  struct DialogCall {
    QString dir, name;
    bool excel;
  };
  TempFolder program, exchange, work;
  RecordingPresenter presenter;
  QDate today{2031, 8, 15};
  std::vector<QUrl> opened;
  bool openUrlAnswer = true;
  std::vector<DialogCall> dialogCalls;
  std::optional<QString> chosenFile;
  std::vector<QString> studyDialogDirs;
  std::optional<QString> chosenStudy;
  std::unique_ptr<TfmShadowStats> w;
  Status created;
};

TEST_F(WindowTest, EveryControlCarriesItsName) {
  Open();
  ASSERT_TRUE(created.ok()) << created.message();
  struct Named {
    const char* name;
    QObject* member;
  };
  const Named controls[] = {
      {"btnStart", w->btnStart},         {"btnStop", w->btnStop},
      {"btnCancel", w->btnCancel},       {"cbStartTime", w->cbStartTime},
      {"cbStopTime", w->cbStopTime},     {"cbFrequency", w->cbFrequency},
      {"SEInterval", w->SEInterval},     {"cbSolarNoon", w->cbSolarNoon},
      {"pcDateTime", w->pcDateTime},     {"dtStartDate", w->dtStartDate},
      {"dtEndDate", w->dtEndDate},       {"btn1Year", w->btn1Year},
      {"Button1", w->Button1},           {"Button2", w->Button2},
      {"Button3", w->Button3},           {"DateTimePicker1", w->DateTimePicker1},
      {"DateTimePicker8", w->DateTimePicker8}, {"rbCSV", w->rbCSV},
      {"rbExcel", w->rbExcel},           {"edFileName", w->edFileName},
      {"SpeedButton1", w->SpeedButton1}, {"tbSpeedAccuracy", w->tbSpeedAccuracy},
      {"memDebug", w->memDebug},         {"gbLocation", w->gbLocation},
      {"gbFile", w->gbFile},             {"lblLongLat", w->lblLongLat},
      {"lblTimeZone", w->lblTimeZone},   {"lblDS", w->lblDS},
      {"miDebug", w->miDebug},           {"MinAltitude1", w->MinAltitude1},
      {"moBlankLines", w->moBlankLines}, {"About1", w->About1},
      {"ReferenceManual1", w->ReferenceManual1}, {"btnResults", w->btnResults},
      {"cbWriteSummary", w->cbWriteSummary},     {"fmStudyResults", w->fmResults},
  };
  for (const Named& c : controls) {
    QObject* found = w->findChild<QObject*>(QString::fromLatin1(c.name));
    EXPECT_EQ(found, c.member) << c.name;
  }
  EXPECT_EQ(w->windowTitle(), StudyWindowTitle(QString::fromStdString(exchange.path())));
  EXPECT_EQ(Find<TfmFileExists>(w.get(), "fmFileExists"), w->fmFileExists);
  EXPECT_EQ(Find<TfmAbout>(w.get(), "fmAbout"), w->fmAbout);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w->MinAltitude1->actions().size(), 7);
  EXPECT_EQ(w->cbFrequency->count(), 4);
  EXPECT_EQ(w->cbFrequency->itemText(3), "Monthly");
}

TEST_F(WindowTest, StartUpWithoutSettingsShowsTheDefaults) {
  Open();
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(Find<ButtonPageControl>(w.get(), "pcDateTime")->currentIndex(), 0);
  EXPECT_EQ(Find<QComboBox>(w.get(), "cbStartTime")->currentText(), "Sunrise");
  EXPECT_EQ(Find<QComboBox>(w.get(), "cbStopTime")->currentText(), "Sunset");
  EXPECT_EQ(Find<QSpinBox>(w.get(), "SEInterval")->value(), 15);
  EXPECT_EQ(Find<QComboBox>(w.get(), "cbFrequency")->currentText(), "Every Day");
  EXPECT_EQ(w->runControls().minAltitude(), 1);
  EXPECT_TRUE(Find<QAction>(w.get(), "miMinAlt1")->isChecked());
  for (QAction* a : w->minAltitudeGroup->actions())
    EXPECT_EQ(a->isChecked(), a->objectName() == "miMinAlt1") << a->objectName().toStdString();
  EXPECT_FALSE(Find<QAction>(w.get(), "miDebug")->isChecked());
  EXPECT_FALSE(w->runControls().debug());
  EXPECT_TRUE(Find<QAction>(w.get(), "moBlankLines")->isChecked());
  EXPECT_EQ(Find<QSlider>(w.get(), "tbSpeedAccuracy")->value(), 5);
  EXPECT_FALSE(Find<QCheckBox>(w.get(), "cbSolarNoon")->isChecked());
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Find<QDateTimeEdit>(w.get(), "dtStartDate")->date(), today);
  // The form's stop date (9 March 2020) lies before today: moved up to the start.
  EXPECT_EQ(Find<QDateTimeEdit>(w.get(), "dtEndDate")->dateTime(),
            Find<QDateTimeEdit>(w.get(), "dtStartDate")->dateTime());
  // This year's key dates, taken at UTC, checked; the midpoints unchecked.
  struct Expected {
    int month, dayFrom, dayTo;
    bool checked;
  };
  const Expected pickers[8] = {{3, 19, 21, true},  {5, 4, 7, false},    {6, 20, 22, true},
                               {8, 5, 8, false},   {9, 22, 24, true},   {11, 5, 8, false},
                               {12, 21, 22, true}, {2, 3, 6, false}};
  for (int k = 1; k <= 8; ++k) {
    const QDate d = Picker(k)->date();
    const Expected& e = pickers[k - 1];
    EXPECT_EQ(d.year(), k == 8 ? 2032 : 2031) << "picker " << k;
    EXPECT_EQ(d.month(), e.month) << "picker " << k;
    EXPECT_GE(d.day(), e.dayFrom) << "picker " << k;
    EXPECT_LE(d.day(), e.dayTo) << "picker " << k;
    EXPECT_EQ(Picker(k)->checked(), e.checked) << "picker " << k;
  }
  // The location box and the suggested output file.
  EXPECT_EQ(Find<QGroupBox>(w.get(), "gbLocation")->title(), "Sydney, Australia");
  EXPECT_EQ(Find<QLabel>(w.get(), "lblLongLat")->text(), QString::fromUtf8("151.2°E, 33.86°S"));
  EXPECT_EQ(Find<QLabel>(w.get(), "lblTimeZone")->text(), "UTC+10");
  EXPECT_EQ(Find<QLabel>(w.get(), "lblDS")->text(),
            "Daylight Saving starts First Sunday in October, ends First Sunday in April");
  EXPECT_EQ(Find<QLineEdit>(w.get(), "edFileName")->text(), "wall.csv");
  EXPECT_TRUE(Find<QRadioButton>(w.get(), "rbCSV")->isChecked());
  EXPECT_TRUE(Memo().isEmpty());
}

// The form's stop date lies long before today: start-up moves it to the
// start date, so the first Start is not refused for it.
TEST_F(WindowTest, StopDateAtStartUpIsNotBeforeTheStartDate) {
  Open();
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(w->dtStartDate->date(), today);
  EXPECT_EQ(w->dtEndDate->date(), today);
  w->edFileName->setText(QString::fromStdString(work.file("first.csv")));
  w->rbCSV->click();
  w->cbStopTime->setCurrentIndex(w->cbStopTime->findText("8:00am"));
  w->cbStartTime->setCurrentIndex(w->cbStartTime->findText("7:00am"));
  w->btnStartClick();
  EXPECT_FALSE(presenter.Has(kStopBeforeStartMessage));
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  EXPECT_TRUE(presenter.HasFirstLine(kProcessingComplete));
}

TEST_F(WindowTest, StartUpWithSettingsAndSavingOnClose) {
  WriteSettings(
      "[Settings]\r\nMinAltitude=6\r\nInterval=500\r\nStartTime=6:10am\r\nstoptime=4:15PM\r\n"
      "Frequency=weekly\r\nDateRange=0\r\nShowDebugInfo=1\r\nDate1=" +
      SettingsDateText(QDate(2030, 1, 2)).toStdString() + "\r\nUseDate1=1\r\nUseDate2=0\r\nDate2=garbage\r\n" +
      "Date3=" + SettingsDateText(QDate(2019, 5, 5)).toStdString() + "\r\nUseDate3=1\r\n");
  Open();
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(w->runControls().minAltitude(), 6);
  for (QAction* a : w->minAltitudeGroup->actions()) EXPECT_FALSE(a->isChecked()) << a->objectName().toStdString();
  EXPECT_EQ(Find<QSpinBox>(w.get(), "SEInterval")->value(), 120);
  EXPECT_EQ(Find<QComboBox>(w.get(), "cbStartTime")->currentText(), "Sunrise");  // no such entry
  EXPECT_EQ(Find<QComboBox>(w.get(), "cbStopTime")->currentText(), "4:15pm");
  EXPECT_EQ(Find<QComboBox>(w.get(), "cbFrequency")->currentText(), "Weekly");
  EXPECT_EQ(Find<ButtonPageControl>(w.get(), "pcDateTime")->currentIndex(), 1);
  EXPECT_TRUE(w->runControls().debug());
  EXPECT_TRUE(Find<QAction>(w.get(), "miDebug")->isChecked());
  // With debug messages on, start-up lists the received data.
  EXPECT_TRUE(Memo().contains("Sydney")) << Memo().toStdString();
  EXPECT_EQ(Picker(1)->date(), QDate(2030, 1, 2));
  EXPECT_TRUE(Picker(1)->checked());
  EXPECT_FALSE(Picker(2)->checked());
  EXPECT_EQ(Picker(2)->date().month(), 5);  // unreadable: keeps the key-date midpoint
  EXPECT_TRUE(Picker(3)->checked());
  EXPECT_EQ(Picker(3)->date().month(), 6);  // before 2020: out of range, kept

  Find<QComboBox>(w.get(), "cbFrequency")->setCurrentIndex(3);
  Find<QPushButton>(w.get(), "Button3")->click();  // "Clear All"
  CloseAndDestroy();

  IniFile ini;
  ASSERT_TRUE(ini.Load(SettingsFile()).ok());
  EXPECT_EQ(ini.ReadString("Settings", "MinAltitude", ""), "6");
  EXPECT_EQ(ini.ReadString("Settings", "Interval", ""), "120");
  EXPECT_EQ(ini.ReadString("Settings", "StartTime", ""), "Sunrise");
  EXPECT_EQ(ini.ReadString("Settings", "StopTime", ""), "4:15pm");
  EXPECT_EQ(ini.ReadString("Settings", "Frequency", ""), "Monthly");
  EXPECT_EQ(ini.ReadString("Settings", "DateRange", ""), "0");
  EXPECT_EQ(ini.ReadString("Settings", "ShowDebugInfo", ""), "1");
  EXPECT_EQ(ini.ReadString("Settings", "UseDate1", ""), "0");
  EXPECT_EQ(ini.ReadString("Settings", "Date1", ""), SettingsDateText(QDate(2030, 1, 2)).toStdString());
}

TEST_F(WindowTest, FreshSettingsFileIsWrittenInKeyOrder) {
  Open();
  ASSERT_TRUE(created.ok());
  CloseAndDestroy();
  std::vector<std::string> keys;
  for (const std::string& line : Lines(ReadFile(SettingsFile())))
    if (line.find('=') != std::string::npos) keys.push_back(line.substr(0, line.find('=')));
  std::vector<std::string> expected = {"MinAltitude", "ShowDebugInfo", "StartTime", "StopTime",
                                       "Interval",    "Frequency",     "DateRange"};
  for (int k = 1; k <= 8; ++k) {
    expected.push_back("UseDate" + std::to_string(k));
    expected.push_back("Date" + std::to_string(k));
  }
  expected.push_back("WriteSummary");  // [Options], after the older section
  expected.push_back("Study1");        // [Recent]: the study opened
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(Lines(ReadFile(SettingsFile())).front(), "[Settings]");
  const std::vector<std::string> lines = Lines(ReadFile(SettingsFile()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[Options]"), lines.end());
}

TEST_F(WindowTest, InvalidExchangeDataEndsStartUpWithoutSaving) {
  TempFolder empty;
  WindowOptions o;
  o.presenter = &presenter;
  o.programDir = program.path();
  auto bad = std::make_unique<TfmShadowStats>(o);
  EXPECT_FALSE(bad->FormCreate(empty.path()).ok());
  bad.reset();
  EXPECT_FALSE(FileExists(SettingsFile()));
}

TEST_F(WindowTest, ProgramStartEndsOnInvalidDataBeforeAnyWindow) {
  TempFolder empty;
  WindowOptions o;
  o.presenter = &presenter;
  o.programDir = program.path();
  bool looped = false;
  EXPECT_EQ(RunMainWindow(empty.path(), o, [&](TfmShadowStats&) { return looped = true, 0; }), 1);
  EXPECT_FALSE(looped);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_EQ(presenter.shown[0].text, "Invalid data received from Macro\r\n(Application will terminate)");
  EXPECT_FALSE(presenter.shown[0].details.isEmpty());

  presenter.shown.clear();
  EXPECT_EQ(RunMainWindow(exchange.path(), o,
                          [&](TfmShadowStats& win) {
                            looped = true;
                            EXPECT_TRUE(win.isVisible());
                            return 7;
                          }),
            7);
  EXPECT_TRUE(looped);
  EXPECT_TRUE(presenter.shown.empty());
}

// The invalid-data message keeps its text; its details and stderr say which
// file and what was wrong, as `umbrascope info` does.
TEST_F(WindowTest, InvalidDataMessageCarriesTheCauseInItsDetails) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
    const char* mention;  // in the cause
  };
  const Case cases[] = {
      {"surface file cut short",
       [](const std::string& f) {
         const std::string bytes = ReadFile(f + "ShSf.dat");
         std::ofstream(f + "ShSf.dat", std::ios::binary) << bytes.substr(0, 40);
       },
       "ShSf.dat"},
      {"latitude out of range",
       [](const std::string& f) {
         std::string ini = ReadFile(f + "ShStat.ini");
         const size_t at = ini.find("Latitude=");
         ASSERT_NE(at, std::string::npos);
         ini.replace(at, ini.find('\n', at) - at, "Latitude=123");
         std::ofstream(f + "ShStat.ini", std::ios::binary) << ini;
       },
       "atitude"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder bad;
    ASSERT_TRUE(testing::WriteWallExchange(bad.path()).ok());
    c.spoil(bad.path());
    Study rs;
    const Status cause = ReadExchangeFolder(bad.path(), rs);
    ASSERT_FALSE(cause.ok());

    RecordingPresenter seen;
    WindowOptions o;
    o.presenter = &seen;
    o.programDir = program.path();
    ::testing::internal::CaptureStderr();
    const int rc = RunMainWindow(bad.path(), o, [](TfmShadowStats&) { return 0; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(seen.shown.size(), 1u);
    EXPECT_EQ(seen.shown[0].text, "Invalid data received from Macro\r\n(Application will terminate)");
    EXPECT_EQ(seen.shown[0].details, QString::fromStdString(cause.message()));
    EXPECT_TRUE(seen.shown[0].details.contains(c.mention)) << seen.shown[0].details.toStdString();
    EXPECT_NE(err.find("Invalid data received from Macro"), std::string::npos) << err;
    EXPECT_NE(err.find(cause.message()), std::string::npos) << err;
  }
}

TEST_F(WindowTest, SettingsThatCannotBeSavedDoNotStopTheEnd) {
  WindowOptions o;
  o.presenter = &presenter;
  o.programDir = program.path();
  o.settingsWritePath = program.path() + "no/such/folder/Umbrascope.ini";
  auto win = std::make_unique<TfmShadowStats>(o);
  ASSERT_TRUE(win->FormCreate(exchange.path()).ok());
  win->close();
  win.reset();  // ends normally
  EXPECT_FALSE(FileExists(o.settingsWritePath));
  EXPECT_TRUE(presenter.shown.empty());
}

// Chooses entry index of a time list as a person would: one step with the
// arrow keys onto it (the window may then move it back).
void ChooseByKey(QComboBox* box, int index) {
  ASSERT_GT(index, 0);
  box->setCurrentIndex(index - 1);
  QTest::keyClick(box, Qt::Key_Down);
}

TEST_F(WindowTest, TimeListsKeepStopFromFallingBeforeStart) {
  Open();
  QComboBox* start = Find<QComboBox>(w.get(), "cbStartTime");
  QComboBox* stop = Find<QComboBox>(w.get(), "cbStopTime");
  const QString refused = QString::fromLatin1(kStopBeforeStartTime);

  start->setCurrentIndex(start->findText("9:00am"));
  ChooseByKey(stop, stop->findText("8:00am"));
  EXPECT_EQ(stop->currentText(), "9:00am");
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, refused);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);

  stop->setCurrentIndex(stop->findText("8:00am"));
  ChooseByKey(start, start->findText("9:00am"));
  EXPECT_EQ(start->currentText(), "8:00am");
  EXPECT_EQ(presenter.shown.size(), 2u);

  // Accepted: equal times, and "Sunset" with any start.
  start->setCurrentIndex(start->findText("9:00am"));
  ChooseByKey(stop, stop->findText("9:00am"));
  EXPECT_EQ(stop->currentText(), "9:00am");
  stop->setCurrentIndex(0);
  ChooseByKey(start, start->findText("5:00pm"));
  EXPECT_EQ(start->currentText(), "5:00pm");
  EXPECT_EQ(presenter.shown.size(), 2u);
}

TEST_F(WindowTest, OneYearButton) {
  Open();
  struct Case {
    QDate start, end;
  };
  for (const Case& c : {Case{QDate(2024, 3, 10), QDate(2025, 3, 9)}, Case{QDate(2024, 2, 29), QDate(2025, 2, 27)}}) {
    Find<QDateTimeEdit>(w.get(), "dtStartDate")->setDateTime(QDateTime(c.start, QTime(8, 30), Qt::UTC));
    Find<QPushButton>(w.get(), "btn1Year")->click();
    EXPECT_EQ(Find<QDateTimeEdit>(w.get(), "dtEndDate")->dateTime(), QDateTime(c.end, QTime(8, 30), Qt::UTC))
        << c.start.toString(Qt::ISODate).toStdString();
  }
}

TEST_F(WindowTest, SolsticeEquinoxSelectAllClearAll) {
  Open();
  ASSERT_TRUE(created.ok());
  Find<QPushButton>(w.get(), "Button3")->click();
  for (int k = 1; k <= 8; ++k) EXPECT_FALSE(Picker(k)->checked()) << k;
  Find<QPushButton>(w.get(), "Button2")->click();
  for (int k = 1; k <= 8; ++k) EXPECT_TRUE(Picker(k)->checked()) << k;

  // "Solstice / Equinox" in 2031 at the site's zone (UTC+10).
  for (int k = 1; k <= 8; ++k) ASSERT_TRUE(Picker(k)->setDate(QDate(2040, 1, 1)));
  Find<QPushButton>(w.get(), "Button1")->click();
  const double tz = 10;
  const double mar = calcKeyDate(KeyDateTp::AutumnEquinox, 2031, tz);
  const double jun = calcKeyDate(KeyDateTp::WinterSolstice, 2031, tz);
  const double sep = calcKeyDate(KeyDateTp::SpringEquinox, 2031, tz);
  const double dec = calcKeyDate(KeyDateTp::SummerSolstice, 2031, tz);
  const double mar2 = calcKeyDate(KeyDateTp::AutumnEquinox, 2032, tz);
  const double expected[8] = {mar, (mar + jun) / 2, jun, (jun + sep) / 2, sep, (sep + dec) / 2, dec, (dec + mar2) / 2};
  for (int k = 1; k <= 8; ++k) {
    EXPECT_EQ(DayNumber(Picker(k)->date()), std::floor(expected[k - 1])) << "picker " << k;
    EXPECT_EQ(Picker(k)->checked(), k % 2 == 1) << "picker " << k;
  }
  EXPECT_EQ(Picker(8)->date().year(), 2032);
  EXPECT_EQ(Picker(8)->date().month(), 2);
}

TEST_F(WindowTest, OutputFileDialog) {
  Open();
  QLineEdit* name = Find<QLineEdit>(w.get(), "edFileName");
  QRadioButton* excel = Find<QRadioButton>(w.get(), "rbExcel");
  name->setText("/jobs/site/old.xlsx");
  excel->click();

  chosenFile.reset();  // cancelled: nothing changes
  Find<QToolButton>(w.get(), "SpeedButton1")->click();
  ASSERT_EQ(dialogCalls.size(), 1u);
  EXPECT_EQ(dialogCalls[0].dir, "/jobs/site");
  EXPECT_EQ(dialogCalls[0].name, "old.xlsx");
  EXPECT_TRUE(dialogCalls[0].excel);
  EXPECT_EQ(name->text(), "/jobs/site/old.xlsx");

  chosenFile = "/jobs/site/report.CSV";  // not lower case: the choice stays
  Find<QToolButton>(w.get(), "SpeedButton1")->click();
  EXPECT_EQ(name->text(), "/jobs/site/report.CSV");
  EXPECT_TRUE(excel->isChecked());

  chosenFile = "/jobs/site/report.csv";
  Find<QToolButton>(w.get(), "SpeedButton1")->click();
  EXPECT_TRUE(Find<QRadioButton>(w.get(), "rbCSV")->isChecked());
  // The next dialog preselects the CSV filter.
  chosenFile.reset();
  Find<QToolButton>(w.get(), "SpeedButton1")->click();
  EXPECT_FALSE(dialogCalls.back().excel);
  EXPECT_EQ(dialogCalls.back().name, "report.csv");
}

TEST_F(WindowTest, OutputTypeAndExtensionAgree) {
  Open();
  // Switching the type changes the extension of the name in the box, both ways.
  w->edFileName->setText("/jobs/site/run.csv");
  w->rbExcel->click();
  EXPECT_EQ(w->edFileName->text(), "/jobs/site/run.xlsx");
  w->rbCSV->click();
  EXPECT_EQ(w->edFileName->text(), "/jobs/site/run.csv");
  w->edFileName->setText("/jobs/site.v2/run");
  w->rbExcel->click();
  EXPECT_EQ(w->edFileName->text(), "/jobs/site.v2/run.xlsx");

  // A typed name that contradicts the type is refused at Start, both ways,
  // and no file is written.
  struct Case {
    const char* name;
    bool excel;
  };
  const Case cases[] = {{"typed.csv", true}, {"typed.XLSX", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter.shown.clear();
    SetShortRun(work.file("x.csv"));
    (c.excel ? w->rbExcel : w->rbCSV)->click();
    const std::string out = work.file(c.name);
    w->edFileName->setText(QString::fromStdString(out));
    w->btnStart->click();
    EXPECT_FALSE(w->Running());
    EXPECT_TRUE(Idle());
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
    EXPECT_TRUE(presenter.shown[0].text.endsWith("\r\n\r\nProcessing cancelled"))
        << presenter.shown[0].text.toStdString();
    EXPECT_TRUE(presenter.shown[0].text.contains(c.excel ? "Excel" : "CSV")) << presenter.shown[0].text.toStdString();
    EXPECT_FALSE(FileExists(out));
    EXPECT_TRUE(Memo().isEmpty());  // refused before the Start's own lines
  }
}

TEST_F(WindowTest, OutputFileDialogIsASaveDialogOfTheChosenTypeFirst) {
  for (const bool excel : {true, false}) {
    QFileDialog dlg;
    SetUpOutputFileDialog(dlg, "/tmp", "run.csv", excel);
    EXPECT_EQ(dlg.windowTitle(), "Output File");
    EXPECT_EQ(dlg.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dlg.testOption(QFileDialog::DontConfirmOverwrite));
    ASSERT_EQ(dlg.nameFilters().size(), 2);
    EXPECT_EQ(dlg.nameFilters()[0], excel ? ExcelFilterEntry() : CsvFilterEntry());
    EXPECT_EQ(dlg.selectedNameFilter(), excel ? ExcelFilterEntry() : CsvFilterEntry());
  }
  // A name chosen without an extension gets the chosen type's.
  Open();
  w->edFileName->setText("/jobs/old.csv");
  w->rbCSV->click();
  chosenFile = "/jobs/plain";
  w->SpeedButton1->click();
  EXPECT_EQ(w->edFileName->text(), "/jobs/plain.csv");
  EXPECT_TRUE(w->rbCSV->isChecked());
}

TEST_F(WindowTest, MemoKeepsEachLineOnOneLine) {
  Open();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QPlainTextEdit* memo = Find<QPlainTextEdit>(w.get(), "memDebug");
  const QString line = QStringLiteral("10:15am Azimuth=123.456789 Altitude=45.678901 ") + QString(200, 'x');
  memo->appendPlainText(line);
  QCoreApplication::processEvents();
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  // One text line, one line on screen: the rest is reached by scrolling.
  EXPECT_EQ(memo->document()->firstBlock().layout()->lineCount(), 1);
  EXPECT_GT(memo->horizontalScrollBar()->maximum(), 0);
}

TEST_F(WindowTest, ProgressBarShowsTheDateAndTheTimeLeft) {
  Open();
  EXPECT_EQ(w->pbProgress->value(), 0);
  // A short run ends full.
  SetShortRun(work.file("short.csv"));
  w->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  EXPECT_EQ(w->pbProgress->value(), w->pbProgress->maximum());
  EXPECT_TRUE(w->pbProgress->format().startsWith("Complete (100 %): 1 date in ")) << w->pbProgress->format().toStdString();

  // A year of dates: the bar names the date being processed and its place,
  // and moves with the worker's steps while the first date is processed.
  // The status lines reach the window in order with the steps: a move of
  // the bar before the second date's line is shown is a move within the first.
  w->memDebug->clear();
  SetLongRun(work.file("long.csv"));
  int movesInFirstDate = 0;
  const QMetaObject::Connection moves =
      QObject::connect(w->pbProgress, &QProgressBar::valueChanged, w.get(), [&](int value) {
        if (value > 0 && !Memo().contains(" Processing 22-Dec-31")) ++movesInFirstDate;
      });
  w->btnStart->click();
  ASSERT_TRUE(w->Running());
  ASSERT_TRUE(WaitUntil([&] { return Memo().contains(" Processing 21-Dec-31"); }));
  EXPECT_TRUE(w->pbProgress->format().startsWith("Processing 21-Dec-31: date 1 of 366, "))
      << w->pbProgress->format().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return movesInFirstDate > 0 || !w->Running(); }));
  EXPECT_GT(movesInFirstDate, 0);
  w->btnStop->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  QObject::disconnect(moves);
  // it ended on the date the memo names last
  const QStringList dates = Memo().split('\n').filter(QRegularExpression("^ Processing "));
  ASSERT_FALSE(dates.isEmpty());
  EXPECT_EQ(w->pbProgress->format(), "Ended during " + dates.back().mid(12) + " (date " +
                                         QString::number(dates.size()) + " of 366)");
}

TEST_F(WindowTest, MenuItemsActOnTheRunState) {
  Open();
  QAction* seven = Find<QAction>(w.get(), "miMinAlt7");
  seven->trigger();
  EXPECT_EQ(w->runControls().minAltitude(), 7);
  seven->trigger();  // choosing it again keeps it chosen
  EXPECT_TRUE(seven->isChecked());
  EXPECT_EQ(w->runControls().minAltitude(), 7);
  for (QAction* a : w->minAltitudeGroup->actions()) EXPECT_EQ(a->isChecked(), a == seven);
  Find<QAction>(w.get(), "miDebug")->trigger();
  EXPECT_TRUE(w->runControls().debug());
  Find<QAction>(w.get(), "miDebug")->trigger();
  EXPECT_FALSE(w->runControls().debug());
}

TEST_F(WindowTest, ReferenceManualAndAboutBox) {
  Open();
  Find<QAction>(w.get(), "ReferenceManual1")->trigger();
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, "Manual not found");
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_TRUE(opened.empty());

  std::ofstream(program.path() + "Umbrascope.pdf") << "%PDF-1.4\n";
  Find<QAction>(w.get(), "ReferenceManual1")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(program.path() + "Umbrascope.pdf")));
  EXPECT_EQ(presenter.shown.size(), 1u);

  TfmAbout* about = w->fmAbout;
  EXPECT_EQ(about->windowTitle(), "About Umbrascope Macro");
  EXPECT_EQ(Find<QLabel>(about, "lblVersion")->text(), "Version " UMBRASCOPE_TEST_VERSION);
  EXPECT_EQ(QString(UMBRASCOPE_TEST_VERSION).split('.').size(), 4);
  EXPECT_TRUE(Find<QLabel>(about, "lblVersion")->font().bold());
  EXPECT_EQ(Find<QLabel>(about, "lblContribute")->text(),
            "Contribute towards the development of this and other DataCAD / Spirit macros");
  QTest::mouseClick(Find<QLabel>(about, "lblwww"), Qt::LeftButton);
  QTest::mouseClick(Find<QLabel>(about, "lblContribute"), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[1], QUrl(kWebAddress));
  EXPECT_EQ(opened[2], QUrl(kContributeAddress));
  // Shown modally from the menu and closed with OK.
  QTimer::singleShot(0, about, [about] { Find<QPushButton>(about, "Button1")->click(); });
  Find<QAction>(w.get(), "About1")->trigger();
  EXPECT_FALSE(about->isVisible());
}

TEST_F(WindowTest, ManualWithoutAProgramToOpenItSaysSo) {
  openUrlAnswer = false;  // the desktop has no PDF viewer
  Open();
  const std::string manual = program.path() + "Umbrascope.pdf";
  std::ofstream(manual) << "%PDF-1.4\n";
  Find<QAction>(w.get(), "ReferenceManual1")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromStdString(manual))) << presenter.shown[0].text.toStdString();
  EXPECT_TRUE(presenter.shown[0].text.contains("No program was found")) << presenter.shown[0].text.toStdString();
}

TEST_F(WindowTest, WholeRunIntoACsvFile) {
  Open();
  ASSERT_TRUE(created.ok());
  const std::string out = work.file("run.csv");
  SetShortRun(out);
  Find<QPushButton>(w.get(), "btnStart")->click();
  EXPECT_TRUE(w->Running());
  EXPECT_FALSE(Find<QPushButton>(w.get(), "btnStart")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(w.get(), "btnStop")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(w.get(), "btnCancel")->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  EXPECT_TRUE(Idle());
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  EXPECT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Information);
  EXPECT_TRUE(presenter.asked.empty());  // no workbook to open

  const QStringList memo = Memo().split('\n');
  ASSERT_GE(memo.size(), 4);
  EXPECT_EQ(memo[0], "Start Date: 21-Dec-31");
  EXPECT_EQ(memo[1], "End Date: 21-Dec-31");
  EXPECT_TRUE(memo.contains(" Processing 21-Dec-31"));
  EXPECT_EQ(memo.back(), "");

  const std::vector<std::string> lines = Lines(ReadFile(out));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase");
  EXPECT_EQ(lines[1].rfind("21-Dec-31, ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back(), "");  // blank line after the date

  // A second Start on the same file asks; appending adds one empty line and the rows.
  QTimer::singleShot(0, w.get(), [this] {
    w->fmFileExists->rbAppend->click();
    w->fmFileExists->btnOK->click();
  });
  Find<QPushButton>(w.get(), "btnStart")->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  const std::vector<std::string> appended = Lines(ReadFile(out));
  EXPECT_EQ(appended.size(), lines.size() * 2);
  EXPECT_EQ(std::vector<std::string>(appended.begin(), appended.begin() + static_cast<long>(lines.size())), lines);
}

TEST_F(WindowTest, WorkbookRunOffersToOpenTheResult) {
  for (const char* name : {"DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx", "DefaultShadStat1.xltx",
                           "DefaultShadStat2.xltx"}) {
    const QString from = QStringLiteral(UMBRASCOPE_BINARY_DIR "/bin/") + QLatin1String(name);
    ASSERT_TRUE(QFile::copy(from, QString::fromStdString(program.file(name)))) << from.toStdString();
  }
  Open();
  const std::string out = work.file("run.xlsx");
  SetShortRun(out);
  Find<QRadioButton>(w.get(), "rbExcel")->click();
  presenter.answer = true;
  Find<QPushButton>(w.get(), "btnStart")->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  ASSERT_EQ(presenter.asked.size(), 1u);
  EXPECT_TRUE(presenter.asked[0].contains("run.xlsx"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(out)));
  EXPECT_GT(QFileInfo(QString::fromStdString(out)).size(), 0);

  // A stopped workbook run is not offered.
  presenter.asked.clear();
  SetLongRun(out);
  Find<QRadioButton>(w.get(), "rbExcel")->click();
  QTimer::singleShot(0, w.get(), [this] {
    w->fmFileExists->rbReplace->click();
    w->fmFileExists->btnOK->click();
  });
  Find<QPushButton>(w.get(), "btnStart")->click();
  ASSERT_TRUE(w->Running());
  ASSERT_TRUE(WaitUntil([&] { return Memo().contains(" Processing 21-Dec-31"); }));
  Find<QPushButton>(w.get(), "btnStop")->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  EXPECT_TRUE(presenter.asked.empty());
}

// The summary sheet the program writes is no place for rows: the prompt
// does not offer it, but still the sheets of results.
TEST_F(WindowTest, AppendPromptLeavesOutTheOwnSummarySheet) {
  for (const char* name : {"DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx", "DefaultShadStat1.xltx",
                           "DefaultShadStat2.xltx"}) {
    const QString from = QStringLiteral(UMBRASCOPE_BINARY_DIR "/bin/") + QLatin1String(name);
    ASSERT_TRUE(QFile::copy(from, QString::fromStdString(program.file(name)))) << from.toStdString();
  }
  Open();
  const std::string out = work.file("summary.xlsx");
  SetShortRun(out);
  w->rbExcel->click();
  w->cbWriteSummary->setChecked(true);
  presenter.answer = false;  // do not open the workbook
  w->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));

  QStringList offered;
  QTimer::singleShot(0, w.get(), [this, &offered] {
    for (int i = 0; i < w->fmFileExists->cbSheetName->count(); ++i) offered << w->fmFileExists->cbSheetName->itemText(i);
    w->fmFileExists->btnCancel->click();
  });
  w->btnStart->click();
  EXPECT_FALSE(w->Running());
  EXPECT_FALSE(offered.isEmpty());
  EXPECT_FALSE(offered.contains("Summary")) << offered.join(", ").toStdString();
}

TEST_F(WindowTest, EnterStartsEscCancels) {
  Open();
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // A refused date range: the message, no run, the buttons idle, no file.
  const std::string out = work.file("refused.csv");
  SetShortRun(out);
  Find<QDateTimeEdit>(w.get(), "dtEndDate")->setDateTime(QDateTime(QDate(2031, 12, 20), QTime(0, 0), Qt::UTC));
  QTest::keyClick(w.get(), Qt::Key_Return);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, kStopBeforeStartMessage);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_FALSE(w->Running());
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(FileExists(out));

  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowTest, StopInTheMiddleKeepsTheRows) {
  Open();
  const std::string out = work.file("long.csv");
  SetLongRun(out);
  Find<QAction>(w.get(), "miDebug")->trigger();  // a memo line per time step
  Find<QPushButton>(w.get(), "btnStart")->click();
  ASSERT_TRUE(w->Running());
  // Wait for a step high enough to give a row, then Stop.
  ASSERT_TRUE(WaitUntil(ProcessedStep));
  Find<QPushButton>(w.get(), "btnStop")->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(presenter.HasFirstLine(kProcessingComplete));
  const QStringList memo = Memo().split('\n');
  ASSERT_GE(memo.size(), 2);
  EXPECT_EQ(memo[memo.size() - 2], kStoppedByUser);
  EXPECT_EQ(memo.back(), "");
  // The rows written up to the Stop are kept, and the date's blank line.
  const std::vector<std::string> lines = Lines(ReadFile(out));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Date, Time", 0), 0u);
  EXPECT_EQ(lines[1].rfind("21-Dec-31, ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back(), "");
  // Stopped long before the range's last day (a year of one-minute steps).
  for (const std::string& line : lines) ASSERT_NE(line.rfind("20-Dec-32", 0), 0u) << line;
}

// Results that cannot all be written (here a file size limit, as a full disk
// would) end the run with an error box, not "Shadow Processing Complete";
// the rows computed are kept apart and no results window opens.
TEST_F(WindowTest, FailedWriteShowsTheReasonAndNeverCompletes) {
  Open();
  const std::string out = work.file("full.csv");
  SetShortRun(out);
  Find<QPushButton>(w.get(), "btn1Year")->click();
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = saved;
  lim.rlim_cur = 400;  // the header and a few rows
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  Find<QPushButton>(w.get(), "btnStart")->click();
  const bool ended = WaitUntil([&] { return !w->Running(); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(presenter.HasFirstLine(kProcessingComplete));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  const QString text = presenter.shown[0].text;
  EXPECT_TRUE(text.startsWith(kOutputFailed)) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(out + " was not written. The rows computed are kept in " +
                                                   work.file("full.partial.csv"))))
      << text.toStdString();
  EXPECT_FALSE(FileExists(out));
  EXPECT_EQ(ReadFile(work.file("full.partial.csv")).rfind("Date, Time", 0), 0u);
  EXPECT_FALSE(w->fmResults->isVisible());
}

TEST_F(WindowTest, ClosingDuringARunStopsAndWaits) {
  Open();
  const std::string out = work.file("closing.csv");
  SetLongRun(out);
  Find<QAction>(w.get(), "miDebug")->trigger();
  Find<QPushButton>(w.get(), "btnStart")->click();
  ASSERT_TRUE(w->Running());
  ASSERT_TRUE(WaitUntil(ProcessedStep));
  w->close();  // returns once the worker has ended
  EXPECT_FALSE(w->Running());
  EXPECT_TRUE(w->runControls().stopped());
  EXPECT_FALSE(presenter.HasFirstLine(kProcessingComplete));
  // The output was closed by the worker and keeps its header and rows.
  const std::vector<std::string> lines = Lines(ReadFile(out));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Date, Time", 0), 0u);
  EXPECT_EQ(lines[1].rfind("21-Dec-31, ", 0), 0u) << lines[1];
  w.reset();
  EXPECT_TRUE(FileExists(SettingsFile()));
}

// The picture in the README: the window on the Sydney example. Written only
// when UMBRASCOPE_UPDATE_SCREENSHOT=1, so ordinary runs leave the committed
// file alone.
TEST_F(WindowTest, ScreenshotOnTheSydneyExample) {
  const std::string example = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/sydney-terrace/exchange/";
  WindowOptions o;
  o.presenter = &presenter;
  o.today = [] { return QDate(2026, 6, 21); };
  o.programDir = program.path();
  w = std::make_unique<TfmShadowStats>(o);
  const std::string folder = FileExists(example + "ShStat.ini") ? example : exchange.path();
  ASSERT_TRUE(w->FormCreate(folder).ok());
  // A real one-day run first, so the memo shows what a user sees after one.
  Find<QLineEdit>(w.get(), "edFileName")->setText(QString::fromStdString(work.file("sydney-terrace.csv")));
  const QDateTime day(QDate(2026, 6, 21), QTime(0, 0), Qt::UTC);
  Find<QDateTimeEdit>(w.get(), "dtEndDate")->setDateTime(day);
  Find<QPushButton>(w.get(), "btnStart")->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  Find<QLineEdit>(w.get(), "edFileName")->setText("sydney-terrace.csv");
  Find<QPushButton>(w.get(), "btnStart")->setFocus();
  w->resize(1360, 820);  // room for the study dock beside the settings
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  const QPixmap shot = w->grab();
  EXPECT_GT(shot.width(), 300);
  EXPECT_GT(shot.height(), 600);
  if (qEnvironmentVariable("UMBRASCOPE_UPDATE_SCREENSHOT") == "1") {
    const QString target = QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs/screenshot-main.png");
    QDir().mkpath(QFileInfo(target).absolutePath());
    EXPECT_TRUE(shot.save(target, "PNG"));
  }
}


// ---- opening studies ----

const std::string kExamples = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/";

// What the window's study holds of the exchange data.
void ExpectSameStudy(const Study& a, const Study& b) {
  EXPECT_EQ(a.Country, b.Country);
  EXPECT_EQ(a.City, b.City);
  EXPECT_EQ(a.Longitude, b.Longitude);
  EXPECT_EQ(a.Latitude, b.Latitude);
  EXPECT_EQ(a.North, b.North);
  EXPECT_EQ(a.ZoneIndex, b.ZoneIndex);
  EXPECT_EQ(a.DS_Start_Ndx, b.DS_Start_Ndx);
  EXPECT_EQ(a.DS_End_Ndx, b.DS_End_Ndx);
  EXPECT_EQ(a.RealSize, b.RealSize);
  EXPECT_EQ(a.SurfaceSide, b.SurfaceSide);
  EXPECT_EQ(a.Surface, b.Surface);
  EXPECT_EQ(a.Group1, b.Group1);
  EXPECT_EQ(a.Group2, b.Group2);
}

// A scene file fills the window as the exchange folder made from it does,
// at start-up and from File > Open…; the scene's folder lives while it is open.
TEST_F(WindowTest, ASceneFileOpensAsTheFolderMadeFromIt) {
  for (const char* name : {"sydney-terrace", "london-street"}) {
    SCOPED_TRACE(name);
    const std::string scene = kExamples + name + "/scene.json";
    Open();  // the wall
    ASSERT_TRUE(created.ok()) << created.message();
    ASSERT_TRUE(w->OpenStudy(kExamples + name + "/exchange/"));
    const Study folder = w->study();
    const QString location = w->gbLocation->title(), position = w->lblLongLat->text();

    chosenStudy = QString::fromStdString(scene);
    Find<QAction>(w.get(), "Open1")->trigger();
    ASSERT_EQ(studyDialogDirs.size(), 1u);
    EXPECT_EQ(studyDialogDirs[0], QString::fromStdString(kExamples + name));  // beside the folder opened
    studyDialogDirs.clear();
    EXPECT_EQ(w->studyPath(), scene);
    ExpectSameStudy(w->study(), folder);
    EXPECT_EQ(w->gbLocation->title(), location);
    EXPECT_EQ(w->lblLongLat->text(), position);
    EXPECT_EQ(w->edFileName->text().toStdString(), SuggestedOutputFile(folder));
    // the temporary folder the study reads from is there while it is open
    const std::string temp = w->study().ExchangeFolder;
    EXPECT_NE(temp, folder.ExchangeFolder);
    EXPECT_TRUE(FileExists(temp + "ShStat.ini"));
    EXPECT_TRUE(presenter.shown.empty());

    // the scene as the window's argument
    CloseAndDestroy();
    EXPECT_FALSE(FileExists(temp + "ShStat.ini"));
    WindowOptions o;
    o.presenter = &presenter;
    o.programDir = program.path();
    w = std::make_unique<TfmShadowStats>(o);
    ASSERT_TRUE(w->FormCreate(scene).ok());
    ExpectSameStudy(w->study(), folder);
    EXPECT_TRUE(FileExists(w->study().ExchangeFolder + "ShSf.dat"));
    CloseAndDestroy();
  }
}

// A study that cannot be read shows why and changes nothing.
TEST_F(WindowTest, AStudyThatCannotBeReadShowsWhyAndKeepsTheCurrentOne) {
  Open();
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(w->OpenStudy(kExamples + "sydney-terrace/scene.json"));
  const Study before = w->study();
  const std::string path = w->studyPath();
  const QString location = w->gbLocation->title();
  std::ofstream(work.file("typo.json")) << ReadFile(kExamples + "sydney-terrace/scene.json").replace(0, 1, "{\"sied\": 1,");
  std::ofstream(work.file("nomodel.json"))
      << R"({"real_size": 4, "site": {"longitude": 0, "latitude": 50, "north": 0, "zone_index": 15},
            "side": [0, -1, 0], "surface": [[0, 0, 0], [1, 0, 0], [1, 0, 1]],
            "group1": [{"model": "nowhere.obj"}]})";
  std::ofstream(work.file("broken.json")) << "{\"real_size\": ";
  struct Case {
    std::string study;
    std::vector<std::string> said;  // in the message, in this order
  } cases[] = {
      {work.file("typo.json"), {work.file("typo.json"), "sied: unknown field"}},
      {work.file("nomodel.json"), {work.file("nomodel.json"), "group1[0].model: ", "nowhere.obj"}},
      {work.file("broken.json"), {work.file("broken.json"), "not valid JSON"}},
      {work.file("missing.json"), {work.file("missing.json")}},
      {program.path(), {"ShStat.ini is missing"}},  // a folder without exchange files
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.study);
    presenter.shown.clear();
    EXPECT_FALSE(w->OpenStudy(c.study));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
    const std::string text = presenter.shown[0].text.toStdString();
    EXPECT_EQ(text.rfind("The study could not be opened:\r\n", 0), 0u) << text;
    size_t at = 0;
    for (const std::string& part : c.said) {
      at = text.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << " in " << text;
      if (at == std::string::npos) break;
    }
    ExpectSameStudy(w->study(), before);
    EXPECT_EQ(w->study().ExchangeFolder, before.ExchangeFolder);
    EXPECT_TRUE(FileExists(before.ExchangeFolder + "ShStat.ini"));  // the open scene's folder stays
    EXPECT_EQ(w->studyPath(), path);
    EXPECT_EQ(w->gbLocation->title(), location);
    EXPECT_EQ(w->recentStudies().front(), path);
  }
}

// The recent studies: most recent first, no study twice, at most six, kept
// in the settings, and each a menu item that opens it.
TEST_F(WindowTest, RecentStudiesAreListedCappedAndKept) {
  Open();
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(w->recentStudies(), std::vector<std::string>{exchange.path()});
  std::vector<std::string> scenes;
  for (int k = 0; k < 8; ++k) {
    scenes.push_back(work.file("scene" + std::to_string(k) + ".json"));
    std::ofstream(scenes.back()) << ReadFile(kExamples + "london-street/scene.json");
    ASSERT_TRUE(w->OpenStudy(scenes.back()));
  }
  ASSERT_TRUE(w->OpenStudy(scenes[4]));  // again: moves up, not added
  const std::vector<std::string> expected = {scenes[4], scenes[7], scenes[6], scenes[5], scenes[3], scenes[2]};
  EXPECT_EQ(w->recentStudies(), expected);
  ASSERT_EQ(w->Recent1->actions().size(), 6);
  EXPECT_EQ(w->Recent1->actions()[1]->text().toStdString(), scenes[7]);
  Find<QAction>(w.get(), "miRecent3")->trigger();
  EXPECT_EQ(w->studyPath(), scenes[6]);
  EXPECT_EQ(w->recentStudies().front(), scenes[6]);
  // a study that fails is not listed
  EXPECT_FALSE(w->OpenStudy(work.file("none.json")));
  EXPECT_EQ(w->recentStudies().size(), 6u);
  EXPECT_EQ(w->recentStudies().front(), scenes[6]);
  const std::vector<std::string> kept = w->recentStudies();
  CloseAndDestroy();

  IniFile ini;
  ASSERT_TRUE(ini.Load(SettingsFile()).ok());
  EXPECT_EQ(ini.ReadString("Recent", "Study1", ""), scenes[6]);
  EXPECT_FALSE(ini.HasKey("Recent", "Study7"));
  // the next window lists them, and puts its own study first
  Open();
  ASSERT_TRUE(created.ok());
  std::vector<std::string> next = {exchange.path()};
  next.insert(next.end(), kept.begin(), kept.end() - 1);
  EXPECT_EQ(w->recentStudies(), next);
}

// No other study while a run goes on: refused with a word, the menu items
// disabled; back when the run has ended.
TEST_F(WindowTest, OpeningIsRefusedWhileARunGoesOn) {
  Open();
  ASSERT_TRUE(created.ok());
  SetLongRun(work.file("long.csv"));
  w->btnStart->click();
  ASSERT_TRUE(w->Running());
  const Study before = w->study();  // as the run prepared it
  EXPECT_FALSE(w->Open1->isEnabled());
  EXPECT_FALSE(w->Recent1->isEnabled());
  EXPECT_FALSE(w->OpenStudy(kExamples + "sydney-terrace/scene.json"));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Warning);
  EXPECT_TRUE(presenter.shown[0].text.startsWith("A run is in progress.")) << presenter.shown[0].text.toStdString();
  ExpectSameStudy(w->study(), before);
  EXPECT_EQ(w->study().ExchangeFolder, exchange.path());
  w->btnStop->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running() && Idle(); }));
  EXPECT_TRUE(w->Open1->isEnabled());
  EXPECT_TRUE(w->OpenStudy(kExamples + "sydney-terrace/scene.json"));
  EXPECT_FALSE(w->btnResults->isEnabled());  // the stopped run's results belong to the wall
}

// A scene's own files are never a run's output: the scene file and its
// models are refused at Start as the exchange files are.
TEST_F(WindowTest, AScenesFilesAreRefusedAsTheOutput) {
  Open();
  ASSERT_TRUE(created.ok());
  const std::string scene = work.file("scene.json");
  const std::string text = ReadFile(kExamples + "sydney-terrace/scene.json");
  std::ofstream(scene) << text;
  ASSERT_TRUE(w->OpenStudy(scene));
  SetShortRun(scene);
  w->btnStart->click();
  EXPECT_FALSE(w->Running());
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromStdString(scene))) << presenter.shown[0].text.toStdString();
  EXPECT_EQ(ReadFile(scene), text);
  EXPECT_TRUE(Idle());
  // another file runs
  presenter.shown.clear();
  SetShortRun(work.file("fine.csv"));
  w->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running() && Idle(); }));
  EXPECT_TRUE(FileExists(work.file("fine.csv")));
}

// The window's run takes the output's lock as the console program's does:
// a file another run writes is refused before anything is read or written,
// and the window's own run holds the file until its worker has ended.
TEST_F(WindowTest, AnOutputAnotherRunWritesIsRefusedAndTheWindowsRunHoldsItsOwn) {
  Open();
  ASSERT_TRUE(created.ok());
  const std::string out = work.file("busy.csv");
  const QString taken = QString::fromStdString(out + " is being written by another run (process " +
                                               std::to_string(::getpid()) + ")");
  SetShortRun(out);
  {
    OutputLock other;
    ASSERT_TRUE(other.Acquire(out).ok());
    w->btnStart->click();
    EXPECT_FALSE(w->Running());
    EXPECT_TRUE(Idle());
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
    EXPECT_EQ(presenter.shown[0].text, taken);
    EXPECT_FALSE(FileExists(out));
  }
  presenter.shown.clear();
  SetLongRun(out);
  w->btnStart->click();
  ASSERT_TRUE(w->Running());
  {
    OutputLock second;
    const Status s = second.Acquire(out);
    EXPECT_EQ(s.code(), StatusCode::Refused);
    EXPECT_EQ(QString::fromStdString(s.message()), taken);
  }
  w->btnStop->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running() && Idle(); }));
  OutputLock after;
  EXPECT_TRUE(after.Acquire(out).ok());
}

// The file chosen in File > Open…: an exchange folder's ShStat.ini names
// its folder, anything else is a scene file.
TEST(StudyFromChosenFile, AFolderBySettingsFileOrAScene) {
  const std::string cwd = QDir::currentPath().toStdString();
  struct Case {
    QString chosen;
    std::string study;
  } cases[] = {
      {"/data/job/exchange/ShStat.ini", "/data/job/exchange/"},
      {"/data/job/exchange/shstat.INI", "/data/job/exchange/"},
      {"/data/job/scene.json", "/data/job/scene.json"},
      {"/data/job/ShStat.ini.json", "/data/job/ShStat.ini.json"},
      {"job/ShStat.ini", cwd + "/job/"},
  };
  for (const Case& c : cases) EXPECT_EQ(StudyFromChosenFile(c.chosen), c.study) << c.chosen.toStdString();
}

// The end of a run as the user sees it while the closing message stands:
// a full bar saying "Complete", a time that stopped with the run, and the
// whole path of the file written from a bare name, beside the study.
TEST_F(WindowTest, RunEndShowsCompleteStopsTheClockAndNamesTheFile) {
  Open();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(work.path() + "study")));
  ASSERT_TRUE(testing::WriteWallExchange(work.path() + "study/").ok());
  ASSERT_TRUE(w->OpenStudy(work.path() + "study/"));
  SetShortRun("bare.csv");
  QString textDuring;
  int valueDuring = -1;
  presenter.onShow = [&](const QString& text) {
    if (!text.startsWith(kProcessingComplete)) return;
    textDuring = w->pbProgress->format();
    valueDuring = w->pbProgress->value();
    QThread::msleep(1500);  // the user reads the message
  };
  w->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  const QString written = QString::fromStdString(work.path()) + "bare.csv";
  EXPECT_TRUE(QFileInfo::exists(written));
  EXPECT_EQ(w->edFileName->text(), written);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, QString(kProcessingComplete) + "\r\n\r\nResults written to " + written);
  EXPECT_EQ(valueDuring, w->pbProgress->maximum());
  EXPECT_TRUE(textDuring.startsWith("Complete (100 %): 1 date in ")) << textDuring.toStdString();
  // the message stood 1.5 s: the time shown did not move on
  EXPECT_EQ(w->pbProgress->format(), textDuring);
}

// Another study starts clean: no memo or progress of the last one, its own
// title, and File > Assessment… shows it.
TEST_F(WindowTest, OpeningAnotherStudyClearsTheLastRun) {
  Open();
  SetShortRun(work.file("short.csv"));
  w->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_FALSE(w->memDebug->document()->isEmpty());
  ASSERT_TRUE(w->pbProgress->format().startsWith("Complete")) << w->pbProgress->format().toStdString();

  // a scene with faces, then one without: the Assessment window follows both
  for (const char* name : {"berlin-street-assessment", "london-street"}) {
    SCOPED_TRACE(name);
    const std::string scene = kExamples + name + "/scene.json";
    ASSERT_TRUE(w->OpenStudy(scene));
    EXPECT_EQ(Memo(), "Opened " + QString::fromStdString(scene));
    EXPECT_EQ(w->pbProgress->value(), 0);
    EXPECT_EQ(w->pbProgress->format(), "");
    EXPECT_EQ(w->windowTitle(), QString::fromStdString(scene) + " - Umbrascope");
    Find<QAction>(w.get(), "Assessment1")->trigger();
    ASSERT_NE(w->fmAssessment, nullptr);
    EXPECT_EQ(w->fmAssessment->scenePath(), scene);
    EXPECT_TRUE(w->fmAssessment->lblScene->text().startsWith(QString::fromStdString(scene)))
        << w->fmAssessment->lblScene->text().toStdString();
  }
  EXPECT_EQ(w->fmAssessment->tblFaces->rowCount(), 0);  // london-street lists none: not berlin's faces
}

// Asked to open the finished workbook on a desktop without a spreadsheet
// program, the window says so rather than seem to ignore the answer.
TEST_F(WindowTest, ResultsWithoutAProgramToOpenThemSaySo) {
  for (const char* name : {"DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx", "DefaultShadStat1.xltx",
                           "DefaultShadStat2.xltx"}) {
    const QString from = QStringLiteral(UMBRASCOPE_BINARY_DIR "/bin/") + QLatin1String(name);
    ASSERT_TRUE(QFile::copy(from, QString::fromStdString(program.file(name)))) << from.toStdString();
  }
  openUrlAnswer = false;
  Open();
  const std::string out = work.file("run.xlsx");
  SetShortRun(out);
  w->rbExcel->click();
  presenter.answer = true;
  w->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_EQ(presenter.shown[1].kind, MessageKind::Error);
  EXPECT_EQ(presenter.shown[1].text, ResultsNotOpenedMessage(QString::fromStdString(out)));
  EXPECT_TRUE(presenter.shown[1].text.startsWith("No program was found to open the results"));
}

}  // namespace
}  // namespace umbra::ui
