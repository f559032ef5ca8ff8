/*
 * Runs the assessment window: it opens a scene, lists its faces and the rules, and shows, maps and
 * saves the verdicts. Run checks the input and copies it into a job that a worker thread judges;
 * the worker posts progress and its end back as queued calls, and Finished stores the report with
 * the job it came from. Each run has a number, so calls left over from an earlier run are dropped.
 * Verdict rows carry indices into that report, which ShowMaps uses to open the maps dialog. Button
 * states follow from the scene, the report and whether a run is on, so SetRunning is called after
 * these change.
 */
#include "ui/assessment.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "assess/epw.h"
#include "assess/report.h"
#include "assess/report_pdf.h"
#include "core/fileutil.h"
#include "engine/lookahead.h"
#include "output/target.h"
#include "render/render.h"
#include "ui/assessbuilder.h"
#include "ui/results.h"
#include "ui/runcontrols.h"

namespace umbra::ui {

namespace {

// Returns the widget it was given, so a control can be created, named and stored in one
// expression. The name is what findChild looks a control up by.
template <typename W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Gives a null QImage when a side is not positive or the buffer holds fewer than width x height
// pixels, since QImage would read past its end.
QImage ToQImage(const render::Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.argb.size() < static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height))
    return QImage();
  // This view borrows img's pixels with rows of width x 4 bytes. The copy returned below owns its
  // own, so it outlives img.
  const QImage view(reinterpret_cast<const uchar*>(img.argb.data()), img.width, img.height,
                    static_cast<qsizetype>(img.width) * 4, QImage::Format_ARGB32_Premultiplied);
  return view.copy();
}

QString DayText(double dayNumber) {
  return QLocale().toString(DateOfDayNumber(dayNumber), QStringLiteral("d MMM yyyy"));
}

QString KindText(FaceKind k) { return k == FaceKind::Window ? QStringLiteral("window") : QStringLiteral("area"); }

// A cell that sorts by a number when it has one (Qt::UserRole), else by its text.
class SortItem : public QTableWidgetItem {
 public:
  using QTableWidgetItem::QTableWidgetItem;
  // Numeric keys make 9.5 sort before 12, where the texts would sort the other way round. A
  // descending sort swaps the operands, so cells without a key then come first.
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(Qt::UserRole), b = other.data(Qt::UserRole);
    if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
    if (a.isValid() != b.isValid()) return a.isValid();  // rows without a value last
    return QTableWidgetItem::operator<(other);
  }
};

// Leaves out the editable flag, so the user cannot change the cell. Without a key no sort value is
// stored, and SortItem places the cell after those that have one.
QTableWidgetItem* Cell(const QString& text, std::optional<double> key = std::nullopt) {
  auto* item = new SortItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (key) item->setData(Qt::UserRole, *key);
  return item;
}

// Light backgrounds that keep black text readable.
QColor VerdictColour(assess::Verdict v) {
  // NotApplicable leaves the switch for the grey below, as would a value not listed here.
  switch (v) {
    case assess::Verdict::Pass:
      return QColor(0xc8, 0xe6, 0xc9);
    case assess::Verdict::Fail:
      return QColor(0xff, 0xcd, 0xd2);
    case assess::Verdict::NoticeableLoss:
      return QColor(0xff, 0xe0, 0xb2);
    case assess::Verdict::Reported:
      return QColor(0xbb, 0xde, 0xfb);
    case assess::Verdict::NotApplicable:
      break;
  }
  return QColor(0xee, 0xee, 0xee);
}

// Sorting stays off here. LoadScene and FillVerdicts switch it on after filling their tables; the
// rules table must stay unsorted because its row number indexes rules_.
QTableWidget* MakeTable(QWidget* parent, const QStringList& headers) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  t->setHorizontalHeaderLabels(headers);
  t->verticalHeader()->setVisible(false);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

// Qt::UserRole itself is SortItem's sort key, so the face and rule indices take the next two
// roles.
const int kFaceRole = Qt::UserRole + 1;
const int kRuleRole = Qt::UserRole + 2;

}  // namespace

// ---- the window ----

TfmAssessment::TfmAssessment(QWidget* parent, AssessmentOptions options)
    : QWidget(parent, Qt::Window), options_(std::move(options)) {
  setObjectName(QStringLiteral("fmAssessment"));
  setWindowTitle(QStringLiteral("Assessment"));
  // The hooks let a caller, such as a test, answer in place of a dialog. Qt returns an empty name
  // when the user cancels, which becomes nullopt here so that callers have one thing to check.
  if (!options_.chooseOpenFile)
    options_.chooseOpenFile = [this](const QString& title, const QString& dir, const QString& filter) {
      const QString f = QFileDialog::getOpenFileName(this, title, dir, filter);
      return f.isEmpty() ? std::nullopt : std::optional<QString>(f);
    };
  if (!options_.chooseSaveFile)
    options_.chooseSaveFile = [this](const QString& title, const QString& suggested, const QString& filter) {
      const QString f = QFileDialog::getSaveFileName(this, title, suggested, filter);
      return f.isEmpty() ? std::nullopt : std::optional<QString>(f);
    };
  // The order matters: the rows need the table BuildControls makes, AddRuleRow blocks the table's
  // signals so RulesChanged has to be called by hand, and SetRunning sets the first button states,
  // with Run off as there is no scene.
  BuildControls();
  for (const RuleChoice& r : BuiltInRuleChoices()) AddRuleRow(r, false);
  RulesChanged();
  SetRunning(false);
  resize(1180, 720);
}

// Destroying a std::thread that is still joinable ends the program, and the worker uses stop_ and
// this window. The controls StopAndWait updates still exist here, as the base class deletes child
// widgets later.
TfmAssessment::~TfmAssessment() { StopAndWait(); }

