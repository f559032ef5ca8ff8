/*
 * Shows the results of a run in a window with four tabs (summary table, shading chart, sun-hours
 * map, shadow snapshot) and saves the pictures. The constructor builds empty tabs and their
 * connections; SetResults then stores a run, fills the table and chart, and leaves map and
 * snapshot until their tab is in front. The date boxes list dates_ in order, so a box's index is
 * an index into it. ShowMap and ShowSnapshot give ImageView a function that draws for its size and
 * keep a separate figure for saving, so showing comes before saving.
 */
#include "ui/results.h"

#include <QAreaSeries>
#include <QBrush>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScatterSeries>
#include <QStyle>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/datetime.h"
#include "engine/worker.h"
#include "render/chart_model.h"
#include "render/render.h"
#include "ui/runcontrols.h"

namespace umbra::ui {

namespace {

// Returns the pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <typename W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QString Hours2(double h) { return QLocale().toString(h, 'f', 2); }

// "21 Jun 2026" in the user's language.
QString DateText(double dayNumber) {
  return QLocale().toString(DateOfDayNumber(dayNumber), QStringLiteral("d MMM yyyy"));
}

// The clock time of a date-time in whole minutes, as the result files show
// it (the time box shows no seconds).
QTime ClockOf(double dateTime) {
  // The seconds are dropped, not rounded: a decoded 12:30:59 gives 12:30.
  const CivilDateTime c = DecodeDateTime(dateTime);
  return QTime(c.hour, c.minute);
}

// For file names: the same in each language, as in 2026-06-21, and in date order when sorted by
// name.
QString IsoDate(double dayNumber) { return DateOfDayNumber(dayNumber).toString(Qt::ISODate); }

// A picture without a size, or with fewer pixels than its size needs (10 by 10 needs 100), becomes
// a null QImage, for which ImageView paints its placeholder. The sides are widened before they are
// multiplied, so a large picture does not overflow int.
QImage ToQImage(const render::Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.argb.size() < static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height))
    return QImage();
  // Cairo's ARGB32 is premultiplied 0xAARRGGBB per native 32-bit word, as is Qt's.
  const QImage view(reinterpret_cast<const uchar*>(img.argb.data()), img.width, img.height,
                    static_cast<qsizetype>(img.width) * 4, QImage::Format_ARGB32_Premultiplied);
  // The view only borrows the pixels of img. The deep copy lets the result outlive them, which the
  // callers need because they pass a picture that lasts for one expression.
  return view.copy();
}

// The real save dialog: asks before replacing, and gives a name without an
// extension the chosen filter's.
std::optional<QString> RunSaveDialog(QWidget* parent, const QString& title, const QString& suggested,
                                     const QStringList& filters) {
  QFileDialog dlg(parent, title);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters(filters);
  // Takes the letters of the first pattern in a filter: "PNG image (*.png)" gives "png". A filter
  // without such a pattern gives an empty suffix, and then nothing is appended to the name.
  static const QRegularExpression ext(QStringLiteral("\\*\\.(\\w+)"));
  const auto suffixOf = [](const QString& filter) {
    const QRegularExpressionMatch m = ext.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
  };
  const QFileInfo fi(suggested);
  dlg.setDirectory(fi.absolutePath());
  dlg.selectFile(fi.fileName());
  // The first filter is the fallback; one whose extension matches the suggested name, in either
  // case, replaces it. A suggested "map.svg" thus opens the dialog on the SVG filter.
  QString first = filters.isEmpty() ? QString() : filters.first();
  for (const QString& f : filters)
    if (suffixOf(f).compare(fi.suffix(), Qt::CaseInsensitive) == 0) first = f;
  dlg.selectNameFilter(first);
  dlg.setDefaultSuffix(suffixOf(first));
  // Keeps the appended extension in step with the filter: after a change to SVG, a typed "map"
  // becomes "map.svg". A name typed with its own extension keeps it.
  QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg,
                   [&dlg, suffixOf](const QString& f) { dlg.setDefaultSuffix(suffixOf(f)); });
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first();
}

// Lower case, so that "chart.PNG" passes the comparison with "png" in SaveChart.
QString ExtensionOf(const QString& path) { return QFileInfo(path).suffix().toLower(); }

const QStringList& PictureFilters() {
  // The order matters: the chart's two save buttons pick PNG as entry 0 and SVG as entry 1.
  static const QStringList f = {QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG drawing (*.svg)")};
  return f;
}

// The names the summary files, the pictures and the console program use too.
constexpr const char* kMapKindNames[3] = {"Existing (group 1)", "Existing + proposal", "Lost"};

// Decodes an index of the map box, so it must follow the order of kMapKindNames. An index other
// than 1 or 2, such as the -1 of an empty choice, gives Existing.
render::MapKind MapKindAt(int k) {
  return k == 1 ? render::MapKind::WithProposal : k == 2 ? render::MapKind::Lost : render::MapKind::Existing;
}

}  // namespace

// ---- helpers ----

std::vector<double> StudyDates(const StudySummary& summary, const std::vector<ResultRow>& rows) {
  // Dates come in order of first appearance, the summary's before those found only in rows: a
  // summary with days 10 and 20 and rows on 20 and 30 gives 10, 20, 30. The numbers are compared
  // exactly, so a day must have the same value in both sources to count once.
  std::vector<double> dates;
  std::set<double> seen;  // a year of one-minute steps has half a million rows
  const auto add = [&dates, &seen](double d) {
    if (seen.insert(d).second) dates.push_back(d);
  };
  for (const DateSummary& d : summary.dates) add(d.date);
  for (const ResultRow& r : rows) add(StudyDateOf(r));
  return dates;
}

