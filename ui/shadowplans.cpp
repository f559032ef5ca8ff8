/*
 * A page on which the user picks days and hours and gets the shadow plans of a scene file, to step
 * through or export. Choice collects the widgets' values, ShadowTimesOfChoice checks them, and
 * Draw starts a worker thread that reads the scene, computes the study and lays out the document.
 * Finished takes the result back on the window's thread; ShowPlan and both exports work from it.
 * The worker touches no widget: it reads the stop_ flag and posts queued calls carrying its run
 * number, and calls whose number no longer equals runId_ are dropped. The thread has to be joined
 * before another starts or the page goes away.
 */
#include "ui/shadowplans.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "assess/assess.h"
#include "core/datetime.h"
#include "plans/presets.h"
#include "scene/scene.h"
#include "ui/results.h"
#include "ui/runcontrols.h"

namespace umbra::ui {

namespace {

// Returns the widget so that it can be created, named and stored in one expression. The object
// name is what findChild looks for.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

Status Refuse(const std::string& why) { return Status::Error(StatusCode::InvalidInput, why); }

// "09:00, 12:00,15:00" as minutes; false with the reason.
bool ParseTimesList(const std::string& text, std::vector<int>& out, std::string& error) {
  std::size_t start = 0;
  // The comparison includes the end so that the piece after a last comma is visited too; an empty
  // text makes one round.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string one = text.substr(start, comma - start);
    // For a piece of blanks only, find_first_not_of gives npos and the whole piece goes. The next
    // line then gets npos + 1, which is 0, and erases nothing more.
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    int m = 0;
    // An empty last piece is skipped, so "09:00," and an empty text pass. An empty piece before a
    // comma, as in "09:00,,12:00", goes to ParseClockText like any other.
    if (!one.empty() || comma < text.size()) {
      if (!plans::ParseClockText(one, m)) {
        error = "\"" + one + "\" is not a clock time HH:MM (00:00 to 23:59).";
        return false;
      }
      out.push_back(m);
    }
    start = comma + 1;
  }
  return true;
}

}  // namespace

// Everything is built in a local and moved to out at the very end, so a refusal leaves out as it
// was. The first problem found is the one reported.
Status ShadowTimesOfChoice(const ShadowPlansChoice& choice, plans::ShadowTimes& out) {
  plans::ShadowTimes t;
  t.standard = choice.standardTime;
  for (const QDate& d : choice.days) {
    double day = 0;
    if (!d.isValid() || !TryEncodeDate(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), day)) {
      return Refuse("A day is not a valid date.");
    }
    t.days.push_back(day);
  }
  std::string error;
  std::vector<int> listed;
  // The text is parsed for each mode, but a bad one is refused only where the list is needed: in
  // List mode, or for a preset without hours of its own. Leftover text in the box thus does not
  // block the Every mode.
  const bool listedOk = ParseTimesList(choice.times, listed, error);
  if (choice.hours == ShadowPlansChoice::Hours::Preset) {
    t.preset = plans::FindPreset(choice.preset);
    if (t.preset == nullptr) return Refuse("Choose a preset.");
    // Days the user picked take precedence; the preset's days, placed in the chosen year, serve
    // when none are.
    if (t.days.empty()) {
      for (const plans::PresetDay& d : t.preset->days) {
        double day = 0;
        if (!TryEncodeDate(choice.year, d.month, d.day, day)) return Refuse("The preset's days are not in the year.");
        t.days.push_back(day);
      }
    }
    // Either side can switch standard time on, and the choice cannot switch it off for a preset
    // that asks for it.
    t.standard = choice.standardTime || t.preset->standardTime;
    // Hours tied to sunrise and sunset differ by day, so only the step is passed on and times_min
    // stays empty. A step of 0 is allowed here, unlike in the Every mode.
    if (t.preset->afterSunrise_min && t.preset->beforeSunset_min) {
      t.period = true;
      t.every_min = std::max(0, choice.every_min);
    } else if (!t.preset->times_min.empty()) {
      // The preset's own hours win over the typed list, which is used only when the preset names
      // none.
      t.times_min = t.preset->times_min;
    } else if (!listedOk) {
      return Refuse(error);
    } else if (!listed.empty()) {
      t.times_min = listed;
    } else {
      return Refuse("The preset " + t.preset->id + " names no hours (" + t.preset->title +
                    "): give the times, as HH:MM separated by commas.");
    }
  } else if (choice.hours == ShadowPlansChoice::Hours::Every) {
    // A step of 0 would keep the loop below from ending.
    if (choice.every_min <= 0) return Refuse("Give the step in minutes.");
    if (choice.to_min < choice.from_min) return Refuse("The last time is before the first.");
    // The last time is included only if a step lands on it: 9:00 to 15:00 by 60 gives 7 times
    // ending at 15:00, by 50 gives 8 ending at 14:50. Equal ends give one time.
    for (int m = choice.from_min; m <= choice.to_min; m += choice.every_min) t.times_min.push_back(m);
  } else {
    if (!listedOk) return Refuse(error);
    if (listed.empty()) return Refuse("Give the times, as HH:MM separated by commas.");
    t.times_min = listed;
  }
  if (t.days.empty()) return Refuse("Pick at least one day: choose a date and press Add.");
  // unique removes only neighbours, so the sort has to come first: "12:00, 09:00, 12:00" becomes
  // 540, 720. The days keep the order in which they were given.
  std::sort(t.times_min.begin(), t.times_min.end());
  t.times_min.erase(std::unique(t.times_min.begin(), t.times_min.end()), t.times_min.end());
  out = std::move(t);
  return Status::OK();
}