// Builds the controls first and connects them last, so the starting values set on the way trigger
// no handler.
void TfmAssessment::BuildControls() {
  auto* top = new QVBoxLayout(this);
  auto* sceneRow = new QHBoxLayout;
  lblScene = Named(new QLabel(QStringLiteral("No scene open."), this), "lblScene");
  lblScene->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btnOpenScene = Named(new QPushButton(QStringLiteral("Open Scene…"), this), "btnOpenScene");
  sceneRow->addWidget(lblScene, 1);
  sceneRow->addWidget(btnOpenScene);
  top->addLayout(sceneRow);

  auto* columns = new QHBoxLayout;
  top->addLayout(columns, 1);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, 2);
  columns->addLayout(right, 3);

  auto* gbFaces = new QGroupBox(QStringLiteral("Faces"), this);
  auto* facesBox = new QVBoxLayout(gbFaces);
  tblFaces = Named(MakeTable(gbFaces, {QStringLiteral("Id"), QStringLiteral("Label"), QStringLiteral("Kind"),
                                       QStringLiteral("Group")}),
                   "tblFaces");
  facesBox->addWidget(tblFaces);
  btnBuildFaces = Named(new QPushButton(QStringLiteral("Choose Faces…"), gbFaces), "btnBuildFaces");
  btnBuildFaces->setToolTip(QStringLiteral("Tick the models' windows, doors or surfaces, type in a garden, and save the scene"));
  facesBox->addWidget(btnBuildFaces, 0, Qt::AlignLeft);
  left->addWidget(gbFaces, 2);

  auto* gbRules = new QGroupBox(QStringLiteral("Rules"), this);
  auto* rulesBox = new QVBoxLayout(gbRules);
  tblRules = Named(MakeTable(gbRules, {QStringLiteral("Rule"), QStringLiteral("Title"), QStringLiteral("Source")}),
                   "tblRules");
  // Rule titles are long sentences: the title column takes the width left
  // and its rows grow to show the whole title rather than cut it.
  tblRules->setWordWrap(true);
  tblRules->setTextElideMode(Qt::ElideNone);
  tblRules->horizontalHeader()->setStretchLastSection(false);
  tblRules->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tblRules->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  tblRules->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  tblRules->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  rulesBox->addWidget(tblRules);
  btnAddRuleFile = Named(new QPushButton(QStringLiteral("Add Rule File…"), gbRules), "btnAddRuleFile");
  rulesBox->addWidget(btnAddRuleFile, 0, Qt::AlignLeft);
  left->addWidget(gbRules, 3);

  auto* gbSettings = new QGroupBox(QStringLiteral("Settings"), this);
  auto* form = new QFormLayout(gbSettings);
  deDate = Named(new QDateEdit(gbSettings), "deDate");
  deDate->setCalendarPopup(true);
  deDate->setDisplayFormat(QStringLiteral("d MMM yyyy"));
  deDate->setDate(QDate::currentDate());
  lblDate = new QLabel(QStringLiteral("Day:"), gbSettings);
  form->addRow(lblDate, deDate);
  sbYear = Named(new QSpinBox(gbSettings), "sbYear");
  // The year also feeds UpdateDateRange, which builds QDate values from it.
  sbYear->setRange(1, 9999);
  sbYear->setValue(QDate::currentDate().year());
  form->addRow(QStringLiteral("Year:"), sbYear);
  auto* weatherRow = new QHBoxLayout;
  edWeather = Named(new QLineEdit(gbSettings), "edWeather");
  edWeather->setPlaceholderText(QStringLiteral("weather file (.epw)"));
  btnWeather = Named(new QPushButton(QStringLiteral("Browse…"), gbSettings), "btnWeather");
  weatherRow->addWidget(edWeather, 1);
  weatherRow->addWidget(btnWeather);
  form->addRow(QStringLiteral("Weather:"), weatherRow);
  sbSpeed = Named(new QSpinBox(gbSettings), "sbSpeed");
  sbSpeed->setRange(0, 9);
  sbSpeed->setValue(5);
  sbSpeed->setToolTip(QStringLiteral("The sample grid of areas, as Speed / Accuracy in the main window"));
  form->addRow(QStringLiteral("Speed / Accuracy:"), sbSpeed);
  // A form of its own inside the settings form: RulesChanged can empty and refill it without
  // disturbing the fixed rows above.
  requiredForm = new QFormLayout;
  form->addRow(requiredForm);
  left->addWidget(gbSettings);

  auto* runRow = new QHBoxLayout;
  btnRun = Named(new QPushButton(QStringLiteral("Run"), this), "btnRun");
  btnStop = Named(new QPushButton(QStringLiteral("Stop"), this), "btnStop");
  pbProgress = Named(new QProgressBar(this), "pbProgress");
  // A range of 0 to 0 would make Qt show a moving busy bar; 0 to 1 at value 0 shows an empty one.
  pbProgress->setRange(0, 1);
  pbProgress->setValue(0);
  runRow->addWidget(btnRun);
  runRow->addWidget(btnStop);
  runRow->addWidget(pbProgress, 1);
  right->addLayout(runRow);
  lblStatus = Named(new QLabel(this), "lblStatus");
  lblStatus->setWordWrap(true);
  right->addWidget(lblStatus);
  tblVerdicts = Named(MakeTable(this, {QStringLiteral("Face"), QStringLiteral("Rule"), QStringLiteral("Before"),
                                       QStringLiteral("After"), QStringLiteral("Ratio"), QStringLiteral("Verdict"),
                                       QStringLiteral("Reason")}),
                      "tblVerdicts");
  tblVerdicts->setToolTip(QStringLiteral("Double-click an area's row for its sun-hours maps"));
  right->addWidget(tblVerdicts, 1);
  lblNotes = Named(new QLabel(this), "lblNotes");
  lblNotes->setWordWrap(true);
  lblNotes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  right->addWidget(lblNotes);
  auto* gbCover = new QGroupBox(QStringLiteral("Report cover"), this);
  auto* coverForm = new QFormLayout(gbCover);
  const auto coverField = [&](const char* name, const QString& label) {
    auto* e = Named(new QLineEdit(gbCover), name);
    coverForm->addRow(label, e);
    return e;
  };
  edProject = coverField("edProject", QStringLiteral("Project:"));
  edAddress = coverField("edAddress", QStringLiteral("Address:"));
  edAuthor = coverField("edAuthor", QStringLiteral("Author:"));
  edOrganisation = coverField("edOrganisation", QStringLiteral("Organisation:"));
  edReportDate = coverField("edReportDate", QStringLiteral("Date:"));
  edReportNotes = coverField("edReportNotes", QStringLiteral("Notes:"));
  right->addWidget(gbCover);
  btnSaveReport = Named(new QPushButton(QStringLiteral("Save Report…"), this), "btnSaveReport");
  right->addWidget(btnSaveReport, 0, Qt::AlignRight);

  // The dialog starts in the open scene's folder; with no scene the folder is left to the dialog.
  connect(btnOpenScene, &QPushButton::clicked, this, [this] {
    const QString dir = scenePath_.empty() ? QString() : QFileInfo(FromUtf8(scenePath_)).absolutePath();
    if (auto f = options_.chooseOpenFile(QStringLiteral("Open Scene"), dir, QStringLiteral("Scene files (*.json)")))
      LoadScene(f->toStdString());
  });
  connect(btnBuildFaces, &QPushButton::clicked, this, [this] { BuildFaces(); });
  connect(btnAddRuleFile, &QPushButton::clicked, this, [this] {
    if (auto f = options_.chooseOpenFile(QStringLiteral("Add Rule File"), QString(),
                                         QStringLiteral("Rule files (*.json)")))
      AddRuleFile(f->toStdString());
  });
  connect(btnWeather, &QPushButton::clicked, this, [this] {
    if (auto f = options_.chooseOpenFile(QStringLiteral("Weather File"), QFileInfo(edWeather->text()).absolutePath(),
                                         QStringLiteral("EnergyPlus weather (*.epw)")))
      edWeather->setText(*f);
  });
  // The tick box is in column 0, so changes to the title and source cells do not rebuild the
  // settings.
  connect(tblRules, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == 0) RulesChanged();
  });
  // The span of days is held as month and day, so a new year moves the allowed dates.
  connect(sbYear, &QSpinBox::valueChanged, this, [this] { UpdateDateRange(); });
  connect(btnRun, &QPushButton::clicked, this, [this] { Run(); });
  connect(btnStop, &QPushButton::clicked, this, &TfmAssessment::Stop);
  // The row is the one on screen, which sorting may have moved; ShowMaps takes the face and rule
  // from the row's first cell instead.
  connect(tblVerdicts, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowMaps(row); });
  connect(btnSaveReport, &QPushButton::clicked, this, [this] {
    const QString dir = scenePath_.empty() ? QString() : QFileInfo(FromUtf8(scenePath_)).absolutePath() + "/";
    // the PDF is what is handed in; the workbook holds the same table to work on
    if (auto f = options_.chooseSaveFile(QStringLiteral("Save Report"), dir + QStringLiteral("assessment.pdf"),
                                         QStringLiteral("PDF report (*.pdf);;Excel Files (*.xlsx)")))
      SaveReport(*f);
  });
}

