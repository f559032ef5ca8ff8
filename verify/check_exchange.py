"""Exchange folders written here, read by `umbrascope info`: the report text
byte for byte, the JSON summary, and the refusal of invalid data."""

import json
import os
import random
import re
import struct

import ref_exchange as rx

INVALID = "Invalid data received from Macro"


def _lines_of_file(data):
    text = data.decode("latin-1")
    lines = text.replace("\r\n", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def rx_widened(p, real_size):
    return tuple(rx.widen(v, real_size) for v in p)


def random_study(rng, real_size):
    """A random face, side point and two groups with awkward numbers."""
    def num():
        kind = rng.random()
        if kind < 0.15:
            return 0.0
        if kind < 0.3:
            return float(rng.randint(-5000, 5000))
        if kind < 0.4:
            return rng.choice([1e-7, -3.25e-6, 0.00001, 0.1, 1e10, -123456789.125])
        return rng.uniform(-1e4, 1e4)
    pt = lambda: (num(), num(), num())
    side = pt()
    surface = [pt() for _ in range(rng.randint(3, 7))]
    # a side point in the face's plane is invalid data (check_invalid); redraw
    # it, and in the end take one far off every plane the face could have
    for _ in range(20):
        if rx.side_off_plane(rx_widened(side, real_size), [rx_widened(p, real_size) for p in surface]):
            break
        side = pt()
    else:
        side = (3e9, -5e9, 7e9)
    g1 = [[pt() for _ in range(rng.randint(0, 5))] for _ in range(rng.randint(0, 4))]
    g2 = [[pt() for _ in range(rng.randint(1, 5))] for _ in range(rng.randint(0, 3))]
    w = lambda p: tuple(rx.widen(v, real_size) for v in p)
    return (w(side), [w(p) for p in surface], [[w(p) for p in ply] for ply in g1],
            [[w(p) for p in ply] for ply in g2])


def expected_valid(ini_values, ini_bytes, study, real_size):
    side, surface, g1, g2 = study
    vals = {(s.lower(), k.lower()): v for s, k, v in ini_values if v is not None}
    get = lambda s, k, d: vals.get((s.lower(), k.lower()), d)
    tz = rx.ZONE_TABLE[int(get("Time", "Zone Index", "-1"))]
    ds_s = int(get("Time", "DS Start Ndx", "-1"))
    ds_e = int(get("Time", "DS End Ndx", "-1"))
    lon = float(get("Location", "Longitude", "400"))
    lat = float(get("Location", "Latitude", "400"))
    country = get("Location", "Country", "")
    city = get("Location", "City", "")
    text = rx.location_lines(country, city, lon, lat, tz, ds_s, ds_e) + [""]
    text += rx.report_lines(_lines_of_file(ini_bytes), side, surface, g1, g2)
    summary = {"country": country, "city": city, "longitude": lon, "latitude": lat,
               "north": float(get("Orientation", "North", "0")), "time_zone": float(tz),
               "time_zone_text": rx.format_time_zone(tz),
               "daylight_saving": text[3], "real_size": real_size,
               "surface_vertices": len(surface), "group1_polygons": len(g1),
               "group2_polygons": len(g2)}
    return "\n".join(text) + "\n", summary


def valid_cases(rng, n):
    """(name, ini values, ini bytes, study, real size, write options)."""
    cases = []
    for i in range(n):
        rs = 4 if i % 2 else 8
        study = random_study(rng, rs)
        zone = rng.randint(0, 39)
        ds = rng.choice([("0", "5"), ("7", "2"), ("-1", "2"), ("3", "6"), ("9", "0"),
                         ("4", "2"), (None, None), ("8", "-1")])
        values = rx.standard_ini(real_size=rs, zone=str(zone), ds_start=ds[0], ds_end=ds[1],
                                 lon=repr(round(rng.uniform(-180, 180), rng.randint(0, 6))),
                                 lat=repr(round(rng.uniform(-90, 90), rng.randint(0, 6))),
                                 north=repr(rng.uniform(-7, 7)),
                                 country="" if rs == 4 and i % 4 == 1 else "Land %d" % i,
                                 city="" if rs == 4 and i % 4 == 3 else "Town %d" % i)
        case_fn = [None, str.lower, str.upper, lambda s: s.swapcase()][i % 4]
        newline = "\r\n" if i % 3 else "\n"
        cases.append(("random %d" % i, values, rx.ini_text(values, newline, case_fn).encode(),
                      study, rs, {}))
    # named corners
    base_study = ((0.0, 0.0, 1.0), [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 5.5, 0.0)],
                  [[(0.0, 0.0, 0.0), (1.0, 2.0, 3.0)]], [])
    limits = rx.standard_ini(real_size=8, lon="180", lat="-90")
    cases.append(("longitude 180, latitude -90", limits, rx.ini_text(limits).encode(),
                  base_study, 8, {}))
    limits = rx.standard_ini(real_size=8, lon="-180", lat="90")
    cases.append(("longitude -180, latitude 90", limits, rx.ini_text(limits).encode(),
                  base_study, 8, {}))
    four = rx.standard_ini(real_size=4, country="", city="")
    cases.append(("real size 4 without country and city", four, rx.ini_text(four).encode(),
                  base_study, 4, {}))
    # 50 bytes with 4-byte reals: three vertices, two bytes ignored
    extra = rx.pack_points([base_study[0]] + base_study[1], 4) + b"\x01\x02"
    cases.append(("ShSf.dat of 50 bytes", four, rx.ini_text(four).encode(), base_study, 4,
                  {"surface_bytes": extra}))
    empty_polys = ((0.0, 0.0, 1.0), base_study[1], [[], [(1.0, 2.0, 3.0)], []], [[]])
    cases.append(("empty polygons and an empty group 2 record", four,
                  rx.ini_text(four).encode(), empty_polys, 4, {}))
    zero = rx.standard_ini(real_size=8, lon="-0", lat="0", ds_start="3", ds_end="-1")
    cases.append(("longitude -0, latitude 0", zero, rx.ini_text(zero).encode(), base_study, 8,
                  {}))
    west = rx.standard_ini(real_size=8, lon="-0.5", lat="51.5", ds_start="0", ds_end="5")
    cases.append(("longitude -0.5, latitude 51.5", west, rx.ini_text(west).encode(), base_study,
                  8, {}))
    # the general number form at its edges: 15 digits, the switch to
    # scientific form below 0.00001, subnormals, the coordinates' limit 1e10
    forms = [1e10, 9999999999.99999, 1234567890.12345678, 0.1 + 0.2, 0.00001,
             0.000009999999, -0.00001, 1.5e-300, 1234.5678901234567, 5e-324, -1e10,
             0.000123456789012345678]
    cases.append(("number forms", rx.standard_ini(), rx.ini_text(rx.standard_ini()).encode(),
                  ((0.0, 0.0, 1.0), [(v, -v, 0.0) for v in forms], [], []), 8, {}))
    no_groups = ((0.0, 0.0, 1.0), base_study[1], [], [])
    cases.append(("both group files empty", four, rx.ini_text(four).encode(), no_groups, 4, {}))
    # an INI with blank lines, a comment-free extra section and keys in another order
    values = rx.standard_ini(real_size=8)
    text = ("[Output]\r\nFile=x.xlsx\r\nPath=/tmp/\r\n\r\n[Extra]\r\nWhatever=1\r\n"
            + rx.ini_text([v for v in values if v[0] != "Output"]))
    values = [v for v in values if v[0] != "Output"]
    cases.append(("sections out of order, blank line, unknown section", values, text.encode(),
                  base_study, 8, {}))
    return cases


