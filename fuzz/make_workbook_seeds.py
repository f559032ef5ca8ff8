#!/usr/bin/python3
"""Makes seeds for fuzz_workbook from small real workbooks written by other
programs and by ours, into fuzz/corpus/workbook.

    /usr/bin/python3 fuzz/make_workbook_seeds.py [--build BUILD_DIR]

Workbooks written by openpyxl are always made; those written by LibreOffice
when `soffice` is on the PATH (a CSV converted, and openpyxl's richest
workbook saved again by LibreOffice); ours with --build: the default
workbooks the build makes and a results workbook of a run on the bundled
Sydney example (a new sheet and a summary appended to it).

The seeds are committed and the fuzz build only reads them: openpyxl (Debian
python3-openpyxl, also used by the tests) and LibreOffice (Debian
libreoffice-calc-nogui) are needed only to make them again, so LibreOffice is
not in scripts/deps.sh.

A seed is what fuzz_workbook takes: its first byte chooses the part of the
harness's small workbook that the rest replaces, and 9 takes the rest as the
whole file. Every workbook gives a whole-file seed; the richest also give
seeds of their parts, which reach the XML readers without going through
compressed data. Seeds over 30 KB are refused.
"""
import argparse
import datetime
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.workbook.defined_name import DefinedName

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus" / "workbook"
MAX_SEED = 30 * 1024

# The harness's parts in its order (fuzz_workbook.cpp, kParts); 9 is the whole file.
WHOLE = 9
PART_INDEX = {
    "workbook": 2,
    "workbook-rels": 3,
    "styles": 4,
    "sheet": 5,
    "sheet-rels": 6,
    "comments": 7,
    "vml": 8,
}


def write_seed(name, choice, data):
    if len(data) + 1 > MAX_SEED:
        sys.exit("%s: %d bytes, over the %d a seed may have" % (name, len(data) + 1, MAX_SEED))
    (CORPUS / name).write_bytes(bytes([choice]) + data)
    print("%-50s %6d bytes" % (name, len(data) + 1))


def sheet1_parts(path):
    """The first worksheet's parts of a workbook, by the harness's names."""
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        parts = {"workbook": "xl/workbook.xml", "workbook-rels": "xl/_rels/workbook.xml.rels",
                 "styles": "xl/styles.xml", "sheet": "xl/worksheets/sheet1.xml",
                 "sheet-rels": "xl/worksheets/_rels/sheet1.xml.rels"}
        for n in names:
            if n.endswith(".vml"):
                parts.setdefault("vml", n)
            elif "comment" in n and n.endswith(".xml"):
                parts.setdefault("comments", n)
        return {k: z.read(v) for k, v in parts.items() if v in names}


def whole_and_parts(tag, path, with_parts):
    write_seed("whole-%s.dat" % tag, WHOLE, pathlib.Path(path).read_bytes())
    if with_parts:
        for part, data in sorted(sheet1_parts(path).items()):
            write_seed("%s-%s.dat" % (part, tag), PART_INDEX[part], data)


