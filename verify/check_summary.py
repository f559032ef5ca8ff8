"""`umbrascope run --summary`: the sun hours per date recomputed here from the
rows of the run (CSV and workbook), against the JSON on stdout, the table,
NAME.summary.csv and a workbook's "Summary" sheet; hand-checkable studies;
the pictures of --maps and --charts.

Counting rule: per date, interval / 60 hours for each row with percentages
whose shaded share meets the threshold (full: nothing shaded, half: at most
50 %, any: less than 100 %), for group 1 ("existing") and for both groups
("with proposal"); the rows of a date are the block the run writes for it.

The CSV shows three decimals, so a row may sit on a threshold only as far as
the rounding allows: such rows are counted both ways and the program must
lie between. A "0" or "100" is still decided when the face has fewer than
200 000 sample points (one point then weighs more than 0.0005 %), a "50"
when it has fewer than 100 000 (no share but 50 itself then shows as 50).
"""

import datetime
import json
import math
import os
import random
import re
import signal
import struct
import subprocess
import time
import xml.etree.ElementTree as ET
import zipfile
import zlib

import check_run
import check_shade
import ref_exchange as rx
import ref_shade as rsh
import ref_solar as rs

KINDS = ("full", "half", "any")
SIDES = ("existing", "with_proposal", "lost")
SUMMARY_HEADER = ("Date, Existing (group 1) full, Existing (group 1) half, "
                  "Existing (group 1) any, Existing + proposal full, Existing + proposal half, "
                  "Existing + proposal any, Lost full, Lost half, Lost any")
# the first line of the summary of a run that did not reach its last step
INCOMPLETE_MARK = "Incomplete: the run was stopped "
NOT_LIT = ("Sun not shining on selected face", "Processing Error")
EPS = 1e-9


# ---------------------------------------------------------------- rows -> lit steps

def exactness(points):
    """(a CSV "0" or "100" is exact, a "50" is exact) for a grid of this many points."""
    return points < 200000, points < 100000


def lit_from_csv(text, exact):
    """{kind: (yes, maybe)} for one shaded share as the CSV shows it."""
    v = float(text)
    ends, half = exact
    out = {}
    if v == 0:
        out["full"] = (1, 0) if ends else (0, 1)
    else:
        out["full"] = (0, 0)
    out["half"] = (1, 0) if v < 50 or (v == 50 and half) else ((0, 1) if v == 50 else (0, 0))
    if v < 100:
        out["any"] = (1, 0)
    else:
        out["any"] = (0, 0) if ends else (0, 1)
    return out


def lit_from_value(pct):
    """The same for an unrounded share (a workbook cell, in per cent)."""
    near = lambda a, b: a != b and abs(a - b) <= EPS
    full_edge = 1e-9   # the program's own limit for "nothing shaded"
    return {"full": (0, 1) if abs(pct - full_edge) <= 1e-15 else (
                (1, 0) if pct < full_edge else (0, 0)),
            "half": (0, 1) if near(pct, 50) else ((1, 0) if pct <= 50 else (0, 0)),
            "any": (0, 1) if near(pct, 100) else ((1, 0) if pct < 100 else (0, 0))}


def empty_counts():
    return {s: {k: [0, 0] for k in KINDS} for s in ("existing", "with_proposal")}


def add_lit(counts, side, lit):
    for k in KINDS:
        counts[side][k][0] += lit[k][0]
        counts[side][k][1] += lit[k][1]


def split_blocks(items, is_blank, n_dates, trailing_blank):
    """The rows of each study date: the blocks between blank lines."""
    blocks = [[]]
    for it in items:
        if is_blank(it):
            blocks.append([])
        else:
            blocks[-1].append(it)
    if trailing_blank and blocks and not blocks[-1]:
        blocks.pop()
    return blocks if len(blocks) == n_dates else None


def csv_counts(ck, case, raw, n_dates, exact):
    """[(stamp dates seen, counts)] per study date from a CSV result, or None."""
    lines = raw.decode("utf-8", "replace").split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not ck.expect(len(lines) > 0, case, "the result file is empty"):
        return None
    two = lines[0].startswith("Date, Time, Group1")
    blocks = split_blocks(lines[1:], lambda s: s == "", n_dates, True)
    if not ck.expect(blocks is not None, case, "the rows do not form %d date blocks" % n_dates):
        return None
    out = []
    for block in blocks:
        counts = empty_counts()
        stamps = set()
        for line in block:
            stamps.add(line[:9])
            rest = line[16:]
            if not ck.expect(rest.startswith(","), case, "row %r not understood" % line):
                return None
            parts = rest[1:].split(",")
            if not all(p.endswith("%") for p in parts):
                # sun behind the face or no result: not sunlit
                ck.expect(rest[1:] in NOT_LIT, case, "row %r: unexpected text" % line)
                continue
            if not ck.expect(len(parts) == (4 if two else 1), case, "row %r: %d figures" % (
                    line, len(parts))):
                return None
            g1 = parts[0][:-1]
            both = parts[2][:-1] if two else g1
            add_lit(counts, "existing", lit_from_csv(g1, exact))
            add_lit(counts, "with_proposal", lit_from_csv(both, exact))
        out.append((stamps, counts))
    return out


def sheet_counts(ck, case, ws, n_dates):
    """The same from the result sheet of a workbook (shares stored as fractions)."""
    rows = list(ws.iter_rows(values_only=True))
    if not ck.expect(rows and rows[0][0] == "Date", case, "result sheet without its header"):
        return None
    two = rows[0][2] == "Group1 %Shaded"
    body = [r for r in rows[1:]]
    while body and all(v is None for v in body[-1]):
        body.pop()
    blocks = split_blocks(body, lambda r: all(v is None for v in r), n_dates, False)
    if not ck.expect(blocks is not None, case, "the sheet's rows do not form %d date blocks"
                     % n_dates):
        return None
    out = []
    for block in blocks:
        counts = empty_counts()
        stamps = set()
        for r in block:
            stamps.add(r[0].date() if isinstance(r[0], datetime.datetime) else r[0])
            if isinstance(r[2], str):
                ck.expect(r[2] in NOT_LIT, case, "row %r: unexpected text" % (r,))
                continue
            g1 = r[2] * 100
            both = (r[4] if two else r[2]) * 100
            add_lit(counts, "existing", lit_from_value(g1))
            add_lit(counts, "with_proposal", lit_from_value(both))
        out.append((stamps, counts))
    return out


