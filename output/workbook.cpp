// The workbook layer on libzip and pugixml.
//
// Package layout this code relies on (Office Open XML, SpreadsheetML):
//   [Content_Types].xml            Default (by extension) / Override (by part) content types
//   _rels/.rels                    officeDocument relationship -> the workbook part
//   xl/workbook.xml                <sheets><sheet name sheetId r:id/>..., <definedNames>, <calcPr>
//   xl/_rels/workbook.xml.rels     r:id -> worksheets, styles, sharedStrings, theme, calcChain...
//   xl/styles.xml                  numFmts, fonts, fills, borders, cellStyleXfs, cellXfs (a cell's s
//                                  attribute is an index into cellXfs)
//   xl/worksheets/sheetN.xml       sheetViews, cols, sheetData/row/c (r="B5", s, t; <v>, <f>, <is>),
//                                  legacyDrawing r:id -> the VML drawing of the notes
//   xl/worksheets/_rels/sheetN.xml.rels   -> commentsN.xml, drawings/vmlDrawingN.vml
// Part names are ZIP entry names without the leading '/'; relationship
// targets are relative to the folder of the part that owns them unless they
// start with '/'. Element names are matched by their local name, and new
// elements get the prefix of the part's root element, so parts written with
// a namespace prefix ("x:worksheet") are handled too.
#include "output/workbook.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "core/fileutil.h"

namespace umbra::xlsx {
namespace {

constexpr char kContentTypes[] = "[Content_Types].xml";
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPkgRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelTypeBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr char kCtWorksheet[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr char kCtComments[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
constexpr char kCtVml[] = "application/vnd.openxmlformats-officedocument.vmlDrawing";
constexpr char kCtStyles[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr char kCtRels[] = "application/vnd.openxmlformats-package.relationships+xml";
constexpr char kCommentAuthor[] = "Umbrascope";
// Ids the user's file may use: new number formats and sheets are numbered
// upwards from the largest, and this leaves room for far more of them than
// any session adds.
constexpr long long kMaxUserId = std::numeric_limits<int>::max() - (1 << 16);

// Keep the parts we rewrite as close to their originals as the XML allows:
// no line-end or attribute-whitespace normalisation, whitespace text,
// comments and processing instructions kept. pugixml never expands
// entities declared in a DTD, so entity bombs stay inert.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol & ~pugi::parse_wconv_attribute) | pugi::parse_declaration |
    pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;

std::string Lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

const char* LocalName(const char* qname) {
  const char* colon = std::strrchr(qname, ':');
  return colon ? colon + 1 : qname;
}
bool Is(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}
pugi::xml_node Child(pugi::xml_node parent, const char* local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (Is(c, local)) return c;
  return {};
}
std::string PrefixOf(pugi::xml_node n) {
  const std::string name = n.name();
  const size_t colon = name.find(':');
  return colon == std::string::npos ? "" : name.substr(0, colon + 1);
}
pugi::xml_node Root(pugi::xml_document& doc) { return doc.document_element(); }
// An element name with the prefix of the document's root.
std::string Q(pugi::xml_node anyNode, const char* local) {
  pugi::xml_node root = anyNode.root().first_child();
  while (root && root.type() != pugi::node_element) root = root.next_sibling();
  return PrefixOf(root) + local;
}
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
// The attribute r:id whatever prefix the relationships namespace has.
pugi::xml_attribute RelIdAttr(pugi::xml_node n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const std::string name = a.name();
    if (EndsWith(name, ":id")) return a;
  }
  return {};
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

std::string Serialize(const pugi::xml_node& n) {
  StringWriter w;
  n.print(w, "", pugi::format_raw, pugi::encoding_utf8);
  return w.out;
}

// The part as UTF-8, whatever encoding it was read in, under a declaration
// made anew: one read from the part may name another encoding, or hold
// anything a lenient parse let through.
std::string SerializeDoc(pugi::xml_document& doc) {
  std::string standalone = "yes";
  if (pugi::xml_node first = doc.first_child(); first && first.type() == pugi::node_declaration) {
    standalone = first.attribute("standalone").value();
    doc.remove_child(first);
  }
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  if (standalone == "yes" || standalone == "no") decl.append_attribute("standalone") = standalone.c_str();
  StringWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.out;
}

std::string DirOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}
std::string RelsPathOf(const std::string& part) {
  if (part.empty()) return "_rels/.rels";
  const size_t slash = part.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + base + ".rels";
}
// A relationship target resolved to a part name.
std::string ResolveTarget(const std::string& baseDir, const std::string& target) {
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : baseDir + target;
  std::vector<std::string> segs;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) out += (i ? "/" : "") + segs[i];
  return out;
}
// A relative target from the folder fromDir to the part.
std::string RelativeTarget(const std::string& fromDir, const std::string& part) {
  std::string from = fromDir, to = part;
  // drop the common folders
  for (;;) {
    const size_t a = from.find('/'), b = to.find('/');
    if (a == std::string::npos || b == std::string::npos || from.substr(0, a) != to.substr(0, b)) break;
    from = from.substr(a + 1);
    to = to.substr(b + 1);
  }
  std::string up;
  for (char ch : from)
    if (ch == '/') up += "../";
  return up + to;
}

std::string FormatNumber(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A decimal number of digits only (no sign, space or exponent) that is at
// most max; false for anything else. Every number taken from the user's file
// passes through here before any arithmetic is done with it.
bool ParseUnsigned(const char* s, long long max, long long& out) {
  if (*s == '\0') return false;
  long long v = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > max) return false;
  }
  out = v;
  return true;
}

// A cell reference as a cell's r attribute holds it: 1 to 3 capital letters
// and a row number, A1 to XFD1048576.
bool ParseCellRef(const char* s, int& row, int& col) {
  int c = 0;
  const char* p = s;
  while (*p >= 'A' && *p <= 'Z' && p - s < 3) c = c * 26 + (*p++ - 'A' + 1);
  long long r = 0;
  if (c == 0 || c > kMaxColumns || !ParseUnsigned(p, kMaxRows, r) || r == 0) return false;
  row = static_cast<int>(r);
  col = c;
  return true;
}

// "A1" or "A1:D14" (a merged range); first and last row.
bool ParseRangeRows(const std::string& ref, int& first, int& last) {
  const size_t colon = ref.find(':');
  int c0 = 0, c1 = 0;
  if (colon == std::string::npos) {
    if (!ParseCellRef(ref.c_str(), first, c0)) return false;
    last = first;
    return true;
  }
  return ParseCellRef(ref.substr(0, colon).c_str(), first, c0) &&
         ParseCellRef(ref.substr(colon + 1).c_str(), last, c1) && first <= last && c0 <= c1;
}

std::string CellName(int row, int col) { return ColumnLetters(col) + std::to_string(row); }

// The built-in number formats that have no numFmt element.
const char* BuiltinFormat(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# \?\?/\?\?";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return nullptr;
  }
}

// A non-negative whole-number attribute; dflt when it is missing or is not
// digits that fit an int.
int IntAttr(pugi::xml_node n, const char* name, int dflt) {
  long long v = 0;
  pugi::xml_attribute a = n.attribute(name);
  return a && ParseUnsigned(a.value(), std::numeric_limits<int>::max(), v) ? static_cast<int>(v) : dflt;
}

// Inserts child into parent after the last present element named in
// before (the elements that must precede it), else as the first element.
pugi::xml_node InsertOrdered(pugi::xml_node parent, const std::string& qname,
                             std::initializer_list<const char*> before) {
  pugi::xml_node after;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    for (const char* b : before)
      if (Is(c, b)) after = c;
  }
  if (after) return parent.insert_child_after(qname.c_str(), after);
  // before the first element (keeps leading declarations of the root in place)
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return parent.insert_child_before(qname.c_str(), c);
  return parent.append_child(qname.c_str());
}

// The rules spreadsheet programs apply to a sheet name.
Status CheckSheetName(const std::string& name) {
  // characters, not bytes, count towards the limit of 31
  size_t chars = 0;
  for (unsigned char ch : name)
    if ((ch & 0xC0) != 0x80) ++chars;
  if (chars == 0 || chars > 31 || name.find_first_of(":\\/?*[]") != std::string::npos || name.front() == '\'' ||
      name.back() == '\'')
    return Status::Error("\"" + name +
                         "\" is not a valid sheet name: use 1 to 31 characters, none of : \\ / ? * [ ], and no "
                         "apostrophe at either end");
  return Status::OK();
}

// Calls f on root and every element below it, in document order, until f
// returns false; no recursion, so deep nesting cannot exhaust the stack.
template <class F>
void ForEachElement(pugi::xml_node root, F f) {
  for (pugi::xml_node n = root; n;) {
    if (n.type() == pugi::node_element && !f(n)) return;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    n = n != root ? n.next_sibling() : pugi::xml_node();
  }
}

