#!/usr/bin/env bash
# Fuzz smoke stage: every fuzz target of a fuzz build runs briefly from its
# seed corpus, as many at a time as there are cores (each target is one
# process on one core). Each target's last lines are printed when it ends; the
# stage fails when any target finds a fault.
#
# Usage: scripts/fuzz-smoke.sh [BUILD_DIR]   (default build-fuzz)
#        scripts/fuzz-smoke.sh --one TARGET   (one target, as the stage runs it)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--one" ]; then
  f=$2
  name=$(basename "$f")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  log=$(mktemp)
  trap 'rm -rf "$work" "$log"' EXIT
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  opts=()
  case "$name" in
    fuzz_import_ifc|fuzz_step) opts+=(-dict=fuzz/ifc.dict) ;;
    fuzz_import_gml|fuzz_citygml) opts+=(-dict=fuzz/gml.dict) ;;
    fuzz_import_dae) opts+=(-dict=fuzz/dae.dict) ;;
  esac
  # The importer targets reach third-party code that still has faults of its
  # own (Assimp's IFC reader crashes on some misspelt entities; fuzz/long.sh
  # makes the long runs): here they replay their corpus without mutating it,
  # and the importers' own leaks on refused files are not ours to find.
  case "$name" in
    fuzz_import_*) opts+=(-runs=0 -detect_leaks=0) ;;
    *) opts+=(-max_total_time=20) ;;
  esac
  rc=0
  "$f" "${opts[@]}" -rss_limit_mb=1024 -print_final_stats=0 "$work" >"$log" 2>&1 || rc=$?
  # one write per target, so that targets ending together do not interleave
  { echo "-- $name (exit $rc)"; tail -n 2 "$log"; } | cat
  exit "$rc"
fi

build=${1:-build-fuzz}
jobs=$(nproc)
targets=()
for f in "$build"/bin/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets in $build/bin" >&2
  exit 1
fi
# xargs exits non-zero when any target did
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} "$0" --one {}
