/*
 * Shows a study's scene in 3D with the sun's shading of one selected face, and lets the user turn,
 * shift, zoom and pick with the mouse. TfmView3D owns the scene, the sun and the selection;
 * ViewCanvas owns the camera and draws from pointers to the first two. Changes of study, face,
 * date or time end in Reshade, which works out the sun afresh, passes the state to the canvas and
 * rewrites the face line. Changes of camera or colouring only repaint. After an assessment,
 * ViewResultsOf and ViewValueNamesOf turn the report into what SetResults takes.
 */
#include "ui/view3d.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/runcontrols.h"

namespace umbra::ui {

// The results follow the order of faces, not that of the report, because the view looks them up by
// face index. A face the report lacks keeps a default entry, and if the report repeats an id, the
// first entry wins.
std::vector<ViewFaceResult> ViewResultsOf(const assess::AssessReport& report, const std::vector<ViewFace>& faces) {
  std::vector<ViewFaceResult> out(faces.size());
  for (std::size_t k = 0; k < faces.size(); ++k) {
    for (const assess::FaceReport& f : report.faces) {
      if (f.id != faces[k].id) continue;
      bool pass = false, fail = false;
      QStringList lines;
      for (std::size_t r = 0; r < f.results.size(); ++r) {
        const assess::FaceRuleResult& res = f.results[r];
        // A value is added for every result, whatever its verdict, so that position r keeps
        // matching rule r in the colour list.
        out[k].values.push_back(res.after);
        fail = fail || res.verdict == assess::Verdict::Fail || res.verdict == assess::Verdict::NoticeableLoss;
        pass = pass || res.verdict == assess::Verdict::Pass;
        // Results are paired with rules by position; a result beyond the end of the rule list
        // falls back on the name it carries itself.
        const std::string rule = r < report.rules.size() ? report.rules[r].id : res.rule;
        QString line = QString::fromStdString(rule + ": " + std::string(assess::VerdictText(res.verdict)));
        if (!res.reason.empty()) line += QStringLiteral(" - ") + QString::fromStdString(res.reason);
        lines << line;
      }
      // The worst verdict wins: Pass with NoticeableLoss gives Fail, and Pass beside a rule that
      // does not apply gives Pass. With neither a pass nor a fail the face is NotApplicable.
      out[k].verdict = fail ? ViewVerdict::Fail : pass ? ViewVerdict::Pass : ViewVerdict::NotApplicable;
      out[k].text = lines.join(QStringLiteral("\n"));
      break;
    }
  }
  return out;
}

// Keeps the order of the report's rules, which the index given to ColourBy relies on.
QStringList ViewValueNamesOf(const assess::AssessReport& report) {
  QStringList out;
  for (const assess::Rule& r : report.rules) out << QString::fromStdString(r.id) + QStringLiteral(": value with the proposal");
  return out;
}

ViewCanvas::ViewCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ViewCanvas"));
  setMinimumSize(320, 240);
  // Without tracking, moves arrive only while a button is held, so mouseMoveEvent can treat each
  // one as part of a drag.
  setMouseTracking(false);
}

// Only the pointers are kept, so the scene and sun must outlive their use here. TfmView3D passes
// its own members and changes them in place.
void ViewCanvas::setScene(const ViewScene* scene, const ViewSun* sun, int selected) {
  scene_ = scene;
  sun_ = sun;
  selected_ = selected;
  update();
}

void ViewCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (scene_ == nullptr || sun_ == nullptr) {
    painter.fillRect(rect(), Colours().background);
    return;
  }
  RenderView(painter, size(), *scene_, camera, *sun_, selected_);
}

void ViewCanvas::mousePressEvent(QMouseEvent* event) {
  pressAt_ = lastAt_ = event->position();
  button_ = event->button();
  dragged_ = false;
}

void ViewCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF d = event->position() - lastAt_;
  lastAt_ = event->position();
  // Up to 3 pixels of travel still count as a click, so a slightly shaky press selects a face
  // instead of turning the view. Once set, the flag holds until the next press, even if the mouse
  // returns to its start.
  if ((event->position() - pressAt_).manhattanLength() > 3) dragged_ = true;
  if (!dragged_) return;
  if (button_ == Qt::LeftButton) {
    // 100 pixels turn the view by 1 radian. The clamp stops the pitch at straight down and just
    // short of straight up, so the view can't tip over.
    camera.yaw_rad -= d.x() * 0.01;
    camera.pitch_rad = std::clamp(camera.pitch_rad + d.y() * 0.01, -1.55, 1.5707963267948966);
  } else if (camera.scale > 0) {
    // Any button but the left one shifts the target. Dividing by the scale turns pixels into
    // drawing units, so the scene keeps up with the mouse: at scale 2, 10 pixels to the right move
    // the target 5 units to the left. A scale of zero would divide by zero, hence the condition
    // above.
    const point r = camera.right(), u = camera.up();
    const double kx = -d.x() / camera.scale, ky = d.y() / camera.scale;
    camera.target = {camera.target.x + r.x * kx + u.x * ky, camera.target.y + r.y * kx + u.y * ky,
                     camera.target.z + r.z * kx + u.z * ky};
  }
  update();
}

void ViewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  // The index from FaceAt is passed on as it is; the slot in TfmView3D ignores a negative one, so
  // such a click keeps the selection.
  if (!dragged_ && event->button() == Qt::LeftButton && scene_ != nullptr)
    emit faceClicked(FaceAt(*scene_, camera, size(), event->position()));
  button_ = Qt::NoButton;
}

void ViewCanvas::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one notch of a usual wheel. Each notch multiplies the scale by 1.2, so a
  // notch forward and one back cancel out, and finer wheels give fractions of a step.
  const double steps = event->angleDelta().y() / 120.0;
  camera.scale *= std::pow(1.2, steps);
  update();
}

