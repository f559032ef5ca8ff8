/*
 * Turns the text of a CityGML 1.0 or 2.0 file into a Model: one object of merged flat polygons for
 * each wall, roof or other surface, and for each building or part that has geometry of its own.
 * ReadCityGml drives it in a fixed order: two scans of the raw text, a trial parse by Xerces, the
 * load by libcitygml, then Collector, which walks the buildings and gathers triangles. The early
 * checks must stay ahead of the load, because they refuse input that libcitygml would misread or
 * fail on. Units, georeference and merging follow, on the gathered triangles alone. A failure at
 * any stage comes back as a Status that starts with the path.
 */
#include "model/citygml.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include <citygml/citygml.h>
#include <citygml/citygmllogger.h>
#include <citygml/citymodel.h>
#include <citygml/cityobject.h>
#include <citygml/envelope.h>
#include <citygml/geometry.h>
#include <citygml/polygon.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "model/georef.h"
#include "model/planar.h"
#include "model/precheck.h"
#include "model/xml_scan.h"

namespace umbra {
namespace {

using citygml::CityObject;
using Type = CityObject::CityObjectsType;

Status Refuse(const std::string& path, const std::string& why) { return Status::Error(path + ": " + why); }

// libcitygml reports through a logger, printing to the console when given
// none: this one keeps the first error for the message and prints nothing.
class QuietLogger : public citygml::CityGMLLogger {
 public:
  QuietLogger() : CityGMLLogger(LOGLEVEL::LL_ERROR) {}
  void log(LOGLEVEL level, const std::string& message, const char*, int) const override {
    if (level < LOGLEVEL::LL_ERROR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_.empty()) first_ = message;
  }
  std::string First() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }

 private:
  // Both members are mutable because the logger interface declares log() const, yet the first
  // message has to be stored there.
  mutable std::mutex mutex_;
  mutable std::string first_;
};

// Xerces' messages, as plain text (they are ASCII in practice).
std::string Narrow(const XMLCh* text) {
  // XMLCh is a UTF-16 unit, so a character outside ASCII gives one '?' for each of its units. Line
  // breaks and other control characters become '?' too, which keeps the message on one line. A
  // null text gives an empty string, and output stops at 300 characters.
  std::string out;
  for (; text != nullptr && *text != 0 && out.size() < 300; ++text)
    out += *text < 0x80 && *text >= 0x20 ? static_cast<char>(*text) : '?';
  return out;
}

// Building and HasLod share this list, and they must agree: if HasLod counted a kind that Building
// does not read, LoD2 could be chosen and nothing collected. Building parts are left out because
// Building recurses into them instead. Each kind named here also has to be in the objectsMask of
// ReadCityGml.
bool IsSurface(Type t) {
  return t == Type::COT_WallSurface || t == Type::COT_RoofSurface || t == Type::COT_GroundSurface ||
         t == Type::COT_ClosureSurface || t == Type::COT_OuterCeilingSurface || t == Type::COT_OuterFloorSurface ||
         t == Type::COT_BuildingInstallation;
}

// Xerces starts once per process and is not safe to start from two
// threads; libcitygml starts it on every load. Reading is serialised.
std::mutex& XercesMutex() {
  // A function-local static is built on first use, and C++ makes that safe between threads.
  // ReadCityGml takes this lock before CheckWellFormed and holds it until it returns.
  static std::mutex m;
  return m;
}

// The whole text through Xerces before libcitygml sees it: libcitygml lets
// the parser's exception for malformed XML escape and leaks the half-built
// model behind it; this parse ends cleanly and says where the fault is.
Status CheckWellFormed(const std::string& path, const std::string& text) {
  namespace x = xercesc;
  x::XMLPlatformUtils::Initialize();
  // Pairs the Initialize above with a Terminate on each way out, exceptions included. It has to be
  // declared before the reader and the source: locals are destroyed in reverse order, so those
  // Xerces objects are gone by the time Terminate runs.
  struct Terminate {
    ~Terminate() { x::XMLPlatformUtils::Terminate(); }
  } terminate;
  std::unique_ptr<x::SAX2XMLReader> reader(x::XMLReaderFactory::createXMLReader());
  // With validation, schemas and external DTDs off, the parse judges well-formedness only and
  // needs no schema at hand. Namespaces stay on, so a prefix that was never declared is an error
  // here as well.
  reader->setFeature(x::XMLUni::fgSAX2CoreValidation, false);
  reader->setFeature(x::XMLUni::fgSAX2CoreNameSpaces, true);
  reader->setFeature(x::XMLUni::fgXercesSchema, false);
  reader->setFeature(x::XMLUni::fgXercesLoadSchema, false);
  reader->setFeature(x::XMLUni::fgXercesLoadExternalDTD, false);
  x::DefaultHandler handler;  // its fatalError throws
  reader->setContentHandler(&handler);
  reader->setErrorHandler(&handler);
  // The source reads the string's bytes in place, and the final false leaves their ownership with
  // the caller. The text must therefore stay unchanged until parse returns.
  const x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "citygml", false);
  try {
    reader->parse(source);
  } catch (const x::SAXParseException& e) {
    return Refuse(path, "not well-formed XML at line " + std::to_string(e.getLineNumber()) + ", column " +
                            std::to_string(e.getColumnNumber()) + ": " + Narrow(e.getMessage()));
  } catch (const x::XMLException& e) {
    return Refuse(path, "not readable XML: " + Narrow(e.getMessage()));
  }
  return Status::OK();
}

