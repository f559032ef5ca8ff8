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
# each stage says when it began, so that a slow stage shows in the log
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

stage "build (warnings as errors)"
cmake -S . -B build -G Ninja -DUMBRASCOPE_WERROR=ON >/dev/null
stage "install list against the packages the build found"
python3 scripts/check_install_list.py build
cmake --build build -j "$jobs"
stage "tests"
ctest --test-dir build -j "$jobs" --output-on-failure

stage "a one-node Slurm cluster: an assessment as a job array and its merge"
bash scripts/cluster/test-slurm.sh build

stage "sanitizer build (address + undefined)"
cmake -S . -B build-asan -G Ninja -DUMBRASCOPE_WERROR=ON -DUMBRASCOPE_SANITIZE=ON \
  -DUMBRASCOPE_GUI=OFF -DUMBRASCOPE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

stage "thread-sanitizer build"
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

stage "fuzz smoke run"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DUMBRASCOPE_FUZZ=ON -DUMBRASCOPE_GUI=OFF \
  -DUMBRASCOPE_TESTS=OFF -DUMBRASCOPE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
scripts/fuzz-smoke.sh build-fuzz
stage "benchmark smoke run"
# the main ratios (fast vs literal scan, culled vs not, two threads vs one)
# against half their documented values: a speed regression fails here
scripts/bench-smoke.sh build
stage "all tests passed"