def invalid_cases():
    """(name, ini bytes, real size, write options); each must be refused."""
    study = ((0.0, 0.0, 1.0), [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 5.5, 0.0)],
             [[(0.0, 0.0, 0.0), (1.0, 2.0, 3.0)]], [])
    ini = lambda **kw: rx.ini_text(rx.standard_ini(**kw)).encode()
    cases = [
        ("real size 6", ini(real_size=6), 4, {}),
        ("real size 0", ini(real_size=0), 4, {}),
        ("real size missing", ini(real_size=None), 8, {}),
        ("real size not a number", ini(real_size="eight"), 8, {}),
        ("real size 8 without country", ini(real_size=8, country=""), 8, {}),
        ("real size 8 without city", ini(real_size=8, city=""), 8, {}),
        ("longitude 180.0001", ini(lon="180.0001"), 8, {}),
        ("longitude -180.0001", ini(lon="-180.0001"), 8, {}),
        ("longitude missing", ini(lon=None), 8, {}),
        ("longitude nan", ini(lon="nan"), 8, {}),
        ("longitude with trailing text", ini(lon="151.2x"), 8, {}),
        ("latitude 90.0001", ini(lat="90.0001"), 8, {}),
        ("latitude -90.0001", ini(lat="-90.0001"), 8, {}),
        ("latitude not a number", ini(lat="south"), 8, {}),
        ("zone 40", ini(zone="40"), 8, {}),
        ("zone -1", ini(zone="-1"), 8, {}),
        ("zone missing", ini(zone=None), 8, {}),
        ("zone 3.5 as text", ini(zone="3.5"), 8, {}),
        ("ShStat.ini missing", ini(), 8, {"missing": ("ShStat.ini",)}),
        ("ShSf.dat of 47 bytes (4-byte reals)", ini(real_size=4), 4,
         {"surface_bytes": b"\0" * 47}),
        ("ShSf.dat of 95 bytes (8-byte reals)", ini(real_size=8), 8,
         {"surface_bytes": b"\0" * 95}),
        ("ShSf.dat missing", ini(), 8, {"missing": ("ShSf.dat",)}),
        ("side point in the face's plane", ini(), 8,
         {"surface_bytes": rx.pack_points([(4.0, 2.0, 0.0)] + study[1], 8)}),
        ("side point at a vertex", ini(), 8,
         {"surface_bytes": rx.pack_points([(10.0, 5.5, 0.0)] + study[1], 8)}),
        ("side point 1e-9 relative off the plane", ini(), 8,
         {"surface_bytes": rx.pack_points([(4.0, 2.0, 1e-8)] + study[1], 8)}),
        ("a face vertex beyond 1e10", ini(), 8,
         {"surface_bytes": rx.pack_points([study[0]] + study[1] + [(1e15, 0.0, 0.0)], 8)}),
        ("a side point of 1e308", ini(), 8,
         {"surface_bytes": rx.pack_points([(0.0, 0.0, 1e308)] + study[1], 8)}),
    ]
    return study, cases


