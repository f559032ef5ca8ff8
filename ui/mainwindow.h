// The main window: location box, date selection, daily time window, time
// step, speed / accuracy, minimum altitude, output file, and Start, Stop and
// Cancel with the status memo. It owns the run state and the worker of the
// current run, and restores and saves the user's settings.
#pragma once

#include <QDate>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fileutil.h"
#include "core/study.h"
#include "core/status.h"
#include "engine/progress.h"
#include "engine/summary.h"
#include "engine/sunmap.h"
#include "engine/worker.h"
#include "output/writer.h"
#include "ui/presenter.h"
#include "ui/results.h"
#include "ui/runcontrols.h"
#include "ui/windowhost.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDockWidget;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

namespace umbra {
class SceneStudy;
}

namespace umbra::ui {

class ButtonPageControl;
class StudyPanel;
class TfmShadowPlans;
class TfmView3D;
class TfmAssessment;
class CheckedDatePicker;
class TfmAbout;
class TfmFileExists;

// What the window takes from its surroundings; every member has a default,
// tests replace them.
struct WindowOptions {
  MessagePresenter* presenter = nullptr;  // not owned; nullptr: QtMessagePresenter
  std::function<QDate()> today;           // "today" for the start date and key dates
  std::string programDir;                 // "" : ProgramDir(); manual, data files, dumps
  std::string settingsReadPath;           // "" : SettingsReadPath(programDir)
  std::string settingsWritePath;          // "" : SettingsWritePath(programDir) at save time
  std::function<bool(const QUrl&)> openUrl;  // desktop "open"; default QDesktopServices
  // The output-file dialog: initial folder and name, whether the Excel filter
  // comes first; the chosen path or nullopt when cancelled.
  std::function<std::optional<QString>(const QString& dir, const QString& name, bool excelFilter)>
      chooseOutputFile;
  // The results window's save dialog; empty: the real one (see ResultsOptions).
  std::function<std::optional<QString>(const QString& title, const QString& suggested,
                                       const QStringList& filters)>
      chooseSaveFile;
  // File > Open…: a scene file or an exchange folder's ShStat.ini, starting
  // in dir; the chosen file or nullopt when cancelled. Empty: a file dialog.
  std::function<std::optional<QString>(const QString& dir)> chooseStudy;
};

// The study a file chosen in File > Open… names: the folder of an exchange
// folder's ShStat.ini (any case; with its trailing '/'), otherwise the file
// itself (a scene file). Absolute.
std::string StudyFromChosenFile(const QString& file);

// Sets up dlg as the output-file dialog: titled "Output File", a save
// dialog that does not ask before replacing (the existing-file prompt does
// at Start), opening in dir with name, the filter of the chosen type first
// and selected (Excel when excelFirst).
void SetUpOutputFileDialog(QFileDialog& dlg, const QString& dir, const QString& name, bool excelFirst);

class TfmShadowStats : public QMainWindow, public HostTarget {
  Q_OBJECT
 public:
  explicit TfmShadowStats(WindowOptions options = {});
  // Stops and waits for a running worker, then FormDestroy.
  ~TfmShadowStats() override;

  // Start-up: empty transformation history, the settings, the exchange data
  // of study (an exchange folder with its trailing '/', or a scene file,
  // opened as the folder made from it), the diagnostic report, the location
  // box, today's start date, the title. A failed intake returns its Status;
  // the caller shows the invalid-data message and ends the program.
  Status FormCreate(const std::string& study);
  // Opens another study (an exchange folder or a scene file) in place of the
  // current one. Refused with a message while a run is going on; a study
  // that cannot be read shows why and leaves the current one as it was.
  // true when it was opened.
  bool OpenStudy(const std::string& study);
  // The study opened, as given (absolute), and the recent studies, most
  // recent first (kept in the settings).
  const std::string& studyPath() const { return studyPath_; }
  const std::vector<std::string>& recentStudies() const { return recentStudies_; }
  // Saves the settings (once; a failure to save is ignored) and releases the
  // shared lists. Called by the destructor.
  void FormDestroy();

  Study& study() { return rs_; }
  RunControls& runControls() { return controls_; }
  bool Running() const { return ProcessThread != nullptr; }
  // Where the settings were read from at start-up.
  const std::string& settingsReadPath() const { return settingsReadPath_; }

  // Handlers.
  void btnStartClick();
  void btnStopClick();
  void btnCancelClick();
  void Button1Click();  // "Solstice / Equinox"
  void Button2Click();  // "Select All"
  void Button3Click();  // "Clear All"
  void btn1YearClick();
  void cbTimeChange(TimeListTag changed);
  void Options1Click();
  void MinAltitudeClick(int degrees);
  void SpeedButton1Click();
  // The output type changed: the file name's extension follows it
  // (NameForOutputType).
  void OutputTypeChanged();
  void ReferenceManual1Click();
  void About1Click();
  void Open1Click();  // File > Open…
  // File > Assessment…: the assessment window, on the open study when it is
  // a scene file.
  void Assessment1Click();
  // "Results…": shows the results window of the last run that had results.
  void btnResultsClick();
  // Run preparation and the hand-over to the worker.
  void Process();
  // The specific-date pickers from the key dates of year at timeZone.
  void FillKeyDates(int year, double timeZone);

  // The single instances of the two dialogs.
  TfmFileExists* fmFileExists;
  TfmAbout* fmAbout;
  // The results window: filled when a run with results ends, opened then
  // when the run was complete, and again with btnResults.
  TfmStudyResults* fmResults;
  // The assessment window, made when first opened.
  TfmAssessment* fmAssessment = nullptr;

