/*
 * Tests the results window at two levels. The ShadingChart tests feed hand-made rows straight to
 * FillShadingChart and read the series, fonts and axes back from the chart. The ResultsTest
 * fixture writes an exchange folder, opens the main window on it, sets up a run through the
 * window's own controls and waits for its end; the results window is then checked against the rows
 * it holds, the written files, or figures computed again with the engine and render functions.
 * Dialogs and messages go to recorders in the fixture, so nothing waits for a user. The order
 * matters throughout: open, set the run, run to the end, then look at the results.
 */
#include "ui/results.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScatterSeries>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/datetime.h"
#include "core/fileutil.h"
#include "core/ini.h"
#include "core/test_support.h"
#include "engine/faceview.h"
#include "output/summary_file.h"
#include "render/render.h"
#include "ui/datepicker.h"
#include "ui/mainwindow.h"
#include "ui/pagecontrol.h"
#include "ui/runcontrols.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;
using testing::RecordingPresenter;
using testing::TempFolder;
using testing::WaitUntil;

using umbra::testing::ReadFile;

// ---- the chart of a date, from hand-made rows ----

// Points per series name, over every series of that name.
std::map<QString, int> PointsByName(QChart* chart) {
  // A series without points of its own, such as the area series, still gets an entry of 0, so its
  // name is known to be on the chart. Line and scatter series are both QXYSeries: a solar noon
  // with its one mark and a two-point rule gives 3 under "Solar noon".
  std::map<QString, int> n;
  for (QAbstractSeries* s : chart->series()) {
    if (auto* xy = qobject_cast<QXYSeries*>(s)) n[s->name()] += static_cast<int>(xy->count());
    else n[s->name()] += 0;
  }
  return n;
}

// Tells how many pieces a broken line has, since the pieces share one name: a line broken once
// gives 2.
std::map<QString, int> SeriesByName(QChart* chart) {
  std::map<QString, int> n;
  for (QAbstractSeries* s : chart->series()) ++n[s->name()];
  return n;
}

// Names with a visible legend entry, each counted once per entry.
std::map<QString, int> LegendEntries(QChart* chart) {
  // Hidden markers are skipped, because a broken line owns a marker for each of its pieces and
  // only the visible ones are what the user reads in the legend.
  std::map<QString, int> n;
  for (QLegendMarker* m : chart->legend()->markers())
    if (m->isVisible()) ++n[m->label()];
  return n;
}

// Makes a row at an hour of one fixed day: hour 9.5 gives the time 48000.3958. The fraction is
// rarely exact in binary, so hours read back from a chart are compared with a tolerance, while the
// percentages pass through unchanged and can be compared exactly.
ResultRow Row(double hour, TProcessResult result, double a = 10, double b = 20, double tot = 30,
              bool noon = false) {
  ResultRow r;
  r.time = 48000 + hour / 24.0;
  r.result = result;
  r.pctA = a;
  r.pctB = b;
  r.pctTot = tot;
  r.solarNoon = noon;
  return r;
}