constexpr double kSolarNoonMarkY = 92;  // its label then stays inside the plot, clear of the title

namespace {
// No chart text below 9 pt, whatever the chart theme's own fonts.
QFont Legible(QFont f) {
  // A QFont has its size in points or in pixels and reports -1 for the other, so at most one of
  // the two tests applies. 7 pt becomes 9 pt, 11 pt stays; 12 pixels are 9 pt at 96 dots per inch.
  constexpr double kMinPt = 9;
  if (f.pointSizeF() > 0 && f.pointSizeF() < kMinPt) f.setPointSizeF(kMinPt);
  if (f.pixelSize() > 0 && f.pixelSize() < 12) f.setPixelSize(12);
  return f;
}

// The colour of a line, as on the saved pictures.
QColor LineColour(render::ChartLineRole role) {
  // Combined leaves the switch for the return below it, which also serves a value outside the
  // three roles.
  switch (role) {
    case render::ChartLineRole::Existing: return QColor(QRgb(render::kLineExistingRgb));
    case render::ChartLineRole::Proposal: return QColor(QRgb(render::kLineProposalRgb));
    case render::ChartLineRole::Combined: break;
  }
  return QColor(QRgb(render::kLineCombinedRgb));
}
}  // namespace

// Rebuilds the chart in place, so it can be called again for each date chosen. The order is fixed:
// old series and axes go first, the new axes are added next, and the series come last because they
// can only be attached to axes the chart already has. Without rows there is no date, and NaN is
// passed on in its place.
void FillShadingChart(QChart* chart, const std::vector<ResultRow>& dateRows, bool twoGroups,
                      int step_min, const QString& title) {
  // the rows' own date: a step after midnight stays on its date's axis, after 24:00
  const double date = dateRows.empty() ? std::numeric_limits<double>::quiet_NaN() : StudyDateOf(dateRows.front());
  const render::ShadingChartModel m =
      render::MakeShadingChartModel(dateRows, date, twoGroups, std::string(), step_min);

  // Deletes the old series, whereas removeAxis below only hands an axis back to the caller, hence
  // the explicit delete there. The loop walks a list returned by value, so removing axes does not
  // disturb it.
  chart->removeAllSeries();
  for (QAbstractAxis* a : chart->axes()) {
    chart->removeAxis(a);
    delete a;
  }
  chart->setTitle(title);
  chart->legend()->setAlignment(Qt::AlignBottom);

  auto* axisX = new QCategoryAxis;
  axisX->setTitleText(QString::fromStdString(m.xLabel));
  // fewer labels than on the pictures: the chart is often narrower
  const double span = m.xMax - m.xMin;
  // A span of 8 hours is labelled every hour, 10 hours every second hour, 16.5 hours every third.
  const int labelStep = span <= 8 ? 1 : span <= 16 ? 2 : 3;
  for (const render::HourTick& t : render::HourTicks(m, labelStep)) {
    // a category's label must be unique; a day longer than 24 hours repeats a
    // clock time, told apart by a trailing space nobody sees
    QString label = QString::fromStdString(t.label);
    while (axisX->categoriesLabels().contains(label)) label += QLatin1Char(' ');
    axisX->append(label, t.hour);
  }
  // A category is a range, normally labelled in its middle. This puts the label at the range's
  // upper end, which is the hour of the tick.
  axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axisX->setStartValue(m.xMin);
  axisX->setRange(m.xMin, m.xMax);
  auto* axisY = new QValueAxis;
  axisY->setTitleText(QString::fromStdString(m.yLabel));
  axisY->setRange(m.yMin, m.yMax);
  // One more tick than steps: a range of 0 to 100 in steps of 20 has 5 steps and 6 ticks. Rounding
  // keeps a quotient such as 4.9999 from losing one.
  axisY->setTickCount(static_cast<int>(std::lround((m.yMax - m.yMin) / m.yStep)) + 1);
  axisY->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(axisX, Qt::AlignBottom);
  chart->addAxis(axisY, Qt::AlignLeft);
  chart->setTitleFont(Legible(chart->titleFont()));
  chart->legend()->setFont(Legible(chart->legend()->font()));
  for (QAbstractAxis* a : {static_cast<QAbstractAxis*>(axisX), static_cast<QAbstractAxis*>(axisY)}) {
    a->setLabelsFont(Legible(a->labelsFont()));
    a->setTitleFont(Legible(a->titleFont()));
  }

  // Adds a series and ties it to both axes; without them it would not follow their ranges. Legend
  // markers exist only once the series is on the chart, so hiding them comes last.
  const auto attach = [&](QAbstractSeries* s, bool inLegend) {
    chart->addSeries(s);
    s->attachAxis(axisX);
    s->attachAxis(axisY);
    if (!inLegend)
      for (QLegendMarker* mk : chart->legend()->markers(s)) mk->setVisible(false);
  };

  // The sun behind the face: one area series whose edge outlines every band.
  if (!m.behind.empty()) {
    // Each band adds four corners: bottom left, top left, top right, bottom right. Between two
    // bands the edge runs along the bottom, where the area has no height: with bands 5 to 7 and 18
    // to 20 nothing is filled from 7 to 18. One series therefore gives one legend entry for all
    // bands.
    auto* bandEdge = new QLineSeries;
    for (const render::HourBand& b : m.behind)
      *bandEdge << QPointF(b.from, m.yMin) << QPointF(b.from, m.yMax) << QPointF(b.to, m.yMax)
                << QPointF(b.to, m.yMin);
    auto* band = new QAreaSeries(bandEdge);
    // Ties the line's life to the area's, so that removeAllSeries on the next fill deletes both.
    bandEdge->setParent(band);
    band->setName(QString::fromStdString(m.behindLabel));
    band->setColor(QColor(160, 160, 170, 70));
    band->setBorderColor(QColor(160, 160, 170, 70));
    attach(band, true);
  }

  // One series per unbroken piece; the first of a line stands in the legend.
  for (const render::ChartLine& line : m.lines) {
    bool first = true;
    for (const std::vector<render::ChartPoint>& run : line.runs) {
      auto* s = new QLineSeries;
      s->setName(QString::fromStdString(line.name));
      QPen pen(LineColour(line.role));
      pen.setWidthF(2.0);
      pen.setStyle(line.dashed ? Qt::DashLine : Qt::SolidLine);
      s->setPen(pen);
      // A piece with a single point has no segment to draw and would be invisible without its
      // marker.
      s->setPointsVisible(line.markers || run.size() == 1);
      for (const render::ChartPoint& p : run) s->append(p.hour, p.pct);
      attach(s, first);
      first = false;
    }
  }

  if (m.solarNoon) {
    const double hour = *m.solarNoon;
    const QString name = QString::fromStdString(m.solarNoonLabel);
    auto* rule = new QLineSeries;
    rule->setName(name);
    QPen pen(QColor(0xb7, 0x79, 0x1f));
    pen.setStyle(Qt::DashLine);
    pen.setWidthF(1.5);
    rule->setPen(pen);
    *rule << QPointF(hour, m.yMin) << QPointF(hour, m.yMax);
    // Left out of the legend, as the scatter point below stands there under the same name.
    attach(rule, false);
    auto* mark = new QScatterSeries;
    mark->setName(name);
    mark->setColor(QColor(0xb7, 0x79, 0x1f));
    mark->setBorderColor(QColor(0xb7, 0x79, 0x1f));
    mark->setMarkerSize(9);
    // A single point on the line, there to carry the label and the legend entry.
    mark->append(hour, kSolarNoonMarkY);
    mark->setPointLabelsFormat(name);
    mark->setPointLabelsVisible(true);
    // Lets the label run past the edge of the plot when noon lies near it, instead of being cut
    // off.
    mark->setPointLabelsClipping(false);
    mark->setPointLabelsFont(Legible(mark->pointLabelsFont()));
    attach(mark, true);
  }
}