// Creates the widgets, connects them and then shows the state without a scene. Each widget has a
// parent, so Qt deletes it with the page. The presenter is not deleted here and may be null;
// messages then appear in the status label alone.
TfmShadowPlans::TfmShadowPlans(QWidget* parent, MessagePresenter* presenter)
    : QWidget(parent), presenter_(presenter) {
  setObjectName(QStringLiteral("fmShadowPlans"));
  auto* top = new QVBoxLayout(this);
  lblScene = Named(new QLabel(this), "lblScene");
  lblScene->setWordWrap(true);
  top->addWidget(lblScene);

  auto* choose = new QHBoxLayout;
  // days
  auto* gbDays = new QGroupBox(QStringLiteral("Days"), this);
  auto* days = new QGridLayout(gbDays);
  dtDay = Named(new QDateEdit(QDate::currentDate(), gbDays), "dtDay");
  dtDay->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  dtDay->setCalendarPopup(true);
  btnAddDay = Named(new QPushButton(QStringLiteral("Add"), gbDays), "btnAddDay");
  btnRemoveDay = Named(new QPushButton(QStringLiteral("Remove"), gbDays), "btnRemoveDay");
  lstDays = Named(new QListWidget(gbDays), "lstDays");
  lstDays->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstDays->setMaximumHeight(90);
  lstDays->setToolTip(QStringLiteral("The days of the plans. With a preset and no day listed, the preset's days "
                                     "in the year of the date above."));
  days->addWidget(dtDay, 0, 0);
  days->addWidget(btnAddDay, 0, 1);
  days->addWidget(lstDays, 1, 0);
  days->addWidget(btnRemoveDay, 1, 1, Qt::AlignTop);
  choose->addWidget(gbDays);

  // hours
  auto* gbHours = new QGroupBox(QStringLiteral("Hours"), this);
  auto* hours = new QGridLayout(gbHours);
  rbTimes = Named(new QRadioButton(QStringLiteral("Times"), gbHours), "rbTimes");
  edTimes = Named(new QLineEdit(QStringLiteral("09:00, 12:00, 15:00"), gbHours), "edTimes");
  edTimes->setToolTip(QStringLiteral("Clock times HH:MM separated by commas"));
  rbEvery = Named(new QRadioButton(QStringLiteral("Every"), gbHours), "rbEvery");
  seEvery = Named(new QSpinBox(gbHours), "seEvery");
  // 0 has to be selectable for the sunrise-to-sunset presets; ShadowTimesOfChoice refuses it for
  // the Every mode.
  seEvery->setRange(0, 720);
  seEvery->setValue(60);
  seEvery->setSuffix(QStringLiteral(" min"));
  seEvery->setToolTip(QStringLiteral("The step; with a preset from sunrise to sunset, 0 gives its first and last time only"));
  tmFrom = Named(new QTimeEdit(QTime(9, 0), gbHours), "tmFrom");
  tmTo = Named(new QTimeEdit(QTime(15, 0), gbHours), "tmTo");
  tmFrom->setDisplayFormat(QStringLiteral("HH:mm"));
  tmTo->setDisplayFormat(QStringLiteral("HH:mm"));
  rbPreset = Named(new QRadioButton(QStringLiteral("Preset"), gbHours), "rbPreset");
  cbPreset = Named(new QComboBox(gbHours), "cbPreset");
  for (const plans::Preset& p : plans::Presets()) {
    // The id is stored as the item's data, which Choice reads and SetChoice searches, so the
    // visible text can change without affecting either.
    cbPreset->addItem(QString::fromStdString(p.id + " — " + p.title), QString::fromStdString(p.id));
    cbPreset->setItemData(cbPreset->count() - 1, QString::fromStdString("Source: " + p.source), Qt::ToolTipRole);
  }
  cbStandardTime = Named(new QCheckBox(QStringLiteral("Standard time (no daylight saving)"), gbHours), "cbStandardTime");
  // The three radio buttons share gbHours as parent, which makes Qt keep exactly one of them
  // checked.
  rbTimes->setChecked(true);
  hours->addWidget(rbTimes, 0, 0);
  hours->addWidget(edTimes, 0, 1, 1, 4);
  hours->addWidget(rbEvery, 1, 0);
  hours->addWidget(seEvery, 1, 1);
  hours->addWidget(new QLabel(QStringLiteral("from"), gbHours), 1, 2);
  hours->addWidget(tmFrom, 1, 3);
  auto* toRow = new QHBoxLayout;
  toRow->addWidget(new QLabel(QStringLiteral("to"), gbHours));
  toRow->addWidget(tmTo);
  hours->addLayout(toRow, 1, 4);
  hours->addWidget(rbPreset, 2, 0);
  hours->addWidget(cbPreset, 2, 1, 1, 4);
  hours->addWidget(cbStandardTime, 3, 0, 1, 5);
  choose->addWidget(gbHours, 1);
  top->addLayout(choose);

  auto* run = new QHBoxLayout;
  btnDraw = Named(new QPushButton(QStringLiteral("Draw Plans"), this), "btnDraw");
  pbProgress = Named(new QProgressBar(this), "pbProgress");
  pbProgress->setValue(0);
  lblStatus = Named(new QLabel(this), "lblStatus");
  lblStatus->setWordWrap(true);
  btnExportPdf = Named(new QPushButton(QStringLiteral("Export PDF…"), this), "btnExportPdf");
  btnExportPng = Named(new QPushButton(QStringLiteral("Export PNG…"), this), "btnExportPng");
  run->addWidget(btnDraw);
  run->addWidget(pbProgress);
  run->addWidget(btnExportPdf);
  run->addWidget(btnExportPng);
  top->addLayout(run);
  top->addWidget(lblStatus);

  imgPlan = Named(new ImageView(this), "imgPlan");
  imgPlan->setPlaceholder(QStringLiteral("Pick days and hours, then Draw Plans."));
  top->addWidget(imgPlan, 1);
  auto* step = new QHBoxLayout;
  slTime = Named(new QSlider(Qt::Horizontal, this), "slTime");
  slTime->setRange(0, 0);
  slTime->setPageStep(1);
  lblTime = Named(new QLabel(this), "lblTime");
  step->addWidget(slTime, 1);
  step->addWidget(lblTime);
  top->addLayout(step);

  connect(btnAddDay, &QPushButton::clicked, this, [this] {
    // Days are kept as ISO text, and Choice parses them back with the same format, so the two have
    // to change together. The exact match keeps a day from being listed twice.
    const QString text = dtDay->date().toString(Qt::ISODate);
    if (lstDays->findItems(text, Qt::MatchExactly).isEmpty()) lstDays->addItem(text);
  });
  // Deleting a QListWidgetItem also takes it out of its list. selectedItems returns a separate
  // list, so the loop is not disturbed.
  connect(btnRemoveDay, &QPushButton::clicked, this, [this] { qDeleteAll(lstDays->selectedItems()); });
  connect(btnDraw, &QPushButton::clicked, this, [this] { Draw(); });
  connect(slTime, &QSlider::valueChanged, this, [this](int v) { ShowPlan(v); });
  connect(btnExportPdf, &QPushButton::clicked, this, [this] {
    if (!result_) return;
    // Suggests a name beside the scene: /jobs/site.v2.json gives /jobs/site.v2-shadows.pdf, as
    // only the last extension is dropped.
    const QString suggested = QFileInfo(QString::fromStdString(scenePath_)).absolutePath() + QStringLiteral("/") +
                              QFileInfo(QString::fromStdString(scenePath_)).completeBaseName() +
                              QStringLiteral("-shadows.pdf");
    std::optional<QString> path;
    // choosePdf, when set, replaces the file dialog. Its path is taken as given, whereas a dialog
    // path gets ".pdf" added if needed; ExportPdf checks the ending in both cases. No path means
    // the user cancelled.
    if (choosePdf) {
      path = choosePdf(suggested);
    } else {
      const QString p = QFileDialog::getSaveFileName(this, QStringLiteral("Export Shadow Plans"), suggested,
                                                     QStringLiteral("PDF (*.pdf)"));
      if (!p.isEmpty()) path = p.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? p : p + ".pdf";
    }
    if (path) ExportPdf(*path);
  });
  connect(btnExportPng, &QPushButton::clicked, this, [this] {
    if (!result_) return;
    const QString dir = QFileInfo(QString::fromStdString(scenePath_)).absolutePath();
    std::optional<QString> folder;
    if (chooseFolder) {
      folder = chooseFolder(dir);
    } else {
      const QString f = QFileDialog::getExistingDirectory(this, QStringLiteral("Export Shadow Plan Pictures"), dir);
      if (!f.isEmpty()) folder = f;
    }
    if (folder) ExportPng(*folder);
  });
  // Comes last because it uses the label and buttons made above.
  SetScene("");
}