# ---------------------------------------------------------------- comparison

def bounds_of(counts, interval):
    """{side: {kind: (lo, hi)}} in hours, lost included."""
    h = interval / 60.0
    b = {}
    for s in ("existing", "with_proposal"):
        b[s] = {k: (counts[s][k][0] * h, (counts[s][k][0] + counts[s][k][1]) * h) for k in KINDS}
    b["lost"] = {k: (b["existing"][k][0] - b["with_proposal"][k][1],
                     b["existing"][k][1] - b["with_proposal"][k][0]) for k in KINDS}
    return b


def sum_bounds(bs):
    return {s: {k: (sum(b[s][k][0] for b in bs), sum(b[s][k][1] for b in bs)) for k in KINDS}
            for s in SIDES}


def compare_figures(ck, case, where, got, bounds, interval):
    """got: {side: {kind: hours}}; one failure lists every figure that disagrees."""
    step = interval / 60.0
    wrong = []
    for s in SIDES:
        for k in KINDS:
            v = got.get(s, {}).get(k) if isinstance(got.get(s), dict) else None
            if not isinstance(v, (int, float)):
                wrong.append("%s.%s missing" % (s, k))
                continue
            lo, hi = bounds[s][k]
            tol = 1e-6 * max(1.0, abs(hi))
            if lo == hi:
                if abs(v - lo) > tol:
                    wrong.append("%s %s %r h, the rows give %.6g" % (s, k, v, lo))
            elif not lo - tol <= v <= hi + tol:
                wrong.append("%s %s %r h, the rows give %.6g to %.6g (rows on a threshold)" % (
                    s, k, v, lo, hi))
            if s != "lost" and abs(v / step - round(v / step)) > 1e-6:
                wrong.append("%s %s %r h is not a whole number of %d-minute steps" % (
                    s, k, v, interval))
    ck.expect(not wrong, case, "%s: %s" % (where, "; ".join(wrong)))
    try:
        ck.expect(all(abs(got["existing"][k] - got["with_proposal"][k] - got["lost"][k]) <= 1e-6
                      for k in KINDS), case, "%s: lost is not existing - with proposal" % where)
        for s in ("existing", "with_proposal"):
            ck.expect(got[s]["full"] <= got[s]["half"] <= got[s]["any"], case,
                      "%s: %s full <= half <= any fails" % (where, s))
    except (KeyError, TypeError):
        pass


def check_json(ck, case, summary, dates, per_date, interval, strict_dates):
    """summary: the parsed JSON; per_date: [(stamps, counts)] in study order."""
    if not ck.expect(isinstance(summary, dict) and isinstance(summary.get("dates"), list)
                     and isinstance(summary.get("total"), dict), case,
                     "JSON without dates and total: %r" % (summary,)):
        return
    # every study checked here runs to its end
    ck.expect(summary.get("complete") is True and "stopped_after" not in summary, case,
              "a finished run's JSON says complete %r, stopped_after %r" % (
                  summary.get("complete"), summary.get("stopped_after")))
    got_dates = [e.get("date") for e in summary["dates"]]
    want = [d.isoformat() for d in dates]
    with_rows = [d.isoformat() for d, (stamps, _) in zip(dates, per_date) if stamps]
    extra = [d for d in got_dates if d not in want]
    ck.expect(not extra, case, "the summary lists %s, not dates of the study %s (steps after "
              "midnight belong to the date they were computed for)" % (extra, want))
    if strict_dates:
        ck.expect(got_dates == want, case, "dates %s, expected every date of the study in "
                  "order %s" % (got_dates, want))
    else:
        ck.expect([d for d in got_dates if d in with_rows] == with_rows, case,
                  "dates %s, expected %s in order" % (got_dates, with_rows))
    all_bounds = []
    for d, (stamps, counts) in zip(dates, per_date):
        b = bounds_of(counts, interval)
        all_bounds.append(b)
        entry = [e for e in summary["dates"] if e.get("date") == d.isoformat()]
        if entry:
            compare_figures(ck, case, "JSON date %s" % d.isoformat(), entry[0], b, interval)
    compare_figures(ck, case, "JSON total", summary["total"], sum_bounds(all_bounds), interval)
    # the total is the sum of the dates it lists
    for s in SIDES:
        for k in KINDS:
            try:
                tot = sum(e[s][k] for e in summary["dates"])
                ck.expect(abs(tot - summary["total"][s][k]) <= 1e-6, case,
                          "JSON total %s %s = %r, the dates sum to %r" % (
                              s, k, summary["total"][s][k], tot))
            except (KeyError, TypeError):
                pass


def flat(entry):
    return [entry[s][k] for s in SIDES for k in KINDS]


def check_summary_csv(ck, case, path, summary):
    """NAME.summary.csv against the JSON (already checked against the rows)."""
    if not ck.expect(os.path.exists(path), case, "no %s" % os.path.basename(path)):
        return
    raw = open(path, "rb").read()
    ck.expect(raw.endswith(b"\r\n"), case, "summary file does not end with CR LF")
    lines = raw.decode("utf-8", "replace").split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    marked = bool(lines) and lines[0].startswith(INCOMPLETE_MARK)
    ck.expect(marked == (summary.get("complete") is False), case,
              "summary file's first line %r, the JSON says complete %r" % (
                  lines[:1], summary.get("complete")))
    if marked:
        lines = lines[1:]
    ck.expect(lines[:1] == [SUMMARY_HEADER], case, "summary header %r" % lines[:1])
    want = []
    for e in summary["dates"]:
        d = datetime.date.fromisoformat(e["date"])
        want.append(", ".join(["%02d-%s-%02d" % (d.day, check_run.MONTHS_C[d.month - 1],
                                                   d.year % 100)] +
                              [check_run.round3(v) for v in flat(e)]))
    want.append(", ".join(["Total"] + [check_run.round3(v) for v in flat(summary["total"])]))
    got = lines[1:]
    ck.expect(got == want, case, "summary file lines %r, expected %r" % (got, want))


