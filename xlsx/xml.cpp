// XML, part-name and number helpers shared by the workbook layer.
#include "xlsx/internal.h"

#include <charconv>
#include <cstring>

namespace umbra::xlsx {

namespace internal {

// Only ASCII A-Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string Lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// The result points into qname itself, so it stays valid only as long as that string does.
const char* LocalName(const char* qname) {
  const char* colon = std::strrchr(qname, ':');
  return colon ? colon + 1 : qname;
}

// Ignoring the prefix lets "x:row" and "row" both match "row", since a producer may bind the
// namespace to any prefix or to none.
bool Is(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}

// Looks at direct children only and returns the first match, or a null node, which tests false.
pugi::xml_node Child(pugi::xml_node parent, const char* local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (Is(c, local)) return c;
  return {};
}

// The colon is kept so that the result can be joined straight to a local name: "x:row" gives "x:",
// and an unprefixed name gives an empty string.
std::string PrefixOf(pugi::xml_node n) {
  const std::string name = n.name();
  const size_t colon = name.find(':');
  return colon == std::string::npos ? "" : name.substr(0, colon + 1);
}

pugi::xml_node Root(pugi::xml_document& doc) { return doc.document_element(); }

// New elements take the prefix of the document's root element, not that of anyNode. The loop skips
// the declaration, comments and other non-elements that may come before the root.
std::string Q(pugi::xml_node anyNode, const char* local) {
  pugi::xml_node root = anyNode.root().first_child();
  while (root && root.type() != pugi::node_element) root = root.next_sibling();
  return PrefixOf(root) + local;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Matches an attribute named id under any prefix. A plain "id" does not match, because the colon
// is part of the tail compared.
pugi::xml_attribute RelIdAttr(pugi::xml_node n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const std::string name = a.name();
    if (EndsWith(name, ":id")) return a;
  }
  return {};
}

namespace {

// pugixml may deliver its output in several chunks, so write must append rather than assign.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string Serialize(const pugi::xml_node& n) {
  StringWriter w;
  // Raw format adds no indentation or line breaks, so no whitespace is introduced between
  // elements.
  n.print(w, "", pugi::format_raw, pugi::encoding_utf8);
  return w.out;
}

// Changes doc as well as reading it: the leading declaration is replaced by one that states the
// UTF-8 encoding written below. Keeping the old one could leave it naming a different encoding
// from the actual bytes.
std::string SerializeDoc(pugi::xml_document& doc) {
  std::string standalone = "yes";
  if (pugi::xml_node first = doc.first_child(); first && first.type() == pugi::node_declaration) {
    // A declaration without this attribute yields an empty string, so none is written back; the
    // "yes" default applies only when there was no declaration at all.
    standalone = first.attribute("standalone").value();
    doc.remove_child(first);
  }
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  if (standalone == "yes" || standalone == "no") decl.append_attribute("standalone") = standalone.c_str();
  StringWriter w;
  // The flag only stops pugixml from adding a default declaration of its own; the node prepended
  // above is still written.
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.out;
}

std::string DirOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// An empty part stands for the package itself. Otherwise "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels".
std::string RelsPathOf(const std::string& part) {
  if (part.empty()) return "_rels/.rels";
  const size_t slash = part.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + base + ".rels";
}

// A leading slash makes the target relative to the package root, so baseDir is ignored. With
// baseDir "xl/worksheets/", "../media/a.png" becomes "xl/media/a.png".
std::string ResolveTarget(const std::string& baseDir, const std::string& target) {
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : baseDir + target;
  std::vector<std::string> segs;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      // A ".." that would climb above the root is dropped.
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

// Expects fromDir to end in a slash, as DirOf returns it, because each slash left counts as one
// level up. From "xl/worksheets/" to "xl/drawings/d.xml", the shared "xl/" goes and the result is
// "../drawings/d.xml".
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
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // with a point as decimal separator in every locale.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Accepts digits only, with no sign or spaces, and leaves out untouched on failure.
bool ParseUnsigned(const char* s, long long max, long long& out) {
  if (*s == '\0') return false;
  long long v = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checking after every digit stops a long digit string early, before v can grow far past max.
    if (v > max) return false;
  }
  out = v;
  return true;
}

// "AB12" gives column 1 * 26 + 2 = 28 and row 12. At most three letters are consumed, so a fourth
// one reaches ParseUnsigned and fails there. Lowercase letters and "$" are refused, and row and
// col are set only on success.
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

// A single cell counts as a one-row range, and "B2:D5" gives 2 and 5. Reversed corners are
// refused. On failure first and last may already have been changed, so use them only after a true
// result.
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

// Returns nullptr for an id not listed here, so callers must check before using the result.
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

// A missing, empty, negative, non-numeric or too large value gives dflt.
int IntAttr(pugi::xml_node n, const char* name, int dflt) {
  long long v = 0;
  pugi::xml_attribute a = n.attribute(name);
  return a && ParseUnsigned(a.value(), std::numeric_limits<int>::max(), v) ? static_cast<int>(v) : dflt;
}

// Places the new element after the last child whose local name is in before, so the caller lists
// the siblings that must precede it. Matching ignores prefixes, but qname is used as given and
// must already carry its own.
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

Status CheckSheetName(const std::string& name) {
  // characters, not bytes, count towards the limit of 31
  size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", two bytes long,
  // counts once.
  for (unsigned char ch : name)
    if ((ch & 0xC0) != 0x80) ++chars;
  // The test for zero characters must come first: it ends the condition before front() and back()
  // are called on an empty name.
  if (chars == 0 || chars > 31 || name.find_first_of(":\\/?*[]") != std::string::npos || name.front() == '\'' ||
      name.back() == '\'')
    return Status::Error("\"" + name +
                         "\" is not a valid sheet name: use 1 to 31 characters, none of : \\ / ? * [ ], and no "
                         "apostrophe at either end");
  return Status::OK();
}

// A byte-order mark takes precedence over the declared encoding. On a false return, name tells
// which unsupported encoding was found.
bool PartEncoding(const std::string& b, pugi::xml_encoding& enc, std::string& name) {
  // Past the end this yields 0x100, which equals no byte value, so short or empty input needs no
  // separate length checks.
  const auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    enc = pugi::encoding_utf8;
    return true;
  }
  // Must be tested before UTF-16, because the little-endian UTF-32 mark FF FE 00 00 begins with
  // the UTF-16 mark FF FE.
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
  // Markup starts with an ASCII character, which in UTF-16 has a zero as one of its two bytes.
  if (at(0) == 0 || at(1) == 0) {
    name = "UTF-16 without a byte-order mark";
    return false;
  }
  enc = pugi::encoding_utf8;
  if (b.compare(0, 5, "<?xml") != 0) return true;
  const size_t end = b.find("?>");
  const size_t key = b.find("encoding", 5);
  // A match beyond "?>" lies in the document body and says nothing about its encoding, so UTF-8
  // stands.
  if (end == std::string::npos || key == std::string::npos || key > end) return true;
  const size_t q = b.find_first_of("\"'", key);
  if (q == std::string::npos || q > end) return true;
  const size_t q2 = b.find(b[q], q + 1);
  if (q2 == std::string::npos || q2 > end) return true;
  name = b.substr(q + 1, q2 - q - 1);
  const std::string lower = Lower(name);
  // ASCII is a subset of UTF-8, so it needs no decoder of its own.
  if (lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii") return true;
  if (lower == "iso-8859-1" || lower == "latin1" || lower == "iso_8859-1" || lower == "latin-1") {
    enc = pugi::encoding_latin1;
    return true;
  }
  return false;
}

}  // namespace internal

// Letters act as digits 1 to 26 with no zero, hence the col - 1 at each step. For 28, remainder 1
// gives "B", then column 1 gives "A", making "AB". Zero or a negative column gives an empty
// string.
std::string ColumnLetters(int col) {
  std::string s;
  while (col > 0) {
    const int rem = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

}  // namespace umbra::xlsx
