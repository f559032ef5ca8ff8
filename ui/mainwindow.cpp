/*
 * Builds the main window, turns its controls into a run plan and drives one worker at a time.
 * Process passes the plan to StartRun and keeps the returned worker in ProcessThread; the worker's
 * calls arrive through host_ at the Host methods, which move the progress bar, then release the
 * worker and hand its results to the results window. rs_ holds the open study and is shared with
 * the run, so OpenStudy refuses to replace it meanwhile. Settings are read in FormCreate before
 * the study is loaded, and written once in FormDestroy.
 */
#include "ui/mainwindow.h"

#include <filesystem>
#include <system_error>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/fileutil.h"
#include "core/textfmt.h"
#include "engine/prepare.h"
#include "engine/progress.h"
#include "engine/schedule.h"
#include "engine/session.h"
#include "exchange/intake.h"
#include "exchange/report.h"
#include "output/target.h"
#include "scene/scene_study.h"
#include "render/chart_model.h"
#include "solar/sitetext.h"
#include "ui/about.h"
#include "ui/assessment.h"
#include "ui/datepicker.h"
#include "ui/fileexists.h"
#include "ui/pagecontrol.h"
#include "ui/results.h"
#include "ui/settings.h"

namespace umbra::ui {

namespace {

// Degrees offered in the Min Altitude menu. Each number becomes the data and the object name of
// its item, so 5 gives miMinAlt5, and the tick is placed by comparing that data with the current
// altitude.
constexpr std::array<int, 7> kMinAltitudeItems = {1, 2, 3, 4, 5, 7, 10};

// The program's icon: the sun over a wall and the shadow it casts.
QIcon ProgramIcon() {
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 190, 30));
  p.drawEllipse(QPointF(18, 18), 12, 12);
  p.setBrush(QColor(120, 120, 130, 170));
  // The shadow starts at x 34, inside the wall's span of 30 to 38, and the wall is drawn after it,
  // so the two join at the foot without a gap.
  p.drawPolygon(QPolygonF({QPointF(34, 58), QPointF(62, 58), QPointF(62, 44), QPointF(46, 30)}));
  p.setBrush(QColor(90, 60, 40));
  p.drawRect(QRectF(30, 22, 8, 36));
  return QIcon(pm);
}