// The worker uses this object, so it must have ended before the members go; destroying a
// std::thread that is still joinable would also terminate the program.
TfmShadowPlans::~TfmShadowPlans() {
  stop_.store(true, std::memory_order_release);
  if (worker_.joinable()) worker_.join();
}

void TfmShadowPlans::SetScene(const std::string& scenePath) {
  // Setting the same path again keeps the plans and lets a running computation go on.
  if (scenePath != scenePath_) {
    // Stops first, so that a run for the old scene cannot deliver its plans after the path has
    // changed.
    StopAndWait();
    result_.reset();
    imgPlan->setImage(QImage());
    slTime->setRange(0, 0);
    lblTime->clear();
    // Also removes the "Stopped." that StopAndWait may just have written.
    lblStatus->clear();
  }
  scenePath_ = scenePath;
  lblScene->setText(scenePath_.empty()
                        ? QStringLiteral("Shadow plans are drawn for a scene file: open one with File > Open…")
                        : QStringLiteral("Shadow plans of ") + QFileInfo(DecodeText(scenePath_)).fileName());
  lblScene->setToolTip(DecodeText(scenePath_));
  UpdateEnabled();
}

ShadowPlansChoice TfmShadowPlans::Choice() const {
  ShadowPlansChoice c;
  for (int i = 0; i < lstDays->count(); ++i) c.days.push_back(QDate::fromString(lstDays->item(i)->text(), Qt::ISODate));
  // The year comes from the date box even when no day is listed, as a preset's days are placed in
  // it.
  c.year = dtDay->date().year();
  c.hours = rbEvery->isChecked()    ? ShadowPlansChoice::Hours::Every
            : rbPreset->isChecked() ? ShadowPlansChoice::Hours::Preset
                                    : ShadowPlansChoice::Hours::List;
  c.times = edTimes->text().toStdString();
  c.every_min = seEvery->value();
  // Minutes after midnight: 9:00 is 540.
  c.from_min = tmFrom->time().hour() * 60 + tmFrom->time().minute();
  c.to_min = tmTo->time().hour() * 60 + tmTo->time().minute();
  c.preset = cbPreset->currentData().toString().toStdString();
  c.standardTime = cbStandardTime->isChecked();
  return c;
}

