// Workbook output of the results writer, checked with an independent reader
// (openpyxl through /usr/bin/python3) wherever the cells matter.
#include "output/workbook_writer.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/datetime.h"
#include "core/test_support.h"
#include "output/summary_file.h"
#include "xlsx/test_workbooks.h"
#include "xlsx/workbook.h"

namespace umbra {
namespace {

using testing::kDataDir;
using testing::kEditPart;
using testing::ListDir;
using testing::MakeForeignWorkbook;
using testing::ReadFile;
using testing::WriteFile;

// The fixture for the tests below. dir_, file_ and Python() come from the base class: file_ is the
// workbook under test, out.xlsx inside dir_, unless a test points it elsewhere. Target() is public
// because the free helpers AppendWithSummary and Append call it on a fixture they receive by
// reference.
class WorkbookTest : public testing::OpenpyxlTest {
 public:
  // Builds the target from file_ as it is at the time of the call, so a test that reassigns file_
  // gets the new path from then on. With the defaults it describes a new workbook with no summary,
  // because the summary pointer stays null.
  WorkbookTarget Target(bool two, ExistingFileChoice existing = ExistingFileChoice::New, std::string sheet = "",
                        bool newSheet = false) {
    WorkbookTarget t;
    t.FileName = file_;
    t.dataDir = kDataDir;
    t.twoGroups = two;
    t.existing = existing;
    t.SheetName = std::move(sheet);
    t.newSheet = newSheet;
    // Solar-noon notes are on by default, so a row flagged solarNoon gets its note unless a test
    // clears this field in the returned struct.
    t.solarAnchor = true;
    return t;
  }
};

// Percentages are given here on a scale of 0 to 100, while the sheet holds fractions under a
// percent format: 12.5 passed in is checked as 0.125 in the cell. The result field keeps its
// default, and such a row is written with its numbers; tests that want a text instead set result
// themselves.
ResultRow Row(double t, double a, double b, double c, bool noon = false) {
  ResultRow r;
  r.time = t;
  r.pctA = a;
  r.pctB = b;
  r.pctTot = c;
  r.solarNoon = noon;
  return r;
}

// Dates are day counts with the time of day as the fraction, so kDay1 + 0.5 is noon. The Python
// checks spell these two dates out as 2021-03-03 and 2021-06-21, so a change here has to be made
// there too.
const double kDay1 = EncodeDate(2021, 3, 3);
const double kDay2 = EncodeDate(2021, 6, 21);

// Two dates: 09:05 (face not lit), 12:10 (solar noon), 15:15; then 10:00.
void WriteTwoDates(ResultWriter& w) {
  // Becomes row 2 of a new sheet. The percentages are deliberately non-zero: the check expects the
  // text in column C and empty cells in D to F, which would show it if one of these numbers got
  // through.
  ResultRow dark = Row(kDay1 + EncodeTime(9, 5, 0), 55, 66, 77);
  dark.result = TProcessResult::WrongFace;
  ASSERT_TRUE(w.WriteRow(dark).ok());
  // Becomes row 3 and is the one row flagged as solar noon, so the note is expected on B3 and
  // nowhere else. In a two-group sheet, column F holds the formula E3-C3, which gives 0.305 -
  // 0.123456 here.
  ASSERT_TRUE(w.WriteRow(Row(kDay1 + EncodeTime(12, 10, 0), 12.3456, 20, 30.5, true)).ok());
  // Becomes row 4. 0.0625 percent is stored as 0.000625 although the format 0.0% shows one
  // decimal, so the check catches a value that was rounded for display before being stored.
  ASSERT_TRUE(w.WriteRow(Row(kDay1 + EncodeTime(15, 15, 0), 0.0625, 0, 40)).ok());
  // Leaves row 5 empty, so the second date starts at row 6.
  ASSERT_TRUE(w.WriteDateSeparator().ok());
  ResultRow err = Row(kDay2 + EncodeTime(10, 0, 0), 1, 2, 3);
  // Row 6: like the unlit row, an error row carries a text in column C and none of its numbers,
  // but it still has its date and time.
  err.result = TProcessResult::ProcessError;
  ASSERT_TRUE(w.WriteRow(err).ok());
  ASSERT_TRUE(w.WriteRow(Row(kDay2 + EncodeTime(10, 15, 0), 100, 50, 100)).ok());
  // A separator with no row after it leaves no trace: the sheet is still expected to end at row 7.
  // The tests that count rows rely on this.
  ASSERT_TRUE(w.WriteDateSeparator().ok());
}

// The basic order of calls: OpenOnWorker reads the default workbook and picks the sheet, the rows
// follow, and Finish saves. The headings occupy row 1 of the default workbook, so results start at
// row 2.
TEST_F(WorkbookTest, NewTwoGroupWorkbook) {
  auto w = MakeWorkbookWriter(Target(true));
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  WriteTwoDates(*w);
  ASSERT_TRUE(w->Finish().ok());
  // Nothing but the result may remain in the folder, neither a temporary file from the save nor a
  // partial workbook.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"});

  // Cell values are compared for exact equality, which works because Python does the same double
  // division by 100. The test also looks at the raw XML, since a reader may hide a lost
  // recalculation flag or a note without a drawing. The drawing counts rows and columns from 0, so
  // B3 appears there as row 2, column 1.
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
assert cells(ws, 1) == ["Date", "Time", "Group1 %Shaded", "Group2 %Shaded", "Combined %Shaded", "Surface %Increase"], cells(ws, 1)
# row 2: the face was not lit: its text, no percentages
assert ws["A2"].value == datetime.datetime(2021, 3, 3), ws["A2"].value
assert ws["A2"].is_date and ws["A2"].number_format == "dd-mmm-yy", ws["A2"].number_format
assert is_time(ws["B2"].value, 9, 5) and ws["B2"].number_format == "hh:mm", (ws["B2"].value, ws["B2"].number_format)
assert cells(ws, 2)[2:] == ["Sun not shining on selected face", None, None, None], cells(ws, 2)
# row 3: solar noon
assert is_time(ws["B3"].value, 12, 10)
assert ws["C3"].value == 12.3456 / 100 and ws["D3"].value == 20 / 100 and ws["E3"].value == 30.5 / 100, cells(ws, 3)
assert ws["F3"].value == "=E3-C3", ws["F3"].value
for col in "CDEF":
    assert ws[col + "3"].number_format == "0.0%", (col, ws[col + "3"].number_format)
assert ws["B3"].comment is not None and ws["B3"].comment.text == "Solar Noon"
assert ws["F4"].value == "=E4-C4" and ws["C4"].value == 0.0625 / 100
# one empty row between the dates
assert all(v is None for v in cells(ws, 5)), cells(ws, 5)
assert ws["A6"].value == datetime.datetime(2021, 6, 21) and is_time(ws["B6"].value, 10, 0)
assert cells(ws, 6)[2:] == ["Processing Error", None, None, None], cells(ws, 6)
assert ws["C7"].value == 1 and ws["F7"].value == "=E7-C7"
assert ws.max_row == 7, ws.max_row
# the note is on the solar-noon row only
notes = [c.coordinate for row in ws.iter_rows() for c in row if c.comment is not None]
assert notes == ["B3"], notes
with zipfile.ZipFile(sys.argv[1]) as z:
    assert 'fullCalcOnLoad="1"' in z.read("xl/workbook.xml").decode()
    sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert "<legacyDrawing" in sheet, "notes need their drawing to show"
    # stored to the millisecond: a reader that truncates to minutes gets 12:10
    assert "<v>%r</v>" % (730 / 1440) in sheet, "time of day not rounded to the millisecond"
    vml = [n for n in z.namelist() if n.endswith(".vml")]
    assert len(vml) == 1 and b"<x:Row>2</x:Row><x:Column>1</x:Column>" in z.read(vml[0])
    assert z.testzip() is None
)PY",
                     file_));
}