// ---- ImageView ----

ImageView::ImageView(QWidget* parent) : QWidget(parent), redraw_(new QTimer(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(200, 150);
  // once the size has settled: a large map takes a moment to draw
  redraw_->setSingleShot(true);
  redraw_->setInterval(100);
  connect(redraw_, &QTimer::timeout, this, &ImageView::drawNow);
}

// Replaces a drawn picture with a fixed one. Dropping the renderer matters: otherwise the next
// resize would draw the old picture over this one. A null image brings back the placeholder.
void ImageView::setImage(const QImage& image) {
  render_ = nullptr;
  redraw_->stop();
  image_ = image;
  updateGeometry();
  update();
}

// Draws at once, even when the view is hidden, so the picture is ready when this returns; later
// draws come from resizeEvent.
void ImageView::setRenderer(Renderer render) {
  render_ = std::move(render);
  drawNow();
  updateGeometry();
}

// Until a widget has been laid out or shown, its size() is only a default. 0 by 0 then tells the
// renderer that the size is not known yet, and the first real resize differs from it and causes a
// proper draw.
QSize ImageView::drawSize() const {
  return testAttribute(Qt::WA_Resized) || isVisible() ? size() : QSize(0, 0);
}

void ImageView::drawNow() {
  // A draw now makes a waiting one needless, so the same size is not drawn twice.
  redraw_->stop();
  if (!render_) return;
  // Kept for resizeEvent, which asks for a new draw only when the size differs from this one.
  drawnFor_ = drawSize();
  image_ = render_(drawnFor_);
  update();
}

void ImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Starting a running timer restarts it, so dragging the window through ten sizes in quick
  // succession gives one draw, 100 ms after the last. Until then paintEvent uses the old picture.
  if (render_ && drawSize() != drawnFor_) redraw_->start();
}

void ImageView::setPlaceholder(const QString& text) {
  placeholder_ = text;
  update();
}

QSize ImageView::sizeHint() const {
  // not the drawn picture's size, which follows the widget's
  if (render_) return QSize(900, 680);
  // A fixed picture asks for its own size with each side capped separately: 1200 by 500 gives 900
  // by 500.
  if (image_.isNull()) return QSize(480, 360);
  return image_.size().boundedTo(QSize(900, 680));
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  if (image_.isNull()) {
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
    return;
  }
  // Drawn for this size; shrunk to fit only below the picture's least size,
  // never enlarged.
  QSize target = image_.size();
  // An 800 by 600 picture in a 400 by 400 view shrinks to 400 by 300 and is drawn 50 below the
  // top; a 200 by 150 picture keeps its size and is centred at 100, 125.
  if (target.width() > width() || target.height() > height()) target.scale(size(), Qt::KeepAspectRatio);
  const QRect where(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2), target);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(where, image_);
}

// ---- the window ----

