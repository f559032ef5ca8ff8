"""Exact shaded areas of a face: casting polygons cut at the face's plane,
projected along the sun's rays onto it, and the union of the shadows measured
inside the face by vertical slabs between all vertex and crossing abscissae
(within a slab no two edges cross, so covered length is linear in x and the
slab's area is its width times the length at its middle)."""

import bisect
import math

DEG = math.pi / 180.0


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def mul(a, k):
    return (a[0] * k, a[1] * k, a[2] * k)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(dot(a, a))
    return (a[0] / n, a[1] / n, a[2] / n)


def newell_normal(poly):
    n = [0.0, 0.0, 0.0]
    for i, p in enumerate(poly):
        q = poly[(i + 1) % len(poly)]
        n[0] += (p[1] - q[1]) * (p[2] + q[2])
        n[1] += (p[2] - q[2]) * (p[0] + q[0])
        n[2] += (p[0] - q[0]) * (p[1] + q[1])
    return unit(tuple(n))


def sun_vector(altitude_deg, azimuth_deg, north_rad):
    """Direction towards the sun in drawing coordinates (not normalised)."""
    bearing = north_rad - azimuth_deg * DEG
    return (math.cos(bearing), math.sin(bearing), math.tan(altitude_deg * DEG))


def clip_half_space(poly, dist):
    """Part of a planar polygon where dist >= 0 (Sutherland-Hodgman)."""
    out = []
    n = len(poly)
    for i in range(n):
        p, q = poly[i], poly[(i + 1) % n]
        dp, dq = dist(p), dist(q)
        if dp >= 0:
            out.append(p)
        if (dp >= 0) != (dq >= 0) and dp != dq:
            t = dp / (dp - dq)
            if 0 < t < 1:
                out.append(add(p, mul(sub(q, p), t)))
    return out


class FaceFrame:
    def __init__(self, surface, side):
        self.p0 = surface[0]
        n = newell_normal(surface)
        if dot(n, sub(side, self.p0)) < 0:
            n = mul(n, -1.0)
        self.n = n
        helper = (1.0, 0.0, 0.0) if abs(n[0]) < 0.9 else (0.0, 1.0, 0.0)
        self.e1 = unit(cross(n, helper))
        self.e2 = cross(n, self.e1)

    def dist(self, p):
        # rounding noise of a point in the plane counts as in the plane
        d = dot(self.n, sub(p, self.p0))
        return 0.0 if abs(d) <= 1e-6 else d

    def to2d(self, p):
        d = sub(p, self.p0)
        return (dot(d, self.e1), dot(d, self.e2))


def lies_in_plane(frame, poly):
    """A polygon lying in the face's own plane casts no shadow on it."""
    return all(frame.dist(p) == 0.0 for p in poly)


def shadow_polygons(frame, polygons, s):
    """2-D shadows on the face plane of the polygons, sun direction s (s.n > 0)."""
    sn = dot(s, frame.n)
    out = []
    for poly in polygons:
        if len(poly) < 3 or lies_in_plane(frame, poly):
            continue
        part = clip_half_space(poly, frame.dist)
        if len(part) < 3:
            continue
        out.append([frame.to2d(sub(p, mul(s, frame.dist(p) / sn))) for p in part])
    return out


def _edges(poly):
    return [(poly[i], poly[(i + 1) % len(poly)]) for i in range(len(poly))]


def _crossings(edges, x):
    ys = []
    for (a, b) in edges:
        if (a[0] < x) != (b[0] < x):
            t = (x - a[0]) / (b[0] - a[0])
            ys.append(a[1] + t * (b[1] - a[1]))
    ys.sort()
    return [(ys[i], ys[i + 1]) for i in range(0, len(ys) - 1, 2)]


def _union(intervals):
    intervals.sort()
    out = []
    for a, b in intervals:
        if out and a <= out[-1][1]:
            if b > out[-1][1]:
                out[-1] = (out[-1][0], b)
        else:
            out.append((a, b))
    return out


def _intersect_length(u, f):
    total = 0.0
    i = j = 0
    while i < len(u) and j < len(f):
        lo = max(u[i][0], f[j][0])
        hi = min(u[i][1], f[j][1])
        if hi > lo:
            total += hi - lo
        if u[i][1] < f[j][1]:
            i += 1
        else:
            j += 1
    return total


