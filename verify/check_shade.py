"""`umbrascope shade` on random studies against exact shaded areas."""

import json
import math
import os
import random

import ref_exchange as rx
import ref_shade as rsh

# Sample-count error against the exact area, in percentage points: a grid of
# 650 x 650 or more points puts a shadow edge at most half a spacing off, so
# even edges along the grid lines stay within this for ordinary studies.
TOLERANCE_PP = 0.25


def _planar_map(origin, a, b, pts2d):
    return [rsh.add(origin, rsh.add(rsh.mul(a, s), rsh.mul(b, t))) for s, t in pts2d]


def _outline(rng, w, h):
    """A rectangle, an L, a U or a triangle of about w x h (concave ones too)."""
    kind = rng.choice(["rect", "rect", "L", "U", "tri", "pent"])
    if kind == "rect":
        return [(0, 0), (w, 0), (w, h), (0, h)], kind
    if kind == "L":
        return [(0, 0), (w, 0), (w, 0.4 * h), (0.45 * w, 0.4 * h), (0.45 * w, h), (0, h)], kind
    if kind == "U":
        return [(0, 0), (w, 0), (w, h), (0.7 * w, h), (0.7 * w, 0.35 * h), (0.3 * w, 0.35 * h),
                (0.3 * w, h), (0, h)], kind
    if kind == "tri":
        return [(0, 0), (w, 0.1 * h), (0.3 * w, h)], kind
    return [(0, 0), (w, 0), (w, 0.6 * h), (0.5 * w, h), (0, 0.6 * h)], kind


def random_face(rng):
    """(surface, side, description, in-plane axes a, b, normal)."""
    w = rng.uniform(2000, 20000)
    h = rng.uniform(2000, 12000)
    outline, kind = _outline(rng, w, h)
    if rng.random() < 0.5:
        outline = outline[::-1]   # either winding
    o = (rng.uniform(-5000, 5000), rng.uniform(-5000, 5000), rng.uniform(0, 3000))
    plane = rng.choice(["x", "y", "level", "vertical", "tilted", "tilted"])
    if plane == "x":
        a, b = (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)
    elif plane == "y":
        a, b = (1.0, 0.0, 0.0), (0.0, 0.0, 1.0)
    elif plane == "level":
        a, b = (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)
    elif plane == "vertical":
        t = rng.uniform(0.2, 1.3) * rng.choice([1, -1])
        a, b = (math.cos(t), math.sin(t), 0.0), (0.0, 0.0, 1.0)
    else:
        t = rng.uniform(0, 2 * math.pi)
        tilt = rng.uniform(0.3, 1.2)
        a = (math.cos(t), math.sin(t), 0.0)
        b = (-math.sin(t) * math.cos(tilt), math.cos(t) * math.cos(tilt), math.sin(tilt))
    surface = _planar_map(o, a, b, outline)
    n = rsh.unit(rsh.cross(a, b))
    centre = rsh.mul(rsh.add(surface[0], surface[2]), 0.5)
    sign = rng.choice([1.0, -1.0])
    side = rsh.add(centre, rsh.mul(n, sign * rng.uniform(300, 3000)))
    return surface, side, "%s %s face" % (plane, kind), a, b, rsh.mul(n, sign), (w, h)


def _box(origin, size, rot):
    c, s = math.cos(rot), math.sin(rot)
    def p(dx, dy, dz):
        return (origin[0] + dx * c - dy * s, origin[1] + dx * s + dy * c, origin[2] + dz)
    X, Y, Z = size
    v = [p(0, 0, 0), p(X, 0, 0), p(X, Y, 0), p(0, Y, 0),
         p(0, 0, Z), p(X, 0, Z), p(X, Y, Z), p(0, Y, Z)]
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    return [[v[i] for i in f] for f in faces]