// libcitygml keeps gml:name among the attributes, under its qualified name.
std::string GmlName(const citygml::Object& o) {
  std::string name = o.getAttribute("gml:name");
  return name.empty() ? o.getAttribute("name") : name;
}

// One object as gathered, before merging. Its triangles are in the file's coordinates until
// ReadCityGml scales them, and building holds the id of the root building as the file has it, also
// for objects found inside building parts.
struct Collected {
  std::string id, name, type, building;
  std::vector<Triangle> triangles;
};

// One Collector serves a whole file: the used ids, the triangle total and the count of polygons
// without area run on from building to building. After a failed Status the results are partial,
// and ReadCityGml drops them.
class Collector {
 public:
  Collector(const std::string& path, std::size_t maxTriangles) : path_(path), maxTriangles_(maxTriangles) {}

  // Reads the surfaces first, then the building's own geometry, then the parts. The first two
  // share the set of used polygons, so their order decides who gets a shared polygon: the wall or
  // roof, which has the more telling type. A root building has depth 0 and each part adds one, so
  // depth 32 is still read and 33 is refused, which bounds the recursion.
  Status Building(const CityObject& b, const std::string& buildingId, int depth) {
    if (depth > 32) return Refuse(path_, "building parts nest more than 32 deep");
    // a part with LoD2 anywhere is read at LoD2 only: its LoD1 would cast as well
    const unsigned lod = HasLod(b, 2, true) ? 2 : 1;
    // Polygons are told apart by address, so one reached by two references is taken once. Example:
    // a solid that refers to six polygons already read from the walls, roof and ground adds
    // nothing, and the building's own entry is then dropped by Keep. Each part starts with a fresh
    // set.
    std::unordered_set<const citygml::Polygon*> used;
    for (unsigned i = 0; i < b.getChildCityObjectsCount(); ++i) {
      const CityObject& child = b.getChildCityObject(i);
      if (!IsSurface(child.getType())) continue;
      // Named claims an id at once, even if Keep later drops the object for having no triangles.
      // Ids are thus handed out in reading order, surfaces before their building.
      Collected obj = Named(child, buildingId);
      for (unsigned g = 0; g < child.getGeometriesCount(); ++g)
        if (Status s = Add(child.getGeometry(g), lod, obj, used); !s.ok()) return s;
      Keep(std::move(obj));
    }
    // the building's own geometry; polygons its surfaces hold (a solid
    // made of references to them) already cast
    Collected own = Named(b, buildingId);
    for (unsigned g = 0; g < b.getGeometriesCount(); ++g)
      if (Status s = Add(b.getGeometry(g), lod, own, used); !s.ok()) return s;
    Keep(std::move(own));
    for (unsigned i = 0; i < b.getChildCityObjectsCount(); ++i) {
      const CityObject& child = b.getChildCityObject(i);
      if (child.getType() == Type::COT_BuildingPart)
        if (Status s = Building(child, buildingId, depth + 1); !s.ok()) return s;
    }
    return Status::OK();
  }

