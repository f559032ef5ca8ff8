// CityGML documents written for tests and benchmarks: boxes and gabled
// houses whose areas are known, as CityGML 1.0 or 2.0 text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/model.h"

namespace umbra::testing {

// Polygons inside a GmlSurface need an id whenever the building's lod2Solid is written, because
// the solid refers to them by it; elsewhere an empty id just leaves the attribute out.
struct GmlPolygon {
  std::string id;
  std::vector<point> outer;               // counter-clockwise seen from outside, not closed
  std::vector<std::vector<point>> holes;  // the other way round
};

struct GmlSurface {
  std::string type;  // WallSurface, RoofSurface, GroundSurface, ...
  std::string id;
  std::vector<GmlPolygon> polygons;
};

struct GmlBuilding {
  std::string id, name;
  std::vector<GmlSurface> surfaces;  // LoD2 boundary surfaces
  std::vector<GmlPolygon> lod1;      // an LoD1 solid
  bool lod2Solid = true;             // an lod2Solid made of references to the surfaces' polygons
};

// Seventeen significant digits bring a double back exactly when read: 0.1 is written
// 0.10000000000000001. The longest such text, a negative number with a three-digit exponent, is 24
// characters, so 32 bytes hold it and its terminator.
inline std::string GmlNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string GmlRing(const std::vector<point>& ring) {
  std::string s = "<gml:LinearRing><gml:posList srsDimension=\"3\">";
  // One step past the last point, where the modulo leads back to the first, closes the ring as GML
  // requires: four corners give five positions, fifteen numbers. The ring must hold at least one
  // point, since its size is the divisor.
  for (std::size_t i = 0; i <= ring.size(); ++i) {
    const point& p = ring[i % ring.size()];
    s += (i ? " " : "") + GmlNumber(p.x) + " " + GmlNumber(p.y) + " " + GmlNumber(p.z);
  }
  return s + "</gml:posList></gml:LinearRing>";
}

inline std::string GmlPolygonText(const GmlPolygon& p) {
  std::string s = "<gml:Polygon" + (p.id.empty() ? std::string() : " gml:id=\"" + p.id + "\"") + ">";
  s += "<gml:exterior>" + GmlRing(p.outer) + "</gml:exterior>";
  for (const auto& h : p.holes) s += "<gml:interior>" + GmlRing(h) + "</gml:interior>";
  return s + "</gml:Polygon>";
}

inline std::string GmlBuildingText(const GmlBuilding& b) {
  std::string s = "<core:cityObjectMember><bldg:Building gml:id=\"" + b.id + "\">";
  if (!b.name.empty()) s += "<gml:name>" + b.name + "</gml:name>";
  if (!b.lod1.empty()) {
    s += "<bldg:lod1Solid><gml:Solid><gml:exterior><gml:CompositeSurface>";
    for (const GmlPolygon& p : b.lod1) s += "<gml:surfaceMember>" + GmlPolygonText(p) + "</gml:surfaceMember>";
    s += "</gml:CompositeSurface></gml:exterior></gml:Solid></bldg:lod1Solid>";
  }
  // The solid comes before the polygons it is made of: each member is only a link such as
  // #h_roof_s_p, and the polygon with that id follows in the boundedBy elements below, so a reader
  // has to resolve references forward.
  if (b.lod2Solid && !b.surfaces.empty()) {
    s += "<bldg:lod2Solid><gml:Solid><gml:exterior><gml:CompositeSurface>";
    for (const GmlSurface& f : b.surfaces)
      for (const GmlPolygon& p : f.polygons) s += "<gml:surfaceMember xlink:href=\"#" + p.id + "\"/>";
    s += "</gml:CompositeSurface></gml:exterior></gml:Solid></bldg:lod2Solid>";
  }
  // The type becomes the element's name in both tags, so it must be one the building namespace
  // defines.
  for (const GmlSurface& f : b.surfaces) {
    s += "<bldg:boundedBy><bldg:" + f.type + " gml:id=\"" + f.id + "\"><bldg:lod2MultiSurface><gml:MultiSurface>";
    for (const GmlPolygon& p : f.polygons) s += "<gml:surfaceMember>" + GmlPolygonText(p) + "</gml:surfaceMember>";
    s += "</gml:MultiSurface></bldg:lod2MultiSurface></bldg:" + f.type + "></bldg:boundedBy>";
  }
  return s + "</bldg:Building></core:cityObjectMember>\n";
}

// Version 1 selects the 1.0 namespaces and any other number the 2.0 ones; the GML namespace is the
// same for both.
inline std::string GmlHeader(int version, const std::string& srs) {
  const std::string v = version == 1 ? "1.0" : "2.0";
  const std::string gml = "http://www.opengis.net/gml";
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core:CityModel xmlns:core=\"http://www.opengis.net/citygml/" +
                  v + "\" xmlns:bldg=\"http://www.opengis.net/citygml/building/" + v + "\" xmlns:gml=\"" + gml +
                  "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
  // The envelope is here to carry srsName; its corners are fixed and do not bound the buildings.
  // With an empty srs the document names no reference system.
  if (!srs.empty())
    s += "<gml:boundedBy><gml:Envelope srsName=\"" + srs +
         "\" srsDimension=\"3\"><gml:lowerCorner>0 0 0</gml:lowerCorner><gml:upperCorner>1 1 1</gml:upperCorner>"
         "</gml:Envelope></gml:boundedBy>\n";
  return s;
}

inline std::string GmlFooter() { return "</core:CityModel>\n"; }

inline std::string CityGmlDocument(int version, const std::string& srs, const std::vector<GmlBuilding>& buildings) {
  std::string s = GmlHeader(version, srs);
  for (const GmlBuilding& b : buildings) s += GmlBuildingText(b);
  return s + GmlFooter();
}

// The six faces of a box, outward: bottom, top, -y, +y, +x, -x.
inline std::vector<std::vector<point>> BoxRings(point o, point s) {
  const double x0 = o.x, y0 = o.y, z0 = o.z, x1 = o.x + s.x, y1 = o.y + s.y, z1 = o.z + s.z;
  // The bottom runs along y first, clockwise seen from above, so its normal points down. The
  // orders hold for positive sizes; a single negative one would mirror the box and turn its faces
  // inward.
  return {{{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},
          {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
          {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
          {{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}},
          {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
          {{x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}}};
}

// An LoD1 block: its solid only.
inline GmlBuilding Lod1Block(const std::string& id, point origin, point size) {
  GmlBuilding b;
  b.id = id;
  int n = 0;
  for (auto& ring : BoxRings(origin, size)) b.lod1.push_back({id + "_p" + std::to_string(++n), ring, {}});
  return b;
}

// An LoD2 house on the footprint origin + (dx, dy), walls eave high, a
// gabled roof whose ridge runs along x at mid-depth, rise above the eaves.
// Surfaces: <id>_ground, <id>_wall_s (-y), <id>_wall_n, <id>_wall_e, <id>_wall_w,
// <id>_roof_s, <id>_roof_n.
inline GmlBuilding GabledHouse(const std::string& id, point o, double dx, double dy, double eave, double rise) {
  // With dy 8, eave 5 and rise 3, the slope from eave to ridge is 5 long (half depth 4, rise 3),
  // so dx 10 gives 50 for each roof side, and each gable wall measures 8 * 5 + 8 * 3 / 2 = 52.
  const double x0 = o.x, y0 = o.y, z0 = o.z, x1 = o.x + dx, y1 = o.y + dy, ym = o.y + dy / 2, ze = o.z + eave,
               zr = ze + rise;
  GmlBuilding b;
  b.id = id;
  const auto surface = [&](const std::string& type, const std::string& name, std::vector<point> ring) {
    b.surfaces.push_back({type, id + "_" + name, {{id + "_" + name + "_p", std::move(ring), {}}}});
  };
  surface("GroundSurface", "ground", {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}});
  surface("WallSurface", "wall_s", {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, ze}, {x0, y0, ze}});
  surface("WallSurface", "wall_n", {{x1, y1, z0}, {x0, y1, z0}, {x0, y1, ze}, {x1, y1, ze}});
  // The end walls take the ridge point as a fifth corner, so that they meet both roof sides and
  // the shell closes.
  surface("WallSurface", "wall_e", {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, ze}, {x1, ym, zr}, {x1, y0, ze}});
  surface("WallSurface", "wall_w", {{x0, y1, z0}, {x0, y0, z0}, {x0, y0, ze}, {x0, ym, zr}, {x0, y1, ze}});
  surface("RoofSurface", "roof_s", {{x0, y0, ze}, {x1, y0, ze}, {x1, ym, zr}, {x0, ym, zr}});
  surface("RoofSurface", "roof_n", {{x1, y1, ze}, {x0, y1, ze}, {x0, ym, zr}, {x1, ym, zr}});
  return b;
}

}  // namespace umbra::testing