void TfmShadowPlans::SetChoice(const ShadowPlansChoice& c) {
  lstDays->clear();
  for (const QDate& d : c.days) lstDays->addItem(d.toString(Qt::ISODate));
  if (!c.days.empty()) dtDay->setDate(c.days.front());
  // Puts the year back after the first listed day may have changed it. The day is capped at 28 so
  // that the date exists in any year: 29 Feb 2024 moved to 2025 becomes 28 Feb. Only the year of
  // this box goes into a choice.
  dtDay->setDate(QDate(c.year, dtDay->date().month(), std::min(dtDay->date().day(), 28)));
  // Qt ignores unchecking the checked button of an exclusive group, and checking one unchecks the
  // others, so the order of these three lines does not matter.
  rbTimes->setChecked(c.hours == ShadowPlansChoice::Hours::List);
  rbEvery->setChecked(c.hours == ShadowPlansChoice::Hours::Every);
  rbPreset->setChecked(c.hours == ShadowPlansChoice::Hours::Preset);
  edTimes->setText(QString::fromStdString(c.times));
  seEvery->setValue(c.every_min);
  tmFrom->setTime(QTime(c.from_min / 60, c.from_min % 60));
  tmTo->setTime(QTime(c.to_min / 60, c.to_min % 60));
  const int p = cbPreset->findData(QString::fromStdString(c.preset));
  // An unknown preset id leaves the selection as it is.
  if (p >= 0) cbPreset->setCurrentIndex(p);
  cbStandardTime->setChecked(c.standardTime);
}

