#!/usr/bin/python3
"""Hostile workbooks as the output of an appending run.

Usage: check_workbooks.py PROGRAM [--cases N] [--seed S] [--keep DIR] [-v]

Mutates seed workbooks (the default workbooks beside PROGRAM, one of them
after a run, workbooks made here with openpyxl, and the damaging workbooks in
fixtures/) and runs `PROGRAM run <example> ... -o FILE --if-exists append`
on each, into a new sheet or onto an existing one. Every case must end in one
of two ways:
  - exit 0, and the promise holds: openpyxl opens the file (when it opened it
    before), every cell of every sheet that was there keeps its value, type
    and number format, and every ZIP member the run had no reason to change
    is byte-identical;
  - a refusal: exit 1, a message naming the file and ending in "Processing
    cancelled", and the file byte-identical.
Anything else (another exit status, a sanitizer report, a time-out, a file
left beside it) is a fault. Prints the numbers of cases, refusals and faults;
exit status 0 when there is no fault. Needs python3-openpyxl.
"""

import argparse
import concurrent.futures
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "damaging-workbooks")
EXCHANGE = os.path.join(HERE, "..", "examples", "sydney-terrace", "exchange")
# one date, three steps: the workbook is what is being tested
RUN_ARGS = ["--date", "2024-06-21", "--start", "11:00", "--stop", "12:00", "--interval", "30",
            "--anchor-noon", "--speed", "0"]
TIME_LIMIT_S = 60

REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


# ---- seeds