def check_table(ck, case, stdout, summary):
    """The printed table's Total line agrees with the JSON to its 2 decimals."""
    total = [ln for ln in stdout.splitlines() if ln.startswith("Total")]
    if not ck.expect(len(total) == 1, case, "table without one Total line: %r" % stdout[:300]):
        return
    nums = [float(x) for x in total[0].split()[1:]]
    want = flat(summary["total"])
    ck.expect(len(nums) == 9 and all(abs(a - b) <= 0.0051 for a, b in zip(nums, want)), case,
              "table Total %r, JSON gives %r" % (nums, want))


# ---------------------------------------------------------------- studies

def write_study(folder, surface, side, g1, g2, real_size=8, lat="51.5", lon="-0.1",
                zone_index=15, ds=("3", "4"), north=math.pi / 2):
    """North along +y (east along +x) unless told otherwise; zone index 15 is UTC."""
    ini = rx.ini_text(rx.standard_ini(real_size=real_size, lon=lon, lat=lat,
                                      zone=str(zone_index), ds_start=ds[0], ds_end=ds[1],
                                      north=repr(north)))
    rx.write_folder(folder, ini, side, surface, g1, g2, real_size)


def grid_points(surface, speed):
    ex, ey = rsh.frame_extents(surface)
    return rsh.divisions(ex, speed) * rsh.divisions(ey, speed)


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def date_args(dates):
    out = []
    for d in dates:
        out += ["--date", d.isoformat()]
    return out


def run_study(ck, tmp, name, folder, dates, opts, points, strict_dates=True,
              extra=(), table=False, dargs=None):
    """Runs with --summary --json to a CSV and checks everything against the rows;
    dargs (default: one --date per date) must select exactly dates.
    Returns (summary JSON, per-date counts) or (None, None)."""
    out = os.path.join(tmp, slug(name) + ".csv")
    for p in (out, out[:-4] + ".summary.csv"):
        if os.path.exists(p):
            os.remove(p)
    args = check_run.run_args(folder, out, dargs or date_args(dates), opts,
                              ["--summary", "--json"] + list(extra))
    case = "umbrascope %s (%s)" % (" ".join(args), name)
    rc, stdout, err = ck.run(args)
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, " ".join(err.split())[:300])):
        return None, None
    try:
        summary = json.loads(stdout)
    except ValueError:
        ck.expect(False, case, "stdout is not one JSON object: %r" % stdout[:300])
        return None, None
    per_date = csv_counts(ck, case, open(out, "rb").read(), len(dates), exactness(points))
    if per_date is None:
        return None, None
    check_json(ck, case, summary, dates, per_date, opts["interval"], strict_dates)
    check_summary_csv(ck, case, out[:-4] + ".summary.csv", summary)
    if table:
        args_t = [a for a in args if a != "--json"]
        rc, stdout_t, err = ck.run(args_t)
        if ck.expect(rc == 0, case + " without --json", "exit %d: %s" % (rc, err[:300])):
            check_table(ck, case + " without --json", stdout_t, summary)
    return summary, per_date


def hand_figures(ck, case, summary, want_dates):
    """want_dates: {iso date: (existing, with proposal)}, each hours for all three
    thresholds or a (full, half, any) triple."""
    if summary is None:
        return
    got = {e["date"]: e for e in summary["dates"]}
    triple = lambda v: v if isinstance(v, tuple) else (v, v, v)
    for d, (ex, wp) in want_dates.items():
        e = got.get(d)
        if not ck.expect(e is not None, case, "no summary for %s" % d):
            continue
        ex, wp = triple(ex), triple(wp)
        want = {"existing": ex, "with_proposal": wp,
                "lost": tuple(a - b for a, b in zip(ex, wp))}
        wrong = ["%s %s %r h" % (s, k, e[s][k]) for s in SIDES
                 for i, k in enumerate(KINDS) if abs(e[s][k] - want[s][i]) > 1e-9]
        ck.expect(not wrong, case, "%s: %s; expected (full, half, any) existing %r, with "
                  "proposal %r, lost %r" % (d, ", ".join(wrong), ex, wp, want["lost"]))


ROOF = [(0.0, 0.0, 0.0), (8000.0, 0.0, 0.0), (8000.0, 6000.0, 0.0), (0.0, 6000.0, 0.0)]
ROOF_SIDE = (4000.0, 3000.0, 1000.0)


FIN_WALL = [(0.0, 0.0, 0.0), (4000.0, 0.0, 0.0), (4000.0, 0.0, 3000.0), (0.0, 0.0, 3000.0)]


def east_fin_study(folder):
    """A south wall 4 m wide with a fin of group 2 along its east edge reaching
    1 km to the south, at 51.5 N 0 E (UTC): the fin shades the whole wall
    while the sun is east of south and nothing once it is west of south."""
    fin = [[(4001.0, 500.0, -1.0e6), (4001.0, -1.0e6, -1.0e6), (4001.0, -1.0e6, 1.0e6),
            (4001.0, 500.0, 1.0e6)]]
    # group 1: a low wall far to the west, never in the way
    far = [[(-60000.0, -20000.0, 0.0), (-50000.0, -20000.0, 0.0), (-50000.0, -20000.0, 10.0),
            (-60000.0, -20000.0, 10.0)]]
    write_study(folder, FIN_WALL, (2000.0, -1000.0, 1500.0), far, fin, lon="0")


