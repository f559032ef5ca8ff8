/*
 * Lets the user pick the faces an assessment judges, by ticking objects of the models or typing
 * faces in, and saves them in a scene file. Load fills both tables from a scene, the filters and
 * buttons change them, Entries turns them back into one list, and SaveScene puts that list into
 * the text of the current scene file. Row n of tblObjects belongs to objects_[n] and
 * objectFloor_[n], and row n of tblTyped to typed_[n]. Sorting a table, or adding or removing rows
 * without the vectors, would attach data to the wrong face. Load has to succeed before SaveScene,
 * which reads the file named by scenePath_.
 */
#include "ui/assessbuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <utility>

#include "core/fileutil.h"
#include "core/geometry.h"
#include "model/planar.h"
#include "ui/runcontrols.h"

namespace umbra::ui {

namespace {

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Leaves out Qt::ItemIsEditable, so the cell can be selected but not changed. The dwelling and
// label cells of tblObjects are therefore made by hand in Load.
QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

// The number of columns follows from the headers. For tblObjects their order must match
// ObjectColumn, or values end up under the wrong heading.
QTableWidget* MakeTable(QWidget* parent, const QStringList& headers, const char* name) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  t->setObjectName(QString::fromLatin1(name));
  t->setHorizontalHeaderLabels(headers);
  t->verticalHeader()->setVisible(false);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

// "x, y, z" (commas or spaces between the numbers, the user's or C decimals).
std::optional<point> ParsePoint(const QString& text) {
  // A run of commas and white space counts as one separator, and one at either end is ignored: "1,
  // 2  3," gives the three parts 1, 2 and 3. A point with two or four parts is refused.
  const QStringList parts = text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
  if (parts.size() != 3) return std::nullopt;
  point p;
  for (int a = 0; a < 3; ++a) {
    bool ok = false;
    double v = parts[a].toDouble(&ok);
    // The C form is tried first, so "1.234" is a little over one even where the user's locale
    // groups thousands with a point. The locale is asked only when that first reading fails.
    if (!ok) v = QLocale().toDouble(parts[a], &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    p[a] = v;
  }
  return p;
}

// Writes up to ten significant digits with a decimal point in any locale, a form ParsePoint can
// read. The rounding affects only the text shown; the entries in typed_ keep their full values.
QString PointText(const point& p) {
  return QStringLiteral("%1, %2, %3").arg(p.x, 0, 'g', 10).arg(p.y, 0, 'g', 10).arg(p.z, 0, 'g', 10);
}

QString KindText(FaceKind k) { return k == FaceKind::Window ? QStringLiteral("window") : QStringLiteral("area"); }

// Column numbers of tblObjects, in the order of the headers given to MakeTable in the constructor.
// A new column has to be added in both places and filled in Load.
enum ObjectColumn { kTick, kType, kName, kId, kBuilding, kFacing, kArea, kGroup, kLabel };

}  // namespace

// Builds the widgets first and connects them last; the tables stay empty until Load. Both
// presenter and cover may be empty: Fail then shows nothing, and SaveScene uses a default
// SceneReportInfo.
TfmFaceBuilder::TfmFaceBuilder(QWidget* parent, MessagePresenter* presenter, std::function<SceneReportInfo()> cover)
    : QDialog(parent), presenter_(presenter), cover_(std::move(cover)) {
  setObjectName(QStringLiteral("dlgFaceBuilder"));
  setWindowTitle(QStringLiteral("Faces of the Assessment"));
  auto* top = new QVBoxLayout(this);

  auto* gbObjects = new QGroupBox(QStringLiteral("Objects of the models"), this);
  auto* objectsBox = new QVBoxLayout(gbObjects);
  auto* filters = new QHBoxLayout;
  cbType = new QComboBox(gbObjects);
  cbType->setObjectName(QStringLiteral("cbType"));
  cbBuilding = new QComboBox(gbObjects);
  cbBuilding->setObjectName(QStringLiteral("cbBuilding"));
  chkSouth = new QCheckBox(QStringLiteral("Facing within"), gbObjects);
  chkSouth->setObjectName(QStringLiteral("chkSouth"));
  sbSouth = new QSpinBox(gbObjects);
  sbSouth->setObjectName(QStringLiteral("sbSouth"));
  sbSouth->setRange(0, 180);
  sbSouth->setValue(90);
  sbSouth->setSuffix(QStringLiteral("° of due south"));
  filters->addWidget(new QLabel(QStringLiteral("Type:"), gbObjects));
  filters->addWidget(cbType);
  filters->addWidget(new QLabel(QStringLiteral("Building:"), gbObjects));
  filters->addWidget(cbBuilding);
  filters->addWidget(chkSouth);
  filters->addWidget(sbSouth);
  filters->addStretch(1);
  objectsBox->addLayout(filters);
  tblObjects = MakeTable(gbObjects,
                         {QStringLiteral("Face"), QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("Id"),
                          QStringLiteral("Building"), QStringLiteral("Facing (° from south)"),
                          QStringLiteral("Area"), QStringLiteral("Dwelling"), QStringLiteral("Label")},
                         "tblObjects");
  objectsBox->addWidget(tblObjects, 1);
  auto* tickRow = new QHBoxLayout;
  btnTickShown = new QPushButton(QStringLiteral("Tick All Shown"), gbObjects);
  btnTickShown->setObjectName(QStringLiteral("btnTickShown"));
  btnUntickShown = new QPushButton(QStringLiteral("Untick All Shown"), gbObjects);
  btnUntickShown->setObjectName(QStringLiteral("btnUntickShown"));
  edGroupAll = new QLineEdit(gbObjects);
  edGroupAll->setObjectName(QStringLiteral("edGroupAll"));
  edGroupAll->setPlaceholderText(QStringLiteral("dwelling, e.g. Flat 2"));
  btnSetGroup = new QPushButton(QStringLiteral("Set Dwelling of Ticked"), gbObjects);
  btnSetGroup->setObjectName(QStringLiteral("btnSetGroup"));
  tickRow->addWidget(btnTickShown);
  tickRow->addWidget(btnUntickShown);
  tickRow->addStretch(1);
  tickRow->addWidget(edGroupAll);
  tickRow->addWidget(btnSetGroup);
  objectsBox->addLayout(tickRow);
  top->addWidget(gbObjects, 3);

  auto* gbTyped = new QGroupBox(QStringLiteral("Faces typed in (a garden, a window not in a model)"), this);
  auto* typedBox = new QVBoxLayout(gbTyped);
  tblTyped = MakeTable(gbTyped,
                       {QStringLiteral("Id"), QStringLiteral("Label"), QStringLiteral("Kind"),
                        QStringLiteral("Dwelling"), QStringLiteral("Outline"), QStringLiteral("Studied side")},
                       "tblTyped");
  // The table only displays typed_. An edit made in a cell would not reach the vector, and so
  // would not be saved.
  tblTyped->setEditTriggers(QAbstractItemView::NoEditTriggers);
  typedBox->addWidget(tblTyped, 1);
  auto* form = new QFormLayout;
  // Adds a captioned line to the form and returns its edit. The rows appear in the order of the
  // calls, which is why the kind combo is added between two of them.
  const auto field = [&](const char* name, const QString& label, const QString& hint) {
    auto* e = new QLineEdit(gbTyped);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(hint);
    form->addRow(label, e);
    return e;
  };
  edFaceId = field("edFaceId", QStringLiteral("Id:"), QStringLiteral("short and unique, e.g. G1"));
  edFaceLabel = field("edFaceLabel", QStringLiteral("Label:"), QStringLiteral("e.g. Garden of No. 3"));
  cbFaceKind = new QComboBox(gbTyped);
  cbFaceKind->setObjectName(QStringLiteral("cbFaceKind"));
  // The order counts: the handler of btnAddFace takes index 1 for a window and any other index for
  // an area.
  cbFaceKind->addItems({QStringLiteral("area (a garden, a terrace)"), QStringLiteral("window")});
  form->addRow(QStringLiteral("Kind:"), cbFaceKind);
  edFaceGroup = field("edFaceGroup", QStringLiteral("Dwelling:"), QString());
  edPolygon = field("edPolygon", QStringLiteral("Outline:"),
                    QStringLiteral("corners in the scene's coordinates: x, y, z; x, y, z; x, y, z; …"));
  edSide = field("edSide", QStringLiteral("Studied side:"),
                 QStringLiteral("a point off the face on the side judged: x, y, z (empty: above a level area)"));
  typedBox->addLayout(form);
  auto* typedButtons = new QHBoxLayout;
  btnAddFace = new QPushButton(QStringLiteral("Add Face"), gbTyped);
  btnAddFace->setObjectName(QStringLiteral("btnAddFace"));
  btnRemoveFace = new QPushButton(QStringLiteral("Remove Face"), gbTyped);
  btnRemoveFace->setObjectName(QStringLiteral("btnRemoveFace"));
  typedButtons->addWidget(btnAddFace);
  typedButtons->addWidget(btnRemoveFace);
  typedButtons->addStretch(1);
  typedBox->addLayout(typedButtons);
  top->addWidget(gbTyped, 2);

  auto* bottom = new QHBoxLayout;
  lblCount = new QLabel(this);
  lblCount->setObjectName(QStringLiteral("lblCount"));
  btnSave = new QPushButton(QStringLiteral("Save Scene…"), this);
  btnSave->setObjectName(QStringLiteral("btnSaveScene"));
  bottom->addWidget(lblCount, 1);
  bottom->addWidget(btnSave);
  top->addLayout(bottom);

  chooseSaveFile = [this](const QString& suggested) {
    const QString f =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Scene"), suggested, QStringLiteral("Scene files (*.json)"));
    // An empty name means that the dialog was cancelled. It becomes nullopt, and btnSave then
    // writes nothing.
    return f.isEmpty() ? std::nullopt : std::optional<QString>(f);
  };
  connect(cbType, &QComboBox::currentIndexChanged, this, &TfmFaceBuilder::ApplyFilters);
  connect(cbBuilding, &QComboBox::currentIndexChanged, this, &TfmFaceBuilder::ApplyFilters);
  connect(chkSouth, &QCheckBox::toggled, this, &TfmFaceBuilder::ApplyFilters);
  connect(sbSouth, &QSpinBox::valueChanged, this, &TfmFaceBuilder::ApplyFilters);
  connect(btnTickShown, &QPushButton::clicked, this, [this] { TickShown(true); });
  connect(btnUntickShown, &QPushButton::clicked, this, [this] { TickShown(false); });
  // itemChanged also fires when a dwelling or label is edited; only the tick column can alter the
  // count.
  connect(tblObjects, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == kTick) UpdateCount();
  });
  // Goes by the tick alone, so ticked rows hidden by a filter get the dwelling too. An empty edit
  // clears the dwelling of the ticked rows.
  connect(btnSetGroup, &QPushButton::clicked, this, [this] {
    for (int row = 0; row < tblObjects->rowCount(); ++row)
      if (tblObjects->item(row, kTick)->checkState() == Qt::Checked)
        tblObjects->item(row, kGroup)->setText(edGroupAll->text().trimmed());
  });
  connect(btnAddFace, &QPushButton::clicked, this, [this] {
    if (AddTypedFace(edFaceId->text(), edFaceLabel->text(),
                     cbFaceKind->currentIndex() == 1 ? FaceKind::Window : FaceKind::Area, edFaceGroup->text(),
                     edPolygon->text(), edSide->text())) {
      // Reached only when the face was accepted; after a refusal the fields keep their text for
      // correction. The dwelling and the kind stay in place for the next face.
      for (QLineEdit* e : {edFaceId, edFaceLabel, edPolygon, edSide}) e->clear();
    }
  });
  connect(btnRemoveFace, &QPushButton::clicked, this, [this] {
    const int row = tblTyped->currentRow();
    // currentRow() is -1 when no cell is current. The entry and its row are then removed together,
    // which keeps the later rows in step with typed_.
    if (row < 0 || row >= static_cast<int>(typed_.size())) return;
    typed_.erase(typed_.begin() + row);
    tblTyped->removeRow(row);
    UpdateCount();
  });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    if (auto f = chooseSaveFile(FromUtf8(scenePath_))) SaveScene(f->toStdString());
  });
  resize(1000, 720);
}