// Without a presenter the text is dropped, so callers also report the failure through their return
// value.
void TfmAssessment::Fail(const QString& text) {
  if (options_.presenter) options_.presenter->Show(this, MessageKind::Error, text);
}

// Returns true when the scene is open and its faces are listed. quiet affects one case, a scene
// without faces: the window is cleared and says so in its label instead of showing a message.
bool TfmAssessment::LoadScene(const std::string& path, bool quiet) {
  if (Running()) {
    Fail(QStringLiteral("An assessment is running. Stop it first."));
    return false;
  }
  // Read into a new object, so a file that cannot be read leaves the open scene and its verdicts
  // as they were.
  auto scene = std::make_shared<SceneFile>();
  const Status st = ReadSceneFile(path, *scene);
  if (!st.ok()) {
    Fail(QStringLiteral("The scene could not be opened:\r\n") + DecodeText(st.message()));
    return false;
  }
  if (scene->faces.empty()) {
    if (quiet) {
      // the study opened in the main window: said here rather than leave the
      // last scene's faces and verdicts on show as if they were this one's
      scenePath_ = path;
      // Clearing scene_ keeps Run off, while the path set above keeps Choose Faces on, so faces
      // can still be chosen for this scene. A maps dialog already open holds its own shared
      // pointers to the job and report.
      scene_.reset();
      job_.reset();
      reportJob_.reset();
      report_.reset();
      tblFaces->setRowCount(0);
      tblVerdicts->setRowCount(0);
      lblNotes->clear();
      lblStatus->clear();
      lblScene->setText(DecodeText(path) + QStringLiteral(" lists no faces: open a scene that does."));
      SetRunning(false);
      return false;
    }
    // Unlike the quiet case, this leaves the scene that was open in place.
    Fail(QStringLiteral("The scene lists no \"faces\": an assessment judges the faces a scene lists.\r\n") +
         DecodeText(path));
    return false;
  }
  scenePath_ = path;
  scene_ = std::move(scene);
  lblScene->setText(DecodeText(path));
  // The cover fields take the scene's values, empty ones included, so whatever was typed for the
  // scene before is replaced.
  const SceneReportInfo& cover = scene_->report;
  edProject->setText(FromUtf8(cover.project));
  edAddress->setText(FromUtf8(cover.address));
  edAuthor->setText(FromUtf8(cover.author));
  edOrganisation->setText(FromUtf8(cover.organisation));
  edReportDate->setText(FromUtf8(cover.date));
  edReportNotes->setText(FromUtf8(cover.notes));
  // With sorting on, setting a cell in the sorted column can move its row at once, and the
  // remaining cells would land in another face's row.
  tblFaces->setSortingEnabled(false);
  tblFaces->setRowCount(static_cast<int>(scene_->faces.size()));
  for (int i = 0; i < static_cast<int>(scene_->faces.size()); ++i) {
    const SceneFace& f = scene_->faces[static_cast<size_t>(i)];
    tblFaces->setItem(i, 0, Cell(FromUtf8(f.id)));
    tblFaces->setItem(i, 1, Cell(FromUtf8(f.label)));
    tblFaces->setItem(i, 2, Cell(KindText(f.kind)));
    tblFaces->setItem(i, 3, Cell(FromUtf8(f.group)));
  }
  tblFaces->resizeColumnsToContents();
  tblFaces->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // the scene's order until a click
  // Switching sorting on sorts at once by the indicator's column, which is why the indicator is
  // cleared to -1 first.
  tblFaces->setSortingEnabled(true);
  // the verdicts belong to the scene they were made for
  report_.reset();
  reportJob_.reset();
  tblVerdicts->setRowCount(0);
  lblNotes->clear();
  lblStatus->setText(QStringLiteral("%1 faces.").arg(scene_->faces.size()));
  // Works out the buttons afresh: Run comes on with the new scene and Save Report goes off, as
  // report_ was just reset.
  SetRunning(false);
  return true;
}