// The one-group layout has three columns, so just pctA has a place in it. The note depends on two
// things together, solarNoon on the row and solarAnchor on the target; here the row has it and the
// target does not.
TEST_F(WorkbookTest, NewOneGroupWorkbookWithoutAnchorHasNoNote) {
  WorkbookTarget t = Target(false);
  t.solarAnchor = false;
  auto w = MakeWorkbookWriter(t);
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  // The value 99 stands in both fields the layout has no column for, so it would be noticed if it
  // reached the sheet. 25 and 12.5 become 0.25 and 0.125, which doubles hold exactly.
  ASSERT_TRUE(w->WriteRow(Row(kDay1 + EncodeTime(8, 0, 0), 25, 99, 99, true)).ok());
  ASSERT_TRUE(w->WriteRow(Row(kDay1 + EncodeTime(8, 30, 0), 12.5, 99, 99)).ok());
  ASSERT_TRUE(w->Finish().ok());
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
assert cells(ws, 1) == ["Date", "Time", "%Shaded"], cells(ws, 1)
assert ws.max_column == 3, ws.max_column
assert ws["C2"].value == 0.25 and ws["C3"].value == 0.125 and ws["C2"].number_format == "0.0%"
assert ws["A3"].value == datetime.datetime(2021, 3, 3) and is_time(ws["B3"].value, 8, 30)
assert all(c.comment is None for row in ws.iter_rows() for c in row)
)PY",
                     file_));
}

// What must survive: every cell, style and merge of the sheets, the defined
// name, and the untouched ZIP entries byte for byte.
constexpr char kSurvives[] = R"PY(
before, after = sys.argv[1], sys.argv[2]
def snapshot(path, skip_rows_from):
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        for (r, col), c in sorted(ws._cells.items()):
            if ws.title == "Data" and r >= skip_rows_from:
                continue
            out.append((ws.title, c.coordinate, c.value, c.number_format, c.font.b,
                        repr(c.font.color), repr(c.fill), c.comment.text if c.comment else None))
        out.append((ws.title, "merged", sorted(str(r) for r in ws.merged_cells.ranges)))
        out.append((ws.title, "width", ws.column_dimensions["A"].width))
    out.append(("names", sorted((n.name, n.attr_text) for n in wb.defined_names.definedName)))
    return out, [ws.title for ws in wb.worksheets]
b, bnames = snapshot(before, 11)
a, anames = snapshot(after, 11)
assert anames[:len(bnames)] == bnames, (bnames, anames)
a = [x for x in a if x[0] in bnames or x[0] == "names"]
assert a == b, [x for x in zip(b, a) if x[0] != x[1]][:5]
changed = {"xl/workbook.xml", "[Content_Types].xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
           "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"}
with zipfile.ZipFile(before) as zb, zipfile.ZipFile(after) as za:
    assert za.testzip() is None
    for n in zb.namelist():
        if n in changed or n.startswith("xl/comments") or n.endswith(".vml"):
            continue
        assert n in za.namelist(), "lost " + n
        assert zb.read(n) == za.read(n), "changed " + n
)PY";

// The sheet's last used row is 10 in these cases, so row 11 stays empty and the results go to rows
// 12 and 13. The third case asks for a new sheet but types a name that matches "Data" except for
// case, and has to end up as an ordinary append.
TEST_F(WorkbookTest, AppendToExistingSheetStartsOneRowAfterTheUsedRange) {
  struct Case {
    // Shows that the start comes from the number of the last used row and not from how many rows
    // are used. With rows 3 to 10 in use there are 8 of them, and 8 + 2 would place the results at
    // row 10, on top of existing data.
    int firstUsedRow;
    const char* sheetName;
    bool typedAsNew;  // a typed name that happens to be an existing sheet's
  } cases[] = {{1, "Data", false}, {3, "Data", false}, {1, "data", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("first used row ") + std::to_string(c.firstUsedRow) + ", sheet " + c.sheetName);
    // Builds the workbook afresh for each case, so the rows appended by the previous case do not
    // move the expected start.
    MakeForeignWorkbook(*this, file_, c.firstUsedRow);
    const std::string before = dir_ + "/before.xlsx";
    // The append changes file_ in place, so a copy taken beforehand is the reference for the
    // comparison at the end of the loop.
    WriteFile(before, ReadFile(file_));

    std::vector<std::string> names;
    ASSERT_TRUE(ListWorkbookSheets(file_, names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"Data", "Other", "Third"}));

    // Target copies the name and flag as typed; deciding whether the name already exists is left
    // to OpenOnWorker.
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, c.sheetName, c.typedAsNew));
    std::string msg;
    ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
    // Goes to row 12 with the note on B12. Its formula is E12-C12, that is 0.25 - 0.10.
    ASSERT_TRUE(w->WriteRow(Row(kDay1 + EncodeTime(12, 0, 0), 10, 20, 25, true)).ok());
    ASSERT_TRUE(w->WriteRow(Row(kDay1 + EncodeTime(12, 15, 0), 11, 21, 26)).ok());
    ASSERT_TRUE(w->Finish().ok());

    EXPECT_TRUE(Python(R"PY(
ws = openpyxl.load_workbook(sys.argv[1])["Data"]
assert all(v is None for v in cells(ws, 11)), cells(ws, 11)
assert ws["A12"].value == datetime.datetime(2021, 3, 3) and is_time(ws["B12"].value, 12, 0), cells(ws, 12)
assert ws["C12"].value == 0.1 and ws["F12"].value == "=E12-C12" and ws["F13"].value == "=E13-C13"
assert ws["B12"].comment.text == "Solar Noon" and ws["B13"].comment is None
assert ws.max_row == 13
)PY",
                       file_));
    // The comparison skips rows from 11 on in "Data", since those are the ones the append fills,
    // and exempts the parts an append has to rewrite. Several script arguments travel in one
    // string, so each path is in single quotes, while a single path can go in bare.
    EXPECT_TRUE(Python(kSurvives, "'" + before + "' '" + file_ + "'"));
  }
}

// The new sheet brings its headings, styles, column widths and frozen first row from the template,
// and its results start at row 2 as in a new workbook. The sheets already there keep their order
// and content.
TEST_F(WorkbookTest, NewSheetFromTemplateAfterTheLastSheet) {
  struct Case {
    // An empty name leaves the sheet with a generated one: after Data, Other and Third it is the
    // fourth sheet, hence "Sheet4".
    std::string typed;
    std::string expectedName;
  } cases[] = {{"Results 2", "Results 2"}, {"", "Sheet4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    MakeForeignWorkbook(*this, file_, 1);
    const std::string before = dir_ + "/before.xlsx";
    WriteFile(before, ReadFile(file_));
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, c.typed, true));
    std::string msg;
    ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
    // 5, 6 and 7 percent in one row tell the columns apart, so a swap would show: E2 must hold
    // 0.07, and F2 the formula E2-C2.
    ASSERT_TRUE(w->WriteRow(Row(kDay2 + EncodeTime(7, 45, 0), 5, 6, 7)).ok());
    ASSERT_TRUE(w->Finish().ok());
    EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Data", "Other", "Third", sys.argv[2]], wb.sheetnames
ws = wb[sys.argv[2]]
assert cells(ws, 1) == ["Date", "Time", "Group1 %Shaded", "Group2 %Shaded", "Combined %Shaded", "Surface %Increase"]
assert ws["A1"].font.b, "the template's heading style was lost"
assert ws.freeze_panes == "A2", ws.freeze_panes
assert ws.column_dimensions["E"].width > 15, ws.column_dimensions["E"].width
assert ws["A2"].value == datetime.datetime(2021, 6, 21) and ws["A2"].number_format == "dd-mmm-yy"
assert is_time(ws["B2"].value, 7, 45) and ws["B2"].number_format == "hh:mm"
assert ws["E2"].value == 0.07 and ws["F2"].value == "=E2-C2" and ws.max_row == 2
assert wb["Data"].max_row == 10
)PY",
                       "'" + file_ + "' '" + c.expectedName + "'"));
    // The added sheet is dropped from the snapshot before comparing, because it is not among the
    // earlier names. What remains has to match the copy cell by cell.
    EXPECT_TRUE(Python(kSurvives, "'" + before + "' '" + file_ + "'"));
  }
}