QLabel* NamedLabel(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

// Returns the same pointer with its own type, so that a widget can be made, named and assigned in
// one expression. The object name is what findChild looks for.
template <typename W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Gives the index of the first entry equal to text apart from case, or -1. RestoreSettings raises
// the -1 to 0, so a saved text that is no longer in the list selects the first entry.
int FindTextNoCase(const QComboBox* box, const QString& text) {
  for (int i = 0; i < box->count(); ++i)
    if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// The real output-file dialog.
std::optional<QString> RunOutputFileDialog(QWidget* parent, const QString& dir, const QString& name,
                                           bool excelFilter) {
  QFileDialog dlg(parent);
  SetUpOutputFileDialog(dlg, dir, name, excelFilter);
  // Cancelling and accepting without a file both give nullopt, which SpeedButton1Click takes as
  // leaving the name box as it is.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first();
}

// Places window on owner's screen, within its available area: centred on
// owner where it fits, shrunk where the area is smaller than the window.
void PlaceOnScreenOf(QWidget* window, const QWidget* owner) {
  // A window without a screen falls back to the primary one; with no screen at all the window
  // stays where it is.
  const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame around the client area is known once the window was shown.
  const QRect frame = window->frameGeometry(), client = window->geometry();
  const int frameW = frame.width() - client.width(), frameH = frame.height() - client.height();
  // resize sets the client area, so the frame is taken off the room first: an available height of
  // 1080 with 30 of frame leaves at most 1050 for the client.
  window->resize(window->size().boundedTo(QSize(area.width() - frameW, area.height() - frameH)));
  QRect outer(QPoint(0, 0), window->size() + QSize(frameW, frameH));
  outer.moveCenter(owner->frameGeometry().center());
  // QRect's right() is left + width - 1, hence the + 1: in an area from 0 to 1919, a window 400
  // wide may start at 1520 at most. The inner max keeps the upper bound from falling below the
  // lower one, which std::clamp requires, when a minimum size leaves the window wider than the
  // area.
  outer.moveLeft(std::clamp(outer.left(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
  outer.moveTop(std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  window->move(outer.topLeft());  // a window's position is its frame's
}

}  // namespace

void SetUpOutputFileDialog(QFileDialog& dlg, const QString& dir, const QString& name, bool excelFirst) {
  dlg.setWindowTitle(QStringLiteral("Output File"));
  dlg.setDirectory(dir);
  // A file to write: "Save", and no question about replacing, since the
  // existing-file prompt asks what to do with it at Start.
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
  // The chosen type's files first; the other type stays one choice away.
  dlg.setNameFilters(excelFirst ? QStringList{ExcelFilterEntry(), CsvFilterEntry()}
                                : QStringList{CsvFilterEntry(), ExcelFilterEntry()});
  dlg.selectNameFilter(excelFirst ? ExcelFilterEntry() : CsvFilterEntry());
  // An empty file name box gives an empty name, and then nothing is preselected.
  if (!name.isEmpty()) dlg.selectFile(name);
}

// Fills in the options the caller left empty, then builds the menus, the controls and the dialogs.
// No study is read here: FormCreate does that and needs all the widgets to exist.
TfmShadowStats::TfmShadowStats(WindowOptions options)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      options_(std::move(options)),
      presenter_(options_.presenter),
      host_(this, this) {
  setObjectName(QStringLiteral("fmShadowStats"));
  // presenter_ is a plain pointer that the results and assessment windows receive too. A presenter
  // passed in must therefore outlive this window; the fallback is owned by ownPresenter_ for that
  // reason.
  if (!presenter_) {
    ownPresenter_ = std::make_unique<QtMessagePresenter>();
    presenter_ = ownPresenter_.get();
  }
  if (options_.programDir.empty()) options_.programDir = ProgramDir();
  // Set before the About dialog is created below, because that dialog is given options_.openUrl as
  // it stands at that moment.
  if (!options_.openUrl) options_.openUrl = [](const QUrl& u) { return QDesktopServices::openUrl(u); };
  if (!options_.chooseOutputFile)
    options_.chooseOutputFile = [this](const QString& dir, const QString& name, bool excel) {
      return RunOutputFileDialog(this, dir, name, excel);
    };
  setWindowTitle(QStringLiteral("Umbrascope"));
  setWindowIcon(ProgramIcon());
  BuildMenu();
  BuildControls();
  BuildStudyView();
  fmFileExists = new TfmFileExists(this);
  fmAbout = new TfmAbout(this, options_.openUrl);
  ResultsOptions ro;
  ro.presenter = presenter_;
  ro.chooseSaveFile = options_.chooseSaveFile;
  fmResults = new TfmStudyResults(this, std::move(ro));
}

// The worker has to end first: it works on rs_, whose groups FormDestroy clears. FormDestroy in
// turn reads the settings from the widgets, which still exist while this body runs.
TfmShadowStats::~TfmShadowStats() {
  StopAndWaitForWorker();
  FormDestroy();
}

// options_.today can fix the date. Both the start date set in FormCreate and the year of the key
// dates come from here.
QDate TfmShadowStats::Today() const { return options_.today ? options_.today() : QDate::currentDate(); }

// The order is part of the saved settings: picker k goes with UseDates[k] and Dates[k], and with
// entry k of the key dates. Another order would put saved dates into the wrong pickers.
std::array<CheckedDatePicker*, 8> TfmShadowStats::pickers() const {
  return {DateTimePicker1, DateTimePicker2, DateTimePicker3, DateTimePicker4,
          DateTimePicker5, DateTimePicker6, DateTimePicker7, DateTimePicker8};
}

void TfmShadowStats::BuildMenu() {
  File1 = Named(menuBar()->addMenu(QStringLiteral("File")), "File1");
  Open1 = Named(File1->addAction(QStringLiteral("Open…")), "Open1");
  Open1->setShortcut(QKeySequence::Open);
  Open1->setToolTip(QStringLiteral("Open a scene file (.json) or an exchange folder (its ShStat.ini)"));
  connect(Open1, &QAction::triggered, this, &TfmShadowStats::Open1Click);
  Recent1 = Named(File1->addMenu(QStringLiteral("Recent Studies")), "Recent1");
  Assessment1 = Named(File1->addAction(QStringLiteral("Assessment…")), "Assessment1");
  Assessment1->setToolTip(QStringLiteral("Judge a scene's faces by sunlight rules"));
  connect(Assessment1, &QAction::triggered, this, &TfmShadowStats::Assessment1Click);

  QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
  options->setObjectName(QStringLiteral("Options"));
  miDebug = Named(options->addAction(QStringLiteral("Show Debug Messages")), "miDebug");
  miDebug->setCheckable(true);
  // triggered comes from the user's choice and not from setChecked, so RestoreSettings can tick
  // the item without running the handler, and has to set controls_ itself.
  connect(miDebug, &QAction::triggered, this, &TfmShadowStats::Options1Click);

  MinAltitude1 = Named(options->addMenu(QStringLiteral("Min Altitude")), "MinAltitude1");
  minAltitudeGroup = new QActionGroup(this);
  // Optional exclusivity: a saved altitude that is none of the items checks none.
  minAltitudeGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int deg : kMinAltitudeItems) {
    QAction* a = MinAltitude1->addAction(QString::number(deg) + QChar(0x00B0));
    a->setObjectName(QStringLiteral("miMinAlt%1").arg(deg));
    a->setCheckable(true);
    a->setData(deg);
    minAltitudeGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, deg] { MinAltitudeClick(deg); });
  }

  moBlankLines = Named(options->addAction(QStringLiteral("Blank Line Between Dates")), "moBlankLines");
  moBlankLines->setCheckable(true);
  // Neither RestoreSettings nor FormDestroy touches this item, so it starts out ticked in each
  // session. PlanFromControls reads it directly.
  moBlankLines->setChecked(true);

  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("Help"));
  About1 = Named(help->addAction(QStringLiteral("About")), "About1");
  connect(About1, &QAction::triggered, this, &TfmShadowStats::About1Click);
  ReferenceManual1 = Named(help->addAction(QStringLiteral("Reference Manual")), "ReferenceManual1");
  connect(ReferenceManual1, &QAction::triggered, this, &TfmShadowStats::ReferenceManual1Click);
}

// Creates the widgets from top to bottom in one column and connects the user's controls only at
// the end, so the initial values set on the way run no handlers.
void TfmShadowStats::BuildControls() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(8, 6, 8, 8);
  column->setSpacing(6);

  // Location.
  gbLocation = Named(new QGroupBox(QStringLiteral("----"), central), "gbLocation");
  auto* loc = new QVBoxLayout(gbLocation);
  loc->setSpacing(2);
  lblLongLat = Named(NamedLabel(QStringLiteral("----"), gbLocation), "lblLongLat");
  lblTimeZone = Named(NamedLabel(QStringLiteral("----"), gbLocation), "lblTimeZone");
  lblDS = Named(NamedLabel(QStringLiteral("----"), gbLocation), "lblDS");
  lblDS->setWordWrap(true);
  lblInPlane = Named(NamedLabel(QString(), gbLocation), "lblInPlane");
  lblInPlane->setWordWrap(true);
  lblInPlane->setVisible(false);
  loc->addWidget(lblLongLat);
  loc->addWidget(lblTimeZone);
  loc->addWidget(lblDS);
  loc->addWidget(lblInPlane);
  column->addWidget(gbLocation);

  // Dates.
  pcDateTime = Named(new ButtonPageControl(central), "pcDateTime");
  auto* range = new QWidget(pcDateTime);
  range->setObjectName(QStringLiteral("tsDateRange"));
  auto* rg = new QGridLayout(range);
  rg->setContentsMargins(0, 0, 0, 0);
  const QString dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
  dtStartDate = Named(new QDateTimeEdit(range), "dtStartDate");
  dtEndDate = Named(new QDateTimeEdit(range), "dtEndDate");
  for (QDateTimeEdit* e : {dtStartDate, dtEndDate}) {
    e->setTimeSpec(Qt::UTC);  // day arithmetic without the machine's clock changes
    e->setCalendarPopup(true);
    e->setDisplayFormat(dateFormat);
    e->setDateRange(QDate(1900, 1, 1), QDate(9999, 12, 31));
  }
  // These values last only until FormCreate, which puts today's date into the start, keeping its
  // midnight, and copies the start over the stop when the stop date is earlier.
  dtStartDate->setDateTime(QDateTime(QDate(2020, 3, 9), QTime(0, 0), Qt::UTC));
  dtEndDate->setDateTime(QDateTime(QDate(2020, 3, 9), QTime(14, 9, 4), Qt::UTC));
  btn1Year = Named(new QPushButton(QStringLiteral("One Year"), range), "btn1Year");
  btn1Year->setAutoDefault(false);
  cbFrequency = Named(new QComboBox(range), "cbFrequency");
  // PlanFromControls passes an entry's index to FrequencyAt, while the settings store its text.
  // Reordering the entries would change what a choice means; rewording one would lose a saved
  // choice, which then becomes Every Day.
  cbFrequency->addItems({QStringLiteral("Every Day"), QStringLiteral("Every Second Day"), QStringLiteral("Weekly"),
                         QStringLiteral("Monthly")});
  rg->addWidget(NamedLabel(QStringLiteral("Start Date"), range), 0, 0);
  rg->addWidget(dtStartDate, 0, 1);
  rg->addWidget(NamedLabel(QStringLiteral("Stop Date"), range), 1, 0);
  rg->addWidget(dtEndDate, 1, 1);
  rg->addWidget(btn1Year, 1, 2);
  rg->addWidget(NamedLabel(QStringLiteral("Day Frequency"), range), 2, 0);
  rg->addWidget(cbFrequency, 2, 1, 1, 2);
  rg->setColumnStretch(1, 1);
  // The empty fourth row takes the spare height, so the fields stay together at the top of the
  // page.
  rg->setRowStretch(3, 1);

  auto* specific = new QWidget(pcDateTime);
  specific->setObjectName(QStringLiteral("tsSpecificDates"));
  auto* sg = new QGridLayout(specific);
  sg->setContentsMargins(0, 0, 0, 0);
  sg->setVerticalSpacing(2);
  auto* buttons = new QHBoxLayout;
  Button1 = Named(new QPushButton(QStringLiteral("Solstice / Equinox"), specific), "Button1");
  Button2 = Named(new QPushButton(QStringLiteral("Select All"), specific), "Button2");
  Button3 = Named(new QPushButton(QStringLiteral("Clear All"), specific), "Button3");
  for (QPushButton* b : {Button1, Button2, Button3}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  sg->addLayout(buttons, 0, 0, 1, 2);
  // Addresses of the eight members, so that one loop can create the pickers and still fill the
  // named pointers that pickers() returns.
  CheckedDatePicker** targets[8] = {&DateTimePicker1, &DateTimePicker2, &DateTimePicker3, &DateTimePicker4,
                                   &DateTimePicker5, &DateTimePicker6, &DateTimePicker7, &DateTimePicker8};
  for (int i = 0; i < 8; ++i) {
    auto* p = new CheckedDatePicker(specific);
    p->setObjectName(QStringLiteral("DateTimePicker%1").arg(i + 1));
    *targets[i] = p;
    // Row 0 holds the buttons, hence the 1 +: for i = 5, DateTimePicker6, the row is 1 + 5 / 2 = 3
    // and the column 5 % 2 = 1.
    sg->addWidget(p, 1 + i / 2, i % 2);  // four rows of two
  }
  // The date range must be added first: index 0 is read as a date range by PlanFromControls,
  // RestoreSettings and FormDestroy, and anything else as the specific dates.
  pcDateTime->addPage(range, QStringLiteral("Date Range"), QStringLiteral("tsDateRangeButton"));
  pcDateTime->addPage(specific, QStringLiteral("Specific Dates"), QStringLiteral("tsSpecificDatesButton"));
  column->addWidget(pcDateTime);

  // Daily time window and step.
  auto* times = new QFormLayout;
  times->setContentsMargins(0, 0, 0, 0);
  times->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  cbStartTime = Named(new QComboBox(central), "cbStartTime");
  // The order of both time lists matters, since StartBoundAt, StopBoundAt and TimeChangeCorrection
  // are given the index of the entry and not its text.
  cbStartTime->addItems(StartTimeEntries());
  cbStopTime = Named(new QComboBox(central), "cbStopTime");
  cbStopTime->addItems(StopTimeEntries());
  cbStopTime->setProperty("tag", 1);
  cbStartTime->setProperty("tag", 0);
  cbStartTime->setMaxVisibleItems(20);
  cbStopTime->setMaxVisibleItems(20);
  times->addRow(QStringLiteral("Start Time each Day"), cbStartTime);
  times->addRow(QStringLiteral("Stop Time each Day"), cbStopTime);
  auto* interval = new QHBoxLayout;
  SEInterval = Named(new QSpinBox(central), "SEInterval");
  // The value goes into the plan's step_min unchanged, so the lower limit keeps a step of zero out
  // of the schedule.
  SEInterval->setRange(1, 120);
  SEInterval->setValue(15);
  interval->addWidget(SEInterval);
  interval->addWidget(NamedLabel(QStringLiteral("Minutes"), central));
  interval->addStretch(1);
  times->addRow(QStringLiteral("Time Interval"), interval);
  column->addLayout(times);
  cbSolarNoon = Named(new QCheckBox(QStringLiteral("Anchor around Solar Noon"), central), "cbSolarNoon");
  column->addWidget(cbSolarNoon);

  // Output file.
  gbFile = Named(new QGroupBox(QStringLiteral("Output File"), central), "gbFile");
  auto* fileCol = new QVBoxLayout(gbFile);
  auto* kinds = new QHBoxLayout;
  rbCSV = Named(new QRadioButton(QStringLiteral("CSV"), gbFile), "rbCSV");
  rbExcel = Named(new QRadioButton(QStringLiteral("Excel"), gbFile), "rbExcel");
  rbCSV->setChecked(true);
  kinds->addWidget(rbCSV);
  kinds->addWidget(rbExcel);
  kinds->addStretch(1);
  fileCol->addLayout(kinds);
  auto* nameRow = new QHBoxLayout;
  edFileName = Named(new QLineEdit(gbFile), "edFileName");
  SpeedButton1 = Named(new QToolButton(gbFile), "SpeedButton1");
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  SpeedButton1->setToolTip(QStringLiteral("Output File"));
  nameRow->addWidget(edFileName, 1);
  nameRow->addWidget(SpeedButton1);
  fileCol->addLayout(nameRow);
  cbWriteSummary = Named(new QCheckBox(QStringLiteral("Write sun-hours summary"), gbFile), "cbWriteSummary");
  cbWriteSummary->setToolTip(
      QStringLiteral("A Summary sheet in the workbook, or NAME.summary.csv beside the CSV file"));
  fileCol->addWidget(cbWriteSummary);
  column->addWidget(gbFile);

  // Speed / accuracy.
  auto* gbSpeed = Named(new QGroupBox(QStringLiteral("Speed / Accuracy"), central), "gbSpeedAccuracy");
  auto* speedCol = new QVBoxLayout(gbSpeed);
  tbSpeedAccuracy = Named(new QSlider(Qt::Horizontal, gbSpeed), "tbSpeedAccuracy");
  // The position from 0 to 9 becomes the plan's SpeedSetting as it is, with no conversion between.
  tbSpeedAccuracy->setRange(0, 9);
  tbSpeedAccuracy->setValue(5);
  tbSpeedAccuracy->setPageStep(1);
  tbSpeedAccuracy->setTickPosition(QSlider::TicksBelow);
  tbSpeedAccuracy->setTickInterval(1);
  speedCol->addWidget(tbSpeedAccuracy);
  auto* ends = new QHBoxLayout;
  ends->addWidget(NamedLabel(QStringLiteral("Fastest"), gbSpeed));
  ends->addStretch(1);
  ends->addWidget(NamedLabel(QStringLiteral("Most Accurate"), gbSpeed));
  speedCol->addLayout(ends);
  column->addWidget(gbSpeed);

  // Run buttons, and below Start the results of the last run.
  auto* runRow = new QGridLayout;
  runRow->setVerticalSpacing(4);
  btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), central), "btnCancel");
  btnStop = Named(new QPushButton(QStringLiteral("Stop"), central), "btnStop");
  btnStart = Named(new QPushButton(QStringLiteral("Start"), central), "btnStart");
  btnStop->setEnabled(false);
  btnStart->setDefault(true);
  int at = 0;
  for (QPushButton* b : {btnCancel, btnStop, btnStart}) {
    runRow->addWidget(b, 0, at);
    runRow->setColumnStretch(at++, 1);
  }
  btnResults = Named(new QPushButton(QStringLiteral("Results…"), central), "btnResults");
  btnResults->setAutoDefault(false);
  // Enabled only by CollectResults, once a run has delivered everything the results window needs;
  // opening another study disables it again.
  btnResults->setEnabled(false);
  btnResults->setToolTip(QStringLiteral("Sun hours, shading chart, sun-hours maps and shadow snapshots of the last run"));
  // Row 1, column 2 is the cell below Start, the third button placed by the loop.
  runRow->addWidget(btnResults, 1, 2);
  column->addLayout(runRow);

  // Progress of the run: the date being processed and the time left.
  pbProgress = Named(new QProgressBar(central), "pbProgress");
  // UpdateProgress multiplies the finished fraction by the same kProgressSteps, so a fraction of 1
  // fills the bar exactly.
  pbProgress->setRange(0, kProgressSteps);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(true);
  pbProgress->setFormat(QString());
  column->addWidget(pbProgress);
  // Runs only during a run: Process starts it once a worker exists, and HostButtonsIdle stops it.
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(1000);  // the time left moves between dates too
  connect(progressTimer_, &QTimer::timeout, this, &TfmShadowStats::UpdateProgress);

  // Status memo: takes the extra height. Lines are not wrapped, so a debug
  // line's values stay on the line of their time.
  memDebug = Named(new QPlainTextEdit(central), "memDebug");
  memDebug->setReadOnly(true);
  memDebug->setLineWrapMode(QPlainTextEdit::NoWrap);
  memDebug->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  memDebug->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memDebug->setFocusPolicy(Qt::ClickFocus);  // skipped by Tab
  memDebug->setMinimumHeight(90);
  column->addWidget(memDebug, 1);

  setCentralWidget(central);
  setMinimumWidth(330);
  resize(340, 800);

  connect(btnStart, &QPushButton::clicked, this, &TfmShadowStats::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfmShadowStats::btnStopClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmShadowStats::btnCancelClick);
  connect(Button1, &QPushButton::clicked, this, &TfmShadowStats::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfmShadowStats::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TfmShadowStats::Button3Click);
  connect(btn1Year, &QPushButton::clicked, this, &TfmShadowStats::btn1YearClick);
  connect(SpeedButton1, &QToolButton::clicked, this, &TfmShadowStats::SpeedButton1Click);
  // One signal for both buttons: they are exclusive.
  connect(rbExcel, &QRadioButton::toggled, this, &TfmShadowStats::OutputTypeChanged);
  connect(btnResults, &QPushButton::clicked, this, &TfmShadowStats::btnResultsClick);
  // activated: only the user's choices, so the handler's own correction
  // raises no further change.
  connect(cbStartTime, &QComboBox::activated, this, [this] { cbTimeChange(TimeListTag::Start); });
  connect(cbStopTime, &QComboBox::activated, this, [this] { cbTimeChange(TimeListTag::Stop); });

  // Enter starts, Esc cancels, as the window's default and cancel buttons;
  // a disabled button does not answer.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
  auto* enter2 = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  for (QShortcut* s : {enter, enter2})
    connect(s, &QShortcut::activated, this, [this] {
      if (btnStart->isEnabled()) btnStart->click();
    });
  connect(esc, &QShortcut::activated, this, [this] {
    if (btnCancel->isEnabled()) btnCancel->click();
  });
}