def shaded_areas(face2d, groups):
    """(face area, [area of face inside the union of each group's shadows],
    area inside the union of all groups)."""
    xmin = min(p[0] for p in face2d)
    xmax = max(p[0] for p in face2d)
    ymin = min(p[1] for p in face2d)
    ymax = max(p[1] for p in face2d)
    face_e = _edges(face2d)
    group_e = []
    for grp in groups:
        ge = []
        for poly in grp:
            # shadows far off the face cannot matter
            if (max(p[0] for p in poly) < xmin or min(p[0] for p in poly) > xmax
                    or max(p[1] for p in poly) < ymin or min(p[1] for p in poly) > ymax):
                continue
            ge.append(_edges(poly))
        group_e.append(ge)
    all_edges = list(face_e) + [e for ge in group_e for pe in ge for e in pe]
    xs = {xmin, xmax}
    for (a, b) in all_edges:
        for p in (a, b):
            if xmin < p[0] < xmax:
                xs.add(p[0])
    # crossings of edge pairs, with a box test first
    boxes = [(min(a[0], b[0]), max(a[0], b[0]), min(a[1], b[1]), max(a[1], b[1]), a, b)
             for a, b in all_edges
             if max(a[0], b[0]) >= xmin and min(a[0], b[0]) <= xmax]
    boxes.sort()
    for i in range(len(boxes)):
        x0, x1, y0, y1, a, b = boxes[i]
        for j in range(i + 1, len(boxes)):
            u0, u1, v0, v1, c, d = boxes[j]
            if u0 > x1:
                break
            if v0 > y1 or v1 < y0:
                continue
            r = (b[0] - a[0], b[1] - a[1])
            s = (d[0] - c[0], d[1] - c[1])
            den = r[0] * s[1] - r[1] * s[0]
            if den == 0:
                continue
            w = (c[0] - a[0], c[1] - a[1])
            t = (w[0] * s[1] - w[1] * s[0]) / den
            u = (w[0] * r[1] - w[1] * r[0]) / den
            if 0 <= t <= 1 and 0 <= u <= 1:
                x = a[0] + t * r[0]
                if xmin < x < xmax:
                    xs.add(x)
    xs = sorted(xs)
    face_area = 0.0
    group_area = [0.0] * len(groups)
    all_area = 0.0
    for k in range(len(xs) - 1):
        w = xs[k + 1] - xs[k]
        if w <= 0:
            continue
        xm = 0.5 * (xs[k] + xs[k + 1])
        f = _crossings(face_e, xm)
        if not f:
            continue
        face_area += w * sum(b - a for a, b in f)
        every = []
        for g, ge in enumerate(group_e):
            iv = []
            for pe in ge:
                iv += _crossings(pe, xm)
            every += iv
            group_area[g] += w * _intersect_length(_union(iv), f)
        all_area += w * _intersect_length(_union(every), f)
    return face_area, group_area, all_area


def expected_percentages(surface, side, group1, group2, altitude_deg, azimuth_deg, north_rad):
    """None when the sun is behind the face, else (g1, g2, combined, s.n/|s|)."""
    frame = FaceFrame(surface, side)
    s = sun_vector(altitude_deg, azimuth_deg, north_rad)
    sn = dot(s, frame.n) / math.sqrt(dot(s, s))
    if sn <= 0:
        return None, sn
    face2d = [frame.to2d(p) for p in surface]
    sh1 = shadow_polygons(frame, group1, s)
    sh2 = shadow_polygons(frame, group2, s)
    fa, (a1, a2), a12 = shaded_areas(face2d, [sh1, sh2])
    return (100 * a1 / fa, 100 * a2 / fa, 100 * a12 / fa), sn


# ---------------------------------------------------------------- sample grid size

SPEED_TABLE = [(192, 100), (156, 123), (128, 150), (92, 184), (72, 225), (58, 275),
               (48, 340), (39, 415), (32, 500), (28, 650)]


def divisions(extent, speed):
    grid_dis, min_div = SPEED_TABLE[speed]
    q = extent / grid_dis
    if q <= min_div:
        q = min_div
    return min(round(q), 46340)   # Python rounds halves to even


def frame_extents(surface):
    """Extent of the face along the x and y axes of its own frame."""
    xs = [p[0] for p in surface]
    ys = [p[1] for p in surface]
    zs = [p[2] for p in surface]
    eq = lambda a, b: abs(a - b) <= 1e-6
    rng = lambda v: max(v) - min(v)
    if eq(min(xs), max(xs)):
        return rng(zs), rng(ys)
    if eq(min(ys), max(ys)):
        return rng(xs), rng(zs)
    if eq(min(zs), max(zs)):
        return rng(xs), rng(ys)
    lo = min(range(len(xs)), key=lambda i: (xs[i], i))
    hi = max(range(len(xs)), key=lambda i: (xs[i], -i))
    n = newell_normal(surface)
    d = sub(surface[hi], surface[lo])
    if abs(n[2]) < 1e-9:
        # a vertical face is only turned about z and x: its frame's x stays level
        d = (d[0], d[1], 0.0)
    ex = unit(d)
    ey = cross(n, ex)
    return rng([dot(p, ex) for p in surface]), rng([dot(p, ey) for p in surface])


# ---------------------------------------------------------------- the sample grid

