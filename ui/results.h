// The results of a run as the window shows them after it: the sun hours per
// date, the shading chart of a date, the sun-hours maps of the face and the
// shadow snapshot at a chosen date and time. Everything is read from what the
// run left behind (its summary, sun-hours counters and rows); only the
// snapshot computes, for the one sun position asked for.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/study.h"
#include "engine/faceview.h"
#include "engine/summary.h"
#include "engine/sunmap.h"
#include "output/writer.h"
#include "render/chart_model.h"
#include "render/render.h"
#include "ui/presenter.h"

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimeEdit;
class QTimer;

namespace umbra::ui {

// What a finished run leaves for the results window. The window only reads it.
struct StudyResults {
  std::shared_ptr<const StudySummary> summary;          // not null
  std::shared_ptr<const SunMap> sunMap;                 // not null; empty when left out
  std::shared_ptr<const std::vector<ResultRow>> rows;   // not null; in the order written
  // What a snapshot reads, as the run had it: copies, so a later run or a
  // menu change never alters these results.
  Site site;
  Scene scene;           // in the face's frame
  int minAltitude = 1;   // the run's minimum altitude, degrees
  FaceView face;               // DescribeFace of the run's state
  bool twoGroups = false;      // the run had a group 2
  int step_min = 15;    // the run's step, 1..120
  int speed = 5;               // the run's Speed / Accuracy setting, 0..9
  bool complete = true;        // false: stopped or failed; the results cover the steps before that
  std::string caption;         // one line naming the study on the pictures (UTF-8)
  QString saveFolder;          // where the save dialogs open; "" the working folder
};

// The study's dates (day numbers of midnight) in order: the summary's, and
// then any date of the rows the summary lacks.
std::vector<double> StudyDates(const StudySummary& summary, const std::vector<ResultRow>& rows);
// The rows whose study date is date (its midnight), in time order.
using render::RowsOfDate;

// The shading chart of one date's rows on chart, replacing what it held,
// drawn from the model the saved chart pictures are drawn from
// (render::MakeShadingChartModel): line series "Existing (group 1)",
// "Proposal (group 2)" and "Existing + proposal" (only the first when
// twoGroups is false), in the colours of the pictures, of the shaded
// percentage against the hour of the day (local clock); a line is broken
// where the sun is behind the face (shown as the area series "Sun behind the
// face"), at a failed step and where steps are missing (the sun below the
// minimum altitude), so one name may own several series, the first one in
// the legend. The solar-noon step is the scatter series "Solar noon" with one
// labelled point (hour, 92) on a dashed vertical line. step_min > 0.
// title: the chart's title, in the user's language.
void FillShadingChart(QChart* chart, const std::vector<ResultRow>& dateRows, bool twoGroups,
                      int step_min, const QString& title);

// A picture drawn for the widget's size, so its text keeps its size; one
// larger than the widget (smaller than the picture's least size) is scaled
// to fit, keeping its proportions. A line of text in its place when there
// is none.
class ImageView : public QWidget {
  Q_OBJECT
 public:
  // Draws a picture for a size in pixels.
  using Renderer = std::function<QImage(QSize)>;

  explicit ImageView(QWidget* parent = nullptr);
  // A fixed picture; a null image shows the placeholder.
  void setImage(const QImage& image);
  // Draws the picture at once for the current size, and again shortly after
  // each change of size.
  void setRenderer(Renderer render);
  void setPlaceholder(const QString& text);
  const QImage& image() const { return image_; }
  // The size the picture is drawn for: the widget's, or 0 x 0 (the
  // picture's own size) before the widget has been laid out.
  QSize drawSize() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void drawNow();

  QImage image_;
  QString placeholder_;
  Renderer render_;
  QSize drawnFor_;
  QTimer* redraw_;
};

struct ResultsOptions {
  MessagePresenter* presenter = nullptr;  // not owned; required
  // The save dialog: a title, the suggested path and the name filters (the
  // first preselected); the chosen path or nullopt when cancelled. Default:
  // a QFileDialog that asks before replacing a file and adds the filter's
  // extension to a name without one.
  std::function<std::optional<QString>(const QString& title, const QString& suggested,
                                       const QStringList& filters)>
      chooseSaveFile;
};

class TfmStudyResults : public QWidget {
  Q_OBJECT
 public:
  // A window of its own (not modal) that belongs to parent.
  TfmStudyResults(QWidget* parent, ResultsOptions options);
  ~TfmStudyResults() override;

  // Shows new results on every tab, forgetting the earlier ones (and their
  // pictures and snapshot grid). REQUIRES: results' pointers not null.
  void SetResults(StudyResults results);
  bool hasResults() const { return has_; }
  const StudyResults& results() const { return results_; }

  // The chart of the date at index of the study's dates.
  void ShowChartOfDate(int index);
  // The map of kind: 0 existing, 1 with the proposal, 2 lost.
  void ShowMap(render::MapKind kind);
  // The snapshot at the chosen date and time (the "Show" button).
  void ShowSnapshot();

  // Saves by the path's extension (.png or .svg, any case). A failure is
  // shown through the presenter, leaves no file behind, and gives false.
  bool SaveChart(const QString& path);
  bool SaveMap(const QString& path);
  bool SaveSnapshot(const QString& path);

  QTabWidget* tabs;
  QLabel* lblIncomplete;  // shown when the results cover only part of the run
  // Summary.
  QTableWidget* tblSummary;
  QLabel* lblThresholds;
  // Chart.
  QComboBox* cbChartDate;
  QChartView* chartView;
  QPushButton* btnSaveChartPng;
  QPushButton* btnSaveChartSvg;
  // Sun-hours maps.
  QComboBox* cbMapKind;
  ImageView* imgMap;
  QPushButton* btnSaveMap;
  // Shadow snapshot.
  QComboBox* cbSnapDate;
  QTimeEdit* teSnapTime;
  QCheckBox* cbShowPoints;
  QPushButton* btnShowSnapshot;
  ImageView* imgSnapshot;
  QLabel* lblSnapshot;  // the sun's position and the shaded shares
  QPushButton* btnSaveSnapshot;

 private:
  struct Pictures;  // the figures behind the images, kept for saving

  void BuildSummaryTab();
  void BuildChartTab();
  void BuildMapTab();
  void BuildSnapshotTab();
  void FillSummary();
  void Fail(const QString& text);
  // Asks for a path through the save dialog and calls save with it.
  void AskAndSave(const QString& title, const QString& name, const QStringList& filters,
                  bool (TfmStudyResults::*save)(const QString&));

  ResultsOptions options_;
  StudyResults results_;
  bool has_ = false;
  std::vector<double> dates_;
  std::unique_ptr<Pictures> pictures_;
};

}  // namespace umbra::ui
