"""`umbrascope run` against a schedule computed here: the dates, the time steps
(sunrise/sunset, clock times, anchoring on solar noon, interval, frequency),
the minimum altitude, the blank lines, the header and the line format."""

import datetime
import locale
import math
import os
import random
import struct

import ref_exchange as rx
import ref_shade as rsh
import ref_solar as rs
import check_shade

MS_DAY = 86400000
MONTHS_C = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def inc_month(d):
    y, m = (d.year, d.month + 1) if d.month < 12 else (d.year + 1, 1)
    last = (datetime.date(y + (m == 12), m % 12 + 1, 1) - datetime.timedelta(days=1)).day
    return datetime.date(y, m, min(d.day, last))


def range_dates(start, stop, every):
    out = []
    d = start
    while d <= stop:
        out.append(d)
        if every == "month":
            d = inc_month(d)
        else:
            d += datetime.timedelta(days={"day": 1, "2days": 2, "week": 7}[every])
    return out


def clock_ms(text):
    h, m = text.split(":")
    return (int(h) * 60 + int(m)) * 60000


def day_steps(d, site, start, stop, interval, anchor):
    """Step times of one date, in ms after its midnight, and solar noon (ms)."""
    lat, lon, zone, ds = site
    inc = interval * 60000
    sr = ss = noon = None
    if start == "sunrise" or stop == "sunset" or anchor:
        rise, sset, _, _, _ = rs.sunrise_sunset(d, lat, lon, zone, *ds)
        base = rs.serial(d)
        sr = int(round((rise - base) * 86400)) * 1000
        ss = int(round((sset - base) * 86400)) * 1000
        noon = (sr + ss) // 2          # whole and half seconds stay exact in ms
    if start == "sunrise":
        if anchor:
            t = noon
            while t - inc > sr:
                t -= inc
        else:
            t = inc
            while t <= sr:
                t += inc
    else:
        s = clock_ms(start)
        if anchor:
            t = noon
            while t - inc >= s:
                t -= inc
            while t < s:
                t += inc
        else:
            t = s
    stop_ms = ss if stop == "sunset" else clock_ms(stop)
    steps = []
    while t <= stop_ms:
        steps.append(t)
        t += inc
    return steps, noon


