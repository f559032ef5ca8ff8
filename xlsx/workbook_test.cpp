// The workbook editor on its own, on workbooks of other programs and on the
// default workbooks, checked with an independent reader (openpyxl through
// /usr/bin/python3) wherever the cells matter.
#include "xlsx/workbook.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "xlsx/test_workbooks.h"

namespace umbra {
namespace {

using testing::kDataDir;
using testing::kEditPart;
using testing::ListDir;
using testing::MakeForeignWorkbook;
using testing::ReadFile;

using XlsxWorkbookTest = testing::OpenpyxlTest;

// The layer on its own: a workbook without our template or our sheet layout.
TEST_F(XlsxWorkbookTest, LayerWritesCellsIntoAnyRowOrderAndKeepsStyles) {
  MakeForeignWorkbook(*this, file_, 1);
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  const int other = wb->SheetIndex("other");
  ASSERT_EQ(other, 1);
  int count = 0, last = 0;
  ASSERT_TRUE(wb->UsedRange(other, count, last).ok());
  EXPECT_EQ(count, 3);
  EXPECT_EQ(last, 3);
  // before, between and after existing rows and cells
  ASSERT_TRUE(wb->SetNumber(other, 2, 1, 7).ok());
  ASSERT_TRUE(wb->SetText(other, 1, 27, " padded ").ok());
  ASSERT_TRUE(wb->SetNumber(other, 2, 2, 0.25).ok());  // keeps its "0.000"
  ASSERT_TRUE(wb->SetFormula(other, 5, 1, "=B2*4").ok());
  ASSERT_TRUE(wb->SetNumberFormat(other, 5, 1, "0.0%").ok());
  std::string code;
  ASSERT_TRUE(wb->GetNumberFormat(other, 2, 2, code).ok());
  EXPECT_EQ(code, "0.000");
  ASSERT_TRUE(wb->AddComment(other, 1, 1, "Solar Noon").ok());
  ASSERT_TRUE(wb->AddComment(0, 1, 1, "replaced").ok());  // "Data" has a note there already
  ASSERT_TRUE(wb->Save().ok());
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Other"]
assert ws["A2"].value == 7 and ws["AA1"].value == " padded " and ws["B2"].value == 0.25
assert ws["B2"].number_format == "0.000" and ws["A1"].font.b and ws["A1"].value == "styled"
assert ws["A5"].value == "=B2*4" and ws["A5"].number_format == "0.0%" and ws["C3"].value == "=B2*2"
assert ws["A1"].comment.text == "Solar Noon"
assert wb["Data"]["A1"].comment.text == "replaced"
assert [c.comment is not None for c in wb["Data"]["A"]].count(True) == 1
)PY",
                     file_));
}

