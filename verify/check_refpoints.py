#!/usr/bin/env python3
"""Independent check of the assessments' sun hours at the windows of a real IFC model.

FZK-Haus (Debian assimp-testmodels) is read through Assimp's own exporter
(`assimp export ... -fassjson -tri`, its own triangulation, not the
program's reader), its triangles
ray-cast (Moller-Trumbore, numpy) from each window's reference point as the
program reports it (`umbrascope assess --json`), with the sun from
ref_solar.py's own transcription of the solar formulas. For DIN 5034 (21
March, facade plane) and EN 17037 (a chosen day, inner side of the glazing)
the hours of every window must agree within one step.

Also checked: each reported point lies inside its window's whole outline
(the middle of the window's width), not at one sash.

Usage: check_refpoints.py UMBRASCOPE
"""

import datetime
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ref_exchange as rx  # noqa: E402
import ref_solar as rs  # noqa: E402

IFC = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc"
STEP_MIN = 5
EN_DATE = (2026, 3, 1)
EN_MIN_ALT = 11.0  # the German secondary source's value, set for the run
DIN_MIN_ALT = 6.0
ZONE_INDEX, DS_START, DS_END = 16, 3, 4


def transform(matrix):
    return np.array(matrix, dtype=float).reshape(4, 4)


def triangles_by_node(scene):
    """{top-level element node name: (n, 3, 3) triangles}, in the model's own z-up frame.

    Assimp turns IFC to y up with the root node's transform; that one is left
    out, so that the coordinates are the file's (z up), as the program keeps them.
    """
    meshes = scene["meshes"]
    out = {}

    def walk(node, m, owner):
        m = m @ transform(node["transformation"])
        name = node["name"]
        if owner is None and name.startswith("IfcWindow_"):
            owner = name
        for k in node.get("meshes", []):
            mesh = meshes[k]
            v = np.array(mesh["vertices"], dtype=float).reshape(-1, 3)
            v = (m @ np.c_[v, np.ones(len(v))].T).T[:, :3]
            tris = [f for f in mesh["faces"] if len(f) == 3]  # -tri: every face a triangle
            if not tris:
                continue
            out.setdefault(owner or "", []).append(v[np.array(tris)])
        for c in node.get("children", []):
            walk(c, m, owner)

    root = scene["rootnode"]
    for c in root.get("children", []):
        walk(c, np.eye(4), None)
    if root.get("meshes"):
        walk({"name": "", "transformation": list(np.eye(4).ravel()), "meshes": root["meshes"]}, np.eye(4), None)
    return {k: np.concatenate(v) for k, v in out.items()}


def lit(origin, direction, tris, eps=1e-9):
    """Whether the ray origin + t * direction (t > 0) misses every triangle (Moller-Trumbore)."""
    v0, v1, v2 = tris[:, 0], tris[:, 1], tris[:, 2]
    e1, e2 = v1 - v0, v2 - v0
    p = np.cross(direction, e2)
    det = np.einsum("ij,ij->i", e1, p)
    ok = np.abs(det) > 1e-12
    inv = np.where(ok, 1.0 / np.where(ok, det, 1.0), 0.0)
    s = origin - v0
    u = np.einsum("ij,ij->i", s, p) * inv
    q = np.cross(s, e1)
    v = (q @ direction) * inv
    t = np.einsum("ij,ij->i", e2, q) * inv
    hit = ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (t > 1e-6)
    return not hit.any()


def day_steps(date, site):
    """(time, weight_h) of each step from sunrise to sunset, each at its middle."""
    lat, lon, zone = site
    rise, sset = rs.sunrise_sunset(date, lat, lon, zone, DS_START, DS_END)[:2]
    step = STEP_MIN / 1440.0
    out = []
    a = rise
    while a < sset - 1e-12:
        b = min(a + step, sset)
        out.append(((a + b) / 2, (b - a) * 24))
        a += step
    return out


def sun_hours(point, normal, tris, date, site, north_rad, min_alt):
    hours = 0.0
    lat, lon, zone = site
    for t, w in day_steps(date, site):
        alt, az = rs.calc_sun(t, lat, lon, zone, DS_START, DS_END)
        if alt < min_alt:
            continue
        theta = north_rad - az * rs.DEG  # azimuth clockwise from north; the model's north counter-clockwise from +x
        d = np.array([math.cos(alt * rs.DEG) * math.cos(theta), math.cos(alt * rs.DEG) * math.sin(theta),
                      math.sin(alt * rs.DEG)])
        if d @ normal <= 0:
            continue  # behind the window
        if lit(point, d, tris):
            hours += w
    return hours