void TfmShadowPlans::Fail(const QString& text) {
  lblStatus->setText(text);
  if (presenter_ != nullptr) presenter_->Show(this, MessageKind::Warning, text);
}

// True means that the run has started, not that plans exist; plansReady tells when it has ended. A
// refusal returns false and emits no signal. Plans from an earlier run stay on show until Finished
// replaces them.
bool TfmShadowPlans::Draw() {
  if (Running()) return false;
  if (scenePath_.empty()) {
    Fail(QStringLiteral("Shadow plans are drawn for a scene file: open one with File > Open…"));
    return false;
  }
  plans::ShadowTimes times;
  // The choice is checked before the thread starts, so a wrong entry is reported at once and costs
  // no computing.
  if (Status st = ShadowTimesOfChoice(Choice(), times); !st.ok()) {
    Fail(DecodeText(st.message()));
    return false;
  }
  // Has to be cleared before the thread starts: a flag left set by StopAndWait would stop the new
  // run as well.
  stop_.store(false, std::memory_order_release);
  const int run = ++runId_;
  // a period's times are known only once its sunrise is: busy until the end
  pbProgress->setRange(0, times.period ? 0 : static_cast<int>(times.days.size() * times.times_min.size()));
  pbProgress->setValue(0);
  lblStatus->setText(QStringLiteral("Computing the plans…"));
  const std::string path = scenePath_;
  // Path, times and run number are captured as copies, so changes made on the page during the run
  // do not reach the worker.
  worker_ = std::thread([this, path, times, run] {
    auto result = std::make_shared<ShadowPlansResult>();
    Status st;
    // An exception that left the thread's function would end the program, so it is turned into a
    // Status and reported like other failures.
    try {
      SceneFile scene;
      st = ReadSceneFile(path, scene);
      if (st.ok()) st = plans::ShadowSiteOfScene(scene, assess::SiteOfScene(scene), path, 6, result->site);
      if (st.ok()) {
        result->times = times;
        // The progress callback is run by the study on the worker's side, so it posts to the
        // window's thread instead of setting the bar itself. The bar is left alone while its
        // maximum is 0, the busy display.
        result->study = plans::ComputeShadowStudy(result->site, times, &stop_, [this, run](std::size_t done) {
          QMetaObject::invokeMethod(
              this,
              [this, run, done] {
                if (run == runId_ && pbProgress->maximum() > 0) pbProgress->setValue(static_cast<int>(done));
              },
              Qt::QueuedConnection);
        });
        // A stopped study is incomplete; turning it into an error keeps a document from being laid
        // out from it.
        if (result->study.stopped) st = Status::Error(StatusCode::Cancelled, "stopped");
      }
      if (st.ok()) result->doc = render::ShadowStudyDocument(result->site, times, result->study, std::nullopt);
    } catch (const std::exception& e) {
      st = Status::Error(StatusCode::Internal, std::string("the plans could not be computed: ") + e.what());
    }
    // The queued call holds the shared pointer, so the result lives on after the thread has ended.
    // Posted calls run in order, which puts the progress calls ahead of this one.
    QMetaObject::invokeMethod(
        this,
        [this, st, result, run] {
          if (run == runId_) Finished(st, result);
        },
        Qt::QueuedConnection);
  });
  UpdateEnabled();
  return true;
}

