// A workbook to append to, with one part replaced by the input (its first
// byte chooses which; the last choice takes the input as the whole file):
// opening, reading every sheet, cell writes, a note and a save must end
// without a crash, a workbook that opened must open again after its save,
// and what Open lets through lies within the sheet. Parts are packed
// uncompressed so that the input reaches the XML readers rather than a
// checksum.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xlsx/workbook.h"

namespace {

struct Part {
  const char* name;
  const char* text;
};

// A small workbook with every part the editor reads or changes on an append.
const Part kParts[] = {
    {"[Content_Types].xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
     "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
     "ContentType=\"application/xml\"/><Default Extension=\"vml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/><Override "
     "PartName=\"/xl/workbook.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
     "PartName=\"/xl/worksheets/sheet1.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
     "PartName=\"/xl/styles.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/><Override "
     "PartName=\"/xl/comments1.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/></Types>"},
    {"_rels/.rels",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
     "Target=\"xl/workbook.xml\"/></Relationships>"},
    {"xl/workbook.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
     "name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets><calcPr calcId=\"124519\"/></workbook>"},
    {"xl/_rels/workbook.xml.rels",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
     "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
     "Target=\"styles.xml\"/></Relationships>"},
    {"xl/styles.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"1\"><numFmt "
     "numFmtId=\"164\" formatCode=\"0.000\"/></numFmts><fonts count=\"1\"><font><sz val=\"11\"/><name "
     "val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
     "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border/></borders><cellStyleXfs "
     "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
     "count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"164\" "
     "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs><dxfs "
     "count=\"1\"><dxf><numFmt numFmtId=\"170\" formatCode=\"0.0\"/></dxf></dxfs></styleSheet>"},
    {"xl/worksheets/sheet1.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dimension "
     "ref=\"A1:C3\"/><cols><col min=\"1\" max=\"3\" width=\"12\" style=\"1\" customWidth=\"1\"/></cols>"
     "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c><c r=\"B1\" "
     "s=\"1\"><v>1.5</v></c></row><row r=\"3\" s=\"1\" customFormat=\"1\"><c r=\"A3\"><f>B1*2</f><v>3</v></c>"
     "<c r=\"C3\" s=\"0\"/></row></sheetData><mergeCells count=\"1\"><mergeCell ref=\"A5:C6\"/></mergeCells>"
     "<legacyDrawing r:id=\"rId1\"/></worksheet>"},
    {"xl/worksheets/_rels/sheet1.xml.rels",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
     "Target=\"../drawings/vmlDrawing1.vml\"/><Relationship Id=\"rId2\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
     "Target=\"../comments1.xml\"/></Relationships>"},
    {"xl/comments1.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><comments "
     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author>someone</author>"
     "</authors><commentList><comment ref=\"A1\" authorId=\"0\"><text><r><t>user note</t></r></text></comment>"
     "</commentList></comments>"},
    {"xl/drawings/vmlDrawing1.vml",
     "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
     "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" "
     "data=\"1\"/></o:shapelayout><v:shape id=\"_x0000_s1025\" type=\"#_x0000_t202\"><x:ClientData "
     "ObjectType=\"Note\"><x:Row>0</x:Row><x:Column>0</x:Column></x:ClientData></v:shape></xml>"},
};
constexpr std::size_t kPartCount = sizeof kParts / sizeof kParts[0];

// The package, with part `replaced` (if below kPartCount) given by bytes.
bool WritePackage(const char* path, std::size_t replaced, const std::string& bytes) {
  int err = 0;
  zip_t* z = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (std::size_t i = 0; i < kPartCount; ++i) {
    // libzip reads the buffers at zip_close: the input and the constants outlive it
    const char* text = i == replaced ? bytes.data() : kParts[i].text;
    const std::size_t len = i == replaced ? bytes.size() : std::strlen(kParts[i].text);
    zip_source_t* src = zip_source_buffer(z, text, len, 0);
    const zip_int64_t idx = src ? zip_file_add(z, kParts[i].name, src, ZIP_FL_OVERWRITE) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      zip_discard(z);
      return false;
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  return zip_close(z) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  char path[] = "/tmp/fuzz-workbook-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const std::size_t choice = data[0] % (kPartCount + 1);
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool written = false;
  if (choice == kPartCount) {
    written = ::write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
    ::close(fd);
  } else {
    ::close(fd);
    written = WritePackage(path, choice, rest);
  }
  std::unique_ptr<umbra::xlsx::Workbook> wb;
  if (written && umbra::xlsx::Workbook::Open(path, wb).ok()) {
    const int sheet = wb->FirstWorksheet();
    int last = 0;
    for (int i = 0; i < wb->SheetCount(); ++i) {
      int count = 0, lastRow = 0;
      if (!wb->UsedRange(i, count, lastRow).ok()) continue;
      // what Open let through is within the sheet
      if (lastRow < 0 || lastRow > umbra::xlsx::kMaxRows || count < 0 || count > lastRow) std::abort();
      std::string text, code;
      wb->GetText(i, 1, 1, text);
      wb->GetNumberFormat(i, 1, 1, code);
      if (i == sheet) last = lastRow;
    }
    int added = -1;
    if (wb->AddSheet("Fuzz", added).ok()) {
      wb->SetNumber(added, 2, 1, 0.5);
      wb->SetNumberFormat(added, 2, 1, "0.0%");
    }
    if (sheet >= 0 && last + 2 <= umbra::xlsx::kMaxRows) {
      wb->SetNumber(sheet, last + 2, 1, 44000.5);
      wb->SetNumberFormat(sheet, last + 2, 1, "dd-mmm-yy");
      wb->SetFormula(sheet, last + 2, 6, "=E2-C2");
      wb->SetText(sheet, last + 2, 3, "Sun not shining on selected face");
      wb->AddComment(sheet, last + 2, 2, "Solar Noon");
    }
    if (wb->Save().ok()) {
      std::unique_ptr<umbra::xlsx::Workbook> again;
      if (!umbra::xlsx::Workbook::Open(path, again).ok()) std::abort();
    }
  }
  ::unlink(path);
  return 0;
}