  // Controls, top to bottom.
  QGroupBox* gbLocation;
  QLabel* lblLongLat;
  QLabel* lblTimeZone;
  QLabel* lblDS;
  QLabel* lblInPlane;  // polygons in the face's plane, when there are any
  ButtonPageControl* pcDateTime;
  QDateTimeEdit* dtStartDate;
  QDateTimeEdit* dtEndDate;
  QPushButton* btn1Year;
  QComboBox* cbFrequency;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  CheckedDatePicker* DateTimePicker1;
  CheckedDatePicker* DateTimePicker2;
  CheckedDatePicker* DateTimePicker3;
  CheckedDatePicker* DateTimePicker4;
  CheckedDatePicker* DateTimePicker5;
  CheckedDatePicker* DateTimePicker6;
  CheckedDatePicker* DateTimePicker7;
  CheckedDatePicker* DateTimePicker8;
  QComboBox* cbStartTime;
  QComboBox* cbStopTime;
  QSpinBox* SEInterval;
  QCheckBox* cbSolarNoon;
  QGroupBox* gbFile;
  QRadioButton* rbCSV;
  QRadioButton* rbExcel;
  QLineEdit* edFileName;
  QToolButton* SpeedButton1;
  QCheckBox* cbWriteSummary;  // a sun-hours summary beside the results
  QSlider* tbSpeedAccuracy;
  QPushButton* btnCancel;
  QPushButton* btnStop;
  QPushButton* btnStart;
  QPushButton* btnResults;  // enabled once a run has results
  QProgressBar* pbProgress;  // the run's progress, its date and the time left
  QPlainTextEdit* memDebug;
  // Menu.
  QMenu* File1;
  QAction* Open1;
  QMenu* Recent1;  // the recent studies, one action each
  QAction* Assessment1;
  QAction* miDebug;
  QMenu* MinAltitude1;
  QActionGroup* minAltitudeGroup;
  QAction* moBlankLines;
  QAction* About1;
  QAction* ReferenceManual1;
  // The study seen (studydock.cpp): a dock with the 3D view, the study
  // panel and the shadow plans, shown and hidden from View > Study View.
  QDockWidget* dkStudy;
  QTabWidget* tcStudy;
  TfmView3D* fmView3D;
  StudyPanel* fmStudyPanel;
  TfmShadowPlans* fmShadowPlans;
  QAction* StudyView1;

  std::array<CheckedDatePicker*, 8> pickers() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

  // HostTarget: the worker's calls, on this window's thread.
  void HostStatusLine(const QString& line) override;
  void HostMessage(MessageKind kind, const QString& text) override;
  void HostOutcomeKnown(const RunOutcome& outcome) override;
  void HostDateBegun(int index, double date) override;
  void HostStepDone(long done, long total) override;
  void HostButtonsIdle() override;
  void HostRunEnded(const RunOutcome& outcome) override;

 private:
  void BuildControls();
  void BuildMenu();
  void BuildStudyView();
  // The dock's view and panel from the study just read.
  void ShowStudyView();
  // The assessment's verdicts colour the view's faces when it judged the open scene.
  void ConnectAssessmentToView();
  // Reads study (see OpenStudy) into into; a scene's temporary folder goes to scene.
  Status LoadStudy(const std::string& study, Study& into, std::unique_ptr<SceneStudy>& scene) const;
  // The window's fields that follow the study, after one was read.
  void ShowStudy();
  void RememberStudy(const std::string& study);
  void FillRecentMenu();
  void RestoreSettings();
  void FillLocationBox();
  void AppendMemo(const QString& line);
  void SetButtonsRunning();
  // The progress bar from progress_, the clock and whether the run goes on.
  void UpdateProgress();
  // Requests a stop and waits, keeping the window's thread serving the
  // worker's calls, until the worker has ended and closed the output.
  void StopAndWaitForWorker();
  // Hands what the ended run collected to the results window. false when it
  // wrote no rows: the window is then hidden and btnResults disabled, since
  // the earlier results no longer belong to the settings shown.
  bool CollectResults(RunResult result);
  // The run controls as a plan: the one place the lists' positions and the
  // date pickers become a RunPlan.
  RunPlan PlanFromControls() const;
  QDate Today() const;

  // A scene's temporary exchange folder: the study's files while it is open
  // (a run reads ShStat.ini again). Before rs_, so that it outlives it.
  std::unique_ptr<SceneStudy> scene_;
  Study rs_;               // declared first: outlives the host and the worker
  RunControls controls_;   // likewise
  WindowOptions options_;
  std::unique_ptr<MessagePresenter> ownPresenter_;
  MessagePresenter* presenter_;
  WindowHost host_;
  std::unique_ptr<TProcessThrd> ProcessThread;
  bool runUsingExcel_ = false;
  bool runCompleted_ = false;  // the last run ended as Completed
  // The current or last run's progress; runActive_ from Start until the
  // buttons go back to idle.
  static constexpr int kProgressSteps = 1000;
  RunProgress progress_;
  QElapsedTimer progressClock_;
  // The run's duration once its outcome is known (negative while it runs):
  // the clock stops with the run, not when its closing message is closed.
  double runElapsed_s_ = -1.0;
  // The completion message still to come names the file written.
  bool completionPending_ = false;
  QTimer* progressTimer_ = nullptr;
  bool runActive_ = false;
  std::string runFileName_;
  // The output file's lock (the console program's too), from Start until the
  // worker has ended and closed the file.
  OutputLock runOutputLock_;
  // The current run's options the results window shows.
  int runStep_min_ = 15;
  int runSpeed_ = 5;
  int runMinAltitude_ = 1;
  std::string settingsReadPath_;
  std::string studyPath_;
  std::vector<std::string> recentStudies_;
  bool settingsRestored_ = false;
  bool dataValid_ = false;
  bool destroyed_ = false;
};

}  // namespace umbra::ui