def check_hand(ck, tmp):
    d = datetime.date
    # a roof in full sun: 10:00 to 14:00 every 30 minutes is 9 steps, 4.5 h per date
    folder = os.path.join(tmp, "roof")
    write_study(folder, ROOF, ROOF_SIDE, [], [])
    opts = dict(start="10:00", stop="14:00", interval=30, anchor=False, min_alt=1, speed=3,
                blank=True)
    summary, _ = run_study(ck, tmp, "roof in full sun", folder, [d(2024, 6, 21), d(2024, 3, 20)],
                           opts, grid_points(ROOF, 3), table=True)
    case = "roof in full sun, 10:00-14:00 every 30 min"
    hand_figures(ck, case, summary, {"2024-06-21": (4.5, 4.5), "2024-03-20": (4.5, 4.5)})
    if summary:
        ck.expect(all(summary["total"]["existing"][k] == 9.0 for k in KINDS), case,
                  "total existing %r, expected 9 h at every threshold" % (
                      summary["total"]["existing"],))

    # a wall facing north at 51.5 N in December, with objects of both groups
    # in front of it: the sun never reaches it
    wall_n = [(0.0, 0.0, 0.0), (6000.0, 0.0, 0.0), (6000.0, 0.0, 3000.0), (0.0, 0.0, 3000.0)]
    g1 = check_shade._box((1000.0, 2000.0, 0.0), (1500.0, 1500.0, 2000.0), 0.0)
    g2 = check_shade._box((3500.0, 1500.0, 0.0), (1000.0, 1000.0, 4000.0), 0.3)
    folder = os.path.join(tmp, "north-wall")
    write_study(folder, wall_n, (3000.0, 1000.0, 1500.0), g1, g2)
    opts = dict(start="9:00", stop="15:00", interval=20, anchor=False, min_alt=1, speed=2,
                blank=True)
    summary, per = run_study(ck, tmp, "north wall in winter", folder,
                             [d(2024, 12, 21), d(2024, 11, 30)], opts, grid_points(wall_n, 2))
    hand_figures(ck, "north wall in winter", summary,
                 {"2024-12-21": (0.0, 0.0), "2024-11-30": (0.0, 0.0)})
    if per:
        ck.expect(all(sum(c["existing"][k][0] + c["existing"][k][1] for k in KINDS) == 0
                      for _, c in per), "north wall in winter", "the rows show sun on the face")

    # the east fin on 21 December (solar noon near 11:58), 8:30 to 15:30 every
    # hour: 4 morning and 4 afternoon steps, all above 1 degree
    folder = os.path.join(tmp, "east-fin")
    east_fin_study(folder)
    opts = dict(start="8:30", stop="15:30", interval=60, anchor=False, min_alt=1, speed=4,
                blank=True)
    summary, _ = run_study(ck, tmp, "east fin shades the morning", folder, [d(2024, 12, 21)],
                           opts, grid_points(FIN_WALL, 4))
    hand_figures(ck, "east fin on a south wall, 21 Dec 8:30-15:30 hourly", summary,
                 {"2024-12-21": (8.0, 4.0)})

    # a south wall 38.4 m square (200 x 200 points at speed 0) with group 1
    # 0.001 in front of its west half and group 2 of its east half (in its
    # plane they would cast nothing; so near, their shadows cover the same
    # points): exactly 50 % shaded by group 1 (lit at "half" and "any") and
    # 100 % by both (lit at none)
    wall = [(0.0, 0.0, 0.0), (38400.0, 0.0, 0.0), (38400.0, 0.0, 38400.0), (0.0, 0.0, 38400.0)]
    y = -0.001
    west = [[(-10.0, y, -10.0), (19200.0, y, -10.0), (19200.0, y, 38410.0), (-10.0, y, 38410.0)]]
    east = [[(19200.0, y, -10.0), (38410.0, y, -10.0), (38410.0, y, 38410.0), (19200.0, y, 38410.0)]]
    folder = os.path.join(tmp, "halves")
    write_study(folder, wall, (19200.0, -1000.0, 19200.0), west, east)
    opts = dict(start="10:00", stop="14:00", interval=30, anchor=False, min_alt=1, speed=0,
                blank=True)
    summary, _ = run_study(ck, tmp, "wall shaded by halves", folder, [d(2024, 3, 20)], opts,
                           grid_points(wall, 0))
    hand_figures(ck, "group 1 on one half of a south wall, group 2 on the other, 20 March "
                 "10:00-14:00 every 30 min", summary,
                 {"2024-03-20": ((0.0, 4.5, 4.5), (0.0, 0.0, 0.0))})


def check_dates_kept(ck, tmp):
    """Every study date has its line, and only study dates have one."""
    d = datetime.date
    # no step between sunrise and 7:00 in December: the date is there with 0 hours
    folder = os.path.join(tmp, "designed")
    surface = check_run.designed_study(folder)[1]
    opts = dict(start="sunrise", stop="7:00", interval=15, anchor=False, min_alt=1, speed=0,
                blank=True)
    run_study(ck, tmp, "a date without steps", folder, [d(2024, 12, 21), d(2024, 6, 21)],
              opts, grid_points(surface, 0))
    # a level roof at 80 N in June: the polar day ends at 01:00 the next
    # morning by the clock (daylight saving), so the last steps of 21 June
    # carry the clock date 22 June; each study date still has its own 24
    # hourly steps
    folder = os.path.join(tmp, "polar-roof")
    write_study(folder, ROOF, ROOF_SIDE, [], [], lat="80")
    opts = dict(start="sunrise", stop="sunset", interval=60, anchor=False, min_alt=1, speed=0,
                blank=True)
    summary, _ = run_study(ck, tmp, "polar day, steps after midnight", folder,
                           [d(2024, 6, 21), d(2024, 6, 22)], opts, grid_points(ROOF, 0))
    hand_figures(ck, "level roof at 80 N, 21 and 22 June, hourly sunrise to sunset", summary,
                 {"2024-06-21": (24.0, 24.0), "2024-06-22": (24.0, 24.0)})


def facing_sun(face, lat, lon, zone, day, north):
    """The face turned, if need be, to see the sun at 13:00 on day."""
    surface, side, desc, a, b, n, size = face
    alt, az = rs.calc_sun(rs.serial(day) + 13 / 24.0, lat, lon, zone)
    if alt > 0 and rsh.dot(rsh.sun_vector(alt, az, north), n) < 0:
        centre = rsh.mul(rsh.add(surface[0], surface[2]), 0.5)
        side = rsh.sub(rsh.mul(centre, 2.0), side)   # the point mirrored through the face
        n = rsh.mul(n, -1.0)
    return surface, side, desc, a, b, n, size


