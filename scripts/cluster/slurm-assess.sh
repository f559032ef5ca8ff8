#!/usr/bin/env bash
# An assessment spread over a Slurm cluster: a job array of N shards and a
# merge job that runs once every shard has succeeded.
#
#   scripts/cluster/slurm-assess.sh SCENE.json RULES N OUT/ [ASSESS OPTION...]
#
# RULES: built-in rule ids, comma-separated (as --rules), or a rule file
# (a path ending in .json, as --rule-file). Further options go to every
# shard as they are (--set, --weather, --year, --date, --speed).
# OUT/ (created; must hold no shard files yet) gets shard.sbatch and
# merge.sbatch, the shards' files part-K.json, the report report.xlsx and
# report.json, and the jobs' logs in OUT/logs/. Every path is made absolute:
# SCENE, its models, OUT and the program must be on a file system that
# every node sees.
#
# Environment:
#   UMBRASCOPE        the program (default: umbrascope on the PATH)
#   SHARD_MEM         memory per shard (default 1G), SHARD_TIME its time limit (default 1:00:00)
#   SHARD_CPUS        CPUs per shard (default 1: a shard then studies one face at a time)
#   MERGE_MEM         memory of the merge (default 1G)
#   SBATCH_ARGS       more sbatch options for both jobs (a partition, an account)
# Prints the array's and the merge's job ids, one per line.
#
# A failed shard (or one killed) leaves no part-K.json and the merge job does
# not start. Run that shard again and then the merge:
#   sbatch --array=K OUT/shard.sbatch && sbatch OUT/merge.sbatch
# The merge alone names the shards that are missing: sbatch OUT/merge.sbatch.
set -euo pipefail

if [ $# -lt 4 ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 1
fi
scene=$1 rules=$2 n=$3 out=$4
shift 4
case "$n" in
  ''|*[!0-9]*) echo "slurm-assess.sh: N must be a whole number from 1, not \"$n\"" >&2; exit 1 ;;
esac
if [ "$n" -lt 1 ]; then echo "slurm-assess.sh: N must be at least 1" >&2; exit 1; fi
[ -f "$scene" ] || { echo "slurm-assess.sh: no scene file $scene" >&2; exit 1; }
command -v sbatch >/dev/null || { echo "slurm-assess.sh: sbatch is not on the PATH: is this a Slurm login node?" >&2; exit 1; }
prog=${UMBRASCOPE:-$(command -v umbrascope || true)}
[ -n "$prog" ] && [ -x "$prog" ] || { echo "slurm-assess.sh: umbrascope not found: set UMBRASCOPE" >&2; exit 1; }

mkdir -p "$out/logs"
if compgen -G "$out/part-*.json" >/dev/null; then
  echo "slurm-assess.sh: $out already holds shard files: give an empty folder" >&2
  exit 1
fi
abs() { (cd "$(dirname "$1")" && printf '%s/%s' "$PWD" "$(basename "$1")"); }
scene=$(abs "$scene")
prog=$(abs "$prog")
out=$(cd "$out" && pwd)
case "$rules" in
  *.json) [ -f "$rules" ] || { echo "slurm-assess.sh: no rule file $rules" >&2; exit 1; }
          ruleargs=(--rule-file "$(abs "$rules")") ;;
  *) ruleargs=(--rules "$rules") ;;
esac
# a file named in the extra options (--weather FILE) is made absolute too
extra=()
for a in "$@"; do
  if [ -f "$a" ]; then extra+=("$(abs "$a")"); else extra+=("$a"); fi
done

q() { printf '%q ' "$@"; }

# Each task judges shard SLURM_ARRAY_TASK_ID of N; the shard file appears
# whole or not at all.
cat > "$out/shard.sbatch" <<SH
#!/usr/bin/env bash
#SBATCH --job-name=umbrascope-shard
#SBATCH --array=0-$((n - 1))
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=${SHARD_CPUS:-1}
#SBATCH --mem=${SHARD_MEM:-1G}
#SBATCH --time=${SHARD_TIME:-1:00:00}
#SBATCH --output=$out/logs/shard-%a.out
set -euo pipefail
export UMBRASCOPE_THREADS=\${SLURM_CPUS_PER_TASK:-1}
exec $(q "$prog" assess "$scene" "${ruleargs[@]}" ${extra[@]+"${extra[@]}"} --shard auto --shards "$n") \\
  --shard-out "$out/part-\$SLURM_ARRAY_TASK_ID.json"
SH

# The merge writes the workbook and the JSON report; the JSON goes to a
# temporary file first, so that a failed merge leaves no half report.
cat > "$out/merge.sbatch" <<SH
#!/usr/bin/env bash
#SBATCH --job-name=umbrascope-merge
#SBATCH --ntasks=1
#SBATCH --mem=${MERGE_MEM:-1G}
#SBATCH --time=${SHARD_TIME:-1:00:00}
#SBATCH --output=$out/logs/merge.out
set -euo pipefail
cd $(q "$out")
$(q "$prog") merge part-*.json -o report.xlsx --json > report.json.tmp
mv report.json.tmp report.json
SH

# shellcheck disable=SC2086
array=$(sbatch --parsable ${SBATCH_ARGS:-} "$out/shard.sbatch")
array=${array%%;*}
# shellcheck disable=SC2086
merge=$(sbatch --parsable ${SBATCH_ARGS:-} --dependency=afterok:"$array" --kill-on-invalid-dep=yes "$out/merge.sbatch")
merge=${merge%%;*}
echo "$array"
echo "$merge"