def damaged_group_cases():
    """Damaged group files: refused, or the damaged record dropped."""
    good = rx.pack_group([[(0.0, 0.0, 0.0), (1.0, 2.0, 3.0), (4.0, 5.0, 6.0)]], 8)
    return [
        ("group 1 record with count -1", good + struct.pack("<h", -1), "g1_bytes"),
        ("group 1 record with count -32768", good + struct.pack("<h", -32768), "g1_bytes"),
        ("group 2 ends inside a record", good + struct.pack("<h", 3) + b"\0" * 30, "g2_bytes"),
        ("group 2 ends inside the count", good + b"\x02", "g2_bytes"),
        ("group 1 ends inside a vertex", good[:-5], "g1_bytes"),
    ]


def check_valid(ck, tmp, cases):
    for k, (name, values, ini_bytes, study, rs, opts) in enumerate(cases):
        folder = os.path.join(tmp, "valid-%d" % k)
        side, surface, g1, g2 = study
        rx.write_folder(folder, ini_bytes, side, surface, g1, g2, rs, **opts)
        exp_text, exp_json = expected_valid(values, ini_bytes, study, rs)
        arg = folder if len(name) % 2 else folder + "/"   # both with and without the slash
        rc, out, err = ck.run(["info", arg])
        case = "info %s (%s)" % (arg, name)
        if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            continue
        # the count of polygons lying in the face's plane follows the location;
        # it depends on the face's frame and is checked by the program's own tests
        m = re.search(r"\n\nPolygons in the face's plane, casting no shadow on it: \d+ existing, \d+ new\n", out)
        if not ck.expect(m is not None, case, "no count of the polygons in the face's plane"):
            continue
        out = out[:m.start()] + "\n" + out[m.end():]
        if out != exp_text:
            got_l, exp_l = out.split("\n"), exp_text.split("\n")
            first = next((k for k in range(max(len(got_l), len(exp_l)))
                          if k >= len(got_l) or k >= len(exp_l) or got_l[k] != exp_l[k]), None)
            ck.expect(False, case, "report differs at line %d: got %r, expected %r" % (
                first + 1, got_l[first] if first < len(got_l) else None,
                exp_l[first] if first < len(exp_l) else None))
        else:
            ck.expect(True, case, "")
        rc, out, err = ck.run(["info", arg, "--json"])
        if not ck.expect(rc == 0, case + " --json", "exit %d: %s" % (rc, err.strip())):
            continue
        got = json.loads(out)
        for key, v in exp_json.items():
            ck.expect(got.get(key) == v, case + " --json", "%s %r, expected %r" % (
                key, got.get(key), v))