// The user's workbook stays as it is until the results are saved over it:
// a run killed before then costs nothing.
TEST_F(WorkbookTest, ReplaceStartsFromTheDefaultWorkbookAndTouchesTheFileOnlyAtTheEnd) {
  // Starts from a workbook with three sheets, so the single sheet expected at the end proves that
  // the result was built from the default workbook and not from this one.
  MakeForeignWorkbook(*this, file_, 1);
  const std::string before = ReadFile(file_);
  // Runs the check first and the writer second, as two independent steps: the check hands nothing
  // to the writer, which reads the default workbook itself.
  ASSERT_TRUE(CheckWorkbookReplace(file_, kDataDir, false).ok());
  auto w = MakeWorkbookWriter(Target(false, ExistingFileChoice::Replace));
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  ASSERT_TRUE(w->WriteRow(Row(kDay1 + EncodeTime(9, 0, 0), 50, 0, 50)).ok());
  // The row just written exists in memory alone. Comparing bytes, not cells, also rules out a save
  // that would merely have kept the content equal.
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"});
  ASSERT_TRUE(w->Finish().ok());
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert len(wb.sheetnames) == 1
ws = wb.worksheets[0]
assert cells(ws, 1) == ["Date", "Time", "%Shaded"] and ws["C2"].value == 0.5 and ws.max_row == 2
)PY",
                     file_));
}

// A new workbook appears only complete: a run killed before Finish leaves no
// empty default workbook behind.
TEST_F(WorkbookTest, NewWorkbookAppearsOnlyWhenItsRowsAreSaved) {
  // With no existing file to protect, the folder itself is the evidence: it is empty after the
  // rows are written and holds just the workbook after Finish.
  auto w = MakeWorkbookWriter(Target(true));
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  WriteTwoDates(*w);
  // A file under a temporary name would fail this as well, so the writer may not create one before
  // Finish.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});
  ASSERT_TRUE(w->Finish().ok());
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"});
  // Reads the result back through the workbook layer that the writer itself uses, so this also
  // shows that a saved workbook can be opened again for a later append. Index 0 is the first
  // sheet.
  std::unique_ptr<xlsx::Workbook> wb;
  ASSERT_TRUE(xlsx::Workbook::Open(file_, wb).ok());
  int count = 0, last = 0;
  ASSERT_TRUE(wb->UsedRange(0, count, last).ok());
  EXPECT_EQ(last, 7);  // the headings, three rows, an empty one, two rows
}

// The existing file is not a workbook at all, yet the message is about the default file: the
// folder passed as dataDir does not exist, so the default cannot be read. twoGroups is set, which
// selects DefaultShadStat2.xlsx as the path to name.
TEST_F(WorkbookTest, ReplaceFailureGivesTheMessageAndKeepsTheFile) {
  WriteFile(file_, "user's file");
  const std::string noData = dir_ + "/nodata/";
  const Status s = CheckWorkbookReplace(file_, noData, true);
  ASSERT_FALSE(s.ok());
  // Compared as a whole, including the "\r\n" line ends, because this text is shown to the user as
  // it is.
  EXPECT_EQ(s.message(), "Could not replace file (" + noData +
                             "DefaultShadStat2.xlsx)\r\nThe file may be in use, or there could be a problem with "
                             "the default file\r\n\r\nProcessing cancelled");
  EXPECT_EQ(ReadFile(file_), "user's file");
}

// For a new file the default workbook is read in OpenOnWorker, so its absence is reported there as
// CopyFailed, before a row has been computed. The path in the message is dataDir joined directly
// to the file name, which is why dataDir needs its trailing '/'.
TEST_F(WorkbookTest, MissingDefaultWorkbookCancelsWithTheMessage) {
  WorkbookTarget t = Target(true);
  t.dataDir = dir_ + "/nodata/";
  auto w = MakeWorkbookWriter(t);
  std::string msg;
  EXPECT_EQ(w->OpenOnWorker(msg), WorkerOpen::CopyFailed);
  EXPECT_EQ(msg, "Failed to copy default file (" + dir_ + "/nodata/DefaultShadStat2.xlsx)\r\n\r\nProcessing cancelled");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});
}

// With newSheet false an unknown name is an error and does not create a sheet. It is reported as
// Failed, not CopyFailed, since the workbook itself could be read.
TEST_F(WorkbookTest, MissingSheetEndsTheRunAndLeavesTheFile) {
  MakeForeignWorkbook(*this, file_, 1);
  const std::string before = ReadFile(file_);
  auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, "Nope", false));
  std::string msg;
  EXPECT_EQ(w->OpenOnWorker(msg), WorkerOpen::Failed);
  // Finish is called although opening failed. It must then save nothing, which the byte comparison
  // after it confirms.
  w->Finish();
  EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(WorkbookTest, InvalidNewSheetNameEndsTheRun) {
  MakeForeignWorkbook(*this, file_, 1);
  const std::string before = ReadFile(file_);
  // One name for each rule: a slash, square brackets, an apostrophe at the ends, and a length of
  // 32 where a sheet name may have 31 characters at most. They must be turned down in
  // OpenOnWorker, before rows are computed for a sheet that could not be named.
  for (const char* name : {"a/b", "[x]", "'quoted'", "12345678901234567890123456789012"}) {
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, name, true));
    std::string msg;
    EXPECT_EQ(w->OpenOnWorker(msg), WorkerOpen::Failed) << name;
    EXPECT_NE(msg.find("not a valid sheet name"), std::string::npos) << msg;
    // Also called after the refusal, so that each name is shown to leave the workbook's bytes
    // alone.
    w->Finish();
    EXPECT_EQ(ReadFile(file_), before) << name;
  }
}

// The same lock has to stop three entry points: listing the sheets, opening for an append, and the
// check before a replace. A lock honoured by just one of them would let a run start and then save
// over a workbook that is being edited.
TEST_F(WorkbookTest, WorkbookOpenElsewhereIsRefused) {
  MakeForeignWorkbook(*this, file_, 1);
  const std::string before = ReadFile(file_);
  // The two names spreadsheet programs give a lock file beside an open workbook: ".~lock.NAME#"
  // and "~$NAME". Each lock is removed at the end of its round, so the second one has to cause the
  // refusal by itself.
  for (const std::string& lock : {dir_ + "/.~lock.out.xlsx#", dir_ + "/~$out.xlsx"}) {
    WriteFile(lock, "someone,host,1;");
    std::vector<std::string> names;
    const Status s = ListWorkbookSheets(file_, names);
    ASSERT_FALSE(s.ok()) << lock;
    EXPECT_NE(s.message().find("Close it there first"), std::string::npos) << s.message();
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, "Data", false));
    std::string msg;
    // A locked workbook gives CopyFailed, while one that cannot be read gives Failed; the caller
    // can tell the two apart by this value as well as by the message.
    EXPECT_EQ(w->OpenOnWorker(msg), WorkerOpen::CopyFailed) << lock;
    EXPECT_NE(msg.find("Close it there first"), std::string::npos) << msg;
    EXPECT_FALSE(CheckWorkbookReplace(file_, kDataDir, true).ok()) << lock;
    EXPECT_EQ(ReadFile(file_), before);
    ::unlink(lock.c_str());
  }
}

// Two outcomes are allowed for a damaged file: refused with a message, or accepted and then either
// saved or left exactly as it was. In both, listing the sheets and opening the writer must agree,
// otherwise the user could pick a sheet that the run then cannot open.
TEST_F(WorkbookTest, DamagedFilesGiveAnErrorAndStayUntouched) {
  const std::string good = ReadFile(kDataDir + "DefaultShadStat2.xlsx");
  // Stops here if the default workbook could not be read; the damaged variants below are cut from
  // it and the flipped byte is indexed by its size.
  ASSERT_FALSE(good.empty());
  std::vector<std::pair<std::string, std::string>> cases = {
      {"not a zip", "this is not a workbook"},
      {"empty", ""},
      {"half a workbook", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
  };
  std::string flipped = good;
  // The XOR is certain to change the byte, whatever its value was.
  flipped[flipped.size() / 3] ^= 0x55;  // inside compressed data
  cases.emplace_back("corrupted data", flipped);
  for (const auto& [name, bytes] : cases) {
    WriteFile(file_, bytes);
    std::vector<std::string> names;
    const Status s = ListWorkbookSheets(file_, names);
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, "Sheet1", false));
    std::string msg;
    const WorkerOpen open = w->OpenOnWorker(msg);
    // Reached when the damage lies where opening does not notice it.
    if (open == WorkerOpen::Ok) {
      // a flipped byte may spare the parts we read; the rest must then work too
      EXPECT_TRUE(s.ok()) << name;
      // The status is ignored on purpose: a failed row makes Finish fail too, and the outcome is
      // judged there.
      w->WriteRow(Row(kDay1, 1, 2, 3));
      const Status fin = w->Finish();
      if (!fin.ok()) {
        // After a failed Finish the workbook has to be unchanged. The rows have gone into
        // out.partial.xlsx, which is removed so that the folder check at the end of the loop holds
        // for this path as well.
        EXPECT_EQ(ReadFile(file_), bytes) << name;
        ::unlink((dir_ + "/out.partial.xlsx").c_str());  // the rows, kept apart
      }
    } else {
      EXPECT_FALSE(s.ok()) << name;
      EXPECT_FALSE(s.message().empty()) << name;
      // A file that cannot be read as a workbook is Failed. CopyFailed is for locks, the default
      // workbook and a full sheet.
      EXPECT_EQ(open, WorkerOpen::Failed) << name;
      w->Finish();
      EXPECT_EQ(ReadFile(file_), bytes) << name;
    }
    // Applies to both outcomes: no temporary file may remain, whether the file was refused, saved
    // or left alone.
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"}) << name;
  }
  // every prefix of the good file is refused or read, never a crash
  for (size_t n = 0; n < good.size(); n += 97) {
    // The length n stays below the full size, so each prefix lacks at least the final byte and
    // listing has to fail. The step of 97 keeps the number of files small while still cutting at
    // many different places; n = 0 is the empty file.
    WriteFile(file_, good.substr(0, n));
    std::vector<std::string> names;
    EXPECT_FALSE(ListWorkbookSheets(file_, names).ok()) << "prefix of " << n << " bytes";
  }
}