TfmView3D::TfmView3D(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fmView3D"));
  canvas = new ViewCanvas(this);
  auto named = [this](QPushButton* b, const char* name) {
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  btnFitAll = named(new QPushButton(QStringLiteral("Fit All"), this), "btnFitAll");
  btnPlan = named(new QPushButton(QStringLiteral("Plan"), this), "btnPlan");
  btnFace = named(new QPushButton(QStringLiteral("Face"), this), "btnFace");
  btnSunView = named(new QPushButton(QStringLiteral("Sun's View"), this), "btnSunView");
  btnFace->setToolTip(QStringLiteral("The selected face seen square-on from its studied side"));
  btnSunView->setToolTip(QStringLiteral("The scene seen from the sun: nothing it lights is hidden"));
  dtViewDate = new QDateEdit(this);
  dtViewDate->setObjectName(QStringLiteral("dtViewDate"));
  dtViewDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  dtViewDate->setCalendarPopup(true);
  dtViewDate->setDate(QDate(QDate::currentDate().year(), 6, 21));
  tbViewTime = new QSlider(Qt::Horizontal, this);
  tbViewTime->setObjectName(QStringLiteral("tbViewTime"));
  // The slider counts minutes since midnight, 0 to 1439, so 23:59 is the last position.
  tbViewTime->setRange(0, 24 * 60 - 1);
  tbViewTime->setSingleStep(5);
  tbViewTime->setPageStep(60);
  tbViewTime->setValue(12 * 60);
  lblViewTime = new QLabel(this);
  lblViewTime->setObjectName(QStringLiteral("lblViewTime"));
  lblViewTime->setMinimumWidth(40);
  lblFaceInfo = new QLabel(this);
  lblFaceInfo->setObjectName(QStringLiteral("lblFaceInfo"));
  lblFaceInfo->setWordWrap(true);
  lblFaceInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);

  cbColourBy = new QComboBox(this);
  cbColourBy->setObjectName(QStringLiteral("cbColourBy"));
  cbColourBy->addItem(QStringLiteral("Verdict"));
  cbColourBy->setEnabled(false);  // until an assessment has values
  cbColourBy->setToolTip(QStringLiteral("What colours the faces after an assessment"));

  auto* views = new QHBoxLayout;
  for (QPushButton* b : {btnFitAll, btnPlan, btnFace, btnSunView}) views->addWidget(b);
  views->addStretch(1);
  views->addWidget(new QLabel(QStringLiteral("Colour by:"), this));
  views->addWidget(cbColourBy);
  // Item 0 is "Verdict" and rule r stands at r + 1, so the index less one gives the rule, with -1
  // for the verdict.
  connect(cbColourBy, &QComboBox::currentIndexChanged, this, [this](int index) { ColourBy(index - 1); });
  auto* sun = new QHBoxLayout;
  sun->addWidget(new QLabel(QStringLiteral("Date:"), this));
  sun->addWidget(dtViewDate);
  sun->addWidget(new QLabel(QStringLiteral("Time:"), this));
  sun->addWidget(tbViewTime, 1);
  sun->addWidget(lblViewTime);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(views);
  layout->addWidget(canvas, 1);
  layout->addLayout(sun);
  layout->addWidget(lblFaceInfo);

  connect(btnFitAll, &QPushButton::clicked, this, [this] {
    // The current camera goes in here, while SetStudy starts from a default one.
    canvas->camera = FitAll(scene_, canvas->camera, canvas->size());
    canvas->update();
  });
  connect(btnPlan, &QPushButton::clicked, this, [this] {
    canvas->camera = PlanView(scene_, canvas->size());
    canvas->update();
  });
  connect(btnFace, &QPushButton::clicked, this, [this] {
    canvas->camera = FaceSquareOn(scene_, selected_, canvas->size());
    canvas->update();
  });
  connect(btnSunView, &QPushButton::clicked, this, [this] {
    canvas->camera = SunView(scene_, sun_, canvas->size());
    canvas->update();
  });
  // Connected after the starting date and time were set above, so those don't trigger a Reshade;
  // the one at the end of the constructor covers them.
  connect(dtViewDate, &QDateEdit::dateChanged, this, [this] { Reshade(); });
  connect(tbViewTime, &QSlider::valueChanged, this, [this] { Reshade(); });
  connect(canvas, &ViewCanvas::faceClicked, this, [this](int face) {
    if (face >= 0) SelectFace(face);
  });
  canvas->setScene(&scene_, &sun_, selected_);
  Reshade();
}

void TfmView3D::SetStudy(const Study& study, const std::vector<ViewFace>& faces) {
  site_ = study.site();
  scene_ = MakeViewScene(study, faces);
  {
    // the last study's values belong to it
    const QSignalBlocker block(cbColourBy);
    while (cbColourBy->count() > 1) cbColourBy->removeItem(1);
    cbColourBy->setEnabled(false);
  }
  hasStudy_ = true;
  // Face 0 is selected again below, so without this reset Reshade could take the last study's
  // prepared face 0 for the new one.
  preparedFace_ = -1;
  prepared_ = Study{};
  canvas->camera = FitAll(scene_, ViewCamera{}, canvas->size());
  selected_ = scene_.faces.empty() ? -1 : 0;
  Reshade();
}

void TfmView3D::SetResults(std::vector<ViewFaceResult> results, const QStringList& valueNames) {
  // Drawing looks results up by face index, so a list that isn't empty is brought to one entry per
  // face. An empty list stays empty and clears the colouring.
  if (!results.empty()) results.resize(scene_.faces.size());
  scene_.results = std::move(results);
  {
    // Clearing and refilling would otherwise call ColourBy while the list is half built. The rule
    // is set back to -1 below to match "Verdict".
    const QSignalBlocker block(cbColourBy);
    cbColourBy->clear();
    cbColourBy->addItem(QStringLiteral("Verdict"));
    if (!scene_.results.empty()) cbColourBy->addItems(valueNames);
    cbColourBy->setEnabled(cbColourBy->count() > 1);
  }
  scene_.valueRule = -1;
  scene_.valueName.clear();
  ShowFaceInfo();
  canvas->update();
}