// Runs FillShadingChart with 60-minute steps over rows that differ only in which steps were
// processed. A gap is recognised from the hours alone in the missing-step case, so the step passed
// in has to agree with the spacing of the rows.
TEST(ShadingChart, LinesBreakWhereStepsAreNotProcessed) {
  constexpr auto OK = TProcessResult::ProcessOK;
  constexpr auto Behind = TProcessResult::WrongFace;
  constexpr auto Error = TProcessResult::ProcessError;
  struct Case {
    const char* name;
    std::vector<ResultRow> rows;
    bool twoGroups;
    int segments;        // line series per group
    int pointsPerGroup;  // over all its segments
    int bandPoints;      // "Sun behind the face" edge points (4 per band)
  };
  // How the numbers come about: with the sun behind the face at 10 and 11, the line keeps 8 and 9
  // as one piece and 12 as another, so 2 segments and 3 points, and the two hidden steps merge
  // into one band of 4 edge points. Hidden steps at both ends leave one piece of 2 points but two
  // bands, so 8. A failed or a missing step breaks the line without giving a band.
  const Case cases[] = {
      {"all processed", {Row(8, OK), Row(9, OK), Row(10, OK), Row(11, OK)}, true, 1, 4, 0},
      {"one group", {Row(8, OK), Row(9, OK), Row(10, OK)}, false, 1, 3, 0},
      {"sun behind the face in the middle",
       {Row(8, OK), Row(9, OK), Row(10, Behind), Row(11, Behind), Row(12, OK)}, true, 2, 3, 4},
      {"behind at both ends", {Row(7, Behind), Row(8, OK), Row(9, OK), Row(10, Behind)}, true, 1, 2, 8},
      {"a failed step", {Row(8, OK), Row(9, Error), Row(10, OK), Row(11, OK)}, true, 2, 3, 0},
      {"a missing step (sun below the minimum altitude)", {Row(8, OK), Row(9, OK), Row(11, OK)}, true, 2, 3, 0},
      {"no processed step", {Row(8, Behind), Row(9, Behind)}, true, 0, 0, 4},
      {"no rows", {}, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    QChartView view;  // legend entries are only visible on a chart on show
    QChart& chart = *view.chart();
    view.show();
    FillShadingChart(&chart, c.rows, c.twoGroups, 60, QStringLiteral("title"));
    QCoreApplication::processEvents();
    const auto series = SeriesByName(&chart);
    const auto points = PointsByName(&chart);
    const auto legend = LegendEntries(&chart);
    const std::vector<QString> groups =
        c.twoGroups ? std::vector<QString>{"Existing (group 1)", "Proposal (group 2)", "Existing + proposal"} : std::vector<QString>{"Existing (group 1)"};
    for (const QString& g : groups) {
      // The maps are const, so at() would throw for a name the chart lacks; counting first turns
      // an absent group into 0, which is what the cases without a processed step expect.
      EXPECT_EQ(series.count(g) ? series.at(g) : 0, c.segments) << c.name << " " << g.toStdString();
      EXPECT_EQ(points.count(g) ? points.at(g) : 0, c.pointsPerGroup) << c.name << " " << g.toStdString();
      // One legend entry per group however many pieces its line has.
      EXPECT_EQ(legend.count(g) ? legend.at(g) : 0, c.segments > 0 ? 1 : 0) << c.name << " " << g.toStdString();
    }
    // With one group the other two names must be absent altogether: an empty series would draw
    // nothing but could still put an entry in the legend.
    if (!c.twoGroups) {
      EXPECT_EQ(series.count("Proposal (group 2)"), 0u) << c.name;
      EXPECT_EQ(series.count("Existing + proposal"), 0u) << c.name;
    }
    // The edge points are summed over the area series, so the check holds however the bands are
    // shared out among them.
    int band = 0;
    for (QAbstractSeries* s : chart.series())
      if (auto* area = qobject_cast<QAreaSeries*>(s)) {
        EXPECT_EQ(area->name(), "Sun behind the face") << c.name;
        band += static_cast<int>(area->upperSeries()->count());
      }
    EXPECT_EQ(band, c.bandPoints) << c.name;
    // Row leaves solarNoon false unless told otherwise and no case sets it, so neither the mark
    // nor its rule may appear.
    EXPECT_EQ(series.count("Solar noon"), 0u) << c.name;
    EXPECT_EQ(chart.title(), "title");
  }
}

// The three rows are consecutive processed steps, one of them the solar noon, so every kind of
// text is on the chart and no line is broken.
TEST(ShadingChart, TextsAreLegibleAndLinesHaveThePicturesColours) {
  constexpr auto OK = TProcessResult::ProcessOK;
  const std::vector<ResultRow> rows = {Row(9.5, OK, 1, 2, 3), Row(10.5, OK, 4, 5, 6, true), Row(11.5, OK, 7, 8, 9)};
  QChart chart;
  FillShadingChart(&chart, rows, true, 60, QStringLiteral("title"));
  // A QFont sized in pixels reports a negative point size, so its size is converted at 96 dots per
  // inch: 12 pixels give 9 points, just the least size accepted below.
  const auto points = [](const QFont& f) {
    return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / 96.0;
  };
  std::vector<std::pair<std::string, QFont>> fonts = {{"title", chart.titleFont()},
                                                      {"legend", chart.legend()->font()}};
  for (QAbstractAxis* a : chart.axes()) {
    fonts.emplace_back("axis labels", a->labelsFont());
    fonts.emplace_back("axis title", a->titleFont());
  }
  // Keeps one pen per name; a later piece with the same name would replace the earlier one.
  // QScatterSeries is no QLineSeries, so under "Solar noon" it is the pen of the rule that is
  // kept.
  std::map<QString, QPen> pens;
  for (QAbstractSeries* s : chart.series()) {
    if (auto* scatter = qobject_cast<QScatterSeries*>(s)) fonts.emplace_back("noon label", scatter->pointLabelsFont());
    if (auto* line = qobject_cast<QLineSeries*>(s)) pens[s->name()] = line->pen();
  }
  // Title, legend, labels and title of two axes, and the noon label: 1 + 1 + 4 + 1. Without this
  // count a chart that lost its axes or its noon mark would pass the size check, having fewer
  // fonts to look at.
  EXPECT_EQ(fonts.size(), 7u);
  for (const auto& [what, font] : fonts) EXPECT_GE(points(font), 9.0) << what;
  // one vocabulary and one set of colours with the saved chart pictures
  EXPECT_EQ(pens["Existing (group 1)"].color(), QColor(QRgb(render::kLineExistingRgb)));
  EXPECT_EQ(pens["Proposal (group 2)"].color(), QColor(QRgb(render::kLineProposalRgb)));
  EXPECT_EQ(pens["Existing + proposal"].color(), QColor(QRgb(render::kLineCombinedRgb)));
  // The combined line is told apart by its dashes as well as its colour, so it can still be
  // recognised where it runs over another line.
  EXPECT_EQ(pens["Existing + proposal"].style(), Qt::DashLine);
}

// The step at 10.5 is hidden, so it must be missing from the three lines and turn up only as the
// band, while the rows around it keep their hours and percentages.
TEST(ShadingChart, SeriesCarryTheRowsAndTheSolarNoon) {
  constexpr auto OK = TProcessResult::ProcessOK;
  const std::vector<ResultRow> rows = {Row(9.5, OK, 1, 2, 3), Row(10.5, TProcessResult::WrongFace),
                                       Row(11.5, OK, 4, 5, 6, true), Row(12.5, OK, 7, 8, 9)};
  QChart chart;
  FillShadingChart(&chart, rows, true, 60, QString());
  std::map<QString, std::vector<QPointF>> values;
  // Lies outside the chart, so a missing mark cannot be taken for a noon at hour 0.
  QPointF noon(-1, -1);
  int noonMarks = 0;
  for (QAbstractSeries* s : chart.series()) {
    if (auto* scatter = qobject_cast<QScatterSeries*>(s)) {
      ASSERT_EQ(scatter->count(), 1);
      noon = scatter->at(0);
      ++noonMarks;
      EXPECT_EQ(scatter->name(), "Solar noon");
      EXPECT_TRUE(scatter->pointLabelsVisible());
      EXPECT_EQ(scatter->pointLabelsFormat(), "Solar noon");
    } else if (auto* line = qobject_cast<QLineSeries*>(s)) {
      // The pieces of a broken line are joined in the order the chart holds them: the piece with
      // 9.5 and then the one with 11.5 and 12.5 give the three points expected below. The noon
      // rule is a line series too and is collected under its own name.
      for (const QPointF& p : line->points()) values[s->name()].push_back(p);
    }
  }
  EXPECT_EQ(noonMarks, 1);
  EXPECT_NEAR(noon.x(), 11.5, 1e-9);
  // The dashed rule of the solar noon runs the full height at the same hour.
  ASSERT_EQ(values["Solar noon"].size(), 2u);
  EXPECT_NEAR(values["Solar noon"][0].x(), 11.5, 1e-9);
  EXPECT_EQ(values["Solar noon"][0].y(), 0);
  EXPECT_EQ(values["Solar noon"][1].y(), 100);
  // The values of the first, second and third percentage of the rows, each different, so a line
  // fed from the wrong field or the wrong row shows.
  const std::vector<QPointF> g1 = {{9.5, 1}, {11.5, 4}, {12.5, 7}};
  const std::vector<QPointF> g2 = {{9.5, 2}, {11.5, 5}, {12.5, 8}};
  const std::vector<QPointF> both = {{9.5, 3}, {11.5, 6}, {12.5, 9}};
  for (const auto& [name, expected] : {std::pair{QString("Existing (group 1)"), g1}, std::pair{QString("Proposal (group 2)"), g2},
                                       std::pair{QString("Existing + proposal"), both}}) {
    const std::vector<QPointF>& got = values[name];
    ASSERT_EQ(got.size(), expected.size()) << name.toStdString();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x(), expected[i].x(), 1e-9) << name.toStdString() << " point " << i;
      EXPECT_EQ(got[i].y(), expected[i].y()) << name.toStdString() << " point " << i;
    }
  }
  // The band covers the hidden step, half a step either side.
  for (QAbstractSeries* s : chart.series())
    if (auto* area = qobject_cast<QAreaSeries*>(s)) {
      // The corners run up the left side and down the right one. For the hidden step at 10.5 and a
      // step of 60 minutes the band reaches from 10.5 - 0.5 = 10 to 10.5 + 0.5 = 11.
      const QList<QPointF> edge = area->upperSeries()->points();
      ASSERT_EQ(edge.size(), 4);
      EXPECT_NEAR(edge[0].x(), 10.0, 1e-9);
      EXPECT_NEAR(edge[3].x(), 11.0, 1e-9);
      EXPECT_EQ(edge[1].y(), 100);
    }
  // Refilling replaces everything, axes included.
  FillShadingChart(&chart, {}, false, 60, QString());
  // The chart is filled again with no rows. The series must be gone, and there must be two axes,
  // not four: axes left over from the first filling would pile up each time another date is
  // chosen.
  EXPECT_TRUE(chart.series().isEmpty());
  EXPECT_EQ(chart.axes().size(), 2);
}