  std::vector<Collected> objects;
  std::size_t triangles = 0;
  std::size_t degeneratePolygons = 0;

 private:
  // A geometry counts only if it has polygons at that level. An empty LoD2 element would otherwise
  // make Building choose LoD2 and skip the LoD1 shape that is really there.
  static bool HasLod(const citygml::Geometry& g, unsigned lod) {
    if (g.getLOD() == lod && g.getPolygonsCount() > 0) return true;
    for (unsigned i = 0; i < g.getGeometriesCount(); ++i)
      if (HasLod(g.getGeometry(i), lod)) return true;
    return false;
  }
  // Looks at the object's own geometry, then at its surfaces and, if parts is true, at its
  // building parts. The recursive call passes false, so parts are followed one level down. A
  // building whose part has LoD2 is thus read at LoD2 itself, and its LoD1 block does not cast
  // beside the detailed part.
  static bool HasLod(const CityObject& o, unsigned lod, bool parts) {
    for (unsigned g = 0; g < o.getGeometriesCount(); ++g)
      if (HasLod(o.getGeometry(g), lod)) return true;
    for (unsigned i = 0; i < o.getChildCityObjectsCount(); ++i) {
      const CityObject& c = o.getChildCityObject(i);
      if ((IsSurface(c.getType()) || (parts && c.getType() == Type::COT_BuildingPart)) && HasLod(c, lod, false))
        return true;
    }
    return false;
  }

  Collected Named(const CityObject& o, const std::string& buildingId) {
    Collected c;
    c.id = Unique(o.getId());
    c.name = GmlName(o);
    c.type = o.getTypeAsString();
    c.building = buildingId;
    return c;
  }

  // Makes ids distinct within the file. "W1" met three times gives "W1", "W1#2" and "W1#3"; if the
  // file itself already used "W1#2", the search goes on to the next free number. Objects without
  // an id become "object", "object#2" and so on.
  std::string Unique(std::string id) {
    if (id.empty()) id = "object";
    if (!ids_.insert(id).second) {
      int n = 2;
      while (!ids_.insert(id + "#" + std::to_string(n)).second) ++n;
      id += "#" + std::to_string(n);
    }
    return id;
  }

  // Objects without triangles are dropped here, so an empty list in ReadCityGml means that no
  // polygon at all gave a usable triangle.
  void Keep(Collected&& c) {
    if (!c.triangles.empty()) objects.push_back(std::move(c));
  }

  // The level is tested on each geometry by itself, and the nested ones are visited even when the
  // outer one has another level, since each carries its own.
  Status Add(const citygml::Geometry& g, unsigned lod, Collected& obj,
             std::unordered_set<const citygml::Polygon*>& used) {
    if (g.getLOD() == lod) {
      for (unsigned i = 0; i < g.getPolygonsCount(); ++i) {
        const std::shared_ptr<const citygml::Polygon> p = g.getPolygon(i);
        if (!p || !used.insert(p.get()).second) continue;
        if (Status s = AddPolygon(*p, obj); !s.ok()) return s;
      }
    }
    for (unsigned i = 0; i < g.getGeometriesCount(); ++i)
      if (Status s = Add(g.getGeometry(i), lod, obj, used); !s.ok()) return s;
    return Status::OK();
  }