void TfmView3D::ColourBy(int valueRule) {
  // A rule without an item in the list falls back to the verdict: with two values listed, the
  // count is 3 and 2 is already too high.
  if (valueRule < -1 || valueRule + 1 >= cbColourBy->count()) valueRule = -1;
  scene_.valueRule = valueRule;
  scene_.valueName = valueRule < 0 ? QString() : cbColourBy->itemText(valueRule + 1);
  // When called from code, the box is brought into line without its signal coming back here; when
  // the box made the call, the index already matches.
  if (cbColourBy->currentIndex() != valueRule + 1) {
    const QSignalBlocker block(cbColourBy);
    cbColourBy->setCurrentIndex(valueRule + 1);
  }
  canvas->update();
}

void TfmView3D::SetDateTime(const QDateTime& at) {
  // Blocking the date's signal avoids shading the new date at the old time. The slider signals
  // only when its value changes, so the explicit Reshade is needed when just the date differs.
  const QSignalBlocker block(dtViewDate);
  dtViewDate->setDate(at.date());
  tbViewTime->setValue(at.time().hour() * 60 + at.time().minute());  // reshades
  Reshade();
}

QDateTime TfmView3D::dateTime() const {
  // 725 minutes give 12:05.
  return QDateTime(dtViewDate->date(), QTime(tbViewTime->value() / 60, tbViewTime->value() % 60));
}

void TfmView3D::SelectFace(int face) {
  if (face < 0 || face >= static_cast<int>(scene_.faces.size())) return;
  selected_ = face;
  Reshade();
}

QImage TfmView3D::Frame(const QSize& size) const {
  return RenderViewImage(size, scene_, canvas->camera, sun_, selected_);
}

void TfmView3D::Reshade() {
  lblViewTime->setText(dateTime().time().toString(QStringLiteral("HH:mm")));
  if (hasStudy_ && selected_ >= 0) {
    // Preparing depends on the face but not on the time, so the result is kept, and moving the
    // slider only repeats the shading.
    if (preparedFace_ != selected_) {
      prepared_ = PrepareViewFace(site_, scene_, selected_);
      preparedFace_ = selected_;
    }
    sun_ = ShadePreparedFace(prepared_, selected_, DayNumber(dateTime()));
  } else {
    sun_ = ViewSun{};
  }
  canvas->setScene(&scene_, &sun_, selected_);
  ShowFaceInfo();
}

void TfmView3D::ShowFaceInfo() {
  // The selection is -1 when the scene has no faces.
  if (selected_ < 0 || selected_ >= static_cast<int>(scene_.faces.size())) {
    lblFaceInfo->clear();
    return;
  }
  const ViewFace& f = scene_.faces[static_cast<std::size_t>(selected_)];
  QString text = QStringLiteral("Face %1: %2").arg(selected_ + 1).arg(QString::fromStdString(f.id));
  if (!f.label.empty() && f.label != f.id) text += QStringLiteral(" (%1)").arg(QString::fromStdString(f.label));
  // Percentages appear only for a snapshot that was worked out; results other than the two handled
  // here add nothing to the line.
  if (sun_.snapshot && sun_.up) {
    const ShadowSnapshot& s = *sun_.snapshot;
    if (s.result == TProcessResult::WrongFace)
      text += QStringLiteral(" — the sun is behind the face");
    else if (s.result == TProcessResult::ProcessOK)
      text += QStringLiteral(" — shaded %1 % (existing %2 %)").arg(s.pctTot, 0, 'f', 1).arg(s.pctA, 0, 'f', 1);
  }
  // The results are empty until an assessment has run, so the index is checked against their size
  // before use.
  if (static_cast<std::size_t>(selected_) < scene_.results.size() &&
      !scene_.results[static_cast<std::size_t>(selected_)].text.isEmpty())
    text += QStringLiteral("\n") + scene_.results[static_cast<std::size_t>(selected_)].text;
  lblFaceInfo->setText(text);
}

}  // namespace umbra::ui
