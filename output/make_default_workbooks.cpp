// Build tool: writes the four data files delivered beside the programs into
// the folder given as its only argument:
//   DefaultShadStat1.xlsx / .xltx   one-group layout
//   DefaultShadStat2.xlsx / .xltx   two-group layout
// Each has one sheet: row 1 the CSV layout's headings (bold, frozen), column A
// "dd-mmm-yy" and column B "hh:mm" from row 2 down (column styles, which the
// writer gives to every new cell of those columns), the result columns "0.0%".
// The .xltx is the same package with the workbook part's content type
// changed to the template's. The output is byte-for-byte reproducible: fixed
// document dates and fixed ZIP entry times.
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// 1 January 2020, 00:00 UTC: a fixed date so that rebuilds give the same bytes.
constexpr time_t kFixedTime = 1577836800;

constexpr char kSheetMain[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr char kTemplateMain[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";

struct Layout {
  const char* base;
  std::vector<const char*> headings;
  std::vector<double> widths;
};

bool WriteWorkbook(const Layout& layout, const std::string& path) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (wb == nullptr) return false;
  lxw_doc_properties props{};
  char title[] = "Umbrascope results";
  props.title = title;
  props.created = kFixedTime;
  workbook_set_properties(wb, &props);

  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* heading = workbook_add_format(wb);
  format_set_bold(heading);
  format_set_align(heading, LXW_ALIGN_CENTER);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd-mmm-yy");
  lxw_format* time = workbook_add_format(wb);
  format_set_num_format(time, "hh:mm");
  lxw_format* pct = workbook_add_format(wb);
  format_set_num_format(pct, "0.0%");

  for (size_t c = 0; c < layout.headings.size(); ++c) {
    lxw_format* colFormat = c == 0 ? date : c == 1 ? time : pct;
    const auto col = static_cast<lxw_col_t>(c);
    worksheet_set_column(ws, col, col, layout.widths[c], colFormat);
    worksheet_write_string(ws, 0, col, layout.headings[c], heading);
  }
  worksheet_freeze_panes(ws, 1, 0);
  return workbook_close(wb) == LXW_NO_ERROR;
}

// Copies the workbook package into a template package.
bool MakeTemplate(const std::string& xlsx, const std::string& xltx) {
  FILE* in = std::fopen(xlsx.c_str(), "rb");
  if (in == nullptr) return false;
  std::string bytes;
  char buf[1 << 15];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
  std::fclose(in);
  const std::string tmp = xltx + ".part";
  FILE* out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !wrote) return false;

  int err = 0;
  zip_t* z = zip_open(tmp.c_str(), 0, &err);
  if (z == nullptr) return false;
  const zip_int64_t idx = zip_name_locate(z, "[Content_Types].xml", 0);
  std::string types;
  bool ok = false;
  if (idx >= 0) {
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0)) {
      zip_int64_t got;
      while ((got = zip_fread(f, buf, sizeof buf)) > 0) types.append(buf, static_cast<size_t>(got));
      zip_fclose(f);
      const size_t at = types.find(kSheetMain);
      if (at != std::string::npos) {
        types.replace(at, std::strlen(kSheetMain), kTemplateMain);
        ok = true;
      }
    }
  }
  // zip_close reads the buffer, so it lives until then
  if (ok) {
    zip_source_t* src = zip_source_buffer(z, types.data(), types.size(), 0);
    ok = src != nullptr && zip_file_replace(z, static_cast<zip_uint64_t>(idx), src, 0) == 0;
    if (!ok && src != nullptr) zip_source_free(src);
    ok = ok && zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), kFixedTime, 0) == 0;
  }
  if (!ok) {
    zip_discard(z);
    std::remove(tmp.c_str());
    return false;
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    std::remove(tmp.c_str());
    return false;
  }
  return std::rename(tmp.c_str(), xltx.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // libxlsxwriter stamps entries with the local time; a fixed zone keeps them fixed
  setenv("TZ", "UTC", 1);
  tzset();

  const Layout layouts[] = {
      {"DefaultShadStat1", {"Date", "Time", "%Shaded"}, {11, 8, 12}},
      {"DefaultShadStat2",
       {"Date", "Time", "Group1 %Shaded", "Group2 %Shaded", "Combined %Shaded", "Surface %Increase"},
       {11, 8, 16, 16, 18, 18}},
  };
  for (const Layout& l : layouts) {
    const std::string xlsx = dir + l.base + ".xlsx";
    const std::string xltx = dir + l.base + ".xltx";
    if (!WriteWorkbook(l, xlsx) || !MakeTemplate(xlsx, xltx)) {
      std::fprintf(stderr, "error: could not write %s / %s\n", xlsx.c_str(), xltx.c_str());
      return 1;
    }
  }
  return 0;
}