def random_casters(rng, face, count, in_plane=False):
    surface, side, _, a, b, n, (w, h) = face
    o = surface[0]
    polys = []
    for _ in range(count):
        # a spot in front of (or a little behind) the face, near it
        s = rng.uniform(-0.3, 1.3) * w
        t = rng.uniform(-0.3, 1.3) * h
        d = rng.uniform(-0.3, 0.8) * min(w, h)
        base = rsh.add(_planar_map(o, a, b, [(s, t)])[0], rsh.mul(n, d))
        kind = rng.random()
        size = rng.uniform(0.2, 0.9) * min(w, h)
        if kind < 0.35:
            polys += _box(base, (size, rng.uniform(0.2, 1) * size, rng.uniform(0.3, 1.5) * size),
                          rng.choice([0.0, rng.uniform(0, math.pi)]))
        elif kind < 0.55:   # a wall across the face's plane
            t2 = rng.uniform(0, math.pi)
            u = (math.cos(t2), math.sin(t2), 0.0)
            hh = rng.uniform(0.3, 1.2) * size
            polys.append([base, rsh.add(base, rsh.mul(u, size)),
                          rsh.add(base, (u[0] * size, u[1] * size, hh)), rsh.add(base, (0, 0, hh))])
        elif kind < 0.7:   # a level slab
            polys.append([base, rsh.add(base, (size, 0, 0)), rsh.add(base, (size, size * 0.6, 0)),
                          rsh.add(base, (0, size * 0.6, 0))])
        elif kind < 0.9:   # a planar polygon at a random tilt, sometimes concave
            u = rsh.unit((rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)))
            v = rsh.unit(rsh.cross(u, rsh.unit((rng.uniform(-1, 1), rng.uniform(-1, 1),
                                                rng.uniform(-1, 1)))))
            outline, _ = _outline(rng, size, size * rng.uniform(0.5, 1.5))
            polys.append(_planar_map(base, u, v, outline))
        elif kind < 0.95:
            if in_plane:   # lying in the face's plane
                outline, _ = _outline(rng, size, size)
                polys.append(_planar_map(_planar_map(o, a, b, [(s, t)])[0], a, b, outline))
        else:   # too few vertices to shade anything
            polys.append([base, rsh.add(base, (size, size, size))][:rng.choice([0, 1, 2])])
    return polys


def random_sun(rng, surface, side, north, wrong=False):
    frame = rsh.FaceFrame(surface, side)
    for _ in range(1000):
        alt = rng.uniform(2, 88)
        az = rng.uniform(0, 360)
        s = rsh.sun_vector(alt, az, north)
        sn = rsh.dot(s, frame.n) / math.sqrt(rsh.dot(s, s))
        if (wrong and sn < -0.05) or (not wrong and sn > 0.25):
            return alt, az
    return None


def make_case(rng, k, in_plane=False):
    face = random_face(rng)
    surface, side = face[0], face[1]
    real_size = 4 if k % 3 == 2 else 8
    north = rng.uniform(-math.pi, 2 * math.pi)
    g1 = random_casters(rng, face, rng.randint(0, 4), in_plane)
    g2 = random_casters(rng, face, rng.randint(0, 3), in_plane)
    w = lambda p: tuple(rx.widen(v, real_size) for v in p)
    surface = [w(p) for p in surface]
    side = w(side)
    g1 = [[w(p) for p in ply] for ply in g1]
    g2 = [[w(p) for p in ply] for ply in g2]
    return face[2], surface, side, g1, g2, real_size, north


def write_case(folder, surface, side, g1, g2, real_size, north):
    ini = rx.ini_text(rx.standard_ini(real_size=real_size, north=repr(north)))
    rx.write_folder(folder, ini, side, surface, g1, g2, real_size)


