"""`umbrascope shadows` against shadow areas found apart from the C++ code.

On scenes of our own (boxes turned and not, a proposal, named areas, a north
that is not along an axis), every box face is projected along the sun onto
the ground here and the projections are united with shapely; the buildings'
plan is taken away and the result cut to the plan's extent that the program
states. The sun's position the program used is checked against the
independent solar reference, and the areas and the named areas' shares are
compared.

Tolerance: the program rounds to a 1 mm grid, which moves an edge by at most
0.71 mm, so an area may be off by the outline's length times 0.71 mm; we allow
the outline's length times 2 mm plus 0.01 m2.
"""

import datetime
import json
import math
import os
import sys
import tempfile

from shapely.geometry import Polygon, box as shapely_box
from shapely.ops import unary_union

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clirun  # noqa: E402
import ref_solar  # noqa: E402

ZONE = 10.0  # zone_index 32


def box_faces(origin, size, rot_deg):
    """The six faces of a box turned counter-clockwise about the vertical line through origin."""
    ox, oy, oz = origin
    dx, dy, dz = size
    c, s = math.cos(math.radians(rot_deg)), math.sin(math.radians(rot_deg))

    def corner(u, v, w):
        return (ox + c * u - s * v, oy + s * u + c * v, oz + w)

    b = [corner(u, v, 0) for u, v in ((0, 0), (dx, 0), (dx, dy), (0, dy))]
    t = [corner(u, v, dz) for u, v in ((0, 0), (dx, 0), (dx, dy), (0, dy))]
    faces = [b, t]
    for i in range(4):
        j = (i + 1) % 4
        faces.append([b[i], b[j], t[j], t[i]])
    return faces


SCENES = [
    {
        "name": "terrace and tower",
        "north_deg": 75.0,
        "existing": [((0, 0, 0), (12, 9, 8), 0), ((20, -5, 0), (10, 14, 14), 25), ((-18, 15, 0), (6, 6, 20), 0)],
        "proposal": [((5, 20, 0), (8, 8, 24), 10)],
        "areas": {"garden": [(0, 12, 0), (14, 12, 0), (14, 26, 0), (0, 26, 0)],
                  "plaza": [(-20, -20, 0), (-4, -20, 0), (-10, -8, 0)]},
        "runs": [["--date", "2027-04-15", "--times", "08:30,11:10,16:45"],
                 ["--date", "2027-11-02", "--every", "50", "--from", "07:20", "--to", "17:30"],
                 ["--preset", "vic", "--year", "2028"]],
    },
    {
        "name": "raised ground, proposal in the shade",
        "north_deg": -120.0,
        "ground_z": 2.0,
        "existing": [((0, 0, 2), (10, 30, 25), 40), ((30, 0, 2), (4, 4, 3), 0)],
        "proposal": [((2, 8, 2), (3, 3, 4), 40), ((40, 10, 2), (6, 3, 9), 0)],
        "areas": {"court": [(25, -10, 2), (45, -10, 2), (45, 20, 2), (25, 20, 2)]},
        "runs": [["--preset", "nyc-ceqr", "--year", "2029", "--every", "70"],
                 ["--date", "2027-06-30", "--times", "05:50,06:10,12:00"]],
    },
]


def scene_json(sc):
    def item(b):
        origin, size, rot = b
        return {"box": {"origin": list(origin), "size": list(size), "rotation_deg": rot}}

    j = {
        "units": "m",
        "real_size": 8,
        "site": {"country": "Australia", "city": "Sydney", "latitude": -33.87, "longitude": 151.21,
                 "north_deg": sc["north_deg"], "zone_index": 32},
        "surface": [[0, -40, 0], [1, -40, 0], [1, -40, 1]],
        "side": [0, -41, 0.5],
        "group1": [item(b) for b in sc["existing"]],
        "group2": [item(b) for b in sc["proposal"]],
        "areas": [{"name": n, "polygon": [list(p) for p in pts]} for n, pts in sc["areas"].items()],
    }
    if "ground_z" in sc:
        j["ground_z"] = sc["ground_z"]
    return j


def plan_view(faces):
    polys = [Polygon([(p[0], p[1]) for p in f]).buffer(0) for f in faces]
    return unary_union([p for p in polys if p.area > 0])


