#!/usr/bin/python3
"""Independent check of the console program `umbrascope`.

Usage: check_cli.py PROGRAM [--full] [--only solar,exchange,shade,run,summary] [-v]

Compares the program's answers with reference computations written here from
the published formulas and the documented file formats: sun positions,
sunrise/sunset, key dates and daylight saving; the exchange intake and its
report; the shaded share of a face against exact polygon areas; and a whole
run's CSV against a schedule computed here; the sun-hours summary of a run
recomputed from its rows, and the pictures of --maps and --charts. --full
runs many more cases.
Exit status 0 when everything agrees, 1 otherwise.
"""

import argparse
import os
import sys
import tempfile
import time

# no __pycache__ in the source tree
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_exchange  # noqa: E402
import check_run  # noqa: E402
import check_shade  # noqa: E402
import check_solar  # noqa: E402
import check_summary  # noqa: E402
import clirun  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--only", default="solar,exchange,shade,run,summary")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    sections = args.only.split(",")
    ok = True
    with tempfile.TemporaryDirectory(prefix="umbrascope-verify-") as tmp:
        for name in sections:
            ck = clirun.Checker(args.program, args.verbose)
            start = time.time()
            if name == "solar":
                if args.full:
                    check_solar.run_all(ck, n_sun=400, n_day=400, n_key=60)
                else:
                    check_solar.run_all(ck, n_sun=40, n_day=40, n_key=6)
            elif name == "exchange":
                check_exchange.run_all(ck, os.path.join(tmp, "x"), n=40 if args.full else 8,
                                       zones=args.full)
            elif name == "shade":
                check_shade.run_all(ck, os.path.join(tmp, "s"), n=120 if args.full else 10)
            elif name == "run":
                check_run.run_all(ck, os.path.join(tmp, "r"), full=args.full)
            elif name == "summary":
                check_summary.run_all(ck, os.path.join(tmp, "m"), full=args.full)
            else:
                print("unknown section %s" % name)
                return 2
            ok &= ck.report("%s (%.1f s)" % (name, time.time() - start))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