// Returns the dialog shown, or nullptr after a message. It works from scenePath_ and not scene_,
// so a scene opened without faces can be given some. The dialog deletes itself when closed, so a
// caller must not delete it or keep the pointer past that.
TfmFaceBuilder* TfmAssessment::BuildFaces() {
  if (scenePath_.empty()) {
    Fail(QStringLiteral("Open a scene with models first."));
    return nullptr;
  }
  auto* builder = new TfmFaceBuilder(this, options_.presenter, [this] { return CoverInfo(); });
  builder->setAttribute(Qt::WA_DeleteOnClose);
  builder->chooseSaveFile = [this](const QString& suggested) {
    return options_.chooseSaveFile(QStringLiteral("Save Scene"), suggested, QStringLiteral("Scene files (*.json)"));
  };
  // A builder never shown is never closed, so it is deleted by hand. An earlier builder stays
  // open, because it is closed further down, after this load has worked.
  if (!builder->Load(scenePath_)) {
    delete builder;
    return nullptr;
  }
  // The scene just saved becomes the open one. During a run LoadScene refuses it with its message
  // and the present scene stays.
  connect(builder, &TfmFaceBuilder::sceneSaved, this, [this](const QString& path) { LoadScene(path.toStdString()); });
  if (dlgBuilder) dlgBuilder->close();
  dlgBuilder = builder;
  // The deletion that follows a close can come after dlgBuilder already points to the next
  // builder, so the pointer is cleared only if it still names this one.
  connect(builder, &QObject::destroyed, this, [this, builder] {
    if (dlgBuilder == builder) dlgBuilder = nullptr;
  });
  builder->show();
  return builder;
}

// Appends the row and the matching entry of rules_ together: row n of the table is rules_[n],
// which TickedRules and SetRuleTicked rely on. Call RulesChanged afterwards, as the signals are
// blocked here.
void TfmAssessment::AddRuleRow(const RuleChoice& rule, bool ticked) {
  // Setting the cells would otherwise emit itemChanged and run RulesChanged while a ticked row has
  // no entry in rules_ yet, so TickedRules would read past the end.
  const QSignalBlocker block(tblRules);
  const int row = tblRules->rowCount();
  tblRules->insertRow(row);
  auto* id = Cell(FromUtf8(rule.id));
  id->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  id->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  if (!rule.file.empty()) id->setToolTip(DecodeText(rule.file));
  tblRules->setItem(row, 0, id);
  tblRules->setItem(row, 1, Cell(FromUtf8(rule.title)));
  tblRules->setItem(row, 2, Cell(FromUtf8(rule.source)));
  for (int c = 1; c < 3; ++c) tblRules->item(row, c)->setToolTip(tblRules->item(row, c)->text());
  rules_.push_back(rule);
}

// A rule file is added ticked. On failure a message names the path and the reason, and the list is
// unchanged.
bool TfmAssessment::AddRuleFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  RuleChoice rule;
  Status st = in ? DescribeRule(text.str(), rule)
                 : Status::Error(StatusCode::InvalidInput, "it cannot be read");
  if (!st.ok()) {
    Fail(QStringLiteral("The rule file could not be added:\r\n") + DecodeText(path) + ": " + DecodeText(st.message()));
    return false;
  }
  // DescribeRule sees only the text, so the path is added here. LoadJobRules needs it: with an
  // empty file the rule would be looked up as a built-in one.
  rule.file = path;
  AddRuleRow(rule, true);
  RulesChanged();
  return true;
}