// ---- start-up and shutdown ----

std::string StudyFromChosenFile(const QString& file) {
  const QFileInfo info(file);
  // An exchange folder is picked by its settings file, but the study is the folder itself: a file
  // named kSettingsFile in /jobs/a gives that folder, while /jobs/a.json gives its own absolute
  // path.
  if (info.fileName().compare(QString::fromLatin1(kSettingsFile), Qt::CaseInsensitive) == 0)
    return NormaliseExchangeFolder(info.absolutePath().toStdString());
  return info.absoluteFilePath().toStdString();
}

// Writes only to its two arguments, so a caller can load into locals and keep the open study when
// this fails. scene is set for a scene argument alone, and is then set even if Open fails.
Status TfmShadowStats::LoadStudy(const std::string& study, Study& into, std::unique_ptr<SceneStudy>& scene) const {
  if (!IsSceneArgument(study)) return ReadExchangeFolder(study, into);
  scene = std::make_unique<SceneStudy>();
  return scene->Open(study, into);
}

void TfmShadowStats::ShowStudy() {
  // The name is set before the type button: if the check changes the type, OutputTypeChanged runs
  // at once and must find the new study's name in the box, not the last one's.
  edFileName->setText(QString::fromStdString(SuggestedOutputFile(rs_)));
  (SuggestsWorkbook(rs_) ? rbExcel : rbCSV)->setChecked(true);

  // The flag says whether the memo is still empty. After OpenStudy it is not, because the "Opened"
  // line has been written by then.
  if (controls_.debug())
    for (const std::string& line : ShowDebugData(rs_, memDebug->document()->isEmpty()))
      AppendMemo(DecodeText(line));

  FillLocationBox();
  setWindowTitle(StudyWindowTitle(DecodeText(studyPath_)));
  ShowStudyView();
}

