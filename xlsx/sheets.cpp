// Worksheets: finding, adding, renaming and clearing them, their used range
// and column widths, and the shared strings they refer to.
#include "xlsx/internal.h"

#include <algorithm>
#include <cstring>

namespace umbra::xlsx {

// Works on worksheets as parsed XML held in memory, with sheets taken by zero-based number while
// rows and columns count from 1. SheetDoc turns a sheet number into the document and its sheetData
// element, and measuring, clearing and column widths all go through it. A change is made in the
// tree and then marked dirty, since SaveAs writes only dirty parts. AddSheet hands a finished
// document to RegisterWorksheet, which ties it into the workbook. The sheets vector must keep the
// order of the sheet elements in the workbook part, because RenameSheet finds its element by
// counting.
Status Workbook::Impl::SheetDoc(int sheet, pugi::xml_document*& doc, pugi::xml_node& data) {
  if (sheet < 0 || sheet >= static_cast<int>(sheets.size()))
    return Fail("No sheet number " + std::to_string(sheet + 1));
  if (!sheets[sheet].worksheet) return Fail("Sheet \"" + sheets[sheet].name + "\" is not a worksheet");
  Status s = Xml(sheets[sheet].part, doc);
  if (!s.ok()) return s;
  if (!Is(Root(*doc), "worksheet")) return Fail("The workbook is damaged: " + sheets[sheet].part);
  data = Child(Root(*doc), "sheetData");
  if (!data) {
    // Callers can rely on data being a real node after success. The added element is not marked
    // dirty here: a caller that only reads, as UsedRange does, causes no write, and one that
    // changes something marks the document itself.
    data = InsertOrdered(Root(*doc), Q(Root(*doc), "sheetData"),
                         {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"});
  }
  return Status::OK();
}

// The caller must have checked the name, as neither its form nor a duplicate is tested here. The
// document is owned by this call from the start, so it is destroyed if a step fails before it is
// stored. index is set only on success.
Status Workbook::Impl::RegisterWorksheet(std::unique_ptr<pugi::xml_document> doc, const std::string& name, int& index) {
  const std::string part = UnusedPart("xl/worksheets/sheet", ".xml");
  std::string relType = std::string(kRelTypeBase) + "worksheet";
  pugi::xml_document* wbRels = nullptr;
  Status s = Rels(workbookPart, wbRels, true);
  if (!s.ok()) return s;
  // Relationship types exist in a transitional and a strict spelling, so the type of a worksheet
  // already present is reused to match the workbook.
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
  // The part exists again, so its name must not stay among the entries SaveAs deletes.
  removed.erase(part);
  xml[part] = XmlPart{std::move(doc), true};

  pugi::xml_document* wb = nullptr;
  s = Xml(workbookPart, wb);
  if (!s.ok()) return s;
  pugi::xml_node list = Child(Root(*wb), "sheets");
  // Sheet ids must be unique but need not be consecutive or in order: 1, 5 and 3 give 6 for the
  // new sheet.
  int maxId = 0;
  for (pugi::xml_node sh = list.first_child(); sh; sh = sh.next_sibling())
    if (Is(sh, "sheet")) maxId = std::max(maxId, IntAttr(sh, "sheetId", 0));
  // the relationships prefix declared on the root, else one declared here
  std::string relPrefix;
  // Adding 6 skips "xmlns:", so a declaration named xmlns:rel gives the prefix "rel" and the
  // attribute "rel:id" below.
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

// The position in out is the number a text cell stores, so the order of the items must be kept.
// The nodes point into the loaded document and hold no text of their own. A workbook without
// shared strings gives an empty list and success.
Status Workbook::Impl::SharedStrings(std::vector<pugi::xml_node>& out) {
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

// Joins plain text with the text of each rich text run, in document order. Phonetic hints sit in
// other child elements and are therefore left out.
std::string Workbook::Impl::ItemText(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node k = item.first_child(); k; k = k.next_sibling()) {
    if (Is(k, "t")) text += k.text().get();
    if (Is(k, "r")) text += Child(k, "t").text().get();
  }
  return text;
}

// Measures from the first row with a cell to the last, gaps included: cells in rows 3 and 7 only
// give rowCount 5 and lastRow 7. With no cells and no merged ranges both stay 0.
Status Workbook::UsedRange(int sheet, int& rowCount, int& lastRow) {
  rowCount = lastRow = 0;
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = impl_->SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  int first = 0, prev = 0;
  for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
    if (!Is(r, "row")) continue;
    // A row without a number follows the one before it. prev also moves on for rows without cells,
    // or the rows after them would be counted too low.
    const int n = IntAttr(r, "r", prev + 1);
    prev = n;
    if (!Child(r, "c")) continue;
    if (first == 0 || n < first) first = n;
    lastRow = std::max(lastRow, n);
  }
  // the rows a merged range covers are taken too, though only its first cell is stored
  for (pugi::xml_node mc = Child(Child(Root(*doc), "mergeCells"), "mergeCell"); mc; mc = mc.next_sibling()) {
    // With cells only in row 2 and a merged range A2:B5, lastRow becomes 5 and rowCount 4.
    int r0 = 0, r1 = 0;
    if (!Is(mc, "mergeCell") || !ParseRangeRows(mc.attribute("ref").value(), r0, r1)) continue;
    if (first == 0 || r0 < first) first = r0;
    lastRow = std::max(lastRow, r1);
  }
  rowCount = first == 0 ? 0 : lastRow - first + 1;
  return Status::OK();
}

Status Workbook::RenameSheet(int sheet, const std::string& name) {
  Impl& m = *impl_;
  if (sheet < 0 || sheet >= SheetCount()) return m.Fail("No sheet number " + std::to_string(sheet + 1));
  if (Status valid = CheckSheetName(name); !valid.ok()) return valid;
  // The search may find this same sheet, which is no duplicate, so a sheet can be given its own
  // name again.
  const int other = SheetIndex(name);
  if (other >= 0 && other != sheet) return Status::Error("A sheet named \"" + name + "\" already exists");
  pugi::xml_document* wb = nullptr;
  Status s = m.Xml(m.workbookPart, wb);
  if (!s.ok()) return s;
  // Only sheet elements are counted, which keeps i in step with the sheets vector when other nodes
  // stand between them.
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

// Whole rows are removed, so their heights and styles go with the cells, while the column
// definitions stay.
Status Workbook::ClearSheet(int sheet) {
  Impl& m = *impl_;
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = m.SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  while (pugi::xml_node first = data.first_child()) data.remove_child(first);
  m.MarkDirty(doc);
  // The calculation chain lists cells with formulas, and would still name the ones just removed.
  return m.DropCalcChain();
}

Status Workbook::SetColumnWidth(int sheet, int col, double width) {
  Impl& m = *impl_;
  if (col < 1 || col > 16384) return m.Fail("Column outside the sheet");
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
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
    // For column 4 in a range 2 to 6, copies become 2 to 3 and 5 to 6 and the original shrinks to
    // 4. The copies are taken before the original is narrowed, and keep its other attributes.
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
    // Entries run in ascending order, so the first one starting past the column marks where a new
    // entry belongs.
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

}  // namespace umbra::xlsx
