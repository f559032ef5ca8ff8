/*
 * Keeps an INI text as a list of lines, each holding its raw text beside the section, key and
 * value found in it. Load reads a file and hands the text to Parse, which fills the list. The
 * readers go through Find and fall back to the caller's default, and the integer and bool writers
 * go through WriteString. Text joins only the raw strings, so a write has to change raw and value
 * together, and Save puts that text on disk.
 */
#include "core/ini.h"


#include <cstdio>
#include <string_view>

#include "core/fileutil.h"
#include "core/textfmt.h"

namespace umbra {
namespace {

constexpr size_t kMaxIniBytes = 1u << 20;

// Returns a view into the caller's characters, so it must not outlive them. Only spaces and tabs
// count as blanks; Parse therefore removes a carriage return before calling it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Independent of the locale: bytes outside A to Z pass unchanged, so accented letters in UTF-8
// names must match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// A line break inside a written name or value would split it into two lines
// of the file; it is stored as a blank instead.
std::string OneLine(std::string_view s) {
  std::string out(s);
  // Replaced one for one, so a CRLF pair becomes two blanks.
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

Status IniFile::Load(const std::string& path) {
  std::string text;
  bool missing = false;
  Status s = ReadWholeFile(path, text, kMaxIniBytes, &missing);
  // Cleared before the status is checked, so a failed read leaves an empty object with missing()
  // false rather than the previous file's lines.
  lines_.clear();
  missing_ = false;
  if (!s.ok()) return s;
  missing_ = missing;
  if (!missing) Parse(text);
  return Status::OK();
}

void IniFile::Parse(const std::string& text) {
  lines_.clear();
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  std::string section;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // On a last line without a line end nl is npos; substr then takes the whole remainder and the
    // next statement empties rest, which ends the loop.
    std::string_view raw = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    Line line;
    line.raw = std::string(raw);
    const std::string_view t = TrimBlanks(raw);
    // A '[' line without ']' opens no section and is not tried as a key either; it is kept as
    // plain text.
    if (!t.empty() && t.front() == '[') {
      const size_t close = t.find(']');
      if (close != std::string_view::npos) {
        section = std::string(TrimBlanks(t.substr(1, close - 1)));
        line.isSection = true;
      }
    } else if (!t.empty() && t.front() != ';') {
      const size_t eq = t.find('=');
      // The first '=' splits the line, so "Key=value with = sign" keeps the second one in its
      // value. A line that begins with '=' gets no key.
      if (eq != std::string_view::npos && eq > 0) {
        line.key = std::string(TrimBlanks(t.substr(0, eq)));
        line.value = std::string(TrimBlanks(t.substr(eq + 1)));
      }
    }
    line.section = section;
    lines_.push_back(std::move(line));
  }
}

// Lines that come before any header carry an empty section name. The result points into lines_ and
// holds only until that vector changes.
const IniFile::Line* IniFile::Find(const std::string& section, const std::string& key) const {
  for (const Line& l : lines_)
    if (!l.isSection && !l.key.empty() && EqualNoCase(l.section, section) &&
        EqualNoCase(l.key, key))
      return &l;
  return nullptr;
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const Line* l = Find(section, key);
  return l ? l->value : def;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  const Line* l = Find(section, key);
  int v = 0;
  // v is used only when the parse succeeds, so a missing key and a malformed number both give def.
  return (l && ParseInteger(l->value, v)) ? v : def;
}

double IniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
  const Line* l = Find(section, key);
  double v = 0;
  return (l && ParseLocaleReal(l->value, v)) ? v : def;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  const Line* l = Find(section, key);
  int v = 0;
  return (l && ParseInteger(l->value, v)) ? v != 0 : def;
}

// Changes the first line that Find would return, or adds a new one where Find will see it.
void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // stored as it will read back after a save and a load
  const std::string v(TrimBlanks(OneLine(value)));
  for (Line& l : lines_) {
    if (!l.isSection && !l.key.empty() && EqualNoCase(l.section, section) &&
        EqualNoCase(l.key, key)) {
      l.value = v;
      // raw is what gets saved, so it is rebuilt: "MinAltitude = 5 " set to 10 becomes
      // "MinAltitude=10".
      l.raw = l.key + "=" + v;  // keeps the key's spelling as found
      return;
    }
  }
  Line line;
  line.section = OneLine(section);
  line.key = OneLine(key);
  line.value = v;
  line.raw = line.key + "=" + v;

  // After the last key of the section's first block, so that blank lines and
  // comments that close the block stay below it.
  size_t insertAt = lines_.size();
  bool found = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.isSection) {
      // Stops at the next header, so a later block of the same section does not attract the key.
      if (found) break;
      if (EqualNoCase(l.section, section)) {
        found = true;
        insertAt = i + 1;
      }
    } else if (found && !l.key.empty()) {
      // With a header at index 1, keys at 2 to 4 and a blank line at 5, insertAt ends as 5 and the
      // new key lands above the blank line.
      insertAt = i + 1;
    }
  }
  if (!found) {
    Line head;
    head.section = line.section;
    head.isSection = true;
    head.raw = "[" + line.section + "]";
    lines_.push_back(std::move(head));
    lines_.push_back(std::move(line));
    return;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string IniFile::Text() const {
  std::string out;
  for (const Line& l : lines_) {
    out += l.raw;
    // Lines read with a bare LF also leave with CRLF, and the last line always gets a line end.
    out += "\r\n";
  }
  return out;
}

Status IniFile::Save(const std::string& path) const {
  AtomicFile f(path);
  Status s = f.Open();
  if (!s.ok()) return s;
  s = f.Write(Text());
  if (!s.ok()) return s;
  return f.Commit();
}

}  // namespace umbra