// Works on the first row with that id and does nothing for an unknown one. A changed tick emits
// itemChanged, so RulesChanged runs before this returns.
void TfmAssessment::SetRuleTicked(const std::string& id, bool ticked) {
  for (int row = 0; row < tblRules->rowCount(); ++row) {
    if (rules_[static_cast<size_t>(row)].id == id) {
      tblRules->item(row, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
      return;
    }
  }
}

// Copies the rules in table order, which is also the order of the required fields in the settings.
std::vector<RuleChoice> TfmAssessment::TickedRules() const {
  std::vector<RuleChoice> out;
  for (int row = 0; row < tblRules->rowCount(); ++row)
    if (tblRules->item(row, 0)->checkState() == Qt::Checked) out.push_back(rules_[static_cast<size_t>(row)]);
  return out;
}

// Gives nullptr unless the rule is ticked and asks for that field. The pointer holds until the
// next RulesChanged, which deletes the fields and makes new ones.
QLineEdit* TfmAssessment::requiredField(const std::string& rule, const std::string& field) const {
  for (const Required& r : required_)
    if (r.rule == rule && r.field == field) return r.edit;
  return nullptr;
}

// Rebuilds the required fields from the ticked rules, then sets whether the weather and day
// controls can be used. The typed texts are saved first because removing the form's rows deletes
// the edits that hold them.
void TfmAssessment::RulesChanged() {
  // keep what was typed, for a rule ticked again
  for (const Required& r : required_) {
    const std::string key = r.rule + "." + r.field;
    // The old entry goes before the new one is added, so typed_ has one text per key. "11" typed
    // for "en17037.min_altitude_deg" is kept here when the rule is unticked and put back when it
    // is ticked again.
    std::erase_if(typed_, [&](const auto& t) { return t.first == key; });
    typed_.emplace_back(key, r.edit->text());
  }
  while (requiredForm->rowCount() > 0) requiredForm->removeRow(0);
  // These entries point to edits that removeRow has just deleted.
  required_.clear();
  bool weather = false;
  for (const RuleChoice& rule : TickedRules()) {
    weather = weather || rule.needsWeather;
    for (size_t i = 0; i < rule.requiredFields.size(); ++i) {
      const std::string& field = rule.requiredFields[i];
      // Falls back to a generated label, without note or typical values, when a choice has fewer
      // words than fields.
      const RuleChoice::RequiredWords words = i < rule.requiredWords.size()
                                                  ? rule.requiredWords[i]
                                                  : RuleChoice::RequiredWords{RequiredLabel(field, rule.title), "", ""};
      auto* edit = new QLineEdit(this);
      edit->setObjectName(FromUtf8("ed_" + rule.id + "." + field));
      edit->setPlaceholderText(QStringLiteral("required"));
      for (const auto& [key, value] : typed_)
        if (key == rule.id + "." + field) edit->setText(value);
      // the label in words; under it why the rule leaves it open and what is usually given
      auto* label = new QLabel(FromUtf8(words.label + ":"), this);
      label->setWordWrap(true);
      label->setBuddy(edit);
      QString help;
      if (!words.note.empty()) help = FromUtf8("No value is built in: " + words.note + ".");
      if (!words.typical.empty()) help += (help.isEmpty() ? "" : "\n") + FromUtf8("Typical: " + words.typical + ".");
      auto* field_box = new QVBoxLayout;
      field_box->addWidget(edit);
      if (!help.isEmpty()) {
        auto* note = new QLabel(help, this);
        note->setObjectName(FromUtf8("note_" + rule.id + "." + field));
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("color: palette(mid);"));
        edit->setToolTip(help);
        field_box->addWidget(note);
      }
      requiredForm->addRow(label, field_box);
      // Run reads its settings from this list, and uses the label to name a field left empty.
      required_.push_back({rule.id, field, words.label, edit});
    }
  }
  edWeather->setEnabled(weather);
  btnWeather->setEnabled(weather);
  UpdateDateRange();
}

// Limits the day to what the ticked rules allow in the chosen year. Whether deDate is enabled
// afterwards also tells Run whether to pass a day at all.
void TfmAssessment::UpdateDateRange() {
  std::optional<QDate> from, to;
  const int year = sbYear->value();
  for (const RuleChoice& rule : TickedRules()) {
    if (!rule.pickFrom || !rule.pickTo) continue;
    // a 29 February outside a leap year gives no date: the day before stands for it
    auto date = [year](const assess::MonthDay& md) {
      // In 2026, 29 February is not a valid date and becomes 28 February; in 2028 it stays.
      QDate d(year, md.month, md.day);
      return d.isValid() ? d : QDate(year, md.month, md.day - 1);
    };
    // The latest start and the earliest end win: 1 March to 30 September with 21 March to 21 June
    // gives 21 March to 21 June.
    const QDate a = date(*rule.pickFrom), b = date(*rule.pickTo);
    // several rules that pick a day share one: the span all of them allow
    from = from ? std::max(*from, a) : a;
    to = to ? std::min(*to, b) : b;
  }
  const bool pick = from.has_value();
  deDate->setEnabled(pick);
  lblDate->setEnabled(pick);
  // With no rule that picks a day, the disabled field keeps its date and range.
  if (!pick) return;
  // Read before the new range is set, because setDateRange moves a date outside it.
  const QDate previous = deDate->date();
  const QDate keep(year, previous.month(), previous.day());
  // Spans that do not overlap leave from after to; the maximum then gives a range of the single
  // day from instead of an inverted one.
  deDate->setDateRange(*from, std::max(*from, *to));
  // The same day and month carry over to the new year if they fall in the span, otherwise its
  // first day is taken. 29 February carried into 2026 is invalid and so also gives the first day.
  deDate->setDate(keep.isValid() && keep >= *from && keep <= *to ? keep : *from);
}

// Derives the buttons from scene_, scenePath_ and report_ as they stand now, so change those
// first. The rules table is locked during a run, which keeps ticks from altering the settings
// halfway.
void TfmAssessment::SetRunning(bool running) {
  btnRun->setEnabled(!running && scene_ != nullptr);
  btnStop->setEnabled(running);
  btnOpenScene->setEnabled(!running);
  btnBuildFaces->setEnabled(!running && !scenePath_.empty());
  btnAddRuleFile->setEnabled(!running);
  tblRules->setEnabled(!running);
  btnSaveReport->setEnabled(!running && report_ != nullptr);
}

