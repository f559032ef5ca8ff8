// The study panel: what an import or an exchange folder produced, in words,
// so that a user sees at a glance that the site, north, units, the face and
// the polygons are what was meant, and what looks wrong.
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "core/study.h"
#include "scene/scene.h"

class QLabel;
class QTreeWidget;

namespace umbra::ui {

// What the panel shows of a study.
struct StudySource {
  std::string path;   // the scene file or exchange folder opened
  std::string units;  // the scene's "units"; "" for an exchange folder or a scene without them
  bool isScene = false;
  std::vector<SceneModel> models;  // the scene's model files
  std::vector<SceneFace> faces;    // the scene's faces, when it lists them
};

struct StudyFacts {
  std::vector<std::pair<QString, QString>> rows;  // label, value; in order
  std::vector<QString> warnings;
};

// "52.5167° N, 13.4000° E": four decimals (about 10 m), hemisphere letters.
QString SiteText(double latitude_deg, double longitude_deg);
// Compass direction (degrees clockwise from true north) a face's studied
// side looks to, and its tilt from level (0 looking up, 90 a wall), from
// its outline and side point in the drawing's frame, north counter-clockwise
// from +x; azimuth NaN for a level face.
void FaceOrientation(const pntarr& surface, const point& side, double north_rad, double& azimuth_deg,
                     double& tilt_deg);
// Whether an exchange face file's size leaves bytes that make no whole
// vertex (3 reals of realSize bytes); its stray byte count, else 0.
std::size_t TrailingFaceBytes(const std::string& exchangeFolder, int realSize);

// The facts and warnings of a study as read (not prepared).
StudyFacts DescribeStudy(const Study& study, const StudySource& source);

class StudyPanel : public QWidget {
  Q_OBJECT
 public:
  explicit StudyPanel(QWidget* parent = nullptr);
  void SetStudy(const Study& study, const StudySource& source);
  const StudyFacts& facts() const { return facts_; }

  QTreeWidget* tvFacts;
  QLabel* lblWarnings;

 private:
  StudyFacts facts_;
};

}  // namespace umbra::ui
