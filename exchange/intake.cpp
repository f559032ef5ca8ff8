// Reader of the exchange folder that the CAD macro writes.
//
// On-disk layout (no header, no signature, no padding; every real is a
// little-endian IEEE-754 single (RealSize 4) or double (RealSize 8), a point
// is three reals x, y, z):
//
//   ShStat.ini  INI text; sections "Macro Information" (Version, Real Size),
//               "Location" (Country, City, Longitude, Latitude),
//               "Orientation" (North), "Time" (Zone Index, DS Start Ndx,
//               DS End Ndx), "Output" (Path, File).
//   ShSf.dat    point SurfaceSide, then the face's vertices to the end of the
//               file; at least four whole points; a partial point at the end
//               is ignored.
//   ShEx.dat,   zero or more records, back to back to the end of the file:
//   ShNw.dat      int16 count (little-endian, >= 0), then count points.
#include "exchange/intake.h"


#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/fileutil.h"
#include "core/geometry.h"
#include "core/textfmt.h"

namespace umbra {
namespace {

// Standard offsets in hours east of UTC, by zone index.
constexpr std::array<double, 40> kZoneOffsets_h = {
    -12, -11, -10, -9.5, -9,  -8,  -7,  -6,   -5,  -4.5, -4,    -3.5, -3, -2,
    -1,  0,   1,   2,    3,   3.5, 4,   4.5,  5,   5.5,  5.75,  6,    6.5, 7,
    8,   8.75, 9,  9.5,  10,  10.5, 11, 11.5, 12,  12.75, 13,   14};

std::uint16_t LoadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t LoadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t LoadU64(const unsigned char* p) {
  return static_cast<std::uint64_t>(LoadU32(p)) | (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
}

// REQUIRES: realSize bytes at p.
double LoadReal(const unsigned char* p, int realSize) {
  if (realSize == 4) return static_cast<double>(std::bit_cast<float>(LoadU32(p)));
  return std::bit_cast<double>(LoadU64(p));
}

// Decodes one point; false when a coordinate is NaN, infinite or beyond
// kMaxCoordinate.
// REQUIRES: 3 * realSize bytes at p.
bool LoadPoint(const unsigned char* p, int realSize, point& out) {
  out.x = LoadReal(p, realSize);
  out.y = LoadReal(p + realSize, realSize);
  out.z = LoadReal(p + 2 * realSize, realSize);
  // written so that NaN fails too
  return std::fabs(out.x) <= kMaxCoordinate && std::fabs(out.y) <= kMaxCoordinate &&
         std::fabs(out.z) <= kMaxCoordinate;
}

Status BadRealSize(int realSize) {
  return Status::Error("Real Size is " + std::to_string(realSize) + ", must be 4 or 8");
}

// what names the point: "the side point", "vertex 3", "polygon 2, vertex 1" (1-based)
Status BadCoordinate(const std::string& where, size_t offset, const point& p) {
  for (double v : {p.x, p.y, p.z}) {
    if (!std::isfinite(v)) {
      return Status::Error(where + " (byte " + std::to_string(offset) + "): a coordinate is not a finite number");
    }
  }
  double worst = p.x;
  for (double v : {p.y, p.z}) worst = std::fabs(v) > std::fabs(worst) ? v : worst;
  return Status::Error(where + " (byte " + std::to_string(offset) + "): the coordinate " + FormatFloat(worst) +
                       " is outside -" + std::string(kMaxCoordinateText) + " to " +
                       kMaxCoordinateText + " drawing units");
}

Status InFile(const std::string& path, const Status& s) {
  return Status::Error(path + ": " + s.message());
}

}  // namespace

double TimezoneFloat(int ndx) {
  if (ndx < 0 || ndx >= static_cast<int>(kZoneOffsets_h.size()))
    return std::numeric_limits<double>::quiet_NaN();
  return kZoneOffsets_h[static_cast<size_t>(ndx)];
}

Status MacroDataFromIni(const IniFile& ini, Study& rs) {
  rs.MacroVersion = ini.ReadString("Macro Information", "Version", "0");
  rs.RealSize = ini.ReadInteger("Macro Information", "Real Size", 0);
  rs.Country = ini.ReadString("Location", "Country", "");
  rs.City = ini.ReadString("Location", "City", "");
  rs.Longitude = ini.ReadFloat("Location", "Longitude", 400);
  rs.Latitude = ini.ReadFloat("Location", "Latitude", 400);
  rs.North = ini.ReadFloat("Orientation", "North", 0);
  rs.ZoneIndex = ini.ReadInteger("Time", "Zone Index", -1);
  rs.TimeZone = TimezoneFloat(rs.ZoneIndex);

  if (rs.RealSize != 4 && rs.RealSize != 8) return BadRealSize(rs.RealSize);
  if (rs.RealSize == 8 && (rs.Country.empty() || rs.City.empty()))
    return Status::Error("Country and City are required when Real Size is 8");
  // written so that NaN fails too
  if (!(rs.Longitude >= -180 && rs.Longitude <= 180))
    return Status::Error("Longitude is missing or outside -180..180");
  if (!(rs.Latitude >= -90 && rs.Latitude <= 90))
    return Status::Error("Latitude is missing or outside -90..90");
  if (std::isnan(rs.TimeZone))
    return Status::Error("Zone Index is missing or outside 0..39");

  rs.DS_Start_Ndx = ini.ReadInteger("Time", "DS Start Ndx", -1);
  rs.DS_End_Ndx = ini.ReadInteger("Time", "DS End Ndx", -1);
  rs.useDS = rs.DS_Start_Ndx >= 0 && rs.DS_End_Ndx >= 0;
  rs.OutputPath = ini.ReadString("Output", "Path", "");
  rs.OutputFile = ini.ReadString("Output", "File", "");
  return Status::OK();
}

Status GetMacroData(const std::string& folder, Study& rs) {
  const std::string path = folder + kSettingsFile;
  IniFile ini;
  Status s = ini.Load(path);
  if (!s.ok()) return s;  // the message names the path
  // said as it is, not as the settings an empty file would lack
  if (ini.missing()) return Status::Error(path + ": " + kSettingsFile + " is missing");
  s = MacroDataFromIni(ini, rs);
  return s.ok() ? s : InFile(path, s);
}

Status ParseSurfaceBytes(std::string_view bytes, int realSize, point& side, pntarr& surface) {
  if (realSize != 4 && realSize != 8) return BadRealSize(realSize);
  const size_t pointBytes = 3 * static_cast<size_t>(realSize);
  const size_t npoints = bytes.size() / pointBytes;
  if (npoints < 4)
    return Status::Error("the face needs a side point and at least 3 vertices (" +
                         std::to_string(4 * pointBytes) + " bytes), the file has " +
                         std::to_string(bytes.size()) + " bytes");
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  point s;
  if (!LoadPoint(p, realSize, s)) return BadCoordinate("the side point", 0, s);
  pntarr verts(npoints - 1);  // npoints whole points are in bytes
  for (size_t i = 1; i < npoints; ++i)
    if (!LoadPoint(p + i * pointBytes, realSize, verts[i - 1]))
      return BadCoordinate("vertex " + std::to_string(i), i * pointBytes, verts[i - 1]);
  side = s;
  surface = std::move(verts);
  return Status::OK();
}

Status ParseGroupBytes(std::string_view bytes, int realSize, PolygonList& group) {
  group.clear();
  if (realSize != 4 && realSize != 8) return BadRealSize(realSize);
  const size_t pointBytes = 3 * static_cast<size_t>(realSize);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();

  // First pass: check every record's extent so that nothing is allocated on
  // the word of a count whose bytes are not there.
  size_t records = 0, vertices = 0;
  for (size_t pos = 0; pos < size;) {
    if (size - pos < 2)
      return Status::Error("the file ends inside the vertex count at byte " + std::to_string(pos));
    const auto count = static_cast<std::int16_t>(LoadU16(p + pos));
    if (count < 0)
      return Status::Error("negative vertex count " + std::to_string(count) + " at byte " +
                           std::to_string(pos));
    const size_t need = static_cast<size_t>(count) * pointBytes;
    if (size - pos - 2 < need)
      return Status::Error("polygon " + std::to_string(records + 1) + " at byte " +
                           std::to_string(pos) + " announces " + std::to_string(count) +
                           " vertices but the file ends first");
    pos += 2 + need;
    vertices += static_cast<size_t>(count);
    if (vertices > UINT32_MAX) return Status::Error("more than " + std::to_string(UINT32_MAX) + " vertices");
    if (++records > kMaxGroupPolygons)
      return Status::Error("more than " + std::to_string(kMaxGroupPolygons) + " polygons");
  }

  // every vertex into one block: one polygon's buffer serves them all
  PolygonList out;
  out.reserve(records, vertices);
  pntarr ply;
  for (size_t pos = 0; pos < size;) {
    const auto count = static_cast<size_t>(static_cast<std::int16_t>(LoadU16(p + pos)));
    pos += 2;
    ply.resize(count);
    for (size_t k = 0; k < count; ++k, pos += pointBytes)
      if (!LoadPoint(p + pos, realSize, ply[k]))
        return BadCoordinate("polygon " + std::to_string(out.size() + 1) + ", vertex " + std::to_string(k + 1), pos,
                             ply[k]);
    out.push_back(ply);
  }
  group = std::move(out);
  return Status::OK();
}

Status CheckSurfaceSide(const point& side, const pntarr& surface) {
  // The area vector as a fan of cross products from vertex 0: with one
  // vertex far off (a corrupt 4e31, say) Newell's sums of products of whole
  // coordinates cancel to nothing, while the fan's edge vectors keep the
  // small sides' share exact.
  point n;
  for (size_t i = 1; i + 1 < surface.size(); ++i) {
    const point c = CrossProductPt(surface[i], surface[0], surface[i + 1]);
    n.x += c.x;
    n.y += c.y;
    n.z += c.z;
  }
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0) || !std::isfinite(length)) return Status::OK();
  point mean;
  for (const point& p : surface) {
    mean.x += p.x;
    mean.y += p.y;
    mean.z += p.z;
  }
  const double count = static_cast<double>(surface.size());
  mean = point{mean.x / count, mean.y / count, mean.z / count};
  const double distance =
      std::fabs(n.x * (side.x - mean.x) + n.y * (side.y - mean.y) + n.z * (side.z - mean.z)) / length;
  point lo, hi;
  ply_extent(surface, lo, hi);
  const double size = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  const double tolerance = NearZero * size;
  if (distance > tolerance) return Status::OK();
  return Status::Error("the side point (" + FormatFloat(side.x) + ", " + FormatFloat(side.y) + ", " +
                       FormatFloat(side.z) + ") lies in the face's plane (" + FormatFloat(distance) +
                       " from it, within " + FormatFloat(tolerance) +
                       "): it must lie off the face, on the side to study");
}