// Checks everything before changing anything: each refusal returns false with the last verdicts
// still on show. True means the worker has started; the outcome comes later through Finished.
bool TfmAssessment::Run() {
  if (Running()) return false;
  if (!scene_) {
    Fail(QStringLiteral("Open a scene file with faces first."));
    return false;
  }
  const std::vector<RuleChoice> ticked = TickedRules();
  if (ticked.empty()) {
    Fail(QStringLiteral("Tick at least one rule."));
    return false;
  }
  std::vector<assess::RuleSetting> settings;
  for (const Required& r : required_) {
    const QString value = r.edit->text().trimmed();
    // said in the window's own words before the library's refusal could name a console option
    if (value.isEmpty()) {
      Fail(FromUtf8("Fill in \u201c" + r.label + "\u201d: the rule has no value of its own for it."));
      r.edit->setFocus();
      return false;
    }
    settings.push_back({r.rule, r.field, value.toStdString()});
  }
  // Shared between the window and the worker, so it lives for as long as either still needs it.
  auto job = std::make_shared<AssessmentJob>();
  if (Status st = LoadJobRules(ticked, settings, job->rules); !st.ok()) {
    Fail(QStringLiteral("The assessment cannot run:\r\n") + DecodeText(st.message()));
    return false;
  }
  // A copy, so the worker shares no data with scene_.
  job->scene = *scene_;
  job->options.year = sbYear->value();
  job->options.speedSetting = sbSpeed->value();
  job->options.threads = RunThreadsSelected();  // as the console program and a run
  job->options.sunMaps = true;                  // the maps of areas come from the same run
  // UpdateDateRange enables the day field exactly when a ticked rule picks a day; otherwise the
  // job's date is left unset.
  if (deDate->isEnabled()) job->options.date = DayNumber(deDate->date());
  for (const assess::Rule& r : job->rules) {
    // One weather file serves the whole job, so it is read for the first rule that needs it and
    // skipped for the rest.
    if (r.measure != assess::Measure::ProbableSunlight || job->weather) continue;
    const std::string path = edWeather->text().trimmed().toStdString();
    if (path.empty()) {
      Fail(FromUtf8("Rule " + r.id + " counts sunshine hours from a weather file: choose one (.epw)."));
      return false;
    }
    auto weather = std::make_shared<assess::WeatherFile>();
    if (Status st = assess::ReadEpw(path, *weather); !st.ok()) {
      Fail(QStringLiteral("The weather file could not be read:\r\n") + DecodeText(st.message()));
      return false;
    }
    job->weather = weather;
    // A plain pointer into the object job->weather owns; the job keeps both, so the options stay
    // valid while the job lives.
    job->options.weather = weather.get();
  }

  // Kept so that Finished can pair the report with the job that made it.
  job_ = job;
  tblVerdicts->setRowCount(0);
  lblNotes->clear();
  pbProgress->setRange(0, static_cast<int>(job->scene.faces.size()));
  pbProgress->setValue(0);
  lblStatus->setText(QStringLiteral("Running…"));
  // Must be cleared before the thread starts: a flag left from the last Stop would cancel this run
  // at once, and clearing it later could lose a new request.
  stop_.store(false);
  SetRunning(true);
  // The worker's queued calls carry this number and do nothing once runId_ has moved on.
  const int run = ++runId_;
  // Assigning to a thread that is still joinable would end the program, so Finished and
  // StopAndWait join the old one first. The lambda holds the job by shared pointer.
  worker_ = std::thread([this, job, run] {
    auto report = std::make_shared<assess::AssessReport>();
    Status st;
    // An exception leaving a thread's function ends the program, so it is turned into a status
    // that Finished shows as a message.
    try {
      st = RunAssessment(
          *job, stop_,
          [this, run](int done, int total) {
            // Widgets may be touched only on the window's thread. Queued, the call runs there
            // later and the assessment does not wait for the bar.
            QMetaObject::invokeMethod(
                this,
                [this, done, total, run] {
                  if (run != runId_) return;
                  pbProgress->setMaximum(total);
                  pbProgress->setValue(done);
                },
                Qt::QueuedConnection);
          },
          *report);
    } catch (const std::exception& e) {
      st = Status::Error(StatusCode::Internal, std::string("the assessment ended with an error: ") + e.what());
    }
    // The worker's last act, so the join in Finished has next to nothing to wait for.
    QMetaObject::invokeMethod(
        this,
        [this, st, report, run] {
          // a run waited for (StopAndWait) and followed by another: its end is old news
          if (run == runId_) Finished(st, report);
        },
        Qt::QueuedConnection);
  });
  return true;
}

// Sets the flag and returns at once. The buttons change when the worker has noticed it and
// Finished arrives with Cancelled.
void TfmAssessment::Stop() { stop_.store(true); }

// Blocks until the worker has ended, for when the window is closing or being destroyed. The run's
// own Finished call will be dropped, so the label, bar and buttons are reset here. With no worker
// it leaves all of them alone.
void TfmAssessment::StopAndWait() {
  if (!worker_.joinable()) return;
  stop_.store(true);
  worker_.join();  // the worker never waits for this thread
  ++runId_;        // its queued calls are dropped
  lblStatus->setText(QStringLiteral("Stopped."));
  pbProgress->setValue(0);
  SetRunning(false);
}

// Runs on the window's thread. A cancelled run is not an error and shows no message; other
// failures do. The join leaves worker_ free for the next Run.
void TfmAssessment::Finished(Status status, std::shared_ptr<assess::AssessReport> report) {
  if (worker_.joinable()) worker_.join();
  if (status.ok()) {
    report_ = std::move(report);
    // report_ and reportJob_ change together: ShowMaps and SaveReport use the report's indices on
    // this job's scene and rules, not on a scene opened since.
    reportJob_ = job_;
    FillVerdicts();
    lblStatus->setText(QStringLiteral("Done: %1 faces, %2 rules.").arg(report_->faces.size()).arg(report_->rules.size()));
    // Emitted before SetRunning(false), so a directly connected slot still finds the buttons as
    // they are during a run.
    emit reportReady();
  } else if (status.code() == StatusCode::Cancelled) {
    lblStatus->setText(QStringLiteral("Stopped."));
    pbProgress->setValue(0);
  } else {
    lblStatus->setText(QStringLiteral("Not run."));
    Fail(QStringLiteral("The assessment cannot run:\r\n") + DecodeText(status.message()));
  }
  SetRunning(false);
}