// Both files are copies of the one-group default workbook with xl/workbook.xml exchanged. The
// first holds 300 MiB of spaces, which compress to very little. The second nests ten levels of ten
// references, so its last entity stands for 10^10 copies of a three-letter text. Listing must
// return an error for both without expanding them.
TEST_F(WorkbookTest, HostilePartsAreRefusedWithinBounds) {
  // a workbook part that inflates to 300 MiB, and one with an entity bomb
  ASSERT_TRUE(Python(R"PY(
import shutil
src = sys.argv[1]
def rewrite(dst, name, data):
    with zipfile.ZipFile(src) as zi, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zo:
        for item in zi.infolist():
            zo.writestr(item.filename, data if item.filename == name else zi.read(item.filename))
class Zeros:
    pass
with zipfile.ZipFile(src) as zi, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as zo:
    for item in zi.infolist():
        if item.filename == "xl/workbook.xml":
            with zo.open("xl/workbook.xml", "w", force_zip64=True) as f:
                chunk = b" " * (1 << 20)
                for _ in range(300):
                    f.write(chunk)
        else:
            zo.writestr(item.filename, zi.read(item.filename))
bomb = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' +
        "".join('<!ENTITY lol%d "%s">' % (i, ("&lol%d;" % (i - 1) if i else "&lol;") * 10) for i in range(10)) +
        ']><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">&lol9;</workbook>')
rewrite(sys.argv[3], "xl/workbook.xml", bomb)
)PY",
                     "'" + kDataDir + "DefaultShadStat1.xlsx' '" + dir_ + "/huge.xlsx' '" + dir_ + "/bomb.xlsx'"));
  // Each file is tied to the reason expected in its message, so a refusal for an unrelated cause
  // does not pass. The second is reported as having no sheet list because its root element
  // contains just the entity reference.
  const std::pair<const char*, const char*> cases[] = {{"huge.xlsx", "too large"}, {"bomb.xlsx", "no sheet list"}};
  for (const auto& [name, why] : cases) {
    const std::string path = dir_ + "/" + name;
    const std::string before = ReadFile(path);
    std::vector<std::string> names;
    const Status s = ListWorkbookSheets(path, names);
    EXPECT_FALSE(s.ok()) << name;
    // The message has to name the workbook, because the user may be choosing among several files.
    EXPECT_NE(s.message().find(path), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(why), std::string::npos) << s.message();
    EXPECT_EQ(ReadFile(path), before);
  }
}

// Makes the save itself fail by limiting the size of files this process may write. The rows are
// accepted normally first, so the failure appears in Finish and nowhere earlier.
TEST_F(WorkbookTest, FailureDuringSaveLeavesTheOriginal) {
  MakeForeignWorkbook(*this, file_, 1);
  const std::string before = ReadFile(file_);
  auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, "Data", false));
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  // Steps of 1/96 of a day are 15 minutes, so i = 48 is noon of the first day and gets the note.
  // The 200 rows are there to make the saved workbook clearly larger than the original, which the
  // limit below depends on.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(w->WriteRow(Row(kDay1 + i / 96.0, i % 100, 1, 2, i == 48)).ok());

  // the copy of the original fits, the grown workbook does not
  struct rlimit saved{};
  // The current limits are kept so that they can be put back; the limit belongs to the whole
  // process and would otherwise affect the tests that follow.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process when a write goes past the limit. Ignored, it lets the
  // write return an error, which is what the writer has to handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = saved;
  // Just the soft limit is lowered. An ordinary process can raise that again up to the hard limit,
  // so the restore after Finish works without special rights.
  lim.rlim_cur = before.size() + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  // The single call made under the limit. The status is stored and checked later, once the limit
  // is lifted, so that test output and file reads are not affected by it.
  const Status s = w->Finish();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Put back after the limit has been restored, so there is no moment when the signal could end
  // the process.
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(s.ok());
  EXPECT_EQ(ReadFile(file_), before);
  // the rows alone do not fit under the limit either, and the message says so
  EXPECT_NE(s.message().find(file_ + " was left as it was. The rows computed could not be kept either ("),
            std::string::npos)
      << s.message();
  // The partial workbook could not be written either, so an incomplete one must not remain beside
  // the original.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"}) << "temporary file left behind";
}

// The writer relies on these files for more than headings: results start at row 2 because row 1 is
// the last one used, and rows take their place under formats, widths and a frozen heading row that
// come from here. The templates are told from the workbooks by their content type, not just by
// their extension.
TEST_F(WorkbookTest, DataFilesCarryTheLayouts) {
  EXPECT_TRUE(Python(R"PY(
folder = sys.argv[1]
one = ["Date", "Time", "%Shaded"]
two = ["Date", "Time", "Group1 %Shaded", "Group2 %Shaded", "Combined %Shaded", "Surface %Increase"]
for name, headings in [("DefaultShadStat1", one), ("DefaultShadStat2", two)]:
    for ext, kind in [(".xlsx", "sheet"), (".xltx", "template")]:
        path = folder + name + ext
        with zipfile.ZipFile(path) as z:
            types = z.read("[Content_Types].xml").decode()
            assert ('/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.%s.main+xml"' % kind) in types, path
        wb = openpyxl.load_workbook(path)
        assert len(wb.worksheets) == 1, path
        ws = wb.worksheets[0]
        assert cells(ws, 1) == headings and ws.max_row == 1, (path, cells(ws, 1))
        assert ws.freeze_panes == "A2", path
        dims = ws.column_dimensions
        assert dims["A"].number_format == "dd-mmm-yy" and dims["B"].number_format == "hh:mm", path
        assert all(dims[c].width >= 8 for c in "ABCDEF"[:len(headings)]), path
)PY",
                     "'" + kDataDir + "'"));
}

// Some writers put SpreadsheetML under a prefix ("x:worksheet"); new
// elements must then carry it too, or readers do not see them.
TEST_F(WorkbookTest, PrefixedPartsGetPrefixedElements) {
  // Rewrites three parts of the two-group default workbook so that their elements carry the prefix
  // "x". Tags that already have a prefix do not match the pattern and stay as they are, and the
  // default namespace declaration is turned into one for "x".
  ASSERT_TRUE(Python(R"PY(
import re
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
with zipfile.ZipFile(sys.argv[1]) as zi, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as zo:
    for n in zi.namelist():
        data = zi.read(n)
        if n in ("xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml"):
            text = data.decode()
            text = re.sub(r"<(/?)(?![?!])([A-Za-z]+)([ />])", r"<\1x:\2\3", text)
            text = text.replace('xmlns="%s"' % main, 'xmlns:x="%s"' % main)
            data = text.encode()
        zo.writestr(n, data)
)PY",
                     "'" + kDataDir + "DefaultShadStat2.xlsx' '" + file_ + "'"));
  // The second round works on the file saved by the first, so it also shows that a prefixed
  // workbook can be read back and changed again. The append to "Sheet1" goes to row 3, below the
  // headings and an empty row; the new sheet starts at row 2.
  for (const bool newSheet : {false, true}) {
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, newSheet ? "New" : "Sheet1", newSheet));
    std::string msg;
    ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
    ASSERT_TRUE(w->WriteRow(Row(kDay1 + 0.5, 10, 20, 30, true)).ok());
    ASSERT_TRUE(w->Finish().ok());
  }
  // Checks the cells through the reader and then the raw XML of the first sheet, where an element
  // without the prefix would be outside the namespace and simply not seen by the reader.
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Sheet1", "New"], wb.sheetnames
for ws, row in [(wb["Sheet1"], 3), (wb["New"], 2)]:
    assert ws.cell(row=1, column=1).value == "Date", ws.title
    assert ws.cell(row=row, column=3).value == 0.1 and ws.cell(row=row, column=3).number_format == "0.0%", ws.title
    assert ws.cell(row=row, column=6).value == "=E%d-C%d" % (row, row), ws.title
    assert ws.cell(row=row, column=2).comment.text == "Solar Noon", ws.title