def boxes_in_front(rng, face, count):
    """Blocks standing in front of the face, about its size: partial shade for
    much of the day."""
    surface, _, _, a, b, n, (w, h) = face
    size = min(w, h)
    polys = []
    for _ in range(count):
        spot = rsh.add(surface[0], rsh.add(rsh.mul(a, rng.uniform(-0.5, 1.2) * w),
                                           rsh.mul(b, rng.uniform(-0.5, 0.8) * h)))
        base = rsh.add(spot, rsh.mul(n, rng.uniform(0.1, 1.5) * size))
        polys += check_shade._box(base, (rng.uniform(0.3, 1.2) * size,
                                         rng.uniform(0.3, 1.2) * size,
                                         rng.uniform(0.5, 2.5) * size),
                                  rng.uniform(0, math.pi))
    return polys


def random_study(rng, tmp, k, full):
    lat = rng.uniform(-60, 60)
    lon = rng.uniform(-180, 180)
    # a zone near the longitude's own, so that each date's steps keep its
    # clock date (check_dates_kept covers the steps that do not)
    zone_index = rng.choice([i for i, z in enumerate(rx.ZONE_TABLE) if abs(z - lon / 15) <= 2])
    ds = rng.choice([("0", "5"), ("7", "2"), ("-1", "-1")])
    n_dates = rng.randint(1, 4 if full else 3)
    dates = []
    while len(dates) < n_dates:
        day = datetime.date(2025, 1, 1) + datetime.timedelta(days=rng.randint(0, 364))
        if day not in dates:
            dates.append(day)
    north = rng.uniform(-math.pi, 2 * math.pi)
    face = check_shade.random_face(rng)
    if rng.random() < 0.8:
        face = facing_sun(face, lat, lon, rx.ZONE_TABLE[zone_index], dates[0], north)
    mixed = lambda count: (boxes_in_front(rng, face, count) if rng.random() < 0.7
                           else check_shade.random_casters(rng, face, count, True))
    g1 = mixed(rng.randint(0, 2))
    g2 = [] if rng.random() < 0.3 else mixed(rng.randint(1, 2))   # one group or two
    real_size = rng.choice([4, 8])
    w = lambda p: tuple(rx.widen(v, real_size) for v in p)
    surface, side = [w(p) for p in face[0]], w(face[1])
    g1 = [[w(p) for p in ply] for ply in g1]
    g2 = [[w(p) for p in ply] for ply in g2]
    folder = os.path.join(tmp, "random-%d" % k)
    write_study(folder, surface, side, g1, g2, real_size, repr(lat), repr(lon), zone_index, ds,
                north)
    start = "sunrise" if rng.random() < 0.5 else "%d:%02d" % (rng.randint(4, 12),
                                                               rng.choice([0, 15, 30, 45]))
    stop = "sunset" if rng.random() < 0.5 else "%d:%02d" % (rng.randint(13, 19),
                                                             rng.choice([0, 15, 30, 45]))
    interval = rng.choice([1, 7, 15, 20, 30, 45, 60, 90, 120] if full else
                          [7, 15, 20, 30, 45, 60, 90, 120])
    speed = rng.randint(0, 9)
    opts = dict(start=start, stop=stop, interval=interval, anchor=rng.random() < 0.5,
                min_alt=rng.choice([-5, 0, 1, 10, 25]), speed=speed, blank=True)
    name = "random %d: %s, %d+%d casting polygons, latitude %.2f" % (k, face[2], len(g1),
                                                                      len(g2), lat)
    return name, folder, dates, opts, grid_points(surface, speed)


def check_random(ck, tmp, seed, count, full):
    rng = random.Random(seed)
    studies = [random_study(rng, tmp, k, full) for k in range(count)]
    for k, (name, folder, dates, opts, points) in enumerate(studies):
        summary, _ = run_study(ck, tmp, name, folder, dates, opts, points, strict_dates=False)
        if summary is None or k != 1:
            continue
        # the blank lines between dates change nothing in the summary
        out = os.path.join(tmp, "noblank.csv")
        args = check_run.run_args(folder, out, date_args(dates), dict(opts, blank=False),
                                  ["--summary", "--json"])
        rc, stdout, err = ck.run(args)
        if ck.expect(rc == 0, name, "exit %d without blank lines: %s" % (rc, err[:300])):
            ck.expect(json.loads(stdout) == summary, name,
                      "the summary changes with --no-blank-lines")


def check_summary_file_edges(ck, tmp):
    """NAME.summary.csv beside an output whose folder and name hold dots, and a
    summary that cannot be written (a folder in its place): the run says so and
    ends with a failure status, the results themselves stay complete."""
    folder = os.path.join(tmp, "designed")
    opts = dict(start="10:00", stop="12:00", interval=30, anchor=False, min_alt=1, speed=0,
                blank=True)
    where = os.path.join(tmp, "v1.2")
    os.makedirs(where, exist_ok=True)
    out = os.path.join(where, "study.v3.csv")
    args = check_run.run_args(folder, out, ["--date", "2024-03-20"], opts, ["--summary"])
    case = "umbrascope %s" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, " ".join(err.split())[:300])):
        ck.expect(sorted(os.listdir(where)) == ["study.v3.csv", "study.v3.summary.csv"], case,
                  "files %r, expected study.v3.csv and study.v3.summary.csv" % sorted(
                      os.listdir(where)))
    out = os.path.join(tmp, "blocked.csv")
    os.makedirs(os.path.join(tmp, "blocked.summary.csv"), exist_ok=True)
    args = check_run.run_args(folder, out, ["--date", "2024-03-20"], opts,
                              ["--summary", "--json"])
    case = "umbrascope %s (a folder where the summary file goes)" % " ".join(args)
    rc, _, err = ck.run(args)
    ck.expect(rc != 0 and "blocked.summary.csv" in err, case,
              "exit %d, stderr %r: expected a failure naming the summary file" % (rc, err[-300:]))
    if ck.expect(os.path.exists(out), case, "no result file"):
        lines = open(out, "rb").read().split(b"\r\n")
        # header, 5 rows (10:00 to 12:00 every 30 minutes), the blank line, ""
        ck.expect(len(lines) == 8 and lines[5].startswith(b"20-Mar-24, 12:00,"), case,
                  "the result file is not complete: %r" % lines[-4:])