  Status AddPolygon(const citygml::Polygon& p, Collected& obj) {
    const std::vector<TVec3d>& v = p.getVertices();
    const std::vector<unsigned>& idx = p.getIndices();
    // All vertices are tested, including those no triangle uses, so NaN and infinity never reach
    // the area arithmetic below.
    for (const TVec3d& c : v)
      if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z))
        return Refuse(path_, "polygon '" + p.getId() + "' of '" + obj.id +
                                 "' has a coordinate that is not a finite number");
    double area2 = 0.0;
    std::vector<Triangle> tris;
    // Each three indices form one triangle; one or two left over at the end are ignored, so seven
    // indices give two triangles.
    for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
      Triangle t;
      for (std::size_t k = 0; k < 3; ++k) {
        if (idx[i + k] >= v.size()) return Refuse(path_, "polygon '" + p.getId() + "' is not well formed");
        const TVec3d& c = v[idx[i + k]];
        t[k] = {c.x, c.y, c.z};
      }
      const point a{t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z};
      const point b{t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z};
      // The length of the cross product is twice the triangle's area: edges (3,0,0) and (0,4,0)
      // give 12 for an area of 6. It also equals both edge lengths times the sine of their angle,
      // so the test below compares that sine with 1e-12 and works alike for small and large
      // triangles. Written as a negated "greater than", it also drops a triangle with an edge of
      // length zero, where both sides are 0.
      const double twice = std::hypot(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
      // the triangulation leaves slivers at a ring's repeated or collinear
      // vertices: they are no part of the surface
      if (!(twice > 1e-12 * std::hypot(a.x, a.y, a.z) * std::hypot(b.x, b.y, b.z))) continue;
      area2 += twice;
      tris.push_back(t);
    }
    // Only triangles that were kept add to area2, so zero means that none was left. Such a polygon
    // is counted and the result is still OK: one flat polygon does not refuse the whole file.
    if (!(area2 > 0.0)) {
      ++degeneratePolygons;  // fewer than three distinct vertices, or all in a line
      return Status::OK();
    }
    // The total covers the whole file, not just this object. It is compared before the triangles
    // are copied, and a total equal to the limit is still accepted.
    triangles += tris.size();
    if (triangles > maxTriangles_)
      return Refuse(path_, "has more than " + std::to_string(maxTriangles_) + " triangles, more than can be read");
    obj.triangles.insert(obj.triangles.end(), tris.begin(), tris.end());
    return Status::OK();
  }

  // A reference, not a copy: the path given to the constructor must outlive the Collector.
  const std::string& path_;
  std::size_t maxTriangles_;
  std::set<std::string> ids_;
};

}  // namespace

