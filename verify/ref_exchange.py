"""Independent writer of exchange folders and rendering of the received-data
report, for checking the console program's intake."""

import math
import os
import struct

ZONE_TABLE = [-12, -11, -10, -9.5, -9, -8, -7, -6, -5, -4.5, -4, -3.5, -3, -2, -1, 0, 1, 2,
              3, 3.5, 4, 4.5, 5, 5.5, 5.75, 6, 6.5, 7, 8, 8.75, 9, 9.5, 10, 10.5, 11, 11.5,
              12, 12.75, 13, 14]


def gen15(v, sep="."):
    """General decimal form, up to 15 significant digits, no trailing zeros,
    scientific below 0.00001 (and from 1e15 up)."""
    if v == 0:
        return "0"
    if math.isnan(v):
        return "NAN"
    mant, exp = ("%.14e" % v).split("e")
    exp = int(exp)
    if exp < -5 or exp >= 15:
        m = mant.rstrip("0").rstrip(".")
        return m.replace(".", sep) + "E" + str(exp)
    s = "%.*f" % (max(0, 14 - exp), v)
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    if s == "-0":
        s = "0"
    return s.replace(".", sep)


def widen(v, real_size):
    """The value as stored in a .dat file and read back as a double."""
    if real_size == 4:
        return struct.unpack("<f", struct.pack("<f", v))[0]
    return float(v)


def side_off_plane(side, surface):
    """Whether the side point lies clearly off the face's plane: further from
    the plane through the vertices' mean, normal to the face's area vector,
    than 1e-6 times the largest side of the face's bounding box. A face
    without area has no plane and passes."""
    # the area vector as the sum of the triangles' cross products from vertex 0
    a = surface[0]
    n = [0.0, 0.0, 0.0]
    for b, c in zip(surface[1:], surface[2:]):
        u = [b[k] - a[k] for k in range(3)]
        v = [c[k] - a[k] for k in range(3)]
        n[0] += u[1] * v[2] - u[2] * v[1]
        n[1] += u[2] * v[0] - u[0] * v[2]
        n[2] += u[0] * v[1] - u[1] * v[0]
    length = math.sqrt(sum(x * x for x in n))
    if not length > 0 or math.isinf(length):
        return True
    mean = [sum(p[k] for p in surface) / len(surface) for k in range(3)]
    distance = abs(sum(n[k] * (side[k] - mean[k]) for k in range(3))) / length
    size = max(max(p[k] for p in surface) - min(p[k] for p in surface) for k in range(3))
    return distance > 1e-6 * size


def pack_points(points, real_size):
    fmt = "<3f" if real_size == 4 else "<3d"
    return b"".join(struct.pack(fmt, *p) for p in points)


def pack_group(polygons, real_size):
    out = b""
    for ply in polygons:
        out += struct.pack("<h", len(ply)) + pack_points(ply, real_size)
    return out


def ini_text(values, newline="\r\n", key_case=None):
    """values: list of (section, key, value text); a value None leaves the key out."""
    lines = []
    current = None
    for section, key, value in values:
        if value is None:
            continue
        if section != current:
            lines.append("[%s]" % (key_case(section) if key_case else section))
            current = section
        lines.append("%s=%s" % (key_case(key) if key_case else key, value))
    return newline.join(lines) + newline


def standard_ini(real_size=8, country="Land", city="Town", lon="151.226", lat="-33.885",
                 north="0", zone="32", ds_start="7", ds_end="2", path="", file="out.csv",
                 version="1"):
    return [("Macro Information", "Version", version),
            ("Macro Information", "Real Size", None if real_size is None else str(real_size)),
            ("Location", "Country", country), ("Location", "City", city),
            ("Location", "Longitude", lon), ("Location", "Latitude", lat),
            ("Orientation", "North", north),
            ("Time", "Zone Index", zone), ("Time", "DS Start Ndx", ds_start),
            ("Time", "DS End Ndx", ds_end),
            ("Output", "Path", path), ("Output", "File", file)]


def write_folder(folder, ini, side, surface, group1, group2, real_size,
                 surface_bytes=None, g1_bytes=None, g2_bytes=None, missing=()):
    """Writes the four files; *_bytes override the encoded content."""
    os.makedirs(folder, exist_ok=True)
    files = {
        "ShStat.ini": ini.encode("latin-1") if isinstance(ini, str) else ini,
        "ShSf.dat": surface_bytes if surface_bytes is not None
        else pack_points([side] + list(surface), real_size),
        "ShEx.dat": g1_bytes if g1_bytes is not None else pack_group(group1, real_size),
        "ShNw.dat": g2_bytes if g2_bytes is not None else pack_group(group2, real_size),
    }
    for name, data in files.items():
        path = os.path.join(folder, name)
        if name in missing:
            if os.path.exists(path):
                os.remove(path)
            continue
        with open(path, "wb") as f:
            f.write(data)


def format_time_zone(tz):
    a = abs(tz)
    h = int(a)
    m = round((a - h) * 60)   # Python rounds halves to even
    s = "UTC" + ("+" if tz >= 0 else "-") + str(h)
    if m > 0:
        s += ":%02d" % m
    return s


def location_lines(country, city, lon, lat, tz, ds_start, ds_end, sep="."):
    from ref_solar import DS_START_NAMES, DS_END_NAMES
    lines = ["%s, %s" % (city, country),
             "%s°%s, %s°%s" % (gen15(abs(lon), sep), "E" if lon >= 0 else "W",
                               gen15(abs(lat), sep), "N" if lat >= 0 else "S"),
             format_time_zone(tz)]
    if 0 <= ds_start <= 8 and 0 <= ds_end <= 5:
        lines.append("Daylight Saving starts %s, ends %s" % (DS_START_NAMES[ds_start],
                                                              DS_END_NAMES[ds_end]))
    else:
        lines.append("")
    return lines


def report_lines(ini_file_lines, side, surface, group1, group2, sep="."):
    g = lambda v: gen15(v, sep)
    pt = lambda p: "%s, %s, %s" % (g(p[0]), g(p[1]), g(p[2]))
    lines = list(ini_file_lines)
    lines.append("")
    lines.append("SURFACE DATA:")
    lines.append(" Side: " + pt(side))
    lines.append(" %d Points:" % len(surface))
    for p in surface:
        lines.append("  " + pt(p))
    for n, grp in ((1, group1), (2, group2)):
        lines.append("")
        lines.append("GROUP %d DATA (%d polygons):" % (n, len(grp)))
        for ply in grp:
            # two blanks, "(x, y, z), " per vertex, then the last two characters cut
            lines.append(("  " + "".join("(" + pt(p) + "), " for p in ply))[:-2])
    return lines