TEST_F(XlsxWorkbookTest, LayerAddsClearsAndReadsSheets) {
  MakeForeignWorkbook(*this, file_, 1);
  ASSERT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
dims = wb["Other"].column_dimensions["B"]
dims.min, dims.max, dims.width = 2, 4, 12
wb.save(sys.argv[1])
)PY",
                     file_));
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  const int other = wb->SheetIndex("Other");
  // texts openpyxl wrote (shared strings), a number and an empty cell
  const struct {
    int sheet, row, col;
    const char* text;
  } reads[] = {{0, 3, 1, "row 3"}, {other, 1, 1, "styled"}, {other, 2, 2, ""}, {other, 9, 9, ""}};
  for (const auto& r : reads) {
    std::string text = "stale";
    ASSERT_TRUE(wb->GetText(r.sheet, r.row, r.col, text).ok());
    EXPECT_EQ(text, r.text) << "sheet " << r.sheet << " row " << r.row << " col " << r.col;
  }

  {
    // libxlsxwriter's shared strings
    std::unique_ptr<xlsx::Workbook> def;
    ASSERT_TRUE(xlsx::Workbook::Open(kDataDir + "DefaultShadStat2.xlsx", def).ok());
    std::string text;
    ASSERT_TRUE(def->GetText(0, 1, 3, text).ok());
    EXPECT_EQ(text, "Group1 %Shaded");
  }

  int added = -1;
  for (const char* bad : {"other", "a/b", ""}) EXPECT_FALSE(wb->AddSheet(bad, added).ok()) << bad;
  EXPECT_EQ(wb->SheetCount(), 3);
  ASSERT_TRUE(wb->AddSheet("Fresh", added).ok());
  EXPECT_EQ(added, 3);
  ASSERT_TRUE(wb->SetText(added, 2, 2, "new text").ok());
  std::string text;
  ASSERT_TRUE(wb->GetText(added, 2, 2, text).ok());
  EXPECT_EQ(text, "new text");
  ASSERT_TRUE(wb->SetColumnWidth(added, 2, 20).ok());
  ASSERT_TRUE(wb->SetColumnWidth(other, 3, 25).ok());  // inside the B:D range
  ASSERT_TRUE(wb->ClearSheet(0).ok());
  ASSERT_TRUE(wb->Save().ok());
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Data", "Other", "Third", "Fresh"], wb.sheetnames
assert wb["Fresh"]["B2"].value == "new text" and wb["Fresh"].column_dimensions["B"].width == 20
dims = wb["Other"].column_dimensions
assert dims["A"].width == 30, dims["A"].width
assert (dims["B"].min, dims["B"].max, dims["B"].width) == (2, 2, 12), (dims["B"].min, dims["B"].max)
assert (dims["C"].min, dims["C"].max, dims["C"].width) == (3, 3, 25), (dims["C"].min, dims["C"].max)
assert (dims["D"].min, dims["D"].max, dims["D"].width) == (4, 4, 12), (dims["D"].min, dims["D"].max)
assert wb["Data"].max_row == 1 and wb["Data"]["A1"].value is None and wb["Other"]["A1"].value == "styled"
)PY",
                     file_));
}

TEST_F(XlsxWorkbookTest, PartsInUtf16AndLatin1AreReadAndWrittenBackAsUtf8) {
  struct Case {
    const char* encoding;
    bool accepted;
  } cases[] = {{"utf-16-le", true},    {"utf-16-be", true},    {"utf-8-sig", true}, {"latin-1", true},
               {"utf-16-junk", true}, {"utf-16-nobom", false}, {"cp1252", false}};
  const std::string src = kDataDir + "DefaultShadStat2.xlsx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // a sheet name outside ASCII shows that the text itself was decoded
    ASSERT_TRUE(Python(kEditPart, "'" + src + "' '" + file_ + "' xl/workbook.xml 'name=\"Sheet1\"' " +
                                      "'name=\"Blätter\"' " + c.encoding));
    const std::string before = ReadFile(file_);
    std::unique_ptr<xlsx::Workbook> wb;
    const Status opened = xlsx::Workbook::Open(file_, wb);
    if (!c.accepted) {
      ASSERT_FALSE(opened.ok());
      EXPECT_NE(opened.message().find("encoding"), std::string::npos) << opened.message();
      EXPECT_EQ(ReadFile(file_), before);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(wb->SheetNames(), std::vector<std::string>{"Blätter"});
    int added = -1;
    ASSERT_TRUE(wb->AddSheet("Zweite", added).ok());
    ASSERT_TRUE(wb->SetNumber(added, 2, 1, 4.5).ok());
    ASSERT_TRUE(wb->Save().ok());
    EXPECT_TRUE(Python(R"PY(
with zipfile.ZipFile(sys.argv[1]) as z:
    part = z.read("xl/workbook.xml")
    assert part.startswith(b'<?xml version="1.0" encoding="UTF-8"'), part[:60]
    assert "Blätter" in part.decode("utf-8")
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Blätter", "Zweite"] and wb["Zweite"]["A2"].value == 4.5, wb.sheetnames
)PY",
                       file_));
  }
}