namespace {

// Tests single characters only. It turns away words such as "nan", "inf" or "0x10", while the
// order of signs, dots and exponents is left to ParseDecimal.
bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The coordinates of one pos, posList or coordinates element: numbers
// apart by white space (and commas in coordinates). libcitygml stops at the
// first word that is not a number and keeps what came before, which would
// make a different polygon of the rest; a number out of range becomes an
// infinity.
Status CheckCoordinates(const std::string& path, std::string_view text, std::size_t line, bool commas) {
  // The line passed in is that of the element's start tag, so each message names it even when the
  // faulty word stands further down a long list. A comma parts two numbers only if commas is true:
  // "1,2,3" is three words in coordinates but a single refused word in posList.
  std::size_t i = 0, words = 0;
  while (i < text.size()) {
    if (IsSpace(text[i]) || (commas && text[i] == ',')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsSpace(text[end]) && !(commas && text[end] == ',')) ++end;
    const std::string_view word = text.substr(i, end - i);
    bool number = word.size() <= 64;
    for (char c : word) number = number && IsNumberChar(c);
    double value = 0.0;
    // in the C locale's notation whatever the process's locale
    if (number) number = ParseDecimal(word, value);
    if (!number)
      return Refuse(path, "line " + std::to_string(line) + ": '" + std::string(word.substr(0, 40)) +
                              "' is not a number, where coordinates are");
    if (!std::isfinite(value))
      return Refuse(path, "line " + std::to_string(line) + ": the coordinate '" + std::string(word.substr(0, 40)) +
                              "' is not a finite number");
    // beyond it the areas and the merging overflow and a wall would vanish
    if (!(std::fabs(value) <= kMaxCityGmlCoordinate))
      return Refuse(path, "line " + std::to_string(line) + ": the coordinate '" + std::string(word.substr(0, 40)) +
                              "' is beyond the +-1e9 a coordinate may have");
    // The count decides at the end whether the list makes whole points: "0 0 0 1 0" has 5 words, 5
    // % 3 is 2, and it is refused. An element with nothing but white space has 0 words and passes.
    ++words;
    i = end;
  }
  // libcitygml takes every three numbers as a point, whatever the list says
  if (words % 3 != 0)
    return Refuse(path, "line " + std::to_string(line) + ": " + std::to_string(words) +
                            " coordinates, not points of three (x y z)");
  return Status::OK();
}

// The EPSG code of the usual spellings of an EPSG CRS ("EPSG:25832",
// "urn:ogc:def:crs:EPSG::25832", "urn:ogc:def:crs:EPSG:6.12:25832",
// "http://www.opengis.net/def/crs/EPSG/0/25832"), so that two spellings of
// one CRS are not taken for two; other names stay as written.
std::string SameCrs(std::string_view name) {
  // Works from the end: the trailing digits are the code, and what lies between them and "epsg"
  // may hold only separators and a version. For "urn:ogc:def:crs:EPSG:6.12:25832" the code is
  // 25832, the part between is ":6.12:", and the result is "EPSG:25832". A name with a comma may
  // join several systems, and the last code alone would not stand for it, so it stays as written.
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t epsg = lower.rfind("epsg");
  if (epsg == std::string::npos || lower.find(',') != std::string::npos) return std::string(name);
  std::size_t end = lower.size();
  std::size_t start = end;
  while (start > epsg && std::isdigit(static_cast<unsigned char>(lower[start - 1]))) --start;
  if (start == end) return std::string(name);
  // The subtraction cannot wrap: the backward search for digits stops at the 'g' of "epsg" at the
  // latest, so start is at least epsg + 4.
  const std::string_view between = std::string_view(lower).substr(epsg + 4, start - epsg - 4);
  // what may stand between "epsg" and the code: separators and a version
  for (char c : between)
    if (c != ':' && c != '/' && c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return std::string(name);
  return "EPSG:" + lower.substr(start);
}

}  // namespace

// Follows the tags with a stack of open elements and builds no tree. Text that breaks off inside a
// tag or comment ends the scan with OK, because CheckWellFormed reports it later with its
// position. On success srs is the first CRS name as written, cut to kMaxCrsNameLength, or empty if
// there is none; on refusal it is not touched.
Status CheckCityGmlStructure(const std::string& path, std::string_view text, std::string& srs) {
  struct Open {
    std::string_view name;  // local name
    // Counted on the feature, not on the boundedBy element, because two envelopes normally come in
    // two boundedBy elements. When Envelope opens inside Building and boundedBy, the stack ends
    // with those two, and the counter of Building goes up.
    int envelopes = 0;      // gml:boundedBy envelopes among its children
  };
  std::vector<Open> stack;
  std::string first, firstKey;
  std::size_t firstLine = 0, line = 1, counted = 0;
  // Counts line breaks onward from where the last call stopped, so all calls together pass over
  // the text once at most. Positions must not decrease from call to call; the scan asks in text
  // order.
  auto lineAt = [&](std::size_t at) {
    for (; counted < at; ++counted) line += text[counted] == '\n';
    return line;
  };
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    std::string_view skipTo;
    if (rest.starts_with("<!--")) skipTo = "-->";
    else if (rest.starts_with("<![CDATA[")) skipTo = "]]>";
    else if (rest.starts_with("<?")) skipTo = "?>";
    else if (rest.starts_with("<!")) skipTo = ">";
    // Comments, CDATA and processing instructions may hold '<' that starts no tag, so they are
    // passed over whole. The longer openings are tested before the plain "<!", which would match
    // them too and stop at their first '>'.
    if (!skipTo.empty()) {
      const std::size_t end = text.find(skipTo, at + 2);
      if (end == std::string_view::npos) break;  // the XML parser tells what is wrong
      at = end + skipTo.size();
      continue;
    }
    // the tag's end, past quoted attribute values that may hold '>'
    std::size_t end = at + 1;
    // Remembers which quote opened the value, so that the other kind inside it does not end it. In
    // a="it's > 3" the tag runs on past both the apostrophe and the '>'.
    char quote = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= text.size()) break;
    const bool closing = text[at + 1] == '/';
    std::size_t nameEnd = at + (closing ? 2 : 1);
    while (nameEnd < end && !IsSpace(text[nameEnd]) && text[nameEnd] != '/') ++nameEnd;
    std::string_view name = text.substr(at + (closing ? 2 : 1), nameEnd - at - (closing ? 2 : 1));
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (closing) {
      // Names are not compared: a closing tag that does not match is left to CheckWellFormed. The
      // test for an empty stack matters for a stray closing tag at the outermost level.
      if (!stack.empty()) stack.pop_back();
      at = end + 1;
      continue;
    }
    const std::string_view attributes = text.substr(nameEnd, end - nameEnd);
    // GML gives a feature one envelope at most; libcitygml frees the first
    // when it meets a second and then reads freed memory
    if (name == "Envelope" && stack.size() >= 2 && stack.back().name == "boundedBy" &&
        ++stack[stack.size() - 2].envelopes > 1)
      return Refuse(path, "line " + std::to_string(lineAt(at)) + ": a second gml:boundedBy envelope on one <" +
                              std::string(stack[stack.size() - 2].name.substr(0, 60)) + "> (a feature has one at most)");
    // a srsName holds for its element and everything inside it; one CRS
    // for the whole file
    if (const auto value = XmlAttribute(attributes, "srsName", XmlKeyMatch::Local); value && !value->empty()) {
      // The comparison uses the whole name in its common form, while messages and srs keep the
      // spelling of the file. "EPSG:25832" followed by "urn:ogc:def:crs:EPSG::25832" therefore
      // passes, and srs is the first of the two.
      const std::string key = SameCrs(*value);
      if (first.empty()) {
        first = std::string(value->substr(0, kMaxCrsNameLength));
        firstKey = key;
        firstLine = lineAt(at);
      } else if (key != firstKey) {
        return Refuse(path, "mixes two coordinate reference systems: '" + first + "' (line " +
                                std::to_string(firstLine) + ") and '" +
                                std::string(value->substr(0, kMaxCrsNameLength)) + "' (line " +
                                std::to_string(lineAt(at)) + ")");
      }
    }
    // A self-closed tag has no closing tag to pop it, so it must not be pushed, or later elements
    // would seem to lie inside it.
    if (text[end - 1] != '/') {
      if (stack.size() >= 4096)
        return Refuse(path, "line " + std::to_string(lineAt(at)) + ": elements nested more than 4096 deep");
      stack.push_back({name, 0});
    }
    at = end + 1;
  }
  srs = first;
  return Status::OK();
}