def round3(v):
    k = round(v * 1000)   # ties to even
    s = "%d.%03d" % (k // 1000, k % 1000)
    return s.rstrip("0").rstrip(".")


def stamp(d, ms, months, sep=None):
    dt = rs.serial(d) + ms / MS_DAY
    day = rs.date_of(dt)
    tod = ms % MS_DAY
    return "%02d-%s-%02d, %02d:%02d" % (day.day, months[day.month - 1], day.year % 100,
                                        tod // 3600000, tod // 60000 % 60)


def expected_lines(dates, site, opts, row_text, months=MONTHS_C):
    """[(line, ambiguous)] of the run after its header; row_text(d, ms, alt, az)
    gives a row's text after the time stamp, or None to compare loosely."""
    lat, lon, zone, ds = site
    out = []
    for d in dates:
        steps, _ = day_steps(d, site, opts["start"], opts["stop"], opts["interval"],
                             opts["anchor"])
        for ms in steps:
            alt, az = rs.calc_sun(rs.serial(d) + ms / MS_DAY, lat, lon, zone, *ds)
            if alt < opts["min_alt"] and opts["min_alt"] - alt > 1e-6:
                continue
            near = abs(alt - opts["min_alt"]) <= 1e-6
            out.append((stamp(d, ms, months), row_text(d, ms, alt, az), near))
        if opts["blank"]:
            out.append(("", "", False))
    return out


def run_args(folder, out, dates_args, opts, extra=()):
    args = ["run", folder] + dates_args + ["--start", opts["start"], "--stop", opts["stop"],
                                           "--interval", str(opts["interval"]),
                                           "--min-altitude", str(opts["min_alt"]),
                                           "--speed", str(opts["speed"]), "-o", out,
                                           "--if-exists", "replace"]
    if opts["anchor"]:
        args.append("--anchor-noon")
    if not opts["blank"]:
        args.append("--no-blank-lines")
    return args + list(extra)


def compare_csv(ck, case, raw, header, expected, tolerant=None):
    """raw: bytes of the CSV; expected: [(stamp, text, ambiguous)]."""
    ck.expect(raw.endswith(b"\r\n"), case, "the file does not end with CR LF")
    lines = raw.decode("utf-8", "replace").split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    if header is not None:
        if not ck.expect(lines and lines[0] == header, case, "header %r, expected %r" % (
                lines[0] if lines else None, header)):
            return
        lines = lines[1:]
    # the ambiguous rows (altitude within 1e-6 degrees of the minimum) may be missing
    i = 0
    for k, (st, text, amb) in enumerate(expected):
        got = lines[i] if i < len(lines) else None
        if amb and (got is None or not got.startswith(st)):
            continue
        if tolerant is not None and st and got is not None and got.startswith(st + ","):
            ok, why = tolerant(st, text, got[len(st):])
            if not ck.expect(ok, case, "line %d %r: %s" % (i + 1, got, why)):
                return
        else:
            want = st + text if st and tolerant is None else (st + ",..." if st else "")
            if not ck.expect(got == want, case, "line %d %r, expected %r" % (i + 1, got, want)):
                return
        i += 1
    ck.expect(i == len(lines), case, "%d lines more than expected, first %r" % (
        len(lines) - i, lines[i] if i < len(lines) else None))


# ---------------------------------------------------------------- the designed study

def designed_study(folder, group2_behind=False, decimal=".", lat="51.5", lon="-0.1",
                   zone_index=15):
    """A south-facing wall 76800 x 76800 in the plane y = 0; at speed 0 its grid
    is 400 x 400 points 192 apart. Group 1 stands 0.001 in front of the wall
    over 10 x 10 points, group 2 over 2 x 4 others (their edges run midway
    between points, so a shadow moved by at most 0.001 times the tangent of
    the sun's angle to the wall's normal covers the same points; lying in the
    wall's plane they would cast nothing): 0.0625 %, 0.005 %, 0.0675 % at
    every sun position in front of the wall. The first and the third are ties of the
    three-decimal rounding (to 0.062 and 0.068), and the increase, 0.005, is
    not the difference of the rounded figures."""
    surface = [(0.0, 0.0, 0.0), (76800.0, 0.0, 0.0), (76800.0, 0.0, 76800.0), (0.0, 0.0, 76800.0)]
    side = (38400.0, -1000.0, 38400.0)
    g1 = [[(0.0, -0.001, 0.0), (1920.0, -0.001, 0.0), (1920.0, -0.001, 1920.0), (0.0, -0.001, 1920.0)]]
    if group2_behind:
        g2 = [[(0.0, 10.0, 0.0), (1920.0, 10.0, 0.0), (1920.0, 10.0, 1920.0)]]
    else:
        g2 = [[(3840.0, -0.001, 0.0), (4224.0, -0.001, 0.0), (4224.0, -0.001, 768.0),
               (3840.0, -0.001, 768.0)]]
    # London-like site, zone index 15 (UTC), daylight saving last Sunday in March
    # to last Sunday in October; north along +y
    # (reals in the settings file are written in the user's number format)
    ini = rx.ini_text(rx.standard_ini(real_size=8, lon=lon.replace(".", decimal),
                                      lat=lat.replace(".", decimal), zone=str(zone_index),
                                      ds_start="3", ds_end="4",
                                      north=repr(math.pi / 2).replace(".", decimal)))
    rx.write_folder(folder, ini, side, surface, g1, g2, 8)
    site = (float(lat), float(lon), float(rx.ZONE_TABLE[zone_index]), (3, 4))
    return site, surface, side


def designed_row(two_groups):
    def text(d, ms, alt, az):
        # the wall faces -y, south; the sun lights it when its azimuth is in (90, 270)
        s = rsh.sun_vector(alt, az, math.pi / 2)
        if s[1] >= 0:
            return ",Sun not shining on selected face"
        return ",0.062%,0.005%,0.068%,0.005%" if two_groups else ",0.062%"
    return text


def check_designed(ck, tmp, full):
    folder = os.path.join(tmp, "designed")
    site, _, _ = designed_study(folder)
    out = os.path.join(tmp, "designed.csv")
    header2 = "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase"
    d = datetime.date
    scenarios = [
        ("sunrise to sunset, daylight-saving change-over days",
         ["--date", "2024-03-31", "--date", "2024-03-30", "--date", "2024-10-27"],
         [d(2024, 3, 31), d(2024, 3, 30), d(2024, 10, 27)],
         dict(start="sunrise", stop="sunset", interval=15, anchor=False, min_alt=1, speed=0,
              blank=True)),
        ("anchored on solar noon from sunrise, interval 25",
         ["--date", "2024-06-21", "--date", "2024-12-21"], [d(2024, 6, 21), d(2024, 12, 21)],
         dict(start="sunrise", stop="sunset", interval=25, anchor=True, min_alt=1, speed=0,
              blank=True)),
        ("clock times, anchored, weekly range, no blank lines",
         ["--from", "2024-03-20", "--to", "2024-04-10", "--every", "week"],
         range_dates(d(2024, 3, 20), d(2024, 4, 10), "week"),
         dict(start="7:00", stop="17:30", interval=20, anchor=True, min_alt=5, speed=0,
              blank=False)),
        ("monthly from the 31st, clock start after noon",
         ["--from", "2024-01-31", "--to", "2024-05-30", "--every", "month"],
         range_dates(d(2024, 1, 31), d(2024, 5, 30), "month"),
         dict(start="13:00", stop="20:00", interval=45, anchor=True, min_alt=1, speed=0,
              blank=True)),
        ("a range of one day",
         ["--from", "2024-07-01", "--to", "2024-07-01", "--every", "month"], [d(2024, 7, 1)],
         dict(start="sunrise", stop="9:00", interval=30, anchor=False, min_alt=1, speed=0,
              blank=True)),
    ]
    if full:
        scenarios += [
            ("every second day, clock times, no anchor, high minimum altitude",
             ["--from", "2024-06-01", "--to", "2024-06-07", "--every", "2days"],
             range_dates(d(2024, 6, 1), d(2024, 6, 7), "2days"),
             dict(start="4:00", stop="20:00", interval=7, anchor=False, min_alt=30, speed=0,
                  blank=True)),
            ("interval 120 from sunrise to a clock stop",
             ["--date", "2025-01-05"], [d(2025, 1, 5)],
             dict(start="sunrise", stop="11:15", interval=120, anchor=False, min_alt=-5,
                  speed=0, blank=True)),
            ("interval 1, short day window",
             ["--date", "2025-07-04"], [d(2025, 7, 4)],
             dict(start="11:00", stop="12:00", interval=1, anchor=True, min_alt=1, speed=0,
                  blank=True)),
        ]
    for name, dargs, dates, opts in scenarios:
        args = run_args(folder, out, dargs, opts)
        case = "umbrascope %s (%s)" % (" ".join(args), name)
        if os.path.exists(out):
            os.remove(out)
        rc, stdout, err = ck.run(args)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
            continue
        with open(out, "rb") as f:
            raw = f.read()
        compare_csv(ck, case, raw, header2, expected_lines(dates, site, opts, designed_row(True)))

    # appending: one empty line, no header, then the rows
    opts = dict(start="9:00", stop="10:00", interval=30, anchor=False, min_alt=1, speed=0,
                blank=True)
    dates = [d(2024, 6, 21)]
    before = open(out, "rb").read()
    args = run_args(folder, out, ["--date", "2024-06-21"], opts)
    args[args.index("replace")] = "append"
    case = "umbrascope %s (append)" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        raw = open(out, "rb").read()
        ck.expect(raw.startswith(before), case, "the earlier content was not kept")
        compare_csv(ck, case, raw[len(before):], None,
                    [("", "", False)] + expected_lines(dates, site, opts, designed_row(True)))

    # group 2 entirely behind the face is trimmed away: the one-group layout
    folder1 = os.path.join(tmp, "designed-one")
    designed_study(folder1, group2_behind=True)
    out1 = os.path.join(tmp, "designed-one.csv")
    args = run_args(folder1, out1, ["--date", "2024-09-01"], opts)
    case = "umbrascope %s (group 2 behind the face)" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        compare_csv(ck, case, open(out1, "rb").read(), "Date, Time, %Shaded",
                    expected_lines([d(2024, 9, 1)], site, opts, designed_row(False)))

    # the year's key dates, in the site's standard time (zone 0: the June
    # solstice of 2024 falls on 20 June)
    opts = dict(start="12:00", stop="13:00", interval=60, anchor=False, min_alt=1, speed=0,
                blank=True)
    args = run_args(folder, out, ["--key-dates", "2024"], opts)
    case = "umbrascope %s (key dates)" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        dates = [rs.date_of(rs.key_date(e, 2024, 0.0)) for e in
                 (rs.MARCH, rs.JUNE, rs.SEPTEMBER, rs.DECEMBER)]
        compare_csv(ck, case, open(out, "rb").read(), header2,
                    expected_lines(dates, site, opts, designed_row(True)))

    # the same in a zone 10 hours east: the June solstice moves to 21 June
    folder_10 = os.path.join(tmp, "designed-zone10")
    site_10, _, _ = designed_study(folder_10, lat="-33.87", lon="151.21", zone_index=32)
    args = run_args(folder_10, out, ["--key-dates", "2024"], opts)
    case = "umbrascope %s (key dates, zone 10)" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        dates = [rs.date_of(rs.key_date(e, 2024, 10.0)) for e in
                 (rs.MARCH, rs.JUNE, rs.SEPTEMBER, rs.DECEMBER)]
        compare_csv(ck, case, open(out, "rb").read(), header2,
                    expected_lines(dates, site_10, opts, designed_row(True)))

    # a polar day (sunrise at midnight, the last step at the next midnight,
    # both moved by daylight saving) and a day whose window ends before sunrise
    folder_polar = os.path.join(tmp, "designed-polar")
    site_polar, _, _ = designed_study(folder_polar, lat="80")
    for name, dargs, dates, opts in [
            ("polar day", ["--date", "2024-06-21"], [d(2024, 6, 21)],
             dict(start="sunrise", stop="sunset", interval=60, anchor=False, min_alt=1,
                  speed=0, blank=True)),
            ("polar day anchored", ["--date", "2024-06-21"], [d(2024, 6, 21)],
             dict(start="sunrise", stop="sunset", interval=50, anchor=True, min_alt=-90,
                  speed=0, blank=True))]:
        args = run_args(folder_polar, out, dargs, opts)
        case = "umbrascope %s (%s)" % (" ".join(args), name)
        rc, _, err = ck.run(args)
        if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
            compare_csv(ck, case, open(out, "rb").read(), header2,
                        expected_lines(dates, site_polar, opts, designed_row(True)))
    # steps that land exactly on the bounds: on 5 November 2024 at 51.5 N
    # 4.1956 W solar noon is 12:00:00, so anchored steps every 30 minutes meet
    # a 10:00 start and a 14:00 stop; at 52.1429 N 0.1 W the day lasts 560
    # minutes, so anchored steps every 10 minutes meet sunrise (not later than
    # it: no step there) and sunset (a step there)
    for name, lat, lon, opts in [
            ("anchored steps on the clock bounds", "51.5", "-4.1956",
             dict(start="10:00", stop="14:00", interval=30, anchor=True, min_alt=1, speed=0,
                  blank=True)),
            ("anchored steps on sunrise and sunset", "52.1429", "-0.1",
             dict(start="sunrise", stop="sunset", interval=10, anchor=True, min_alt=-5,
                  speed=0, blank=True))]:
        fold = os.path.join(tmp, "designed-" + lon)
        site_b, _, _ = designed_study(fold, lat=lat, lon=lon)
        day = d(2024, 11, 5)
        _, _, _, raw_r, raw_s = rs.sunrise_sunset(day, *site_b[:3], *site_b[3])
        if min(abs(raw_r % 1 - 0.5), abs(raw_s % 1 - 0.5)) < 0.01:
            continue   # too near a rounding tie to be a fair test
        args = run_args(fold, out, ["--date", day.isoformat()], opts)
        case = "umbrascope %s (%s)" % (" ".join(args), name)
        rc, _, err = ck.run(args)
        if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
            compare_csv(ck, case, open(out, "rb").read(), header2,
                        expected_lines([day], site_b, opts, designed_row(True)))

    # beyond 89 degrees sunrise and sunset are taken at 89 (with a warning),
    # the sun's position at the site's own latitude
    folder_89 = os.path.join(tmp, "designed-89")
    site_89, _, _ = designed_study(folder_89, lat="89.5")
    opts = dict(start="sunrise", stop="sunset", interval=90, anchor=True, min_alt=-90, speed=0,
                blank=True)
    args = run_args(folder_89, out, ["--date", "2024-12-21", "--date", "2024-03-19"], opts)
    case = "umbrascope %s (latitude 89.5)" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        ck.expect(err.count("adjusted to 89") == 2, case,
                  "%d latitude warnings, expected one per date" % err.count("adjusted to 89"))
        compare_csv(ck, case, open(out, "rb").read(), header2,
                    expected_lines([d(2024, 12, 21), d(2024, 3, 19)], site_89, opts,
                                   designed_row(True)))

    opts = dict(start="sunrise", stop="7:00", interval=15, anchor=False, min_alt=1, speed=0,
                blank=True)
    args = run_args(folder, out, ["--date", "2024-12-21", "--date", "2024-06-21"], opts)
    case = "umbrascope %s (no step before the stop time in December)" % " ".join(args)
    rc, _, err = ck.run(args)
    if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        compare_csv(ck, case, open(out, "rb").read(), header2,
                    expected_lines([d(2024, 12, 21), d(2024, 6, 21)], site, opts,
                                   designed_row(True)))

    check_debug_lines(ck, folder, os.path.join(tmp, "debug"), site)

    # another locale: its month names and decimal separator
    folder_de = os.path.join(tmp, "designed-de")
    designed_study(folder_de, decimal=",")
    check_locale(ck, folder_de, os.path.join(tmp, "designed-de.csv"), site)


def check_debug_lines(ck, folder, workdir, site):
    """With --debug every step gets a status line with its altitude and azimuth,
    and the steps below the minimum altitude say why they give no row."""
    import re
    os.makedirs(workdir, exist_ok=True)
    opts = dict(start="7:00", stop="9:30", interval=10, anchor=False, min_alt=5, speed=0,
                blank=True)
    d = datetime.date(2024, 12, 21)
    args = run_args(folder, os.path.join(workdir, "debug.csv"), ["--date", d.isoformat()],
                    opts, ["--debug"])
    case = "umbrascope %s (debug lines)" % " ".join(args)
    import shutil
    import subprocess
    # a copy of the program, so that the geometry dumps beside it stay in workdir
    program = shutil.copy2(ck.program, os.path.join(workdir, "umbrascope"))
    p = subprocess.run([program] + args, capture_output=True, text=True, cwd=workdir,
                       env=dict(os.environ, LC_ALL="C"), timeout=120)
    if not ck.expect(p.returncode == 0, case, "exit %d: %s" % (p.returncode, p.stderr[:300])):
        return
    text = p.stdout + p.stderr
    pat = re.compile(r"^   (\d\d):(\d\d)  Altitude=(\S+)  Azimuth=(\S+?)( \(not processed - "
                     r"(below minimum altitude|sun below horizon)\))?$")
    seen = [m for m in (pat.match(line) for line in text.splitlines()) if m]
    steps, _ = day_steps(d, site, opts["start"], opts["stop"], opts["interval"], False)
    if not ck.expect(len(seen) == len(steps), case, "%d step lines, expected %d" % (
            len(seen), len(steps))):
        return
    for m, ms in zip(seen, steps):
        alt, az = rs.calc_sun(rs.serial(d) + ms / MS_DAY, *site[:3], *site[3])
        line = m.group(0)
        ck.expect((int(m.group(1)), int(m.group(2))) == (ms // 3600000, ms // 60000 % 60), case,
                  "%r: time, expected %02d:%02d" % (line, ms // 3600000, ms // 60000 % 60))
        for txt, v in ((m.group(3), alt), (m.group(4), az)):
            digits = len(txt.lstrip("-").replace(".", "").lstrip("0"))
            ck.expect(abs(float(txt) - v) <= 1e-6 and digits <= 15, case,
                      "%r: %s, expected %r in at most 15 digits" % (line, txt, v))
        reason = None if alt >= opts["min_alt"] else (
            "below minimum altitude" if alt >= 0 else "sun below horizon")
        ck.expect(m.group(6) == reason, case, "%r: expected reason %r" % (line, reason))
    ck.expect(os.path.exists(os.path.join(workdir, "ProcessDebug.log")), case,
              "no ProcessDebug.log in the current folder")
    # the dump after trimming: the face and both groups in the face's frame
    # (the wall y = 0 seen from -y: x stays, z becomes y; clockwise from the
    # lowest, then rightmost corner)
    # (the groups stand 0.001 in front of the wall: z is 0.001 up to the
    # frame change's rounding)
    face = [(76800.0, 0.0, 0.0), (0.0, 0.0, 0.0), (0.0, 76800.0, 0.0), (76800.0, 76800.0, 0.0)]
    g1 = [(0.0, 0.0, 0.001), (1920.0, 0.0, 0.001), (1920.0, 1920.0, 0.001), (0.0, 1920.0, 0.001)]
    g2 = [(3840.0, 0.0, 0.001), (4224.0, 0.0, 0.001), (4224.0, 768.0, 0.001), (3840.0, 768.0, 0.001)]
    want = [(-1, face), (4, g1), (4, g2)]
    path = os.path.join(workdir, "DeletedBelowZero.log")
    got = open(path, "rb").read() if os.path.exists(path) else None
    ck.expect(got is not None and _dump_matches(got, want), case,
              "DeletedBelowZero.log beside the program: %r" % (got[:64] if got else got))


def _dump_matches(data, want):
    """The geometry dump against [(lead int, points)], the face's vertex count
    after its -1; every coordinate within 1e-9."""
    pos = 0
    try:
        for k, (lead, pts) in enumerate(want):
            (n,) = struct.unpack_from("<i", data, pos)
            pos += 4
            if k == 0:
                if n != lead:
                    return False
                (n,) = struct.unpack_from("<i", data, pos)
                pos += 4
            if n != len(pts):
                return False
            for q in pts:
                got = struct.unpack_from("<3d", data, pos)
                pos += 24
                if any(abs(a - b) > 1e-9 for a, b in zip(got, q)):
                    return False
    except struct.error:
        return False
    return pos == len(data)


def abbreviated_months(loc):
    """The locale's abbreviated month names, or None when it is not available."""
    try:
        old = locale.setlocale(locale.LC_TIME)
        locale.setlocale(locale.LC_TIME, loc)
        months = [locale.nl_langinfo(getattr(locale, "ABMON_%d" % m)) for m in range(1, 13)]
        locale.setlocale(locale.LC_TIME, old)
        return months
    except (locale.Error, AttributeError):
        return None


def check_locale(ck, folder, out, site):
    loc = "de_DE.UTF-8"
    months = abbreviated_months(loc)
    if months is None:
        print("run: locale %s not available, its check is skipped" % loc)
        return
    opts = dict(start="10:00", stop="11:00", interval=30, anchor=False, min_alt=1, speed=0,
                blank=True)
    args = run_args(folder, out, ["--date", "2024-03-05", "--date", "2024-10-09"], opts)
    case = "LC_ALL=%s umbrascope %s" % (loc, " ".join(args))
    rc, _, err = ck.run(args, env={"LC_ALL": loc})
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
        return

    def row(d, ms, alt, az):
        return designed_row(True)(d, ms, alt, az).replace(".", ",")
    compare_csv(ck, case, open(out, "rb").read(),
                "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase",
                expected_lines([datetime.date(2024, 3, 5), datetime.date(2024, 10, 9)], site,
                               opts, row, months))


# ---------------------------------------------------------------- a random study

def check_random(ck, tmp, seed, count):
    """Random studies: the schedule exactly, the percentages against exact
    areas, and the three-decimal form of every figure."""
    rng = random.Random(seed)
    for k in range(count):
        desc, surface, side, g1, g2, real_size, north = check_shade.make_case(rng, k)
        lat = rng.uniform(-60, 60)
        lon = rng.uniform(-180, 180)
        zone_index = rng.randint(0, 39)
        zone = rx.ZONE_TABLE[zone_index]
        ds = rng.choice([(0, 5), (7, 2), (-1, -1)])
        folder = os.path.join(tmp, "random-%d" % k)
        ini = rx.ini_text(rx.standard_ini(real_size=real_size, lon=repr(lon), lat=repr(lat),
                                          zone=str(zone_index), ds_start=str(ds[0]),
                                          ds_end=str(ds[1]), north=repr(north)))
        rx.write_folder(folder, ini, side, surface, g1, g2, real_size)
        site = (lat, lon, zone, ds if ds[0] >= 0 else (None, None))
        day = datetime.date(2025, 1, 1) + datetime.timedelta(days=rng.randint(0, 364))
        opts = dict(start="sunrise", stop="sunset", interval=rng.choice([30, 40, 60]),
                    anchor=rng.random() < 0.5, min_alt=rng.choice([1, 10]), speed=9,
                    blank=True)
        out = os.path.join(tmp, "random-%d.csv" % k)
        args = run_args(folder, out, ["--date", day.isoformat()], opts)
        case = "umbrascope %s (%s)" % (" ".join(args), desc)
        rc, _, err = ck.run(args)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip()[:300])):
            continue
        frame = rsh.FaceFrame(surface, side)
        two = any(len(rsh.clip_half_space(p, frame.dist)) for p in g2)

        def tolerant(st, text, got, surface=surface, side=side, g1=g1, g2=g2, north=north,
                     two=two):
            alt, az = text
            exp, sn = rsh.expected_percentages(surface, side, g1, g2, alt, az, north)
            if exp is None or abs(sn) < 0.02:
                if got == ",Sun not shining on selected face":
                    return True, ""
                return abs(sn) < 0.02, "sun behind the face (s.n %.3f)" % sn
            parts = got[1:].split(",")
            want = [exp[0], exp[1], exp[2], exp[2] - exp[0]] if two else [exp[0]]
            if len(parts) != len(want) or not all(p.endswith("%") for p in parts):
                return False, "expected %d percentages" % len(want)
            for p, e in zip(parts, want):
                v = p[:-1]
                if round3(float(v)) != v:
                    return False, "%s is not in the three-decimal form" % p
                if abs(float(v) - e) > check_shade.TOLERANCE_PP + 0.0005:
                    return False, "%s, exact area gives %.4f" % (p, e)
            # the sample counts of the grid, as far as three decimals show them
            bounds, _, _ = rsh.grid_counts(surface, side, g1, g2, alt, az, north, 9)
            n_lo, n_hi = bounds["n"]
            for p, key in zip(parts, ("g1", "g2", "all")):
                lo, hi = bounds[key]
                v = float(p[:-1])
                if not (lo * 100 / n_hi - 0.0005 <= v <= hi * 100 / n_lo + 0.0005):
                    return False, "%s: the grid gives %d to %d of %d to %d points" % (
                        p, lo, hi, n_lo, n_hi)
            if two and abs(float(parts[3][:-1]) -
                           (float(parts[2][:-1]) - float(parts[0][:-1]))) > 0.0011:
                return False, "the increase is not combined - group 1"
            return True, ""

        header = ("Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, "
                  "Surface %Increase" if two else "Date, Time, %Shaded")
        compare_csv(ck, case, open(out, "rb").read(), header,
                    expected_lines([day], site, opts, lambda d, ms, alt, az: (alt, az)),
                    tolerant)


def run_all(ck, tmp, full=False):
    os.makedirs(tmp, exist_ok=True)
    check_designed(ck, tmp, full)
    check_random(ck, tmp, 5, 8 if full else 2)