// The encoding of an XML part from its byte-order mark or declaration, for
// the encodings this layer reads and can write back as UTF-8: UTF-8 (also
// declared as US-ASCII), ISO-8859-1, and UTF-16 with its byte-order mark.
// False with the encoding's name for any other.
bool PartEncoding(const std::string& b, pugi::xml_encoding& enc, std::string& name) {
  const auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    enc = pugi::encoding_utf8;
    return true;
  }
  if ((at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) ||
      (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)) {
    name = "UTF-32";
    return false;
  }
  if (at(0) == 0xFF && at(1) == 0xFE) {
    enc = pugi::encoding_utf16_le;
    return true;
  }
  if (at(0) == 0xFE && at(1) == 0xFF) {
    enc = pugi::encoding_utf16_be;
    return true;
  }
  if (at(0) == 0 || at(1) == 0) {
    name = "UTF-16 without a byte-order mark";
    return false;
  }
  enc = pugi::encoding_utf8;
  if (b.compare(0, 5, "<?xml") != 0) return true;
  const size_t end = b.find("?>");
  const size_t key = b.find("encoding", 5);
  if (end == std::string::npos || key == std::string::npos || key > end) return true;
  const size_t q = b.find_first_of("\"'", key);
  if (q == std::string::npos || q > end) return true;
  const size_t q2 = b.find(b[q], q + 1);
  if (q2 == std::string::npos || q2 > end) return true;
  name = b.substr(q + 1, q2 - q - 1);
  const std::string lower = Lower(name);
  if (lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii") return true;
  if (lower == "iso-8859-1" || lower == "latin1" || lower == "iso_8859-1" || lower == "latin-1") {
    enc = pugi::encoding_latin1;
    return true;
  }
  return false;
}

}  // namespace

