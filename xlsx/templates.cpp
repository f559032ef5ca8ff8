// A new sheet made from the first sheet of a template workbook.
#include "xlsx/internal.h"

#include <cstring>

namespace umbra::xlsx {

// Copies the template's first worksheet into this workbook as a new sheet. Everything the copy
// refers to by number belongs to the template, so its cell formats are first merged into our style
// sheet and recorded in xfMap, and its shared strings are gathered. The sheet's XML is then
// duplicated, stripped of elements that depend on other parts, and rewritten to use our style
// indexes and inline text. Registering it under an unused name comes last, so an error before that
// adds no sheet, though styles may already have been merged in memory.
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
      // An explicit stack walks the whole subtree, and elements under some other prefix keep their
      // names.
      std::vector<pugi::xml_node> stack{n};
      while (!stack.empty()) {
        pugi::xml_node e = stack.back();
        stack.pop_back();
        if (e.type() != pugi::node_element) continue;
        if (PrefixOf(e) == tp) e.set_name((wp + LocalName(e.name())).c_str());
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) stack.push_back(c);
      }
    };
    // Returns our index for the template's entry. The prefix must be changed before the search,
    // because FindOrAppend compares text and would miss an equal entry spelled with another
    // prefix. An index the template doesn't have becomes 0, the default entry.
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
      // Custom ids have meaning only within one workbook, so the format goes across by its code:
      // the template's 164 may be a date where ours is a currency, and the date then gets another
      // id here.
      if (pugi::xml_attribute a = xf.attribute("numFmtId"))
        a.set_value(m.FormatId(wroot, t.FormatCode(troot, a.as_int())));
      // named cell styles are not carried over
      if (pugi::xml_attribute a = xf.attribute("xfId")) a.set_value(0);
      pugi::xml_node wxfs = Impl::StyleList(wroot, "cellXfs");
      // Without a default entry first, the template's first format would land at index 0 and apply
      // to each cell here that names no style.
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
  // These nodes belong to the template, which stays open until this method returns, so they must
  // be copied and not kept.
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
  // A deep copy, so the new sheet doesn't depend on the template's document.
  doc->reset(*tplDoc);
  pugi::xml_node root = Root(*doc);
  // parts the template's relationships point at are not carried over
  for (const char* drop : {"drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects",
                           "controls", "tableParts", "hyperlinks", "webPublishItems"})
    while (pugi::xml_node n = Child(root, drop)) root.remove_child(n);
  // A second selected tab would group the sheets, and an edit to one would then reach the other.
  for (pugi::xml_node v = Child(Child(root, "sheetViews"), "sheetView"); v; v = v.next_sibling())
    v.remove_attribute("tabSelected");
  // With xfMap holding 0, 7 and 0, style 1 becomes 7 and style 2 loses its attribute, since 0 is
  // the default anyway. Indexes outside the map are treated as 0.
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
      // Only shared strings need converting, as other cells carry their value themselves.
      if (std::strcmp(c.attribute("t").value(), "s") != 0) continue;
      // The index is read before the cell is cleared. A missing one reads as -1, which like one
      // past the end leaves the cell with empty text.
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
  // With three sheets the first try is Sheet4, then Sheet5 and so on until a name is free.
  for (int n = SheetCount() + 1;; ++n) {
    name = "Sheet" + std::to_string(n);
    if (SheetIndex(name) < 0) break;
  }
  return m.RegisterWorksheet(std::move(doc), name, index);
}

}  // namespace umbra::xlsx
