#!/usr/bin/python3
"""Cases the console program once got wrong, kept as regression checks.
Usage: check_regressions.py PROGRAM
Exit status 0 when every case agrees."""

import os
import sys
import tempfile

# no __pycache__ in the source tree
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_shade  # noqa: E402
import clirun  # noqa: E402
import ref_exchange as rx  # noqa: E402


def in_plane_polygon_on_offset_wall(ck, tmp):
    """A wall in a plane of constant x away from the origin, with a group-2
    polygon lying in that plane. Carrying the geometry into the face's frame
    leaves z = -4.5e-13 on two of its vertices; the rounding must neither cut
    the polygon nor let part of it cast: lying in the face's plane, it casts
    nothing on the face (it once cast 1.58 %, then was lost to rounding)."""
    x = 3463.21508789062
    w = lambda p: tuple(rx.widen(v, 4) for v in p)
    surface = [w(p) for p in [(x, 4871.02392578125, 2285.70678710938),
                              (x, 8571.2138671875, 2285.70678710938),
                              (x, 8571.2138671875, 9644.1181640625),
                              (x, 4871.02392578125, 9644.1181640625)]]
    side = w((5149.02783203125, 6721.11865234375, 5964.912109375))
    g2 = [[w(p) for p in [(x, 6114.23095703125, 3368.61083984375),
                          (x, 6914.83740234375, 3368.61083984375),
                          (x, 6914.83740234375, 3688.85327148438),
                          (x, 6474.50390625, 3688.85327148438),
                          (x, 6474.50390625, 4169.216796875),
                          (x, 6114.23095703125, 4169.216796875)]]]
    folder = os.path.join(tmp, "in-plane")
    north = 0.7
    check_shade.write_case(folder, surface, side, [], g2, 4, north)
    # the sun in front of the +x side
    check_shade.check_one(ck, folder, "in-plane polygon on a wall at x = %g" % x, surface,
                          side, [], g2, north, 35.0, 0.0)


def in_plane_rectangle_lost(ck, tmp):
    """The same with 8-byte reals: a wall 6000 x 3000 at x = 2993.772 and a
    2000 x 1000 rectangle lying on it (11.111 % of the face): lying in the
    face's plane, it casts nothing."""
    x = 2993.772
    surface = [(x, 0.0, 0.0), (x, 6000.0, 0.0), (x, 6000.0, 3000.0), (x, 0.0, 3000.0)]
    side = (x + 500, 3000.0, 1500.0)
    g2 = [[(x, 410.092, 765.336), (x, 2410.092, 765.336), (x, 2410.092, 1765.336),
           (x, 410.092, 1765.336)]]
    folder = os.path.join(tmp, "in-plane-8")
    check_shade.write_case(folder, surface, side, [], g2, 8, 0.0)
    check_shade.check_one(ck, folder, "in-plane rectangle on a wall at x = %g" % x, surface,
                          side, [], g2, 0.0, 30.0, 0.0)


def refused_run_keeps_the_output(ck, tmp):
    """A run refused because no sample point lies inside the face (a face
    0.001 thin) exits with "Processing cancelled", but has already replaced an
    existing CSV file by a bare header (and an existing workbook by the
    default workbook)."""
    surface = [(0.0, 0.0, 0.0), (10000.0, 0.0, 0.0), (10000.0, 0.0, 0.001), (0.0, 0.0, 0.001)]
    folder = os.path.join(tmp, "thin")
    check_shade.write_case(folder, surface, (0.0, -100.0, 0.0), [], [], 8, 0.0)
    for name in ("results.csv", "results.xlsx"):
        out = os.path.join(tmp, name)
        content = b"precious\r\n" if name.endswith(".csv") else open(
            os.path.join(os.path.dirname(os.path.abspath(ck.program)),
                         "DefaultShadStat2.xlsx"), "rb").read()
        with open(out, "wb") as f:
            f.write(content)
        args = ["run", folder, "--date", "2024-06-01", "-o", out, "--if-exists", "replace"]
        rc, _, err = ck.run(args)
        case = " ".join(args) + " (face without inside sample points)"
        ck.expect(rc != 0 and "Processing cancelled" in err, case,
                  "exit %d, stderr %r" % (rc, err[:200]))
        with open(out, "rb") as f:
            ck.expect(f.read() == content, case, "the existing %s was changed by a refused run"
                      % name)


def main():
    ck = clirun.Checker(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        in_plane_polygon_on_offset_wall(ck, tmp)
        in_plane_rectangle_lost(ck, tmp)
        refused_run_keeps_the_output(ck, tmp)
    return 0 if ck.report("regressions") else 1


if __name__ == "__main__":
    sys.exit(main())