std::string ColumnLetters(int col) {
  std::string s;
  while (col > 0) {
    const int rem = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

struct Workbook::Impl {
  struct XmlPart {
    std::unique_ptr<pugi::xml_document> doc;
    bool dirty = false;
  };
  struct RawPart {
    std::string data;
    bool dirty = false;
  };
  struct SheetInfo {
    std::string name;
    std::string part;
    bool worksheet = false;
  };

  std::string path;
  zip_t* zip = nullptr;
  std::map<std::string, XmlPart> xml;  // parsed parts by entry name
  std::map<std::string, RawPart> raw;  // new or changed parts kept as bytes
  std::set<std::string> removed;       // entries dropped on Save
  std::string workbookPart;
  std::string stylesPart;
  std::vector<SheetInfo> sheets;
  std::map<std::pair<int, std::string>, int> formatCache;  // (style, code) -> style

  ~Impl() {
    if (zip) zip_discard(zip);
  }

  Status Fail(const std::string& what) const { return Status::Error(what + " (" + path + ")"); }

  // The actual entry name for a part name compared without case, or "".
  std::string EntryName(const std::string& part) const {
    if (xml.count(part) || raw.count(part)) return part;
    if (removed.count(part)) return "";
    const zip_int64_t idx = zip_name_locate(zip, part.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return "";
    const char* n = zip_get_name(zip, static_cast<zip_uint64_t>(idx), 0);
    return n ? n : "";
  }
  bool PartExists(const std::string& part) const {
    if (xml.count(part) || raw.count(part)) return true;
    for (const auto& [k, v] : xml)
      if (Lower(k) == Lower(part)) return true;
    for (const auto& [k, v] : raw)
      if (Lower(k) == Lower(part)) return true;
    return !EntryName(part).empty();
  }

  Status ReadEntry(const std::string& name, std::string& out) const {
    auto r = raw.find(name);
    if (r != raw.end()) {
      out = r->second.data;
      return Status::OK();
    }
    const zip_int64_t idx = zip_name_locate(zip, name.c_str(), 0);
    if (idx < 0) return Fail("The workbook lacks its part " + name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
      return Fail("The workbook is damaged: cannot read " + name);
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes)
      return Fail("The workbook part " + name + " is too large");
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(idx), 0);
    if (!f) return Fail("The workbook is damaged: cannot read " + name);
    out.clear();
    char buf[1 << 16];
    for (;;) {
      const zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        zip_fclose(f);
        return Fail("The workbook is damaged: cannot read " + name);
      }
      if (n == 0) break;
      // do not trust the declared size
      if (out.size() + static_cast<size_t>(n) > kMaxPartBytes) {
        zip_fclose(f);
        return Fail("The workbook part " + name + " is too large");
      }
      out.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(f);
    return Status::OK();
  }

  // The parsed part; doc is null when the part does not exist and
  // mustExist is false.
  Status Xml(const std::string& part, pugi::xml_document*& doc, bool mustExist = true) {
    doc = nullptr;
    const std::string name = EntryName(part);
    if (name.empty()) return mustExist ? Fail("The workbook lacks its part " + part) : Status::OK();
    auto it = xml.find(name);
    if (it != xml.end()) {
      doc = it->second.doc.get();
      return Status::OK();
    }
    std::string bytes;
    Status s = ReadEntry(name, bytes);
    if (!s.ok()) return s;
    pugi::xml_encoding enc = pugi::encoding_utf8;
    std::string encName;
    if (!PartEncoding(bytes, enc, encName))
      return Fail("The workbook part " + name + " is in the encoding \"" + encName +
                  "\", which this program cannot write back");
    auto d = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result res = d->load_buffer(bytes.data(), bytes.size(), kParseFlags, enc);
    if (!res) return Fail("The workbook is damaged: " + name + ": " + res.description());
    if (!d->document_element()) return Fail("The workbook is damaged: " + name + " is empty");
    doc = d.get();
    xml[name].doc = std::move(d);
    return Status::OK();
  }

  pugi::xml_document* NewXml(const std::string& part, const char* rootName, const char* ns) {
    auto d = std::make_unique<pugi::xml_document>();
    pugi::xml_node root = d->append_child(rootName);
    root.append_attribute("xmlns") = ns;
    pugi::xml_document* p = d.get();
    removed.erase(part);
    xml[part] = XmlPart{std::move(d), true};
    return p;
  }

  void MarkDirty(const pugi::xml_document* doc) {
    for (auto& [name, p] : xml)
      if (p.doc.get() == doc) p.dirty = true;
  }

  // The relationships part of a part, created when missing.
  Status Rels(const std::string& part, pugi::xml_document*& doc, bool create) {
    const std::string relsName = RelsPathOf(part);
    Status s = Xml(relsName, doc, false);
    if (!s.ok() || doc || !create) return s;
    doc = NewXml(relsName, "Relationships", kPkgRelNs);
    return Status::OK();
  }

  // Target part of the first relationship of part whose type ends in
  // "/" + typeTail; "" when there is none.
  Status FindRel(const std::string& part, const std::string& typeTail, std::string& target, std::string* id = nullptr) {
    target.clear();
    pugi::xml_document* rels = nullptr;
    Status s = Rels(part, rels, false);
    if (!s.ok() || !rels) return s;
    for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling()) {
      if (!Is(r, "Relationship")) continue;
      if (!EndsWith(r.attribute("Type").value(), "/" + typeTail)) continue;
      if (std::strcmp(r.attribute("TargetMode").value(), "External") == 0) continue;
      target = ResolveTarget(DirOf(part), r.attribute("Target").value());
      if (id) *id = r.attribute("Id").value();
      return Status::OK();
    }
    return Status::OK();
  }
  Status RelTargetById(const std::string& part, const std::string& id, std::string& target, std::string& type) {
    target.clear();
    pugi::xml_document* rels = nullptr;
    Status s = Rels(part, rels, false);
    if (!s.ok()) return s;
    if (!rels) return Fail("The workbook is damaged: " + RelsPathOf(part) + " is missing");
    for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling()) {
      if (Is(r, "Relationship") && id == r.attribute("Id").value()) {
        target = ResolveTarget(DirOf(part), r.attribute("Target").value());
        type = r.attribute("Type").value();
        return Status::OK();
      }
    }
    return Fail("The workbook is damaged: relationship " + id + " of " + part + " is missing");
  }
  // Adds a relationship and returns its new Id.
  Status AddRel(const std::string& part, const std::string& type, const std::string& targetPart, std::string& id) {
    pugi::xml_document* rels = nullptr;
    Status s = Rels(part, rels, true);
    if (!s.ok()) return s;
    std::set<std::string> ids;
    for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling())
      if (Is(r, "Relationship")) ids.insert(r.attribute("Id").value());
    int n = 1;
    while (ids.count("rId" + std::to_string(n))) ++n;
    id = "rId" + std::to_string(n);
    pugi::xml_node rel = Root(*rels).append_child(Q(Root(*rels), "Relationship").c_str());
    rel.append_attribute("Id") = id.c_str();
    rel.append_attribute("Type") = type.c_str();
    rel.append_attribute("Target") = RelativeTarget(DirOf(part), targetPart).c_str();
    MarkDirty(rels);
    return Status::OK();
  }

  Status AddOverride(const std::string& part, const char* contentType) {
    pugi::xml_document* ct = nullptr;
    Status s = Xml(kContentTypes, ct);
    if (!s.ok()) return s;
    pugi::xml_node root = Root(*ct);
    const std::string partName = "/" + part;
    for (pugi::xml_node o = root.first_child(); o; o = o.next_sibling())
      if (Is(o, "Override") && Lower(o.attribute("PartName").value()) == Lower(partName)) {
        o.attribute("ContentType").set_value(contentType);
        MarkDirty(ct);
        return Status::OK();
      }
    pugi::xml_node o = root.append_child(Q(root, "Override").c_str());
    o.append_attribute("PartName") = partName.c_str();
    o.append_attribute("ContentType") = contentType;
    MarkDirty(ct);
    return Status::OK();
  }
  Status EnsureDefault(const char* ext, const char* contentType) {
    pugi::xml_document* ct = nullptr;
    Status s = Xml(kContentTypes, ct);
    if (!s.ok()) return s;
    pugi::xml_node root = Root(*ct);
    for (pugi::xml_node d = root.first_child(); d; d = d.next_sibling())
      if (Is(d, "Default") && Lower(d.attribute("Extension").value()) == ext) return Status::OK();
    pugi::xml_node d = root.prepend_child(Q(root, "Default").c_str());
    d.append_attribute("Extension") = ext;
    d.append_attribute("ContentType") = contentType;
    MarkDirty(ct);
    return Status::OK();
  }

  // A part name "<stem><N><ext>" that no entry uses.
  std::string UnusedPart(const std::string& stem, const std::string& ext) const {
    for (int n = 1;; ++n) {
      const std::string p = stem + std::to_string(n) + ext;
      if (!PartExists(p)) return p;
    }
  }

  // Relationship ids must name one relationship each, or which part a sheet
  // or note refers to is a guess.
  Status CheckRelIds(const std::string& part) {
    pugi::xml_document* rels = nullptr;
    Status s = Rels(part, rels, false);
    if (!s.ok() || !rels) return s;
    std::set<std::string> ids;
    for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling())
      if (Is(r, "Relationship") && !ids.insert(r.attribute("Id").value()).second)
        return Fail("The workbook is damaged: " + RelsPathOf(part) + " has more than one relationship " +
                    r.attribute("Id").value());
    return Status::OK();
  }

  Status LoadSheets() {
    sheets.clear();
    pugi::xml_document* wb = nullptr;
    Status s = Xml(workbookPart, wb);
    if (!s.ok()) return s;
    s = CheckRelIds(workbookPart);
    if (!s.ok()) return s;
    pugi::xml_node list = Child(Root(*wb), "sheets");
    if (!list) return Fail("The workbook is damaged: it has no sheet list");
    for (pugi::xml_node sh = list.first_child(); sh; sh = sh.next_sibling()) {
      if (!Is(sh, "sheet")) continue;
      SheetInfo info;
      info.name = sh.attribute("name").value();
      pugi::xml_attribute rid = RelIdAttr(sh);
      if (!rid) return Fail("The workbook is damaged: sheet \"" + info.name + "\" has no part");
      std::string type;
      s = RelTargetById(workbookPart, rid.value(), info.part, type);
      if (!s.ok()) return s;
      info.worksheet = EndsWith(type, "/worksheet");
      // a new sheet's id is one above the largest
      long long id = 0;
      if (pugi::xml_attribute a = sh.attribute("sheetId"); a && !ParseUnsigned(a.value(), kMaxUserId, id))
        return Fail("The workbook is damaged: sheet \"" + info.name + "\" has the id \"" + a.value() +
                    "\", not a number from 1 to " + std::to_string(kMaxUserId));
      sheets.push_back(info);
    }
    if (sheets.empty()) return Fail("The workbook is damaged: it has no sheets");
    return Status::OK();
  }

  // ---- what Open refuses (see the promise in workbook.h)

  // The styles part the workbook's relationship names, and nothing another
  // reader could take for it; its number format ids; the fonts, fills and
  // borders its cell formats use. cellXfCount is the number of cell formats.
  Status VetStyles(int& cellXfCount) {
    cellXfCount = 0;
    std::string target;
    Status s = FindRel(workbookPart, "styles", target);
    if (!s.ok()) return s;
    if (!target.empty()) {
      stylesPart = EntryName(target);
      if (stylesPart.empty())
        return Fail("The workbook is damaged: its styles relationship names the part " + target +
                    ", which is not in the file");
    }
    // readers that do not follow the relationship take xl/styles.xml
    const std::string usual = EntryName("xl/styles.xml");
    if (!usual.empty() && usual != stylesPart)
      return Fail("The workbook is damaged: it has a part " + usual + " that its styles relationship does not name");
    if (stylesPart.empty()) return Status::OK();
    pugi::xml_document* doc = nullptr;
    s = Xml(stylesPart, doc);
    if (!s.ok()) return s;
    pugi::xml_node root = Root(*doc);
    if (!Is(root, "styleSheet")) return Fail("The workbook is damaged: " + stylesPart + " is not a style sheet");
    const std::string where = "The workbook's styles (" + stylesPart + ") ";
    // every numFmtId, also of cell formats and conditional formats
    long long v = 0;
    ForEachElement(root, [&](pugi::xml_node n) {
      pugi::xml_attribute a = n.attribute("numFmtId");
      if (!a) return true;
      if (!ParseUnsigned(a.value(), std::numeric_limits<int>::max(), v))
        s = Fail(where + "use the number format id \"" + a.value() + "\", not a number from 0 to " +
                 std::to_string(std::numeric_limits<int>::max()));
      else if (v > kMaxUserId)
        s = Fail(where + "use the number format id " + a.value() +
                 ": too few ids are left above it for the formats of the results");
      return s.ok();
    });
    if (!s.ok()) return s;
    struct Ref {
      const char *attr, *list, *item;
    };
    const Ref refs[] = {{"fontId", "fonts", "font"}, {"fillId", "fills", "fill"}, {"borderId", "borders", "border"}};
    for (const char* xfList : {"cellStyleXfs", "cellXfs"}) {
      for (pugi::xml_node xf = Child(root, xfList).first_child(); xf; xf = xf.next_sibling()) {
        if (!Is(xf, "xf")) continue;
        for (const auto& [attr, list, item] : refs) {
          pugi::xml_attribute a = xf.attribute(attr);
          if (!a) continue;
          // a font, fill or border added later must not be one an existing format already uses
          const int count = CountOf(Child(root, list), item);
          if (!ParseUnsigned(a.value(), count - 1LL, v))
            return Fail(where + "refer to " + list + " number \"" + a.value() + "\" of " + std::to_string(count));
        }
      }
    }
    cellXfCount = CountOf(Child(root, "cellXfs"), "xf");
    return Status::OK();
  }

  // A worksheet's rows, cells, column ranges and merged ranges within the
  // sheet, the cell formats they use defined, and its notes' parts there.
  Status VetSheet(const SheetInfo& info, int cellXfCount) {
    pugi::xml_document* doc = nullptr;
    Status s = Xml(info.part, doc);
    if (!s.ok()) return s;
    pugi::xml_node root = Root(*doc);
    if (!Is(root, "worksheet")) return Fail("The workbook is damaged: " + info.part + " is not a worksheet");
    const std::string where = "Sheet \"" + info.name + "\" ";
    const std::string rows = "rows are numbered 1 to " + std::to_string(kMaxRows);
    long long v = 0;
    const auto style = [&](pugi::xml_node n, const char* attr, const std::string& what) -> Status {
      pugi::xml_attribute a = n.attribute(attr);
      if (!a || (ParseUnsigned(a.value(), std::numeric_limits<int>::max(), v) && v < std::max(cellXfCount, 1)))
        return Status::OK();
      return Fail(where + what + " the cell format \"" + a.value() + "\", which the styles do not define (they have " +
                  std::to_string(cellXfCount) + ")");
    };
    long long prevRow = 0;
    for (pugi::xml_node r = Child(root, "sheetData").first_child(); r; r = r.next_sibling()) {
      if (!Is(r, "row")) continue;
      long long row = prevRow + 1;
      if (pugi::xml_attribute a = r.attribute("r")) {
        if (!ParseUnsigned(a.value(), kMaxRows, row) || row == 0)
          return Fail(where + "has a row numbered \"" + a.value() + "\"; " + rows);
      } else if (row > kMaxRows) {
        return Fail(where + "has a row after row " + std::to_string(kMaxRows) + "; " + rows);
      }
      s = style(r, "s", "row " + std::to_string(row) + " uses");
      if (!s.ok()) return s;
      int prevCol = 0;
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (!Is(c, "c")) continue;
        int cr = static_cast<int>(row), col = prevCol + 1;
        if (pugi::xml_attribute a = c.attribute("r")) {
          if (!ParseCellRef(a.value(), cr, col))
            return Fail(where + "has a cell \"" + a.value() + "\" in row " + std::to_string(row) +
                        ", not a cell reference from A1 to XFD" + std::to_string(kMaxRows));
          if (cr != row)
            return Fail(where + "has the cell " + a.value() + " in its row " + std::to_string(row));
        } else if (col > kMaxColumns) {
          return Fail(where + "has a cell after column XFD in row " + std::to_string(row));
        }
        s = style(c, "s", "cell " + CellName(cr, col) + " uses");
        if (!s.ok()) return s;
        prevCol = col;
      }
      prevRow = row;
    }
    for (pugi::xml_node c = Child(root, "cols").first_child(); c; c = c.next_sibling()) {
      if (!Is(c, "col")) continue;
      long long lo = 0, hi = 0;
      if (!ParseUnsigned(c.attribute("min").value(), kMaxColumns, lo) ||
          !ParseUnsigned(c.attribute("max").value(), kMaxColumns, hi) || lo == 0 || lo > hi)
        return Fail(where + "has the column range \"" + c.attribute("min").value() + "\" to \"" +
                    c.attribute("max").value() + "\"; columns are numbered 1 to " + std::to_string(kMaxColumns));
      s = style(c, "style", "column " + std::to_string(lo) + " uses");
      if (!s.ok()) return s;
    }
    for (pugi::xml_node m = Child(Child(root, "mergeCells"), "mergeCell"); m; m = m.next_sibling()) {
      int first = 0, last = 0;
      if (Is(m, "mergeCell") && !ParseRangeRows(m.attribute("ref").value(), first, last))
        return Fail(where + "has the merged range \"" + m.attribute("ref").value() + "\", not a range of the sheet");
    }
    // the notes: a new note goes into the sheet's comments part and drawing
    s = CheckRelIds(info.part);
    if (!s.ok()) return s;
    std::string comments;
    s = FindRel(info.part, "comments", comments);
    if (!s.ok()) return s;
    if (!comments.empty() && EntryName(comments).empty())
      return Fail("The workbook is damaged: the notes of sheet \"" + info.name + "\" are in " + comments +
                  ", which is not in the file");
    if (pugi::xml_node ld = Child(root, "legacyDrawing")) {
      std::string vmlPart, type;
      s = RelTargetById(info.part, RelIdAttr(ld).value(), vmlPart, type);
      if (!s.ok()) return s;
      if (const std::string entry = EntryName(vmlPart); !entry.empty()) {
        std::string vml;
        s = ReadEntry(entry, vml);
        if (!s.ok()) return s;
        long maxShape = 0;
        if (vml.find('\0') != std::string::npos || vml.rfind("</xml>") == std::string::npos ||
            !MaxShapeId(vml, maxShape))
          return Fail("The drawing of the notes of sheet \"" + info.name + "\" (" + entry +
                      ") is not one this program can add a note to");
      }
    }
    return Status::OK();
  }

  // The largest "_x0000_sN" shape id of a notes drawing; false when one is
  // beyond what a new id can be placed above.
  static bool MaxShapeId(const std::string& vml, long& maxShape) {
    maxShape = 0;
    for (size_t p = vml.find("_x0000_s"); p != std::string::npos; p = vml.find("_x0000_s", p + 1)) {
      long long v = 0;
      size_t e = p + 8;
      while (e < vml.size() && vml[e] >= '0' && vml[e] <= '9') ++e;
      if (e == p + 8) continue;
      if (!ParseUnsigned(vml.substr(p + 8, e - p - 8).c_str(), std::numeric_limits<int>::max() - 1, v)) return false;
      maxShape = std::max(maxShape, static_cast<long>(v));
    }
    return true;
  }

  Status Vet() {
    int cellXfCount = 0;
    Status s = VetStyles(cellXfCount);
    if (!s.ok()) return s;
    for (const SheetInfo& info : sheets) {
      if (!info.worksheet) continue;
      s = VetSheet(info, cellXfCount);
      if (!s.ok()) return s;
      // parsed again when written to: a large workbook is not held whole
      xml.erase(EntryName(info.part));
    }
    return Status::OK();
  }

  Status SheetDoc(int sheet, pugi::xml_document*& doc, pugi::xml_node& data) {
    if (sheet < 0 || sheet >= static_cast<int>(sheets.size())) return Fail("No sheet number " + std::to_string(sheet + 1));
    if (!sheets[sheet].worksheet) return Fail("Sheet \"" + sheets[sheet].name + "\" is not a worksheet");
    Status s = Xml(sheets[sheet].part, doc);
    if (!s.ok()) return s;
    if (!Is(Root(*doc), "worksheet")) return Fail("The workbook is damaged: " + sheets[sheet].part);
    data = Child(Root(*doc), "sheetData");
    if (!data) {
      data = InsertOrdered(Root(*doc), Q(Root(*doc), "sheetData"),
                           {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"});
    }
    return Status::OK();
  }

  // ---- cells ----

  static pugi::xml_node LastElement(pugi::xml_node parent, const char* local) {
    for (pugi::xml_node n = parent.last_child(); n; n = n.previous_sibling())
      if (n.type() == pugi::node_element) return Is(n, local) ? n : pugi::xml_node();
    return {};
  }

  static pugi::xml_node FindRow(pugi::xml_node data, int row, bool create) {
    // rows are written in order: the common case is at the end
    if (pugi::xml_node last = LastElement(data, "row"); last && last.attribute("r")) {
      const int n = IntAttr(last, "r", 0);
      if (n == row) return last;
      if (n < row) {
        if (!create) return {};
        pugi::xml_node nr = data.append_child(Q(data, "row").c_str());
        nr.append_attribute("r") = row;
        return nr;
      }
    }
    int prev = 0;
    for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
      if (!Is(r, "row")) continue;
      const int n = IntAttr(r, "r", prev + 1);
      if (!r.attribute("r")) r.append_attribute("r") = n;
      if (n == row) return r;
      if (n > row) {
        if (!create) return {};
        pugi::xml_node nr = data.insert_child_before(Q(data, "row").c_str(), r);
        nr.append_attribute("r") = row;
        return nr;
      }
      prev = n;
    }
    if (!create) return {};
    pugi::xml_node nr = data.append_child(Q(data, "row").c_str());
    nr.append_attribute("r") = row;
    return nr;
  }

  static int CellColumn(pugi::xml_node c, int prev) {
    int r = 0, col = 0;
    if (ParseCellRef(c.attribute("r").value(), r, col)) return col;
    return prev + 1;
  }

  // The default style of a new cell: its row's, else its column's.
  static int NewCellStyle(pugi::xml_node sheetRoot, pugi::xml_node rowNode, int col) {
    if (rowNode.attribute("customFormat").as_bool() && rowNode.attribute("s")) return IntAttr(rowNode, "s", 0);
    pugi::xml_node cols = Child(sheetRoot, "cols");
    for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling())
      if (Is(c, "col") && IntAttr(c, "min", 0) <= col && col <= IntAttr(c, "max", 0)) return IntAttr(c, "style", 0);
    return 0;
  }

  static pugi::xml_node FindCell(pugi::xml_node sheetRoot, pugi::xml_node data, int row, int col, bool create) {
    pugi::xml_node rowNode = FindRow(data, row, create);
    if (!rowNode) return {};
    int prev = 0;
    pugi::xml_node before;
    if (pugi::xml_node last = LastElement(rowNode, "c"); last && last.attribute("r")) {
      int r = 0, n = 0;
      if (ParseCellRef(last.attribute("r").value(), r, n) && n < col) prev = -1;  // append
      else if (n == col) return last;
    }
    for (pugi::xml_node c = prev < 0 ? pugi::xml_node() : rowNode.first_child(); c; c = c.next_sibling()) {
      if (!Is(c, "c")) continue;
      const int n = CellColumn(c, prev);
      if (!c.attribute("r")) c.append_attribute("r") = CellName(row, n).c_str();
      if (n == col) return c;
      if (n > col) {
        before = c;
        break;
      }
      prev = n;
    }
    if (!create) return {};
    // a row's spans are a hint that a new cell may fall outside of
    rowNode.remove_attribute("spans");
    const std::string qn = Q(data, "c");
    pugi::xml_node c = before ? rowNode.insert_child_before(qn.c_str(), before) : rowNode.append_child(qn.c_str());
    c.append_attribute("r") = CellName(row, col).c_str();
    const int style = NewCellStyle(sheetRoot, rowNode, col);
    if (style > 0) c.append_attribute("s") = style;
    return c;
  }

  // Empties a cell for a new value, keeping its style.
  static void ClearCell(pugi::xml_node c) {
    while (c.first_child()) c.remove_child(c.first_child());
    c.remove_attribute("t");
    c.remove_attribute("cm");
    c.remove_attribute("vm");
  }

  Status CellForWrite(int sheet, int row, int col, pugi::xml_node& cell) {
    if (row < 1 || row > 1048576 || col < 1 || col > 16384) return Fail("Cell outside the sheet");
    pugi::xml_document* doc = nullptr;
    pugi::xml_node data;
    Status s = SheetDoc(sheet, doc, data);
    if (!s.ok()) return s;
    cell = FindCell(Root(*doc), data, row, col, true);
    MarkDirty(doc);
    return Status::OK();
  }

  // A changed value makes the cached calculation order stale.
  Status DropCalcChain() {
    std::string id, chain;
    Status s = FindRel(workbookPart, "calcChain", chain, &id);
    if (!s.ok() || chain.empty()) return s;
    pugi::xml_document* rels = nullptr;
    s = Rels(workbookPart, rels, false);
    if (!s.ok()) return s;
    for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling())
      if (Is(r, "Relationship") && id == r.attribute("Id").value()) {
        Root(*rels).remove_child(r);
        break;
      }
    MarkDirty(rels);
    const std::string entry = EntryName(chain);
    if (!entry.empty()) {
      removed.insert(entry);
      xml.erase(entry);
    }
    pugi::xml_document* ct = nullptr;
    s = Xml(kContentTypes, ct);
    if (!s.ok()) return s;
    for (pugi::xml_node o = Root(*ct).first_child(); o; o = o.next_sibling())
      if (Is(o, "Override") && Lower(o.attribute("PartName").value()) == Lower("/" + chain)) {
        Root(*ct).remove_child(o);
        MarkDirty(ct);
        break;
      }
    return Status::OK();
  }

  Status SetFullCalcOnLoad() {
    pugi::xml_document* wb = nullptr;
    Status s = Xml(workbookPart, wb);
    if (!s.ok()) return s;
    pugi::xml_node calc = Child(Root(*wb), "calcPr");
    if (!calc)
      calc = InsertOrdered(Root(*wb), Q(Root(*wb), "calcPr"),
                           {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
                            "functionGroups", "externalReferences", "definedNames"});
    if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad").set_value("1");
    MarkDirty(wb);
    return Status::OK();
  }

  // ---- styles ----

  Status Styles(pugi::xml_document*& doc) {
    if (stylesPart.empty()) {
      // a workbook without styles gets the minimal style sheet
      stylesPart = UnusedPart("xl/styles", ".xml");
      if (stylesPart == "xl/styles1.xml" && !PartExists("xl/styles.xml")) stylesPart = "xl/styles.xml";
      doc = NewXml(stylesPart, "styleSheet", kMainNs);
      pugi::xml_node root = Root(*doc);
      pugi::xml_node fonts = root.append_child("fonts");
      fonts.append_attribute("count") = 1;
      pugi::xml_node font = fonts.append_child("font");
      font.append_child("sz").append_attribute("val") = 11;
      font.append_child("name").append_attribute("val") = "Calibri";
      pugi::xml_node fills = root.append_child("fills");
      fills.append_attribute("count") = 2;
      fills.append_child("fill").append_child("patternFill").append_attribute("patternType") = "none";
      fills.append_child("fill").append_child("patternFill").append_attribute("patternType") = "gray125";
      pugi::xml_node borders = root.append_child("borders");
      borders.append_attribute("count") = 1;
      borders.append_child("border");
      pugi::xml_node csx = root.append_child("cellStyleXfs");
      csx.append_attribute("count") = 1;
      csx.append_child("xf");
      pugi::xml_node cx = root.append_child("cellXfs");
      cx.append_attribute("count") = 1;
      cx.append_child("xf").append_attribute("xfId") = 0;
      std::string id;
      Status s = AddRel(workbookPart, std::string(kRelTypeBase) + "styles", stylesPart, id);
      if (!s.ok()) return s;
      return AddOverride(stylesPart, kCtStyles);
    }
    return Xml(stylesPart, doc);
  }

  // The element list (fonts, fills, borders, cellXfs...) of the style sheet, created when missing.
  static pugi::xml_node StyleList(pugi::xml_node root, const char* local) {
    pugi::xml_node list = Child(root, local);
    if (list) return list;
    static const char* const kOrder[] = {"numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs"};
    std::vector<const char*> before;
    for (const char* o : kOrder) {
      if (std::strcmp(o, local) == 0) break;
      before.push_back(o);
    }
    pugi::xml_node after;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
      for (const char* b : before)
        if (Is(c, b)) after = c;
    const std::string qn = Q(root, local);
    if (after) return root.insert_child_after(qn.c_str(), after);
    return root.prepend_child(qn.c_str());
  }
  static int CountOf(pugi::xml_node list, const char* local) {
    int n = 0;
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
      if (Is(c, local)) ++n;
    return n;
  }
  static pugi::xml_node Nth(pugi::xml_node list, const char* local, int index) {
    int n = 0;
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
      if (Is(c, local) && n++ == index) return c;
    return {};
  }
  static void UpdateCount(pugi::xml_node list, const char* local) {
    if (!list.attribute("count")) list.append_attribute("count");
    list.attribute("count").set_value(CountOf(list, local));
  }
  // Index of an element equal to item in the list, appending a copy when none is.
  static int FindOrAppend(pugi::xml_node list, const char* local, pugi::xml_node item) {
    const std::string want = Serialize(item);
    int n = 0;
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) {
      if (!Is(c, local)) continue;
      if (Serialize(c) == want) return n;
      ++n;
    }
    list.append_copy(item);
    UpdateCount(list, local);
    return n;
  }

  std::string FormatCode(pugi::xml_node root, int id) {
    for (pugi::xml_node f = Child(root, "numFmts").first_child(); f; f = f.next_sibling())
      if (Is(f, "numFmt") && IntAttr(f, "numFmtId", -1) == id) return f.attribute("formatCode").value();
    const char* b = BuiltinFormat(id);
    return b ? b : "General";
  }
  // The largest numFmtId anywhere in the style sheet: defined by a numFmt, or
  // only referred to by a cell format or a conditional format.
  static long long MaxNumFmtId(pugi::xml_node root) {
    long long maxId = -1, v = 0;
    ForEachElement(root, [&](pugi::xml_node n) {
      if (pugi::xml_attribute a = n.attribute("numFmtId");
          a && ParseUnsigned(a.value(), std::numeric_limits<int>::max(), v))
        maxId = std::max(maxId, v);
      return true;
    });
    return maxId;
  }
  // REQUIRES: MaxNumFmtId(root) < INT_MAX (Open refuses style sheets with ids above kMaxUserId).
  int FormatId(pugi::xml_node root, const std::string& code) {
    pugi::xml_node list = Child(root, "numFmts");
    for (pugi::xml_node f = list.first_child(); f; f = f.next_sibling()) {
      if (!Is(f, "numFmt")) continue;
      if (code == f.attribute("formatCode").value() && f.attribute("numFmtId")) return IntAttr(f, "numFmtId", 0);
    }
    for (int id = 0; id < 50; ++id)
      if (const char* b = BuiltinFormat(id); b && code == b) return id;
    // a new id above every id in use, so that no existing cell changes its display
    const int maxId = static_cast<int>(std::max(163LL, MaxNumFmtId(root)));
    list = StyleList(root, "numFmts");
    pugi::xml_node f = list.append_child(Q(root, "numFmt").c_str());
    f.append_attribute("numFmtId") = maxId + 1;
    f.append_attribute("formatCode") = code.c_str();
    UpdateCount(list, "numFmt");
    return maxId + 1;
  }

  Status StyleWithFormat(int style, const std::string& code, int& out) {
    const auto key = std::make_pair(style, code);
    if (auto it = formatCache.find(key); it != formatCache.end()) {
      out = it->second;
      return Status::OK();
    }
    pugi::xml_document* doc = nullptr;
    Status s = Styles(doc);
    if (!s.ok()) return s;
    pugi::xml_node root = Root(*doc);
    pugi::xml_node xfs = StyleList(root, "cellXfs");
    if (CountOf(xfs, "xf") == 0) {
      xfs.append_child(Q(root, "xf").c_str()).append_attribute("xfId") = 0;
      UpdateCount(xfs, "xf");
    }
    pugi::xml_node base = Nth(xfs, "xf", style);
    if (!base) base = Nth(xfs, "xf", 0);
    pugi::xml_document scratch;
    pugi::xml_node xf = scratch.append_copy(base);
    const int id = FormatId(root, code);
    if (!xf.attribute("numFmtId")) xf.append_attribute("numFmtId");
    xf.attribute("numFmtId").set_value(id);
    if (!xf.attribute("applyNumberFormat")) xf.append_attribute("applyNumberFormat");
    xf.attribute("applyNumberFormat").set_value("1");
    out = FindOrAppend(xfs, "xf", xf);
    formatCache[key] = out;
    MarkDirty(doc);
    return Status::OK();
  }

  // ---- sheets ----

  // Adds doc as a new worksheet part, listed after the last sheet under
  // name (not checked here); index is its index.
  Status RegisterWorksheet(std::unique_ptr<pugi::xml_document> doc, const std::string& name, int& index) {
    const std::string part = UnusedPart("xl/worksheets/sheet", ".xml");
    std::string relType = std::string(kRelTypeBase) + "worksheet";
    pugi::xml_document* wbRels = nullptr;
    Status s = Rels(workbookPart, wbRels, true);
    if (!s.ok()) return s;
    for (pugi::xml_node r = Root(*wbRels).first_child(); r; r = r.next_sibling())
      if (Is(r, "Relationship") && EndsWith(r.attribute("Type").value(), "/worksheet")) {
        relType = r.attribute("Type").value();
        break;
      }
    std::string rid;
    s = AddRel(workbookPart, relType, part, rid);
    if (!s.ok()) return s;
    s = AddOverride(part, kCtWorksheet);
    if (!s.ok()) return s;
    removed.erase(part);
    xml[part] = XmlPart{std::move(doc), true};

    pugi::xml_document* wb = nullptr;
    s = Xml(workbookPart, wb);
    if (!s.ok()) return s;
    pugi::xml_node list = Child(Root(*wb), "sheets");
    int maxId = 0;
    for (pugi::xml_node sh = list.first_child(); sh; sh = sh.next_sibling())
      if (Is(sh, "sheet")) maxId = std::max(maxId, IntAttr(sh, "sheetId", 0));
    // the relationships prefix declared on the root, else one declared here
    std::string relPrefix;
    for (pugi::xml_attribute a = Root(*wb).first_attribute(); a; a = a.next_attribute())
      if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), kRelNs) == 0) relPrefix = a.name() + 6;
    pugi::xml_node sh = list.append_child(Q(list, "sheet").c_str());
    sh.append_attribute("name") = name.c_str();
    sh.append_attribute("sheetId") = maxId + 1;
    if (relPrefix.empty()) {
      relPrefix = "r";
      sh.append_attribute("xmlns:r") = kRelNs;
    }
    sh.append_attribute((relPrefix + ":id").c_str()) = rid.c_str();
    MarkDirty(wb);
    sheets.push_back({name, part, true});
    index = static_cast<int>(sheets.size()) - 1;
    return Status::OK();
  }

  // The shared strings of the workbook, in order (empty when it has none).
  Status SharedStrings(std::vector<pugi::xml_node>& out) {
    out.clear();
    std::string part;
    Status s = FindRel(workbookPart, "sharedStrings", part);
    if (!s.ok() || part.empty()) return s;
    pugi::xml_document* doc = nullptr;
    s = Xml(part, doc, false);
    if (!s.ok() || !doc) return s;
    for (pugi::xml_node si = Root(*doc).first_child(); si; si = si.next_sibling())
      if (Is(si, "si")) out.push_back(si);
    return Status::OK();
  }

  // The text of a string item (<si> or <is>): its <t>, or its runs' <t>
  // joined; phonetic readings left out.
  static std::string ItemText(pugi::xml_node item) {
    std::string text;
    for (pugi::xml_node k = item.first_child(); k; k = k.next_sibling()) {
      if (Is(k, "t")) text += k.text().get();
      if (Is(k, "r")) text += Child(k, "t").text().get();
    }
    return text;
  }

  // ---- save ----

  Status Reopen() {
    if (zip) zip_discard(zip);
    zip = nullptr;
    int err = 0;
    zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!zip) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      const std::string text = err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS
                                   ? std::string("not a workbook file, or a damaged one")
                                   : std::string(zip_error_strerror(&ze));
      zip_error_fini(&ze);
      return Fail("Cannot open the workbook: " + text);
    }
    return Status::OK();
  }
};

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
Workbook::~Workbook() = default;