// Makes the path absolute, so an entry of the recent list does not depend on the folder the
// program was started from. It has to run before ShowStudy, which takes the window title from
// studyPath_.
void TfmShadowStats::RememberStudy(const std::string& study) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(study, ec);
  // The error_code overload throws nothing for a path that cannot be resolved; the text is then
  // kept as it was given.
  studyPath_ = ec ? study : absolute.string();
  recentStudies_ = WithRecentStudy(recentStudies_, studyPath_);
  FillRecentMenu();
}

void TfmShadowStats::FillRecentMenu() {
  Recent1->clear();
  int k = 0;
  for (const std::string& study : recentStudies_) {
    QAction* a = Recent1->addAction(DecodeText(study));
    a->setObjectName(QStringLiteral("miRecent%1").arg(++k));
    // The lambda holds its own copy of the path, since opening a study replaces the list that the
    // loop variable refers to.
    connect(a, &QAction::triggered, this, [this, study] { OpenStudy(study); });
  }
  Recent1->setEnabled(!recentStudies_.empty());
}

// Second half of the start-up, called with the study to show. The settings come first: ShowStudy
// needs the debug choice, and RememberStudy adds to the restored recent list, which a later
// RestoreSettings would overwrite. If the study cannot be read, the error is returned with
// dataValid_ still unset.
Status TfmShadowStats::FormCreate(const std::string& study) {
  rs_.TransformHist.clear();
  rs_.AlreadyTransformed = false;

  RestoreSettings();

  const Status intake = LoadStudy(study, rs_, scene_);
  if (!intake.ok()) return intake;
  dataValid_ = true;
  RememberStudy(study);
  ShowStudy();

  // Only the date part is replaced, so the time stays midnight and the value stays in UTC. With
  // today as 5 June 2031, the stop of 9 March 2020 lies earlier, and both fields end up at 5 June
  // 2031, 00:00.
  QDateTime start = dtStartDate->dateTime();
  start.setDate(Today());
  dtStartDate->setDateTime(start);
  // The form's stop date lies years back: a first Start must not be refused
  // for a range the user never chose.
  if (dtEndDate->date() < start.date()) dtEndDate->setDateTime(start);
  btnStart->setFocus();  // Enter starts; the dates are not half-selected on opening
  return Status::OK();
}

