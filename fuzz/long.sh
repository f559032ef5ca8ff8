#!/bin/sh
# Runs one fuzz target for a given time: fuzz/long.sh TARGET SECONDS [BUILD]
#   TARGET   a target's name without "fuzz_" (import_ifc, import_gml, step, ...)
#   SECONDS  how long it runs
#   BUILD    the fuzz build folder (default build-fuzz; made as scripts/test.sh makes it)
# The seeds are fuzz/corpus/TARGET plus, for the importers, the matching files
# of Debian's assimp-testmodels (FZK-Haus among them); the units it finds are
# kept in BUILD/corpus-TARGET for the next run, crashes in BUILD/crashes-TARGET.
# Prints libFuzzer's figures (runs, coverage, crashes) and exits non-zero
# when it found a crash, a time-out or an input running out of memory.
set -eu
[ $# -ge 2 ] || { echo "usage: fuzz/long.sh TARGET SECONDS [BUILD]" >&2; exit 2; }
target=$1
seconds=$2
build=${3:-build-fuzz}
here=$(cd "$(dirname "$0")/.." && pwd)
binary="$build/bin/fuzz_$target"
[ -x "$binary" ] || { echo "no $binary: build the fuzzers first (cmake --build $build --target fuzzers)" >&2; exit 2; }

work="$build/corpus-$target"
crashes="$build/crashes-$target"
mkdir -p "$work" "$crashes"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT INT TERM
[ -d "$here/fuzz/corpus/$target" ] && cp -r "$here/fuzz/corpus/$target"/. "$seeds"/
models=/usr/share/assimp/models
case "$target" in
  import_ifc|step) pattern='*.ifc' ;;
  import_dae) pattern='*.dae' ;;
  import_obj) pattern='*.obj' ;;
  import_glb) pattern='*.glb' ;;
  *) pattern='' ;;
esac
if [ -n "$pattern" ] && [ -d "$models" ]; then
  # small files only: large seeds slow every run
  find "$models" -type f -iname "$pattern" -size -600k -exec cp {} "$seeds"/ \; 2>/dev/null || true
fi
case "$target" in
  import_ifc|step) dict="$here/fuzz/ifc.dict" ;;
  import_gml|citygml) dict="$here/fuzz/gml.dict" ;;
  import_dae) dict="$here/fuzz/dae.dict" ;;
  *) dict='' ;;
esac

# fork mode: a crash is written to BUILD/crashes-TARGET and the run goes on,
# so that one run counts them all; leaks of the third-party readers' error
# paths are not what this looks for
set -- -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -max_len=1048576 \
  -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 -detect_leaks=0 \
  -artifact_prefix="$crashes/" -print_final_stats=1
[ -n "$dict" ] && set -- "$@" -dict="$dict"
# each process writes its input to a file of its own there
export TMPDIR="${TMPDIR:-/tmp}"
# the forked jobs take the sanitizer's options from the environment
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0"
before=$(ls "$crashes" | wc -l)
"$binary" "$@" "$work" "$seeds"
after=$(ls "$crashes" | wc -l)
if [ "$after" -gt "$before" ]; then
  echo "fuzz/long.sh: $((after - before)) new crash, time-out or out-of-memory input(s) in $crashes" >&2
  exit 1
fi
