#!/usr/bin/env bash
# The cluster stage of the tests: a real one-node Slurm on this machine runs
# an assessment of 1,000 faces as a 4-task job array and a merge job through
# scripts/cluster/slurm-assess.sh; the merged report must equal the
# single-machine report (the JSON byte for byte, the workbook cell for cell).
# Then one shard's file is taken away: the merge names it, and re-running
# only that shard through the array's batch file gives the full report again.
#
#   scripts/cluster/test-slurm.sh [BUILD_DIR]      (default: build; run as root)
#
# munged, slurmctld and slurmd run as processes of this script, with their
# configuration, state, spool and logs in a temporary folder; they are
# stopped by their own process ids when the script ends, on success or
# failure. A daemon that is missing or dies fails the stage with its log.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=${1:-build}
prog=$(cd "$build" && pwd)/bin/umbrascope
[ -x "$prog" ] || { echo "test-slurm: no program at $prog: build the umbrascope target first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "test-slurm: the one-node cluster runs as root: run this stage as root" >&2; exit 1; }
# slurm-wlm and munge come with scripts/deps.sh; installed here when this stage runs alone
for tool in munged mungekey slurmctld slurmd sbatch; do
  if ! command -v "$tool" >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends slurm-wlm munge >/dev/null
    break
  fi
done

tmp=$(mktemp -d /tmp/umbrascope-slurm.XXXXXX)
pids=()
logs=()
finish() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "$rc" != 0 ]; then
    for l in "${logs[@]}"; do
      [ -f "$l" ] && { echo "---- $l"; tail -n 40 "$l"; }
    done
    for l in "$tmp"/out/logs/*.out; do
      [ -f "$l" ] && { echo "---- $l"; tail -n 20 "$l"; }
    done
    echo "test-slurm: FAILED" >&2
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

fail() { echo "test-slurm: $*" >&2; exit 1; }
# a daemon started by this script that is no longer there fails the stage
alive() {
  local name=$1 pid=$2
  kill -0 "$pid" 2>/dev/null || fail "$name (pid $pid) is not running"
}
# waits up to $1 seconds for the command to succeed, checking the daemons meanwhile
within() {
  local secs=$1 what=$2
  shift 2
  local end=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    for i in "${!pids[@]}"; do alive "${names[$i]}" "${pids[$i]}"; done
    [ $SECONDS -lt $end ] || fail "$what: not within $secs s"
    sleep 0.5
  done
}
names=()
start() {  # NAME LOG COMMAND...
  local name=$1 log=$2
  shift 2
  # what a daemon says before its log file is open goes to NAME.console
  "$@" >"$tmp/log/$name.console" 2>&1 &
  pids+=($!)
  names+=("$name")
  logs+=("$log" "$tmp/log/$name.console")
}

# free TCP ports for the two daemons, so that the stage can share a machine
read -r ctld_port slurmd_port < <(/usr/bin/python3 - <<'PY'
import socket
ss = [socket.socket() for _ in range(2)]
for s in ss:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])
PY
)
node=$(hostname -s)
# this machine's CPUs and memory as slurmd sees them
hw=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]* //')

mkdir -p "$tmp"/{munge,state,spool,log,out}
chmod 700 "$tmp/munge"
mungekey --create --keyfile="$tmp/munge/munge.key" 2>/dev/null \
  || dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
start munged "$tmp/log/munged.log" munged --foreground --force --socket="$socket" \
  --key-file="$tmp/munge/munge.key" --pid-file="$tmp/munge/munged.pid" \
  --seed-file="$tmp/munge/munged.seed" --log-file="$tmp/log/munged.log"
within 20 "munged answers" sh -c "munge -S '$socket' -n | unmunge -S '$socket'"

export SLURM_CONF="$tmp/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=umbrascope-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/backfill
ReturnToService=2
MinJobAge=600
InactiveLimit=0
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 $hw State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF

start slurmctld "$tmp/log/slurmctld.log" slurmctld -D -i -f "$SLURM_CONF"
within 30 "slurmctld answers" scontrol ping
start slurmd "$tmp/log/slurmd.log" slurmd -D -f "$SLURM_CONF" -N "$node"
within 60 "the node is idle" sh -c "sinfo -h -n '$node' -o %T | grep -qx idle"

# waits for every job (array tasks included) to end; fails on any but COMPLETED
wait_jobs() {
  local secs=$1
  shift
  local end=$((SECONDS + secs))
  for j in "$@"; do
    while :; do
      for i in "${!pids[@]}"; do alive "${names[$i]}" "${pids[$i]}"; done
      local states
      states=$(scontrol show job "$j" -o 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | sort -u | tr '\n' ' ')
      case "$states" in
        "COMPLETED ") break ;;
        *FAILED*|*CANCELLED*|*TIMEOUT*|*OUT_OF_MEMORY*|*NODE_FAIL*) fail "job $j ended as $states" ;;
      esac
      [ $SECONDS -lt $end ] || fail "job $j not done within $secs s (states: $states)"
      sleep 1
    done
  done
}

/usr/bin/python3 "$repo/scripts/cluster/make-city.py" 1000 "$tmp/city.json"
echo "-- a 1,000-face assessment as 4 shards and a merge"
ids=$(UMBRASCOPE="$prog" "$repo/scripts/cluster/slurm-assess.sh" "$tmp/city.json" din5034 4 "$tmp/out" --year 2026)
array=$(echo "$ids" | sed -n 1p)
merge=$(echo "$ids" | sed -n 2p)
[ -n "$array" ] && [ -n "$merge" ] || fail "slurm-assess.sh printed no job ids: $ids"
echo "array job $array, merge job $merge"
wait_jobs 120 "$array" "$merge"

"$prog" assess "$tmp/city.json" --rules din5034 --year 2026 -o "$tmp/single.xlsx" --json > "$tmp/single.json"
cmp "$tmp/single.json" "$tmp/out/report.json" || fail "the merged JSON report differs from the single run's"
same_workbooks() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
import openpyxl
a, b = (openpyxl.load_workbook(p) for p in sys.argv[1:3])
assert a.sheetnames == b.sheetnames, (a.sheetnames, b.sheetnames)
for name in a.sheetnames:
    ra = [[c.value for c in row] for row in a[name].iter_rows()]
    rb = [[c.value for c in row] for row in b[name].iter_rows()]
    assert ra == rb, "sheet " + name + " differs"
PY
}
same_workbooks "$tmp/single.xlsx" "$tmp/out/report.xlsx" || fail "the merged workbook's cells differ from the single run's"
faces=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["faces"]))' "$tmp/out/report.json")
[ "$faces" = 1000 ] || fail "the merged report holds $faces faces, not 1000"
echo "merged report equals the single run's: 1000 faces, JSON byte for byte, workbook cell for cell"

echo "-- a lost shard named by the merge, run again alone"
rm "$tmp/out/part-2.json" "$tmp/out/report.json" "$tmp/out/report.xlsx"
if "$prog" merge "$tmp"/out/part-*.json --json > "$tmp/merge-missing.out" 2> "$tmp/merge-missing.err"; then
  fail "the merge of three shards of four succeeded"
fi
grep -q "shard 2 (faces 500 to 749) of 4 is missing" "$tmp/merge-missing.err" \
  || fail "the merge did not name shard 2: $(cat "$tmp/merge-missing.err")"
rerun=$(sbatch --parsable --array=2 "$tmp/out/shard.sbatch")
remerge=$(sbatch --parsable --dependency=afterok:"${rerun%%;*}" "$tmp/out/merge.sbatch")
wait_jobs 60 "${rerun%%;*}" "${remerge%%;*}"
cmp "$tmp/single.json" "$tmp/out/report.json" || fail "the report after shard 2 ran again differs from the single run's"
echo "shard 2 run again: the report equals the single run's"
echo "test-slurm: passed"