def frame_axes(surface):
    """World directions of the x and y axes of the face's own frame (up to sign;
    the sample grid is symmetric under a change of sign)."""
    xs = [p[0] for p in surface]
    ys = [p[1] for p in surface]
    zs = [p[2] for p in surface]
    eq = lambda a, b: abs(a - b) <= 1e-6
    if eq(min(xs), max(xs)):
        return (0.0, 0.0, 1.0), (0.0, 1.0, 0.0)
    if eq(min(ys), max(ys)):
        return (1.0, 0.0, 0.0), (0.0, 0.0, 1.0)
    if eq(min(zs), max(zs)):
        return (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)
    lo = min(range(len(xs)), key=lambda i: (xs[i], i))
    hi = max(range(len(xs)), key=lambda i: (xs[i], -i))
    d = sub(surface[hi], surface[lo])
    u = unit((d[0], d[1], 0.0))
    across = (-u[1], u[0], 0.0)
    spread = [dot(sub(p, surface[lo]), across) for p in surface]
    if max(spread) - min(spread) <= 1e-6:
        # turned about z only, then stood up: the frame's x stays level
        ex = u
    else:
        ex = unit(d)
    n = newell_normal(surface)
    return ex, unit(cross(n, ex))


def _rows_between(ys, lo, hi, closed):
    if closed:
        return bisect.bisect_left(ys, lo), bisect.bisect_right(ys, hi)
    return bisect.bisect_right(ys, lo), bisect.bisect_left(ys, hi)


def grid_counts(surface, side, group1, group2, altitude_deg, azimuth_deg, north_rad, speed,
                margin=0.002):
    """Bounds of the sample counts: ((n_lo, n_hi), (g1_lo, g1_hi), (g2_lo, g2_hi),
    (all_lo, all_hi)), nx, ny. A point within `margin` of an outline may fall
    either way (the containment test has a tolerance of 0.001); every other
    point is decided exactly: strictly inside the face, inside or on a shadow."""
    frame = FaceFrame(surface, side)
    s = sun_vector(altitude_deg, azimuth_deg, north_rad)
    sn = dot(s, frame.n)
    ex, ey = frame_axes(surface)
    to2 = lambda p: (dot(sub(p, frame.p0), ex), dot(sub(p, frame.p0), ey))

    def shadows(group):
        out = []
        for poly in group:
            if len(poly) < 3 or lies_in_plane(frame, poly):
                continue
            part = clip_half_space(poly, frame.dist)
            if len(part) >= 3:
                out.append([to2(sub(p, mul(s, frame.dist(p) / sn))) for p in part])
        return out
    face = [to2(p) for p in surface]
    sh = [shadows(group1), shadows(group2)]
    xmin = min(p[0] for p in face)
    xmax = max(p[0] for p in face)
    ymin = min(p[1] for p in face)
    ymax = max(p[1] for p in face)
    nx, ny = divisions(xmax - xmin, speed), divisions(ymax - ymin, speed)
    xdiv, ydiv = (xmax - xmin) / nx, (ymax - ymin) / ny
    X = [xmin + xdiv / 2 + i * xdiv for i in range(nx)]
    Y = [ymin + ydiv / 2 + j * ydiv for j in range(ny)]
    face_e = _edges(face)
    sh_e = [[_edges(p) for p in grp] for grp in sh]
    every_edge = face_e + [e for grp in sh_e for pe in grp for e in pe]
    lo = {"n": 0, "g1": 0, "g2": 0, "all": 0}
    amb_total = 0
    for x in X:
        amb = bytearray(ny)
        for (a, b) in every_edge:
            if x < min(a[0], b[0]) - margin or x > max(a[0], b[0]) + margin:
                continue
            if a[0] == b[0]:
                y1, y2 = a[1], b[1]
            else:
                ys = []
                for xx in (x - margin, x + margin):
                    t = min(1.0, max(0.0, (xx - a[0]) / (b[0] - a[0])))
                    ys.append(a[1] + t * (b[1] - a[1]))
                y1, y2 = ys
            r0, r1 = _rows_between(Y, min(y1, y2) - margin, max(y1, y2) + margin, True)
            for j in range(r0, r1):
                amb[j] = 1
        inside = bytearray(ny)
        for a, b in _crossings(face_e, x):
            r0, r1 = _rows_between(Y, a, b, False)
            for j in range(r0, r1):
                inside[j] = 1
        shaded = []
        for grp in sh_e:
            mark = bytearray(ny)
            for pe in grp:
                for a, b in _crossings(pe, x):
                    r0, r1 = _rows_between(Y, a, b, True)
                    for j in range(r0, r1):
                        mark[j] = 1
            shaded.append(mark)
        for j in range(ny):
            if amb[j]:
                amb_total += 1
            elif inside[j]:
                lo["n"] += 1
                lo["g1"] += shaded[0][j]
                lo["g2"] += shaded[1][j]
                lo["all"] += shaded[0][j] | shaded[1][j]
    return ({k: (v, v + amb_total) for k, v in lo.items()}, nx, ny)