with zipfile.ZipFile(sys.argv[1]) as z:
    sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert '<x:row r="3"' in sheet and "<x:legacyDrawing" in sheet and "<x:f>E3-C3</x:f>" in sheet, sheet[-600:]
    assert "<row" not in sheet and "<c " not in sheet
)PY",
                     file_));
}


// ---- the sun-hours summary sheet

constexpr auto SummaryDay = MakeDateSummary;

// The summary of WriteTwoDates' dates (figures of its own: only the sheet's
// copy of them is checked here).
std::shared_ptr<StudySummary> TwoDateSummary() {
  // Two triples are passed for a date; the lost hours are not among them and come out of
  // MakeDateSummary. 1.0 / 3 has no finite decimal form, so it shows whether the sheet keeps a
  // double's full precision.
  auto s = std::make_shared<StudySummary>();
  s->dates.push_back(SummaryDay(kDay1, {2.5, 3, 3.25}, {1.0 / 3, 1.75, 3.25}));
  s->dates.push_back(SummaryDay(kDay2, {0, 0.25, 0.25}, {0, 0, 0.25}));
  // The total has no date of its own, so 0 is passed; the sheet shows the label "Total" in that
  // column. Its figures need not be the sum of the two dates, since the sheet just copies them.
  s->total = SummaryDay(0, {2.5, 3.25, 3.5}, {1.0 / 3, 1.75, 3.5});
  return s;
}

// Checks the "Summary" sheet argv[2] of argv[1] against argv[3] (result sheet
// name), argv[4] (dates as "YYYY-MM-DD,...", then the total: hours per row)
// and argv[5] (the incomplete mark, "" for none).
constexpr char kSummarySheetCheck[] = R"PY(
import json
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[sys.argv[2]]
expected = json.loads(sys.argv[4])
assert ws["A1"].value == "Sun hours", ws["A1"].value
assert ws["A2"].value == "Result sheet" and ws["B2"].value == sys.argv[3], cells(ws, 2)
assert "full" in ws["A3"].value and "half" in ws["A3"].value and "any" in ws["A3"].value
assert cells(ws, 4) == ["Date", "Existing (group 1) full", "Existing (group 1) half", "Existing (group 1) any",
                        "Existing + proposal full", "Existing + proposal half", "Existing + proposal any",
                        "Lost full", "Lost half", "Lost any"], cells(ws, 4)
# the mark of a stopped run beside the title, nothing there for a complete one
assert ws["B1"].value == (sys.argv[5] or None), (ws["B1"].value, sys.argv[5])
assert ws.max_row == 4 + len(expected) and ws.max_column == 10, (ws.max_row, ws.max_column)
for i, (label, hours) in enumerate(expected):
    row = 5 + i
    a = ws.cell(row=row, column=1)
    if label == "Total":
        assert a.value == "Total", (row, a.value)
    else:
        assert a.value == datetime.datetime.strptime(label, "%Y-%m-%d") and a.is_date, (row, a.value)
        assert a.number_format == "dd-mmm-yy", a.number_format
    for col, h in enumerate(hours, start=2):
        c = ws.cell(row=row, column=col)
        assert isinstance(c.value, (int, float)) and abs(c.value - h) < 1e-12, (row, col, c.value, h)
        assert c.number_format == "0.00", (row, col, c.number_format)
assert ws.column_dimensions["E"].width >= len("Existing + proposal full"), ws.column_dimensions["E"].width
)PY";

// Returns nine numbers as a JSON array in the order of columns B to J: the three groups in turn,
// each as full, half, any. A change in the order of the sheet's columns has to be repeated here.
std::string Hours(const DateSummary& d) {
  std::string out;
  for (const SunHours* h : {&d.existing, &d.with_proposal, &d.lost})
    for (double v : {h->full, h->half, h->any}) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v);  // every bit, as the sheet stores it
      out += (out.empty() ? "" : ", ") + std::string(buf);
    }
  return "[" + out + "]";
}
// argv for kSummarySheetCheck.
std::string SummaryArgs(const std::string& file, const std::string& sheet, const std::string& resultSheet,
                        const StudySummary& s) {
  // Builds the JSON list row by row in the order expected on the sheet. JSON uses double quotes,
  // so the whole list fits inside one single-quoted argument.
  std::string rows;
  for (const DateSummary& d : s.dates) {
    // Dates are turned into ISO text here because the script parses them with %Y-%m-%d and
    // compares them with real date cells.
    const CivilDateTime c = DecodeDateTime(d.date);
    char iso[32];
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", c.year, c.month, c.day);
    rows += std::string(rows.empty() ? "" : ", ") + "[\"" + iso + "\", " + Hours(d) + "]";
  }
  // The total comes last and is marked by its label, which the script uses to expect a text
  // instead of a date in column A.
  rows += std::string(rows.empty() ? "" : ", ") + "[\"Total\", " + Hours(s.total) + "]";
  // IncompleteNote gives an empty text for a complete run. It is still passed, in quotes, as the
  // fifth argument, so that the script can check that the cell beside the title is empty.
  return "'" + file + "' '" + sheet + "' '" + resultSheet + "' '[" + rows + "]' '" + IncompleteNote(s) + "'";
}

// Writes WriteTwoDates' rows to target, with the summary when given.
void RunTwoDates(const WorkbookTarget& target) {
  // A void function, because the ASSERT macros return from the function they stand in. A failure
  // here ends this helper and marks the test as failed, but the calling test goes on to its own
  // checks.
  auto w = MakeWorkbookWriter(target);
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  WriteTwoDates(*w);
  const Status s = w->Finish();
  ASSERT_TRUE(s.ok()) << s.message();
}