// ---- the window after real runs ----

// The wall of WriteWallExchange (Sydney, its studied side towards the north)
// with the low existing wall in front of it, and as the proposal a tall long
// block 4 m away: the low winter sun loses most of the face to it, the high
// summer sun little.
Status WriteCourtExchange(const std::string& folder) {
  // One upright rectangle in millimetres: 18 m long (x from -4000 to 14000), 6 m high and 4 m out
  // along y. It reaches well past the ends of the wall, so a low sun does not slip round it for
  // long.
  const PolygonList block{{{-4000, 4000, 0}, {14000, 4000, 0}, {14000, 4000, 6000}, {-4000, 4000, 6000}}};
  return testing::WriteWallExchange(folder, "court.csv", 7, 2, &block);
}

// A window on the court example and a short run over two dates: 21 June (the
// face lit all day, partly or wholly shaded) and 21 December (the sun behind
// the face early and late in the day), hourly steps anchored at solar noon,
// the coarsest grid.
class ResultsTest : public ::testing::Test {
 protected:
  // The folder has to be filled before Open, since FormCreate reads the exchange from it.
  void SetUp() override { ASSERT_TRUE(WriteCourtExchange(exchange.path()).ok()); }

  // Creates the main window on the exchange folder and keeps it in w; the helpers below and R()
  // need it. The presenter and the save dialog are handed over here and reach the results window
  // through the main window.
  TfmShadowStats* Open() {
    WindowOptions o;
    o.presenter = &presenter;
    // A fixed day keeps the dates the window starts with independent of the clock of the machine.
    o.today = [] { return QDate(2031, 8, 15); };
    o.programDir = program.path();
    // Stands in for the save dialog. It reads saveChoice at the moment of the call, so a test sets
    // the path after Open and before clicking a save button; an empty saveChoice plays a cancelled
    // dialog.
    o.chooseSaveFile = [this](const QString& title, const QString& suggested, const QStringList& filters) {
      saveCalls.push_back({title, suggested, filters});
      return saveChoice;
    };
    w = std::make_unique<TfmShadowStats>(o);
    const Status created = w->FormCreate(exchange.path());
    // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(created.ok()) << created.message();
    return w.get();
  }
  // Leaves the window ready for btnStart. The list of dates is cleared before the two dates are
  // set and ticked, so just these two are studied. A test that wants another step or accuracy sets
  // it after this call, which would otherwise overwrite it. A failed ASSERT here leaves only this
  // helper, not the test.
  void SetTwoDateRun(const std::string& file) {
    w->edFileName->setText(QString::fromStdString(file));
    w->rbCSV->click();
    w->pcDateTime->setCurrentIndex(1);
    w->Button3->click();  // "Clear All"
    ASSERT_TRUE(w->DateTimePicker1->setDate(QDate(2031, 6, 21)));
    ASSERT_TRUE(w->DateTimePicker2->setDate(QDate(2031, 12, 21)));
    w->DateTimePicker1->setChecked(true);
    w->DateTimePicker2->setChecked(true);
    w->SEInterval->setValue(60);
    w->tbSpeedAccuracy->setValue(0);
    w->cbSolarNoon->setChecked(true);
  }
  // Returns when the run is over, whether it completed or not, so the callers go on to check the
  // completion message or hasResults. A failed ASSERT ends this helper alone, which is another
  // reason for those checks.
  void RunToEnd() {
    w->btnStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  }
  // Owned by the main window: valid after Open and until w is reset.
  TfmStudyResults* R() { return w->fmResults; }
  // Day numbers of a midnight are whole, so they are exact as doubles and can be compared with
  // DateOf by == and used as map keys.
  double June() const { return DayNumber(QDate(2031, 6, 21)); }
  double December() const { return DayNumber(QDate(2031, 12, 21)); }

  struct SaveCall {
    QString title, suggested;
    QStringList filters;
  };
  // Members are destroyed in reverse order, so w goes first, while the presenter it points to, the
  // save list its callback writes to and the folders still exist. Moving w above them would break
  // that.
  TempFolder program, exchange, work;
  RecordingPresenter presenter;
  std::vector<SaveCall> saveCalls;
  std::optional<QString> saveChoice;
  std::unique_ptr<TfmShadowStats> w;
};

