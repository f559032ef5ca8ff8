// The few facts of an IFC file (STEP physical file) that the mesh reader
// does not give: the site's reference latitude and longitude, true north of
// the model's plan, and the stated length unit.
//
// Reading walks the whole file once and refuses what is not well formed
// (an unterminated string or comment, unbalanced parentheses, an instance
// cut short, a file without its closing line) before the mesh reader sees
// it. Every reference must name an instance of the file, no instance may
// refer back to itself through others, an IfcLocalPlacement is placed
// relative to a placement, and the numbers of shapes stay within
// kMaxStepCoordinate. Bounded: one instance may hold at most kMaxStepInstanceBytes, lists
// nest at most kMaxStepDepth deep, instance numbers have at most 18 digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>

#include "core/status.h"

namespace umbra {

inline constexpr std::size_t kMaxStepInstanceBytes = std::size_t{16} << 20;
inline constexpr int kMaxStepDepth = 32;
// The largest magnitude of a coordinate or length of a shape, in the file's
// own unit.
inline constexpr double kMaxStepCoordinate = 1e9;

struct IfcSiteFacts {
  double latitudeDeg = 0.0;
  double longitudeDeg = 0.0;
  std::string name;  // the IfcSite's Name, decoded to UTF-8
};

// What the file says of a window or door beyond its shape.
struct IfcElementFacts {
  std::optional<double> overallWidth, overallHeight;  // in the file's length unit
  std::string openingId;  // the GlobalId of the IfcOpeningElement it fills (IfcRelFillsElement), or empty
  std::string hostId;     // the GlobalId of the element that opening voids (IfcRelVoidsElement), or empty
};

struct IfcFacts {
  std::optional<IfcSiteFacts> site;  // when the IfcSite has both reference angles
  double northRad = 0.0;             // true north, counter-clockwise from the plan's +x
  double lengthMetres = 0.0;         // the length unit in metres; 0 when the file states none
  std::optional<double> siteElevation;  // the IfcSite's RefElevation, in the file's length unit
  bool conversionBased = false;      // the unit is an IfcConversionBasedUnit (foot, inch), not SI
  // IfcWindow and IfcDoor instances, by GlobalId
  std::unordered_map<std::string, IfcElementFacts> elements;
};

// Reads the facts from the file's text. On failure the Status names path,
// the line and the problem; out is left unchanged.
Status ReadIfcFacts(const std::string& path, std::string_view text, IfcFacts& out);

// A STEP string's contents (between the quotes, '' still doubled) with its
// escapes (\S\, \X\, \X2\, \\) turned into UTF-8.
std::string DecodeStepString(std::string_view raw);

}  // namespace umbra
