#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the normal build (warnings as errors), a sanitizer build of the
# headless tests, a thread-sanitizer build of the engine and console tests,
# a short run of the fuzz targets and a brief run of the main benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# one compiler cache for every clone and build folder (paths taken relative to the clone)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build (warnings as errors)"
cmake -S . -B build -G Ninja -DUMBRASCOPE_WERROR=ON >/dev/null
echo "== install list against the packages the build found"
python3 scripts/check_install_list.py build
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== a one-node Slurm cluster: an assessment as a job array and its merge"
bash scripts/cluster/test-slurm.sh build

echo "== sanitizer build (address + undefined)"
cmake -S . -B build-asan -G Ninja -DUMBRASCOPE_WERROR=ON -DUMBRASCOPE_SANITIZE=ON \
  -DUMBRASCOPE_GUI=OFF -DUMBRASCOPE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== thread-sanitizer build"
# only where threads meet: the engine's worker and scan threads, the console program's host
# around it (the end-to-end tests run the program, built here too), the assessment's faces
# studied two at a time. The scans' random differential study is one thread's
# arithmetic, run in full by the two builds above; at the thread sanitizer's
# pace it would take most of the stage.
cmake -S . -B build-tsan -G Ninja -DUMBRASCOPE_WERROR=ON -DUMBRASCOPE_TSAN=ON \
  -DUMBRASCOPE_GUI=OFF -DUMBRASCOPE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs" --target engine_test fastscan_test cli_test umbrascope assess_test
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan -j "$jobs" -L '^(engine_test|fastscan_test|cli_test|assess_test)$' \
    -E '^FastScanTest/RandomStudies\.' --output-on-failure

echo "== fuzz smoke run"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DUMBRASCOPE_FUZZ=ON -DUMBRASCOPE_GUI=OFF \
  -DUMBRASCOPE_TESTS=OFF -DUMBRASCOPE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
for f in build-fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  dict=""
  case "$name" in
    fuzz_import_ifc|fuzz_step) dict="-dict=fuzz/ifc.dict" ;;
    fuzz_import_gml|fuzz_citygml) dict="-dict=fuzz/gml.dict" ;;
    fuzz_import_dae) dict="-dict=fuzz/dae.dict" ;;
  esac
  # the importers' own leaks on refused files are not ours to find here
  case "$name" in fuzz_import_*) dict="$dict -detect_leaks=0" ;; esac
  # The importer targets reach third-party code that still has faults of its
  # own (Assimp's IFC reader crashes on some misspelt entities; fuzz/long.sh
  # makes the long runs): here they replay their corpus without mutating it.
  budget="-max_total_time=20"
  case "$name" in fuzz_import_*) budget="-runs=0" ;; esac
  "$f" $budget -rss_limit_mb=1024 -print_final_stats=0 $dict "$work" 2>&1 | tail -n 2
  rm -rf "$work"
done
echo "== benchmark smoke run"
# the main ratios (fast vs literal scan, culled vs not, two threads vs one)
# against half their documented values: a speed regression fails here
scripts/bench-smoke.sh build
echo "== all tests passed"