// Runs the same rows twice, without and with a summary, and compares the two workbooks part by
// part. Just the sheet list, its relationships, the content types and the styles may differ, and
// one worksheet part is added.
TEST_F(WorkbookTest, SummarySheetIsAddedAndTheResultSheetStaysByteIdentical) {
  const std::string plain = dir_ + "/plain.xlsx";
  WorkbookTarget t = Target(true);
  // The reference run goes to a separate name, so both results are in the folder for the
  // comparison.
  t.FileName = plain;
  RunTwoDates(t);
  const auto summary = TwoDateSummary();
  t = Target(true);
  // Set before the writer is made, so it is in place well before Finish reads it.
  t.summary = summary;
  RunTwoDates(t);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"out.xlsx", "plain.xlsx"}));

  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary", "Sheet1", *summary)));
  // Cells refer to their style by its position in the cellXfs list. The styles for the summary
  // must therefore come after those the rows use; inserted earlier, they would shift the positions
  // and give the result cells other formats.
  EXPECT_TRUE(Python(R"PY(
import xml.etree.ElementTree as ET
M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
assert openpyxl.load_workbook(sys.argv[1]).sheetnames == ["Sheet1", "Summary"]
with zipfile.ZipFile(sys.argv[2]) as zp, zipfile.ZipFile(sys.argv[1]) as zw:
    assert zw.testzip() is None
    pn, wn = set(zp.namelist()), set(zw.namelist())
    assert pn <= wn and wn - pn == {"xl/worksheets/sheet2.xml"}, (pn - wn, wn - pn)
    listing = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml", "xl/styles.xml"}
    for n in sorted(pn - listing):
        assert zp.read(n) == zw.read(n), "changed " + n
    # the workbook part: the same but for the added sheet's entry
    wp, ww = ET.fromstring(zp.read("xl/workbook.xml")), ET.fromstring(zw.read("xl/workbook.xml"))
    sheets = ww.find(M + "sheets")
    added = sheets[-1]
    assert added.get("name") == "Summary", added.attrib
    sheets.remove(added)
    assert ET.tostring(wp) == ET.tostring(ww), "workbook part changed beyond the sheet list"
    rid = [v for k, v in added.attrib.items() if k.endswith("}id")][0]
    def rels(z):
        return {(r.get("Id"), r.get("Type"), r.get("Target")) for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
    extra = rels(zw) - rels(zp)
    assert rels(zp) < rels(zw) and len(extra) == 1, extra
    assert list(extra)[0][0] == rid and list(extra)[0][2].endswith("worksheets/sheet2.xml"), extra
    def types(z):
        return {(e.get("PartName") or e.get("Extension"), e.get("ContentType")) for e in ET.fromstring(z.read("[Content_Types].xml"))}
    extra = types(zw) - types(zp)
    assert types(zp) <= types(zw) and [e[0] for e in extra] == ["/xl/worksheets/sheet2.xml"], extra
    # the styles: the summary's formats come after every style the rows use
    def styles(z):
        root = ET.fromstring(z.read("xl/styles.xml"))
        return ([ET.tostring(x) for x in root.find(M + "cellXfs")],
                {f.get("numFmtId"): f.get("formatCode") for f in root.iter(M + "numFmt")},
                [ET.tostring(e) for e in root if e.tag not in (M + "cellXfs", M + "numFmts")])
    (px, pf, po), (wx, wf, wo) = styles(zp), styles(zw)
    assert wx[:len(px)] == px and len(wx) > len(px), (len(px), len(wx))
    assert all(wf.get(k) == v for k, v in pf.items()) and po == wo
)PY",
                     "'" + file_ + "' '" + plain + "'"));
}

// Appends to an existing sheet (or a new one) with a summary of one date.
void AppendWithSummary(WorkbookTest& t, const std::string& sheet, bool newSheet, const StudySummary& s) {
  // Target is built from the fixture's current file_, so a test can redirect this helper by
  // changing file_.
  WorkbookTarget target = t.Target(true, ExistingFileChoice::Append, sheet, newSheet);
  // The target holds a shared pointer, so the caller's summary is copied into one. Later changes
  // to the caller's object do not reach the writer.
  target.summary = std::make_shared<StudySummary>(s);
  auto w = MakeWorkbookWriter(target);
  std::string msg;
  ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
  // Appends exactly one row; the tests that look at row positions afterwards count on that.
  ASSERT_TRUE(w->WriteRow(Row(kDay2 + EncodeTime(12, 0, 0), 5, 6, 7)).ok());
  const Status st = w->Finish();
  ASSERT_TRUE(st.ok()) << st.message();
}

// One date and a total with the same figures, made from a single number. Using a different number
// for each run lets a test see whose summary is on the sheet.
StudySummary OneDateSummary(double hours) {
  StudySummary s;
  s.dates.push_back(SummaryDay(kDay2, {hours, hours, hours}, {0, 0, hours}));
  s.total = SummaryDay(0, {hours, hours, hours}, {0, 0, hours});
  return s;
}

// Three runs into one workbook: the first creates "Summary", and the later two have to rewrite
// that sheet instead of adding "Summary 2". In between, the inline texts are turned into shared
// strings, as happens when a user saves the file, so recognition cannot depend on how the texts
// are stored.
TEST_F(WorkbookTest, SummarySheetOfAnEarlierRunIsReplaced) {
  WorkbookTarget t = Target(true);
  t.summary = TwoDateSummary();
  RunTwoDates(t);
  // spreadsheet programs save texts as shared strings: ours must still be recognised
  ASSERT_TRUE(Python(R"PY(
import re
with zipfile.ZipFile(sys.argv[1]) as z:
    parts = {n: z.read(n) for n in z.namelist()}
sst = parts["xl/sharedStrings.xml"].decode()
strings = re.findall(r"<si>.*?</si>", sst)
def shared(m):
    strings.append("<si><t>%s</t></si>" % m.group(2))
    return '<c%s t="s"><v>%d</v></c>' % (m.group(1), len(strings) - 1)
converted = 0
for n in parts:
    if n.startswith("xl/worksheets/sheet"):
        text, k = re.subn(r'<c([^>]*?) t="inlineStr"><is><t(?: [^>]*)?>(.*?)</t></is></c>', shared, parts[n].decode())
        parts[n] = text.encode()
        converted += k
assert converted >= 14, converted
parts["xl/sharedStrings.xml"] = re.sub(r"(<sst[^>]*?)( count=\"\d+\")?( uniqueCount=\"\d+\")?>.*</sst>",
    lambda m: '%s count="%d" uniqueCount="%d">%s</sst>' % (m.group(1), len(strings), len(strings), "".join(strings)),
    sst, flags=re.S).encode()
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n, data in parts.items():
        z.writestr(n, data)
wb = openpyxl.load_workbook(sys.argv[1])
assert wb["Summary"]["A1"].value == "Sun hours" and wb["Summary"]["J4"].value == "Lost any"
)PY",
                     file_));
  // a stopped run's summary carries the mark; the next, complete one loses it
  StudySummary second = OneDateSummary(1.5);
  // The mark consists of both fields: complete says that the run was stopped, and lastStep gives
  // the time named in the note.
  second.complete = false;
  second.lastStep = kDay2 + EncodeTime(12, 0, 0);
  // rfind with position 0 matches at the start of the text or not at all, so this is a test for a
  // prefix. It makes sure the script below is given a real note to compare and not an empty one.
  ASSERT_EQ(IncompleteNote(second).rfind("Incomplete: the run was stopped after ", 0), 0u);
  AppendWithSummary(*this, "Sheet1", false, second);
  EXPECT_TRUE(Python("assert openpyxl.load_workbook(sys.argv[1]).sheetnames == ['Sheet1', 'Summary']", file_));
  // The first run listed two dates and this one lists one. The script's check of the last row
  // therefore fails if rows of the old summary were left below the new ones.
  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary", "Sheet1", second)));
  std::vector<std::string> offered;
  // Our own summary is left out of the offer, because rows placed there would sit on a sheet that
  // the next run may rewrite.
  ASSERT_TRUE(ListAppendSheets(file_, offered).ok());
  EXPECT_EQ(offered, std::vector<std::string>{"Sheet1"});

  // again, into a new result sheet: the summary names it
  const StudySummary third = OneDateSummary(0.75);
  AppendWithSummary(*this, "Later", true, third);
  // "Later" comes after "Summary" because a new result sheet is added at the end, while the
  // rewritten summary keeps its place in the order.
  EXPECT_TRUE(Python("assert openpyxl.load_workbook(sys.argv[1]).sheetnames == ['Sheet1', 'Summary', 'Later']", file_));
  // The total here is for a complete run, so the note in B1 from the run before must be gone, and
  // B2 must name "Later".
  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary", "Later", third)));
}