Status GetSurface(const std::string& folder, Study& rs) {
  const std::string path = folder + kSurfaceFile;
  std::string bytes;
  Status s = ReadWholeFile(path, bytes, kMaxDatBytes);
  if (!s.ok()) return s;
  point side;
  pntarr surface;
  s = ParseSurfaceBytes(bytes, rs.RealSize, side, surface);
  if (s.ok()) s = CheckSurfaceSide(side, surface);
  if (!s.ok()) return InFile(path, s);
  rs.SurfaceSide = side;
  rs.Surface = std::move(surface);
  return s;
}

Status GetCastingEnts(PolygonList& group, const std::string& path, int realSize) {
  group.clear();
  std::string bytes;
  Status s = ReadWholeFile(path, bytes, kMaxDatBytes);
  if (!s.ok()) return s;
  s = ParseGroupBytes(bytes, realSize, group);
  return s.ok() ? s : InFile(path, s);
}

Status ReadExchangeFolder(const std::string& folder, Study& rs) {
  rs.ExchangeFolder = folder;
  Status s = GetMacroData(folder, rs);
  if (!s.ok()) return s;
  s = GetSurface(folder, rs);
  if (!s.ok()) return s;
  s = GetCastingEnts(rs.Group1, folder + kGroup1File, rs.RealSize);
  if (!s.ok()) return s;
  return GetCastingEnts(rs.Group2, folder + kGroup2File, rs.RealSize);
}

std::string NormaliseExchangeFolder(const std::string& arg) {
  if (arg.empty() || arg.back() == '/') return arg;
  return arg + '/';
}

std::string SuggestedOutputFile(const Study& rs) { return rs.OutputPath + rs.OutputFile; }

bool SuggestsWorkbook(const Study& rs) {
  constexpr std::string_view kExt = ".xlsx";
  const std::string& f = rs.OutputFile;
  return f.size() >= kExt.size() && std::string_view(f).substr(f.size() - kExt.size()) == kExt;
}

}  // namespace umbra