Status CheckCityGmlText(const std::string& path, std::string_view text, int& version) {
  // CityGML needs no DTD; refusing it keeps entity expansion and external
  // entities out of reach
  if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos)
    return Refuse(path, "has a document type declaration (<!DOCTYPE>), which CityGML files do not use");
  constexpr std::string_view kNs = "http://www.opengis.net/citygml/";
  // A 2.0 namespace wins wherever it stands; between 1.0 and 3.0 the first one met decides. The
  // version has to follow the prefix directly, so module namespaces with a name in between do not
  // count.
  int found = 0;
  for (std::size_t at = text.find(kNs); at != std::string_view::npos; at = text.find(kNs, at + 1)) {
    const std::string_view v = text.substr(at + kNs.size(), 3);
    if (v == "2.0") found = 2;
    else if (v == "1.0" && found == 0) found = 1;
    else if (v == "3.0" && found == 0) found = 3;
  }
  if (found == 3) return Refuse(path, "a CityGML 3.0 file: only CityGML 1.0 and 2.0 are read");
  if (found == 0) return Refuse(path, "not a CityGML file (no CityGML 1.0 or 2.0 namespace)");

  // the coordinates, whatever prefix their namespace has here
  std::size_t line = 1, counted = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    // In a closing tag the name would begin with '/', where this search stops at once. The name
    // comes out empty, and the tag is skipped by the test below.
    std::size_t nameEnd = at + 1;
    while (nameEnd < text.size() && !IsSpace(text[nameEnd]) && text[nameEnd] != '>' && text[nameEnd] != '/') ++nameEnd;
    std::string_view name = text.substr(at + 1, nameEnd - at - 1);
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    const bool commas = name == "coordinates";
    if (name != "posList" && name != "pos" && !commas) continue;
    const std::size_t open = text.find('>', nameEnd);
    if (open == std::string_view::npos) break;  // the XML parser tells what is wrong
    const std::size_t close = text.find('<', open);
    if (close == std::string_view::npos) break;
    for (; counted < open; ++counted) line += text[counted] == '\n';
    const std::string_view attributes = text.substr(nameEnd, open - nameEnd);
    constexpr std::string_view kDim = "srsDimension=";
    if (const std::size_t d = attributes.find(kDim); d != std::string_view::npos) {
      // The three characters are the digit with its quotes. Without the attribute, the
      // multiple-of-three test in CheckCoordinates is what remains.
      const std::string_view value = attributes.substr(d + kDim.size(), 3);
      if (value != "\"3\"" && value != "'3'")
        return Refuse(path, "line " + std::to_string(line) + ": coordinates of a dimension other than 3 (" +
                                std::string(attributes.substr(d, 24)) + ")");
    }
    // A self-closed element has no content; the text after it belongs to its parent and must not
    // be read as coordinates.
    if (text[open - 1] == '/') continue;  // empty element
    if (Status s = CheckCoordinates(path, text.substr(open + 1, close - open - 1), line, commas); !s.ok()) return s;
    // The loop searches on from at + 1, which is now the '<' that ended the coordinates, so the
    // next tag is not missed.
    at = close - 1;
  }
  version = found;
  return Status::OK();
}