// Blocks the window until the worker notices the flag or finishes. Since its queued calls are
// dropped, Finished does not run and plansReady is not emitted for a run ended this way.
void TfmShadowPlans::StopAndWait() {
  if (!worker_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  worker_.join();  // the worker never waits for this thread
  ++runId_;        // its queued calls are dropped
  pbProgress->setRange(0, 1);
  pbProgress->setValue(0);
  lblStatus->setText(QStringLiteral("Stopped."));
  UpdateEnabled();
}

void TfmShadowPlans::Finished(Status status, std::shared_ptr<ShadowPlansResult> result) {
  // Posting this call was the worker's last act, so the wait is short. Without the join the next
  // Draw would assign to a joinable thread, which terminates the program.
  if (worker_.joinable()) worker_.join();
  pbProgress->setRange(0, 1);
  if (!status.ok()) {
    pbProgress->setValue(0);
    // A failed run also discards the plans of an earlier one, and the view and slider are cleared
    // to match.
    result_.reset();
    imgPlan->setImage(QImage());
    slTime->setRange(0, 0);
    lblTime->clear();
    Fail(QStringLiteral("The shadow plans could not be drawn:\r\n") + DecodeText(status.message()));
    UpdateEnabled();
    // Emitted after a failure too, so a listener cannot take the signal as proof that there are
    // plans.
    emit plansReady();
    return;
  }
  pbProgress->setValue(1);
  result_ = std::move(result);
  const auto& plans = result_->study.plans;
  // A local text despite the trailing underscore, which elsewhere in this class marks members.
  QString status_ = QStringLiteral("%1 plans.").arg(plans.size());
  int below = 0;
  for (const plans::ShadowStudyTime& t : plans) below += t.plan.sunUp ? 0 : 1;
  if (below > 0) {
    status_ += QStringLiteral(" The sun is below the horizon at %1 of them: no shadow is drawn there.").arg(below);
  }
  for (const std::string& n : result_->study.notes) status_ += QStringLiteral(" ") + DecodeText(n) + ".";
  if (plans.empty()) status_ = QStringLiteral("No plan: ") + status_;
  lblStatus->setText(status_);
  // Changing the slider would call ShowPlan through valueChanged, perhaps while range and value
  // belong to different results. ShowPlan is called directly below, which also covers a value that
  // was 0 already and sends no signal.
  slTime->blockSignals(true);
  // Without plans the upper end would be -1, so it is held at 0; the -1 passed to ShowPlan then
  // clears the view.
  slTime->setRange(0, std::max(0, static_cast<int>(plans.size()) - 1));
  slTime->setValue(0);
  slTime->blockSignals(false);
  ShowPlan(plans.empty() ? -1 : 0);
  UpdateEnabled();
  if (plans.empty() || below > 0) {
    // Goes to the presenter directly, as the label already holds this text.
    if (presenter_ != nullptr) presenter_->Show(this, MessageKind::Warning, lblStatus->text());
  }
  emit plansReady();
}

// Gives -1 when no plan is on show, since the slider itself still reads 0 then.
int TfmShadowPlans::current() const {
  if (!result_ || result_->doc.pages.empty()) return -1;
  return slTime->value();
}

void TfmShadowPlans::ShowPlan(int index) {
  if (!result_ || index < 0 || index >= static_cast<int>(result_->doc.pages.size())) {
    imgPlan->setImage(QImage());
    lblTime->clear();
    return;
  }
  // Moving the slider emits valueChanged, which calls this method again with matching values and
  // draws then; returning here avoids drawing twice. It relies on the index being within the
  // slider's range and its signals not being blocked.
  if (slTime->value() != index) {
    slTime->setValue(index);  // comes back here
    return;
  }
  const render::ShadowPlanPage& page = result_->doc.pages[static_cast<std::size_t>(index)];
  lblTime->setText(DecodeText(page.when) + QStringLiteral(" — ") + DecodeText(page.sunLine));
  // The renderer holds its own pointer to the result and the index, not the page reference, so it
  // can still draw after result_ has been replaced.
  const auto result = result_;
  const std::size_t i = static_cast<std::size_t>(index);
  imgPlan->setRenderer([result, i](QSize size) {
    // the page as the PDF draws it, at the zoom that fits the view
    double zoom = 1;
    if (size.width() > 0 && size.height() > 0) {
      // The smaller ratio lets the whole page fit: a view 2 times the page's width and 1.5 times
      // its height gives 1.5. The clamp below bounds the picture's size, so in a very small view
      // the page is drawn larger than the view.
      zoom = std::min(size.width() / render::kShadowPlanPageWidth_pt, size.height() / render::kShadowPlanPageHeight_pt);
    }
    zoom = std::clamp(zoom, 0.5, 4.0);
    const std::string png = render::ShadowPlanPngBytes(result->doc, i, zoom);
    return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  });
}

bool TfmShadowPlans::ExportPdf(const QString& path) {
  if (!result_) return false;
  // Checked here and not just in the dialog code, as the path may come from choosePdf or directly
  // from a caller.
  if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
    Fail(QStringLiteral("Give a file ending in .pdf."));
    return false;
  }
  if (Status st = render::WriteShadowPlansPdf(result_->doc, path.toStdString()); !st.ok()) {
    Fail(QStringLiteral("The shadow plans could not be written:\r\n") + DecodeText(st.message()));
    return false;
  }
  lblStatus->setText(QStringLiteral("Shadow plans written to ") + path);
  return true;
}