Status Workbook::Open(const std::string& path, std::unique_ptr<Workbook>& out) {
  out.reset();
  std::unique_ptr<Workbook> wb(new Workbook());
  wb->path_ = path;
  Impl& m = *wb->impl_;
  m.path = path;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return m.Fail("Cannot open the workbook: " + SystemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return m.Fail("Cannot open the workbook: not a file");
  Status s = m.Reopen();
  if (!s.ok()) return s;

  pugi::xml_document* ct = nullptr;
  s = m.Xml(kContentTypes, ct);
  if (!s.ok()) return s;
  std::string docPart;
  s = m.FindRel("", "officeDocument", docPart);
  if (!s.ok()) return s;
  if (docPart.empty()) return m.Fail("The workbook is damaged: it names no workbook part");
  m.workbookPart = m.EntryName(docPart);
  if (m.workbookPart.empty()) return m.Fail("The workbook lacks its part " + docPart);
  pugi::xml_document* wbDoc = nullptr;
  s = m.Xml(m.workbookPart, wbDoc);
  if (!s.ok()) return s;
  if (!Is(Root(*wbDoc), "workbook")) return m.Fail("Not a spreadsheet workbook");
  s = m.LoadSheets();
  if (!s.ok()) return s;
  s = m.Vet();
  if (!s.ok()) return s;
  out = std::move(wb);
  return Status::OK();
}

std::vector<std::string> Workbook::SheetNames() const {
  std::vector<std::string> names;
  for (const auto& sh : impl_->sheets) names.push_back(sh.name);
  return names;
}

int Workbook::SheetCount() const { return static_cast<int>(impl_->sheets.size()); }

int Workbook::SheetIndex(const std::string& name) const {
  for (size_t i = 0; i < impl_->sheets.size(); ++i)
    if (Lower(impl_->sheets[i].name) == Lower(name)) return static_cast<int>(i);
  return -1;
}

int Workbook::FirstWorksheet() const {
  for (size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].worksheet) return static_cast<int>(i);
  return -1;
}