def check_vertex_order(ck, tmp):
    """The same face listed from another corner or the other way round is the
    same study: every order runs, and its sample points cover the face (the
    shade check against exact areas). The face is a vertical U whose corners
    went through 4-byte reals, so that it is vertical only to within their
    rounding."""
    face = [(-2299.14453125, -2833.451416015625, 11428.826171875),
            (-1350.7752685546875, -4954.8046875, 11428.826171875),
            (-1350.7752685546875, -4954.8046875, 5764.0341796875),
            (-86.28300476074219, -7783.2763671875, 5764.0341796875),
            (-86.28300476074219, -7783.2763671875, 11428.826171875),
            (862.086181640625, -9904.6298828125, 11428.826171875),
            (862.086181640625, -9904.6298828125, 2713.761474609375),
            (-2299.14453125, -2833.451416015625, 2713.761474609375)]
    side = (-1480.1588134765625, -3739.98193359375, 8596.4296875)
    north = 5.573373192779137
    # a block of group 1 in front of the face
    block = [[tuple(rx.widen(v, 4) for v in p) for p in ply]
             for ply in check_shade._box((1000.0, -6000.0, 0.0), (2500.0, 2500.0, 9000.0), 0.4)]
    opts = dict(start="sunrise", stop="sunset", interval=30, anchor=False, min_alt=1, speed=5,
                blank=True)
    for label, f in [("as written", face), ("reversed", face[::-1]),
                     ("from the second corner", face[1:] + face[:1])]:
        desc = "vertical U face with 4-byte reals, corners listed %s" % label
        folder = os.path.join(tmp, "order-" + slug(label))
        write_study(folder, f, side, block, [], 4, lat="-37.13", lon="145.92", zone_index=32,
                    ds=("7", "2"), north=north)
        run_study(ck, tmp, desc, folder, [datetime.date(2025, 6, 1), datetime.date(2025, 12, 1)],
                  opts, grid_points(f, 5))
        # the sun 30 degrees up, square to the face in plan
        n = rsh.FaceFrame(f, side).n
        az = (math.degrees(north - math.atan2(n[1], n[0]))) % 360.0
        check_shade.check_one(ck, folder, desc, f, side, block, [], north, 30.0, az, 5)


def check_locale(ck, tmp):
    """In a German locale NAME.summary.csv uses its month names and decimal comma,
    the JSON stays JSON and gives the same hours."""
    loc = "de_DE.UTF-8"
    months = check_run.abbreviated_months(loc)
    if months is None:
        print("summary: locale %s not available, its check is skipped" % loc)
        return
    folder = os.path.join(tmp, "roof-de")
    # reals of the settings file in the user's number format
    ini = rx.ini_text(rx.standard_ini(real_size=8, lon="-0,1", lat="51,5", zone="15",
                                      ds_start="3", ds_end="4",
                                      north=repr(math.pi / 2).replace(".", ",")))
    rx.write_folder(folder, ini, ROOF_SIDE, ROOF, [], [], 8)
    out = os.path.join(tmp, "roof-de.csv")
    opts = dict(start="10:00", stop="14:00", interval=20, anchor=False, min_alt=1, speed=0,
                blank=True)
    dates = [datetime.date(2024, 3, 20), datetime.date(2024, 6, 21)]
    args = check_run.run_args(folder, out, date_args(dates), opts, ["--summary", "--json"])
    case = "LC_ALL=%s umbrascope %s" % (loc, " ".join(args))
    rc, stdout, err = ck.run(args, env={"LC_ALL": loc})
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, " ".join(err.split())[:300])):
        return
    try:
        summary = json.loads(stdout)
    except ValueError:
        ck.expect(False, case, "stdout is not JSON: %r" % stdout[:200])
        return
    # 10:00 to 14:00 every 20 minutes: 13 steps, 13/3 h in full sun
    hand_figures(ck, case, summary,
                 {"2024-03-20": (13 / 3, 13 / 3), "2024-06-21": (13 / 3, 13 / 3)})
    path = out[:-4] + ".summary.csv"
    if not ck.expect(os.path.exists(path), case, "no summary file"):
        return
    lines = open(path, "rb").read().decode("utf-8", "replace").split("\r\n")
    want = [SUMMARY_HEADER,
            "20-%s-24, 4,333, 4,333, 4,333, 4,333, 4,333, 4,333, 0, 0, 0" % months[2],
            "21-%s-24, 4,333, 4,333, 4,333, 4,333, 4,333, 4,333, 0, 0, 0" % months[5],
            "Total, 8,667, 8,667, 8,667, 8,667, 8,667, 8,667, 0, 0, 0", ""]
    ck.expect(lines == want, case, "summary file %r, expected %r" % (lines, want))


# ---------------------------------------------------------------- a stopped run