TEST_F(XlsxWorkbookTest, NewFormatsTakeIdsAboveEveryIdInUse) {
  // ids only referred to: by a cell format (200) and by a conditional format (300)
  const std::string src = kDataDir + "DefaultShadStat2.xlsx";
  ASSERT_TRUE(Python(kEditPart, "'" + src + "' '" + dir_ + "/a.xlsx' xl/styles.xml '(<cellXfs count=\"5\">)' " +
                                    "'\\1<xf numFmtId=\"200\"/>' utf-8"));
  ASSERT_TRUE(Python(kEditPart, "'" + dir_ + "/a.xlsx' '" + file_ + "' xl/styles.xml '</cellXfs>' " +
                                    "'<xf numFmtId=\"0\"/></cellXfs><dxfs count=\"1\"><dxf><numFmt numFmtId=\"300\" "
                                    "formatCode=\"0.000\"/></dxf></dxfs>' utf-8"));
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  ASSERT_TRUE(wb->SetNumber(0, 2, 7, 0.5).ok());
  ASSERT_TRUE(wb->SetNumberFormat(0, 2, 7, "0.0000%").ok());
  ASSERT_TRUE(wb->Save().ok());
  EXPECT_TRUE(Python(R"PY(
import re
with zipfile.ZipFile(sys.argv[1]) as z:
    styles = z.read("xl/styles.xml").decode()
ids = re.findall(r'numFmtId="(\d+)" formatCode="0.0000%"', styles)
assert ids == ["301"], ids
assert openpyxl.load_workbook(sys.argv[1]).worksheets[0]["G2"].number_format == "0.0000%"
)PY",
                     file_));

  // no room above the largest id, and a cell that refers to a format the styles lack
  const std::pair<std::string, std::string> refused[] = {
      {"xl/styles.xml' 'numFmtId=\"166\"' 'numFmtId=\"2147483647\"", "too few ids are left above it"},
      {"xl/styles.xml' 'numFmtId=\"166\"' 'numFmtId=\"2147483646\"", "too few ids are left above it"},
      {"xl/workbook.xml' 'sheetId=\"1\"' 'sheetId=\"2147483647\"", "has the id \"2147483647\""},
      {"xl/worksheets/sheet1.xml' '<c r=\"A1\" s=\"4\"' '<c r=\"A1\" s=\"5\"", "cell format \"5\""},
      {"xl/styles.xml' 'fontId=\"1\"' 'fontId=\"2\"", "fonts number \"2\" of 2"},
  };
  for (const auto& [edit, why] : refused) {
    SCOPED_TRACE(why);
    ASSERT_TRUE(Python(kEditPart, "'" + src + "' '" + file_ + "' '" + edit + "' utf-8"));
    const std::string before = ReadFile(file_);
    const Status s = xlsx::Workbook::Open(file_, wb);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(why), std::string::npos) << s.message();
    EXPECT_EQ(ReadFile(file_), before);
  }
}

