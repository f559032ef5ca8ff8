// A study described as readable JSON text ("scene"), turned into the four
// exchange files by `umbrascope make-exchange`. The format is documented in
// README.md under "Scene format".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/status.h"
#include "core/study.h"
#include "exchange/intake.h"

namespace umbra {

// What a face of an assessment is judged over: a window at its reference
// point, an area (a garden, a facade) over its surface.
enum class FaceKind { Window, Area };

// One face of a scene that lists "faces": studied against the scene's two
// groups, without an object of its own.
struct SceneFace {
  std::string id;     // unique within the scene
  std::string label;  // free text; the id when not given
  FaceKind kind = FaceKind::Window;
  pntarr surface;     // at least 3 vertices, with an area
  point side;         // off the face's plane, on the studied side
  point reference;    // on the face's plane: "point", else the face's area centroid
  std::string group;  // the dwelling it belongs to; may be empty
  // A face taken from a model object: that object's polygons as placed in
  // the scene, which cast no shadow on the face.
  PolygonList own;
  // Where a rule may put the reference point, along the face's outward
  // normal from its plane (scene units). A window from a model: its surface
  // is the whole window's outline in the plane of its glazing's outer side;
  // innerOffset (<= 0) reaches the glazing's inner side and facadeOffset
  // (>= 0) the outer face of the wall around it, when one was found.
  std::optional<double> facadeOffset;
  double innerOffset = 0;
  bool fromModel = false;
  bool pointGiven = false;       // "point" given: every rule takes it
  std::string objectId;          // a face from a model: its object's id, else empty
  std::optional<double> floorZ;  // "floor_z": the room's floor level, for a point set above the floor
};

// A checked scene: everything WriteExchangeFolder needs, boxes already
// expanded to their six faces and model items to their polygons.
// What reading one model file of a scene gave: its triangles, those dropped
// for having no area, and the planar polygons they were merged into.
struct SceneModel {
  std::string file;  // as opened
  std::string format;
  std::size_t trianglesRead = 0;
  std::size_t degenerateDropped = 0;
  std::size_t polygonsMerged = 0;
  std::string units;  // the unit the file states (its coordinates converted to metres), or "" when it states none
};

// A named area of the ground (a garden, a park, a public space) for shadow
// plans: the polygons whose plan view (seen from above) is the area.
struct SceneArea {
  std::string name;  // unique within the scene
  PolygonList polygons;
};

// What the report's cover says about the study (the scene's "report"):
// free text, each empty when not given.
struct SceneReportInfo {
  std::string project, address, author, organisation, date, notes;
  friend bool operator==(const SceneReportInfo&, const SceneReportInfo&) = default;
};

struct SceneFile {
  std::string units;        // free text, or m, cm, mm, in, ft: then models are converted into it
  std::string description;  // free text, for the reader only
  ExchangeSettings settings;
  // site.time_zone: the IANA name, or empty when the site gives the exchange
  // indices. With a name, settings carry the nearest indices, the study's
  // daylight saving comes from the time-zone database (Site::ZoneName), and
  // timeZoneMismatch says where the indices fall short of the zone ("" when
  // they give its changes exactly).
  std::string timeZone;
  double timeZoneOffset_h = 0;  // its standard offset, hours east of UTC
  std::string timeZoneMismatch;
  point side;
  pntarr surface;
  PolygonList group1;
  PolygonList group2;
  std::vector<std::string> models;  // the model files read, as opened
  std::vector<SceneModel> modelCounts;  // the same files' counts, in the same order
  // Subtracted from every coordinate read (face, side, both groups), so that
  // a face far from the origin is studied near it; {0, 0, 0} for a face
  // within 100 times its size of the origin (see "Scene format").
  point origin;
  // The faces of an assessment, when the scene lists "faces" instead of one
  // "surface"; surface and side are then the first face's, so that a scene
  // of faces still opens as a study of its first face.
  std::vector<SceneFace> faces;
  // "areas": named areas of the ground, for shadow plans.
  std::vector<SceneArea> areas;
  // "ground_z", or "ground" (the height of objects of a model, such as a
  // CityGML file's GroundSurface objects: their mean over their plan, or
  // their lowest point): the ground's height for shadow plans (after origin
  // is subtracted); nullopt: the lowest point of group 1.
  std::optional<double> groundZ;
  SceneReportInfo report;  // the cover of an assessment's report
};

// Parses and checks a scene. On failure the message starts with the path of
// the offending field ("site.latitude: ...", "group1[2].box.size[1]: ...")
// and scene is left unchanged. JSON comments (// and /* */) are allowed.
// Model paths are taken relative to folder ("" the current folder) unless
// they are absolute.
Status ParseScene(std::string_view text, const std::string& folder, SceneFile& scene);
// The same with models relative to the current folder.
Status ParseScene(std::string_view text, SceneFile& scene);
// Reads and parses the scene file at path, its models relative to its
// folder; a failure's message starts with the path.
Status ReadSceneFile(const std::string& path, SceneFile& scene);

// An object of one of a scene's models (group 1's, or a model that faces
// are taken from) that a face could be taken from, as the scene's parser
// would take it ("faces": {"model": ..., "select": ...}).
struct SceneObject {
  std::string modelItem;  // the model's placement as a scene item's JSON: "model", "units", "offset", "rotation_deg"
  std::string model;      // the file as the scene names it
  std::string id, name, type, building;
  FaceKind kind = FaceKind::Area;  // its type's kind: windows and doors are windows, the rest areas
  bool usable = false;             // false: it has no face (no polygon with an area)
  double area = 0;                 // of its face, in the scene's units
  // Its face's outward direction from due south by the scene's north,
  // 0 to 180 degrees; NaN for a horizontal face.
  double degreesFromSouth = 0;
};

// Reads the scene at path and lists every object of its models that faces
// could be taken from, by model and in file order, and (when scene is not
// null) the scene as ReadSceneFile reads it, from the same reading of its
// models; the scene's own message, and nothing changed, when it cannot be read.
Status ListSceneObjects(const std::string& path, std::vector<SceneObject>& out, SceneFile* scene = nullptr);

// A face as a scene lists it when it is written: either objects of one model
// (objectIds of modelItem, of one type) or a polygon typed in the scene's
// coordinates (as its file gives them, before any local origin).
struct SceneFaceEntry {
  FaceKind kind = FaceKind::Window;
  std::string group;  // the dwelling; may be empty
  std::optional<double> floorZ;  // "floor_z", in the scene's coordinates
  // from a model
  std::string modelItem, type;
  std::vector<std::string> objectIds;
  // typed (and label: a model's objects' label, none when empty)
  std::string id, label;
  pntarr surface;
  point side;
  std::optional<point> reference;  // "point": given, else the surface's centroid
};

// The scene text with its "faces" replaced by faces (in their order, objects
// of the same model, type, kind and group in one item) and its "report" by
// report (left out when every field is empty); every other field stays as it
// was (comments are not kept). The result must read back: the parser's
// message, with nothing written, when it does not.
Status SceneTextWith(std::string_view text, const std::string& folder, const std::vector<SceneFaceEntry>& faces,
                     const SceneReportInfo& report, std::string& out);
// Writes a scene's text to path, a temporary file beside it renamed over it
// only when whole, after checking that it reads as a scene with its models
// relative to path's folder.
Status WriteSceneFile(const std::string& path, const std::string& text);

// A site whose scene names its time zone takes that zone's offset and its
// daylight saving from the time-zone database; otherwise nothing changes.
void ApplySceneTimeZone(const SceneFile& scene, Site& site);

// The six faces of an axis-aligned box with its lowest corner at origin and
// the given extents, turned by rotation_deg (counter-clockwise seen from +z)
// about the vertical line through origin. Each face is a quadrilateral.
// REQUIRES: every extent > 0.
PolygonList BoxFaces(const point& origin, const point& size, double rotation_deg);

// The area centroid of a planar polygon. REQUIRES: it has an area.
point FaceCentroid(PolygonView face);

}  // namespace umbra