Status Workbook::UsedRange(int sheet, int& rowCount, int& lastRow) {
  rowCount = lastRow = 0;
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = impl_->SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  int first = 0, prev = 0;
  for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
    if (!Is(r, "row")) continue;
    const int n = IntAttr(r, "r", prev + 1);
    prev = n;
    if (!Child(r, "c")) continue;
    if (first == 0 || n < first) first = n;
    lastRow = std::max(lastRow, n);
  }
  // the rows a merged range covers are taken too, though only its first cell is stored
  for (pugi::xml_node mc = Child(Child(Root(*doc), "mergeCells"), "mergeCell"); mc; mc = mc.next_sibling()) {
    int r0 = 0, r1 = 0;
    if (!Is(mc, "mergeCell") || !ParseRangeRows(mc.attribute("ref").value(), r0, r1)) continue;
    if (first == 0 || r0 < first) first = r0;
    lastRow = std::max(lastRow, r1);
  }
  rowCount = first == 0 ? 0 : lastRow - first + 1;
  return Status::OK();
}

Status Workbook::AddSheetFromTemplate(const std::string& templatePath, int& index) {
  Impl& m = *impl_;
  std::unique_ptr<Workbook> tpl;
  Status s = Open(templatePath, tpl);
  if (!s.ok()) return s;
  Impl& t = *tpl->impl_;
  const int tplSheet = tpl->FirstWorksheet();
  if (tplSheet < 0) return t.Fail("The template has no worksheet");
  pugi::xml_document* tplDoc = nullptr;
  pugi::xml_node tplData;
  s = t.SheetDoc(tplSheet, tplDoc, tplData);
  if (!s.ok()) return s;

  // the template's cell styles, merged into ours
  std::vector<int> xfMap;
  pugi::xml_document* tplStyles = nullptr;
  if (!t.stylesPart.empty()) {
    s = t.Xml(t.stylesPart, tplStyles);
    if (!s.ok()) return s;
  }
  if (tplStyles) {
    pugi::xml_document* styles = nullptr;
    s = m.Styles(styles);
    if (!s.ok()) return s;
    pugi::xml_node troot = Root(*tplStyles), wroot = Root(*styles);
    const std::string tp = PrefixOf(troot), wp = PrefixOf(wroot);
    // copies of template elements carry our root's prefix
    auto reprefix = [&](pugi::xml_node n) {
      std::vector<pugi::xml_node> stack{n};
      while (!stack.empty()) {
        pugi::xml_node e = stack.back();
        stack.pop_back();
        if (e.type() != pugi::node_element) continue;
        if (PrefixOf(e) == tp) e.set_name((wp + LocalName(e.name())).c_str());
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) stack.push_back(c);
      }
    };
    auto mapList = [&](const char* listName, const char* item, int id) -> int {
      pugi::xml_node src = Impl::Nth(Child(troot, listName), item, id);
      if (!src) return 0;
      pugi::xml_document scratch;
      pugi::xml_node copy = scratch.append_copy(src);
      reprefix(copy);
      return Impl::FindOrAppend(Impl::StyleList(wroot, listName), item, copy);
    };
    pugi::xml_node txfs = Child(troot, "cellXfs");
    for (pugi::xml_node x = txfs.first_child(); x; x = x.next_sibling()) {
      if (!Is(x, "xf")) continue;
      pugi::xml_document scratch;
      pugi::xml_node xf = scratch.append_copy(x);
      reprefix(xf);
      const auto remap = [&](const char* attr, const char* listName, const char* item) {
        if (pugi::xml_attribute a = xf.attribute(attr)) a.set_value(mapList(listName, item, a.as_int()));
      };
      remap("fontId", "fonts", "font");
      remap("fillId", "fills", "fill");
      remap("borderId", "borders", "border");
      if (pugi::xml_attribute a = xf.attribute("numFmtId"))
        a.set_value(m.FormatId(wroot, t.FormatCode(troot, a.as_int())));
      // named cell styles are not carried over
      if (pugi::xml_attribute a = xf.attribute("xfId")) a.set_value(0);
      pugi::xml_node wxfs = Impl::StyleList(wroot, "cellXfs");
      if (Impl::CountOf(wxfs, "xf") == 0) {
        wxfs.append_child(Q(wroot, "xf").c_str()).append_attribute("xfId") = 0;
        Impl::UpdateCount(wxfs, "xf");
      }
      xfMap.push_back(Impl::FindOrAppend(wxfs, "xf", xf));
    }
    m.MarkDirty(styles);
    m.formatCache.clear();
  }

  // the template's shared strings, for its text cells
  std::vector<pugi::xml_node> sst;
  std::string sstPart;
  s = t.FindRel(t.workbookPart, "sharedStrings", sstPart);
  if (!s.ok()) return s;
  pugi::xml_document* sstDoc = nullptr;
  if (!sstPart.empty()) {
    s = t.Xml(sstPart, sstDoc, false);
    if (!s.ok()) return s;
    if (sstDoc)
      for (pugi::xml_node si = Root(*sstDoc).first_child(); si; si = si.next_sibling())
        if (Is(si, "si")) sst.push_back(si);
  }

  auto doc = std::make_unique<pugi::xml_document>();
  doc->reset(*tplDoc);
  pugi::xml_node root = Root(*doc);
  // parts the template's relationships point at are not carried over
  for (const char* drop : {"drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects",
                           "controls", "tableParts", "hyperlinks", "webPublishItems"})
    while (pugi::xml_node n = Child(root, drop)) root.remove_child(n);
  for (pugi::xml_node v = Child(Child(root, "sheetViews"), "sheetView"); v; v = v.next_sibling())
    v.remove_attribute("tabSelected");
  const auto mapStyle = [&](pugi::xml_node n, const char* attr) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return;
    const int i = a.as_int();
    const int to = i >= 0 && i < static_cast<int>(xfMap.size()) ? xfMap[static_cast<size_t>(i)] : 0;
    if (to == 0) n.remove_attribute(a);
    else a.set_value(to);
  };
  for (pugi::xml_node c = Child(root, "cols").first_child(); c; c = c.next_sibling())
    if (Is(c, "col")) mapStyle(c, "style");
  for (pugi::xml_node r = Child(root, "sheetData").first_child(); r; r = r.next_sibling()) {
    if (!Is(r, "row")) continue;
    mapStyle(r, "s");
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (!Is(c, "c")) continue;
      mapStyle(c, "s");
      if (std::strcmp(c.attribute("t").value(), "s") != 0) continue;
      const int i = Child(c, "v").text().as_int(-1);
      Impl::ClearCell(c);
      c.append_attribute("t") = "inlineStr";
      pugi::xml_node is = c.append_child(Q(c, "is").c_str());
      if (i >= 0 && i < static_cast<int>(sst.size()))
        for (pugi::xml_node k = sst[static_cast<size_t>(i)].first_child(); k; k = k.next_sibling())
          is.append_copy(k);
    }
  }

  std::string name;
  for (int n = SheetCount() + 1;; ++n) {
    name = "Sheet" + std::to_string(n);
    if (SheetIndex(name) < 0) break;
  }
  return m.RegisterWorksheet(std::move(doc), name, index);
}

