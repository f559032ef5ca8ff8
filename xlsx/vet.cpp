// What Open refuses (see the promise in workbook.h).
#include "xlsx/internal.h"

#include <algorithm>

namespace umbra::xlsx {

// Decides whether an opened workbook can be edited, and answers with the first problem found as a
// Status that names the part, row, cell or column at fault. Vet runs the styles check first,
// because it yields the number of cell formats that every worksheet is then measured against. Each
// worksheet is walked from its rows and cells to its columns, merged ranges and notes. The styles
// check also sets stylesPart, and parsed parts are held in xml until Vet drops those of the
// sheets. Nothing in the workbook's content is changed here.
Status Workbook::Impl::VetStyles(int& cellXfCount) {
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
  // A workbook without styles passes with a count of 0, and its cells may then still name format
  // 0.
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
    // The callback cannot return a Status, so a failure is left in s, which is OK when the walk
    // starts and is looked at after it.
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
        // Indices are 0-based: with two fonts, 0 and 1 pass and "2" is refused. With an empty or
        // absent list the limit is -1, so no reference can pass.
        if (!ParseUnsigned(a.value(), count - 1LL, v))
          return Fail(where + "refer to " + list + " number \"" + a.value() + "\" of " + std::to_string(count));
      }
    }
  }
  cellXfCount = CountOf(Child(root, "cellXfs"), "xf");
  return Status::OK();
}

// Needs the count from VetStyles. Rows and cells are followed in document order, since either may
// omit its own position and then takes the one after its predecessor.
Status Workbook::Impl::VetSheet(const SheetInfo& info, int cellXfCount) {
  pugi::xml_document* doc = nullptr;
  Status s = Xml(info.part, doc);
  if (!s.ok()) return s;
  pugi::xml_node root = Root(*doc);
  if (!Is(root, "worksheet")) return Fail("The workbook is damaged: " + info.part + " is not a worksheet");
  const std::string where = "Sheet \"" + info.name + "\" ";
  const std::string rows = "rows are numbered 1 to " + std::to_string(kMaxRows);
  long long v = 0;
  // A missing attribute passes. The count is raised to at least 1 so that format 0 is accepted
  // even without styles; with five formats, 0 to 4 pass and "5" is refused.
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
    // The number a row has when it carries no r: after row 3 it is 4. An r attribute overwrites
    // it.
    long long row = prevRow + 1;
    if (pugi::xml_attribute a = r.attribute("r")) {
      // The parser is given only an upper limit, so 0 has to be ruled out separately.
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
      // Likewise a cell without a reference stands right of the previous one: after column 3 it is
      // column 4, in the row being walked.
      int cr = static_cast<int>(row), col = prevCol + 1;
      if (pugi::xml_attribute a = c.attribute("r")) {
        if (!ParseCellRef(a.value(), cr, col))
          return Fail(where + "has a cell \"" + a.value() + "\" in row " + std::to_string(row) +
                      ", not a cell reference from A1 to XFD" + std::to_string(kMaxRows));
        // A reference must agree with the row around it: B7 inside row 6 is refused, because the
        // cell would have two positions.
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
    // The two are compared only after both have parsed. A max of 0 needs no test of its own, since
    // min is at least 1 by then and so lies above it.
    if (!ParseUnsigned(c.attribute("min").value(), kMaxColumns, lo) ||
        !ParseUnsigned(c.attribute("max").value(), kMaxColumns, hi) || lo == 0 || lo > hi)
      return Fail(where + "has the column range \"" + c.attribute("min").value() + "\" to \"" +
                  c.attribute("max").value() + "\"; columns are numbered 1 to " + std::to_string(kMaxColumns));
    s = style(c, "style", "column " + std::to_string(lo) + " uses");
    if (!s.ok()) return s;
  }
  // The loop steps through all later siblings, not just merged ranges, so each one is tested by
  // name again. The parsed rows are not used; only whether the range parses matters.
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
    // A drawing that is named but not in the file is let through; only one that exists has to be
    // fit for adding a note.
    if (const std::string entry = EntryName(vmlPart); !entry.empty()) {
      std::string vml;
      s = ReadEntry(entry, vml);
      if (!s.ok()) return s;
      long maxShape = 0;
      // The drawing is searched as plain bytes, so a NUL, which UTF-16 text has beside each ASCII
      // character, rules it out. The closing tag must be present, and the shape numbers must be
      // readable; the largest one is not needed here.
      if (vml.find('\0') != std::string::npos || vml.rfind("</xml>") == std::string::npos ||
          !MaxShapeId(vml, maxShape))
        return Fail("The drawing of the notes of sheet \"" + info.name + "\" (" + entry +
                    ") is not one this program can add a note to");
    }
  }
  return Status::OK();
}

// Scans the raw text for "_x0000_s" followed by digits and keeps the largest number: _x0000_s1025
// and _x0000_s1030 give 1030. Without such an id the result is true with 0.
bool Workbook::Impl::MaxShapeId(const std::string& vml, long& maxShape) {
  maxShape = 0;
  for (size_t p = vml.find("_x0000_s"); p != std::string::npos; p = vml.find("_x0000_s", p + 1)) {
    long long v = 0;
    // 8 is the length of the marker; e ends up just past the last digit.
    size_t e = p + 8;
    while (e < vml.size() && vml[e] >= '0' && vml[e] <= '9') ++e;
    if (e == p + 8) continue;
    // The limit is one below the largest int, so that the number after the largest one still fits
    // an int.
    if (!ParseUnsigned(vml.substr(p + 8, e - p - 8).c_str(), std::numeric_limits<int>::max() - 1, v)) return false;
    maxShape = std::max(maxShape, static_cast<long>(v));
  }
  return true;
}

Status Workbook::Impl::Vet() {
  int cellXfCount = 0;
  Status s = VetStyles(cellXfCount);
  if (!s.ok()) return s;
  for (const SheetInfo& info : sheets) {
    // Chart sheets have no rows or cells to check.
    if (!info.worksheet) continue;
    s = VetSheet(info, cellXfCount);
    if (!s.ok()) return s;
    // parsed again when written to: a large workbook is not held whole
    xml.erase(EntryName(info.part));
  }
  return Status::OK();
}

}  // namespace umbra::xlsx