// A sheet whose notes drawing is a relationship to a part that is not there,
// named as a new comments part would be (found by the fuzz target): the new
// part must take another name, or the drawing reference finds the comments
// and the saved workbook no longer opens.
TEST_F(XlsxWorkbookTest, NewPartsAvoidNamesOfDanglingReferences) {
  ASSERT_TRUE(Python(R"PY(
src, dst = sys.argv[1:3]
rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships '
        'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" '
        'Type="http://example.com/unknown" Target="../comments1.xml"/></Relationships>')
with zipfile.ZipFile(src) as zi, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zo:
    for item in zi.infolist():
        data = zi.read(item.filename)
        if item.filename == "xl/worksheets/sheet1.xml":
            data = data.replace(b"</worksheet>", b'<legacyDrawing r:id="rId1"/></worksheet>')
        zo.writestr(item, data)
    zo.writestr("xl/worksheets/_rels/sheet1.xml.rels", rels)
)PY",
                     "'" + kDataDir + "DefaultShadStat2.xlsx' '" + file_ + "'"));
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  ASSERT_TRUE(wb->AddComment(0, 2, 2, "Solar Noon").ok());
  ASSERT_TRUE(wb->Save().ok());
  std::unique_ptr<xlsx::Workbook> again;
  const Status s = xlsx::Workbook::Open(file_, again);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(Python(R"PY(
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode()
    assert 'Target="../comments1.xml"' in rels and 'relationships/comments" Target="../comments2.xml"' in rels, rels
    assert b"Solar Noon" in z.read("xl/comments2.xml")
    assert b"<x:Row>1</x:Row><x:Column>1</x:Column>" in z.read("xl/comments1.xml"), "the drawing was not made"
assert openpyxl.load_workbook(sys.argv[1]).worksheets[0]["B2"].comment.text == "Solar Noon"
)PY",
                     file_));
}

// A save replaces the file the link names, keeps its permissions and leaves
// nothing else behind (a save without changes keeps every byte); SaveAs
// leaves the opened file and moves on to dest.
TEST_F(XlsxWorkbookTest, SaveReplacesTheLinkedFileKeepingItsPermissions) {
  const std::string real = dir_ + "/real.xlsx";
  MakeForeignWorkbook(*this, real, 1);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.xlsx", file_.c_str()), 0);
  const std::string original = ReadFile(real);
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  ::alarm(60);  // the save must not wait on a lock of its own
  ASSERT_TRUE(wb->Save().ok());
  ::alarm(0);
  EXPECT_EQ(ReadFile(real), original);
  ASSERT_TRUE(wb->SetText(0, 12, 1, "saved").ok());
  ASSERT_TRUE(wb->Save().ok());
  struct stat st{};
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"out.xlsx", "real.xlsx"}));
  std::string text;
  ASSERT_TRUE(wb->GetText(0, 12, 1, text).ok());  // usable after its save
  EXPECT_EQ(text, "saved");

  const std::string before = ReadFile(real);
  const std::string copy = dir_ + "/copy.xlsx";
  ASSERT_TRUE(wb->SetText(0, 13, 1, "only in the copy").ok());
  ASSERT_TRUE(wb->SaveAs(copy).ok());
  EXPECT_EQ(wb->path(), copy);
  EXPECT_EQ(ReadFile(real), before);
  std::unique_ptr<xlsx::Workbook> again;
  ASSERT_TRUE(xlsx::Workbook::Open(copy, again).ok());
  ASSERT_TRUE(again->GetText(0, 13, 1, text).ok());
  EXPECT_EQ(text, "only in the copy");
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"copy.xlsx", "out.xlsx", "real.xlsx"}));
}

// A save that cannot be completed (here: the file may not grow) leaves the
// file as it was, no temporary file, and a workbook that saves once it can.
TEST_F(XlsxWorkbookTest, FailedSaveLeavesTheFileAndNothingElse) {
  MakeForeignWorkbook(*this, file_, 1);
  const std::string before = ReadFile(file_);
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  for (int row = 20; row < 400; ++row) ASSERT_TRUE(wb->SetNumber(0, row, 3, row * 0.37).ok());

  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = saved;
  lim.rlim_cur = before.size() + 64;  // the copy of the original fits, the grown workbook does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  const Status s = wb->Save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("Cannot save the workbook: ", 0), 0u) << s.message();
  EXPECT_NE(s.message().find("(" + file_ + ")"), std::string::npos) << s.message();
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"}) << "temporary file left behind";

  ASSERT_TRUE(wb->Save().ok());
  std::unique_ptr<xlsx::Workbook> again;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, again).ok());
  int count = 0, last = 0;
  ASSERT_TRUE(again->UsedRange(0, count, last).ok());
  EXPECT_EQ(last, 399);
}

}  // namespace
}  // namespace umbra