Status Workbook::RenameSheet(int sheet, const std::string& name) {
  Impl& m = *impl_;
  if (sheet < 0 || sheet >= SheetCount()) return m.Fail("No sheet number " + std::to_string(sheet + 1));
  if (Status valid = CheckSheetName(name); !valid.ok()) return valid;
  const int other = SheetIndex(name);
  if (other >= 0 && other != sheet) return Status::Error("A sheet named \"" + name + "\" already exists");
  pugi::xml_document* wb = nullptr;
  Status s = m.Xml(m.workbookPart, wb);
  if (!s.ok()) return s;
  int i = 0;
  for (pugi::xml_node sh = Child(Root(*wb), "sheets").first_child(); sh; sh = sh.next_sibling()) {
    if (!Is(sh, "sheet")) continue;
    if (i++ == sheet) {
      sh.attribute("name").set_value(name.c_str());
      break;
    }
  }
  m.MarkDirty(wb);
  m.sheets[static_cast<size_t>(sheet)].name = name;
  return Status::OK();
}

Status Workbook::AddSheet(const std::string& name, int& index) {
  Impl& m = *impl_;
  if (Status valid = CheckSheetName(name); !valid.ok()) return valid;
  if (SheetIndex(name) >= 0) return Status::Error("A sheet named \"" + name + "\" already exists");
  auto doc = std::make_unique<pugi::xml_document>();
  const char kBlank[] =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
      "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
      "</worksheet>";
  if (!doc->load_string(kBlank, kParseFlags)) return m.Fail("Cannot make a new sheet");
  return m.RegisterWorksheet(std::move(doc), name, index);
}