void TfmShadowStats::RestoreSettings() {
  settingsReadPath_ =
      options_.settingsReadPath.empty() ? SettingsReadPath(options_.programDir) : options_.settingsReadPath;
  IniFile ini;
  if (!ini.Load(settingsReadPath_).ok()) ini = IniFile();  // unreadable: every default
  const UserSettings s = ReadUserSettings(ini);

  // The run reads the altitude from controls_ and not from the menu, so both are set; the ticks
  // alone would have no effect on it.
  controls_.setMinAltitude(s.MinAltitude);
  for (QAction* a : minAltitudeGroup->actions()) a->setChecked(a->data().toInt() == s.MinAltitude);
  pcDateTime->setCurrentIndex(s.DateRange ? 0 : 1);
  controls_.setDebug(s.ShowDebugInfo);
  miDebug->setChecked(s.ShowDebugInfo);
  cbStartTime->setCurrentIndex(std::max(0, FindTextNoCase(cbStartTime, s.StartTime)));
  cbStopTime->setCurrentIndex(std::max(0, FindTextNoCase(cbStopTime, s.StopTime)));
  SEInterval->setValue(s.Interval);  // the box clamps to 1..120
  cbFrequency->setCurrentIndex(std::max(0, FindTextNoCase(cbFrequency, s.Frequency)));
  cbWriteSummary->setChecked(s.WriteSummary);
  recentStudies_ = s.RecentStudies;
  FillRecentMenu();

  // The key dates are the pickers' dates whenever no saved date replaces
  // them; the exchange data is not read yet, so they are taken at UTC.
  FillKeyDates(Today().year(), 0.0);
  // The first saved date stands for the whole set: without it, neither dates nor ticks are taken
  // over and the key dates remain. With it, a later date that is missing leaves the key date in
  // its picker, although the saved tick is still applied.
  if (s.Dates[0]) {
    const auto ps = pickers();
    for (size_t k = 0; k < 8; ++k) {
      ps[k]->setChecked(s.UseDates[k]);
      if (s.Dates[k]) ps[k]->setDate(*s.Dates[k]);  // a date out of range keeps the previous one
    }
  }
  // Set last, so FormDestroy never writes back controls that were only partly restored.
  settingsRestored_ = true;
}

bool TfmShadowStats::OpenStudy(const std::string& study) {
  // the worker holds the study's lists and reads its folder: no other study while it runs
  if (runActive_ || Running()) {
    // runActive_ is already set while StartRun works, before ProcessThread holds a worker, so a
    // study cannot be swapped during the existing-file question either.
    presenter_->Show(this, MessageKind::Warning,
                     QStringLiteral("A run is in progress.\r\nStop it, or wait for it to end, before opening "
                                    "another study."));
    return false;
  }
  // The new study is loaded into locals, so a failed load leaves the open study, its results and
  // the memo as they were. Nothing of the window changes until the moves below.
  Study fresh;
  std::unique_ptr<SceneStudy> scene;
  const Status st = LoadStudy(study, fresh, scene);
  if (!st.ok()) {
    presenter_->Show(this, MessageKind::Error,
                     QStringLiteral("The study could not be opened:\r\n") + DecodeText(st.message()));
    return false;
  }
  rs_ = std::move(fresh);
  scene_ = std::move(scene);  // an earlier scene's folder goes
  // the results belong to the study they were computed for
  fmResults->hide();
  btnResults->setEnabled(false);
  // Called before the memo line and ShowStudy, as both use the studyPath_ it sets.
  RememberStudy(study);
  // nothing of the last study's run stays on show
  memDebug->clear();
  runCompleted_ = false;
  // A fresh state, so that a later UpdateProgress cannot bring back the last run's dates or
  // fraction.
  progress_ = RunProgress();
  pbProgress->setValue(0);
  pbProgress->setFormat(QString());
  AppendMemo(QStringLiteral("Opened ") + DecodeText(studyPath_));
  ShowStudy();
  return true;
}

void TfmShadowStats::Open1Click() {
  QString dir;
  if (!studyPath_.empty()) {
    // A folder path ending in a slash takes two steps: /jobs/a/ gives /jobs/a and then /jobs. A
    // scene at /jobs/s.json reaches /jobs in one.
    const QFileInfo current(QString::fromStdString(studyPath_));
    // a folder's parent, where its neighbours are; a scene's own folder
    dir = IsSceneArgument(studyPath_) ? current.absolutePath() : QFileInfo(current.absolutePath()).absolutePath();
  }
  // Stays empty when the user cancels, and the open study is then left alone.
  std::optional<QString> chosen;
  if (options_.chooseStudy) {
    chosen = options_.chooseStudy(dir);
  } else {
    QFileDialog dlg(this, QStringLiteral("Open Study"), dir);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters({QStringLiteral("Scene files and exchange folders (*.json ShStat.ini)"),
                        QStringLiteral("All files (*)")});
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) chosen = dlg.selectedFiles().front();
  }
  if (chosen && !chosen->isEmpty()) OpenStudy(StudyFromChosenFile(*chosen));
}

void TfmShadowStats::FillLocationBox() {
  gbLocation->setTitle(DecodeText(LocationCaption(rs_.City, rs_.Country)));
  lblLongLat->setText(QString::fromStdString(PositionLabel(rs_.Longitude, rs_.Latitude)));
  // The zone's name follows in brackets only when the study has one, so no empty pair of brackets
  // appears.
  lblTimeZone->setText(QString::fromStdString(formatTimeZone(rs_.TimeZone) +
                                               (rs_.ZoneName.empty() ? "" : " (" + rs_.ZoneName + ")")));
  lblDS->setText(QString::fromStdString(DaylightSavingLabel(rs_.DS_Start_Ndx, rs_.DS_End_Ndx)));
  // Said only when there are such polygons: most studies have none.
  const InPlaneCounts inPlane = CountInFacePlane(rs_);
  lblInPlane->setText(QString::fromStdString(InPlaneLabel(inPlane)));
  lblInPlane->setVisible(inPlane.group1 + inPlane.group2 > 0);
}

void TfmShadowStats::FormDestroy() {
  // Runs its body once, however often it is called; a second pass would save again from a study
  // that has already been cleared.
  if (destroyed_) return;
  destroyed_ = true;
  rs_.TransformHist.clear();
  // Only a start-up that got past the exchange data saves: an invalid start
  // changed nothing worth keeping.
  if (settingsRestored_ && dataValid_) {
    UserSettings s;
    s.MinAltitude = controls_.minAltitude();
    s.ShowDebugInfo = controls_.debug();
    s.StartTime = cbStartTime->currentText();
    s.StopTime = cbStopTime->currentText();
    s.Interval = SEInterval->value();
    s.Frequency = cbFrequency->currentText();
    s.DateRange = pcDateTime->currentIndex() == 0;
    s.WriteSummary = cbWriteSummary->isChecked();
    s.RecentStudies = recentStudies_;
    const auto ps = pickers();
    // All eight dates are stored, ticked or not, so a date the user entered survives being
    // unticked. RestoreSettings needs the first of them to accept any.
    for (size_t k = 0; k < 8; ++k) {
      s.UseDates[k] = ps[k]->checked();
      s.Dates[k] = ps[k]->date();
    }
    const std::string path =
        options_.settingsWritePath.empty() ? SettingsWritePath(options_.programDir) : options_.settingsWritePath;
    // An empty path means there is nowhere to write, and the settings are dropped without a
    // message.
    if (!path.empty()) {
      // The present file is loaded and updated rather than started from nothing; only when it
      // cannot be read does the new one begin empty.
      IniFile ini;
      if (!ini.Load(path).ok()) ini = IniFile();
      WriteUserSettings(ini, s);
      const Status saved = ini.Save(path);
      // The program ends all the same; the settings are merely not kept.
      if (!saved.ok()) qWarning("Umbrascope: settings not saved: %s", saved.message().c_str());
    }
  }
  rs_.Group1.clear();
  rs_.Group2.clear();
}

