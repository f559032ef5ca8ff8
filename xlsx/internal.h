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
#pragma once

#include <zip.h>

#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "xlsx/workbook.h"

namespace umbra::xlsx {

// What the files of the workbook layer share; nothing here is part of its API.
namespace internal {

inline constexpr char kContentTypes[] = "[Content_Types].xml";
inline constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr char kPkgRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char kRelTypeBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr char kCtWorksheet[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr char kCtComments[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr char kCtVml[] = "application/vnd.openxmlformats-officedocument.vmlDrawing";
inline constexpr char kCtStyles[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr char kCtRels[] = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr char kCommentAuthor[] = "Umbrascope";

// Ids the user's file may use: new number formats and sheets are numbered
// upwards from the largest, and this leaves room for far more of them than
// any session adds.
inline constexpr long long kMaxUserId = std::numeric_limits<int>::max() - (1 << 16);

// Keep the parts we rewrite as close to their originals as the XML allows:
// no line-end or attribute-whitespace normalisation, whitespace text,
// comments and processing instructions kept. pugixml never expands
// entities declared in a DTD, so entity bombs stay inert.
inline constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol & ~pugi::parse_wconv_attribute) | pugi::parse_declaration |
    pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;

std::string Lower(std::string s);

const char* LocalName(const char* qname);

bool Is(pugi::xml_node n, const char* local);

pugi::xml_node Child(pugi::xml_node parent, const char* local);

std::string PrefixOf(pugi::xml_node n);

pugi::xml_node Root(pugi::xml_document& doc);

// An element name with the prefix of the document's root.
std::string Q(pugi::xml_node anyNode, const char* local);

bool EndsWith(const std::string& s, const std::string& tail);

// The attribute r:id whatever prefix the relationships namespace has.
pugi::xml_attribute RelIdAttr(pugi::xml_node n);

std::string Serialize(const pugi::xml_node& n);

// The part as UTF-8, whatever encoding it was read in, under a declaration
// made anew: one read from the part may name another encoding, or hold
// anything a lenient parse let through.
std::string SerializeDoc(pugi::xml_document& doc);

std::string DirOf(const std::string& part);

std::string RelsPathOf(const std::string& part);

// A relationship target resolved to a part name.
std::string ResolveTarget(const std::string& baseDir, const std::string& target);

// A relative target from the folder fromDir to the part.
std::string RelativeTarget(const std::string& fromDir, const std::string& part);

std::string FormatNumber(double v);

// A decimal number of digits only (no sign, space or exponent) that is at
// most max; false for anything else. Every number taken from the user's file
// passes through here before any arithmetic is done with it.
bool ParseUnsigned(const char* s, long long max, long long& out);

// A cell reference as a cell's r attribute holds it: 1 to 3 capital letters
// and a row number, A1 to XFD1048576.
bool ParseCellRef(const char* s, int& row, int& col);

// "A1" or "A1:D14" (a merged range); first and last row.
bool ParseRangeRows(const std::string& ref, int& first, int& last);

std::string CellName(int row, int col);

// The built-in number formats that have no numFmt element.
const char* BuiltinFormat(int id);

// A non-negative whole-number attribute; dflt when it is missing or is not
// digits that fit an int.
int IntAttr(pugi::xml_node n, const char* name, int dflt);

// Inserts child into parent after the last present element named in
// before (the elements that must precede it), else as the first element.
pugi::xml_node InsertOrdered(pugi::xml_node parent, const std::string& qname,
                             std::initializer_list<const char*> before);

// The rules spreadsheet programs apply to a sheet name.
Status CheckSheetName(const std::string& name);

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
bool PartEncoding(const std::string& b, pugi::xml_encoding& enc, std::string& name);

}  // namespace internal
using namespace internal;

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

  // ---- the package: entries, parts, content types, relationships (package.cpp) ----

  // The actual entry name for a part name compared without case, or "".
  std::string EntryName(const std::string& part) const;
  bool PartExists(const std::string& part) const;

  Status ReadEntry(const std::string& name, std::string& out) const;

  // The parsed part; doc is null when the part does not exist and
  // mustExist is false.
  Status Xml(const std::string& part, pugi::xml_document*& doc, bool mustExist = true);

  pugi::xml_document* NewXml(const std::string& part, const char* rootName, const char* ns);

  void MarkDirty(const pugi::xml_document* doc);

  // The relationships part of a part, created when missing.
  Status Rels(const std::string& part, pugi::xml_document*& doc, bool create);

  // Target part of the first relationship of part whose type ends in
  // "/" + typeTail; "" when there is none.
  Status FindRel(const std::string& part, const std::string& typeTail, std::string& target, std::string* id = nullptr);
  Status RelTargetById(const std::string& part, const std::string& id, std::string& target, std::string& type);
  // Adds a relationship and returns its new Id.
  Status AddRel(const std::string& part, const std::string& type, const std::string& targetPart, std::string& id);

  Status AddOverride(const std::string& part, const char* contentType);
  Status EnsureDefault(const char* ext, const char* contentType);

  // A part name "<stem><N><ext>" that no entry uses and no relationship read
  // so far names.
  std::string UnusedPart(const std::string& stem, const std::string& ext) const;
  // Whether a relationship of the relationship parts read so far names part,
  // also when it is not in the file: a new part that took such a name would
  // become what a dangling reference of another kind finds.
  bool Targeted(const std::string& part) const;

  // Relationship ids must name one relationship each, or which part a sheet
  // or note refers to is a guess.
  Status CheckRelIds(const std::string& part);

  Status LoadSheets();

  // ---- what Open refuses, see the promise in workbook.h (vet.cpp) ----

  // The styles part the workbook's relationship names, and nothing another
  // reader could take for it; its number format ids; the fonts, fills and
  // borders its cell formats use. cellXfCount is the number of cell formats.
  Status VetStyles(int& cellXfCount);

  // A worksheet's rows, cells, column ranges and merged ranges within the
  // sheet, the cell formats they use defined, and its notes' parts there.
  Status VetSheet(const SheetInfo& info, int cellXfCount);

  // The largest "_x0000_sN" shape id of a notes drawing; false when one is
  // beyond what a new id can be placed above.
  static bool MaxShapeId(const std::string& vml, long& maxShape);

  Status Vet();

  // ---- cells (cells.cpp) ----

  static pugi::xml_node LastElement(pugi::xml_node parent, const char* local);

  static pugi::xml_node FindRow(pugi::xml_node data, int row, bool create);

  static int CellColumn(pugi::xml_node c, int prev);

  // The default style of a new cell: its row's, else its column's.
  static int NewCellStyle(pugi::xml_node sheetRoot, pugi::xml_node rowNode, int col);

  static pugi::xml_node FindCell(pugi::xml_node sheetRoot, pugi::xml_node data, int row, int col, bool create);

  // Empties a cell for a new value, keeping its style.
  static void ClearCell(pugi::xml_node c);

  Status CellForWrite(int sheet, int row, int col, pugi::xml_node& cell);

  // A changed value makes the cached calculation order stale.
  Status DropCalcChain();

  Status SetFullCalcOnLoad();

  // ---- styles (styles.cpp) ----

  Status Styles(pugi::xml_document*& doc);

  // The element list (fonts, fills, borders, cellXfs...) of the style sheet, created when missing.
  static pugi::xml_node StyleList(pugi::xml_node root, const char* local);
  static int CountOf(pugi::xml_node list, const char* local);
  static pugi::xml_node Nth(pugi::xml_node list, const char* local, int index);
  static void UpdateCount(pugi::xml_node list, const char* local);
  // Index of an element equal to item in the list, appending a copy when none is.
  static int FindOrAppend(pugi::xml_node list, const char* local, pugi::xml_node item);

  std::string FormatCode(pugi::xml_node root, int id);
  // The largest numFmtId anywhere in the style sheet: defined by a numFmt, or
  // only referred to by a cell format or a conditional format.
  static long long MaxNumFmtId(pugi::xml_node root);
  // REQUIRES: MaxNumFmtId(root) < INT_MAX (Open refuses style sheets with ids above kMaxUserId).
  int FormatId(pugi::xml_node root, const std::string& code);

  Status StyleWithFormat(int style, const std::string& code, int& out);

  // ---- sheets (sheets.cpp) ----

  // The parsed worksheet and its sheetData (created when missing).
  Status SheetDoc(int sheet, pugi::xml_document*& doc, pugi::xml_node& data);

  // Adds doc as a new worksheet part, listed after the last sheet under
  // name (not checked here); index is its index.
  Status RegisterWorksheet(std::unique_ptr<pugi::xml_document> doc, const std::string& name, int& index);

  // The shared strings of the workbook, in order (empty when it has none).
  Status SharedStrings(std::vector<pugi::xml_node>& out);

  // The text of a string item (<si> or <is>): its <t>, or its runs' <t>
  // joined; phonetic readings left out.
  static std::string ItemText(pugi::xml_node item);

  // ---- save (save.cpp) ----

  Status Reopen();
};

}  // namespace umbra::xlsx