// Follows one complete run from the disabled button to the filled table. The figures are counted
// again from the rows kept, and the rows are in turn counted against the file, so the window, the
// summary and the output have to agree.
TEST_F(ResultsTest, ACompleteRunOpensTheResultsWithTheSummaryOfItsRows) {
  Open();
  EXPECT_FALSE(w->btnResults->isEnabled());
  EXPECT_EQ(w->btnResults->text(), QString::fromUtf8("Results…"));
  const std::string out = work.file("run.csv");
  SetTwoDateRun(out);
  RunToEnd();
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  ASSERT_TRUE(R()->hasResults());
  EXPECT_TRUE(R()->isVisible());
  EXPECT_TRUE(R()->isWindow());
  EXPECT_FALSE(R()->isModal());
  EXPECT_EQ(R()->windowTitle(), "Study results");
  EXPECT_TRUE(w->btnResults->isEnabled());
  EXPECT_FALSE(R()->lblIncomplete->isVisibleTo(R()));
  EXPECT_EQ(presenter.shown.size(), 1u);  // only "Shadow Processing Complete"

  // The rows kept are the rows written.
  const std::vector<ResultRow>& rows = *R()->results().rows;
  // Only lines starting with one of the two dates are counted, which leaves out headings and other
  // text; rfind with position 0 tests just the start of the line.
  int dataLines = 0;
  std::istringstream csv(ReadFile(out));
  for (std::string line; std::getline(csv, line);)
    if (line.rfind("21-Jun-31, ", 0) == 0 || line.rfind("21-Dec-31, ", 0) == 0) ++dataLines;
  EXPECT_EQ(static_cast<int>(rows.size()), dataLines);

  // The summary, counted again from the rows: hourly steps, each lit step
  // one hour.
  struct Hours {
    double ef = 0, eh = 0, ea = 0, pf = 0, ph = 0, pa = 0;
  };
  // Keyed by the midnight of each row. The entry is made before rows that were not processed are
  // skipped, so a date whose steps were all hidden would still count as a date, with zero hours.
  std::map<double, Hours> expected;
  Hours total;
  for (const ResultRow& r : rows) {
    Hours& h = expected[DateOf(r.time)];
    if (r.result != TProcessResult::ProcessOK) continue;
    // Adds the step to its date and to the total at once. A comparison adds 1 when true, which is
    // one hour at hourly steps: a row with pctA 40 and pctTot 70 adds an hour to eh, ea and pa and
    // nothing to ef, pf and ph. The limits are part of the rule: exactly 50 percent still counts
    // as half, exactly 100 no longer as any.
    for (Hours* t : {&h, &total}) {
      t->ef += r.pctA == 0;
      t->eh += r.pctA <= 50;
      t->ea += r.pctA < 100;
      t->pf += r.pctTot == 0;
      t->ph += r.pctTot <= 50;
      t->pa += r.pctTot < 100;
    }
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_GT(expected[June()].ea, expected[December()].ea);  // the December sun leaves the face at noon
  EXPECT_GT(expected[June()].ea - expected[June()].ef, 0);  // partly shaded in June
  // The proposal takes sun in June, and not at every threshold alike, so a
  // figure in the wrong column shows.
  EXPECT_GT(expected[June()].eh, expected[June()].ph);
  EXPECT_NE(expected[June()].eh - expected[June()].ph, expected[June()].ea - expected[June()].pa);

  const StudySummary& s = *R()->results().summary;
  QTableWidget* table = R()->tblSummary;
  ASSERT_EQ(table->rowCount(), 3);
  ASSERT_EQ(table->columnCount(), 10);
  const char* headers[10] = {"Date",
                             "Existing\n(group 1)\nfull",
                             "Existing\n(group 1)\nhalf",
                             "Existing\n(group 1)\nany",
                             "Existing +\nproposal\nfull",
                             "Existing +\nproposal\nhalf",
                             "Existing +\nproposal\nany",
                             "Lost\nfull",
                             "Lost\nhalf",
                             "Lost\nany"};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(table->horizontalHeaderItem(c)->text(), headers[c]) << c;
  EXPECT_EQ(table->item(0, 0)->text(), QLocale().toString(QDate(2031, 6, 21), "d MMM yyyy"));
  EXPECT_EQ(table->item(1, 0)->text(), QLocale().toString(QDate(2031, 12, 21), "d MMM yyyy"));
  EXPECT_EQ(table->item(2, 0)->text(), "Total");
  EXPECT_TRUE(table->item(2, 1)->font().bold());
  ASSERT_EQ(s.dates.size(), 2u);
  // Rows 0 and 1 are the dates in calendar order and row 2 is the total, which the summary keeps
  // apart from its dates; hence the choice of source for each row.
  for (int row = 0; row < 3; ++row) {
    const DateSummary& d = row < 2 ? s.dates[static_cast<std::size_t>(row)] : s.total;
    const Hours& h = row == 0 ? expected[June()] : row == 1 ? expected[December()] : total;
    // In the order of the table's columns. The last three are the loss, existing minus with
    // proposal, so 6 hours against 4 would be 2 lost.
    const double fromRows[9] = {h.ef, h.eh, h.ea, h.pf, h.ph, h.pa, h.ef - h.pf, h.eh - h.ph, h.ea - h.pa};
    const double shown[9] = {d.existing.full,      d.existing.half,      d.existing.any,
                             d.with_proposal.full, d.with_proposal.half, d.with_proposal.any,
                             d.lost.full,          d.lost.half,          d.lost.any};
    for (int c = 0; c < 9; ++c) {
      EXPECT_NEAR(shown[c], fromRows[c], 1e-9) << "row " << row << " column " << c + 1;
      EXPECT_EQ(table->item(row, c + 1)->text(), QLocale().toString(shown[c], 'f', 2))
          << "row " << row << " column " << c + 1;
      // The cell shows two decimals in the user's locale, while its UserRole data holds the
      // unrounded number, to be read without parsing the text.
      EXPECT_EQ(table->item(row, c + 1)->data(Qt::UserRole).toDouble(), shown[c]) << "row " << row;
    }
  }
  EXPECT_TRUE(R()->lblThresholds->text().contains("Full: the face is entirely lit"));
  EXPECT_TRUE(R()->lblThresholds->text().contains("behind the face count as not lit"));
  EXPECT_TRUE(R()->lblThresholds->text().contains("each time step counting as 60 minutes."))
      << R()->lblThresholds->text().toStdString();

  // Closed, and opened again with the button.
  R()->close();
  // Closing only hides the window: the results stay, and the button brings the same window back
  // without another run.
  EXPECT_FALSE(R()->isVisible());
  w->btnResults->click();
  EXPECT_TRUE(R()->isVisible());
}

// Chooses each date in the combo box and compares the chart with the rows of that date alone.
TEST_F(ResultsTest, ChartOfEachDateWithItsSolarNoon) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  ASSERT_EQ(R()->cbChartDate->count(), 2);
  const std::vector<ResultRow>& rows = *R()->results().rows;
  for (int index : {0, 1}) {
    const double date = index == 0 ? June() : December();
    // A combo box emits no change when the index is already the current one, so the first pass
    // also depends on the chart having been filled when the results were set.
    R()->cbChartDate->setCurrentIndex(index);
    QChart* chart = R()->chartView->chart();
    int processed = 0, behind = 0;
    // Stays -1 when no row of the date is marked, which the check for an hour after 10 then
    // catches before the mark is looked at.
    double noonHour = -1;
    for (const ResultRow& r : rows) {
      if (DateOf(r.time) != date) continue;
      processed += r.result == TProcessResult::ProcessOK;
      behind += r.result == TProcessResult::WrongFace;
      if (r.solarNoon) noonHour = TimeOf(r.time) * 24;
    }
    ASSERT_GT(processed, 0) << index;
    ASSERT_GT(noonHour, 10) << index;
    const auto points = PointsByName(chart);
    for (const char* g : {"Existing (group 1)", "Proposal (group 2)", "Existing + proposal"})
      EXPECT_EQ(points.count(g) ? points.at(g) : -1, processed) << index << " " << g;
    // One series at the most, however many hidden steps or separate bands the date has.
    EXPECT_EQ(SeriesByName(chart).count("Sun behind the face"), behind > 0 ? 1u : 0u) << index;
    QScatterSeries* noon = nullptr;
    for (QAbstractSeries* s : chart->series())
      if (auto* sc = qobject_cast<QScatterSeries*>(s)) noon = sc;
    ASSERT_NE(noon, nullptr) << index;
    EXPECT_EQ(noon->name(), "Solar noon");
    ASSERT_EQ(noon->count(), 1);
    EXPECT_NEAR(noon->at(0).x(), noonHour, 1e-9) << index;
    EXPECT_TRUE(chart->title().contains(QLocale().toString(DateOfDayNumber(date), "d MMM yyyy"))) << index;
    // Looked at again for the second date, so a horizontal axis left behind by the first one would
    // be found.
    ASSERT_EQ(chart->axes(Qt::Horizontal).size(), 1);
    EXPECT_EQ(chart->axes(Qt::Horizontal)[0]->titleText(), "Time of day (local clock)");
    EXPECT_EQ(chart->axes(Qt::Vertical)[0]->titleText(), "Shaded share of the face (%)");
  }
}

