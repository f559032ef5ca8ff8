// Building models read from mesh files (OBJ, glTF 2.0, COLLADA, 3DS, STL,
// PLY, FBX, DXF, IFC) and city models (CityGML 1.0 and 2.0), turned into
// casting polygons.
//
// A model is a list of objects, one for each node of the file that carries
// surfaces (an OBJ group or object, a glTF node, a COLLADA node), with the
// node transforms applied. Each object's triangles are merged into planar
// polygons where they are coplanar and share edges, so that a box casts six
// quadrilaterals, not twelve triangles.
//
// IFC: one object per building element (IfcWall, IfcWindow, IfcSlab, ...)
// that has a shape, with the element's GlobalId, Name and entity type; the
// IfcSite's reference latitude and longitude and the model's true north
// give Model::site.
//
// CityGML (.gml, .citygml): one object per boundary surface of a building
// (citygml.h), with the building's gml:id in ModelObject::building; the
// coordinates stay in the file's projected CRS (Model::crs), whose point at
// the model's centre gives Model::site (georef.h).
//
// Frame: z up. Formats whose convention is y up (glTF, COLLADA as read) are
// turned so that their up axis becomes z; the others keep their coordinates.
//
// Errors: ReadModel returns a Status with code InvalidInput whose message
// names the file and the problem; it never throws and never prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/status.h"

namespace umbra {

struct ModelOptions {
  // The length unit of the result: m, cm, mm, in or ft. Files that state
  // their unit (glTF, COLLADA, FBX, IFC, CityGML with a CRS) are scaled to it; files that do not are
  // taken to be in it. Empty: metres for files that state their unit, the
  // coordinates as they are (Model::units empty) for the others.
  std::string units;
  // Refuse larger files before reading them, and models with more triangles.
  std::uintmax_t maxFileBytes = std::uintmax_t{1} << 30;
  std::size_t maxTriangles = 20'000'000;
};

struct ModelObject {
  std::string id;    // unique in the model: the node's path from the root (IFC: the GlobalId)
  std::string name;  // the node's name, or its first mesh's when the node has none
  std::string type;  // what the object was in the file ("node"; IFC: the entity, e.g. "IfcWindow")
  std::string building;  // CityGML: the gml:id of the building it belongs to; empty for other formats
  PolygonList polygons;
  // IFC windows and doors: IfcWindow/IfcDoor.OverallWidth and OverallHeight in
  // the model's units, where the file gives them; the GlobalId of the
  // IfcOpeningElement the object fills and of the element (the host wall)
  // that opening voids, or empty
  std::optional<double> overallWidth, overallHeight;
  std::string openingId, hostId;
};

// Where a georeferenced model stands.
struct ModelSite {
  double latitudeDeg = 0.0;   // north positive
  double longitudeDeg = 0.0;  // east positive
  double northRad = 0.0;      // true north, counter-clockwise from the model's +x
  std::string name;           // the site's name in the file
};

struct Model {
  std::vector<ModelObject> objects;  // in file order; objects without surfaces are left out
  std::string units;                 // the coordinates' unit (see ModelOptions::units), or empty
  std::string format;                // the reader's name for the file's format
  std::size_t trianglesRead = 0;     // surface triangles found in the file
  std::size_t degenerateDropped = 0; // of them: without area, dropped (CityGML: and the file's polygons without area)
  std::size_t polygonsMerged = 0;    // polygons after merging, over all objects
  std::optional<ModelSite> site;     // IFC files whose site states latitude and longitude; CityGML files with a CRS
  // IFC: the IfcSite's RefElevation (its height above the datum), in the
  // model's units; kept for the record: the model's own z is what casts
  std::optional<double> siteElevation;
  std::string crs;                   // CityGML: the coordinate reference system the file names (GeoreferenceAt), or empty
};

// The extensions ReadModel accepts (lower case, without the dot).
const std::vector<std::string>& ModelExtensions();

// The unit names ModelOptions::units accepts and their length in metres; 0
// for a name that is not one of them.
double UnitInMetres(const std::string& unit);

// Reads a model file. On failure out is left unchanged.
//
// The mesh and city model libraries this calls are not ours and some inputs
// crash them, swell their memory without end or never return; so ReadModel
// runs the reading in a child process, the program umbrascope-import beside
// this program's executable, under the limits of ImportLimits, and receives
// the model through a pipe. A child that dies, runs out of its memory or out
// of time becomes a refusal naming the file (code InvalidInput).
Status ReadModel(const std::string& path, const ModelOptions& options, Model& out);

// The reading itself, in this process: for the child and for the fuzz
// targets, which look for the faults the child contains.
Status ReadModelInProcess(const std::string& path, const ModelOptions& options, Model& out);

struct ImportLimits {
  // The child's address space (RLIMIT_AS), in bytes.
  std::uint64_t memoryBytes = 0;
  // The child's time: timeFloorSeconds plus secondsPerMiB for each MiB of
  // the file.
  double timeFloorSeconds = 0.0;
  double secondsPerMiB = 0.0;
  // The child's program; empty: umbrascope-import beside /proc/self/exe.
  std::string helper;
  // Passed to the child before the file's name (the tests' way of making it fail).
  std::vector<std::string> helperFlags;
};

// The defaults: 4 GiB of address space, or three quarters of the physical
// memory where that is less (never under 512 MiB); 120 s plus 10 s per MiB.
ImportLimits DefaultImportLimits();

// The limits every later ReadModel of this process uses. Set once at start,
// before any thread reads a model.
void SetImportLimits(const ImportLimits& limits);
const ImportLimits& CurrentImportLimits();

// The time limit for a file of this many bytes, in whole seconds.
unsigned ImportSeconds(const ImportLimits& limits, std::uintmax_t fileBytes);

// The model as the child sends it: little-endian, lengths before their
// bytes. DecodeModel refuses (false) anything that is not exactly one encoded
// model, whatever its lengths claim.
std::string EncodeModel(const Model& model);
bool DecodeModel(std::string_view bytes, Model& out);
// The child's whole answer: a refusal (its code and message) or the model.
std::string EncodeImportResult(const Status& status, const Model& model);
bool DecodeImportResult(std::string_view bytes, Status& status, Model& out);

}  // namespace umbra