// The figures behind the pictures on show, kept so that a save writes the
// same picture; the snapshot's grid is built once per set of results.
struct TfmStudyResults::Pictures {
  // Empty until ShowMap has succeeded for these results; the tab handler takes that as the sign
  // that the map is still to be drawn.
  std::optional<render::Figure> map;
  // Shared with the renderer held by the view, so it lives as long as either needs it. Null means
  // that no snapshot has been shown yet.
  std::shared_ptr<const ShadowSnapshot> snapshot;
  std::optional<render::Figure> snapshotFigure;
  // Built by the first ShowSnapshot and reused for other dates and times, since it depends on the
  // surface and the speed but not on the time.
  std::optional<SampleGrid> grid;
};

TfmStudyResults::TfmStudyResults(QWidget* parent, ResultsOptions options)
    : QWidget(parent, Qt::Window), options_(std::move(options)), pictures_(std::make_unique<Pictures>()) {
  setObjectName(QStringLiteral("fmStudyResults"));
  setWindowTitle(QStringLiteral("Study results"));
  // A caller may bring its own way to choose a file; the dialog is the default. Once this is set,
  // AskAndSave can call the function without a test.
  if (!options_.chooseSaveFile)
    options_.chooseSaveFile = [this](const QString& title, const QString& suggested, const QStringList& filters) {
      return RunSaveDialog(this, title, suggested, filters);
    };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  lblIncomplete = Named(new QLabel(this), "lblIncomplete");
  lblIncomplete->setWordWrap(true);
  lblIncomplete->setVisible(false);
  column->addWidget(lblIncomplete);
  tabs = Named(new QTabWidget(this), "tabs");
  column->addWidget(tabs, 1);
  // The order of these calls is the order of the tabs. The tab handlers they connect do nothing
  // until SetResults has set has_.
  BuildSummaryTab();
  BuildChartTab();
  BuildMapTab();
  BuildSnapshotTab();
  resize(860, 620);
}

// Defined here because the unique_ptr can delete Pictures only where that type is complete.
TfmStudyResults::~TfmStudyResults() = default;

void TfmStudyResults::BuildSummaryTab() {
  auto* page = new QWidget(tabs);
  page->setObjectName(QStringLiteral("tsSummary"));
  auto* col = new QVBoxLayout(page);
  tblSummary = Named(new QTableWidget(page), "tblSummary");
  // The date and three groups of three figures. FillSummary computes its columns from this order,
  // so the headings below and its arrays must change together.
  tblSummary->setColumnCount(10);
  tblSummary->setHorizontalHeaderLabels(
      {QStringLiteral("Date"), QStringLiteral("Existing\n(group 1)\nfull"), QStringLiteral("Existing\n(group 1)\nhalf"),
       QStringLiteral("Existing\n(group 1)\nany"), QStringLiteral("Existing +\nproposal\nfull"),
       QStringLiteral("Existing +\nproposal\nhalf"), QStringLiteral("Existing +\nproposal\nany"),
       QStringLiteral("Lost\nfull"), QStringLiteral("Lost\nhalf"), QStringLiteral("Lost\nany")});
  tblSummary->verticalHeader()->setVisible(false);
  tblSummary->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblSummary->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblSummary->setAlternatingRowColors(true);
  // Columns as wide as their texts; the table as tall as its rows (a long
  // study scrolls), with the explanation right below it.
  tblSummary->horizontalHeader()->setMinimumSectionSize(64);
  tblSummary->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  tblSummary->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  col->addWidget(tblSummary);
  lblThresholds = Named(new QLabel(page), "lblThresholds");
  lblThresholds->setWordWrap(true);
  col->addWidget(lblThresholds);
  col->addStretch(1);
  tabs->addTab(page, QStringLiteral("Summary"));
}

void TfmStudyResults::BuildChartTab() {
  auto* page = new QWidget(tabs);
  page->setObjectName(QStringLiteral("tsChart"));
  auto* col = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  cbChartDate = Named(new QComboBox(page), "cbChartDate");
  cbChartDate->setMinimumContentsLength(12);
  btnSaveChartPng = Named(new QPushButton(QStringLiteral("Save PNG…"), page), "btnSaveChartPng");
  btnSaveChartSvg = Named(new QPushButton(QStringLiteral("Save SVG…"), page), "btnSaveChartSvg");
  top->addWidget(new QLabel(QStringLiteral("Date"), page));
  top->addWidget(cbChartDate);
  top->addStretch(1);
  top->addWidget(btnSaveChartPng);
  top->addWidget(btnSaveChartSvg);
  col->addLayout(top);
  // The view takes ownership of the chart; later fills reuse this one chart.
  chartView = Named(new QChartView(new QChart, page), "chartView");
  chartView->setRenderHint(QPainter::Antialiasing);
  chartView->setMinimumSize(400, 280);
  col->addWidget(chartView, 1);
  tabs->addTab(page, QStringLiteral("Chart"));

  connect(cbChartDate, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0) ShowChartOfDate(i);
  });
  // Evaluated at each click, so the name carries the date then chosen, as in
  // "shading-chart-2026-06-21.png". Without a valid choice the word "date" stands in its place.
  const auto chartName = [this](const char* ext) {
    const int i = cbChartDate->currentIndex();
    const QString day = i >= 0 && i < static_cast<int>(dates_.size()) ? IsoDate(dates_[static_cast<std::size_t>(i)])
                                                                       : QStringLiteral("date");
    return QStringLiteral("shading-chart-") + day + QLatin1String(ext);
  };
  connect(btnSaveChartPng, &QPushButton::clicked, this, [this, chartName] {
    // The button only sets the filter and the suggested name. SaveChart goes by the extension of
    // the chosen path, so a name ending in .svg writes an SVG from here too.
    AskAndSave(QStringLiteral("Save Chart"), chartName(".png"), {PictureFilters()[0]}, &TfmStudyResults::SaveChart);
  });
  connect(btnSaveChartSvg, &QPushButton::clicked, this, [this, chartName] {
    AskAndSave(QStringLiteral("Save Chart"), chartName(".svg"), {PictureFilters()[1]}, &TfmStudyResults::SaveChart);
  });
}