def window_normal(tris, middle):
    """The outward normal of a window: the direction of most of its triangles' area, away from middle."""
    n = np.cross(tris[:, 1] - tris[:, 0], tris[:, 2] - tris[:, 0])
    area = np.linalg.norm(n, axis=1)
    keep = area > 1e-12
    n, area = n[keep] / area[keep, None], area[keep]
    best, best_area = None, -1
    for cand in n[np.argsort(-area)[:20]]:
        a = area[np.abs(n @ cand) > 0.999].sum()
        if a > best_area:
            best, best_area = cand, a
    centre = tris.reshape(-1, 3).mean(axis=0)
    if best[:2] @ (centre[:2] - middle[:2]) < 0:
        best = -best
    return best


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        assjson = os.path.join(tmp, "fzk.assjson")
        subprocess.run(["assimp", "export", IFC, assjson, "-fassjson", "-tri"], check=True, capture_output=True, timeout=300)
        with open(assjson, encoding="utf-8") as f:
            by_node = triangles_by_node(json.load(f))

        objects = json.loads(subprocess.run([program, "objects", IFC, "--json"], check=True, capture_output=True,
                                            text=True, timeout=120).stdout)
        s = objects["site"]
        lat, lon, north_deg = s["latitude_deg"], s["longitude_deg"], s["north_deg"]
        zone = float(rx.ZONE_TABLE[ZONE_INDEX])
        site = (lat, lon, zone)
        scene = {"units": "m", "real_size": 8,
                 "site": {"country": "DE", "city": "Karlsruhe", "latitude": lat, "longitude": lon,
                          "north_deg": north_deg, "zone_index": ZONE_INDEX, "ds_start": DS_START, "ds_end": DS_END},
                 "faces": [{"model": IFC, "select": {"type": "IfcWindow"}, "kind": "window"}],
                 "group1": [{"model": IFC}]}
        scene_path = os.path.join(tmp, "scene.json")
        with open(scene_path, "w", encoding="utf-8") as f:
            json.dump(scene, f)
        env = dict(os.environ, LC_ALL="C")
        p = subprocess.run([program, "assess", scene_path, "--rules", "din5034,en17037", "--year", "2026",
                            "--date", "%04d-%02d-%02d" % EN_DATE, "--set", "en17037.min_altitude_deg=%g" % EN_MIN_ALT,
                            "--json"], capture_output=True, text=True, env=env, timeout=600)
        if p.returncode != 0:
            print("umbrascope assess failed:", p.stderr, file=sys.stderr)
            return 1
        report = json.loads(p.stdout)

    everything = np.concatenate(list(by_node.values()))
    middle = everything.reshape(-1, 3).min(axis=0) / 2 + everything.reshape(-1, 3).max(axis=0) / 2
    north_rad = north_deg * rs.DEG
    days = {"din5034": (datetime.date(2026, 3, 21), DIN_MIN_ALT), "en17037": (datetime.date(*EN_DATE), EN_MIN_ALT)}
    checked = 0
    for face in report["faces"]:
        own = [k for k in by_node if k.startswith("IfcWindow_" + face["id"] + "_")]
        if len(own) != 1:
            failures.append("%s: %d window nodes of that name in the export" % (face["id"], len(own)))
            continue
        others = np.concatenate([v for k, v in by_node.items() if k != own[0]])
        normal = window_normal(by_node[own[0]], middle)
        win = by_node[own[0]].reshape(-1, 3)
        across = np.cross([0.0, 0.0, 1.0], normal)
        across /= np.linalg.norm(across)
        mid_across = (win @ across).min() / 2 + (win @ across).max() / 2
        # DIN 5034's point lies on the wall's outer face, in front of EN 17037's on the glazing's inner side
        pts = {r["rule"]: r["point"] for r in face["results"] if r["point"] is not None}
        if len(pts) == 2:
            ahead = (np.array([pts["din5034"][a] - pts["en17037"][a] for a in "xyz"])) @ normal
            if not ahead > 0.01:
                failures.append("%s: the facade point is %.3f m in front of the glazing point" % (face["id"], ahead))
        for r in face["results"]:
            pt = r["point"]
            if pt is None:
                failures.append("%s %s: no point reported" % (face["id"], r["rule"]))
                continue
            point = np.array([pt["x"], pt["y"], pt["z"]])
            if abs(point @ across - mid_across) > 1e-3:
                failures.append("%s %s: the point is %.3f m off the middle of the window's width" %
                                (face["id"], r["rule"], point @ across - mid_across))
            date, min_alt = days[r["rule"]]
            ref = sun_hours(point, normal, others, date, site, north_rad, min_alt)
            got = r["before"]
            checked += 1
            print("%-12s %-8s %-7s (%.3f, %.3f, %.3f): program %.3f h, reference %.3f h" %
                  (face["id"], r["rule"], pt["plane"], *point, got, ref))
            if got is None or abs(got - ref) > STEP_MIN / 60.0 + 1e-6:
                failures.append("%s %s: %s h against the reference's %.3f h" % (face["id"], r["rule"], got, ref))
    if checked == 0:
        failures.append("no window was checked")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("%d window values checked, %d failures" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
