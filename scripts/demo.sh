#!/usr/bin/env bash
# Installs what is missing, builds, runs a study on the bundled Sydney example
# and an assessment of the Berlin street example with its PDF report.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# one compiler cache for every clone and build folder (paths taken relative to the clone)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

# The bundled exchange folders hold numbers with a decimal point, as a CAD macro
# in an English locale writes them; the intake reads them in the locale's own
# number format, so keep numbers in C notation (month names follow the user).
unset LC_ALL
export LC_NUMERIC=C

ex=examples/sydney-terrace/exchange/
bin=build/bin/umbrascope
year=$(date +%Y)
# the site of the example (Sydney: UTC+10, daylight saving from the first Sunday
# in October to the first Sunday in April)
site=(--lat -33.885 --lon 151.226 --zone 10 --ds-start 7 --ds-end 2)

echo "== umbrascope info $ex"
"$bin" info "$ex"
echo

echo "== umbrascope keydates --year $year --zone 10"
"$bin" keydates --year "$year" --zone 10
echo

# The June solstice and the dates midway to the March and September equinoxes:
# specific dates 2, 3 and 4 of the window's list.
mapfile -t dates < <("$bin" keydates --year "$year" --zone 10 --json |
  python3 -c 'import json, sys; p = json.load(sys.stdin)["pickers"]; print("\n".join(d["date"] for d in p[1:4]))')

echo "== umbrascope day (Sydney, June solstice ${dates[1]})"
"$bin" day "${site[@]}" --date "${dates[1]}"
echo

out_dir=build/demo
mkdir -p "$out_dir"
csv="$out_dir/sydney-terrace.csv"
echo "== umbrascope run: ${dates[*]}, sunrise to sunset, every 15 minutes, anchored on solar noon"
"$bin" run "$ex" --date "${dates[0]}" --date "${dates[1]}" --date "${dates[2]}" \
  --start sunrise --stop sunset --interval 15 --anchor-noon --if-exists replace -o "$csv" \
  --summary --maps "$out_dir/maps" --charts "$out_dir/charts" </dev/null
echo
echo "Results written to $(cd "$out_dir" && pwd)/$(basename "$csv"), the sun-hours summary beside it,"
echo "maps of the face in $out_dir/maps and a shading chart per date in $out_dir/charts"
echo
echo "== umbrascope shade: the shadows at 10:00 on ${dates[1]}"
"$bin" shade "$ex" --at "${dates[1]}T10:00" --png "$out_dir/snapshot.png" --points
echo

python3 - "$csv" <<'EOF'
import sys

rows = {}
order = []
with open(sys.argv[1], newline="") as f:
    next(f)  # header
    for line in f:
        fields = line.rstrip("\r\n").split(",")
        if len(fields) < 3:
            continue
        date = fields[0]
        if date not in rows:
            rows[date] = []
            order.append(date)
        rows[date].append(fields[2:])

def mean(values):
    return sum(values) / len(values) if values else 0.0

print("%-10s %5s %6s %10s %10s %10s %10s" % ("date", "rows", "behind", "group 1", "group 2", "combined", "increase"))
for date in order:
    lit = [[float(v.rstrip("%")) for v in r] for r in rows[date] if r[0].endswith("%")]
    behind = len(rows[date]) - len(lit)
    cols = list(zip(*lit)) if lit else [[], [], [], []]
    print("%-10s %5d %6d %9.2f%% %9.2f%% %9.2f%% %9.2f%%" % (
        date, len(rows[date]), behind, mean(cols[0]), mean(cols[1]), mean(cols[2]), mean(cols[3])))
print("(mean shaded share of the face over the rows where the sun reaches it; "
      "'behind': steps with the sun behind the face)")
EOF

# An overshadowing assessment of the bundled Berlin street example, with its
# PDF report to hand in (see examples/berlin-street-assessment/README.md).
berlin=examples/berlin-street-assessment
pdf="$out_dir/berlin-street-assessment.pdf"
echo
echo "== umbrascope assess $berlin/scene.json: DIN 5034, BRE 209 garden and probable sunlight (synthetic weather)"
"$bin" assess "$berlin/scene.json" --rules din5034,bre209-garden,bre209-apsh \
  --weather "$berlin/synthetic-berlin.epw" --year 2026 --speed 3 \
  --pdf "$pdf" -o "$out_dir/berlin-street-assessment.xlsx" </dev/null
echo "The report to hand in: $(cd "$out_dir" && pwd)/$(basename "$pdf")"

# With a display, show the main window on the same example (close it to finish).
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/Umbrascope ]; then
  echo
  echo "== the main window on $ex (close it to finish)"
  build/bin/Umbrascope "$ex" || true
fi