def shadow(faces, alt, az, north, g):
    towards = math.radians(north) - math.radians(az)
    hx, hy = math.cos(towards), math.sin(towards)
    k = 1.0 / math.tan(math.radians(alt))
    polys = []
    for f in faces:
        pts = [(x - hx * (z - g) * k, y - hy * (z - g) * k) for x, y, z in f]
        p = Polygon(pts).buffer(0)
        if p.area > 0:
            polys.append(p)
    return unary_union(polys)


def main(program):
    ck = clirun.Checker(program)
    with tempfile.TemporaryDirectory() as tmp:
        for sc in SCENES:
            path = os.path.join(tmp, "scene.json")
            with open(path, "w") as f:
                json.dump(scene_json(sc), f)
            f1 = [f for b in sc["existing"] for f in box_faces(*b)]
            f2 = [f for b in sc["proposal"] for f in box_faces(*b)]
            g = sc.get("ground_z", 0.0)
            plan1 = plan_view(f1)
            plan12 = unary_union([plan1, plan_view(f2)])
            areas = {n: Polygon([(p[0], p[1]) for p in pts]) for n, pts in sc["areas"].items()}
            for run in sc["runs"]:
                case = "%s %s" % (sc["name"], " ".join(run))
                out, rc, err = ck.run_json(["shadows", path, "--json"] + run)
                if not ck.expect(out is not None, case, "exit %s: %s" % (rc, err.strip())):
                    continue
                ck.expect(abs(out["ground_z"] - g) < 1e-9, case, "ground_z %r, expected %r" % (out["ground_z"], g))
                e = out["extent"]
                extent = shapely_box(e["xmin"], e["ymin"], e["xmax"], e["ymax"])
                ck.expect(len(out["plans"]) > 0, case, "no plans")
                for p in out["plans"]:
                    when = "%s %s %s" % (case, p["date"], p["time"])
                    d = datetime.date.fromisoformat(p["date"])
                    hh, mm = map(int, p["time"].split(":"))
                    dt = ref_solar.serial(d) + (hh * 60 + mm) / 1440.0
                    alt, az = ref_solar.calc_sun(dt, -33.87, 151.21, ZONE)
                    # the CEQR period's ends fall between whole minutes: the printed minute is rounded
                    tol = 0.3 if "nyc-ceqr" in run else 0.01
                    ck.expect(abs(alt - p["altitude_deg"]) < tol, when, "altitude %r, reference %r" % (p["altitude_deg"], alt))
                    daz = (az - p["azimuth_deg"] + 540) % 360 - 180
                    ck.expect(abs(daz) < tol * 2, when, "azimuth %r, reference %r" % (p["azimuth_deg"], az))
                    if p["altitude_deg"] <= 0:
                        ck.expect(not p["sun_up"] and p["existing_area"] == 0 and p["new_area"] == 0, when,
                                  "a sun below the horizon casts shadow")
                        continue
                    a, z = p["altitude_deg"], p["azimuth_deg"]
                    s1 = shadow(f1, a, z, sc["north_deg"], g)
                    s12 = unary_union([s1, shadow(f2, a, z, sc["north_deg"], g)])
                    existing = s1.difference(plan1).intersection(extent)
                    withp = s12.difference(plan12).intersection(extent)
                    added = withp.difference(existing)
                    for name, ref, got in (("existing", existing, p["existing_area"]), ("new", added, p["new_area"])):
                        tol_a = ref.length * 0.002 + 0.01
                        ck.expect(abs(ref.area - got) <= tol_a, when,
                                  "%s shadow %.4f m2, reference %.4f m2 (tolerance %.4f)" % (name, got, ref.area, tol_a))
                    for ar in p["areas"]:
                        poly = areas[ar["name"]]
                        before = existing.intersection(poly).area / poly.area
                        after = withp.intersection(poly).area / poly.area
                        tol_s = (poly.length * 0.002 + existing.length * 0.002 + 0.01) / poly.area
                        ck.expect(abs(ar["area"] - poly.area) < 1e-3, when, "%s area %r, reference %r" % (ar["name"], ar["area"], poly.area))
                        ck.expect(abs(ar["before"] - before) <= tol_s, when, "%s before %r, reference %r" % (ar["name"], ar["before"], before))
                        ck.expect(abs(ar["after"] - after) <= tol_s, when, "%s after %r, reference %r" % (ar["name"], ar["after"], after))
    return 0 if ck.report("shadow plans against shapely") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