// Takes the chart through both formats, then two failures and a cancelled dialog. Failures must be
// reported with the path; cancelling is no failure and stays silent.
TEST_F(ResultsTest, ChartIsSavedAsPngOrSvgAndAFailedSaveWritesNothing) {
  Open();
  const std::string out = work.file("run.csv");
  SetTwoDateRun(out);
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  // The PNG is expected at the size of the chart view, so the tab is brought to the front and the
  // window sized before saving.
  R()->tabs->setCurrentIndex(1);
  R()->resize(820, 560);

  saveChoice = QString::fromStdString(work.file("chart.png"));
  R()->btnSaveChartPng->click();
  ASSERT_EQ(saveCalls.size(), 1u);
  // Offered beside the results file, named after the date.
  EXPECT_EQ(saveCalls[0].suggested, QString::fromStdString(work.path()) + "shading-chart-2031-06-21.png");
  EXPECT_EQ(saveCalls[0].filters, QStringList{"PNG image (*.png)"});
  // Read back from disk, so the file has to be a real picture and not just exist.
  QImage png(*saveChoice);
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), R()->chartView->size());

  saveChoice = QString::fromStdString(work.file("chart.svg"));
  R()->btnSaveChartSvg->click();
  ASSERT_EQ(saveCalls.size(), 2u);
  EXPECT_TRUE(saveCalls[1].suggested.endsWith("shading-chart-2031-06-21.svg"));
  const std::string svg = ReadFile(work.file("chart.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(presenter.shown.size(), 1u);  // "Shadow Processing Complete" only

  // Failures: a missing folder and an unknown extension. Each shows an
  // error and leaves no file.
  const std::string missing = work.path() + "no/such/folder/chart.png";
  // The folder exists here, so only the extension can be the reason for refusing.
  const std::string jpeg = work.file("chart.jpg");
  for (const std::string& path : {missing, jpeg}) {
    presenter.shown.clear();
    EXPECT_FALSE(R()->SaveChart(QString::fromStdString(path))) << path;
    ASSERT_EQ(presenter.shown.size(), 1u) << path;
    EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error) << path;
    EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromStdString(path))) << path;
    EXPECT_FALSE(FileExists(path)) << path;
  }
  // A failed save must not have created the missing folders on its way either.
  EXPECT_FALSE(QDir(QString::fromStdString(work.path() + "no")).exists());
  // Cancelling the dialog saves nothing and says nothing.
  presenter.shown.clear();
  saveChoice.reset();
  R()->btnSaveChartPng->click();
  EXPECT_TRUE(presenter.shown.empty());
}

// Checks the map on screen, which is drawn for the space available, and the saved map, which has
// its own size whatever the window measures.
TEST_F(ResultsTest, SunHoursMapsShowTheFiguresAndSave) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  const StudyResults& res = R()->results();
  ASSERT_FALSE(res.sunMap->empty());
  EXPECT_TRUE(R()->cbMapKind->isEnabled());
  EXPECT_TRUE(R()->imgMap->image().isNull());  // drawn when first looked at
  R()->tabs->setCurrentIndex(2);
  const render::MapKind kinds[3] = {render::MapKind::Existing, render::MapKind::WithProposal,
                                    render::MapKind::Lost};
  // Null at first, so the first map differs from it without a special case; afterwards it holds a
  // copy of the map before.
  QImage previous;
  // drawn for the space the view has, not shrunk as a bitmap
  const auto fitted = [&](int k) {
    // Works out the size the picture should have now by making the same figure for the view's
    // current draw size. It is evaluated at each call, so it follows a resize.
    const QSize at = R()->imgMap->drawSize();
    const render::Figure fig = render::SunMapFigure(*res.sunMap, res.face, kinds[k], res.caption,
                                                    {at.width(), at.height()});
    return QSize(fig.width, fig.height);
  };
  for (int k = 0; k < 3; ++k) {
    R()->cbMapKind->setCurrentIndex(k);
    const QImage& shown = R()->imgMap->image();
    ASSERT_FALSE(shown.isNull()) << k;
    EXPECT_EQ(shown.size(), fitted(k)) << k;
    EXPECT_NE(shown, previous) << k;  // each kind is its own picture
    previous = shown;
  }
  // a larger window: drawn again, larger, once the size has settled
  ASSERT_TRUE(R()->isVisible());
  const QSize before = R()->imgMap->image().size();
  R()->resize(R()->width() + 300, R()->height() + 200);
  // The view redraws a little after the last change of size, so the test waits for it. The loop
  // left the third kind chosen, hence fitted(2).
  EXPECT_TRUE(WaitUntil([&] { return R()->imgMap->image().size() == fitted(2); }, 5000))
      << R()->imgMap->image().width() << " x " << R()->imgMap->image().height();
  EXPECT_GT(R()->imgMap->image().width(), before.width());
  EXPECT_LE(R()->imgMap->image().width(), R()->imgMap->width());
  EXPECT_LE(R()->imgMap->image().height(), R()->imgMap->height());
  // Back to the first kind, so that the file name and the figure compared below belong to the map
  // that is saved.
  R()->cbMapKind->setCurrentIndex(0);
  saveChoice = QString::fromStdString(work.file("map.png"));
  R()->btnSaveMap->click();
  ASSERT_EQ(saveCalls.size(), 1u);
  EXPECT_TRUE(saveCalls[0].suggested.endsWith(QString::fromStdString(render::SunMapFileName(kinds[0]))));
  EXPECT_EQ(saveCalls[0].filters.size(), 2);
  // the file at the picture's own size, as the console program writes it
  const QImage saved(*saveChoice);
  // Made without a size, which gives the picture's own one.
  const render::Figure own = render::SunMapFigure(*res.sunMap, res.face, kinds[0], res.caption);
  EXPECT_EQ(saved.size(), QSize(own.width, own.height));
  ASSERT_TRUE(R()->SaveMap(QString::fromStdString(work.file("map.svg"))));
  EXPECT_EQ(ReadFile(work.file("map.svg")).rfind("<?xml", 0), 0u);

  presenter.shown.clear();
  const std::string missing = work.path() + "missing/map.png";
  EXPECT_FALSE(R()->SaveMap(QString::fromStdString(missing)));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_FALSE(FileExists(missing));
}