void TfmStudyResults::BuildMapTab() {
  auto* page = new QWidget(tabs);
  page->setObjectName(QStringLiteral("tsMaps"));
  auto* col = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  cbMapKind = Named(new QComboBox(page), "cbMapKind");
  // Filled before the connection below, so that the first item becoming current does not call
  // ShowMap.
  for (const char* k : kMapKindNames) cbMapKind->addItem(QString::fromLatin1(k));
  btnSaveMap = Named(new QPushButton(QStringLiteral("Save map…"), page), "btnSaveMap");
  top->addWidget(new QLabel(QStringLiteral("Map"), page));
  top->addWidget(cbMapKind);
  top->addStretch(1);
  top->addWidget(btnSaveMap);
  col->addLayout(top);
  imgMap = Named(new ImageView(page), "imgMap");
  col->addWidget(imgMap, 1);
  tabs->addTab(page, QStringLiteral("Sun-hours maps"));

  connect(cbMapKind, &QComboBox::currentIndexChanged, this, [this](int k) {
    if (k >= 0) ShowMap(MapKindAt(k));
  });
  // Drawn when first looked at: a large map takes a moment.
  connect(tabs, &QTabWidget::currentChanged, this, [this, page](int) {
    // Coming back to the tab keeps the map already drawn; new results clear it and the next visit
    // draws again.
    if (has_ && tabs->currentWidget() == page && !pictures_->map) ShowMap(MapKindAt(cbMapKind->currentIndex()));
  });
  connect(btnSaveMap, &QPushButton::clicked, this, [this] {
    const std::string name = render::SunMapFileName(MapKindAt(cbMapKind->currentIndex()));
    AskAndSave(QStringLiteral("Save Map"), QString::fromStdString(name), PictureFilters(), &TfmStudyResults::SaveMap);
  });
}

void TfmStudyResults::BuildSnapshotTab() {
  auto* page = new QWidget(tabs);
  page->setObjectName(QStringLiteral("tsSnapshot"));
  auto* col = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  cbSnapDate = Named(new QComboBox(page), "cbSnapDate");
  cbSnapDate->setMinimumContentsLength(12);
  teSnapTime = Named(new QTimeEdit(page), "teSnapTime");
  teSnapTime->setDisplayFormat(QStringLiteral("HH:mm"));
  teSnapTime->setTime(QTime(12, 0));
  cbShowPoints = Named(new QCheckBox(QStringLiteral("Show sample points"), page), "cbShowPoints");
  btnShowSnapshot = Named(new QPushButton(QStringLiteral("Show"), page), "btnShowSnapshot");
  btnSaveSnapshot = Named(new QPushButton(QStringLiteral("Save picture…"), page), "btnSaveSnapshot");
  top->addWidget(new QLabel(QStringLiteral("Date"), page));
  top->addWidget(cbSnapDate);
  top->addSpacing(8);
  top->addWidget(new QLabel(QStringLiteral("Time"), page));
  top->addWidget(teSnapTime);
  top->addSpacing(8);
  top->addWidget(cbShowPoints);
  top->addWidget(btnShowSnapshot);
  top->addStretch(1);
  top->addWidget(btnSaveSnapshot);
  col->addLayout(top);
  imgSnapshot = Named(new ImageView(page), "imgSnapshot");
  imgSnapshot->setPlaceholder(QStringLiteral("Choose a date and a time and press Show."));
  col->addWidget(imgSnapshot, 1);
  lblSnapshot = Named(new QLabel(page), "lblSnapshot");
  lblSnapshot->setWordWrap(true);
  col->addWidget(lblSnapshot);
  tabs->addTab(page, QStringLiteral("Shadow snapshot"));

  connect(btnShowSnapshot, &QPushButton::clicked, this, &TfmStudyResults::ShowSnapshot);
  // A picture once shown follows the date, time and points chosen, so that
  // it never stands under a choice it does not show.
  const auto redraw = [this] {
    // Before the first picture there is nothing to keep in step, so changing a box then draws
    // nothing.
    if (has_ && pictures_->snapshot) ShowSnapshot();
  };
  connect(cbSnapDate, &QComboBox::currentIndexChanged, this, redraw);
  connect(teSnapTime, &QTimeEdit::timeChanged, this, redraw);
  connect(cbShowPoints, &QCheckBox::toggled, this, redraw);
  connect(btnSaveSnapshot, &QPushButton::clicked, this, [this] {
    // Named after the snapshot on show, not after the boxes: 12:30 on 21 June 2026 gives
    // "snapshot-2026-06-21-1230.png". The plain name serves when there is none.
    QString name = QStringLiteral("snapshot.png");
    if (pictures_->snapshot)
      name = QStringLiteral("snapshot-") + IsoDate(DateOf(pictures_->snapshot->time)) + QLatin1Char('-') +
             ClockOf(pictures_->snapshot->time).toString(QStringLiteral("HHmm")) + QStringLiteral(".png");
    AskAndSave(QStringLiteral("Save Picture"), name, PictureFilters(), &TfmStudyResults::SaveSnapshot);
  });
  // The first visit shows the snapshot at the time already set, so the tab
  // is never empty when a run has results.
  connect(tabs, &QTabWidget::currentChanged, this, [this, page](int) {
    if (has_ && tabs->currentWidget() == page && !pictures_->snapshot) ShowSnapshot();
  });
}

