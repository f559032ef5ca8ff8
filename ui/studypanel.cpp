/*
 * Turns a study as read into label and value rows plus warnings, and lists them in a two-column
 * tree with a warning label below. StudyPanel::SetStudy hands the study and its source to
 * DescribeStudy, keeps the returned facts and refills the widgets from them. DescribeStudy does
 * the wording and touches no widget; it draws on the small formatters, on FaceOrientation for
 * where a face looks and on TrailingFaceBytes for a badly sized face file. Angles come in as
 * radians and are shown in degrees, while lengths and areas stay in the drawing's units.
 */
#include "ui/studypanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/geometry.h"
#include "engine/faceview.h"
#include "engine/prepare.h"
#include "exchange/intake.h"
#include "solar/sitetext.h"
#include "ui/runcontrols.h"

namespace umbra::ui {
namespace {

constexpr double kDegPerRad = 180.0 / pi;

QString Num(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Only exactly 1 takes the singular: "1 polygon", but "0 polygons".
QString Count(std::size_t n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

// The length of the Newell normal is twice the area of a flat outline, so a 10000 by 3000
// rectangle gives 60,000,000 and an area of 30,000,000. Winding only turns the normal round and
// does not change the result.
double Area(const pntarr& surface) {
  const point n = NewellNormal(surface);
  return std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) / 2;
}

QString Squared(const std::string& units) {
  return units.empty() ? QStringLiteral("square drawing units") : QString::fromStdString(units) + QChar(0x00B2);
}

}  // namespace

// The sign becomes the letter and the number is shown without it: -33.86 and 151.2 give "33.8600°
// S, 151.2000° E". Zero counts as N and as E.
QString SiteText(double latitude_deg, double longitude_deg) {
  return QStringLiteral("%1° %2, %3° %4")
      .arg(Num(std::abs(latitude_deg), 4), latitude_deg >= 0 ? QStringLiteral("N") : QStringLiteral("S"),
           Num(std::abs(longitude_deg), 4), longitude_deg >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
}

// Both results are NaN until they can be worked out. An outline without area leaves both so, and a
// level face gets a tilt but no azimuth.
void FaceOrientation(const pntarr& surface, const point& side, double north_rad, double& azimuth_deg,
                     double& tilt_deg) {
  point n = NewellNormal(surface);
  const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  azimuth_deg = std::nan("");
  tilt_deg = std::nan("");
  // Written as !(len > 0) so that a NaN length is caught as well as zero; the division below needs
  // a positive length.
  if (!(len > 0) || surface.empty()) return;
  n = {n.x / len, n.y / len, n.z / len};
  const point& o = surface.front();
  // The outline's winding may run either way, so the side point decides. A normal towards -y with
  // the side point 1000 towards +y gives a product of -1000, and the normal is turned to +y.
  if (n.x * (side.x - o.x) + n.y * (side.y - o.y) + n.z * (side.z - o.z) < 0) n = {-n.x, -n.y, -n.z};
  // Rounding can push n.z just past 1, where acos would return NaN, hence the clamp. The tilt runs
  // from 0 (looking up) through 90 (a wall) to 180 (looking down).
  tilt_deg = std::acos(std::clamp(n.z, -1.0, 1.0)) * kDegPerRad;
  // With almost no horizontal part, atan2 would make a direction out of rounding noise. The tilt
  // is already set, so the caller can still tell up from down.
  if (std::hypot(n.x, n.y) < 1e-9) return;
  // clockwise from north: north's angle less the normal's, both from +x
  double a = (north_rad - std::atan2(n.y, n.x)) * kDegPerRad;
  // fmod keeps the sign, so negative angles are lifted by 360: with north at 90° and a normal
  // along -x (180°), -90 becomes 270, which is west. Adding 360 to a tiny negative value can round
  // to 360 itself, so the last step keeps the result below 360.
  a = std::fmod(a, 360.0);
  if (a < 0) a += 360.0;
  if (a >= 360.0) a -= 360.0;
  azimuth_deg = a;
}

// A vertex takes 12 bytes with 4-byte reals and 24 with 8-byte ones, so a file of 80 bytes with
// 8-byte reals leaves 8. Another real size, or a file whose size can't be read, also gives 0, so 0
// does not prove that the file is whole.
std::size_t TrailingFaceBytes(const std::string& exchangeFolder, int realSize) {
  if (realSize != 4 && realSize != 8) return 0;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(exchangeFolder + kSurfaceFile, ec);
  if (ec) return 0;
  return static_cast<std::size_t>(bytes % static_cast<std::uintmax_t>(3 * realSize));
}

// Rows are shown in the order they are added here.
StudyFacts DescribeStudy(const Study& study, const StudySource& source) {
  StudyFacts f;
  auto row = [&](const QString& label, const QString& value) { f.rows.emplace_back(label, value); };
  row(QStringLiteral("Study"), QString::fromStdString(source.path));
  row(QStringLiteral("Site"), DecodeText(LocationCaption(study.City, study.Country)));
  row(QStringLiteral("Position"), SiteText(study.Latitude, study.Longitude));
  // North is held in radians and brought into one positive turn for display: -π/2 is shown as
  // 270.00°.
  double north = std::fmod(study.North * kDegPerRad, 360.0);
  if (north < 0) north += 360.0;
  row(QStringLiteral("True north"),
      QStringLiteral("%1° counter-clockwise from the drawing's x axis").arg(Num(north, 2)));
  row(QStringLiteral("Units"), source.units.empty() ? QStringLiteral("not given") : QString::fromStdString(source.units));

  auto describeFace = [&](const QString& name, const pntarr& surface, const point& side) {
    double az = 0, tilt = 0;
    FaceOrientation(surface, side, study.North, az, tilt);
    // a level face looks straight up or down: no compass direction
    QString facing = std::isnan(az) ? (tilt < 90 ? QStringLiteral("up") : QStringLiteral("down"))
                                    : QStringLiteral("%1° (%2)").arg(Num(az, 1), QString::fromStdString(CompassPoint(az)));
    row(name, QStringLiteral("area %1 %2, facing %3, tilt %4°")
                  .arg(Num(Area(surface), 2), Squared(source.units), facing, Num(tilt, 1)));
  };
  // A source that lists no faces is described by the study's own surface and side point; otherwise
  // the listed faces are numbered from 1, as in the 3D view's face line.
  if (source.faces.empty()) {
    describeFace(QStringLiteral("Face"), study.Surface, study.SurfaceSide);
  } else {
    row(QStringLiteral("Faces"), QString::number(source.faces.size()));
    for (std::size_t k = 0; k < source.faces.size(); ++k)
      describeFace(QStringLiteral("Face %1 (%2)").arg(k + 1).arg(QString::fromStdString(source.faces[k].id)),
                   source.faces[k].surface, source.faces[k].side);
  }
  row(QStringLiteral("Existing objects (group 1)"), Count(study.Group1.size(), "polygon", "polygons"));
  row(QStringLiteral("Proposal (group 2)"), Count(study.Group2.size(), "polygon", "polygons"));
  for (const SceneModel& m : source.models) {
    row(QStringLiteral("Model ") + QString::fromStdString(std::filesystem::path(m.file).filename().string()),
        QStringLiteral("%1: %2 triangles read, %3 without area dropped, %4")
            .arg(QString::fromStdString(m.format))
            .arg(m.trianglesRead)
            .arg(m.degenerateDropped)
            .arg(Count(m.polygonsMerged, "polygon", "polygons")));
    if (m.units.empty())
      f.warnings.push_back(
          QStringLiteral("%1 states no units of its own: its coordinates are taken in the units the scene gives "
                         "it, or as they are.")
              .arg(QString::fromStdString(std::filesystem::path(m.file).filename().string())));
  }

  const InPlaneCounts inPlane = CountInFacePlane(study);
  if (inPlane.group1 + inPlane.group2 > 0) f.warnings.push_back(QString::fromStdString(InPlaneLabel(inPlane)));
  // Only an exchange folder has a face file to measure; a scene's outlines come from elsewhere.
  if (!source.isScene) {
    if (const std::size_t stray = TrailingFaceBytes(study.ExchangeFolder, study.RealSize); stray > 0)
      f.warnings.push_back(QStringLiteral("%1 ends in %2 bytes that make no whole vertex; they were ignored.")
                               .arg(QString::fromLatin1(kSurfaceFile))
                               .arg(stray));
  }
  // One group with a polygon is enough to cast a shadow, so this needs both to be empty.
  if (study.Group1.empty() && study.Group2.empty())
    f.warnings.push_back(QStringLiteral("Neither group has a polygon: nothing casts a shadow."));
  return f;
}

StudyPanel::StudyPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fmStudyPanel"));
  tvFacts = new QTreeWidget(this);
  tvFacts->setObjectName(QStringLiteral("tvFacts"));
  tvFacts->setColumnCount(2);
  tvFacts->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Value")});
  tvFacts->setRootIsDecorated(false);
  tvFacts->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tvFacts->setWordWrap(true);
  lblWarnings = new QLabel(this);
  lblWarnings->setObjectName(QStringLiteral("lblWarnings"));
  lblWarnings->setWordWrap(true);
  lblWarnings->setStyleSheet(QStringLiteral("color: #a05000"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tvFacts, 1);
  layout->addWidget(lblWarnings);
}

// Replaces all that was shown before, so it can be called again for each new study. The facts are
// kept for facts().
void StudyPanel::SetStudy(const Study& study, const StudySource& source) {
  facts_ = DescribeStudy(study, source);
  tvFacts->clear();
  for (const auto& [label, value] : facts_.rows) {
    auto* item = new QTreeWidgetItem(tvFacts, {label, value});
    // The tooltip carries the full value for when the column is too narrow to show it.
    item->setToolTip(1, value);
  }
  QStringList lines;
  for (const QString& w : facts_.warnings) lines << QStringLiteral("Warning: ") + w;
  lblWarnings->setText(lines.join(QStringLiteral("\n")));
  // A hidden label takes no room in the layout, so the tree gets the full height when there are no
  // warnings.
  lblWarnings->setVisible(!lines.isEmpty());
}

}  // namespace umbra::ui
