// CityGML 1.0 and 2.0 files, read through libcitygml: the buildings'
// casting surfaces as objects, georeferenced through the CRS the file names.
//
// Objects: each boundary surface of a building or building part
// (WallSurface, RoofSurface, GroundSurface, ClosureSurface, OuterCeilingSurface,
// OuterFloorSurface) and each BuildingInstallation is one object, with its
// gml:id, its CityGML type and the gml:id of the building it belongs to. A
// building or part without LoD2 geometry is one object of its LoD1 solid or
// surfaces; LoD2 geometry of its own that no boundary surface holds (a solid
// not split into thematic surfaces) is one object named by the building.
// Where a building has LoD2, its LoD1 is left out: both would cast.
// LoD0, LoD3, LoD4 and everything but buildings are left out.
//
// Polygons are triangulated (holes kept open) and the triangles of each
// object merged into planar polygons (planar.h), as for the mesh formats.
//
// The CRS: the srsName the file states, on its envelope, a feature or any
// geometry (CheckCityGmlStructure). A projected CRS in metres or feet gives the
// model's unit and its site at the centre of its extent; a file that names
// no CRS is read as it is, without unit and site; a CRS PROJ does not know
// or a geographic one is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"
#include "model/model.h"

namespace umbra {

// The largest CityGML file read, whatever ModelOptions allows: the parsed
// model takes about eight times the file's size in memory (citygml_bench).
inline constexpr std::uintmax_t kMaxCityGmlBytes = std::uintmax_t{256} << 20;

// What the reader checks of the text before the XML parser sees it: a
// CityGML 1.0 or 2.0 namespace (version set to 1 or 2) and no document type
// declaration (whose entities could expand without end).
Status CheckCityGmlText(const std::string& path, std::string_view text, int& version);

// The largest magnitude of a coordinate, in the file's unit.
inline constexpr double kMaxCityGmlCoordinate = 1e9;

// What the reader checks of the XML structure before libcitygml sees it: at
// most one gml:boundedBy envelope on each feature, and one coordinate
// reference system for the whole file. srs: the srsName stated anywhere in
// the file (on the envelope, the model, a feature or any geometry, which GML
// has inherited down the tree), or empty when none is; two names of
// different CRSs are refused, naming both. Spellings of one EPSG code
// ("EPSG:25832", "urn:ogc:def:crs:EPSG::25832") count as one.
Status CheckCityGmlStructure(const std::string& path, std::string_view text, std::string& srs);

// Reads a CityGML file whose size the caller has checked against
// options.maxFileBytes. On failure out is left unchanged.
Status ReadCityGml(const std::string& path, const ModelOptions& options, Model& out);

}  // namespace umbra