def check_invalid(ck, tmp):
    study, cases = invalid_cases()
    side, surface, g1, g2 = study
    for k, (name, ini_bytes, rs, opts) in enumerate(cases):
        folder = os.path.join(tmp, "invalid-%d" % k)
        rx.write_folder(folder, ini_bytes, side, surface, g1, g2, rs, **opts)
        for extra in ([], ["--json"]):
            rc, out, err = ck.run(["info", folder + "/"] + extra)
            case = "info %s/ %s(%s)" % (folder, " ".join(extra) + " " if extra else "", name)
            ck.expect(rc == 2, case, "exit %d, expected 2" % rc)
            ck.expect(INVALID in err and "(Application will terminate)" in err, case,
                      "stderr %r lacks the invalid-data message" % err[:200])
            ck.expect(out == "", case, "stdout not empty: %r" % out[:200])


def check_damaged(ck, tmp):
    """A damaged group file is refused with the invalid-data message, or its
    damaged record is dropped and the good one kept; nothing else is fair."""
    ini = rx.ini_text(rx.standard_ini(real_size=8)).encode()
    surface = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 5.5, 0.0)]
    for k, (name, data, which) in enumerate(damaged_group_cases()):
        folder = os.path.join(tmp, "damaged-%d" % k)
        rx.write_folder(folder, ini, (0.0, 0.0, 1.0), surface, [], [], 8, **{which: data})
        rc, out, err = ck.run(["info", folder, "--json"])
        case = "info %s --json (%s)" % (folder, name)
        if rc == 2:
            ck.expect(INVALID in err, case, "exit 2 without the invalid-data message")
        elif ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            got = json.loads(out)
            key = "group1_polygons" if which == "g1_bytes" else "group2_polygons"
            ck.expect(got[key] == 1, case, "%s %r after dropping the damaged record, "
                      "expected 1" % (key, got[key]))


def check_zone_texts(ck, tmp):
    """Every zone of the table: its offset and its text."""
    folders = []
    for z in range(40):
        folder = os.path.join(tmp, "zone-%d" % z)
        rx.write_folder(folder, rx.ini_text(rx.standard_ini(zone=str(z))).encode(),
                        (0.0, 0.0, 1.0), [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0)],
                        [], [], 8)
        folders.append(folder)
    results = ck.run_many([["info", f, "--json"] for f in folders])
    for z, (rc, out, err) in enumerate(results):
        case = "info (zone index %d)" % z
        if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            got = json.loads(out)
            tz = rx.ZONE_TABLE[z]
            ck.expect(got["time_zone"] == tz and got["time_zone_text"] == rx.format_time_zone(tz),
                      case, "%r %r, expected %r %r" % (got["time_zone"], got["time_zone_text"],
                                                       tz, rx.format_time_zone(tz)))


def run_all(ck, tmp, seed=7, n=16, zones=False):
    rng = random.Random(seed)
    if zones:
        check_zone_texts(ck, tmp)
    check_valid(ck, tmp, valid_cases(rng, n))
    check_invalid(ck, tmp)
    check_damaged(ck, tmp)
    check_make_exchange(ck, os.path.join(tmp, "scene"))


