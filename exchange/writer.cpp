// Writer of the exchange folder, the mirror of the intake (see intake.cpp for
// the layout of the four files).
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/fileutil.h"
#include "core/ini.h"
#include "exchange/intake.h"

namespace umbra {
namespace {

// Shortest text that reads back as exactly v through the locale's strtod
// (snprintf and strtod share the C library's LC_NUMERIC, so the separator
// is the one the reader expects).
std::string ExactReal(double v) {
  char buf[64];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutReal(std::string& out, double v, int realSize) {
  if (realSize == 4) {
    PutU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
  } else {
    const auto u = std::bit_cast<std::uint64_t>(v);
    PutU32(out, static_cast<std::uint32_t>(u));
    PutU32(out, static_cast<std::uint32_t>(u >> 32));
  }
}

// A coordinate the reader would take back: finite and within its range.
bool Storable(double v) { return std::fabs(v) <= kMaxCoordinate; }

Status PutPoint(std::string& out, const point& p, int realSize, const std::string& what) {
  if (!Storable(p.x) || !Storable(p.y) || !Storable(p.z))
    return Status::Error(what + " has a coordinate that is not a finite number from -" +
                         std::string(kMaxCoordinateText) + " to " + kMaxCoordinateText);
  PutReal(out, p.x, realSize);
  PutReal(out, p.y, realSize);
  PutReal(out, p.z, realSize);
  return Status::OK();
}

Status GroupBytes(const PolygonList& group, int realSize, const std::string& name,
                  std::string& out) {
  for (size_t i = 0; i < group.size(); ++i) {
    const PolygonView ply = group[i];
    const std::string what = name + " polygon " + std::to_string(i + 1);
    if (ply.size() > static_cast<size_t>(std::numeric_limits<std::int16_t>::max()))
      return Status::Error(what + " has more than 32767 vertices");
    PutU16(out, static_cast<std::uint16_t>(ply.size()));
    for (const point& p : ply) {
      Status s = PutPoint(out, p, realSize, what);
      if (!s.ok()) return s;
    }
  }
  return Status::OK();
}

}  // namespace

Status WriteExchangeFolder(const std::string& folder, const ExchangeSettings& settings,
                           const point& side, const pntarr& surface, const PolygonList& group1,
                           const PolygonList& group2) {
  const int rsz = settings.RealSize;
  if (rsz != 4 && rsz != 8)
    return Status::Error("Real Size is " + std::to_string(rsz) + ", must be 4 or 8");
  if (!std::isfinite(settings.Longitude) || !std::isfinite(settings.Latitude) ||
      !std::isfinite(settings.North))
    return Status::Error("longitude, latitude and north must be finite numbers");

  IniFile ini;
  ini.WriteString("Macro Information", "Version", settings.Version);
  ini.WriteInteger("Macro Information", "Real Size", rsz);
  ini.WriteString("Location", "Country", settings.Country);
  ini.WriteString("Location", "City", settings.City);
  ini.WriteString("Location", "Longitude", ExactReal(settings.Longitude));
  ini.WriteString("Location", "Latitude", ExactReal(settings.Latitude));
  ini.WriteString("Orientation", "North", ExactReal(settings.North));
  ini.WriteInteger("Time", "Zone Index", settings.ZoneIndex);
  ini.WriteInteger("Time", "DS Start Ndx", settings.DS_Start_Ndx);
  ini.WriteInteger("Time", "DS End Ndx", settings.DS_End_Ndx);
  ini.WriteString("Output", "Path", settings.Path);
  ini.WriteString("Output", "File", settings.File);

  if (surface.size() < 3) return Status::Error("the face needs at least 3 vertices");
  // what the reader would refuse is never written
  if (Status side_ok = CheckSurfaceSide(side, surface); !side_ok.ok()) return side_ok;
  std::string surfaceBytes;
  Status s = PutPoint(surfaceBytes, side, rsz, "the side point");
  for (size_t i = 0; s.ok() && i < surface.size(); ++i)
    s = PutPoint(surfaceBytes, surface[i], rsz, "face vertex " + std::to_string(i + 1));
  if (!s.ok()) return s;

  std::string g1, g2;
  s = GroupBytes(group1, rsz, "group 1", g1);
  if (!s.ok()) return s;
  s = GroupBytes(group2, rsz, "group 2", g2);
  if (!s.ok()) return s;

  const std::array<std::pair<const char*, const std::string*>, 4> files = {{
      {kSettingsFile, nullptr},
      {kSurfaceFile, &surfaceBytes},
      {kGroup1File, &g1},
      {kGroup2File, &g2},
  }};
  const std::string iniText = ini.Text();
  // All four are written before any replaces its old file.
  std::array<std::unique_ptr<AtomicFile>, 4> out;
  for (size_t i = 0; i < files.size(); ++i) {
    out[i] = std::make_unique<AtomicFile>(folder + files[i].first);
    s = out[i]->Open();
    if (s.ok()) s = out[i]->Write(files[i].second ? *files[i].second : iniText);
    if (!s.ok()) return s;
  }
  for (auto& f : out) {
    s = f->Commit();
    if (!s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace umbra