def check_stopped(ck, tmp, folder):
    """A run stopped with Ctrl-C: the summary of the steps done, marked in the
    JSON and on the first line of NAME.summary.csv with the last row's date
    and time."""
    out = os.path.join(tmp, "stopped.csv")
    opts = dict(start="sunrise", stop="sunset", interval=1, anchor=False, min_alt=1, speed=9,
                blank=True)
    args = check_run.run_args(folder, out, ["--from", "2024-01-01", "--to", "2024-12-31"], opts,
                              ["--summary", "--json"])
    case = "umbrascope %s, stopped with Ctrl-C" % " ".join(args)
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.Popen([ck.program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, env=env)
    seen = 0
    deadline = time.monotonic() + 60
    # stopped on the second date, so the first date's rows are all written
    while seen < 2 and time.monotonic() < deadline:
        line = p.stderr.readline()
        if not line:
            break
        seen += line.startswith(" Processing ")
    p.send_signal(signal.SIGINT)
    try:
        stdout, err = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        ck.expect(False, case, "the run did not end after Ctrl-C")
        return
    if not ck.expect(p.returncode == 130, case, "exit %d: %s" % (p.returncode, err[:300])):
        return
    try:
        summary = json.loads(stdout)
    except ValueError:
        ck.expect(False, case, "stdout is not one JSON object: %r" % stdout[:300])
        return
    rows = [ln for ln in open(out, "rb").read().decode("utf-8", "replace").split("\r\n")[1:] if ln]
    if not ck.expect(rows, case, "no rows before the stop"):
        return
    last = rows[-1]  # "dd-Mmm-yy, hh:mm,..."
    day = datetime.date(2000 + int(last[7:9]), check_run.MONTHS_C.index(last[3:6]) + 1, int(last[:2]))
    ck.expect(summary.get("complete") is False and
              summary.get("stopped_after") == "%sT%s:00" % (day.isoformat(), last[11:16]), case,
              "JSON complete %r, stopped_after %r; the last row is %r" % (
                  summary.get("complete"), summary.get("stopped_after"), last))
    path = out[:-4] + ".summary.csv"
    if not ck.expect(os.path.exists(path), case, "no summary file"):
        return
    first = open(path, "rb").read().decode("utf-8", "replace").split("\r\n")[0]
    ck.expect(first == "Incomplete: the run was stopped after %s %s" % (last[:9], last[11:16]), case,
              "summary file's first line %r, the last row is %r" % (first, last))
    check_summary_csv(ck, case, path, summary)
    ck.expect(summary.get("dates") and summary["dates"][0]["date"] == "2024-01-01", case,
              "the summary of the stopped run lists %r" % [e.get("date") for e in summary.get(
                  "dates", [])][:3])


# ---------------------------------------------------------------- workbook

def sheet_xml(path, name):
    """The XML of a workbook's sheet, as stored in the file."""
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
          "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
          "p": "http://schemas.openxmlformats.org/package/2006/relationships"}
    with zipfile.ZipFile(path) as z:
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        for sh in wb.find("m:sheets", ns):
            if sh.get("name") == name:
                rid = sh.get("{%s}id" % ns["r"])
                for rel in rels.findall("p:Relationship", ns):
                    if rel.get("Id") == rid:
                        target = rel.get("Target").lstrip("/")
                        if not target.startswith("xl/"):
                            target = "xl/" + target
                        return z.read(target)
    return None


def check_workbook(ck, tmp, name, folder, dates, opts):
    try:
        import openpyxl
    except ImportError:
        print("summary: openpyxl not available, the workbook check is skipped")
        return
    out = os.path.join(tmp, name + ".xlsx")
    plain = os.path.join(tmp, name + "-plain.xlsx")
    args = check_run.run_args(folder, out, date_args(dates), opts, ["--summary", "--json"])
    args_plain = check_run.run_args(folder, plain, date_args(dates), opts)
    case = "umbrascope %s (%s)" % (" ".join(args), name)
    (rc, stdout, err), (rc0, _, err0) = ck.run_many([args, args_plain], workers=2)
    if not ck.expect(rc == 0 and rc0 == 0, case, "exit %d / %d without --summary: %s %s" % (
            rc, rc0, " ".join(err.split())[:300], err0.strip()[:300])):
        return
    summary = json.loads(stdout)
    wb = openpyxl.load_workbook(out)
    wb0 = openpyxl.load_workbook(plain)
    ck.expect(wb.sheetnames == wb0.sheetnames + ["Summary"], case, "sheets %r, without "
              "--summary %r" % (wb.sheetnames, wb0.sheetnames))
    result = wb0.sheetnames[0]
    # the result sheet is the same cell for cell
    rows = [[c.value for c in r] for r in wb[result].iter_rows()]
    rows0 = [[c.value for c in r] for r in wb0[result].iter_rows()]
    ck.expect(rows == rows0, case, "result sheet %r differs from the run without --summary "
              "(%d rows against %d)" % (result, len(rows), len(rows0)))
    # and so is the stored sheet, byte for byte
    xml1, xml0 = sheet_xml(out, result), sheet_xml(plain, result)
    ck.expect(xml1 is not None and xml1 == xml0, case, "the stored XML of sheet %r differs "
              "from the run without --summary" % result)
    per_date = sheet_counts(ck, case, wb[result], len(dates))
    if per_date is None:
        return
    check_json(ck, case, summary, dates, per_date, opts["interval"], False)
    if "Summary" not in wb.sheetnames:
        return
    ws = wb["Summary"]
    cells = list(ws.iter_rows(values_only=True))
    ck.expect(cells[0][0] == "Sun hours" and cells[1][:2] == ("Result sheet", result), case,
              "Summary sheet heading %r %r" % (cells[0][:2], cells[1][:2]))
    # B1 holds the mark of a stopped run only
    ck.expect(len(cells[0]) < 2 or cells[0][1] is None, case,
              "a finished run's Summary sheet is marked %r" % (cells[0][1:2],))
    ck.expect(list(cells[3][:10]) == SUMMARY_HEADER.split(", "), case,
              "Summary column headings %r" % (cells[3][:10],))
    body = [r for r in cells[4:] if any(v is not None for v in r)]
    want = [(datetime.datetime.fromisoformat(e["date"]), flat(e)) for e in summary["dates"]]
    want.append(("Total", flat(summary["total"])))
    ck.expect(len(body) == len(want), case, "Summary sheet has %d rows after the headings, "
              "expected %d" % (len(body), len(want)))
    for r, (label, values) in zip(body, want):
        ck.expect(r[0] == label, case, "Summary sheet row %r: expected %r in A" % (r, label))
        ck.expect(all(isinstance(v, (int, float)) and abs(v - w) <= 1e-9
                      for v, w in zip(r[1:10], values)), case,
                  "Summary sheet row %r, JSON gives %r" % (r, values))
    # dates shown as dates, hours as numbers with two decimals
    formats = [[c.number_format for c in r[:10]] for r in ws.iter_rows(min_row=5)
               if any(c.value is not None for c in r)]
    ck.expect(all(f[0] == "dd-mmm-yy" for f in formats[:-1]) and
              all(x == "0.00" for f in formats for x in f[1:]), case,
              "Summary sheet number formats %r" % formats)


