// Saving: the changed parts written into a copy of the opened file, which
// replaces the destination only when complete (through core's AtomicFile).
#include "xlsx/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fileutil.h"

namespace umbra::xlsx {

Status Workbook::Impl::Reopen() {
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
  // AtomicFile's errors end in ": <target>"; the message names dest instead
  const auto failed = [&](const Status& s) {
    const std::string suffix = ": " + target;
    std::string text = s.message();
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
      text.resize(text.size() - suffix.size());
    return fail("Cannot save the workbook: " + text);
  };
  // removes the temporary file on every failure
  AtomicFile file(target);
  if (Status made = file.Open(); !made.ok()) return fail("Cannot save the workbook: " + made.message());
  {
    const int fd = ::open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Cannot save the workbook: " + SystemErrorText(errno));
    std::string buf(1 << 16, '\0');
    Status copied;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        copied = Status::Error(SystemErrorText(errno));
        break;
      }
      if (n == 0) break;
      copied = file.Write(buf.substr(0, static_cast<size_t>(n)));
      if (!copied.ok()) break;
    }
    ::close(fd);
    if (!copied.ok()) return failed(copied);
  }
  const std::string& temp = file.tempPath();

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

  // the file under the temporary name is libzip's now: lock it in turn, then
  // sync it and rename it over the target
  if (Status s = file.Reopen(); !s.ok()) return failed(s);
  if (Status s = file.Commit(); !s.ok()) return failed(s);
  m.path = dest;
  path_ = dest;

  for (auto& [name, p] : m.xml) p.dirty = false;
  for (auto& [name, p] : m.raw) p.dirty = false;
  m.removed.clear();
  return m.Reopen();
}

}  // namespace umbra::xlsx
