// Cells: finding or making a cell in its row, reading text, writing values.
#include "xlsx/internal.h"

#include <cctype>
#include <cmath>

namespace umbra::xlsx {

// Whitespace text and comments are kept by the parse flags, so the walk back steps over them to
// the last element. If that element has another name the result is null and the search goes no
// further, which sends the callers to their full scan.
pugi::xml_node Workbook::Impl::LastElement(pugi::xml_node parent, const char* local) {
  for (pugi::xml_node n = parent.last_child(); n; n = n.previous_sibling())
    if (n.type() == pugi::node_element) return Is(n, local) ? n : pugi::xml_node();
  return {};
}

// Rows stay in ascending order of r. The result is null only when the row is absent and create is
// false.
pugi::xml_node Workbook::Impl::FindRow(pugi::xml_node data, int row, bool create) {
  // rows are written in order: the common case is at the end
  if (pugi::xml_node last = LastElement(data, "row"); last && last.attribute("r")) {
    const int n = IntAttr(last, "r", 0);
    if (n == row) return last;
    // With a last row of 10, a request for 12 is settled here without a scan, while a request for
    // 7 falls through to the loop below.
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
    // A row without r stands one after the row before it: after r="3" it counts as 4.
    const int n = IntAttr(r, "r", prev + 1);
    // The implied number is written out, because a row inserted ahead of this one would otherwise
    // change it.
    if (!r.attribute("r")) r.append_attribute("r") = n;
    if (n == row) return r;
    // The first larger row marks the gap: with rows 2 and 9, row 5 goes in before 9.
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

// Only the column of the reference is used, so "C5" gives 3. Without a usable r the cell follows
// its left neighbour; a prev of 0 makes the first cell column 1.
int Workbook::Impl::CellColumn(pugi::xml_node c, int prev) {
  int r = 0, col = 0;
  if (ParseCellRef(c.attribute("r").value(), r, col)) return col;
  return prev + 1;
}

int Workbook::Impl::NewCellStyle(pugi::xml_node sheetRoot, pugi::xml_node rowNode, int col) {
  // A row's s counts only when customFormat is set; otherwise the column ranges decide. A range
  // with min 2, max 4 and style 7 gives 7 for column 3, and 0 results when no range covers the
  // column.
  if (rowNode.attribute("customFormat").as_bool() && rowNode.attribute("s")) return IntAttr(rowNode, "s", 0);
  pugi::xml_node cols = Child(sheetRoot, "cols");
  for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling())
    if (Is(c, "col") && IntAttr(c, "min", 0) <= col && col <= IntAttr(c, "max", 0)) return IntAttr(c, "style", 0);
  return 0;
}

pugi::xml_node Workbook::Impl::FindCell(pugi::xml_node sheetRoot, pugi::xml_node data, int row, int col, bool create) {
  pugi::xml_node rowNode = FindRow(data, row, create);
  if (!rowNode) return {};
  int prev = 0;
  pugi::xml_node before;
  // The last cell often settles the search. If it is F3, column 8 sets prev to -1, which skips the
  // scan and leaves before null so that the new cell is appended; column 6 returns it; column 2
  // needs the scan.
  if (pugi::xml_node last = LastElement(rowNode, "c"); last && last.attribute("r")) {
    int r = 0, n = 0;
    if (ParseCellRef(last.attribute("r").value(), r, n) && n < col) prev = -1;  // append
    else if (n == col) return last;
  }
  for (pugi::xml_node c = prev < 0 ? pugi::xml_node() : rowNode.first_child(); c; c = c.next_sibling()) {
    if (!Is(c, "c")) continue;
    const int n = CellColumn(c, prev);
    // As with rows, the implied position is fixed before an insertion can shift it.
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
  // Cells must stay in column order, so the new one goes before the first cell to its right, or at
  // the end when there is none.
  pugi::xml_node c = before ? rowNode.insert_child_before(qn.c_str(), before) : rowNode.append_child(qn.c_str());
  c.append_attribute("r") = CellName(row, col).c_str();
  const int style = NewCellStyle(sheetRoot, rowNode, col);
  if (style > 0) c.append_attribute("s") = style;
  return c;
}

// t, cm and vm describe the old content: a leftover t="s" would make a new number read as a shared
// string index. The r and s attributes stay.
void Workbook::Impl::ClearCell(pugi::xml_node c) {
  while (c.first_child()) c.remove_child(c.first_child());
  c.remove_attribute("t");
  c.remove_attribute("cm");
  c.remove_attribute("vm");
}

// The common way in for the setters and AddComment. The limits are the last row and column XFD.
// The document is marked dirty here, so callers can fill the cell without doing it themselves.
Status Workbook::Impl::CellForWrite(int sheet, int row, int col, pugi::xml_node& cell) {
  if (row < 1 || row > 1048576 || col < 1 || col > 16384) return Fail("Cell outside the sheet");
  pugi::xml_document* doc = nullptr;
  pugi::xml_node data;
  Status s = SheetDoc(sheet, doc, data);
  if (!s.ok()) return s;
  cell = FindCell(Root(*doc), data, row, col, true);
  MarkDirty(doc);
  return Status::OK();
}

// The chain's relationship, its entry and its content type go together, so that none is left
// pointing at a part that is gone. A workbook without a chain is left as it is.
Status Workbook::Impl::DropCalcChain() {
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
  // The entry name is looked up before the removal, since EntryName gives "" afterwards. The
  // parsed copy must go too: EntryName looks in xml before it looks in removed.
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

Status Workbook::Impl::SetFullCalcOnLoad() {
  pugi::xml_document* wb = nullptr;
  Status s = Xml(workbookPart, wb);
  if (!s.ok()) return s;
  pugi::xml_node calc = Child(Root(*wb), "calcPr");
  // The schema fixes the order of the workbook's children. With sheets present but none of the
  // three names after it, calcPr lands right behind sheets.
  if (!calc)
    calc = InsertOrdered(Root(*wb), Q(Root(*wb), "calcPr"),
                         {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
                          "functionGroups", "externalReferences", "definedNames"});
  if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
  calc.attribute("fullCalcOnLoad").set_value("1");
  MarkDirty(wb);
  return Status::OK();
}

// A missing cell, or one whose type is none of the three below, such as a number, gives OK with
// empty text. The lookup never creates a cell.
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
    // Here v holds an index into the shared strings. A missing v becomes -1, and an index outside
    // the list, such as 3 with three strings, leaves the text empty.
    const int i = Child(c, "v").text().as_int(-1);
    if (i >= 0 && i < static_cast<int>(sst.size())) text = Impl::ItemText(sst[static_cast<size_t>(i)]);
  }
  return Status::OK();
}

Status Workbook::SetNumber(int sheet, int row, int col, double value) {
  // A cell cannot hold NaN or infinity. Checking first means a refused value creates no cell.
  if (!std::isfinite(value)) return impl_->Fail("Not a finite number");
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  Impl::ClearCell(c);
  c.append_child(Q(c, "v").c_str()).text().set(FormatNumber(value).c_str());
  // The overwritten cell may have held a formula that the chain still lists.
  return impl_->DropCalcChain();
}

Status Workbook::SetFormula(int sheet, int row, int col, const std::string& formula) {
  if (formula.size() < 2 || formula[0] != '=') return impl_->Fail("Not a formula: " + formula);
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  Impl::ClearCell(c);
  // The file stores a formula without its equals sign: "=A1+B1" becomes A1+B1. No v is written, so
  // the result has to come from the recalculation requested below.
  c.append_child(Q(c, "f").c_str()).text().set(formula.c_str() + 1);
  s = impl_->DropCalcChain();
  if (!s.ok()) return s;
  return impl_->SetFullCalcOnLoad();
}

// The text is stored inside the cell, which leaves the shared string table and its indexes
// untouched.
Status Workbook::SetText(int sheet, int row, int col, const std::string& text) {
  pugi::xml_node c;
  Status s = impl_->CellForWrite(sheet, row, col, c);
  if (!s.ok()) return s;
  Impl::ClearCell(c);
  c.append_attribute("t") = "inlineStr";
  pugi::xml_node t = c.append_child(Q(c, "is").c_str()).append_child(Q(c, "t").c_str());
  // Without xml:space="preserve" a reader may drop the outer spaces. The cast is needed because
  // isspace is undefined for negative values, which bytes of UTF-8 text can be where char is
  // signed.
  if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                        std::isspace(static_cast<unsigned char>(text.back()))))
    t.append_attribute("xml:space") = "preserve";
  t.text().set(text.c_str());
  return impl_->DropCalcChain();
}

}  // namespace umbra::xlsx