// Replaces the run on show; it may be called again for a later one. The summary and the rows must
// be set, as they are read without a test, while the sun map may be missing.
void TfmStudyResults::SetResults(StudyResults results) {
  results_ = std::move(results);
  has_ = true;
  // Drops the old figures and the old grid together, so that neither a save nor a new snapshot can
  // use data of the previous run.
  pictures_ = std::make_unique<Pictures>();
  dates_ = StudyDates(*results_.summary, *results_.rows);

  lblIncomplete->setText(QStringLiteral(
      "The run did not finish: these results cover the time steps before it ended."));
  lblIncomplete->setVisible(!results_.complete);

  FillSummary();

  // Clearing and refilling the boxes would otherwise raise a change for each new current item and
  // draw the chart more than once. The signals stay blocked to the end of the function, so the
  // chart is drawn by the direct call below.
  QSignalBlocker blockChart(cbChartDate), blockSnap(cbSnapDate);
  cbChartDate->clear();
  cbSnapDate->clear();
  for (double d : dates_) {
    cbChartDate->addItem(DateText(d));
    cbSnapDate->addItem(DateText(d));
  }
  cbChartDate->setCurrentIndex(dates_.empty() ? -1 : 0);
  cbSnapDate->setCurrentIndex(dates_.empty() ? -1 : 0);
  // Without dates, index 0 is out of range, which empties the chart and disables its save buttons.
  ShowChartOfDate(0);

  // The snapshot starts at the first date's solar noon when the run marked
  // it, else at the middle step of that date.
  QTime start(12, 0);
  if (!dates_.empty()) {
    const std::vector<ResultRow> first = RowsOfDate(*results_.rows, dates_.front());
    // With 9 rows this is index 4, the fifth. A row marked as solar noon replaces it, the last one
    // if several are marked. A date that has a summary but no rows leaves the start at 12:00.
    const ResultRow* pick = first.empty() ? nullptr : &first[first.size() / 2];
    for (const ResultRow& r : first)
      if (r.solarNoon) pick = &r;
    if (pick) start = ClockOf(pick->time);
  }
  // This box is not blocked, but its handler does nothing here because the new Pictures has no
  // snapshot yet.
  teSnapTime->setTime(start);
  // Also drops the old renderer, so that a resize cannot bring back a picture of the previous run.
  imgSnapshot->setImage(QImage());
  lblSnapshot->clear();
  btnSaveSnapshot->setEnabled(false);
  btnShowSnapshot->setEnabled(!dates_.empty());

  // The map may be absent or present without content; both leave the view on its placeholder.
  const bool haveMap = results_.sunMap && !results_.sunMap->empty();
  cbMapKind->setEnabled(haveMap);
  btnSaveMap->setEnabled(haveMap);
  imgMap->setPlaceholder(QStringLiteral("No sun-hours map for this run: its counters were left out."));
  imgMap->setImage(QImage());

  // The pictures are drawn when their tab is first looked at.
  const QString current = tabs->currentWidget() ? tabs->currentWidget()->objectName() : QString();
  // A tab already in front raises no currentChanged, so its picture has to be drawn from here.
  if (current == QLatin1String("tsMaps")) ShowMap(MapKindAt(cbMapKind->currentIndex()));
  if (current == QLatin1String("tsSnapshot")) ShowSnapshot();
}

