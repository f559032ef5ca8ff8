// The assessment window: a scene's faces judged by sunlight rules, as
// `umbrascope assess` judges them. The rules are ticked in a list, with the
// day, the required values and the weather file they ask for; the run goes
// on a thread of its own (the library's Assess, as the console program runs
// it) and can be stopped; the verdicts fill a table, an area's sun-hours maps
// (from the same run) open from it, and the report's workbook is saved with
// the console program's writer.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assess/assess.h"
#include "scene/scene.h"
#include "ui/assessjob.h"
#include "ui/presenter.h"

class QComboBox;
class QDateEdit;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace umbra::ui {

class ImageView;
class TfmFaceBuilder;

struct AssessmentOptions {
  MessagePresenter* presenter = nullptr;  // not owned; required
  std::string programDir;                 // where the default workbook lies; "" : ProgramDir()
  // A file to open: a title, the folder to start in and the name filters;
  // the chosen path or nullopt when cancelled. Empty: a file dialog.
  std::function<std::optional<QString>(const QString& title, const QString& dir, const QString& filter)>
      chooseOpenFile;
  // The report's save dialog, likewise with the suggested path. Empty: a file dialog.
  std::function<std::optional<QString>(const QString& title, const QString& suggested, const QString& filter)>
      chooseSaveFile;
};

class TfmAssessment : public QWidget {
  Q_OBJECT
 public:
  // A window of its own that belongs to parent.
  TfmAssessment(QWidget* parent, AssessmentOptions options);
  // Stops a running assessment and waits for it.
  ~TfmAssessment() override;

  // Reads a scene file and lists its faces; a scene that cannot be read, or
  // that lists no faces, is refused with a message and the current one stays.
  // quiet: a scene without faces is only noted in the window (the main
  // window's study, which need not be an assessment's).
  bool LoadScene(const std::string& path, bool quiet = false);
  const std::string& scenePath() const { return scenePath_; }
  // Opens the faces' builder on the open scene (its models' objects to tick,
  // faces to type in); the scene it saves is opened here. nullptr, with a
  // message, when no scene is open or its objects cannot be listed.
  TfmFaceBuilder* BuildFaces();
  // Adds a rule file to the list, ticked. A file that is not a rule is
  // refused with a message.
  bool AddRuleFile(const std::string& path);
  // Ticks or unticks the rule with id (the first of that id).
  void SetRuleTicked(const std::string& id, bool ticked);
  // The field of a ticked rule's required value ("" while the rule is not ticked).
  QLineEdit* requiredField(const std::string& rule, const std::string& field) const;

  // Starts the assessment of the ticked rules; refused with the library's
  // message (or what is missing) before any face is judged. true when it started.
  bool Run();
  // Asks a running assessment to end after the piece it is judging.
  void Stop();
  bool Running() const { return worker_.joinable(); }
  // The last completed assessment's report; none before one completed.
  const assess::AssessReport* report() const { return report_ ? report_.get() : nullptr; }
  // Writes the report to path: its PDF (.pdf), with the cover's fields as
  // the window shows them, or its workbook (.xlsx). A failure is shown with
  // its reason and leaves any file at path as it was.
  bool SaveReport(const QString& path);
  // The cover's particulars as the fields hold them now.
  SceneReportInfo CoverInfo() const;
  // The maps of the row's area face under the row's rule (a row of the
  // verdict table as it is sorted now); a window face is refused with a message.
  bool ShowMaps(int row);

  QLabel* lblScene;
  QPushButton* btnOpenScene;
  QTableWidget* tblFaces;
  QPushButton* btnBuildFaces;
  TfmFaceBuilder* dlgBuilder = nullptr;  // the builder last opened
  QTableWidget* tblRules;
  QPushButton* btnAddRuleFile;
  QLabel* lblDate;
  QDateEdit* deDate;
  QSpinBox* sbYear;
  QLineEdit* edWeather;
  QPushButton* btnWeather;
  QSpinBox* sbSpeed;
  QFormLayout* requiredForm;  // one field per required value of a ticked rule
  QPushButton* btnRun;
  QPushButton* btnStop;
  QProgressBar* pbProgress;
  QLabel* lblStatus;
  QTableWidget* tblVerdicts;
  QLabel* lblNotes;
  QPushButton* btnSaveReport;
  // The report's cover, filled from the scene's "report" and editable.
  QLineEdit* edProject;
  QLineEdit* edAddress;
  QLineEdit* edAuthor;
  QLineEdit* edOrganisation;
  QLineEdit* edReportDate;
  QLineEdit* edReportNotes;
  QDialog* dlgMaps = nullptr;  // the last maps opened

 signals:
  // An assessment completed: report() holds its verdicts.
  void reportReady();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Required {
    std::string rule, field;
    std::string label;  // as the window shows it
    QLineEdit* edit;
  };
  void BuildControls();
  void AddRuleRow(const RuleChoice& rule, bool ticked);
  std::vector<RuleChoice> TickedRules() const;
  // The date picker, weather and required fields follow the ticked rules.
  void RulesChanged();
  void UpdateDateRange();
  void SetRunning(bool running);
  void Finished(Status status, std::shared_ptr<assess::AssessReport> report);
  void FillVerdicts();
  void StopAndWait();
  void Fail(const QString& text);

  AssessmentOptions options_;
  std::string scenePath_;
  std::shared_ptr<const SceneFile> scene_;
  std::vector<RuleChoice> rules_;  // the rows of tblRules
  std::vector<Required> required_;
  std::vector<std::pair<std::string, QString>> typed_;  // values typed, kept while a rule is unticked
  // The running or last assessment: its job (for the maps) and report.
  std::shared_ptr<const AssessmentJob> job_;
  std::shared_ptr<const AssessmentJob> reportJob_;
  std::shared_ptr<const assess::AssessReport> report_;
  std::atomic<bool> stop_{false};
  int runId_ = 0;  // the current run; calls queued by an earlier one are dropped
  std::thread worker_;
};

// The sun-hours maps of one area face over the days of one rule, as the
// assessment counted them (its report's maps, the same as the PDF report's):
// the map's kind (existing, with the proposal, lost) and the picture, drawn
// by the render library for the space the dialog gives it.
class TfmAssessmentMaps : public QDialog {
  Q_OBJECT
 public:
  TfmAssessmentMaps(QWidget* parent, MessagePresenter* presenter, std::shared_ptr<const AssessmentJob> job,
                    std::shared_ptr<const assess::AssessReport> report, size_t face, size_t rule);
  // The map of the kind of cbKind (cbDay names the rule's days it covers).
  void ShowMap();

  QComboBox* cbDay;
  QComboBox* cbKind;
  ImageView* imgMap;
  QLabel* lblMean;

 private:
  MessagePresenter* presenter_;
  std::shared_ptr<const AssessmentJob> job_;
  std::shared_ptr<const assess::AssessReport> report_;
  size_t face_, rule_;
  std::vector<double> days_;
};

}  // namespace umbra::ui
