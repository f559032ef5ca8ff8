// Where the coordinates of a georeferenced model lie on the Earth, through
// PROJ: the latitude and longitude of a point of a projected coordinate
// reference system, and the direction of true north there.
//
// CRS names: whatever PROJ reads (EPSG:25833, urn:ogc:def:crs:EPSG::25833,
// http://www.opengis.net/def/crs/EPSG/0/25833, compound names such as
// EPSG:25833+5783 or urn:ogc:def:crs,crs:EPSG::25833,crs:EPSG::5783), plus
// the forms German city models use for a height system appended with '*'
// (EPSG:25832*DHHN92, urn:adv:crs:ETRS89_UTM32*DHHN2016). The height part
// is dropped: only the horizontal CRS places a point.
//
// Axes: x is easting and y northing whatever axis order the CRS's
// definition states, as city model files write them.
//
// Latitude and longitude are in the geographic CRS the projection is based
// on (ETRS89 for the ETRS89 / UTM zones): the projection's own inverse, with
// no datum shift and so no transformation grid to depend on. The shift
// between such a datum and WGS84 is at most a few hundred metres, far below
// what moves the sun.
//
// Errors: a Status with code InvalidInput naming the CRS and the problem;
// nothing is printed, nothing thrown.
#pragma once

#include <string>
#include <string_view>

#include "core/status.h"
#include "model/model.h"

namespace umbra {

// The longest CRS name looked at; longer text is refused as a name.
inline constexpr std::size_t kMaxCrsNameLength = 512;

// The CRS name as PROJ reads it: trimmed, a '*'-appended height system cut
// off, the German urn:adv:crs names of the ETRS89 / UTM and DHDN / Gauss-Krüger
// zones turned into their EPSG codes. Empty when the name is empty or longer
// than kMaxCrsNameLength.
std::string HorizontalCrsName(std::string_view srsName);

// A projected CRS's length unit: "m" or "ft" and its length in metres.
struct CrsUnit {
  std::string name;
  double metres = 0.0;
};

// Checks that srs names a projected CRS PROJ knows, in metres or feet.
// A geographic CRS (degrees) is refused: its coordinates are not lengths.
Status ProjectedCrsUnit(const std::string& srs, CrsUnit& out);

// The latitude and longitude of the point (x, y) of srs, and true north
// there, counter-clockwise from +x (grid north is +y: pi/2 plus PROJ's
// meridian convergence). out.name is left as it is. On failure out is left
// unchanged.
Status GeoreferenceAt(const std::string& srs, double x, double y, ModelSite& out);

// Moves a model from its projected CRS (model.crs, coordinates in
// model.units) into the projected CRS to, point by point through PROJ
// (easting and northing, heights kept): each coordinate is taken from the
// model's unit into its CRS's, transformed, and brought back into the
// model's unit. model.crs becomes to, and model.site is placed again at the
// centre of the moved model, true north now against to's grid. A CRS PROJ
// does not know, or no transformation between the two, or a point it cannot
// move, is refused, and the model is left as it was.
Status TransformModelCrs(Model& model, const std::string& to);

// Places a model without a CRS whose site is known (an IFC file's IfcSite)
// in the projected CRS to: its origin moved to the site's latitude and
// longitude, taken as on the CRS's own datum, and the model turned about
// it so that its true north points to true north in to (grid north turned
// by the convergence there); heights kept. model.crs becomes to and
// model.site's north the turned one. Refused, the model left as it was, when
// the model has no site or no unit or the site lies outside what to covers.
Status PlaceModelBySite(Model& model, const std::string& to);

}  // namespace umbra
