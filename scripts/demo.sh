#!/usr/bin/env bash
# Installs what is missing, builds, and runs a study on the bundled Sydney example.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

ex=examples/sydney-terrace/exchange/
bin=build/bin/umbrascope
echo "== umbrascope info $ex"
"$bin" info "$ex"
echo
echo "== umbrascope keydates --year 2026 --zone 10"
"$bin" keydates --year 2026 --zone 10
echo
echo "== umbrascope day (Sydney, 21 June 2026)"
"$bin" day --lat -33.87 --lon 151.21 --zone 10 --ds-start 7 --ds-end 2 --date 2026-06-21