def openpyxl_seeds(folder):
    """Workbooks of openpyxl's: styles, custom number formats, dates, merged
    cells, a note, a formula, shared strings, several sheets."""
    import datetime
    import openpyxl
    from openpyxl.comments import Comment
    from openpyxl.styles import Font, PatternFill
    out = []
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 12):
        ws.cell(row=r, column=1, value="row %d" % r)
        ws.cell(row=r, column=2, value=r * 1.5).number_format = "0.000"
        ws.cell(row=r, column=3, value=datetime.datetime(2021, 3, r)).number_format = "dd/mm/yyyy"
        ws.cell(row=r, column=4, value=r / 7).number_format = "#,##0.00 \"m\""
    ws["A1"].comment = Comment("user note", "someone")
    ws.merge_cells("A14:D14")
    ws["A14"] = "Title below the data"
    other = wb.create_sheet("Other")
    other["A1"] = "styled"
    other["A1"].font = Font(bold=True, color="FF0000")
    other["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    other["B2"] = 0.5
    other["B2"].number_format = "0.0%"
    other["C3"] = "=B2*2"
    wb.create_sheet("Empty")
    path = os.path.join(folder, "openpyxl-styled.xlsx")
    wb.save(path)
    out.append(path)

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Big"
    # rows near the end of the sheet
    ws.cell(row=1048570, column=1, value=1.25).number_format = "0.00"
    ws.cell(row=3, column=16384, value="far right")
    path = os.path.join(folder, "openpyxl-far.xlsx")
    wb.save(path)
    out.append(path)
    return out


def seeds(program, folder):
    bindir = os.path.dirname(os.path.abspath(program))
    out = [os.path.join(bindir, n) for n in ("DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx")]
    # ours after a run: notes, a drawing, a second sheet
    after = os.path.join(folder, "ours-after-run.xlsx")
    shutil.copyfile(out[1], after)
    run_program(program, after, "Earlier run", folder)
    run_program(program, after, "", folder)
    out.append(after)
    out += openpyxl_seeds(folder)
    if os.path.isdir(FIXTURES):
        out += sorted(os.path.join(FIXTURES, n) for n in os.listdir(FIXTURES) if n.endswith(".xlsx"))
    return out


# ---- the package as parts

def read_parts(data):
    """[(name, bytes)] in ZIP order, or None for a file zipfile cannot read."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return [(i.filename, z.read(i.filename)) for i in z.infolist()]
    except Exception:
        return None


def write_parts(parts):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)
    return buf.getvalue()


def rels_targets(parts, rels_name, base):
    """{Id: (type, part name)} of a relationships part."""
    d = dict(parts)
    out = {}
    if rels_name not in d:
        return out
    text = d[rels_name].decode("utf-8", "replace")
    for m in re.finditer(r"<Relationship\b[^>]*>", text):
        tag = m.group(0)
        get = lambda a: (re.search(r'\b%s="([^"]*)"' % a, tag) or [None, ""])[1]
        target = get("Target")
        name = target[1:] if target.startswith("/") else os.path.normpath(base + target)
        out[get("Id")] = (get("Type"), name)
    return out


def text_part(parts, pred):
    names = [n for n, d in parts if pred(n) and d.lstrip().startswith(b"<")]
    return names


def edit(parts, name, fn):
    return [(n, fn(d) if n == name else d) for n, d in parts]


def sub_random(rng, data, pattern, repl_fn):
    """Replaces one random match of a bytes pattern."""
    ms = list(re.finditer(pattern, data))
    if not ms:
        return None
    m = rng.choice(ms)
    return data[:m.start()] + repl_fn(m) + data[m.end():]


# ---- mutations: each takes (rng, file bytes, parts) and returns new file bytes or None

ROW_NUMBERS = [b"0", b"-1", b" 5", b"+5", b"05", b"1e3", b"", b"1048575", b"1048576", b"1048577",
               b"2147483647", b"2147483648", b"4294967297", b"99999999999999999999"]
CELL_REFS = [b"XFD1048576", b"XFE1", b"A0", b"A1048577", b"a5", b"$A$5", b"A 5", b"ZZZZZ1", b"",
             b"A2147483648", b"A-1", b"XFD1048575"]
STYLE_IDS = [b"-5", b"0", b"163", b"164", b"165", b"999999", b"2147483646", b"2147483647", b"2147483648",
             b"4294967297", b"abc", b" 5", b"+5", b""]


def m_truncate(rng, data, parts):
    return data[:rng.randrange(len(data))]


def m_flip(rng, data, parts):
    b = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
    return bytes(b)


def m_reencode(rng, data, parts):
    names = text_part(parts, lambda n: n.endswith(".xml") or n.endswith(".rels"))
    if not names:
        return None
    name = rng.choice(names)

    def enc(d):
        text = d.decode("utf-8", "replace")
        how = rng.choice(["utf16le", "utf16be", "utf8bom", "utf16-nobom", "latin1", "cp1252", "bad-decl"])
        decl = re.compile(r"^\s*<\?xml[^>]*\?>")
        body = decl.sub("", text)
        if how == "utf16le":
            return b"\xff\xfe" + ('<?xml version="1.0" encoding="UTF-16"?>' + body).encode("utf-16-le")
        if how == "utf16be":
            return b"\xfe\xff" + ('<?xml version="1.0" encoding="UTF-16"?>' + body).encode("utf-16-be")
        if how == "utf16-nobom":
            return ('<?xml version="1.0" encoding="UTF-16"?>' + body).encode("utf-16-le")
        if how == "utf8bom":
            return b"\xef\xbb\xbf" + text.encode("utf-8")
        if how == "latin1":
            return ('<?xml version="1.0" encoding="ISO-8859-1"?>' + body).encode("latin-1", "replace")
        if how == "cp1252":
            return ('<?xml version="1.0" encoding="windows-1252"?>' + body).encode("cp1252", "replace")
        return ('<?xml version="1.0" encoding="UTF-8"?>' + body).encode("utf-16-le")
    return write_parts(edit(parts, name, enc))


def m_styles_rel(rng, data, parts):
    name = "xl/_rels/workbook.xml.rels"
    d = dict(parts)
    if name not in d:
        return None
    how = rng.choice(["missing", "remove", "other", "external", "uppercase"])
    pat = rb'(<Relationship\b[^>]*/styles"[^>]*Target=")([^"]*)(")'
    if how == "remove":
        new = re.sub(rb'<Relationship\b[^>]*/styles"[^>]*/>', b"", d[name])
    elif how == "missing":
        new = re.sub(pat, rb"\1styles.missing.xml\3", d[name])
    elif how == "other":
        new = re.sub(pat, rb"sharedStrings.xml".join([rb"\1", rb"\3"]), d[name])
    elif how == "external":
        new = re.sub(rb'(<Relationship\b[^>]*/styles")', rb'\1 TargetMode="External"', d[name])
    else:
        new = re.sub(pat, rb"\1STYLES.XML\3", d[name])
    return write_parts(edit(parts, name, lambda _: new))


def m_sheet_rel(rng, data, parts):
    name = "xl/_rels/workbook.xml.rels"
    d = dict(parts)
    if name not in d:
        return None
    how = rng.choice(["missing", "drop-rels", "dup-id", "sheet-part-gone"])
    if how == "missing":
        new = sub_random(rng, d[name], rb'/worksheet"[^>]*Target="[^"]*"',
                         lambda m: re.sub(rb'Target="[^"]*"', b'Target="worksheets/nothere.xml"', m.group(0)))
        return new and write_parts(edit(parts, name, lambda _: new))
    if how == "drop-rels":
        return write_parts([(n, x) for n, x in parts if n != name])
    if how == "dup-id":
        new = re.sub(rb'Id="rId\d+"', b'Id="rId1"', d[name], count=2)
        return write_parts(edit(parts, name, lambda _: new))
    sheets = [n for n, _ in parts if n.startswith("xl/worksheets/sheet")]
    return sheets and write_parts([(n, x) for n, x in parts if n != rng.choice(sheets)])


def m_numfmt(rng, data, parts):
    name = "xl/styles.xml"
    d = dict(parts)
    if name not in d:
        return None
    how = rng.choice(["xf", "numFmt", "drop-numFmts", "xf-many"])
    s = d[name]
    if how == "drop-numFmts":
        new = re.sub(rb"<numFmts\b.*?</numFmts>", b"", s, flags=re.S)
    elif how == "xf-many":
        new = re.sub(rb'numFmtId="\d+"', lambda m: b'numFmtId="%s"' % rng.choice(STYLE_IDS), s)
    else:
        new = sub_random(rng, s, rb'<%s\b[^>]*numFmtId="[^"]*"' % how.encode(),
                         lambda m: re.sub(rb'numFmtId="[^"]*"', b'numFmtId="%s"' % rng.choice(STYLE_IDS),
                                          m.group(0)))
    return new and write_parts(edit(parts, name, lambda _: new))


def sheet_names(parts):
    return [n for n, _ in parts if re.match(r"xl/worksheets/[^/]+\.xml$", n)]


def m_rows(rng, data, parts):
    sheets = sheet_names(parts)
    if not sheets:
        return None
    name = rng.choice(sheets)
    s = dict(parts)[name]
    how = rng.choice(["r", "r-last", "drop-r", "cell-ref", "cell-style", "near-end", "dimension", "merge"])
    value = rng.choice(ROW_NUMBERS)
    if how == "r":
        new = sub_random(rng, s, rb'<row\b[^>]*?\br="[^"]*"', lambda m: re.sub(rb'\br="[^"]*"', b'r="%s"' % value,
                                                                           m.group(0)))
    elif how == "r-last":
        ms = list(re.finditer(rb'(<row\b[^>]*?\br=")([^"]*)(")', s))
        if not ms:
            return None
        m = ms[-1]
        new = s[:m.start(2)] + value + s[m.end(2):]
    elif how == "drop-r":
        new = sub_random(rng, s, rb'(<row\b[^>]*?)\br="[^"]*"', lambda m: m.group(1))
    elif how == "cell-ref":
        ref = rng.choice(CELL_REFS)
        new = sub_random(rng, s, rb'<c\b[^>]*?\br="[^"]*"', lambda m: re.sub(rb'\br="[^"]*"', b'r="%s"' % ref,
                                                                         m.group(0)))
    elif how == "cell-style":
        sid = rng.choice([b"-1", b"99", b"65535", b"2147483648", b"x", b" 1"])
        new = sub_random(rng, s, rb'<c\b[^>]*?\br="[^"]*"', lambda m: m.group(0) + b' s="%s"' % sid
                         if b" s=" not in m.group(0) else re.sub(rb'\bs="[^"]*"', b's="%s"' % sid, m.group(0)))
    elif how == "near-end":
        last = rng.choice([1048574, 1048575, 1048576])
        row = b'<row r="%d"><c r="A%d"><v>7</v></c></row>' % (last, last)
        new = s.replace(b"</sheetData>", row + b"</sheetData>", 1) if b"</sheetData>" in s else None
    elif how == "dimension":
        ref = rng.choice([b"A1:XFD1048576", b"A0", b"A1:A2147483648", b"", b"Z9:A1"])
        new = re.sub(rb'<dimension ref="[^"]*"', b'<dimension ref="%s"' % ref, s)
    else:
        ref = rng.choice([b"A12:D20", b"A1048570:B1048576", b"XFC1:XFD2", b"A0:B2", b"B3", b"D4:A1"])
        if b"<mergeCells" in s:
            new = re.sub(rb'<mergeCell ref="[^"]*"', b'<mergeCell ref="%s"' % ref, s, count=1)
        else:
            new = s.replace(b"</sheetData>", b'</sheetData><mergeCells count="1"><mergeCell ref="%s"/></mergeCells>'
                            % ref, 1)
    return new and write_parts(edit(parts, name, lambda _: new))


def m_rels_target(rng, data, parts):
    """A relationship of any part pointed somewhere else, or removed."""
    rels = [n for n, _ in parts if n.endswith(".rels")]
    if not rels:
        return None
    name = rng.choice(rels)
    target = rng.choice([b"../nothere.xml", b"/xl/styles.xml", b"../../../etc/passwd", b"", b"%41.xml"])
    new = sub_random(rng, dict(parts)[name], rb'Target="[^"]*"', lambda m: b'Target="%s"' % target)
    return new and write_parts(edit(parts, name, lambda _: new))


def m_content_types(rng, data, parts):
    name = "[Content_Types].xml"
    d = dict(parts)
    if name not in d:
        return None
    new = sub_random(rng, d[name], rb"<Override\b[^>]*/>", lambda m: b"")
    return new and write_parts(edit(parts, name, lambda _: new))


def m_xml_damage(rng, data, parts):
    names = text_part(parts, lambda n: n.endswith(".xml") or n.endswith(".rels") or n.endswith(".vml"))
    if not names:
        return None
    name = rng.choice(names)

    def damage(d):
        i = rng.randrange(len(d) + 1)
        return rng.choice([d[:i], d[:i] + b"<" + d[i:], d[:i] + b"&#0;" + d[i:], d[:i] + b"\x00" + d[i:]])
    return write_parts(edit(parts, name, damage))


MUTATIONS = [m_truncate, m_flip, m_reencode, m_styles_rel, m_sheet_rel, m_numfmt, m_rows, m_rows, m_numfmt,
             m_rels_target, m_content_types, m_xml_damage]


def mutate(rng, data):
    """A mutated copy of a workbook's bytes and the names of the mutations."""
    for _ in range(20):
        names = []
        out = data
        for _ in range(rng.choice([1, 1, 1, 2])):
            parts = read_parts(out)
            fn = rng.choice(MUTATIONS if parts else [m_truncate, m_flip])
            new = fn(rng, out, parts) if parts or fn in (m_truncate, m_flip) else None
            if new is not None and new != out:
                out = new
                names.append(fn.__name__[2:])
        if names:
            return out, names
    return data, ["none"]


# ---- the promise

BUILTIN_IDS = {0: "General", 1: "0", 2: "0.00", 3: "#,##0", 4: "#,##0.00", 9: "0%", 10: "0.00%", 11: "0.00E+00",
               12: "# ?/?", 13: "# ??/??", 14: "mm-dd-yy", 15: "d-mmm-yy", 16: "d-mmm", 17: "mmm-yy",
               18: "h:mm AM/PM", 19: "h:mm:ss AM/PM", 20: "h:mm", 21: "h:mm:ss", 22: "m/d/yy h:mm", 49: "@"}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def raw_formats(path):
    """{sheet: {coordinate: number format}} read from the XML itself, so that a
    format id the styles do not define stays "numFmtId N" (openpyxl maps such
    an id onto a format of its own list); None when the parts cannot be read."""
    import xml.etree.ElementTree as ET
    try:
        with zipfile.ZipFile(path) as z:
            parts = [(i.filename, z.read(i.filename)) for i in z.infolist()]
        d = dict(parts)
        targets = rels_targets(parts, "xl/_rels/workbook.xml.rels", "xl/")
        styles = [t for typ, t in targets.values() if typ.endswith("/styles")]
        custom, xfs = {}, []
        if styles:
            root = ET.fromstring(d[styles[0]])
            for e in root.iter():
                if local(e.tag) == "numFmt":
                    custom[int(e.get("numFmtId"))] = e.get("formatCode")
            for e in root:
                if local(e.tag) == "cellXfs":
                    xfs = [int(x.get("numFmtId", "0")) for x in e if local(x.tag) == "xf"]

        def code(s):
            fid = xfs[s] if s < len(xfs) else 0
            return custom.get(fid) or BUILTIN_IDS.get(fid) or "numFmtId %d" % fid
        out = {}
        for e in ET.fromstring(d["xl/workbook.xml"]).iter():
            if local(e.tag) != "sheet":
                continue
            rid = [v for k, v in e.attrib.items() if k.endswith("}id")]
            if not rid or rid[0] not in targets or not targets[rid[0]][0].endswith("/worksheet"):
                continue
            cells = {}
            for c in ET.fromstring(d[targets[rid[0]][1]]).iter():
                if local(c.tag) == "c" and c.get("r"):
                    cells[c.get("r")] = code(int(c.get("s", "0")))
            out[e.get("name")] = cells
        return out
    except Exception:
        return None


def snapshot(path):
    """{sheet: {coordinate: (value, type, number format)}}, or None when openpyxl cannot open it."""
    import openpyxl
    try:
        wb = openpyxl.load_workbook(path)
    except Exception:
        return None
    formats = raw_formats(path) or {}
    out = {}
    for ws in wb.worksheets:
        fmt = formats.get(ws.title, {})
        # the cells stored, not the rectangle they span (which may be the whole sheet)
        out[ws.title] = {c.coordinate: (c.value, c.data_type, fmt.get(c.coordinate, "?"))
                         for c in ws._cells.values()}
    return out


def may_change(parts, sheet_part):
    """Members an appending run may rewrite: the package's lists, the
    workbook, its styles, and the sheet appended to with its notes."""
    allowed = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
               "xl/calcChain.xml"}
    for _, (typ, target) in rels_targets(parts, "xl/_rels/workbook.xml.rels", "xl/").items():
        if typ.endswith("/styles") or typ.endswith("/calcChain"):
            allowed.add(target)
    if sheet_part:
        allowed.add(sheet_part)
        base, leaf = os.path.split(sheet_part)
        rels = base + "/_rels/" + leaf + ".rels"
        allowed.add(rels)
        for _, (_, target) in rels_targets(parts, rels, base + "/").items():
            allowed.add(target)
    return allowed