// Without a presenter the message is dropped; callers still return false, so the failure is not
// lost to code that drives the dialog.
void TfmFaceBuilder::Fail(const QString& text) {
  if (presenter_) presenter_->Show(this, MessageKind::Error, text);
}

// Replaces everything the dialog holds with the content of the scene. The file is listed into
// local variables first, so a scene that cannot be read leaves the tables and scenePath_ as they
// were.
bool TfmFaceBuilder::Load(const std::string& scenePath) {
  SceneFile scene;
  std::vector<SceneObject> objects;
  const Status st = ListSceneObjects(scenePath, objects, &scene);
  if (!st.ok()) {
    Fail(QStringLiteral("The scene's objects could not be listed:\r\n") + DecodeText(st.message()));
    return false;
  }
  scenePath_ = scenePath;
  objects_ = std::move(objects);
  objectFloor_.assign(objects_.size(), std::nullopt);
  setWindowTitle(QStringLiteral("Faces of the Assessment — ") + QFileInfo(FromUtf8(scenePath)).fileName());

  // Setting check states would otherwise raise itemChanged and recount the whole table each time.
  // The count is brought up to date once at the end.
  const QSignalBlocker block(tblObjects);
  tblObjects->setRowCount(static_cast<int>(objects_.size()));
  // The sets drop duplicates and sort the names, so each type or building appears once in its
  // combo, in order.
  std::set<std::string> types, buildings;
  for (int row = 0; row < static_cast<int>(objects_.size()); ++row) {
    const SceneObject& o = objects_[static_cast<size_t>(row)];
    types.insert(o.type);
    if (!o.building.empty()) buildings.insert(o.building);
    auto* tick = Cell(KindText(o.kind));
    // An object without a usable polygon gets no flags at all: it is greyed out and cannot be
    // ticked by hand. TickShown and TickObject look for ItemIsUserCheckable to leave such rows
    // alone.
    tick->setFlags(o.usable ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    // The check box exists only once a check state has been set, so this is needed even for the
    // unticked state.
    tick->setCheckState(Qt::Unchecked);
    if (!o.usable) tick->setToolTip(QStringLiteral("This object has no polygon with an area: it gives no face."));
    tblObjects->setItem(row, kTick, tick);
    tblObjects->setItem(row, kType, Cell(FromUtf8(o.type)));
    tblObjects->setItem(row, kName, Cell(FromUtf8(o.name)));
    tblObjects->setItem(row, kId, Cell(FromUtf8(o.id)));
    tblObjects->setItem(row, kBuilding, Cell(FromUtf8(o.building)));
    // Blank for an object that gives no face, "level" where the angle is NaN because a level face
    // has no compass direction, and otherwise whole degrees: 37.6 is shown as 38.
    tblObjects->setItem(row, kFacing, Cell(!o.usable                       ? QString()
                                          : std::isnan(o.degreesFromSouth) ? QStringLiteral("level")
                                                                           : QLocale().toString(o.degreesFromSouth, 'f', 0)));
    tblObjects->setItem(row, kArea, Cell(o.usable ? QLocale().toString(o.area, 'f', 2) : QString()));
    auto* group = new QTableWidgetItem;
    group->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    tblObjects->setItem(row, kGroup, group);
    // the face's label in the report; empty: the object's name
    auto* label = new QTableWidgetItem;
    label->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    label->setToolTip(QStringLiteral("The face's label in the report; empty: the object's name"));
    tblObjects->setItem(row, kLabel, label);
  }
  // the scene's faces: its objects ticked, with their dwellings; the rest typed
  typed_.clear();
  tblTyped->setRowCount(0);
  for (const SceneFace& f : scene.faces) {
    if (f.fromModel) {
      for (int row = 0; row < static_cast<int>(objects_.size()); ++row) {
        if (objects_[static_cast<size_t>(row)].id != f.objectId) continue;
        tblObjects->item(row, kTick)->setCheckState(Qt::Checked);
        tblObjects->item(row, kGroup)->setText(FromUtf8(f.group));
        const SceneObject& o = objects_[static_cast<size_t>(row)];
        // The label cell is filled only when the label differs from the default, which is the
        // object's name, or its id if it has no name. For an object named "Kitchen", the label
        // "Kitchen" leaves the cell empty and "Bedroom" is written into it.
        if (f.label != (o.name.empty() ? o.id : o.name)) tblObjects->item(row, kLabel)->setText(FromUtf8(f.label));
        // Heights in the scene data are relative to its origin. With an origin at z = 100, a floor
        // at 2.5 is kept as 102.5.
        if (f.floorZ) objectFloor_[static_cast<size_t>(row)] = *f.floorZ + scene.origin.z;
        break;
      }
      continue;
    }
    SceneFaceEntry e;
    e.kind = f.kind;
    e.group = f.group;
    e.id = f.id;
    e.label = f.label;
    // The same shift for the points: with the origin at (500, 300, 10), a corner at (1, 2, 0)
    // becomes (501, 302, 10). The side and the reference point below must be shifted as well, or
    // they would no longer lie where they belong relative to the outline.
    for (const point& p : f.surface) e.surface.push_back(p + scene.origin);
    e.side = f.side + scene.origin;
    if (f.pointGiven) e.reference = f.reference + scene.origin;
    if (f.floorZ) e.floorZ = *f.floorZ + scene.origin.z;
    (void)AddTypedFace(FromUtf8(e.id), FromUtf8(e.label), e.kind, FromUtf8(e.group), QString(), QString());
    // The empty outline and side passed above make AddTypedFace skip its parsing and add an entry
    // without points. The complete entry takes its place here, so surface, side, reference and
    // floorZ come straight from the scene and not through rounded text.
    if (!typed_.empty() && typed_.back().id == e.id) typed_.back() = e;
  }
  // AddTypedFace left the outline and side cells of these rows blank, since it had no points to
  // show; they are filled from the complete entries.
  for (int row = 0; row < tblTyped->rowCount(); ++row) {
    const SceneFaceEntry& e = typed_[static_cast<size_t>(row)];
    QString outline;
    for (const point& p : e.surface) outline += (outline.isEmpty() ? "" : "; ") + PointText(p);
    tblTyped->item(row, 4)->setText(outline);
    tblTyped->item(row, 5)->setText(PointText(e.side));
  }
  {
    // Clearing and refilling a combo changes its current index, and each change would run
    // ApplyFilters. The blockers end with this block, and the filters are applied once after it.
    const QSignalBlocker b1(cbType), b2(cbBuilding);
    cbType->clear();
    cbType->addItem(QStringLiteral("All types"));
    for (const std::string& t : types) cbType->addItem(FromUtf8(t));
    cbBuilding->clear();
    cbBuilding->addItem(QStringLiteral("All buildings"));
    for (const std::string& b : buildings) cbBuilding->addItem(FromUtf8(b));
    cbBuilding->setEnabled(!buildings.empty());
  }
  ApplyFilters();
  tblObjects->resizeColumnsToContents();
  UpdateCount();
  return true;
}

// Hides rows instead of removing them, so row numbers still match objects_, and a hidden row keeps
// its tick, dwelling and label. A row must pass each filter in use; with the facing filter on,
// objects without a usable polygon are hidden as well.
void TfmFaceBuilder::ApplyFilters() {
  // Index 0 is the "All" entry and -1 an empty combo; both give an empty string, which stands for
  // no filter.
  const QString type = cbType->currentIndex() > 0 ? cbType->currentText() : QString();
  const QString building = cbBuilding->currentIndex() > 0 ? cbBuilding->currentText() : QString();
  sbSouth->setEnabled(chkSouth->isChecked());
  for (int row = 0; row < tblObjects->rowCount(); ++row) {
    const SceneObject& o = objects_[static_cast<size_t>(row)];
    bool shown = type.isEmpty() || FromUtf8(o.type) == type;
    shown = shown && (building.isEmpty() || FromUtf8(o.building) == building);
    // the same test the scene's "facing_within_deg_of_south" makes
    if (chkSouth->isChecked()) shown = shown && o.usable && FacesWithinOfSouth(o.degreesFromSouth, sbSouth->value());
    tblObjects->setRowHidden(row, !shown);
  }
}

// Changes only rows that are visible and can be ticked. If everything is ticked and the type
// filter shows one type, unticking clears that type and leaves the ticks of the others.
void TfmFaceBuilder::TickShown(bool ticked) {
  for (int row = 0; row < tblObjects->rowCount(); ++row) {
    QTableWidgetItem* tick = tblObjects->item(row, kTick);
    if (!tblObjects->isRowHidden(row) && (tick->flags() & Qt::ItemIsUserCheckable))
      tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  UpdateCount();
}

// Works on hidden rows too. Returns false when no object has the id or when the object cannot be
// ticked; on success, itemChanged brings the count up to date if the state has changed.
bool TfmFaceBuilder::TickObject(const std::string& id, bool ticked) {
  for (int row = 0; row < tblObjects->rowCount(); ++row) {
    if (objects_[static_cast<size_t>(row)].id != id) continue;
    QTableWidgetItem* tick = tblObjects->item(row, kTick);
    if (!(tick->flags() & Qt::ItemIsUserCheckable)) return false;
    tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    return true;
  }
  return false;
}

// Makes all its checks before it touches the table or typed_, so a refused face leaves both
// unchanged. When polygon and side are both blank the geometry is skipped, which Load relies on
// for faces whose points it already has.
bool TfmFaceBuilder::AddTypedFace(const QString& id, const QString& label, FaceKind kind, const QString& group,
                                  const QString& polygon, const QString& side) {
  SceneFaceEntry e;
  e.kind = kind;
  e.id = id.trimmed().toStdString();
  e.label = label.trimmed().toStdString();
  e.group = group.trimmed().toStdString();
  if (e.id.empty()) {
    Fail(QStringLiteral("Give the face an id (short and unique, e.g. G1)."));
    return false;
  }
  // Ids are compared after trimming, so " G1 " clashes with "G1".
  for (const SceneFaceEntry& other : typed_) {
    if (other.id == e.id) {
      Fail(FromUtf8("\u201c" + e.id + "\u201d is already the id of another face."));
      return false;
    }
  }
  // a face read from the scene comes with its points (Load); typed ones are parsed here
  if (!polygon.trimmed().isEmpty() || !side.trimmed().isEmpty()) {
    // Empty parts are skipped, so a closing semicolon does no harm: "0,0,0;4,0,0;4,3,0;" gives
    // three corners, a triangle with an area of 6.
    const QStringList corners = polygon.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int i = 0; i < corners.size(); ++i) {
      const std::optional<point> p = ParsePoint(corners[i]);
      if (!p) {
        // Corners are counted from 1 for the user. The number is put in before the typed text, so
        // a "%1" within that text is not taken for a marker.
        Fail(QStringLiteral("Corner %1 of the outline is not three numbers x, y, z: \u201c%2\u201d.")
                 .arg(i + 1)
                 .arg(corners[i].trimmed()));
        return false;
      }
      e.surface.push_back(*p);
    }
    // With fewer than three corners the area function is not called. The test below is written as
    // !(area > 0) so that a NaN area is refused along with zero.
    const PlanarPart part = e.surface.size() >= 3 ? PolygonAreaNormal(e.surface) : PlanarPart{};
    if (e.surface.size() < 3 || !(part.area > 0)) {
      Fail(QStringLiteral("The outline needs three corners or more that enclose an area."));
      return false;
    }
    if (side.trimmed().isEmpty()) {
      // a level area is judged from above
      if (std::fabs(part.normal.z) < 1 - 1e-9) {
        Fail(QStringLiteral("The face is not level: give the studied side, a point off the face on the side judged."));
        return false;
      }
      // One unit straight above the centre: a level outline at z = 2 gets a side point at z = 3,
      // whichever way round its corners were typed.
      e.side = FaceCentroid(e.surface) + point{0, 0, 1};
    } else if (const std::optional<point> p = ParsePoint(side)) {
      e.side = *p;
    } else {
      Fail(QStringLiteral("The studied side is not three numbers x, y, z."));
      return false;
    }
  }
  const int row = tblTyped->rowCount();
  tblTyped->insertRow(row);
  QString outline;
  for (const point& p : e.surface) outline += (outline.isEmpty() ? "" : "; ") + PointText(p);
  tblTyped->setItem(row, 0, Cell(FromUtf8(e.id)));
  tblTyped->setItem(row, 1, Cell(FromUtf8(e.label)));
  tblTyped->setItem(row, 2, Cell(KindText(e.kind)));
  tblTyped->setItem(row, 3, Cell(FromUtf8(e.group)));
  tblTyped->setItem(row, 4, Cell(outline));
  tblTyped->setItem(row, 5, Cell(e.surface.empty() ? QString() : PointText(e.side)));
  // The move comes last because the cells above still read e. Row and entry are both appended at
  // the end, so they get the same index.
  typed_.push_back(std::move(e));
  UpdateCount();
  return true;
}

// Lists the ticked objects in table order, then the typed faces. Filters play no part: a ticked
// row counts even while hidden. An object's face is identified by its model item, type and object
// id, and carries no id or points of its own.
std::vector<SceneFaceEntry> TfmFaceBuilder::Entries() const {
  std::vector<SceneFaceEntry> out;
  for (int row = 0; row < tblObjects->rowCount(); ++row) {
    if (tblObjects->item(row, kTick)->checkState() != Qt::Checked) continue;
    const SceneObject& o = objects_[static_cast<size_t>(row)];
    SceneFaceEntry e;
    e.kind = o.kind;
    e.group = tblObjects->item(row, kGroup)->text().trimmed().toStdString();
    e.label = tblObjects->item(row, kLabel)->text().trimmed().toStdString();
    e.modelItem = o.modelItem;
    e.type = o.type;
    e.objectIds = {o.id};
    // No column shows this height. It is carried over from Load so that saving a scene again does
    // not lose it.
    e.floorZ = objectFloor_[static_cast<size_t>(row)];
    out.push_back(std::move(e));
  }
  for (const SceneFaceEntry& e : typed_) out.push_back(e);
  return out;
}

// Starts from the text of the current scene file and hands it to SceneTextWith together with the
// new faces. Each step runs only if the one before succeeded, so nothing is written when reading
// or composing fails.
bool TfmFaceBuilder::SaveScene(const std::string& path) {
  const std::vector<SceneFaceEntry> entries = Entries();
  if (entries.empty()) {
    Fail(QStringLiteral("Tick an object or add a face first: an assessment judges the faces a scene lists."));
    return false;
  }
  std::string text, written;
  Status st = ReadWholeFile(scenePath_, text, size_t{64} << 20);
  // The folder of the target file, which may differ from that of the scene being read.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (st.ok()) st = SceneTextWith(text, folder, entries, cover_ ? cover_() : SceneReportInfo{}, written);
  if (st.ok()) st = WriteSceneFile(path, written);
  if (!st.ok()) {
    Fail(QStringLiteral("The scene could not be saved:\r\n") + DecodeText(st.message()));
    return false;
  }
  // From here on the saved file is the current scene: the next save reads it, and btnSave suggests
  // its name. The signal is sent after this change and only on success.
  scenePath_ = path;
  emit sceneSaved(FromUtf8(path));
  return true;
}

// Counts hidden rows too, so the number can be larger than the ticks in view. The null test covers
// a row that has no item yet.
void TfmFaceBuilder::UpdateCount() {
  int ticked = 0;
  for (int row = 0; row < tblObjects->rowCount(); ++row)
    if (tblObjects->item(row, kTick) && tblObjects->item(row, kTick)->checkState() == Qt::Checked) ++ticked;
  lblCount->setText(QStringLiteral("%1 objects ticked, %2 faces typed.").arg(ticked).arg(typed_.size()));
}

}  // namespace umbra::ui