# ---------------------------------------------------------------- pictures

def png_facts(path):
    """(width, height, problem or None) of a PNG file, read chunk by chunk."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return 0, 0, "no PNG signature"
    pos, chunks = 8, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(crc) != 4 or struct.unpack(">I", crc)[0] != zlib.crc32(kind + body):
            return 0, 0, "bad CRC of chunk %r" % kind
        chunks.append((kind, body))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND" or pos != len(data):
        return 0, 0, "chunks %r" % [c[0] for c in chunks][:8]
    w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        return w, h, "depth %d colour type %d interlace %d" % (depth, colour, interlace)
    try:
        pixels = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    except zlib.error as e:
        return w, h, "image data: %s" % e
    if len(pixels) != h * (1 + w * channels):
        return w, h, "%d bytes of image data for %d x %d" % (len(pixels), w, h)
    if len(set(pixels[::7])) < 8:
        return w, h, "the picture is (nearly) blank"
    return w, h, None


def check_pictures(ck, tmp):
    folder = os.path.join(tmp, "pictures")
    wall_s = [(0.0, 0.0, 0.0), (9000.0, 0.0, 0.0), (9000.0, 0.0, 6000.0), (0.0, 0.0, 6000.0)]
    g1 = check_shade._box((-3000.0, -5000.0, 0.0), (3000.0, 2000.0, 4000.0), 0.0)
    g2 = check_shade._box((6000.0, -4000.0, 0.0), (2000.0, 2000.0, 8000.0), 0.2)
    write_study(folder, wall_s, (4500.0, -1000.0, 3000.0), g1, g2)
    dates = [datetime.date(2024, 3, 20), datetime.date(2024, 12, 21), datetime.date(2024, 6, 21)]
    maps, charts = os.path.join(tmp, "maps"), os.path.join(tmp, "charts")
    opts = dict(start="sunrise", stop="sunset", interval=30, anchor=True, min_alt=1, speed=3,
                blank=True)
    args = check_run.run_args(folder, os.path.join(tmp, "pictures.csv"), date_args(dates), opts,
                              ["--maps", maps, "--charts", charts])
    case = "umbrascope %s (pictures)" % " ".join(args)
    rc, _, err = ck.run(args)
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, " ".join(err.split())[:300])):
        return
    want = {os.path.join(maps, "sun-hours-%s.png" % n): (300, 300)
            for n in ("existing", "with-proposal", "lost")}
    want.update({os.path.join(charts, "shading-%s.png" % d.isoformat()): (400, 200)
                 for d in dates})
    have = set(os.path.join(maps, f) for f in os.listdir(maps)) if os.path.isdir(maps) else set()
    have |= set(os.path.join(charts, f) for f in os.listdir(charts)) if os.path.isdir(
        charts) else set()
    ck.expect(have == set(want), case, "pictures %s, expected %s" % (
        sorted(os.path.basename(p) for p in have), sorted(os.path.basename(p) for p in want)))
    for path, (min_w, min_h) in sorted(want.items()):
        if not os.path.exists(path):
            continue
        w, h, problem = png_facts(path)
        ck.expect(problem is None, case, "%s: %s" % (path, problem))
        ck.expect(min_w <= w <= 6000 and min_h <= h <= 6000, case, "%s is %d x %d pixels" % (
            path, w, h))


# ---------------------------------------------------------------- all

def run_all(ck, tmp, full=False):
    os.makedirs(tmp, exist_ok=True)
    check_hand(ck, tmp)
    check_dates_kept(ck, tmp)
    # the designed study: shares that are ties of the three-decimal rounding
    folder = os.path.join(tmp, "designed")
    surface = check_run.designed_study(folder)[1]
    d = datetime.date
    opts = dict(start="sunrise", stop="sunset", interval=25, anchor=True, min_alt=1, speed=0,
                blank=True)
    run_study(ck, tmp, "designed wall", folder, [d(2024, 6, 21), d(2024, 2, 29)], opts,
              grid_points(surface, 0))
    # a weekly range of dates through the change to daylight saving
    dates = check_run.range_dates(d(2024, 3, 10), d(2024, 4, 14), "week")
    run_study(ck, tmp, "east fin, weekly range", os.path.join(tmp, "east-fin"), dates,
              dict(start="7:00", stop="17:00", interval=40, anchor=True, min_alt=5, speed=4,
                   blank=True), grid_points(FIN_WALL, 4),
              dargs=["--from", "2024-03-10", "--to", "2024-04-14", "--every", "week"])
    check_random(ck, tmp, 11, 200 if full else 20, full)
    check_summary_file_edges(ck, tmp)
    check_stopped(ck, tmp, os.path.join(tmp, "east-fin"))
    check_vertex_order(ck, tmp)
    check_locale(ck, tmp)
    # workbooks: the east fin (whole steps lit and unlit) and a random study
    fin = os.path.join(tmp, "east-fin")
    check_workbook(ck, tmp, "east fin workbook", fin, [d(2024, 12, 21), d(2024, 10, 1)],
                   dict(start="sunrise", stop="sunset", interval=20, anchor=True, min_alt=1,
                        speed=2, blank=True))
    # shares of exactly 50 and 100 % as unrounded cells
    check_workbook(ck, tmp, "halves workbook", os.path.join(tmp, "halves"),
                   [d(2024, 3, 20), d(2024, 9, 1)],
                   dict(start="9:00", stop="15:00", interval=45, anchor=False, min_alt=1,
                        speed=0, blank=True))
    rng = random.Random(23)
    for k in range(3 if full else 1):
        name, folder, dates, opts, _ = random_study(rng, tmp, 100 + k, full)
        check_workbook(ck, tmp, "workbook " + name, folder, dates, opts)
    check_pictures(ck, tmp)