def check_one(ck, folder, desc, surface, side, g1, g2, north, alt, az, speed=9):
    args = ["shade", folder, "--altitude", repr(alt), "--azimuth", repr(az),
            "--speed", str(speed), "--json"]
    case = "%s (%s, %d+%d casting polygons)" % (" ".join(args), desc, len(g1), len(g2))
    rc, out, err = ck.run(args)
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
        return None
    got = json.loads(out)
    exp, sn = rsh.expected_percentages(surface, side, g1, g2, alt, az, north)
    if exp is None:
        ck.expect(got["result"] == "WrongFace" and got["group1"] is None
                  and got["combined"] is None, case,
                  "sun behind the face (s.n = %.3f) but got %s" % (sn, out.strip()))
        return None
    if not ck.expect(got["result"] == "ProcessOK", case, "result %s, expected ProcessOK "
                     "(s.n = %.3f)" % (got["result"], sn)):
        return None
    worst = 0.0
    for key, e in zip(("group1", "group2", "combined"), exp):
        if e == 100.0:
            ck.expect(got[key] == 100.0, case, "%s %r, expected exactly 100" % (key, got[key]))
        diff = abs(got[key] - e)
        worst = max(worst, diff)
        # a coarser grid allows proportionally more
        tol = TOLERANCE_PP * 650.0 / rsh.SPEED_TABLE[speed][1]
        ck.expect(diff <= tol, case, "%s %.4f%%, exact area gives %.4f%%" % (
            key, got[key], e))
    ck.expect(abs(got["increase"] - (got["combined"] - got["group1"])) < 1e-9, case,
              "increase %r is not combined - group1" % got["increase"])
    # the sample counts themselves, point by point in the face's frame
    bounds, gx, gy = rsh.grid_counts(surface, side, g1, g2, alt, az, north, speed)
    n = got["points_inside"]
    ck.expect(bounds["n"][0] <= n <= bounds["n"][1], case, "points_inside %d, the grid of "
              "the face gives %d to %d" % (n, *bounds["n"]))
    for key, b in (("group1", "g1"), ("group2", "g2"), ("combined", "all")):
        count = round(got[key] * n / 100)
        ck.expect(bounds[b][0] <= count <= bounds[b][1], case, "%s: %d sample points shaded, "
                  "the grid gives %d to %d" % (key, count, *bounds[b]))
    ex, ey = rsh.frame_extents(surface)
    nx, ny = rsh.divisions(ex, speed), rsh.divisions(ey, speed)
    ck.expect((got["columns"], got["rows"]) in ((nx, ny), (ny, nx)) if "tilted" in desc
              else (got["columns"], got["rows"]) == (nx, ny), case,
              "grid %dx%d, expected %dx%d" % (got["columns"], got["rows"], nx, ny))
    frame = rsh.FaceFrame(surface, side)
    fa, _, _ = rsh.shaded_areas([frame.to2d(p) for p in surface], [])
    expected_inside = fa / (ex * ey) * nx * ny
    ck.expect(abs(got["points_inside"] - expected_inside) <= 0.01 * expected_inside + 2 * (nx + ny),
              case, "points_inside %d, the face's area gives about %.0f" % (
                  got["points_inside"], expected_inside))
    return worst


