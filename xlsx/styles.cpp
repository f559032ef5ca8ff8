// Styles: number formats and the cell formats that use them.
#include "xlsx/internal.h"

#include <algorithm>
#include <cstring>

namespace umbra::xlsx {

// Keeps the style sheet's lists and finds or adds the entries that give a cell its number format.
// A cell stores an index into cellXfs, and that xf entry names a number format by id, so setting a
// format means resolving the code to an id and then finding or appending an xf that uses it.
// Entries are appended and existing ones left alone, because their positions are what cells refer
// to. StyleWithFormat drives this chain and remembers its results in formatCache, while
// GetNumberFormat follows the links the other way without creating anything in the style sheet.
Status Workbook::Impl::Styles(pugi::xml_document*& doc) {
  if (stylesPart.empty()) {
    // a workbook without styles gets the minimal style sheet
    stylesPart = UnusedPart("xl/styles", ".xml");
    // The plain name is preferred when it is free, and the numbered one is kept otherwise.
    if (stylesPart == "xl/styles1.xml" && !PartExists("xl/styles.xml")) stylesPart = "xl/styles.xml";
    doc = NewXml(stylesPart, "styleSheet", kMainNs);
    pugi::xml_node root = Root(*doc);
    pugi::xml_node fonts = root.append_child("fonts");
    fonts.append_attribute("count") = 1;
    pugi::xml_node font = fonts.append_child("font");
    font.append_child("sz").append_attribute("val") = 11;
    font.append_child("name").append_attribute("val") = "Calibri";
    pugi::xml_node fills = root.append_child("fills");
    // The first two fills are reserved by spreadsheet programs for none and gray125, so both must
    // be there in this order.
    fills.append_attribute("count") = 2;
    fills.append_child("fill").append_child("patternFill").append_attribute("patternType") = "none";
    fills.append_child("fill").append_child("patternFill").append_attribute("patternType") = "gray125";
    pugi::xml_node borders = root.append_child("borders");
    borders.append_attribute("count") = 1;
    borders.append_child("border");
    pugi::xml_node csx = root.append_child("cellStyleXfs");
    csx.append_attribute("count") = 1;
    csx.append_child("xf");
    // Entry 0 is the format of cells that name no style, so the list may not start out empty.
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

// The schema fixes the order of these lists, so a missing one goes after the last present list
// that precedes it in kOrder. For "fills" that is fonts, else numFmts, and with neither present it
// becomes the first child.
pugi::xml_node Workbook::Impl::StyleList(pugi::xml_node root, const char* local) {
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

// Counts the elements themselves, so a wrong or absent count attribute in the opened file does no
// harm.
int Workbook::Impl::CountOf(pugi::xml_node list, const char* local) {
  int n = 0;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
    if (Is(c, local)) ++n;
  return n;
}

// The index counts from 0 among elements of this name only. A negative index or one past the end
// gives a null node, which callers test for.
pugi::xml_node Workbook::Impl::Nth(pugi::xml_node list, const char* local, int index) {
  int n = 0;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
    if (Is(c, local) && n++ == index) return c;
  return {};
}

void Workbook::Impl::UpdateCount(pugi::xml_node list, const char* local) {
  if (!list.attribute("count")) list.append_attribute("count");
  list.attribute("count").set_value(CountOf(list, local));
}

// Returns the zero-based position of an equal entry, or of the copy appended. Equality is by
// serialized text, so the same attributes in another order count as different and merely add an
// entry. After a search without a match, n equals the old number of entries, which is the new
// one's index.
int Workbook::Impl::FindOrAppend(pugi::xml_node list, const char* local, pugi::xml_node item) {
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

// The workbook's own definitions come before the built-in ones, and an id found in neither reads
// as "General".
std::string Workbook::Impl::FormatCode(pugi::xml_node root, int id) {
  for (pugi::xml_node f = Child(root, "numFmts").first_child(); f; f = f.next_sibling())
    if (Is(f, "numFmt") && IntAttr(f, "numFmtId", -1) == id) return f.attribute("formatCode").value();
  const char* b = BuiltinFormat(id);
  return b ? b : "General";
}

// Looks at every element carrying the attribute, not just the definitions, because an xf can use
// an id that numFmts doesn't define. Values that don't parse are passed over, and -1 means none
// was found.
long long Workbook::Impl::MaxNumFmtId(pugi::xml_node root) {
  long long maxId = -1, v = 0;
  ForEachElement(root, [&](pugi::xml_node n) {
    if (pugi::xml_attribute a = n.attribute("numFmtId");
        a && ParseUnsigned(a.value(), std::numeric_limits<int>::max(), v))
      maxId = std::max(maxId, v);
    return true;
  });
  return maxId;
}

// Tries the workbook's own codes, then the built-in ones, and only then adds a definition. Custom
// ids start at 164, hence the floor of 163: a highest id of 14 gives 164, and one of 170 gives
// 171.
int Workbook::Impl::FormatId(pugi::xml_node root, const std::string& code) {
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

// Gives the index of an xf like the one at style but with this number format. If style 3 is asked
// for among 12 entries and no equal one exists, out is 12 and entry 3 stays as it was.
Status Workbook::Impl::StyleWithFormat(int style, const std::string& code, int& out) {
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
  // A style index outside the list falls back to the default entry, which the step above has made
  // sure exists.
  if (!base) base = Nth(xfs, "xf", 0);
  // The change is made on a copy, since other cells may share the base entry.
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
  // The part is read directly and not through Styles, which would add a style sheet to the
  // workbook just for asking.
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
  // The cell is given its new index only once the entry exists, so a failed lookup leaves its old
  // style in place.
  if (!c.attribute("s")) c.append_attribute("s");
  c.attribute("s").set_value(style);
  return Status::OK();
}

}  // namespace umbra::xlsx