// The close is always accepted, but only after the worker has ended, so the event may take as long
// as the run needs to stop. The destructor's later call then finds no worker and returns at once.
void TfmShadowStats::closeEvent(QCloseEvent* event) {
  StopAndWaitForWorker();
  fmResults->close();
  if (fmAssessment) fmAssessment->close();  // stops its run and waits
  event->accept();
}

// Asks the run to stop, then waits on the window's own thread while still serving the worker's
// calls. Blocking in Join straight away could leave the worker waiting for a call that this thread
// no longer answers.
void TfmShadowStats::StopAndWaitForWorker() {
  if (!ProcessThread) return;
  controls_.requestStop();
  // Makes HostRunEnded return early. Without it, that call could arrive inside processEvents below
  // and reset ProcessThread while this loop is still using it.
  host_.SetClosing(true);
  // The worker's status lines and end-of-run calls still come here; serve
  // them (without user input) until the worker has closed the output.
  while (!ProcessThread->Finished()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // processEvents returns as soon as nothing is pending, so the short sleep keeps the loop from
    // using a whole core while the worker finishes.
    if (!ProcessThread->Finished()) QThread::msleep(5);
  }
  ProcessThread->Join();
  ProcessThread.reset();
  // Released only after the join, so that no other run can take the output file while this worker
  // may still write to it.
  runOutputLock_.Release();
  // Serves calls posted after the loop's last pass. closing is still set here, so a late
  // end-of-run call neither collects results nor opens a question.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Called directly as well, in case the worker's own call did not come; a second call does no
  // harm because runActive_ is then already false.
  HostButtonsIdle();
  host_.SetClosing(false);
}

// ---- run controls ----

void TfmShadowStats::btnStartClick() {
  // A worker whose end-of-run call never arrived is released here, so it
  // cannot block every later Start.
  if (ProcessThread && ProcessThread->Finished()) {
    ProcessThread->Join();
    ProcessThread.reset();
    runOutputLock_.Release();
  }
  if (Running()) return;
  Process();
}

// Only a request: the run ends when the worker notices it, and the buttons change back in
// HostButtonsIdle, not here.
void TfmShadowStats::btnStopClick() { controls_.requestStop(); }

void TfmShadowStats::btnCancelClick() { close(); }

// Fills all eight pickers, replacing the user's dates and ticks. setDate refuses a day outside the
// pickers' range, so for the year 2019 the old dates would stay while the ticks still change.
void TfmShadowStats::FillKeyDates(int year, double timeZone) {
  const KeyDatePickers k = FillKeyDatePickers(year, timeZone);
  const auto ps = pickers();
  for (size_t i = 0; i < 8; ++i) {
    ps[i]->setDate(DateOfDayNumber(k.dates[i]));
    ps[i]->setChecked(k.checked[i]);
  }
}

// Uses the study's time zone, because the calendar day depends on it: an equinox at 20:00 UTC
// falls on the next day ten hours further east.
void TfmShadowStats::Button1Click() { FillKeyDates(Today().year(), rs_.TimeZone); }

void TfmShadowStats::Button2Click() {
  for (CheckedDatePicker* p : pickers()) p->setChecked(true);
}

void TfmShadowStats::Button3Click() {
  for (CheckedDatePicker* p : pickers()) p->setChecked(false);
}

void TfmShadowStats::btn1YearClick() { dtEndDate->setDateTime(OneYearLater(dtStartDate->dateTime())); }

void TfmShadowStats::cbTimeChange(TimeListTag changed) {
  const int s = cbStartTime->currentIndex();
  const int e = cbStopTime->currentIndex();
  // No value means the pair is acceptable. Otherwise the value is the index for the list the user
  // has just changed; the other list keeps its choice. The message comes first, so the refused
  // time is still visible behind it.
  const std::optional<int> fix = TimeChangeCorrection(s, e, changed);
  if (!fix) return;
  presenter_->Show(this, MessageKind::Error, QString::fromLatin1(kStopBeforeStartTime));
  (changed == TimeListTag::Stop ? cbStopTime : cbStartTime)->setCurrentIndex(*fix);
}

void TfmShadowStats::Options1Click() { controls_.setDebug(miDebug->isChecked()); }

void TfmShadowStats::MinAltitudeClick(int degrees) {
  controls_.setMinAltitude(degrees);
  // Choosing the checked item again keeps it checked.
  for (QAction* a : minAltitudeGroup->actions()) a->setChecked(a->data().toInt() == degrees);
}

void TfmShadowStats::SpeedButton1Click() {
  const QString current = edFileName->text();
  QString dir, name;
  if (!current.isEmpty()) {
    // For out/a.csv this gives the folder out and the name a.csv; for a bare a.csv the folder is
    // ".", the current one.
    const QFileInfo fi(current);
    dir = fi.path();
    name = fi.fileName();
  }
  const std::optional<QString> chosen = options_.chooseOutputFile(dir, name, rbExcel->isChecked());
  if (!chosen) return;
  // Set before the type button, because checking it may run OutputTypeChanged on the text in the
  // box. If the type stays the same, no signal comes, which is why a name without a dot is
  // completed separately below.
  edFileName->setText(*chosen);
  (ExcelChoiceForChosenFile(*chosen, rbExcel->isChecked()) ? rbExcel : rbCSV)->setChecked(true);
  // A name typed without an extension gets the chosen type's.
  if (!QFileInfo(*chosen).fileName().contains(QLatin1Char('.')))
    edFileName->setText(NameForOutputType(*chosen, rbExcel->isChecked()));
}

void TfmShadowStats::OutputTypeChanged() {
  const QString name = edFileName->text();
  const QString fitting = NameForOutputType(name, rbExcel->isChecked());
  // A name that already fits is not set again, since setText would also move the cursor and drop
  // the undo history.
  if (fitting != name) edFileName->setText(fitting);
}

void TfmShadowStats::ReferenceManual1Click() {
  // The two parts are joined without a separator, so programDir has to end with one.
  const std::string manual = options_.programDir + "Umbrascope.pdf";
  if (!FileExists(manual)) {
    presenter_->Show(this, MessageKind::Error, QString::fromLatin1(kManualNotFound));
    return;
  }
  const QString path = QString::fromStdString(manual);
  // Without a PDF viewer the desktop opens nothing: say so rather than seem
  // to ignore the menu.
  if (!options_.openUrl(QUrl::fromLocalFile(path)))
    presenter_->Show(this, MessageKind::Error, ManualNotOpenedMessage(path));
}

