// Notes: the comments part of a sheet and the VML drawing that shows them.
#include "xlsx/internal.h"

#include <algorithm>
#include <cstring>

namespace umbra::xlsx {

// A note lives in two places: its text in the comments part, its box in the VML drawing. Both are
// updated here, and a note already on the cell is replaced. The cell itself is created first if it
// is missing.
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
    // A new part needs its document, a relationship from the sheet and a content type. The name is
    // chosen before NewXml registers it.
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
  // The schema wants authors ahead of commentList, hence the prepend here and the insertion after
  // authors below.
  if (!authors) authors = croot.prepend_child(Q(croot, "authors").c_str());
  // authorId is the zero-based position among the author elements. If no match is found it ends as
  // their count, which is the position of the author appended next: after two others, 2.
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
    // The next sibling is taken first because removing c ends its links.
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
  // VML counts rows and columns from 0, so B5 is row 4, column 1.
  const std::string rowText = std::to_string(row - 1), colText = std::to_string(col - 1);
  std::string vml;
  int shapeBase = 0;
  {
    pugi::xml_document* wb = nullptr;
    s = m.Xml(m.workbookPart, wb);
    if (!s.ok()) return s;
    // i counts sheet elements in the order LoadSheets lists them, so it lines up with the index
    // sheet.
    int i = 0;
    for (pugi::xml_node sh = Child(Root(*wb), "sheets").first_child(); sh; sh = sh.next_sibling())
      if (Is(sh, "sheet") && i++ == sheet) shapeBase = IntAttr(sh, "sheetId", sheet + 1);
  }
  if (!vmlPart.empty() && !m.EntryName(vmlPart).empty()) {
    // From here on the archive's own spelling is used, so that the bytes stored in raw at the end
    // replace that entry.
    vmlPart = m.EntryName(vmlPart);
    s = m.ReadEntry(vmlPart, vml);
    if (!s.ok()) return s;
  } else {
    // A drawing that is named but has no entry keeps its name and relationship; only its content
    // is made anew.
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
        // If xmlns:r is already bound to another namespace, r1, r2 and so on are tried until one
        // is free.
        for (int n = 1; sroot.attribute(("xmlns:" + rPrefix).c_str()); ++n) rPrefix = "r" + std::to_string(n);
        sroot.append_attribute(("xmlns:" + rPrefix).c_str()) = kRelNs;
      }
      // The names listed are those that the worksheet schema puts before legacyDrawing; a wrong
      // position would break the schema's order.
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
  // The box holds no note text, so one already placed at this cell is kept and only a missing one
  // is added.
  if (vml.find(where) == std::string::npos) {
    const size_t end = vml.rfind("</xml>");
    if (end == std::string::npos) return m.Fail("The workbook is damaged: " + vmlPart);
    std::string add;
    // Each shape refers to this shapetype by id, so the drawing needs it once, ahead of the first
    // shape.
    if (vml.find("_x0000_t202") == std::string::npos)
      add += "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
             "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
             "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    // shape ids must be unique within the drawing
    long maxShape = 0;
    if (!Impl::MaxShapeId(vml, maxShape)) return m.Fail("The workbook is damaged: " + vmlPart);
    // Ids start in a block of 1024 per sheet id. For sheet id 3 an empty drawing gives 3073 as the
    // first id; if 3075 is already used, the next is 3076.
    maxShape = std::max(maxShape, 1024L * shapeBase);
    // The anchor lists left column, top row, right column and bottom row, each followed by an
    // offset. For B5 it is 2, 15, 3, 10, 4, 15, 7, 4: counted from 0, the box starts in column C,
    // one row above the cell. The clamp keeps row 1 from giving -1.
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
  // The name must leave removed, or the part would be listed as both dropped and changed.
  m.removed.erase(vmlPart);
  m.raw[vmlPart] = Impl::RawPart{vml, true};
  return Status::OK();
}

}  // namespace umbra::xlsx