def fixed_cases():
    """Small named studies whose answers are obvious."""
    wall = [(0.0, 0.0, 0.0), (4000.0, 0.0, 0.0), (4000.0, 0.0, 3000.0), (0.0, 0.0, 3000.0)]
    cases = []
    # a level slab of the face's width, 1000 out from a wall facing -y, at the top
    slab = [[(0.0, 0.0, 3000.0), (4000.0, 0.0, 3000.0), (4000.0, -1000.0, 3000.0),
             (0.0, -1000.0, 3000.0)]]
    # north along +y: azimuth 180 is the sun due south, facing the wall's -y side
    cases.append(("overhang, sun due south at 45 degrees", wall, (2000.0, -500.0, 1500.0),
                  slab, [], math.pi / 2, 45.0, 180.0))
    # the same, studied from the other side: the sun is behind the face
    cases.append(("overhang, studied side away from the sun", wall, (2000.0, 500.0, 1500.0),
                  slab, [], math.pi / 2, 45.0, 180.0))
    # group 2 lies in the face's plane and covers the left half
    half = [[(0.0, 0.0, 0.0), (2000.0, 0.0, 0.0), (2000.0, 0.0, 3000.0), (0.0, 0.0, 3000.0)]]
    cases.append(("polygon in the face's plane", wall, (2000.0, -500.0, 1500.0), [], half,
                  0.3, 30.0, 170.0))
    # a casting polygon entirely behind the face casts nothing
    behind = [[(0.0, 500.0, 0.0), (4000.0, 500.0, 0.0), (4000.0, 500.0, 3000.0),
               (0.0, 500.0, 3000.0)]]
    cases.append(("casting polygon behind the face", wall, (2000.0, -500.0, 1500.0), behind,
                  half, math.pi / 2, 40.0, 200.0))
    # group 2 covers the whole face: exactly 100
    cover = [[(-100.0, 0.0, -100.0), (4100.0, 0.0, -100.0), (4100.0, 0.0, 3100.0),
              (-100.0, 0.0, 3100.0)]]
    cases.append(("group 2 covers the face", wall, (2000.0, -500.0, 1500.0), slab, cover,
                  math.pi / 2, 60.0, 180.0))
    # the sun exactly in the wall's plane: behind the face
    cases.append(("sun in the face's plane", wall, (2000.0, -500.0, 1500.0), slab, [],
                  math.pi / 2, 30.0, 90.0))
    # a ceiling studied from below, lit by a sun below the horizon; a beam
    # hangs under it and a slab lies above it (cut away)
    ceiling = [(0.0, 0.0, 3000.0), (5000.0, 0.0, 3000.0), (5000.0, 4000.0, 3000.0),
               (0.0, 4000.0, 3000.0)]
    beam = [[(1000.0, -500.0, 2500.0), (1500.0, -500.0, 2500.0), (1500.0, 4500.0, 2500.0),
             (1000.0, 4500.0, 2500.0)]]
    above = [[(0.0, 0.0, 3500.0), (5000.0, 0.0, 3500.0), (5000.0, 4000.0, 3500.0)]]
    cases.append(("ceiling lit from below", ceiling, (2500.0, 2000.0, 2000.0), beam, above,
                  0.4, -35.0, 120.0))
    cases.append(("ceiling, sun above the horizon", ceiling, (2500.0, 2000.0, 2000.0), beam,
                  above, 0.4, 35.0, 120.0))
    return cases


def grid_cases():
    """(description, surface, speed, columns, rows): the rounding of the
    number of divisions, halves to even, and the cap."""
    def wall(w, h):
        return [(0.0, 0.0, 0.0), (w, 0.0, 0.0), (w, 0.0, h), (0.0, 0.0, h)]
    return [("150.5 and 151.5 divisions at speed 2", wall(150.5 * 128, 151.5 * 128), 2, 150, 152),
            ("minimum divisions at speed 0", wall(1000.0, 1000.0), 0, 100, 100),
            ("minimum divisions at speed 9", wall(1000.0, 500.0), 9, 650, 650),
            ("a face 2,000,000 wide at speed 9", wall(2000000.0, 1000.0), 9, 46340, 650)]


def run_all(ck, tmp, seed=11, n=10):
    os.makedirs(tmp, exist_ok=True)
    worst = 0.0
    for k, (desc, surface, side, g1, g2, north, alt, az) in enumerate(fixed_cases()):
        folder = os.path.join(tmp, "fixed-%d" % k)
        write_case(folder, surface, side, g1, g2, 8, north)
        w = check_one(ck, folder, desc, surface, side, g1, g2, north, alt, az)
        worst = max(worst, w or 0.0)
    for k, (desc, surface, speed, nx, ny) in enumerate(grid_cases()):
        folder = os.path.join(tmp, "grid-%d" % k)
        write_case(folder, surface, (1.0, -100.0, 1.0), [], [], 8, math.pi / 2)
        args = ["shade", folder, "--altitude", "30", "--azimuth", "180", "--speed", str(speed),
                "--json"]
        rc, out, err = ck.run(args)
        case = "%s (%s)" % (" ".join(args), desc)
        if ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
            got = json.loads(out)
            ck.expect((got["columns"], got["rows"]) == (nx, ny), case, "grid %dx%d, expected "
                      "%dx%d" % (got["columns"], got["rows"], nx, ny))
            ck.expect(got["points_inside"] == nx * ny, case, "points_inside %d, expected %d" % (
                got["points_inside"], nx * ny))
    check_exact_counts(ck, tmp)
    rng = random.Random(seed)
    for k in range(n):
        desc, surface, side, g1, g2, real_size, north = make_case(rng, k)
        folder = os.path.join(tmp, "case-%d" % k)
        write_case(folder, surface, side, g1, g2, real_size, north)
        wrong = k % 7 == 6
        sun = random_sun(rng, surface, side, north, wrong)
        if sun is None:
            continue
        speed = 9 if k % 4 else rng.randint(0, 8)
        w = check_one(ck, folder, desc + (", %d-byte reals" % real_size), surface, side,
                      g1, g2, north, *sun, speed=speed)
        if speed == 9:
            worst = max(worst, w or 0.0)
    print("shade: largest difference from the exact area at speed 9: %.4f percentage points"
          % worst)