// The result is built in a local Model and moved to out as the last step, so a refused file leaves
// out as it was. Exceptions are turned into a Status here and do not reach the caller.
Status ReadCityGml(const std::string& path, const ModelOptions& options, Model& out) {
  try {
    // A size that cannot be found is no reason to refuse: opening the file decides, and the length
    // is tested again after reading. The first test spares reading a file that is plainly too
    // large.
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!ec && bytes > kMaxCityGmlBytes)
      return Refuse(path, "the file has " + std::to_string(bytes) + " bytes, more than the " +
                              std::to_string(kMaxCityGmlBytes) + " a CityGML model may have");
    std::string text;
    {
      std::ifstream file(path, std::ios::binary);
      if (!file) return Refuse(path, "cannot be read (no permission?)");
      std::ostringstream buf;
      buf << file.rdbuf();
      text = std::move(buf).str();
    }
    if (text.size() > kMaxCityGmlBytes)
      return Refuse(path, "the file has " + std::to_string(text.size()) + " bytes, more than the " +
                              std::to_string(kMaxCityGmlBytes) + " a CityGML model may have");
    int version = 0;
    if (Status s = CheckCityGmlText(path, text, version); !s.ok()) return s;
    std::string srs;
    if (Status s = CheckCityGmlStructure(path, text, srs); !s.ok()) return s;

    const std::lock_guard<std::mutex> lock(XercesMutex());
    if (Status s = CheckWellFormed(path, text); !s.ok()) return s;

    citygml::ParserParams params;
    // Collector can only meet the kinds listed here. The mask has to hold Building, BuildingPart
    // and everything IsSurface accepts; the levels 1 and 2 below likewise match the two that
    // Collector chooses between.
    params.objectsMask = Type::COT_Building | Type::COT_BuildingPart | Type::COT_WallSurface | Type::COT_RoofSurface |
                         Type::COT_GroundSurface | Type::COT_ClosureSurface | Type::COT_OuterCeilingSurface |
                         Type::COT_OuterFloorSurface | Type::COT_BuildingInstallation;
    params.minLOD = 1;
    params.maxLOD = 2;
    params.optimize = false;
    params.tesselate = true;  // holes stay open: a wall's openings let the sun through
    params.keepVertices = false;
    auto logger = std::make_shared<QuietLogger>();
    std::shared_ptr<const citygml::CityModel> city;
    {
      // The text is moved into the stream to avoid a second copy of a large file. It must not be
      // used from here on, which is why the checks on it come first.
      std::istringstream stream(std::move(text));
      try {
        city = citygml::load(stream, params, logger);
      } catch (const xercesc::SAXParseException& e) {
        return Refuse(path, "not well-formed XML at line " + std::to_string(e.getLineNumber()) + ", column " +
                                std::to_string(e.getColumnNumber()) + ": " + Narrow(e.getMessage()));
      } catch (const xercesc::XMLException& e) {
        return Refuse(path, "not readable XML: " + Narrow(e.getMessage()));
      }
    }
    if (!city) {
      const std::string why = logger->First();
      return Refuse(path, "not a readable CityGML file" + (why.empty() ? std::string() : ": " + why));
    }

    Collector collector(path, options.maxTriangles);
    std::size_t buildings = 0;
    for (const CityObject* b : city->getRootCityObjects()) {
      if (b == nullptr || b->getType() != Type::COT_Building) continue;
      ++buildings;
      if (Status s = collector.Building(*b, b->getId(), 0); !s.ok()) return s;
    }
    if (buildings == 0) return Refuse(path, "the file holds no buildings");
    if (collector.objects.empty())
      return Refuse(path, collector.degeneratePolygons > 0
                              ? "no polygon of its buildings has an area (" +
                                    std::to_string(collector.degeneratePolygons) + " without area)"
                              : "its buildings have no LoD1 or LoD2 geometry");

    Model model;
    model.format = "CityGML " + std::to_string(version) + ".0";
    model.crs = srs;
    // Factor from the unit of the CRS to the requested one. A CRS in metres with a requested unit
    // of 0.3048 m gives 1 / 0.3048 = 3.2808, so a coordinate of 10 becomes 32.808. Without a CRS
    // there is nothing to convert from: the numbers are taken to be in options.units already, and
    // the factor stays 1.
    double toUnits = 1.0;
    if (!srs.empty()) {
      CrsUnit unit;
      if (Status s = ProjectedCrsUnit(srs, unit); !s.ok()) return Refuse(path, s.message());
      if (!options.units.empty()) {
        model.units = options.units;
        toUnits = unit.metres / UnitInMetres(options.units);
      } else {
        model.units = unit.name;
      }
    } else {
      model.units = options.units;
    }

    // Measured before any scaling, because GeoreferenceAt below gets the middle of this extent as
    // a position in the CRS, which has to be in the unit of the CRS.
    TriangleExtent extent;
    for (const Collected& o : collector.objects) extent.Add(o.triangles);
    const double diagonal = extent.Diagonal();
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
      return Refuse(path, "the model has no extent (every vertex at one point)");

    if (!srs.empty()) {
      ModelSite site;
      const double cx = (extent.lo.x + extent.hi.x) / 2, cy = (extent.lo.y + extent.hi.y) / 2;
      if (Status s = GeoreferenceAt(srs, cx, cy, site); !s.ok())
        return Refuse(path, s.message());
      site.name = GmlName(*city);
      model.site = site;
    }

    // the merging tolerance as for the mesh formats: the model's size, and
    // its distance from the origin (projected coordinates are large)
    const double tolerance = extent.MergeTolerance();
    model.trianglesRead = collector.triangles;
    model.degenerateDropped = collector.degeneratePolygons;
    for (Collected& o : collector.objects) {
      // Scaling comes before merging, so the tolerance, which was measured in file units, takes
      // the same factor. A tolerance of 0.001 with a factor of 3.2808 becomes 0.0032808, the same
      // distance on the model.
      if (toUnits != 1.0)
        for (Triangle& t : o.triangles)
          for (point& p : t) p = {p.x * toUnits, p.y * toUnits, p.z * toUnits};
      MergeCounts counts;
      ModelObject obj;
      obj.id = std::move(o.id);
      obj.name = std::move(o.name);
      obj.type = std::move(o.type);
      obj.building = std::move(o.building);
      obj.polygons = MergeCoplanar(o.triangles, tolerance * toUnits, counts);
      model.degenerateDropped += counts.degenerate;
      model.polygonsMerged += obj.polygons.size();
      // Merging may leave an object without polygons, so it is tested again here, and the whole
      // model once more after the loop.
      if (!obj.polygons.empty()) model.objects.push_back(std::move(obj));
    }
    if (model.objects.empty()) return Refuse(path, "no polygon of its buildings has an area");
    out = std::move(model);
    return Status::OK();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must come first to give its own
    // message. Xerces' exceptions do not derive from std::exception; those not caught around the
    // load end in the last handler.
    return Refuse(path, "the model is too large to read in the memory available");
  } catch (const std::exception& e) {
    return Refuse(path, std::string("not a readable CityGML file: ") + e.what());
  } catch (...) {
    return Refuse(path, "not a readable CityGML file (the CityGML reader failed)");
  }
}

}  // namespace umbra