void TfmShadowStats::About1Click() { fmAbout->exec(); }

void TfmShadowStats::Assessment1Click() {
  // Created at the first use and kept from then on, so it returns with its last state. Until then
  // the pointer is null, which closeEvent tests.
  if (!fmAssessment) {
    AssessmentOptions ao;
    ao.presenter = presenter_;
    ao.programDir = options_.programDir;
    fmAssessment = new TfmAssessment(this, std::move(ao));
    ConnectAssessmentToView();
  }
  // the open study when it is a scene file the window does not show yet; an
  // exchange folder lists no faces: the window then opens a scene itself
  if (IsSceneArgument(studyPath_) && fmAssessment->scenePath() != studyPath_ && !fmAssessment->Running())
    fmAssessment->LoadScene(studyPath_, /*quiet=*/true);
  PlaceOnScreenOf(fmAssessment, this);
  fmAssessment->show();
  fmAssessment->raise();
  fmAssessment->activateWindow();
}

void TfmShadowStats::btnResultsClick() {
  // Also called by HostRunEnded after a completed run. Without results there is nothing to show,
  // and the window stays closed.
  if (!fmResults->hasResults()) return;
  PlaceOnScreenOf(fmResults, this);
  fmResults->show();
  // Placed again once shown: only now is the size of its frame known.
  if (!screen()->availableGeometry().contains(fmResults->frameGeometry())) PlaceOnScreenOf(fmResults, this);
  fmResults->raise();
  fmResults->activateWindow();
}

// ---- Start ----

void TfmShadowStats::Process() {
  // A workbook in a file named ".csv" (or the reverse) is refused before
  // anything is looked at.
  if (ExtensionContradictsType(edFileName->text(), rbExcel->isChecked())) {
    presenter_->Show(this, MessageKind::Error, ExtensionMismatchMessage(edFileName->text(), rbExcel->isChecked()));
    return;
  }
  // From here on every return must restore the cursor first, as the two refusals below do;
  // otherwise the wait cursor would stay over the whole program.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  runCompleted_ = false;

  StartRequest req;
  req.plan = PlanFromControls();
  req.output.usingExcel = rbExcel->isChecked();
  // A bare name goes beside the study, not into whatever folder the
  // program was started from; the box shows where.
  const QString resolved = OutputBesideStudy(edFileName->text(), DecodeText(studyPath_));
  if (resolved != edFileName->text()) edFileName->setText(resolved);
  req.output.FileName = edFileName->text().toStdString();
  req.output.dataDir = options_.programDir;
  req.output.summaryFile = cbWriteSummary->isChecked();
  // The results window shows what the run collects.
  req.output.keepSummary = req.output.keepSunMap = req.output.keepRows = true;
  req.dumpDir = options_.programDir;
  // a debug run lists the settings text first when the memo shows nothing yet
  if (memDebug->document()->isEmpty()) req.beforeListing = SettingsTextLines(rs_);

  // the run checks the exchange files it reads; a scene's own are the scene file and its models
  if (scene_) {
    const Status usable = CheckOutputTarget(req.output.FileName, scene_->sourceFiles());
    if (!usable.ok()) {
      QApplication::restoreOverrideCursor();
      presenter_->Show(this, MessageKind::Error, DecodeText(usable.message()));
      return;
    }
  }
  const QString fileNameText = edFileName->text();
  // Turns the engine's question into the dialog's. The user sees the name as it stands in the box,
  // taken by copy, so the path handed in is not used.
  ExistingFilePrompt prompt = [this, fileNameText](const std::string&, bool workbook,
                                                   const std::vector<std::string>& sheets) {
    QStringList names;
    for (const std::string& s : sheets) names << QString::fromStdString(s);
    return fmFileExists->Ask(fileNameText, workbook, names);
  };

  // one run at a time per output file, in this window or any other program,
  // from before the existing file is read (an append copies it)
  runOutputLock_.Release();
  if (const Status locked = runOutputLock_.Acquire(req.output.FileName); !locked.ok()) {
    QApplication::restoreOverrideCursor();
    presenter_->Show(this, MessageKind::Error, DecodeText(locked.message()));
    return;
  }

  // Counted before the worker starts, so that its first status line counts.
  progress_ = RunProgress(StepsPerDate(rs_, req.plan));
  progressClock_.start();
  // A negative value means that the run has not ended: UpdateProgress then reads the clock.
  // HostOutcomeKnown replaces it with the final time.
  runElapsed_s_ = -1.0;
  completionPending_ = false;
  // Set before StartRun, because HostDateBegun and HostStepDone drop their calls while it is
  // false, and the first could come as soon as the worker exists.
  runActive_ = true;
  StartOutcome out = StartRun(rs_, controls_, host_, req, prompt);
  QApplication::restoreOverrideCursor();

  for (const std::string& line : out.memoLines) AppendMemo(DecodeText(line));
  if (!out.started()) {
    // No worker means no end-of-run call, so what HostButtonsIdle and HostRunEnded would undo is
    // undone here. The buttons have not been switched yet.
    runActive_ = false;
    runOutputLock_.Release();
  }
  if (out.started()) {
    pbProgress->setValue(0);
    UpdateProgress();
    progressTimer_->start();
    SetButtonsRunning();
    // The user may change the controls while the run goes on, so the values it was started with
    // are kept; HostRunEnded and CollectResults read these and not the widgets.
    runUsingExcel_ = req.output.usingExcel;
    runFileName_ = req.output.FileName;
    runStep_min_ = req.plan.step_min;
    runSpeed_ = req.plan.SpeedSetting;
    runMinAltitude_ = req.plan.minAltitude_deg;
    ProcessThread = std::move(out.worker);
  }
  // a declined question ends the Start without a word
  if (!out.status.ok() && out.status.code() != StatusCode::Cancelled)
    presenter_->Show(this, MessageKind::Error, DecodeText(out.status.message()));
}

// Reads the controls without checking them. The range and the ticked dates are both filled in
// whichever page is open; dateMode says which of them counts.
RunPlan TfmShadowStats::PlanFromControls() const {
  RunPlan plan;
  plan.dateMode = pcDateTime->currentIndex() == 0 ? DateMode::Range : DateMode::List;
  // The dates go in by picker position, neither sorted nor freed of duplicates: with pickers 1 and
  // 3 ticked, picker 1's date comes first even if it is the later one.
  for (const CheckedDatePicker* p : pickers())
    if (p->checked()) plan.Dates.push_back(DayNumber(p->date()));
  plan.startDate = DayNumber(dtStartDate->dateTime());
  plan.stopDate = DayNumber(dtEndDate->dateTime());
  plan.frequency = FrequencyAt(cbFrequency->currentIndex());
  plan.start = StartBoundAt(cbStartTime->currentIndex());
  plan.stop = StopBoundAt(cbStopTime->currentIndex());
  plan.step_min = SEInterval->value();
  plan.solarAnchor = cbSolarNoon->isChecked();
  plan.minAltitude_deg = controls_.minAltitude();
  plan.SpeedSetting = tbSpeedAccuracy->value();
  plan.BlankLines = moBlankLines->isChecked();
  return plan;
}