// Goes from no snapshot to the offered noon, then to a time with the sun behind the face, and
// saves that one. The last picture is compared with a snapshot computed here from the state kept
// in the results.
TEST_F(ResultsTest, ShadowSnapshotAtAChosenDateAndTime) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  // Nothing to save before a snapshot was shown.
  EXPECT_FALSE(R()->btnSaveSnapshot->isEnabled());
  presenter.shown.clear();
  // Called directly, as the button is disabled; the refusal must be reported once and leave no
  // file.
  EXPECT_FALSE(R()->SaveSnapshot(QString::fromStdString(work.file("early.png"))));
  EXPECT_EQ(presenter.shown.size(), 1u);
  EXPECT_FALSE(FileExists(work.file("early.png")));

  // The first date's solar noon is offered.
  const std::vector<ResultRow> june = RowsOfDate(*R()->results().rows, June());
  const ResultRow* noon = nullptr;
  for (const ResultRow& r : june)
    if (r.solarNoon) noon = &r;
  ASSERT_NE(noon, nullptr);
  // The time field gets hours and minutes only, so the seconds of the noon step are dropped:
  // 11:58:40 would be offered as 11:58.
  const CivilDateTime c = DecodeDateTime(noon->time);
  EXPECT_EQ(R()->teSnapTime->time(), QTime(c.hour, c.minute));

  // Opening the tab shows it.
  R()->tabs->setCurrentIndex(3);
  ASSERT_FALSE(R()->imgSnapshot->image().isNull());
  EXPECT_TRUE(R()->btnSaveSnapshot->isEnabled());
  EXPECT_TRUE(R()->lblSnapshot->text().contains("Shaded: existing (group 1)")) << R()->lblSnapshot->text().toStdString();
  // A copy, since the view replaces its image at the next drawing.
  const QImage withoutPoints = R()->imgSnapshot->image();

  R()->cbShowPoints->setChecked(true);
  R()->btnShowSnapshot->click();
  // The sample points are drawn into the same picture, so they change its content but not its
  // size.
  EXPECT_EQ(R()->imgSnapshot->image().size(), withoutPoints.size());
  EXPECT_NE(R()->imgSnapshot->image(), withoutPoints);

  // A December morning: the sun is behind the face; the picture has the figure's size.
  R()->cbSnapDate->setCurrentIndex(1);
  R()->teSnapTime->setTime(QTime(7, 0));
  R()->btnShowSnapshot->click();
  EXPECT_TRUE(R()->lblSnapshot->text().contains("behind the face")) << R()->lblSnapshot->text().toStdString();
  const StudyResults& res = R()->results();
  // The grid is built from the surface and the accuracy setting of the run, the inputs the run's
  // results keep, so the snapshot here samples the face as the window's does.
  SampleGrid grid;
  ScanContext scan;
  ASSERT_TRUE(BuildRunGrid(grid, res.scene.Surface, res.speed, scan));
  // 7:00 is 7/24 of a day after the midnight of 21 December, matching the time typed in above.
  const ShadowSnapshot snap = SnapshotAtTime(res.site, res.scene, res.minAltitude, grid, December() + 7.0 / 24);
  EXPECT_EQ(snap.result, TProcessResult::WrongFace);
  const QSize at = R()->imgSnapshot->drawSize();
  // True because the points were ticked earlier in the test and still are; the figure has to be
  // asked for with the same choice.
  const render::Figure fig = render::SnapshotFigure(snap, res.face, true, res.caption, {at.width(), at.height()});
  EXPECT_EQ(R()->imgSnapshot->image().size(), QSize(fig.width, fig.height));
  const render::Figure own = render::SnapshotFigure(snap, res.face, true, res.caption);

  saveChoice = QString::fromStdString(work.file("snap.png"));
  R()->btnSaveSnapshot->click();
  ASSERT_EQ(saveCalls.size(), 1u);
  // The name carries date and time, so snapshots of several moments can be saved side by side.
  EXPECT_TRUE(saveCalls[0].suggested.endsWith("snapshot-2031-12-21-0700.png"))
      << saveCalls[0].suggested.toStdString();
  EXPECT_EQ(QImage(*saveChoice).size(), QSize(own.width, own.height));
  presenter.shown.clear();
  const std::string missing = work.path() + "missing/snap.svg";
  EXPECT_FALSE(R()->SaveSnapshot(QString::fromStdString(missing)));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].kind, MessageKind::Error);
  EXPECT_FALSE(FileExists(missing));
}