void TfmStudyResults::FillSummary() {
  const StudySummary& s = *results_.summary;
  // One row for each date and one for the total.
  tblSummary->setRowCount(static_cast<int>(s.dates.size()) + 1);
  const auto fill = [this](int row, const QString& label, const DateSummary& d, bool bold) {
    const SunHours* groups[3] = {&d.existing, &d.with_proposal, &d.lost};
    auto* first = new QTableWidgetItem(label);
    tblSummary->setItem(row, 0, first);
    for (int g = 0; g < 3; ++g) {
      const double v[3] = {groups[g]->full, groups[g]->half, groups[g]->any};
      for (int k = 0; k < 3; ++k) {
        auto* item = new QTableWidgetItem(Hours2(v[k]));
        // The cell's text is rounded to two decimals; the full value stays with the item.
        item->setData(Qt::UserRole, v[k]);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Column 0 is the date. The half figure of the second group (g = 1, k = 1) lands in column
        // 1 + 3 + 1 = 5.
        tblSummary->setItem(row, 1 + g * 3 + k, item);
      }
    }
    if (bold)
      for (int c = 0; c < 10; ++c) {
        // Works on items already placed in the row, so the bold pass has to come after the
        // filling.
        QFont f = tblSummary->item(row, c)->font();
        f.setBold(true);
        tblSummary->item(row, c)->setFont(f);
      }
  };
  int row = 0;
  for (const DateSummary& d : s.dates) fill(row++, DateText(d.date), d, false);
  fill(row, QStringLiteral("Total"), s.total, true);
  // The nine figures share one width, so the three groups read as a grid.
  tblSummary->resizeColumnsToContents();
  int width = 0;
  for (int c = 1; c < 10; ++c) width = std::max(width, tblSummary->columnWidth(c));
  for (int c = 1; c < 10; ++c) tblSummary->setColumnWidth(c, width);
  // As wide as its cells, with room for a scroll bar when the study has
  // many dates; as tall as its rows, or what the window has.
  const int frame = 2 * tblSummary->frameWidth();
  int w = frame;
  // The total counts as a row, so the extra width comes in from 12 dates on.
  if (tblSummary->rowCount() > 12) w += tblSummary->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tblSummary);
  int h = frame + tblSummary->horizontalHeader()->sizeHint().height();
  for (int c = 0; c < 10; ++c) w += tblSummary->columnWidth(c);
  for (int r = 0; r < tblSummary->rowCount(); ++r) h += tblSummary->rowHeight(r);
  // The column widths must be final by now, as their sum fixes the table's width. The height is
  // only an upper limit, so a low window can still make the table scroll.
  tblSummary->setFixedWidth(w);
  tblSummary->setMaximumHeight(h);

  QString text = QStringLiteral(
                     "Hours of direct sun on the face, each time step counting as %1. "
                     "Full: the face is entirely lit; half: at least half of it is lit; any: some part of "
                     "it is lit. Steps with the sun below the minimum altitude or behind the face count "
                     "as not lit. Existing (group 1): the existing objects alone; Existing + proposal: "
                     "with the proposal (group 2) added; Lost: Existing (group 1) minus Existing + proposal.")
                     .arg(results_.step_min == 1 ? QStringLiteral("1 minute")
                                                 : QStringLiteral("%1 minutes").arg(results_.step_min));
  if (!results_.twoGroups)
    text += QStringLiteral(" The study has no new objects (group 2), so nothing is lost.");
  lblThresholds->setText(text);
}

void TfmStudyResults::ShowChartOfDate(int index) {
  if (!has_ || index < 0 || index >= static_cast<int>(dates_.size())) {
    // Any index without a date ends here, with an empty chart and no title. The step is raised to
    // at least 1, since it may still be 0 when there are no results.
    FillShadingChart(chartView->chart(), {}, results_.twoGroups, std::max(1, results_.step_min), QString());
    btnSaveChartPng->setEnabled(false);
    btnSaveChartSvg->setEnabled(false);
    return;
  }
  const double date = dates_[static_cast<std::size_t>(index)];
  FillShadingChart(chartView->chart(), RowsOfDate(*results_.rows, date), results_.twoGroups,
                   std::max(1, results_.step_min),
                   QStringLiteral("Shaded share of the face on ") + DateText(date));
  btnSaveChartPng->setEnabled(true);
  btnSaveChartSvg->setEnabled(true);
}

void TfmStudyResults::ShowMap(render::MapKind kind) {
  // Cleared first, so that leaving early also leaves no older map for SaveMap to write.
  pictures_->map.reset();
  if (!has_ || !results_.sunMap || results_.sunMap->empty()) {
    imgMap->setImage(QImage());
    return;
  }
  // Built without a size, unlike the one in the renderer below; this is the figure SaveMap writes,
  // whatever the size of the window.
  render::Figure fig = render::SunMapFigure(*results_.sunMap, results_.face, kind, results_.caption);
  // on screen laid out for the space the view has; saved at the figure's own size
  imgMap->setRenderer([map = results_.sunMap, face = results_.face, k = kind,
                       caption = results_.caption](QSize size) {
    // Runs once inside setRenderer and again after each settled resize. It works on captured
    // values, not on the window's members, so a late redraw still shows the map, kind and caption
    // of this call.
    return ToQImage(render::RenderImage(render::SunMapFigure(*map, face, k, caption, {size.width(), size.height()})));
  });
  pictures_->map = std::move(fig);
}

void TfmStudyResults::ShowSnapshot() {
  const int index = cbSnapDate->currentIndex();
  if (!has_ || index < 0 || index >= static_cast<int>(dates_.size())) return;
  if (!pictures_->grid) {
    SampleGrid grid;
    ScanContext scan;
    // On failure the grid is not kept, so the next attempt builds it again, and a snapshot already
    // on show stays. The message is made from the same local grid, which therefore has to last
    // until then.
    if (!BuildRunGrid(grid, results_.scene.Surface, results_.speed, scan)) {
      Fail(QString::fromStdString(GridMemoryMessage(grid, results_.speed)));
      return;
    }
    pictures_->grid = std::move(grid);
  }
  // A date-time is the day number plus the fraction of the day: 12:00 is 43,200,000 ms of
  // 86,400,000 and adds 0.5, 18:00 adds 0.75.
  const double time =
      dates_[static_cast<std::size_t>(index)] + teSnapTime->time().msecsSinceStartOfDay() / 86400000.0;
  auto snap = std::make_shared<ShadowSnapshot>(SnapshotAtTime(results_.site, results_.scene, results_.minAltitude, *pictures_->grid, time));
  // As with the map, a figure without a given size is kept for saving, while the renderer below
  // lays out its own for the view.
  render::Figure fig = render::SnapshotFigure(*snap, results_.face, cbShowPoints->isChecked(), results_.caption);
  imgSnapshot->setRenderer([snap, face = results_.face, points = cbShowPoints->isChecked(),
                            caption = results_.caption](QSize size) {
    return ToQImage(render::RenderImage(render::SnapshotFigure(*snap, face, points, caption, {size.width(), size.height()})));
  });
  // The renderer took its own share of the pointer above, so moving snap away here does not take
  // the snapshot from it.
  pictures_->snapshot = std::move(snap);
  pictures_->snapshotFigure = std::move(fig);
  btnSaveSnapshot->setEnabled(true);

  const ShadowSnapshot& s = *pictures_->snapshot;
  const QLocale loc;
  QString line = teSnapTime->time().toString(QStringLiteral("HH:mm")) + QStringLiteral(" on ") +
                 cbSnapDate->currentText() + QStringLiteral(": the sun at altitude ") +
                 loc.toString(s.altitude, 'f', 1) + QChar(0x00B0) + QStringLiteral(", azimuth ") +
                 loc.toString(s.azimuth, 'f', 1) + QChar(0x00B0) + QStringLiteral(". ");
  // WrongFace has its own sentence and is tested first; any other failure is reported as having no
  // sample point. The percentages are given only when the processing succeeded.
  if (s.result == TProcessResult::WrongFace)
    line += QStringLiteral("The sun is behind the face.");
  else if (s.result != TProcessResult::ProcessOK)
    line += QStringLiteral("No sample point lies inside the face.");
  else if (results_.twoGroups)
    line += QStringLiteral("Shaded: existing (group 1) %1 %, proposal (group 2) %2 %, existing + proposal %3 %.")
                .arg(loc.toString(s.pctA, 'f', 1), loc.toString(s.pctB, 'f', 1), loc.toString(s.pctTot, 'f', 1));
  else
    line += QStringLiteral("Shaded: %1 %.").arg(loc.toString(s.pctA, 'f', 1));
  // Added after whichever sentence was chosen, as the picture is drawn even for a time that a run
  // would leave out.
  if (s.belowMinimum) line += QStringLiteral(" The sun is below the minimum altitude: a run does not count this time.");
  lblSnapshot->setText(line);
}

