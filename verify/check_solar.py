"""Sun position, sunrise/sunset, key dates and daylight saving of the console
program against the independent reference of ref_solar."""

import datetime
import math
import random

import ref_solar as rs

ZONES = [-12, -11, -10, -9.5, -9, -8, -7, -6, -5, -4.5, -4, -3.5, -3, -2, -1, 0, 1, 2, 3,
         3.5, 4, 4.5, 5, 5.5, 5.75, 6, 6.5, 7, 8, 8.75, 9, 9.5, 10, 10.5, 11, 11.5, 12,
         12.75, 13, 14]

# (start, end) rule indices: none, northern, southern, same day
DS_PAIRS = [None, (0, 5), (3, 4), (2, 3), (1, 4), (4, 4), (8, 0),
            (7, 2), (6, 2), (5, 1), (8, 1), (7, 0),
            (4, 2)]
# indices outside the rule tables: refused by the console program
DS_OUT_OF_TABLE = [(9, 2), (3, 6), (-1, 2), (91, 0)]

ANGLE_TOL = 1e-6


def ds_args(pair):
    return [] if pair is None else ["--ds-start", pair[0], "--ds-end", pair[1]]


def fmt_at(dt):
    day = math.floor(dt)
    secs = int(round((dt - day) * 86400))
    d = rs.from_serial_day(day)
    return "%04d-%02d-%02dT%02d:%02d:%02d" % (d.year, d.month, d.day, secs // 3600,
                                              secs // 60 % 60, secs % 60)


def changeover_days(pair, year):
    """Start and end days of a rule pair in a year, when both are in the tables."""
    if pair is None or not (0 <= pair[0] <= 8 and 0 <= pair[1] <= 5):
        return []
    return [rs.rule_day(rs.DS_START_RULES[pair[0]], year),
            rs.rule_day(rs.DS_END_RULES[pair[1]], year)]


def sun_cases(rng, n):
    cases = []
    for i in range(n):
        lat = round(rng.uniform(-89.9, 89.9), 6)
        lon = round(rng.uniform(-180, 180), 6)
        zone = rng.choice(ZONES)
        pair = rng.choice(DS_PAIRS)
        year = rng.randint(2020, 2040)
        days = changeover_days(pair, year)
        kind = rng.random()
        if days and kind < 0.5:
            # on a change-over day: its midnight, the second before, an hour after
            day = rs.serial(rng.choice(days))
            secs = rng.choice([0, -1, 1800, 3599, 3600, 86399])
        else:
            day = rs.serial(datetime.date(year, 1, 1)) + rng.randint(0, 364)
            secs = 0 if kind > 0.9 else rng.randint(0, 86399)
        dt = day + secs / 86400.0
        cases.append((lat, lon, zone, pair, dt))
    # fixed corners: equator at the zenith, a pole-side site, late evening far east
    cases += [(0.0, 0.0, 0, None, rs.serial(datetime.date(2024, 3, 20)) + 0.5),
              (89.9, 179.99, -12, None, rs.serial(datetime.date(2030, 6, 21)) + 0.99),
              (-89.9, -180, 14, (7, 2), rs.serial(datetime.date(2031, 10, 5))),
              (10, 179, -12, None, rs.serial(datetime.date(2025, 1, 1)) + 23.9 / 24),
              (-33.87, 151.21, 10, (7, 2), rs.serial(datetime.date(2024, 10, 6)))]
    # the sun at the zenith: the site's latitude is the declination and its
    # longitude puts solar noon on the given second; the azimuth is 180 north
    # of the equator and 0 south of it
    for when, zone in ((rs.serial(datetime.date(2026, 6, 1)) + 0.5, 2),
                       (rs.serial(datetime.date(2031, 1, 10)) + 0.25, -5)):
        t = (when + 2415018.5 - zone / 24.0 - 2451545.0) / 36525.0
        lat = rs.declination(t)
        lon = (720.0 - (when - math.floor(when)) * 1440.0 - rs.eq_of_time(t) + 60.0 * zone) / 4.0
        cases.append((lat, lon, zone, None, when))
    return cases


def check_sun(ck, cases):
    arg_lists = [["sun", "--lat", repr(lat), "--lon", repr(lon), "--zone", repr(zone)]
                 + ds_args(pair) + ["--at", fmt_at(dt), "--json"]
                 for lat, lon, zone, pair, dt in cases]
    results = ck.run_many(arg_lists)
    for args, (lat, lon, zone, pair, dt), (rc, out, err) in zip(arg_lists, cases, results):
        case = " ".join(str(a) for a in args)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            continue
        import json
        got = json.loads(out)
        # the command line carries whole seconds: use exactly that instant
        alt, az = rs.calc_sun(dt, lat, lon, zone, *(pair or (None, None)))
        ck.expect(abs(got["altitude"] - alt) <= ANGLE_TOL, case,
                  "altitude %r, expected %r" % (got["altitude"], alt))
        daz = abs((got["azimuth"] - az + 180.0) % 360.0 - 180.0)
        ck.expect(daz <= ANGLE_TOL and 0.0 <= got["azimuth"] < 360.0, case,
                  "azimuth %r, expected %r" % (got["azimuth"], az))


def day_cases(rng, n):
    cases = []
    lats = [89.5, -89.5, 90.0, -90.0, 89.0, -89.0, 89.95, -89.95]
    for i in range(n):
        if i < len(lats):
            lat = lats[i]
        else:
            lat = round(rng.uniform(-89.9, 89.9), 6)
        lon = round(rng.uniform(-180, 180), 6)
        zone = rng.choice(ZONES)
        pair = rng.choice(DS_PAIRS)
        year = rng.randint(2020, 2040)
        days = changeover_days(pair, year)
        if days and rng.random() < 0.4:
            d = rng.choice(days) + datetime.timedelta(days=rng.choice([-1, 0]))
        else:
            d = datetime.date(year, 1, 1) + datetime.timedelta(days=rng.randint(0, 364))
        cases.append((lat, lon, zone, pair, d))
    cases += [(80.0, 0.0, 0, None, datetime.date(2024, 12, 21)),
              (80.0, 0.0, 10, None, datetime.date(2024, 12, 21)),
              (-70.0, 100.0, 7, (7, 2), datetime.date(2024, 12, 21)),
              (-33.87, 151.21, 10, (7, 2), datetime.date(2024, 12, 21))]
    return cases


def _second_ok(got, expected_dt, raw_seconds):
    """The string matches, or the reference is within a hair of a rounding tie."""
    exp = rs.fmt_datetime(expected_dt)
    if got == exp:
        return True
    frac = raw_seconds - math.floor(raw_seconds)
    if abs(frac - 0.5) < 1e-6:
        alt = rs.fmt_datetime(expected_dt + (1 if frac < 0.5 else -1) / 86400.0)
        return got == alt
    return False


def check_day(ck, cases):
    import json
    arg_lists = [["day", "--lat", repr(lat), "--lon", repr(lon), "--zone", repr(zone)]
                 + ds_args(pair) + ["--date", d.isoformat(), "--json"]
                 for lat, lon, zone, pair, d in cases]
    results = ck.run_many(arg_lists)
    for args, (lat, lon, zone, pair, d), (rc, out, err) in zip(arg_lists, cases, results):
        case = " ".join(str(a) for a in args)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            continue
        got = json.loads(out)
        rise, sset, adjusted, raw_r, raw_s = rs.sunrise_sunset(d, lat, lon, zone,
                                                               *(pair or (None, None)))
        # where the sun neither rises nor sets the formulas give the whole day
        # from midnight UTC: the program names the polar day or night instead
        whole_day = abs((sset - rise) - 1.0) < 1.5 / 86400
        if whole_day or "polar" in got:
            ck.expect(whole_day and got.get("polar") in ("day", "night")
                      and got["sunrise"] is None and got["sunset"] is None, case,
                      "polar %r with sunrise %s, expected %s" % (got.get("polar"), got["sunrise"],
                                                                "a polar day or night" if whole_day
                                                                else rs.fmt_datetime(rise)))
            continue
        ck.expect(_second_ok(got["sunrise"], rise, raw_r), case,
                  "sunrise %s, expected %s" % (got["sunrise"], rs.fmt_datetime(rise)))
        ck.expect(_second_ok(got["sunset"], sset, raw_s), case,
                  "sunset %s, expected %s" % (got["sunset"], rs.fmt_datetime(sset)))
        noon = (rise + sset) / 2
        lo = rs.fmt_datetime(math.floor(noon * 86400 + 1e-6) / 86400)
        hi = rs.fmt_datetime(math.ceil(noon * 86400 - 1e-6) / 86400)
        # a midpoint of whole seconds may end in half a second: either neighbour
        # is a fair display, anything else is wrong
        ck.expect(got["solar_noon"] in (lo, hi), case,
                  "solar_noon %s, expected %s or %s" % (got["solar_noon"], lo, hi))
        ck.expect(got["latitude_adjusted"] == adjusted, case,
                  "latitude_adjusted %r, expected %r" % (got["latitude_adjusted"], adjusted))
        warned = "adjusted to 89" in err
        ck.expect(warned == adjusted, case, "warning on stderr %r, expected %r" % (warned, adjusted))


def check_keydates(ck, rng, n):
    import json
    cases = [(2024, 0), (2024, 10), (2019, 0), (2020, 5.75), (3000, -9.5), (3001, 0),
             (2999, 12.75), (1990, -12)]
    for _ in range(n):
        cases.append((rng.randint(2020, 2045), rng.choice(ZONES)))
    arg_lists = [["keydates", "--year", y, "--zone", repr(z), "--json"] for y, z in cases]
    results = ck.run_many(arg_lists)
    names = [("march_equinox", rs.MARCH), ("june_solstice", rs.JUNE),
             ("september_equinox", rs.SEPTEMBER), ("december_solstice", rs.DECEMBER)]
    for args, (year, zone), (rc, out, err) in zip(arg_lists, cases, results):
        case = " ".join(str(a) for a in args)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            continue
        got = json.loads(out)
        for key, ev in names:
            v = rs.key_date(ev, year, zone)
            secs = v * 86400.0
            exp = rs.fmt_datetime(math.floor(secs + 0.5) / 86400.0)
            ok = got[key] == exp or (abs(secs - math.floor(secs) - 0.5) < 1e-4 and got[key] in (
                rs.fmt_datetime(math.floor(secs) / 86400.0),
                rs.fmt_datetime(math.ceil(secs) / 86400.0)))
            ck.expect(ok, case, "%s %s, expected %s" % (key, got[key], exp))
        exp_p = rs.pickers(year, zone)
        got_p = got["pickers"]
        if not ck.expect(len(got_p) == 8, case, "%d pickers" % len(got_p)):
            continue
        for k, ((v, checked), g) in enumerate(zip(exp_p, got_p)):
            day = math.floor(v)
            near_midnight = abs(v - round(v)) < 1e-7
            options = {rs.from_serial_day(day).isoformat()}
            if near_midnight:
                options |= {rs.from_serial_day(round(v) - 1).isoformat(),
                            rs.from_serial_day(round(v)).isoformat()}
            ck.expect(g["date"] in options and g["checked"] == checked, case,
                      "picker %d %r, expected %s checked=%r" % (k + 1, g, sorted(options), checked))


def check_is_dst_edges(ck):
    """Daylight-saving decisions at the change-over instants, seen through sun:
    the clock time h with daylight saving equals h - 1 hour without it."""
    import json
    cases = []
    for year in (2023, 2024, 2031):
        for pair in [(0, 5), (7, 2), (4, 2), (1, 3)]:
            days = changeover_days(pair, year) or [datetime.date(year, 4, 7)]
            for d in days:
                for secs in (-1, 0, 1):
                    dt = rs.serial(d) + secs / 86400.0
                    cases.append((pair, dt))
    # each case twice: with the rule and without, one hour earlier
    arg_lists = []
    for pair, dt in cases:
        base = ["sun", "--lat", "40.5", "--lon", "-3.7", "--zone", "1"]
        arg_lists.append(base + ds_args(pair) + ["--at", fmt_at(dt), "--json"])
    results = ck.run_many(arg_lists)
    for args, (pair, dt), (rc, out, err) in zip(arg_lists, cases, results):
        case = " ".join(str(a) for a in args)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            continue
        got = json.loads(out)
        in_ds = rs.is_daylight_saving(dt, *pair)
        alt, az = rs.calc_sun(dt - (1 / 24.0 if in_ds else 0.0), 40.5, -3.7, 1)
        ck.expect(abs(got["altitude"] - alt) <= ANGLE_TOL, case,
                  "altitude %r, expected %r (daylight saving %s)" % (got["altitude"], alt, in_ds))


def check_ds_out_of_table(ck):
    """Rule indices outside the tables are refused, not taken as no daylight saving."""
    base = ["sun", "--lat", "40.5", "--lon", "-3.7", "--zone", "1", "--at", "2024-06-21T12:00"]
    arg_lists = [base + ds_args(pair) for pair in DS_OUT_OF_TABLE]
    for args, (rc, out, err) in zip(arg_lists, ck.run_many(arg_lists)):
        case = " ".join(str(a) for a in args)
        ck.expect(rc == 1 and out == "" and "is not a" in err and "rule: use 0 to" in err, case,
                  "exit %d, out %r, err %r: expected a refusal" % (rc, out, err))


def run_all(ck, seed=20240621, n_sun=150, n_day=150, n_key=20):
    rng = random.Random(seed)
    check_ds_out_of_table(ck)
    check_sun(ck, sun_cases(rng, n_sun))
    check_day(ck, day_cases(rng, n_day))
    check_keydates(ck, rng, n_key)
    check_is_dst_edges(ck)