bool TfmShadowPlans::ExportPng(const QString& folder) {
  if (!result_) return false;
  // mkpath also succeeds for a folder that already exists, so exporting there again is no error.
  if (!QDir().mkpath(folder)) {
    Fail(QStringLiteral("The folder ") + folder + QStringLiteral(" could not be made."));
    return false;
  }
  if (Status st = render::WriteShadowPlanPngs(result_->doc, result_->study, folder.toStdString()); !st.ok()) {
    Fail(QStringLiteral("The shadow plan pictures could not be written:\r\n") + DecodeText(st.message()));
    return false;
  }
  lblStatus->setText(QStringLiteral("%1 pictures written to ").arg(result_->doc.pages.size()) + folder);
  return true;
}

// Has to be called after each change to the scene path, the result or the worker, since the
// buttons do not follow these by themselves.
void TfmShadowPlans::UpdateEnabled() {
  const bool running = Running();
  btnDraw->setEnabled(!running && !scenePath_.empty());
  // During a new run the exports are off even though the earlier plans are still held.
  const bool have = result_ && !result_->doc.pages.empty() && !running;
  btnExportPdf->setEnabled(have);
  btnExportPng->setEnabled(have);
  slTime->setEnabled(have && result_->doc.pages.size() > 1);
}

}  // namespace umbra::ui
