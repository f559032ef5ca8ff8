#include "model/xml_scan.h"

namespace umbra {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string_view> XmlAttribute(std::string_view attributes, std::string_view name,
                                             XmlKeyMatch match) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (IsSpace(attributes[i]) || attributes[i] == '/')) ++i;
    const std::size_t start = i;
    while (i < attributes.size() && attributes[i] != '=' && !IsSpace(attributes[i])) ++i;
    std::string_view key = attributes.substr(start, i - start);
    if (match == XmlKeyMatch::Local) {
      if (const std::size_t colon = key.rfind(':'); colon != std::string_view::npos) key.remove_prefix(colon + 1);
    }
    while (i < attributes.size() && IsSpace(attributes[i])) ++i;
    if (i >= attributes.size() || attributes[i] != '=') return std::nullopt;
    ++i;
    while (i < attributes.size() && IsSpace(attributes[i])) ++i;
    if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\'')) return std::nullopt;
    const char q = attributes[i++];
    const std::size_t end = attributes.find(q, i);
    if (end == std::string_view::npos) return std::nullopt;
    if (key == name) return attributes.substr(i, end - i);
    i = end + 1;
  }
  return std::nullopt;
}

}  // namespace umbra
