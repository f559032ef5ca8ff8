// The "Shadow Plans" page of the study dock: for the open scene, the days
// and hours chosen (a list of times, every N minutes from–to, or a preset),
// the plans of the existing and the new shadow drawn by the render library
// as the console's shadows command draws them, a slider through the hours,
// and the same PDF and PNG files. The plans are computed on a worker thread
// and handed back by value.
#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/status.h"
#include "plans/shadow_study.h"
#include "render/shadow_plans.h"
#include "ui/presenter.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimeEdit;

namespace umbra::ui {

class ImageView;

// What the page was asked for, as the console command's options would say it.
struct ShadowPlansChoice {
  std::vector<QDate> days;       // empty with a preset: the preset's days of year
  int year = 2026;               // the preset's days' year
  enum class Hours { List, Every, Preset } hours = Hours::List;
  std::string times;             // "09:00, 12:00" (List; a preset without hours)
  int every_min = 60;            // Every; with a preset of a period, 0: its ends only
  int from_min = 9 * 60, to_min = 15 * 60;  // Every
  std::string preset;            // Preset: its id
  bool standardTime = false;
};

// The days and hours of choice, checked; InvalidInput with the reason in
// the window's words when one is missing or wrong.
Status ShadowTimesOfChoice(const ShadowPlansChoice& choice, plans::ShadowTimes& out);

// A computed study and its drawings.
struct ShadowPlansResult {
  plans::ShadowSite site;
  plans::ShadowTimes times;
  plans::ShadowStudy study;
  render::ShadowPlansDocument doc;
};

class TfmShadowPlans : public QWidget {
  Q_OBJECT
 public:
  TfmShadowPlans(QWidget* parent, MessagePresenter* presenter);
  // Stops and waits for a running computation.
  ~TfmShadowPlans() override;

  // The scene file the plans are of; "" when the open study is not a
  // scene (the page then says so). Forgets the plans of another scene.
  void SetScene(const std::string& scenePath);
  const std::string& scenePath() const { return scenePath_; }

  // The controls as a choice, and the reverse (tests and settings).
  ShadowPlansChoice Choice() const;
  void SetChoice(const ShadowPlansChoice& choice);

  // "Draw Plans": checks the choice (a bad one is said in a message and on
  // the page) and computes the plans on a worker. false when refused.
  bool Draw();
  bool Running() const { return worker_.joinable(); }
  // Asks the worker to stop and waits for it; its plans are dropped.
  void StopAndWait();
  // The plans drawn, or null.
  const ShadowPlansResult* result() const { return result_.get(); }
  // The plan on show (the slider's position), or -1.
  int current() const;
  void ShowPlan(int index);

  // Writes the PDF (path ending in .pdf) or the pictures into folder, as
  // the console command does; a failure is said in a message. true when
  // written.
  bool ExportPdf(const QString& path);
  bool ExportPng(const QString& folder);

  // The file dialogs; empty: the real ones.
  std::function<std::optional<QString>(const QString& suggested)> choosePdf;
  std::function<std::optional<QString>(const QString& dir)> chooseFolder;

  // Controls.
  QLabel* lblScene;
  QDateEdit* dtDay;
  QPushButton* btnAddDay;
  QPushButton* btnRemoveDay;
  QListWidget* lstDays;
  QRadioButton* rbTimes;
  QLineEdit* edTimes;
  QRadioButton* rbEvery;
  QSpinBox* seEvery;
  QTimeEdit* tmFrom;
  QTimeEdit* tmTo;
  QRadioButton* rbPreset;
  QComboBox* cbPreset;
  QCheckBox* cbStandardTime;
  QPushButton* btnDraw;
  QProgressBar* pbProgress;
  QLabel* lblStatus;
  ImageView* imgPlan;
  QSlider* slTime;
  QLabel* lblTime;
  QPushButton* btnExportPdf;
  QPushButton* btnExportPng;

 signals:
  // The plans of a Draw are ready (or it failed: result() is then null).
  void plansReady();

 private:
  void Finished(Status status, std::shared_ptr<ShadowPlansResult> result);
  void Fail(const QString& text);
  void UpdateEnabled();

  MessagePresenter* presenter_;
  std::string scenePath_;
  std::shared_ptr<const ShadowPlansResult> result_;
  std::atomic<bool> stop_{false};
  int runId_ = 0;
  std::thread worker_;
};

}  // namespace umbra::ui