// Once shown, the snapshot follows the date, the time and the points
// chosen, without Show: never an old picture under a new choice.
TEST_F(ResultsTest, SnapshotFollowsTheDateAndTimeChosen) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  R()->tabs->setCurrentIndex(3);
  const QImage june = R()->imgSnapshot->image();
  ASSERT_FALSE(june.isNull());

  R()->cbSnapDate->setCurrentIndex(1);
  EXPECT_TRUE(R()->lblSnapshot->text().contains(" on " + R()->cbSnapDate->itemText(1)))
      << R()->lblSnapshot->text().toStdString();
  R()->teSnapTime->setTime(QTime(7, 0));
  EXPECT_TRUE(R()->lblSnapshot->text().startsWith("07:00 on " + R()->cbSnapDate->itemText(1)))
      << R()->lblSnapshot->text().toStdString();
  EXPECT_TRUE(R()->lblSnapshot->text().contains("behind the face")) << R()->lblSnapshot->text().toStdString();
  const QImage december = R()->imgSnapshot->image();
  EXPECT_NE(december, june);

  // Toggled from whatever it was, so the test does not depend on its starting state.
  R()->cbShowPoints->setChecked(!R()->cbShowPoints->isChecked());
  EXPECT_NE(R()->imgSnapshot->image(), december);
}

// The results window opens within the screen's available area wherever the
// main window stands, also when that area is smaller than the window.
// A one-minute step reads as one minute.
TEST_F(ResultsTest, TheExplanationCountsASingleMinute) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  // Has to follow SetTwoDateRun, which sets 60.
  w->SEInterval->setValue(1);
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  // The full stop right after the word is what tells "1 minute" from "1 minutes".
  EXPECT_TRUE(R()->lblThresholds->text().contains("each time step counting as 1 minute. "))
      << R()->lblThresholds->text().toStdString();
}

// Hours are typed as two digits ("14"), as a clock is read: the picture
// follows the time typed once it is complete.
TEST_F(ResultsTest, SnapshotTimeTakesTypedTwoDigitHours) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  R()->show();
  R()->tabs->setCurrentIndex(3);
  ASSERT_FALSE(R()->imgSnapshot->image().isNull());
  QTimeEdit* t = R()->teSnapTime;
  struct Case {
    const char* typed;
    QTime expected;
  } cases[] = {{"14", QTime(14, 0)}, {"09", QTime(9, 0)}, {"1630", QTime(16, 30)}, {"23", QTime(23, 0)}};
  for (const Case& c : cases) {
    // A starting time that none of the cases expects, with the minutes at 0: typing "14" alone
    // must give 14:00, and a field that ignored the keys would stay at 12:00.
    t->setTime(QTime(12, 0));
    t->setFocus();
    t->setCurrentSection(QDateTimeEdit::HourSection);
    // With the section selected, the first digit replaces the old hour instead of being added to
    // it. For "1630" the hour is full after two digits, and the next two go to the minutes.
    t->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(t, QString::fromLatin1(c.typed));
    // Return ends the entry, so the time and the label are read after the field has accepted what
    // was typed.
    QTest::keyClick(t, Qt::Key_Return);
    EXPECT_EQ(t->time(), c.expected) << c.typed;
    EXPECT_TRUE(R()->lblSnapshot->text().startsWith(c.expected.toString("HH:mm") + " on "))
        << c.typed << ": " << R()->lblSnapshot->text().toStdString();
  }
}