def sheet_part_of(parts, title):
    """The part of the sheet with this title (compared without case), or None."""
    d = dict(parts)
    wb = d.get("xl/workbook.xml", b"")
    try:
        wb = wb.decode("utf-16") if wb[:2] in (b"\xff\xfe", b"\xfe\xff") else wb.decode("utf-8")
    except Exception:
        return None
    targets = rels_targets(parts, "xl/_rels/workbook.xml.rels", "xl/")
    import html
    for m in re.finditer(r"<sheet\b[^>]*>", wb):
        name = re.search(r'\bname="([^"]*)"', m.group(0))
        rid = re.search(r'\b\w+:id="([^"]*)"', m.group(0))
        if name and rid and html.unescape(name.group(1)).lower() == title.lower() and rid.group(1) in targets:
            return targets[rid.group(1)][1]
    return None


def run_program(program, path, sheet, folder):
    args = [program, "run", EXCHANGE] + RUN_ARGS + ["-o", path, "--if-exists", "append"]
    if sheet:
        args += ["--sheet", sheet]
    env = dict(os.environ, LC_ALL="C")
    try:
        p = subprocess.run(args, capture_output=True, text=True, env=env, timeout=TIME_LIMIT_S,
                           errors="replace", cwd=folder)
        return p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        return None, "time-out after %d s" % TIME_LIMIT_S


