// The faces of an assessment built in the window: the objects of the
// scene's models listed by type (with filters: type, building, facing within
// some degrees of due south), ticked to become faces; faces typed as a
// polygon (a garden); each face's dwelling; the scene saved with them. The
// objects and the faces they give are the scene library's own
// (ListSceneObjects), so a saved scene reads back to what was ticked.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "ui/presenter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace umbra::ui {

class TfmFaceBuilder : public QDialog {
  Q_OBJECT
 public:
  // The objects of the scene at scenePath and its faces (ticked, or listed
  // as typed). presenter is not owned. cover: the report's cover to save
  // with the scene (the assessment window's fields).
  TfmFaceBuilder(QWidget* parent, MessagePresenter* presenter, std::function<SceneReportInfo()> cover);

  // Reads the scene's objects and faces; a scene that cannot be read is
  // refused with its message.
  bool Load(const std::string& scenePath);

  // Shows only the objects that pass the filters.
  void ApplyFilters();
  // Ticks (or unticks) every object shown.
  void TickShown(bool ticked);
  // Ticks the object of that id; false when no object has it.
  bool TickObject(const std::string& id, bool ticked);
  // Adds a typed face from text: a polygon "x, y, z; x, y, z; ..." (three
  // points or more, in the scene's coordinates) and its side point "x, y, z"
  // (empty for a horizontal area: 1 unit above its centroid). A face that
  // cannot be one is refused with a message.
  bool AddTypedFace(const QString& id, const QString& label, FaceKind kind, const QString& group,
                    const QString& polygon, const QString& side);
  // The faces as the window holds them now, in the scene's order: the
  // ticked objects, then the typed faces.
  std::vector<SceneFaceEntry> Entries() const;
  // Writes the scene with these faces and the cover to path (a temporary
  // file renamed over it). Refused with the scene library's message, and
  // nothing written, when the scene would not read back.
  bool SaveScene(const std::string& path);

  QComboBox* cbType;
  QComboBox* cbBuilding;
  QCheckBox* chkSouth;
  QSpinBox* sbSouth;  // degrees either side of due south
  QTableWidget* tblObjects;
  QPushButton* btnTickShown;
  QPushButton* btnUntickShown;
  QTableWidget* tblTyped;
  QLineEdit* edFaceId;
  QLineEdit* edFaceLabel;
  QComboBox* cbFaceKind;
  QLineEdit* edFaceGroup;
  QLineEdit* edPolygon;
  QLineEdit* edSide;
  QPushButton* btnAddFace;
  QPushButton* btnRemoveFace;
  QLineEdit* edGroupAll;  // the dwelling given to the ticked objects at once
  QPushButton* btnSetGroup;
  QPushButton* btnSave;
  QLabel* lblCount;

  // The chosen path of "Save Scene…", or nullopt when cancelled. Empty: a file dialog.
  std::function<std::optional<QString>(const QString& suggested)> chooseSaveFile;

 signals:
  // The scene was written to path.
  void sceneSaved(const QString& path);

 private:
  void Fail(const QString& text);
  void UpdateCount();

  MessagePresenter* presenter_;
  std::function<SceneReportInfo()> cover_;
  std::string scenePath_;
  std::vector<SceneObject> objects_;  // the rows of tblObjects
  std::vector<std::optional<double>> objectFloor_;  // each row's "floor_z" as the scene gave it
  std::vector<SceneFaceEntry> typed_;  // the rows of tblTyped
};

}  // namespace umbra::ui