// Adds a row for each face under each rule, so 3 faces and 2 rules give 6 rows. A face's results
// run parallel to the report's rules, which lets one index serve both.
void TfmAssessment::FillVerdicts() {
  tblVerdicts->setSortingEnabled(false);
  tblVerdicts->setRowCount(0);
  const assess::AssessReport& rep = *report_;
  for (size_t f = 0; f < rep.faces.size(); ++f) {
    const assess::FaceReport& face = rep.faces[f];
    for (size_t r = 0; r < face.results.size(); ++r) {
      const assess::FaceRuleResult& res = face.results[r];
      const assess::Rule& rule = rep.rules[r];
      const int row = tblVerdicts->rowCount();
      tblVerdicts->insertRow(row);
      auto* faceItem = Cell(FromUtf8(face.id));
      faceItem->setToolTip(FromUtf8(face.label) + " (" + KindText(face.kind) + ")");
      // Sorting moves rows, so the indices travel with the first cell.
      faceItem->setData(kFaceRole, static_cast<int>(f));
      faceItem->setData(kRuleRole, static_cast<int>(r));
      tblVerdicts->setItem(row, 0, faceItem);
      tblVerdicts->setItem(row, 1, Cell(FromUtf8(res.rule)));
      // The number is kept as the sort key beside its formatted text; a missing value shows a dash
      // with no key.
      const auto value = [&](const std::optional<double>& v) {
        return v ? Cell(FromUtf8(assess::FormatValue(rule, *v)), *v) : Cell(QStringLiteral("–"));
      };
      tblVerdicts->setItem(row, 2, value(res.before));
      tblVerdicts->setItem(row, 3, value(res.after));
      tblVerdicts->setItem(row, 4,
                           res.ratio ? Cell(QLocale().toString(*res.ratio, 'f', 2), *res.ratio) : Cell(QStringLiteral("–")));
      // The verdict's enum value is its sort key, so verdicts group in the enum's order and not by
      // the alphabet.
      auto* verdict = Cell(FromUtf8(std::string(assess::VerdictText(res.verdict))), static_cast<int>(res.verdict));
      verdict->setBackground(VerdictColour(res.verdict));
      // Set explicitly because the backgrounds are light and a dark theme would put light text on
      // them.
      verdict->setForeground(QColor(Qt::black));
      tblVerdicts->setItem(row, 5, verdict);
      auto* reason = Cell(FromUtf8(res.reason));
      reason->setToolTip(reason->text());
      tblVerdicts->setItem(row, 6, reason);
    }
  }
  tblVerdicts->resizeColumnsToContents();
  tblVerdicts->setColumnWidth(0, std::max(tblVerdicts->columnWidth(0), 60));
  tblVerdicts->horizontalHeader()->setStretchLastSection(true);
  tblVerdicts->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // the report's order until a click
  tblVerdicts->setSortingEnabled(true);
  QString notes;
  for (const std::string& n : rep.notes) notes += (notes.isEmpty() ? "" : "\n") + FromUtf8(n);
  lblNotes->setText(notes);
}

// The braces fill SceneReportInfo by position, so this order must match its fields: project,
// address, author, organisation, date, notes.
SceneReportInfo TfmAssessment::CoverInfo() const {
  const auto text = [](const QLineEdit* e) { return e->text().trimmed().toStdString(); };
  return {text(edProject), text(edAddress), text(edAuthor), text(edOrganisation), text(edReportDate),
          text(edReportNotes)};
}

// The name's ending picks the format, in either case: "a.b.PDF" has the suffix "PDF" and gives a
// PDF. Each later step runs only while st is ok, so the first failure is the one shown.
bool TfmAssessment::SaveReport(const QString& path) {
  if (!report_) {
    Fail(QStringLiteral("Run an assessment first."));
    return false;
  }
  const QString suffix = QFileInfo(path).suffix();
  const bool pdf = suffix.compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0;
  if (!pdf && suffix.compare(QStringLiteral("xlsx"), Qt::CaseInsensitive) != 0) {
    Fail(QStringLiteral("The report is a PDF or a workbook: give a name ending in .pdf or .xlsx."));
    return false;
  }
  const std::string file = path.toStdString();
  // the report never replaces what it was made from
  std::vector<std::string> inputs = reportJob_->scene.models;
  inputs.push_back(scenePath_);
  for (const RuleChoice& r : rules_)
    if (!r.file.empty()) inputs.push_back(r.file);
  if (reportJob_->weather) inputs.push_back(edWeather->text().toStdString());
  Status st = CheckOutputTarget(file, inputs);
  // not while another run (the console's assess, say) writes the same file
  OutputLock lock;
  if (st.ok()) st = lock.Acquire(file);
  if (st.ok() && pdf) {
    // the console program's PDF: the same report, scene and options
    const std::string study = scenePath_.empty() ? std::string() : std::filesystem::path(scenePath_).filename().string();
    // A copy takes the cover as typed now, so the cover can be filled in after the run without
    // judging again. The faces and models stay those of the run.
    SceneFile scene = reportJob_->scene;
    scene.report = CoverInfo();
    st = assess::WriteReportPdf(*report_, scene, reportJob_->options, study, file);
  } else if (st.ok()) {
    st = assess::WriteReportWorkbook(*report_, file, options_.programDir.empty() ? ProgramDir() : options_.programDir);
  }
  if (!st.ok()) {
    Fail(QStringLiteral("The report could not be saved:\r\n") + DecodeText(st.message()));
    return false;
  }
  lblStatus->setText(QStringLiteral("Report saved to ") + path);
  return true;
}

// Returns true when a maps dialog was opened. A row outside the table, or no finished run, gives
// false without a message; a window face or a result without maps is explained to the user.
bool TfmAssessment::ShowMaps(int row) {
  QTableWidgetItem* item = row >= 0 && row < tblVerdicts->rowCount() ? tblVerdicts->item(row, 0) : nullptr;
  if (!item || !reportJob_) return false;
  const size_t f = static_cast<size_t>(item->data(kFaceRole).toInt());
  const size_t r = static_cast<size_t>(item->data(kRuleRole).toInt());
  const SceneFace& face = reportJob_->scene.faces.at(f);
  if (face.kind != FaceKind::Area) {
    Fail(FromUtf8(face.id + " is a window, judged at its point: maps are drawn for areas."));
    return false;
  }
  const assess::FaceRuleResult& result = report_->faces.at(f).results.at(r);
  // The result's own reason is added to the message to tell why there is no map.
  if (result.sunHours.empty() && result.skyMap.empty()) {
    Fail(FromUtf8("Rule " + reportJob_->rules.at(r).id + " has no map of " + face.id + ": " +
                  report_->faces[f].results[r].reason));
    return false;
  }
  // One maps dialog at a time: the last one is deleted, and deleting a null pointer does nothing.
  delete dlgMaps;
  // The dialog shares ownership of the job and report, so it can still redraw after another scene
  // is opened or another run has finished.
  dlgMaps = new TfmAssessmentMaps(this, options_.presenter, reportJob_, report_, f, r);
  dlgMaps->show();
  return true;
}