TEST_F(ResultsTest, ResultsWindowOpensWithinTheScreen) {
  Open();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  // In the same global coordinates as the frame geometry of a window, so the two can be compared
  // directly.
  const QRect area = w->screen()->availableGeometry();
  struct Case {
    const char* where;
    QPoint at;  // of the main window's frame
  };
  // The bottom-right case leaves just 120 pixels of the main window on the screen each way, so a
  // results window placed relative to it without a limit would run off the screen.
  const Case cases[] = {{"centre", area.center() - QPoint(w->width() / 2, w->height() / 2)},
                        {"bottom right", area.bottomRight() - QPoint(120, 120)},
                        {"top left", area.topLeft()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Hidden first, so that each click opens the window anew and places it for the main window's
    // new position.
    R()->hide();
    w->move(c.at);
    w->btnResults->click();
    // The frame around a window is known only once it is on screen; before that the frame geometry
    // could leave out the title bar and borders.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(R()));
    EXPECT_TRUE(area.contains(R()->frameGeometry()))
        << R()->frameGeometry().x() << "," << R()->frameGeometry().y() << " " << R()->frameGeometry().width()
        << "x" << R()->frameGeometry().height() << " in " << area.width() << "x" << area.height();
  }
}

// Changes a menu setting after the run and asks for a snapshot that the new setting would turn
// down. With the run's own limit of 1 degree the sun counts; with 10 degrees the label would say
// it is below the minimum.
TEST_F(ResultsTest, SnapshotKeepsTheRunsStateWhenTheWindowChangesIt) {
  Open();
  SetTwoDateRun(work.file("run.csv"));
  RunToEnd();
  ASSERT_TRUE(R()->hasResults());
  // A later change of the minimum altitude belongs to the next run.
  Find<QAction>(w.get(), "miMinAlt10")->trigger();
  EXPECT_EQ(R()->results().minAltitude, 1);
  R()->cbSnapDate->setCurrentIndex(0);
  R()->teSnapTime->setTime(QTime(7, 30));  // the sun a few degrees up in June
  R()->btnShowSnapshot->click();
  EXPECT_FALSE(R()->lblSnapshot->text().contains("below the minimum altitude"))
      << R()->lblSnapshot->text().toStdString();
}

// Has two parts in one window: a run stopped midway, whose partial results are kept but not opened
// unasked, and then a complete run that gives no rows, after which no results may remain.
TEST_F(ResultsTest, AStoppedRunKeepsItsResultsBehindTheButton) {
  Open();
  SetTwoDateRun(work.file("long.csv"));
  // Long enough to be stopped: a year at one-minute steps on the finest grid.
  w->pcDateTime->setCurrentIndex(0);
  // Given in UTC, so no change to or from summer time can shift the midnight.
  w->dtStartDate->setDateTime(QDateTime(QDate(2031, 6, 21), QTime(0, 0), Qt::UTC));
  w->btn1Year->click();
  w->SEInterval->setValue(1);
  w->tbSpeedAccuracy->setValue(9);
  Find<QAction>(w.get(), "miDebug")->trigger();  // a memo line per time step
  w->btnStart->click();
  // Had the run failed to start or already ended, the wait below would run into its time limit
  // without telling why.
  ASSERT_TRUE(w->Running());
  // Stop once a step high enough to give a row was processed.
  ASSERT_TRUE(WaitUntil([&] {
    // Reads the debug memo for a step that has an altitude and was processed. Stopping earlier
    // could leave no row at all, and then there would be no results to keep.
    for (const QString& line : w->memDebug->toPlainText().split('\n'))
      if (line.contains("Altitude=") && !line.contains("not processed")) return true;
    return false;
  }));
  w->btnStop->click();
  // The click only asks the run to stop, so its end has to be waited for before the results are
  // looked at.
  ASSERT_TRUE(WaitUntil([&] { return !w->Running(); }));
  ASSERT_FALSE(presenter.HasFirstLine(kProcessingComplete));
  ASSERT_TRUE(R()->hasResults());
  EXPECT_FALSE(R()->isVisible());
  EXPECT_TRUE(w->btnResults->isEnabled());
  w->btnResults->click();
  EXPECT_TRUE(R()->isVisible());
  EXPECT_TRUE(R()->lblIncomplete->isVisible());
  EXPECT_FALSE(R()->results().complete);
  // At least one date and the total.
  EXPECT_GE(R()->tblSummary->rowCount(), 2);
  // the run's summary knows it too, up to the last row written
  EXPECT_FALSE(R()->results().summary->complete);
  ASSERT_FALSE(R()->results().rows->empty());
  EXPECT_EQ(R()->results().summary->lastStep, R()->results().rows->back().time);

  // A later run without any row takes the results away: one step at 7:00am
  // in June, below a minimum altitude of 10 degrees.
  presenter.shown.clear();
  w->pcDateTime->setCurrentIndex(0);
  // The start date is still 21 June from the first part, and the end date, moved by the one-year
  // button, is brought back to it: the range is a single day.
  w->dtEndDate->setDateTime(QDateTime(QDate(2031, 6, 21), QTime(0, 0), Qt::UTC));
  w->SEInterval->setValue(60);
  w->tbSpeedAccuracy->setValue(0);
  // Steps anchored at solar noon need not fall on 7:00; with the anchor off and equal start and
  // stop times, the one step is at 7:00 itself.
  w->cbSolarNoon->setChecked(false);
  w->cbStartTime->setCurrentIndex(w->cbStartTime->findText("7:00am"));
  w->cbStopTime->setCurrentIndex(w->cbStopTime->findText("7:00am"));
  Find<QAction>(w.get(), "miMinAlt10")->trigger();
  Find<QAction>(w.get(), "miDebug")->trigger();
  w->edFileName->setText(QString::fromStdString(work.file("empty.csv")));
  RunToEnd();
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  // The run completed, yet the button is disabled and the window hidden: results of the earlier
  // run must not be taken for those of this one.
  EXPECT_FALSE(w->btnResults->isEnabled());
  EXPECT_FALSE(R()->isVisible());
}

TEST_F(ResultsTest, WriteSummaryIsKeptInTheSettingsAndWritesTheSummaryFile) {
  // Written before Open, which reads the settings. The stream is a temporary, so it is flushed and
  // closed at the end of this statement.
  std::ofstream(program.path() + "Umbrascope.ini", std::ios::binary) << "[Options]\r\nWriteSummary=1\r\n";
  Open();
  EXPECT_TRUE(w->cbWriteSummary->isChecked());
  EXPECT_EQ(w->cbWriteSummary->text(), "Write sun-hours summary");
  const std::string with = work.file("with.csv");
  SetTwoDateRun(with);
  RunToEnd();
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  // Named after the results file: with.csv gives with.summary.csv in the same folder.
  const std::string summaryFile = SummaryCsvPath(with);
  EXPECT_EQ(summaryFile, work.file("with.summary.csv"));
  EXPECT_TRUE(FileExists(summaryFile));
  EXPECT_FALSE(ReadFile(summaryFile).empty());

  w->cbWriteSummary->setChecked(false);
  const std::string without = work.file("without.csv");
  w->edFileName->setText(QString::fromStdString(without));
  // Runs again in the same window with just the name and the tick changed, so the missing summary
  // file can only come from the tick.
  RunToEnd();
  EXPECT_TRUE(FileExists(without));
  EXPECT_FALSE(FileExists(SummaryCsvPath(without)));
  // The window shows the results either way.
  EXPECT_TRUE(R()->hasResults());

  w->close();
  // The window is closed and destroyed before the settings file is read, so whatever it stores on
  // its way out is on disk.
  w.reset();
  IniFile ini;
  ASSERT_TRUE(ini.Load(program.path() + "Umbrascope.ini").ok());
  // The default is an empty text, so a key that was not written fails here instead of passing as
  // 0.
  EXPECT_EQ(ini.ReadString("Options", "WriteSummary", ""), "0");
}

// The picture in the README: the results window after a run of the Sydney
// example, on its chart. Written only when UMBRASCOPE_UPDATE_SCREENSHOT=1.
TEST_F(ResultsTest, ScreenshotOnTheSydneyExample) {
  const std::string example = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/sydney-terrace/exchange/";
  // Sets up its own options in place of Open, as it needs another day and another folder. No save
  // dialog is given, because nothing is saved through one here.
  WindowOptions o;
  o.presenter = &presenter;
  o.today = [] { return QDate(2026, 6, 21); };
  o.programDir = program.path();
  w = std::make_unique<TfmShadowStats>(o);
  // Without the example folder the test falls back to the court exchange, so it still checks that
  // the window can be shown and grabbed.
  const std::string folder = FileExists(example + "ShStat.ini") ? example : exchange.path();
  ASSERT_TRUE(w->FormCreate(folder).ok());
  w->edFileName->setText(QString::fromStdString(work.file("sydney-terrace.csv")));
  // Ends the range on the day given as today.
  w->dtEndDate->setDateTime(QDateTime(QDate(2026, 6, 21), QTime(0, 0), Qt::UTC));
  w->cbSolarNoon->setChecked(true);
  RunToEnd();
  ASSERT_TRUE(presenter.HasFirstLine(kProcessingComplete));
  ASSERT_TRUE(R()->isVisible());
  R()->tabs->setCurrentIndex(1);
  R()->resize(860, 620);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(R()));
  const QPixmap shot = R()->grab();
  // A grabbed pixmap is measured in device pixels, so this holds at a device pixel ratio of 1.
  EXPECT_EQ(shot.size(), QSize(860, 620));
  // An ordinary test run stops at the size check and leaves the source tree untouched.
  if (qEnvironmentVariable("UMBRASCOPE_UPDATE_SCREENSHOT") == "1") {
    const QString target = QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs/screenshot-results.png");
    QDir().mkpath(QFileInfo(target).absolutePath());
    EXPECT_TRUE(shot.save(target, "PNG"));
  }
}

}  // namespace
}  // namespace umbra::ui