def openpyxl_workbooks(tmp):
    """A few small workbooks, each showing what the editor must keep or read."""
    made = {}

    # numbers, dates, times, formulas, shared strings and number formats
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Values"
    ws.append(["Date", "Time", "Share", "Text"])
    for i in range(6):
        ws.append([datetime.date(2021, 3, 1 + i), datetime.time(9 + i, 15), i / 7, "row %d" % i])
        ws.cell(row=2 + i, column=3).number_format = "0.0%"
    ws["E2"] = "=C2*2"
    ws["E3"] = "=SUM(C2:C7)"
    made["openpyxl-values"] = tmp / "values.xlsx"
    wb.save(made["openpyxl-values"])

    # styles, merged cells, notes, column widths, frozen panes, a defined name,
    # conditional formats, three sheets
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 11):
        ws.cell(row=r, column=1, value="row %d" % r)
        ws.cell(row=r, column=2, value=r * 1.5).number_format = "0.000"
    ws["A1"].font = Font(bold=True, color="FF0000")
    ws["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["B2"].border = Border(bottom=Side(style="thin"))
    ws["A3"].alignment = Alignment(wrap_text=True)
    ws["A1"].comment = Comment("user note", "someone")
    ws["B5"].comment = Comment("second note\nover two lines", "someone else")
    ws.merge_cells("D1:E2")
    ws.column_dimensions["A"].width = 30
    ws.column_dimensions["B"].width = 12
    ws.freeze_panes = "A2"
    ws.conditional_formatting.add("B1:B10", CellIsRule(operator="greaterThan", formula=["5"],
                                                       fill=PatternFill("solid", fgColor="FFC7CE")))
    wb.create_sheet("Other")["A1"] = "other text"
    wb.create_sheet("Third")["C3"] = 42
    wb.defined_names.append(DefinedName("MyRange", attr_text="Data!$B$2:$B$10"))
    made["openpyxl-styles-notes"] = tmp / "styles-notes.xlsx"
    wb.save(made["openpyxl-styles-notes"])

    # a chart sheet before the worksheet
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Numbers"
    for r in range(1, 6):
        ws.append([r, r * r])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
    wb.create_chartsheet("Chart", 0).add_chart(chart)
    made["openpyxl-chartsheet"] = tmp / "chartsheet.xlsx"
    wb.save(made["openpyxl-chartsheet"])

    # a sheet template
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Date", "Time", "%Shaded"])
    ws["A1"].font = Font(bold=True)
    ws.column_dimensions["A"].number_format = "dd-mmm-yy"
    ws.freeze_panes = "A2"
    wb.template = True
    made["openpyxl-template"] = tmp / "template.xltx"
    wb.save(made["openpyxl-template"])
    return made


def libreoffice_workbooks(tmp, rich):
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: no LibreOffice seeds made")
        return {}
    csv = tmp / "lo-values.csv"
    csv.write_text("Date,Time,Share,Text\n2021-03-01,09:15,0.125,first\n2021-03-02,10:30,0.5,second\n"
                   "2021-03-03,11:45,=C2+C3,\"quoted, with a comma\"\n")
    lo_in = tmp / "lo-in"
    lo_in.mkdir()
    shutil.copy(rich, lo_in / "lo-styles-notes.xlsx")
    out = tmp / "lo-out"
    profile = tmp / "lo-profile"
    for src in (csv, lo_in / "lo-styles-notes.xlsx"):
        subprocess.run([soffice, "-env:UserInstallation=" + profile.as_uri(), "--headless", "--convert-to",
                        "xlsx:Calc MS Excel 2007 XML", "--outdir", str(out), str(src)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {"libreoffice-csv": out / "lo-values.xlsx", "libreoffice-styles-notes": out / "lo-styles-notes.xlsx"}


def our_workbooks(tmp, build):
    bin_dir = pathlib.Path(build) / "bin"
    made = {}
    for name in ("DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx", "DefaultShadStat2.xltx"):
        made["ours-" + name.replace(".", "-")] = bin_dir / name
    results = tmp / "results.xlsx"
    env = dict(os.environ, LC_NUMERIC="C")
    example = str(ROOT / "examples" / "sydney-terrace" / "exchange") + "/"
    for extra in (["--if-exists", "replace"], ["--if-exists", "append", "--sheet", "Later", "--summary"]):
        subprocess.run([str(bin_dir / "umbrascope"), "run", example, "--date", "2026-06-21", "--interval", "60",
                        "--anchor-noon", "-o", str(results)] + extra,
                       check=True, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    made["ours-results"] = results
    return made


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", help="build folder whose bin/ holds umbrascope and the default workbooks")
    args = ap.parse_args()
    CORPUS.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as t:
        tmp = pathlib.Path(t)
        made = openpyxl_workbooks(tmp)
        made.update(libreoffice_workbooks(tmp, made["openpyxl-styles-notes"]))
        if args.build:
            made.update(our_workbooks(tmp, args.build))
        rich = {"openpyxl-styles-notes", "libreoffice-styles-notes", "ours-results"}
        for tag, path in made.items():
            whole_and_parts(tag, path, tag in rich)


if __name__ == "__main__":
    main()