// A sheet that merely has the name, or that was ours until rows were added to it, counts as the
// user's. The summary then moves to the next free name, "Summary 2".
TEST_F(WorkbookTest, ResultSheetNamedSummaryIsNeverOverwritten) {
  // a new result sheet the user calls "summary"
  RunTwoDates(Target(true));
  const StudySummary first = OneDateSummary(2);
  // Sheet names are compared without regard to case, so "summary" already occupies the name
  // "Summary" and the writer has to avoid it. Here the results and the summary go into the same
  // save.
  AppendWithSummary(*this, "summary", true, first);
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Sheet1", "summary", "Summary 2"], wb.sheetnames
assert wb["summary"]["A1"].value == "Date" and wb["summary"]["C2"].value == 0.05, cells(wb["summary"], 2)
)PY",
                     file_));
  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary 2", "summary", first)));

  // rows appended below our own summary make it the user's: kept from then on
  const std::string other = dir_ + "/other.xlsx";
  WorkbookTarget t = Target(true);
  t.FileName = other;
  t.summary = TwoDateSummary();
  RunTwoDates(t);
  // From here on the helpers work on the second workbook, since Target takes its path from file_.
  file_ = other;
  // Appends a result row to our own summary. That sheet has four heading rows, two dates in rows 5
  // and 6 and the total in row 7, so with one empty row the result lands in row 9.
  AppendWithSummary(*this, "Summary", false, first);
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Sheet1", "Summary", "Summary 2"], wb.sheetnames
ws = wb["Summary"]
assert ws["A7"].value == "Total" and ws["A9"].value == datetime.datetime(2021, 6, 21) and ws.max_row == 9, ws.max_row
)PY",
                     file_));
  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary 2", "Summary", first)));
  const std::string before = dir_ + "/before.xlsx";
  // Taken after "Summary" has become the user's, so that the next run can be compared against
  // exactly this state.
  WriteFile(before, ReadFile(file_));
  const StudySummary next = OneDateSummary(4);
  // The third run finds two candidates: "Summary" with a row added, which it has to leave alone,
  // and "Summary 2", which is still as the program wrote it and gets replaced.
  AppendWithSummary(*this, "Sheet1", false, next);
  EXPECT_TRUE(Python(R"PY(
a, b = openpyxl.load_workbook(sys.argv[1]), openpyxl.load_workbook(sys.argv[2])
assert a.sheetnames == ["Sheet1", "Summary", "Summary 2"], a.sheetnames
rows = lambda ws: [[c.value for c in r] for r in ws.iter_rows()]
assert rows(a["Summary"]) == rows(b["Summary"]), "the user's rows were changed"
)PY",
                     "'" + file_ + "' '" + before + "'"));
  // B2 now names "Sheet1", which shows that "Summary 2" was rewritten by this run and is not the
  // one from the run before.
  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary 2", "Sheet1", next)));
}

// Neither the name nor the title in A1 is enough to take a sheet for ours. The chart sheet matters
// for a second reason: it has no cells to look at, but its name is taken all the same, so the
// summary has to become "Summary 3".
TEST_F(WorkbookTest, UserSheetsNamedSummaryAreKept) {
  MakeForeignWorkbook(*this, file_, 1);
  // a worksheet "Summary" of the user's that even starts with our title, and
  // a chart sheet "Summary 2"
  ASSERT_TRUE(Python(R"PY(
from openpyxl.chart import BarChart, Reference
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.create_sheet("Summary")
ws["A1"] = "Sun hours"
ws["A4"] = "my own notes"
ws["B5"] = 42
chart = BarChart()
chart.add_data(Reference(wb["Data"], min_col=2, min_row=1, max_row=10))
wb.create_chartsheet("Summary 2").add_chart(chart)
wb.save(sys.argv[1])
)PY",
                     file_));
  // The copy includes the two added sheets. The reader's list of worksheets leaves out chart
  // sheets, so the chart is covered by the byte comparison of its parts.
  const std::string before = dir_ + "/before.xlsx";
  WriteFile(before, ReadFile(file_));
  const StudySummary s = OneDateSummary(3);
  AppendWithSummary(*this, "Data", false, s);
  EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["Data", "Other", "Third", "Summary", "Summary 2", "Summary 3"], wb.sheetnames
)PY",
                     file_));
  EXPECT_TRUE(Python(kSummarySheetCheck, SummaryArgs(file_, "Summary 3", "Data", s)));
  // an append is offered every sheet of the user's, but not our own summary
  std::vector<std::string> names;
  ASSERT_TRUE(ListAppendSheets(file_, names).ok());
  // The user's "Summary" stays in the offer although it starts with our title, and so does the
  // chart sheet; just "Summary 3" is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Data", "Other", "Third", "Summary", "Summary 2"}));
  // every sheet of the user's (the chart sheet too) and every part kept
  EXPECT_TRUE(Python(kSurvives, "'" + before + "' '" + file_ + "'"));
}

// ---- hostile workbooks: refused untouched, or accepted with every existing cell kept

const std::string kFixtures = std::string(UMBRASCOPE_SOURCE_DIR) + "/verify/fixtures/damaging-workbooks/";

// The lengths are compared first because the sizes are unsigned: with a tail longer than the text,
// the subtraction would wrap around to a huge position.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What an accepted append must keep (argv: before, after, sheet appended to
// or ""): every cell of every sheet there before with its value, type and
// number format as the XML has it (an undefined format id stays undefined),
// every part the run had no reason to change, and UTF-8 in every part
// rewritten.
constexpr char kPromiseKept[] = R"PY(
import re
import xml.etree.ElementTree as ET
before, after, target = sys.argv[1:4]
def local(tag): return tag.rsplit("}", 1)[-1]
def formats(path):
    with zipfile.ZipFile(path) as z:
        styles = ET.fromstring(z.read("xl/styles.xml"))
        custom = {e.get("numFmtId"): e.get("formatCode") for e in styles.iter() if local(e.tag) == "numFmt"}
        xfs = [x.get("numFmtId", "0") for e in styles if local(e.tag) == "cellXfs" for x in e]
        out = {}
        for n in z.namelist():
            if n.startswith("xl/worksheets/sheet"):
                for c in ET.fromstring(z.read(n)).iter():
                    if local(c.tag) == "c":
                        fid = xfs[int(c.get("s", "0"))]
                        out[(n, c.get("r"))] = custom.get(fid, "builtin or undefined " + fid)
        return out
def cells(path):
    wb = openpyxl.load_workbook(path)
    return {ws.title: {k: (c.value, c.data_type) for k, c in ws._cells.items()} for ws in wb.worksheets}
b, a = cells(before), cells(after)
for title in b:
    lost = [(k, v, a[title].get(k)) for k, v in b[title].items() if a[title].get(k) != v]
    assert not lost, (title, lost[:3])
fb, fa = formats(before), formats(after)
assert all(fa[k] == v for k, v in fb.items()), [(k, v, fa[k]) for k, v in fb.items() if fa[k] != v][:3]
mine = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml"}
if target:
    mine |= {target, target.replace("worksheets/", "worksheets/_rels/") + ".rels"}
with zipfile.ZipFile(before) as zb, zipfile.ZipFile(after) as za:
    for n in zb.namelist():
        if n not in mine and not n.startswith("xl/comments") and not n.endswith(".vml"):
            assert zb.read(n) == za.read(n), "changed " + n
    for n in mine & set(zb.namelist()):
        data = za.read(n)
        if data != zb.read(n):
            assert data.startswith(b"<?xml") and b"UTF-16" not in data[:100], (n, data[:80])
            data.decode("utf-8")
)PY";

// Runs an append of two rows: into a new sheet, or onto sheet.
::testing::AssertionResult Append(WorkbookTest& t, const std::string& sheet, bool newSheet) {
  // Returns a result with a message instead of asserting, so the caller can wrap it in ASSERT_TRUE
  // and stop its own test, with the writer's text in the output.
  auto w = MakeWorkbookWriter(t.Target(true, ExistingFileChoice::Append, sheet, newSheet));
  std::string msg;
  const WorkerOpen open = w->OpenOnWorker(msg);
  if (open != WorkerOpen::Ok) return ::testing::AssertionFailure() << "not opened: " << msg;
  // The second row is not tried once the first has failed. On this early return Finish is not
  // called, so nothing is saved.
  if (!w->WriteRow(Row(kDay1 + EncodeTime(12, 0, 0), 10, 20, 25, true)).ok() ||
      !w->WriteRow(Row(kDay1 + EncodeTime(12, 15, 0), 11, 21, 26)).ok())
    return ::testing::AssertionFailure() << "a row was not written";
  const Status fin = w->Finish();
  if (!fin.ok()) return ::testing::AssertionFailure() << fin.message();
  return ::testing::AssertionSuccess();
}