Status Workbook::ClearSheet(int sheet) {
  Impl& m = *impl_;
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = m.SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  while (pugi::xml_node first = data.first_child()) data.remove_child(first);
  m.MarkDirty(doc);
  return m.DropCalcChain();
}

Status Workbook::GetText(int sheet, int row, int col, std::string& text) {
  Impl& m = *impl_;
  text.clear();
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = m.SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  pugi::xml_node c = Impl::FindCell(Root(*doc), data, row, col, false);
  if (!c) return Status::OK();
  const std::string type = c.attribute("t").value();
  if (type == "inlineStr") {
    text = Impl::ItemText(Child(c, "is"));
  } else if (type == "str") {
    text = Child(c, "v").text().get();
  } else if (type == "s") {
    std::vector<pugi::xml_node> sst;
    s = m.SharedStrings(sst);
    if (!s.ok()) return s;
    const int i = Child(c, "v").text().as_int(-1);
    if (i >= 0 && i < static_cast<int>(sst.size())) text = Impl::ItemText(sst[static_cast<size_t>(i)]);
  }
  return Status::OK();
}

Status Workbook::SetColumnWidth(int sheet, int col, double width) {
  Impl& m = *impl_;
  if (col < 1 || col > 16384) return m.Fail("Column outside the sheet");
  if (!(width > 0 && width <= 255)) return m.Fail("Not a column width: " + FormatNumber(width));
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = m.SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  pugi::xml_node root = Root(*doc);
  pugi::xml_node cols = Child(root, "cols");
  if (!cols) cols = root.insert_child_before(Q(root, "cols").c_str(), data);
  pugi::xml_node target, before;
  for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling()) {
    if (!Is(c, "col")) continue;
    const int lo = IntAttr(c, "min", 0), hi = IntAttr(c, "max", 0);
    if (lo <= col && col <= hi) {
      // a range of columns is split so that only this one changes
      if (lo < col) cols.insert_copy_before(c, c).attribute("max").set_value(col - 1);
      if (col < hi) cols.insert_copy_after(c, c).attribute("min").set_value(col + 1);
      c.attribute("min").set_value(col);
      c.attribute("max").set_value(col);
      target = c;
      break;
    }
    if (lo > col) {
      before = c;
      break;
    }
  }
  if (!target) {
    const std::string qn = Q(root, "col");
    target = before ? cols.insert_child_before(qn.c_str(), before) : cols.append_child(qn.c_str());
    target.append_attribute("min") = col;
    target.append_attribute("max") = col;
  }
  if (!target.attribute("width")) target.append_attribute("width");
  target.attribute("width").set_value(FormatNumber(width).c_str());
  if (!target.attribute("customWidth")) target.append_attribute("customWidth");
  target.attribute("customWidth").set_value("1");
  m.MarkDirty(doc);
  return Status::OK();
}

Status Workbook::SetNumber(int sheet, int row, int col, double value) {
  if (!std::isfinite(value)) return impl_->Fail("Not a finite number");
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  Impl::ClearCell(c);
  c.append_child(Q(c, "v").c_str()).text().set(FormatNumber(value).c_str());
  return impl_->DropCalcChain();
}

Status Workbook::SetFormula(int sheet, int row, int col, const std::string& formula) {
  if (formula.size() < 2 || formula[0] != '=') return impl_->Fail("Not a formula: " + formula);
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  Impl::ClearCell(c);
  c.append_child(Q(c, "f").c_str()).text().set(formula.c_str() + 1);
  s = impl_->DropCalcChain();
  if (!s.ok()) return s;
  return impl_->SetFullCalcOnLoad();
}

Status Workbook::SetText(int sheet, int row, int col, const std::string& text) {
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  Impl::ClearCell(c);
  c.append_attribute("t") = "inlineStr";
  pugi::xml_node t = c.append_child(Q(c, "is").c_str()).append_child(Q(c, "t").c_str());
  if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                        std::isspace(static_cast<unsigned char>(text.back()))))
    t.append_attribute("xml:space") = "preserve";
  t.text().set(text.c_str());
  return impl_->DropCalcChain();
}

Status Workbook::GetNumberFormat(int sheet, int row, int col, std::string& code) {
  Impl& m = *impl_;
  code = "General";
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = m.SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  pugi::xml_node c = Impl::FindCell(Root(*doc), data, row, col, false);
  int style = 0;
  if (c) {
    style = IntAttr(c, "s", 0);
  } else {
    pugi::xml_node r = Impl::FindRow(data, row, false);
    if (r) {
      style = Impl::NewCellStyle(Root(*doc), r, col);
    } else {
      pugi::xml_document scratch;
      style = Impl::NewCellStyle(Root(*doc), scratch.append_child("row"), col);
    }
  }
  if (m.stylesPart.empty()) return Status::OK();
  pugi::xml_document* styles = nullptr;
  s = m.Xml(m.stylesPart, styles);
  if (!s.ok()) return s;
  pugi::xml_node xf = Impl::Nth(Child(Root(*styles), "cellXfs"), "xf", style);
  if (xf) code = m.FormatCode(Root(*styles), IntAttr(xf, "numFmtId", 0));
  return Status::OK();
}

Status Workbook::SetNumberFormat(int sheet, int row, int col, const std::string& code) {
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  int style = 0;
  s = impl_->StyleWithFormat(IntAttr(c, "s", 0), code, style);
  if (!s.ok()) return s;
  if (!c.attribute("s")) c.append_attribute("s");
  c.attribute("s").set_value(style);
  return Status::OK();
}

