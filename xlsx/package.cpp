// The ZIP package: reading entries, the parsed parts, content types and
// relationships; opening a workbook and its list of sheets.
#include "xlsx/internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/fileutil.h"

namespace umbra::xlsx {

// The result is the spelling to use as a key in xml and raw, so that one part is not loaded twice
// under names that differ in case. Parts in memory match exactly here; only the archive is
// searched without case.
std::string Workbook::Impl::EntryName(const std::string& part) const {
  if (xml.count(part) || raw.count(part)) return part;
  // This comes before the archive lookup because the open archive still holds a dropped entry.
  if (removed.count(part)) return "";
  const zip_int64_t idx = zip_name_locate(zip, part.c_str(), ZIP_FL_NOCASE);
  if (idx < 0) return "";
  const char* n = zip_get_name(zip, static_cast<zip_uint64_t>(idx), 0);
  return n ? n : "";
}

// Wider than EntryName: parts in memory are compared without case too. A new part
// "xl/Comments1.xml" therefore blocks "xl/comments1.xml", which keeps UnusedPart from giving out a
// name that differs only in case.
bool Workbook::Impl::PartExists(const std::string& part) const {
  if (xml.count(part) || raw.count(part)) return true;
  for (const auto& [k, v] : xml)
    if (Lower(k) == Lower(part)) return true;
  for (const auto& [k, v] : raw)
    if (Lower(k) == Lower(part)) return true;
  return !EntryName(part).empty();
}

// Bytes in raw win over the archive. Edits to a parsed tree in xml do not show up here. The name
// must be spelled exactly, as EntryName returns it, and after a failure out may hold part of the
// data.
Status Workbook::Impl::ReadEntry(const std::string& name, std::string& out) const {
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
  // libzip sets the valid bit when the size is known. This refuses an oversized part before any of
  // it is unpacked.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes)
    return Fail("The workbook part " + name + " is too large");
  zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(idx), 0);
  if (!f) return Fail("The workbook is damaged: cannot read " + name);
  out.clear();
  char buf[1 << 16];
  for (;;) {
    // A negative count is a read error and 0 is the end of the entry. Every way out has to close
    // f.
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

// A part is parsed once and then served from xml, so all callers edit the same tree. The pointer
// stays good until the part is erased or replaced in the map, and it is null after a failure.
Status Workbook::Impl::Xml(const std::string& part, pugi::xml_document*& doc, bool mustExist) {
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
  // The document enters the map only after it has parsed, so a damaged part never counts as
  // loaded. load_buffer made its own copy, which is why bytes may go out of scope.
  doc = d.get();
  xml[name].doc = std::move(d);
  return Status::OK();
}

// The new part starts dirty, and a document already held under this name is destroyed, along with
// any pointers to it. The relationship and content type are left to the caller.
pugi::xml_document* Workbook::Impl::NewXml(const std::string& part, const char* rootName, const char* ns) {
  auto d = std::make_unique<pugi::xml_document>();
  pugi::xml_node root = d->append_child(rootName);
  root.append_attribute("xmlns") = ns;
  // The address is taken before the move empties d; the document itself does not move.
  pugi::xml_document* p = d.get();
  removed.erase(part);
  xml[part] = XmlPart{std::move(d), true};
  return p;
}

// Editing a tree does not set its flag, so each change needs this call. The document is found by
// address, and one that is not in xml is ignored.
void Workbook::Impl::MarkDirty(const pugi::xml_document* doc) {
  for (auto& [name, p] : xml)
    if (p.doc.get() == doc) p.dirty = true;
}

// With create false, a part without relationships gives OK and a null doc, so callers have to test
// both.
Status Workbook::Impl::Rels(const std::string& part, pugi::xml_document*& doc, bool create) {
  const std::string relsName = RelsPathOf(part);
  Status s = Xml(relsName, doc, false);
  if (!s.ok() || doc || !create) return s;
  doc = NewXml(relsName, "Relationships", kPkgRelNs);
  return Status::OK();
}

// Finding nothing is not an error: target is empty, the result OK and id untouched. The first
// match wins, and target may name a part that has no entry.
Status Workbook::Impl::FindRel(const std::string& part, const std::string& typeTail, std::string& target,
                               std::string* id) {
  target.clear();
  pugi::xml_document* rels = nullptr;
  Status s = Rels(part, rels, false);
  if (!s.ok() || !rels) return s;
  for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling()) {
    if (!Is(r, "Relationship")) continue;
    // Comparing only the tail accepts both the transitional and the strict form of the type. The
    // slash keeps "styles" from matching a type that ends in "tableStyles".
    if (!EndsWith(r.attribute("Type").value(), "/" + typeTail)) continue;
    // An external target is an address outside the package, not a part name.
    if (std::strcmp(r.attribute("TargetMode").value(), "External") == 0) continue;
    target = ResolveTarget(DirOf(part), r.attribute("Target").value());
    if (id) *id = r.attribute("Id").value();
    return Status::OK();
  }
  return Status::OK();
}

// Unlike in FindRel, a missing relationship is an error here, because the id was read from an
// element that depends on it.
Status Workbook::Impl::RelTargetById(const std::string& part, const std::string& id, std::string& target,
                                     std::string& type) {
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

Status Workbook::Impl::AddRel(const std::string& part, const std::string& type, const std::string& targetPart,
                              std::string& id) {
  pugi::xml_document* rels = nullptr;
  Status s = Rels(part, rels, true);
  if (!s.ok()) return s;
  std::set<std::string> ids;
  for (pugi::xml_node r = Root(*rels).first_child(); r; r = r.next_sibling())
    if (Is(r, "Relationship")) ids.insert(r.attribute("Id").value());
  // The lowest free number is taken: with rId1 and rId3 present, the new id is rId2.
  int n = 1;
  while (ids.count("rId" + std::to_string(n))) ++n;
  id = "rId" + std::to_string(n);
  pugi::xml_node rel = Root(*rels).append_child(Q(Root(*rels), "Relationship").c_str());
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = type.c_str();
  // The target is written relative to the owner's folder: from xl/worksheets/sheet1.xml to
  // xl/comments1.xml it is "../comments1.xml".
  rel.append_attribute("Target") = RelativeTarget(DirOf(part), targetPart).c_str();
  MarkDirty(rels);
  return Status::OK();
}

Status Workbook::Impl::AddOverride(const std::string& part, const char* contentType) {
  pugi::xml_document* ct = nullptr;
  Status s = Xml(kContentTypes, ct);
  if (!s.ok()) return s;
  pugi::xml_node root = Root(*ct);
  const std::string partName = "/" + part;
  // A part may have only one Override, so an existing entry is changed rather than joined by a
  // second. Part names are compared without case.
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

// Only the file's extension is lowered, so ext must be passed in lower case. A Default already
// there is kept whatever its content type.
Status Workbook::Impl::EnsureDefault(const char* ext, const char* contentType) {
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

// The name is not reserved. The caller has to register the part or add a relationship to it before
// asking again, or the same name comes back.
std::string Workbook::Impl::UnusedPart(const std::string& stem, const std::string& ext) const {
  for (int n = 1;; ++n) {
    const std::string p = stem + std::to_string(n) + ext;
    if (!PartExists(p) && !Targeted(p)) return p;
  }
}

bool Workbook::Impl::Targeted(const std::string& part) const {
  const std::string want = Lower(part);
  for (const auto& [name, p] : xml) {
    // For "xl/worksheets/_rels/sheet1.xml.rels" the folder is "xl/worksheets/"; for "_rels/.rels"
    // it is empty, the root of the package.
    const size_t rels = name.rfind("_rels/");
    if (!EndsWith(name, ".rels") || rels == std::string::npos || !p.doc) continue;
    const std::string baseDir = name.substr(0, rels);  // the folder of the part they belong to
    for (pugi::xml_node r = Root(*p.doc).first_child(); r; r = r.next_sibling()) {
      if (!Is(r, "Relationship") || std::strcmp(r.attribute("TargetMode").value(), "External") == 0) continue;
      if (Lower(ResolveTarget(baseDir, r.attribute("Target").value())) == want) return true;
    }
  }
  return false;
}

Status Workbook::Impl::CheckRelIds(const std::string& part) {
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

// The position in this list is the sheet index that the public methods take, so it follows the
// document order.
Status Workbook::Impl::LoadSheets() {
  sheets.clear();
  pugi::xml_document* wb = nullptr;
  Status s = Xml(workbookPart, wb);
  if (!s.ok()) return s;
  // This must precede the lookups below: RelTargetById takes the first match, which is only
  // certain when ids are unique.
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
    // Other kinds, such as chart sheets, stay in the list so that the indexes match the workbook,
    // but are not marked as worksheets.
    info.worksheet = EndsWith(type, "/worksheet");
    // a new sheet's id is one above the largest
    long long id = 0;
    // A missing sheetId passes. One that is not plain digits, or is above the limit, is refused.
    // The parsed value serves only this check.
    if (pugi::xml_attribute a = sh.attribute("sheetId"); a && !ParseUnsigned(a.value(), kMaxUserId, id))
      return Fail("The workbook is damaged: sheet \"" + info.name + "\" has the id \"" + a.value() +
                  "\", not a number from 1 to " + std::to_string(kMaxUserId));
    sheets.push_back(info);
  }
  if (sheets.empty()) return Fail("The workbook is damaged: it has no sheets");
  return Status::OK();
}

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
Workbook::~Workbook() = default;

// The order matters: the archive, the workbook part, its sheets, then Vet, which works on what was
// loaded before it. out is set only at the end, so after a failure it is null and the archive is
// discarded with wb.
Status Workbook::Open(const std::string& path, std::unique_ptr<Workbook>& out) {
  out.reset();
  std::unique_ptr<Workbook> wb(new Workbook());
  wb->path_ = path;
  Impl& m = *wb->impl_;
  // Fail adds this path to its messages, so it is set before the first check.
  m.path = path;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return m.Fail("Cannot open the workbook: " + SystemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return m.Fail("Cannot open the workbook: not a file");
  Status s = m.Reopen();
  if (!s.ok()) return s;

  // Nothing here uses ct. Loading it now makes a missing or damaged content type list fail at
  // opening instead of at the first edit.
  pugi::xml_document* ct = nullptr;
  s = m.Xml(kContentTypes, ct);
  if (!s.ok()) return s;
  std::string docPart;
  // The empty part name stands for the package itself, whose relationships are in _rels/.rels.
  s = m.FindRel("", "officeDocument", docPart);
  if (!s.ok()) return s;
  if (docPart.empty()) return m.Fail("The workbook is damaged: it names no workbook part");
  // Relationship lookups build on this name, so it takes the archive's spelling, not that of the
  // target.
  m.workbookPart = m.EntryName(docPart);
  if (m.workbookPart.empty()) return m.Fail("The workbook lacks its part " + docPart);
  pugi::xml_document* wbDoc = nullptr;
  s = m.Xml(m.workbookPart, wbDoc);
  if (!s.ok()) return s;
  // Other Office documents have an officeDocument relationship too; the root element tells them
  // apart.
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

// Sheet names are compared without case; -1 means there is no such sheet.
int Workbook::SheetIndex(const std::string& name) const {
  for (size_t i = 0; i < impl_->sheets.size(); ++i)
    if (Lower(impl_->sheets[i].name) == Lower(name)) return static_cast<int>(i);
  return -1;
}

// The first sheet may be of another kind, so the result can be above 0; -1 means there is no
// worksheet.
int Workbook::FirstWorksheet() const {
  for (size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].worksheet) return static_cast<int>(i);
  return -1;
}

}  // namespace umbra::xlsx
