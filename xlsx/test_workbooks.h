// Helpers shared by the tests of the workbook editor and of the results
// writer on it: a fresh folder per test, checks run by an independent reader
// (openpyxl through /usr/bin/python3), a workbook of another program's and a
// rewriter of one part of a workbook.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/test_support.h"

namespace umbra::testing {

// The folder of the programs, where the build puts the default workbooks.
inline const std::string kDataDir = std::string(UMBRASCOPE_BINARY_DIR) + "/bin/";

// Shared by the python checks.
inline constexpr char kPrelude[] = R"PY(
import sys, zipfile, datetime
import openpyxl
def cells(ws, row):
    return [ws.cell(row=row, column=c).value for c in range(1, ws.max_column + 1)]
def is_time(v, h, m):
    return isinstance(v, datetime.time) and v.hour == h and v.minute == m
)PY";

// A folder of its own per test (dir_, with file_ = dir_/out.xlsx); skipped
// where openpyxl is missing.
class OpenpyxlTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/wbtest-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/out.xlsx";
    if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs a python check; its output is the failure message.
  ::testing::AssertionResult Python(const std::string& body, const std::string& args = "") {
    const std::string script = dir_ + "/check.py", out = dir_ + "/check.out";
    WriteFile(script, std::string(kPrelude) + body);
    const int rc = std::system(("/usr/bin/python3 '" + script + "' " + args + " >'" + out + "' 2>&1").c_str());
    ::unlink(script.c_str());
    const std::string text = ReadFile(out);
    ::unlink(out.c_str());
    if (rc == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "python check failed:\n" << text;
  }

  std::string dir_, file_;
};

// A workbook of another program's: three sheets, styles, a merged range, a
// defined name, a note, and "Data" used in rows first..10.
inline void MakeForeignWorkbook(OpenpyxlTest& t, const std::string& path, int firstRow) {
  ASSERT_TRUE(t.Python(R"PY(
from openpyxl.styles import Font, PatternFill
from openpyxl.comments import Comment
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
first = int(sys.argv[2])
for r in range(first, 11):
    ws.cell(row=r, column=1, value="row %d" % r)
    ws.cell(row=r, column=2, value=r * 1.5)
ws.cell(row=first, column=1).comment = Comment("user note", "someone")
other = wb.create_sheet("Other")
other["A1"] = "styled"
other["A1"].font = Font(bold=True, color="FF0000")
other["A1"].fill = PatternFill("solid", fgColor="FFFF00")
other["B2"] = 0.5
other["B2"].number_format = "0.000"
other["C3"] = "=B2*2"
other.merge_cells("D1:E2")
other.column_dimensions["A"].width = 30
wb.create_sheet("Third")["A1"] = "shared text"
wb.defined_names.append(DefinedName("MyRange", attr_text="Other!$B$2"))
wb.save(sys.argv[1])
)PY",
                       "'" + path + "' " + std::to_string(firstRow)));
}

// Rewrites one part of a workbook: the regular expression old replaced by
// new (bytes, Python escapes), or the part re-encoded ("utf-16-le", ...).
inline constexpr char kEditPart[] = R"PY(
import re
src, dst, part, old, new, enc = sys.argv[1:7]
with zipfile.ZipFile(src) as zi, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zo:
    for item in zi.infolist():
        data = zi.read(item.filename)
        if item.filename == part:
            text = data.decode("utf-8")
            if old:
                text, n = re.subn(old, new, text, count=1)
                assert n == 1, (part, old)
            if enc != "utf-8":
                body = re.sub(r"^<\?xml[^>]*\?>", "", text)
                label = {"utf-16-le": "UTF-16", "utf-16-be": "UTF-16", "utf-16-nobom": "UTF-16",
                         "utf-16-junk": "UTF-16", "utf-8-sig": "UTF-8", "latin-1": "ISO-8859-1",
                         "cp1252": "windows-1252"}[enc]
                # junk in the declaration that a lenient parser lets through
                junk = "\u3232\u3232" if enc == "utf-16-junk" else ""
                text = '<?xml version="1.0" %sencoding="%s" standalone="yes"?>' % (junk, label) + body
                bom = {"utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff", "utf-16-junk": b"\xff\xfe"}.get(enc, b"")
                data = bom + text.encode({"utf-16-nobom": "utf-16-le", "utf-16-junk": "utf-16-le"}.get(enc, enc))
            else:
                data = text.encode("utf-8")
        zo.writestr(item, data)
)PY";

}  // namespace umbra::testing