// Closing waits for the worker to end, so no run goes on behind a closed window.
void TfmAssessment::closeEvent(QCloseEvent* event) {
  StopAndWait();
  if (dlgMaps) dlgMaps->close();
  event->accept();
}

// ---- the maps ----

TfmAssessmentMaps::TfmAssessmentMaps(QWidget* parent, MessagePresenter* presenter,
                                     std::shared_ptr<const AssessmentJob> job,
                                     std::shared_ptr<const assess::AssessReport> report, size_t face, size_t rule)
    : QDialog(parent), presenter_(presenter), job_(std::move(job)), report_(std::move(report)), face_(face), rule_(rule) {
  setObjectName(QStringLiteral("dlgAssessmentMaps"));
  const SceneFace& f = job_->scene.faces.at(face_);
  const assess::Rule& r = job_->rules.at(rule_);
  // A sky map decides the dialog's wording, and ShowMap likewise prefers it to sun hours when a
  // result has both.
  const bool sky = !report_->faces.at(face_).results.at(rule_).skyMap.empty();
  setWindowTitle(FromUtf8(std::string(sky ? "Sky maps: " : "Sun-hours maps: ") + f.id + ", " + r.id));
  (void)assess::RuleDays(r, job_->options, days_);
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  // the assessment sums the rule's days: one map over all of them
  QString days;
  for (double d : days_) days += (days.isEmpty() ? QString() : QStringLiteral(", ")) + DayText(d);
  cbDay = Named(new QComboBox(this), "cbDay");
  if (sky) {
    cbDay->addItem(QStringLiteral("none: the sky without the sun"));
  } else {
    // Up to three days are written out; more are summed up as a count with the first and last,
    // such as "12 days, ... to ...", to keep the box short.
    cbDay->addItem(days_.size() > 3 ? QStringLiteral("%1 days, %2 to %3")
                                          .arg(days_.size())
                                          .arg(DayText(days_.front()), DayText(days_.back()))
                                    : days);
  }
  cbKind = Named(new QComboBox(this), "cbKind");
  // ShowMap casts the index of the chosen item to render::MapKind, so the order here must be that
  // enum's order.
  cbKind->addItems({QStringLiteral("Existing (group 1)"), QStringLiteral("Existing + proposal"), QStringLiteral("Lost")});
  row->addWidget(new QLabel(QStringLiteral("Days:"), this));
  row->addWidget(cbDay);
  row->addWidget(new QLabel(QStringLiteral("Map:"), this));
  row->addWidget(cbKind);
  row->addStretch(1);
  column->addLayout(row);
  imgMap = Named(new ImageView(this), "imgMap");
  column->addWidget(imgMap, 1);
  lblMean = Named(new QLabel(this), "lblMean");
  column->addWidget(lblMean);
  // Connected after the items are added, as adding the first one changes the index. The call at
  // the end of the constructor draws the first map.
  connect(cbKind, &QComboBox::currentIndexChanged, this, [this] { ShowMap(); });
  resize(760, 600);
  ShowMap();
}

// Sets the line of means and gives the view a function that draws the map. Called again for each
// change of kind.
void TfmAssessmentMaps::ShowMap() {
  const assess::FaceReport& face = report_->faces.at(face_);
  const SunMap& map = face.results.at(rule_).sunHours;
  const ValueMap& values = face.results.at(rule_).skyMap;
  if (map.empty() && values.empty()) {
    // The renderer goes as well as the image, so an earlier map cannot be drawn again.
    imgMap->setRenderer({});
    imgMap->setImage(QImage());
    imgMap->setPlaceholder(QStringLiteral("No map."));
    lblMean->clear();
    return;
  }
  const render::MapKind kind = static_cast<render::MapKind>(cbKind->currentIndex());
  // The caption uses the text of the days box, so the figure names the same days as the dialog.
  const std::string caption = face.id + ", rule " + job_->rules.at(rule_).id + ", " + cbDay->currentText().toStdString();
  if (!values.empty()) {
    const std::string measure =
        job_->rules.at(rule_).measure == assess::Measure::Vsc ? "vertical sky component" : "sky view factor";
    lblMean->setText(FromUtf8("Mean " + measure + ": ") +
                     QStringLiteral("%1 % existing, %2 % with the proposal.")
                         .arg(QLocale().toString(values.MeanExisting(), 'f', 2),
                              QLocale().toString(values.MeanWithProposal(), 'f', 2)));
    // Captures the shared report and plain values rather than this, so the function stays valid
    // for as long as the view holds it. The figure is drawn for the size asked for, not scaled
    // from a finished image.
    imgMap->setRenderer([report = report_, f = face_, r = rule_, kind, measure, caption](QSize size) {
      const assess::FaceReport& fr = report->faces.at(f);
      return ToQImage(render::RenderImage(render::ValueMapFigure(fr.results.at(r).skyMap, fr.view, kind, measure,
                                                                 caption, {size.width(), size.height()})));
    });
    return;
  }
  lblMean->setText(QStringLiteral("Mean hours of sun: %1 h existing, %2 h with the proposal.")
                       .arg(QLocale().toString(map.MeanHoursExisting(), 'f', 2),
                            QLocale().toString(map.MeanHoursWithProposal(), 'f', 2)));
  // As for the sky map, the report is held by the function itself; the map is looked up by index
  // at each drawing instead of being copied.
  imgMap->setRenderer([report = report_, f = face_, r = rule_, kind, caption](QSize size) {
    const assess::FaceReport& fr = report->faces.at(f);
    return ToQImage(render::RenderImage(
        render::SunMapFigure(fr.results.at(r).sunHours, fr.view, kind, caption, {size.width(), size.height()})));
  });
}

}  // namespace umbra::ui