// Each fixture ends in one of two ways. A refusal must come from both the listing and the writer
// and leave the bytes as they were. An accepted file goes through two appends and must still hold
// its earlier cells with their values, types and number formats.
TEST_F(WorkbookTest, DamagingFixturesAreRefusedUntouchedOrKeepThePromise) {
  struct Case {
    const char* file;
    const char* refusal;  // part of the message; nullptr: accepted
    const char* why;
  } cases[] = {
      {"utf16-workbook-part.xlsx", nullptr, "UTF-16 with its mark is read, and written back as UTF-8"},
      {"cells-with-undefined-number-formats.xlsx", nullptr,
       "the results' formats take ids above 164, which the cells use undefined"},
      {"styles-relationship-to-missing-part.xlsx", "styles.missing.xml, which is not in the file",
       "the styles other readers take are not the ones the relationship names"},
      {"last-row-number-zero.xlsx", "has a row numbered \"0\"", "rows below row 1 cannot be placed"},
      {"first-row-number-2147483647.xlsx", "has a row numbered \"2147483647\"", "past the last row"},
      {"last-row-number-2147483647.xlsx", "has a row numbered \"2147483647\"", "past the last row"},
      {"numfmtid-out-of-range.xlsx", "use the number format id", "ids that are not 0..2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    // The fixture is copied to file_ and the run works on the copy, so the files in the source
    // folder are not changed.
    const std::string original = ReadFile(kFixtures + c.file);
    // Guards against a wrong path: an empty file would be refused too, though for another reason
    // than the one the case is about.
    ASSERT_FALSE(original.empty());
    WriteFile(file_, original);
    std::vector<std::string> names;
    const Status listed = ListWorkbookSheets(file_, names);
    if (c.refusal) {
      ASSERT_FALSE(listed.ok());
      // Three things are required of the message: the reason for this particular fixture, the path
      // of the workbook, and the closing line.
      EXPECT_NE(listed.message().find(c.refusal), std::string::npos) << listed.message();
      EXPECT_NE(listed.message().find(file_), std::string::npos) << listed.message();
      EXPECT_TRUE(EndsWith(listed.message(), "\r\n\r\nProcessing cancelled")) << listed.message();
      // the worker's side refuses the same file without saving
      auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, "data", false));
      std::string msg;
      // Either kind of failure is accepted here; what counts is that the writer does not open a
      // file that the listing refused.
      EXPECT_NE(w->OpenOnWorker(msg), WorkerOpen::Ok);
      w->Finish();
      EXPECT_EQ(ReadFile(file_), original);
      EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.xlsx"});
      continue;
    }
    ASSERT_TRUE(listed.ok()) << listed.message();
    ASSERT_EQ(names, std::vector<std::string>{"data"});
    // The copy is written after the refusal branch, which expects the folder to hold nothing but
    // out.xlsx.
    const std::string before = dir_ + "/before.xlsx";
    WriteFile(before, original);
    // Two appends in sequence: the second one opens what the first has saved, so the promise is
    // checked across two rounds of reading and writing.
    ASSERT_TRUE(Append(*this, "New", true));
    ASSERT_TRUE(Append(*this, "data", false));
    // The last argument names the part of the sheet that was appended to; the script allows that
    // part to change and compares the remaining ones byte for byte.
    EXPECT_TRUE(Python(kPromiseKept, "'" + before + "' '" + file_ + "' xl/worksheets/sheet1.xml"));
    // The first result is expected in row 7 of "data", one empty row below its last used row 5,
    // and the second in row 8. B2 is a cell that was there before.
    EXPECT_TRUE(Python(R"PY(
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["data"]
assert ws["B2"].value == 1.5 and ws["C7"].value == 0.1 and ws["F8"].value == "=E8-C8", [c.value for c in ws[7]]
assert wb["New"]["C2"].value == 0.1
)PY",
                       file_));
    ::unlink(before.c_str());
  }
}

// A sheet has 1048576 rows and its last column is XFD. An append starts two rows below the last
// used one, so a last row of 1048574 leaves space for exactly one result and 1048575 for none,
// because 1048575 + 2 is already past the end.
TEST_F(WorkbookTest, RowAndColumnNumbersAreCheckedAgainstTheSheetsLimits) {
  // the default workbook's heading row, renumbered, and a cell moved
  struct Case {
    // Kept as text so that forms that are not plain numbers can be tried too: a leading space, a
    // plus sign, a minus sign, an empty value, and a number too large for a 32-bit int.
    std::string row;      // the r of the heading row
    // XFD3 is in the last column and is accepted, while XFE3 is one column further and is refused.
    // A lower-case column letter is refused, but a leading zero in the row, as in A03, is read as
    // row 3.
    std::string cellRef;  // the r of its first cell ("" keeps A<row>)
    int firstRowWritten;  // 0: refused at opening; -1: no room to append
  } cases[] = {
      {"1048574", "", 1048576},  // the last row of the sheet takes the first result, not the second
      {"1048575", "", -1},       {"1048576", "", -1},
      {"1048577", "", 0},        {"0", "", 0},
      {"2147483648", "", 0},     {"-1", "", 0},
      {" 5", "", 0},             {"+5", "", 0},
      {"", "", 0},               {"3", "XFD3", 5},
      {"3", "XFE3", 0},          {"3", "A4", 0},  // a cell outside its row
      {"3", "a3", 0},            {"3", "A03", 5},
  };
  const std::string src = kDataDir + "DefaultShadStat2.xlsx";
  for (const Case& c : cases) {
    SCOPED_TRACE("row \"" + c.row + "\", cell \"" + c.cellRef + "\"");
    const std::string ref = c.cellRef.empty() ? "A" + c.row : c.cellRef;
    // The heading row is the single row in this sheet, so replacing it decides what the last used
    // row is. For row 3 the first result is then expected in row 5.
    ASSERT_TRUE(Python(kEditPart, "'" + src + "' '" + file_ + "' xl/worksheets/sheet1.xml '<row r=\"1\".*?</row>' " +
                                      "'<row r=\"" + c.row + "\"><c r=\"" + ref +
                                      "\" t=\"inlineStr\"><is><t>x</t></is></c></row>' utf-8"));
    const std::string before = ReadFile(file_);
    std::vector<std::string> names;
    const Status listed = ListWorkbookSheets(file_, names);
    if (c.firstRowWritten == 0) {
      ASSERT_FALSE(listed.ok());
      // The start of the message is enough here: it has to name the sheet in which the bad number
      // was found.
      EXPECT_NE(listed.message().find("Sheet \"Sheet1\" has"), std::string::npos) << listed.message();
      EXPECT_EQ(ReadFile(file_), before);
      continue;
    }
    ASSERT_TRUE(listed.ok()) << listed.message();
    auto w = MakeWorkbookWriter(Target(true, ExistingFileChoice::Append, "Sheet1", false));
    std::string msg;
    if (c.firstRowWritten < 0) {
      // A full sheet is noticed on opening, before time is spent on computing rows that could not
      // be stored.
      EXPECT_EQ(w->OpenOnWorker(msg), WorkerOpen::CopyFailed);
      EXPECT_TRUE(EndsWith(msg, "no room for more rows: its last row " + c.row +
                                    " is at the end of the sheet\r\n\r\nProcessing cancelled"))
          << msg;
      w->Finish();
      EXPECT_EQ(ReadFile(file_), before);
      continue;
    }
    ASSERT_EQ(w->OpenOnWorker(msg), WorkerOpen::Ok) << msg;
    ASSERT_TRUE(w->WriteRow(Row(kDay1 + 0.5, 10, 20, 30)).ok());
    // The status is kept and judged below, because success depends on the case: with the first
    // result in row 1048576 there is no row left for this one.
    const Status second = w->WriteRow(Row(kDay1 + 0.6, 10, 20, 30));
    if (c.firstRowWritten == xlsx::kMaxRows) {
      // the run does not fit: none of its rows are kept
      ASSERT_FALSE(second.ok());
      EXPECT_TRUE(EndsWith(second.message(), "has no room for all the rows of the run: a sheet ends at row "
                                             "1048576\r\n\r\nProcessing cancelled"))
          << second.message();
      // One row that did not fit makes the whole save fail, even though the row before it was
      // accepted. The workbook therefore never receives just the first part of a run.
      EXPECT_FALSE(w->Finish().ok());
      EXPECT_EQ(ReadFile(file_), before);
      // the rows computed are kept beside it, as after any failed write
      EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"out.partial.xlsx", "out.xlsx"}));
      continue;
    }
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(w->Finish().ok());
    // The highest row has to be exactly one past the first result, so the two results are adjacent
    // and nothing was written below them.
    EXPECT_TRUE(Python(R"PY(
ws = openpyxl.load_workbook(sys.argv[1])["Sheet1"]
row = int(sys.argv[2])
assert ws.cell(row=row, column=3).value == 0.1 and ws.max_row == row + 1, (ws.max_row, ws.cell(row=row, column=3).value)
)PY",
                       "'" + file_ + "' " + std::to_string(c.firstRowWritten)));
  }
}

}  // namespace
}  // namespace umbra