// The counterpart of HostButtonsIdle; a control switched in one must be switched back in the
// other. With Cancel disabled, Esc does nothing during a run, but the window's close button still
// works and waits for the worker.
void TfmShadowStats::SetButtonsRunning() {
  btnStart->setEnabled(false);
  btnStop->setEnabled(true);
  btnCancel->setEnabled(false);
  Open1->setEnabled(false);
  Recent1->setEnabled(false);
}

void TfmShadowStats::AppendMemo(const QString& line) { memDebug->appendPlainText(line); }

// ---- the worker's calls ----

void TfmShadowStats::HostStatusLine(const QString& line) { AppendMemo(line); }

void TfmShadowStats::HostDateBegun(int index, double date) {
  // A call delivered after the run went idle is dropped, so it cannot alter the final text of the
  // bar.
  if (!runActive_) return;
  progress_.OnDateBegun(index, FormatDate_ddmmmyy(date));
  UpdateProgress();
}

// The bar moves with every step; the schedule's total was set at Start.
void TfmShadowStats::HostStepDone(long done, long total) {
  (void)total;
  if (!runActive_) return;
  progress_.OnStepDone(done);
  UpdateProgress();
}

void TfmShadowStats::HostMessage(MessageKind kind, const QString& text) {
  // HostOutcomeKnown sets the flag when a run completes, so the next information message is taken
  // as its closing one and gets the output path added. The flag is cleared first, so only one
  // message gets it; warnings and errors pass unchanged and leave it set.
  if (completionPending_ && kind == MessageKind::Information) {
    completionPending_ = false;
    const QString path = QFileInfo(QString::fromStdString(runFileName_)).absoluteFilePath();
    presenter_->Show(this, kind, text + QStringLiteral("\r\n\r\nResults written to ") + path);
    return;
  }
  presenter_->Show(this, kind, text);
}

void TfmShadowStats::HostOutcomeKnown(const RunOutcome& outcome) {
  // Stops the shown time at this moment: 12345 ms on the clock become 12.345 s, and time spent on
  // later messages is not counted. A stopped or failed run keeps the fraction it had reached.
  runElapsed_s_ = progressClock_.elapsed() / 1000.0;
  if (outcome.completed()) {
    runCompleted_ = true;
    completionPending_ = true;
    progress_.Complete();
  }
  UpdateProgress();
}

// Called when a run is over and again by StopAndWaitForWorker. The recent menu gets the same
// condition as in FillRecentMenu, so an empty list stays disabled.
void TfmShadowStats::HostButtonsIdle() {
  btnCancel->setEnabled(true);
  btnStop->setEnabled(false);
  btnStart->setEnabled(true);
  Open1->setEnabled(true);
  Recent1->setEnabled(!recentStudies_.empty());
  if (runActive_) {
    // Cleared before the last UpdateProgress, so that the text it writes is that of an ended run.
    runActive_ = false;
    progressTimer_->stop();
    UpdateProgress();
  }
}

void TfmShadowStats::UpdateProgress() {
  pbProgress->setValue(static_cast<int>(std::lround(progress_.fraction() * kProgressSteps)));
  // Uses the fixed time once there is one, else the running clock. Between the outcome call and
  // the idle call runActive_ is still true, so the test on runElapsed_s_ below is what ends the
  // running text.
  const double elapsed_s = runElapsed_s_ >= 0 ? runElapsed_s_ : progressClock_.elapsed() / 1000.0;
  pbProgress->setFormat(ProgressText(progress_, elapsed_s, runActive_ && runElapsed_s_ < 0, runCompleted_));
}

void TfmShadowStats::HostRunEnded(const RunOutcome& outcome) {
  completionPending_ = false;
  if (outcome.completed() && !runCompleted_) {  // a host that skipped the outcome call
    runCompleted_ = true;
    progress_.Complete();
    UpdateProgress();
  }
  // While closing, the closing path waits for and releases the worker.
  if (host_.closing() || !ProcessThread) return;
  // The order matters: the thread has ended before its result is moved out, the result is taken
  // before the worker is deleted, and the output lock goes last, when nothing writes to the file
  // any more.
  ProcessThread->Join();
  RunResult result = ProcessThread->TakeResult();
  ProcessThread.reset();
  runOutputLock_.Release();
  const bool complete = outcome.completed();
  // Done before the question below, so the results are already stored while the user decides about
  // the workbook.
  const bool haveResults = CollectResults(std::move(result));
  // The finished workbook is offered to the desktop, as the user would see
  // it appear in the spreadsheet program.
  if (complete && runUsingExcel_ && FileExists(runFileName_)) {
    // The desktop is asked only after a yes, because && stops at a no; the error message therefore
    // appears only when the user agreed and the opening failed.
    const QString name = QString::fromStdString(runFileName_);
    // Without a spreadsheet program the desktop opens nothing: say so.
    if (presenter_->Ask(this, QStringLiteral("Open ") + name + QStringLiteral(" now?")) &&
        !options_.openUrl(QUrl::fromLocalFile(name)))
      presenter_->Show(this, MessageKind::Error, ResultsNotOpenedMessage(name));
  }
  // A run that was stopped or failed keeps its results behind the button
  // without pushing a window at the user.
  if (haveResults && complete) btnResultsClick();
}

bool TfmShadowStats::CollectResults(RunResult result) {
  // If any part is missing, the window is hidden and its button disabled, so the results of an
  // earlier run are not taken for those of this one.
  if (!result.summary || !result.sunMap || result.rows.empty()) {
    fmResults->hide();
    btnResults->setEnabled(false);
    return false;
  }
  // The parts are moved, not copied, into shared read-only objects. After this, only
  // result.outcome is still read from result.
  auto summary = std::make_shared<const StudySummary>(std::move(*result.summary));
  auto sunMap = std::make_shared<const SunMap>(std::move(*result.sunMap));
  auto rows = std::make_shared<const std::vector<ResultRow>>(std::move(result.rows));
  StudyResults r;
  r.site = rs_.site();
  r.scene = rs_.scene();
  r.minAltitude = runMinAltitude_;
  r.face = DescribeFace(rs_);
  r.twoGroups = !rs_.Group2.empty();
  r.step_min = runStep_min_;
  r.speed = runSpeed_;
  r.complete = result.outcome.completed();
  // Has to come before summary and rows are moved into r further down, since both pointers are
  // empty after that.
  const std::vector<double> dates = StudyDates(*summary, *rows);
  r.caption = render::StudyCaption(DecodeText(LocationCaption(rs_.City, rs_.Country)).toStdString(), dates, runStep_min_);
  const QFileInfo output(QString::fromStdString(runFileName_));
  // Saved images and tables start from the output file's folder: /jobs/out.csv gives /jobs.
  r.saveFolder = output.absolutePath();
  r.summary = std::move(summary);
  r.sunMap = std::move(sunMap);
  r.rows = std::move(rows);
  fmResults->SetResults(std::move(r));
  btnResults->setEnabled(true);
  return true;
}

}  // namespace umbra::ui