def _exact_location(px, py, poly):
    """1 inside, 0 on the outline, -1 outside; integer coordinates, exact."""
    inside = False
    n = len(poly)
    for i in range(n):
        (ax, ay), (bx, by) = poly[i], poly[(i + 1) % n]
        cr = (bx - ax) * (py - ay) - (by - ay) * (px - ax)
        if cr == 0 and min(ax, bx) <= px <= max(ax, bx) and min(ay, by) <= py <= max(ay, by):
            return 0
        if (ay > py) != (by > py):
            # x of the edge at py, compared without division
            lhs = (px - ax) * (by - ay)
            rhs = (bx - ax) * (py - ay)
            if (lhs < rhs) == (by - ay > 0):
                inside = not inside
    return 1 if inside else -1


def check_exact_counts(ck, tmp):
    """An L-shaped wall whose inner edges run through sample points (those are
    outside), and shadows whose outlines and corners fall on sample points
    (those are shaded): the counts are known exactly."""
    # in the wall's plane y = 0, as (x, z); speed 0 gives 400 x 400 points at
    # 96 + 192 k in both directions
    face = [(0, 0), (76800, 0), (76800, 38496), (38496, 38496), (38496, 76800), (0, 76800)]
    c = 96 + 192 * 20
    r = 192 * 5
    triangle = [(96, 96), (96 + 1920, 96), (96, 96 + 1920)]
    diamond = [(c, c - r), (c + r, c), (c, c + r), (c - r, c)]
    # a sliver along the inner edge: its points on the face's outline do not count
    sliver = [(38496 - 192, 40000), (38496, 40000), (38496, 50000), (38496 - 192, 50000)]
    g1 = [triangle]
    g2 = [diamond, sliver]
    pos = [96 + 192 * k for k in range(400)]
    inside = s1 = s2 = s12 = 0
    for x in pos:
        for z in pos:
            if _exact_location(x, z, face) != 1:
                continue
            inside += 1
            a = any(_exact_location(x, z, p) >= 0 for p in g1)
            b = any(_exact_location(x, z, p) >= 0 for p in g2)
            s1 += a
            s2 += b
            s12 += a or b
    to3 = lambda poly, y=0.0: [(float(x), y, float(z)) for x, z in poly]
    folder = os.path.join(tmp, "exact-counts")
    # the casting polygons stand 1 unit in front of the wall (lying in its
    # plane they would cast nothing) and the sun shines square onto it, so
    # their shadows are their own outlines: the sun's direction is off the
    # normal by rounding alone, a shift far below a unit in the last place
    write_case(folder, to3(face), (100.0, -1000.0, 100.0), [to3(p, -1.0) for p in g1],
               [to3(p, -1.0) for p in g2], 8, math.pi / 2)
    args = ["shade", folder, "--altitude", "0", "--azimuth", "180", "--speed", "0", "--json"]
    case = " ".join(args) + " (outlines through sample points)"
    rc, out, err = ck.run(args)
    if not ck.expect(rc == 0, case, "exit %d: %s" % (rc, err.strip())):
        return
    got = json.loads(out)
    ck.expect(got["points_inside"] == inside, case, "points_inside %d, expected %d" % (
        got["points_inside"], inside))
    for key, count in (("group1", s1), ("group2", s2), ("combined", s12)):
        want = count * 100 / inside
        ck.expect(abs(got[key] - want) < 1e-12, case, "%s %r, expected %r (%d of %d points)" % (
            key, got[key], want, count, inside))