// ---- saving ----

void TfmStudyResults::Fail(const QString& text) { options_.presenter->Show(this, MessageKind::Error, text); }

// The way all save buttons take: ask for a path, then hand it to the given member function. That
// function reports its own failures, so only its result is needed here.
void TfmStudyResults::AskAndSave(const QString& title, const QString& name, const QStringList& filters,
                                 bool (TfmStudyResults::*save)(const QString&)) {
  // Without a remembered folder the dialog starts in the current directory.
  const QString folder = results_.saveFolder.isEmpty() ? QStringLiteral(".") : results_.saveFolder;
  const std::optional<QString> chosen = options_.chooseSaveFile(title, folder + QLatin1Char('/') + name, filters);
  if (!chosen || chosen->isEmpty()) return;
  // The folder is remembered only after a save that worked. It is part of results_, so the next
  // SetResults replaces it with the one that comes with the new run.
  if ((this->*save)(*chosen)) results_.saveFolder = QFileInfo(*chosen).absolutePath();
}

bool TfmStudyResults::SaveChart(const QString& path) {
  const QString ext = ExtensionOf(path);
  // The extension alone decides the format, so a name with another one, or with none, is refused
  // before a file is opened.
  if (ext != QLatin1String("png") && ext != QLatin1String("svg")) {
    Fail(QStringLiteral("The chart was not saved:\r\n\r\n") + path +
         QStringLiteral("\r\n\r\nChoose a name ending in .png or .svg."));
    return false;
  }
  // Through a temporary file beside the target, so a failure leaves nothing
  // half-written and an older file as it was.
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok && ext == QLatin1String("png")) {
    // Takes the view as it is on screen, so the picture has the view's current size.
    ok = chartView->grab().save(&file, "PNG");
  } else if (ok) {
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(chartView->size());
    // The view box has the size of the view in pixels, so the view paints in its own coordinates
    // without scaling.
    svg.setViewBox(QRect(QPoint(0, 0), chartView->size()));
    svg.setTitle(QStringLiteral("Shading chart"));
    svg.setDescription(chartView->chart()->title());
    QPainter painter;
    ok = painter.begin(&svg);
    if (ok) {
      chartView->render(&painter);
      // The painter has to end before the commit below, because the generator completes its output
      // only then.
      ok = painter.end();
    }
  }
  // Only this puts the temporary file in the target's place; a failure up to here has not touched
  // the target.
  if (ok) ok = file.commit();
  if (!ok) {
    // The reason is read before the cancelling, so that the message tells of the failure itself.
    const QString why = file.errorString();
    file.cancelWriting();
    Fail(QStringLiteral("The chart could not be saved:\r\n\r\n") + path + QStringLiteral("\r\n\r\n") + why);
  }
  return ok;
}

bool TfmStudyResults::SaveMap(const QString& path) {
  if (!pictures_->map) {
    Fail(QStringLiteral("There is no sun-hours map to save."));
    return false;
  }
  // Writes the figure kept by the last ShowMap, which has its own size and not the size on screen.
  const Status saved = render::SaveFigure(*pictures_->map, path.toStdString());
  if (!saved.ok()) Fail(QString::fromStdString(saved.message()));
  return saved.ok();
}

bool TfmStudyResults::SaveSnapshot(const QString& path) {
  if (!pictures_->snapshotFigure) {
    Fail(QStringLiteral("There is no snapshot to save: press Show first."));
    return false;
  }
  // Date, time and points are those of the last snapshot drawn, since the figure was kept at that
  // moment.
  const Status saved = render::SaveFigure(*pictures_->snapshotFigure, path.toStdString());
  if (!saved.ok()) Fail(QString::fromStdString(saved.message()));
  return saved.ok();
}

}  // namespace umbra::ui