def check_case(program, work, index, label, data, sheet_choice):
    """(outcome, detail): outcome is "ok", "refused" or "fault"."""
    folder = os.path.join(work, "case%d" % index)
    os.makedirs(folder)
    path = os.path.join(folder, "out.xlsx")
    with open(path, "wb") as f:
        f.write(data)
    before = snapshot(path)
    parts = read_parts(data)
    sheet = ""
    if sheet_choice == "existing" and before:
        sheet = sorted(before)[index % len(before)]
    elif sheet_choice == "new":
        sheet = "Run %d" % index
    elif sheet_choice != "default":
        sheet = sheet_choice
    rc, err = run_program(program, path, sheet, folder)
    with open(path, "rb") as f:
        after_data = f.read()
    left = sorted(set(os.listdir(folder)) - {"out.xlsx"})
    what = "%s, %s" % (label, "sheet %r" % sheet if sheet else "new sheet")

    def fault(msg):
        return "fault", "%s: %s\n    stderr: %s" % (what, msg, err.strip().replace("\n", "\n            ")[:600])

    if rc is None:
        return fault("no end within the time limit")
    if "runtime error" in err or "Sanitizer" in err:
        return fault("sanitizer report")
    if left:
        return fault("files left beside the workbook: %s" % left)
    if rc != 0:
        if rc != 1:
            return fault("exit status %d" % rc)
        if after_data != data:
            return fault("refused (exit 1) but the file changed")
        if "Processing cancelled" not in err or path not in err:
            return fault("refusal without the file's name and \"Processing cancelled\"")
        return "refused", what
    # exit 0: the promise
    after_parts = read_parts(after_data)
    if after_parts is None and parts is not None:
        return fault("exit 0 but the file is no longer a readable ZIP package")
    if before is not None:
        after = snapshot(path)
        if after is None:
            return fault("exit 0 but openpyxl can no longer open the file")
        for title, cells in before.items():
            if title not in after:
                return fault("sheet %r lost" % title)
            got = after[title]
            for coord, v in cells.items():
                if v[2] == "?" and got.get(coord, ())[:2] == v[:2]:
                    continue  # the format could not be read before: only the value counts
                if got.get(coord) != v:
                    return fault("sheet %r cell %s changed from %r to %r" % (title, coord, v, got.get(coord)))
    if parts is not None and after_parts is not None:
        target = sheet_part_of(parts, sheet) if sheet else None
        allowed = may_change(parts, target)
        now = dict(after_parts)
        for name, old in parts:
            if name in allowed:
                continue
            if name not in now:
                return fault("member %s lost" % name)
            if now[name] != old:
                return fault("member %s changed" % name)
    return "ok", what


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--cases", type=int, default=150, help="mutated cases (default 150)")
    ap.add_argument("--seed", type=int, default=20261215)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--keep", help="copy the workbook of every fault into this folder")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        print("workbooks: python3-openpyxl is not installed")
        return 1
    program = os.path.abspath(args.program)
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(prefix="umbrascope-workbooks-") as work:
        seed_dir = os.path.join(work, "seeds")
        os.makedirs(seed_dir)
        seed_files = seeds(program, seed_dir)
        seed_data = [(os.path.basename(p), open(p, "rb").read()) for p in seed_files]
        cases = []
        # every seed as it is, into a new sheet and onto its first sheet
        for name, data in seed_data:
            cases.append(("%s as it is" % name, data, "new"))
            with tempfile.NamedTemporaryFile(suffix=".xlsx", dir=work) as f:
                f.write(data)
                f.flush()
                titles = snapshot(f.name) or {}
            cases += [("%s as it is" % name, data, title) for title in sorted(titles)]
        for _ in range(args.cases):
            name, data = rng.choice(seed_data)
            mutated, how = mutate(rng, data)
            cases.append(("%s + %s" % (name, "+".join(how)), mutated, rng.choice(["new", "existing", "default"])))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda ic: (ic[0], ic[1]) + check_case(program, work, ic[0], *ic[1]),
                                    enumerate(cases)))
        faults = [(i, c, d) for i, c, outcome, d in results if outcome == "fault"]
        refused = sum(1 for r in results if r[2] == "refused")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for i, c, _ in faults:
                with open(os.path.join(args.keep, "case%d.xlsx" % i), "wb") as f:
                    f.write(c[1])
        if args.verbose:
            for i, c, outcome, d in results:
                print("  case %d %s: %s" % (i, outcome, d.split("\n")[0]))
    print("workbooks: %d cases, %d accepted, %d refused, %d faults"
          % (len(results), len(results) - refused - len(faults), refused, len(faults)))
    for i, _, d in faults[:100]:
        print("  case %d %s" % (i, d))
    return 0 if not faults else 1


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.exit(main())
