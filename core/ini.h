// INI text files: "[Section]" lines, then "Key=Value" lines. Section and key
// names compare without regard to (ASCII) case; the first occurrence wins.
// Blanks around names and values are not part of them; lines starting with
// ';' are comments. Lines keep their order on save; new keys go after the
// last key of their section, new sections to the end of the file.
#pragma once

#include <string>
#include <vector>

#include "core/status.h"

namespace umbra {

class IniFile {
 public:
  // Reads path. A missing file gives an empty IniFile and an ok Status with
  // missing() true; other read errors give an error Status. Files over
  // 1 MiB are refused (a settings file is a few hundred bytes; every line
  // costs memory).
  Status Load(const std::string& path);
  // Parses text (lines end in LF or CRLF; a UTF-8 byte-order mark is skipped).
  void Parse(const std::string& text);
  bool missing() const { return missing_; }

  bool HasKey(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal integer; def when missing or not a complete number.
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Real in the locale's number format; def when missing or not a complete number.
  double ReadFloat(const std::string& section, const std::string& key, double def) const;
  // Any non-zero integer is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Sets the value of an existing key (keeping the key's spelling) or adds
  // the key. Line breaks in names and values are stored as blanks, and
  // blanks around the value are dropped (they would not read back).
  // REQUIRES: key has no '=' and section no ']'.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // "1"/"0"

  // The whole text, CRLF line ends.
  std::string Text() const;
  // Writes Text() to path through a temporary file and a rename.
  Status Save(const std::string& path) const;

 private:
  struct Line {
    std::string raw;      // the line as read (without its line end)
    std::string section;  // section this line belongs to
    std::string key;      // empty for non key lines
    std::string value;
    bool isSection = false;
  };
  const Line* Find(const std::string& section, const std::string& key) const;
  std::vector<Line> lines_;
  bool missing_ = false;
};

}  // namespace umbra