def _read_group(data, real_size):
    fmt, w = ("<3f", 12) if real_size == 4 else ("<3d", 24)
    out, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<h", data, pos)
        pos += 2
        out.append([struct.unpack_from(fmt, data, pos + k * w) for k in range(n)])
        pos += n * w
    return out


def check_make_exchange(ck, tmp):
    """A scene with a polygon and a turned box becomes the four files; a scene
    with a fault is refused, naming the field, and writes nothing."""
    import math
    os.makedirs(tmp, exist_ok=True)
    scene = {
        "real_size": 8,
        "site": {"country": "A", "city": "B", "longitude": 12.5, "latitude": -40.25,
                 "north_deg": 80, "zone_index": 24, "ds_start": 7, "ds_end": 2},
        "side": [2500, 1000, 1500],
        "surface": [[0, 0, 0], [5000, 0, 0], [5000, 0, 6500], [0, 0, 6500]],
        "group1": [[[0, 0, 0], [0, 9000, 0], [0, 9000, 1800]]],
        "group2": [{"box": {"origin": [5100, 0, 0], "size": [4800, 6000, 6800],
                            "rotation_deg": 30}}],
    }
    path = os.path.join(tmp, "scene.json")
    with open(path, "w") as f:
        f.write("// a study\n" + json.dumps(scene))
    folder = os.path.join(tmp, "made")
    rc, out, err = ck.run(["make-exchange", path, folder])
    case = "make-exchange %s %s" % (path, folder)
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
        return
    rc, out, err = ck.run(["info", folder, "--json"])
    if ck.expect(rc == 0, case, "info: exit %d: %s" % (rc, err.strip())):
        got = json.loads(out)
        ck.expect(abs(got["north"] - math.radians(80)) < 1e-12 and got["time_zone"] == 5.75
                  and got["longitude"] == 12.5 and got["latitude"] == -40.25, case,
                  "site %r" % got)
    with open(os.path.join(folder, "ShEx.dat"), "rb") as f:
        g1 = _read_group(f.read(), 8)
    ck.expect(g1 == [[tuple(map(float, p)) for p in scene["group1"][0]]], case,
              "group 1 %r" % g1)
    with open(os.path.join(folder, "ShNw.dat"), "rb") as f:
        g2 = _read_group(f.read(), 8)
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    corners = {(round(5100 + dx * c - dy * s, 6), round(dx * s + dy * c, 6), float(dz))
               for dx in (0, 4800) for dy in (0, 6000) for dz in (0, 6800)}
    faces_ok = len(g2) == 6 and all(len(p) == 4 for p in g2)
    used = {(round(x, 6), round(y, 6), z) for p in g2 for x, y, z in p}
    ck.expect(faces_ok and used == corners, case, "the box gave %d polygons over corners %r" % (
        len(g2), sorted(used)))
    # each face of the box is planar and the six together enclose its volume
    vol = 0.0
    for p in g2:
        for k in range(1, len(p) - 1):
            a, b, cc = p[0], p[k], p[k + 1]
            vol += (a[0] * (b[1] * cc[2] - b[2] * cc[1]) - a[1] * (b[0] * cc[2] - b[2] * cc[0])
                    + a[2] * (b[0] * cc[1] - b[1] * cc[0])) / 6.0
    ck.expect(abs(abs(vol) - 4800 * 6000 * 6800) < 1.0, case,
              "the box's faces enclose %.1f, expected %d" % (abs(vol), 4800 * 6000 * 6800))

    bad = dict(scene)
    bad["group2"] = [{"box": {"origin": [0, 0, 0], "size": [1, 0, 1]}}]
    path = os.path.join(tmp, "bad.json")
    with open(path, "w") as f:
        json.dump(bad, f)
    folder = os.path.join(tmp, "not-made")
    rc, out, err = ck.run(["make-exchange", path, folder])
    case = "make-exchange %s %s (box of size 0)" % (path, folder)
    ck.expect(rc != 0 and "group2[0].box.size[1]" in err, case,
              "exit %d, stderr %r" % (rc, err.strip()[:200]))
    ck.expect(not os.path.exists(os.path.join(folder, "ShStat.ini")), case,
              "a refused scene wrote files")