Status Workbook::AddComment(int sheet, int row, int col, const std::string& text) {
  Impl& m = *impl_;
  pugi::xml_node cell;
  Status s = m.CellForWrite(sheet, row, col, cell);
  if (!s.ok()) return s;
  const std::string sheetPart = m.sheets[static_cast<size_t>(sheet)].part;
  pugi::xml_document* sheetDoc = nullptr;
  s = m.Xml(sheetPart, sheetDoc);
  if (!s.ok()) return s;
  const std::string ref = CellName(row, col);

  // the comments part
  std::string commentsPart;
  s = m.FindRel(sheetPart, "comments", commentsPart);
  if (!s.ok()) return s;
  pugi::xml_document* comments = nullptr;
  if (!commentsPart.empty()) {
    s = m.Xml(commentsPart, comments, false);
    if (!s.ok()) return s;
  }
  if (!comments) {
    commentsPart = m.UnusedPart("xl/comments", ".xml");
    comments = m.NewXml(commentsPart, "comments", kMainNs);
    std::string id;
    s = m.AddRel(sheetPart, std::string(kRelTypeBase) + "comments", commentsPart, id);
    if (!s.ok()) return s;
    s = m.AddOverride(commentsPart, kCtComments);
    if (!s.ok()) return s;
  }
  pugi::xml_node croot = Root(*comments);
  pugi::xml_node authors = Child(croot, "authors");
  if (!authors) authors = croot.prepend_child(Q(croot, "authors").c_str());
  int authorId = 0;
  bool found = false;
  for (pugi::xml_node a = authors.first_child(); a; a = a.next_sibling()) {
    if (!Is(a, "author")) continue;
    if (std::strcmp(a.text().get(), kCommentAuthor) == 0) {
      found = true;
      break;
    }
    ++authorId;
  }
  if (!found) authors.append_child(Q(croot, "author").c_str()).text().set(kCommentAuthor);
  pugi::xml_node list = Child(croot, "commentList");
  if (!list) list = croot.insert_child_after(Q(croot, "commentList").c_str(), authors);
  for (pugi::xml_node c = list.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (Is(c, "comment") && Lower(c.attribute("ref").value()) == Lower(ref)) list.remove_child(c);
    c = next;
  }
  pugi::xml_node cm = list.append_child(Q(croot, "comment").c_str());
  cm.append_attribute("ref") = ref.c_str();
  cm.append_attribute("authorId") = authorId;
  pugi::xml_node t = cm.append_child(Q(croot, "text").c_str()).append_child(Q(croot, "r").c_str())
                         .append_child(Q(croot, "t").c_str());
  t.text().set(text.c_str());
  m.MarkDirty(comments);

  // the drawing that shows it: the sheet's legacy drawing, or a new one
  pugi::xml_node sroot = Root(*sheetDoc);
  std::string vmlPart;
  if (pugi::xml_node ld = Child(sroot, "legacyDrawing")) {
    std::string type;
    s = m.RelTargetById(sheetPart, RelIdAttr(ld).value(), vmlPart, type);
    if (!s.ok()) return s;
  }
  const std::string rowText = std::to_string(row - 1), colText = std::to_string(col - 1);
  std::string vml;
  int shapeBase = 0;
  {
    pugi::xml_document* wb = nullptr;
    s = m.Xml(m.workbookPart, wb);
    if (!s.ok()) return s;
    int i = 0;
    for (pugi::xml_node sh = Child(Root(*wb), "sheets").first_child(); sh; sh = sh.next_sibling())
      if (Is(sh, "sheet") && i++ == sheet) shapeBase = IntAttr(sh, "sheetId", sheet + 1);
  }
  if (!vmlPart.empty() && !m.EntryName(vmlPart).empty()) {
    vmlPart = m.EntryName(vmlPart);
    s = m.ReadEntry(vmlPart, vml);
    if (!s.ok()) return s;
  } else {
    if (vmlPart.empty()) {
      vmlPart = m.UnusedPart("xl/drawings/vmlDrawing", ".vml");
      std::string id;
      s = m.AddRel(sheetPart, std::string(kRelTypeBase) + "vmlDrawing", vmlPart, id);
      if (!s.ok()) return s;
      // the sheet needs the relationships namespace for r:id
      std::string rPrefix;
      for (pugi::xml_attribute a = sroot.first_attribute(); a; a = a.next_attribute())
        if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), kRelNs) == 0) rPrefix = a.name() + 6;
      if (rPrefix.empty()) {
        rPrefix = "r";
        for (int n = 1; sroot.attribute(("xmlns:" + rPrefix).c_str()); ++n) rPrefix = "r" + std::to_string(n);
        sroot.append_attribute(("xmlns:" + rPrefix).c_str()) = kRelNs;
      }
      pugi::xml_node ld = InsertOrdered(
          sroot, Q(sroot, "legacyDrawing"),
          {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
           "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate",
           "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting", "dataValidations",
           "hyperlinks", "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks",
           "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing"});
      ld.append_attribute((rPrefix + ":id").c_str()) = id.c_str();
      m.MarkDirty(sheetDoc);
    }
    vml = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
          "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
          "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
          std::to_string(shapeBase) + "\"/></o:shapelayout></xml>";
  }
  s = m.EnsureDefault("vml", kCtVml);
  if (!s.ok()) return s;
  const std::string where = "<x:Row>" + rowText + "</x:Row><x:Column>" + colText + "</x:Column>";
  if (vml.find(where) == std::string::npos) {
    const size_t end = vml.rfind("</xml>");
    if (end == std::string::npos) return m.Fail("The workbook is damaged: " + vmlPart);
    std::string add;
    if (vml.find("_x0000_t202") == std::string::npos)
      add += "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
             "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
             "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    // shape ids must be unique within the drawing
    long maxShape = 0;
    if (!Impl::MaxShapeId(vml, maxShape)) return m.Fail("The workbook is damaged: " + vmlPart);
    maxShape = std::max(maxShape, 1024L * shapeBase);
    const int top = std::max(row - 2, 0);
    add += "<v:shape id=\"_x0000_s" + std::to_string(maxShape + 1) +
           "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;"
           "height:59.25pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
           "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
           "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
           "<div style=\"text-align:left\"></div></v:textbox><x:ClientData ObjectType=\"Note\">"
           "<x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
           std::to_string(col) + ", 15, " + std::to_string(top) + ", 10, " + std::to_string(col + 2) + ", 15, " +
           std::to_string(top + 4) + ", 4</x:Anchor><x:AutoFill>False</x:AutoFill>" + where +
           "</x:ClientData></v:shape>";
    vml.insert(end, add);
  }
  m.removed.erase(vmlPart);
  m.raw[vmlPart] = Impl::RawPart{vml, true};
  return Status::OK();
}

Status Workbook::Save() { return SaveAs(impl_->path); }

Status Workbook::SaveAs(const std::string& dest) {
  Impl& m = *impl_;
  // dimensions of the sheets written
  for (const auto& sh : m.sheets) {
    auto it = m.xml.find(sh.part);
    if (it == m.xml.end() || !it->second.dirty) continue;
    pugi::xml_node root = Root(*it->second.doc);
    int r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    for (pugi::xml_node r = Child(root, "sheetData").first_child(); r; r = r.next_sibling()) {
      if (!Is(r, "row")) continue;
      int prev = 0;
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (!Is(c, "c")) continue;
        int row = 0, col = 0;
        if (!ParseCellRef(c.attribute("r").value(), row, col)) {
          row = IntAttr(r, "r", 1);
          col = prev + 1;
        }
        prev = col;
        r0 = r0 ? std::min(r0, row) : row;
        c0 = c0 ? std::min(c0, col) : col;
        r1 = std::max(r1, row);
        c1 = std::max(c1, col);
      }
    }
    const std::string ref = r0 == 0 ? "A1" : r0 == r1 && c0 == c1 ? CellName(r0, c0) : CellName(r0, c0) + ":" + CellName(r1, c1);
    pugi::xml_node dim = Child(root, "dimension");
    if (!dim) dim = InsertOrdered(root, Q(root, "dimension"), {"sheetPr"});
    if (!dim.attribute("ref")) dim.append_attribute("ref");
    dim.attribute("ref").set_value(ref.c_str());
  }

  std::vector<std::pair<std::string, std::string>> parts;  // entry, bytes
  for (auto& [name, p] : m.xml)
    if (p.dirty) parts.emplace_back(name, SerializeDoc(*p.doc));
  for (auto& [name, p] : m.raw)
    if (p.dirty) parts.emplace_back(name, p.data);

  // the opened file's bytes, then the changes, into a new file beside the
  // destination; a symbolic link there stays a link to the file replaced
  const std::string target = ResolveOutputTarget(dest);
  const auto fail = [&](const std::string& what) { return Status::Error(what + " (" + dest + ")"); };
  mode_t mode = 0;
  {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
  }
  RemoveStaleTemps(target);
  std::string temp;
  int tfd = -1;
  Status made = CreateTempBeside(target, temp, tfd);
  if (!made.ok()) return fail("Cannot save the workbook: " + made.message());
  // removes the temporary file on every failure; tfd holds its lock until the end
  struct TempGuard {
    std::string path;
    int fd;
    bool keep = false;
    ~TempGuard() {
      if (!keep) ::unlink(path.c_str());
      ::close(fd);
    }
  } guard{temp, tfd};
  {
    const int fd = ::open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Cannot save the workbook: " + SystemErrorText(errno));
    std::string buf(1 << 16, '\0');
    int e = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        e = errno;
        break;
      }
      if (n == 0) break;
      const char* p = buf.data();
      while (n > 0) {
        const ssize_t w = ::write(tfd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          e = errno;
          break;
        }
        p += w;
        n -= w;
      }
      if (e) break;
    }
    ::close(fd);
    if (e) return fail("Cannot save the workbook: " + SystemErrorText(e));
  }

  // libzip writes the changed copy through a spill file of its own
  // ("<temp>.XXXXXX") and renames it over ours; entries not changed are
  // copied as they are
  int err = 0;
  zip_t* z = zip_open(temp.c_str(), 0, &err);
  if (!z) return fail("Cannot save the workbook: the copy cannot be opened");
  auto failZip = [&](const std::string& what) {
    const std::string text = zip_strerror(z);
    zip_discard(z);
    return fail("Cannot save the workbook: " + what + ": " + text);
  };
  for (const std::string& name : m.removed) {
    const zip_int64_t idx = zip_name_locate(z, name.c_str(), 0);
    if (idx >= 0 && zip_delete(z, static_cast<zip_uint64_t>(idx)) != 0) return failZip(name);
  }
  for (const auto& [name, bytes] : parts) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!src) return failZip(name);
    zip_int64_t idx = zip_name_locate(z, name.c_str(), 0);
    if (idx >= 0) {
      if (zip_file_replace(z, static_cast<zip_uint64_t>(idx), src, 0) != 0) {
        zip_source_free(src);
        return failZip(name);
      }
    } else {
      idx = zip_file_add(z, name.c_str(), src, 0);
      if (idx < 0) {
        zip_source_free(src);
        return failZip(name);
      }
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(z) != 0) return failZip("writing");

  {
    // the file under the temporary name is libzip's now: lock it in turn
    const int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail("Cannot save the workbook: " + SystemErrorText(errno));
    ::close(guard.fd);
    guard.fd = fd;
    const bool synced = ::flock(fd, LOCK_EX) == 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!synced) return fail("Cannot save the workbook: " + SystemErrorText(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail("Cannot save the workbook: " + SystemErrorText(errno));
  guard.keep = true;
  {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  m.path = dest;
  path_ = dest;

  for (auto& [name, p] : m.xml) p.dirty = false;
  for (auto& [name, p] : m.raw) p.dirty = false;
  m.removed.clear();
  return m.Reopen();
}

}  // namespace umbra::xlsx
