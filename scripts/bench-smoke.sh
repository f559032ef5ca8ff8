#!/usr/bin/env bash
# Benchmark smoke stage: runs the main benchmarks briefly and fails when one
# of their ratios falls below half the value documented in the README
# ("Benchmarks: the ratios the smoke stage guards"). A speed regression
# then fails the test script instead of passing unseen. About a minute.
#
# Usage: scripts/bench-smoke.sh [BUILD_DIR]   (default build; needs its
# fastscan_bench and cull_bench, built with the normal build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin"
for b in fastscan_bench cull_bench; do
  if [ ! -x "$bin/$b" ]; then
    echo "bench-smoke: $bin/$b is missing (build the benchmarks first)" >&2
    exit 1
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# fast scan against the literal one: one sun position, speed 9, one thread
"$bin/fastscan_bench" --benchmark_filter='^BM_SunPosition/speed:9/scan:[01]$' \
  --benchmark_min_time=0.3 --benchmark_format=json >"$out/scan.json"
# culled against not culled: one sun position, 30,240 polygons
"$bin/cull_bench" --benchmark_filter='^BM_StreetSunPosition/blocks:5000/cull:[01]$' \
  --benchmark_min_time=0.3 --benchmark_format=json >"$out/cull.json"
# two threads against one: a year's run, 3,240 polygons, culled
"$bin/cull_bench" --benchmark_filter='^BM_StreetYear/blocks:500/cull:1/threads:[12]/' \
  --benchmark_format=json >"$out/threads.json"

python3 - "$out" <<'EOF'
import json, sys

def times(name):
    with open(f"{sys.argv[1]}/{name}.json") as f:
        runs = json.load(f)["benchmarks"]
    got = {}
    for r in runs:
        if r.get("error_occurred"):
            sys.exit(f"bench-smoke: {r['name']}: {r.get('error_message', 'failed')}")
        got[r["name"]] = r["real_time"]  # each in its benchmark's own unit, the same within a pair
    return got

def pick(got, part):
    hits = [v for k, v in got.items() if part in k]
    if len(hits) != 1:
        sys.exit(f"bench-smoke: expected one benchmark matching {part!r}, found {len(hits)}")
    return hits[0]

scan, cull, threads = times("scan"), times("cull"), times("threads")
# (what, measured ratio, documented ratio); the documented ones are the README's
checks = [
    ("fast scan vs literal, speed 9, one thread",
     pick(scan, "scan:0") / pick(scan, "scan:1"), 207.0),
    ("culled vs every polygon, one sun position, 30,240 polygons",
     pick(cull, "cull:0") / pick(cull, "cull:1"), 4.46),
    ("two threads vs one, a year, 3,240 polygons",
     pick(threads, "threads:1") / pick(threads, "threads:2"), 2.23),
]
failed = False
for what, ratio, documented in checks:
    ok = ratio >= documented / 2
    failed |= not ok
    print(f"{'ok  ' if ok else 'SLOW'} {what}: {ratio:.2f}x (documented {documented:g}x, floor {documented / 2:g}x)")
sys.exit(1 if failed else 0)
EOF
