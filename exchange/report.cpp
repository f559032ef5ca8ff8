#include "exchange/report.h"

#include <string_view>

#include "core/fileutil.h"
#include "core/textfmt.h"
#include "exchange/intake.h"

namespace umbra {
namespace {

constexpr size_t kMaxSettingsTextBytes = 1u << 20;

// The settings file as a memo shows it after loading it: CRLF, LF and a lone
// CR each end a line, a line end at the very end adds no empty line, and a
// UTF-8 byte-order mark is not text.
void AppendFileLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadWholeFile(path, text, kMaxSettingsTextBytes).ok()) return;
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(rest);
      break;
    }
    lines.emplace_back(rest.substr(0, end));
    const size_t next = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n')
                            ? end + 2
                            : end + 1;
    rest.remove_prefix(next);
  }
}

std::string Coords(const point& p) {
  return FormatFloat(p.x) + ", " + FormatFloat(p.y) + ", " + FormatFloat(p.z);
}

void AppendGroup(const char* title, const PolygonList& group, std::vector<std::string>& lines) {
  lines.push_back(std::string(title) + std::to_string(group.size()) + " polygons):");
  for (PolygonView ply : group) {
    std::string line = "  ";
    for (const point& p : ply) line += "(" + Coords(p) + "), ";
    line.resize(line.size() - 2);  // the last separator, or the indent of an empty polygon
    lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> SettingsTextLines(const Study& rs) {
  std::vector<std::string> lines;
  AppendFileLines(rs.ExchangeFolder + kSettingsFile, lines);
  return lines;
}

std::vector<std::string> ShowDebugData(const Study& rs, bool memoIsEmpty) {
  std::vector<std::string> lines;
  if (memoIsEmpty) lines = SettingsTextLines(rs);
  lines.emplace_back();
  lines.emplace_back("SURFACE DATA:");
  lines.push_back(" Side: " + Coords(rs.SurfaceSide));
  lines.push_back(" " + std::to_string(rs.Surface.size()) + " Points:");
  for (const point& p : rs.Surface) lines.push_back("  " + Coords(p));
  lines.emplace_back();
  AppendGroup("GROUP 1 DATA (", rs.Group1, lines);
  lines.emplace_back();
  AppendGroup("GROUP 2 DATA (", rs.Group2, lines);
  return lines;
}

}  // namespace umbra
