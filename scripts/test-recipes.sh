#!/usr/bin/env bash
# Runs the cluster recipes of deploy/ with the batch tool of an unpacked
# package, on this machine: GNU parallel over two "hosts" (an ssh that runs
# the command here) and a Slurm job array on a controller and node started
# here; both must write exactly the files of one run. Checks that the
# Kubernetes manifest passes what --shard index/N needs. As root.
#
#   scripts/test-recipes.sh ROOT      (ROOT: where the .deb was unpacked)
#
# Every wait is bounded; the daemons started here are stopped on any exit.
# PV_RECIPE_SIZE sets the pictures' size (default 4000x3000, 12 megapixels).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
root=$(realpath "$1")
batch="$root/usr/bin/photo-vantor-batch"
decoder=$(echo "$root"/usr/lib/*/photo-vantor/photo-vantor-decoder)
[ -x "$batch" ] && [ -x "$decoder" ] || { echo "recipes: no batch tool or decoder under $root" >&2; exit 1; }
# The package looks for its decoder under /usr; unpacked elsewhere it is told.
export PV_DECODER=$decoder LC_ALL=C.UTF-8

work=$(mktemp -d /tmp/pv-recipes.XXXXXX)
slurm=$work/slurm
stop_daemons() {
  local f pid
  for f in "$slurm/slurmd.pid" "$slurm/slurmctld.pid" "$slurm/munged.pid"; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
cleanup() {
  local status=$?
  stop_daemons
  if [ "$status" != 0 ] && [ -d "$slurm/log" ]; then
    echo "recipes: Slurm's logs:" >&2
    tail -n 20 "$slurm"/log/*.log >&2 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "recipes: FAILED: $*" >&2; exit 1; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# 40 photographs: tiny random pictures blown up into smooth
# ones by the tool itself.
mkdir -p "$work/seeds" "$work/pictures"
for i in $(seq -w 1 40); do
  { printf 'P6\n16 12\n255\n'; head -c $((16 * 12 * 3)) /dev/urandom; } >"$work/seeds/p$i.ppm"
done
"$batch" --do "resize=${PV_RECIPE_SIZE:-4000x3000}" -s "" -q 92 -j 2 -o "$work/pictures" "$work/seeds"/p*.ppm >/dev/null
find "$work/pictures" -name '*.jpg' | sort >"$work/list.txt"
[ "$(wc -l <"$work/list.txt")" = 40 ] || fail "40 pictures expected"
actions="resize-keep=800x800,contrast=20,border=10:#000000"

# What one run writes.
t0=$(now)
"$batch" --do "$actions" --files-from "$work/list.txt" -j 2 -o "$work/single" \
  --report "$work/single.jsonl" >/dev/null
single=$(seconds "$t0" "$(now)")
echo "recipes: one run with -j 2: ${single} s"
same_as_single() {  # folder, name
  [ -d "$1" ] || fail "$2 wrote nothing"
  diff -r -x 'report.*.jsonl' "$work/single" "$1" >/dev/null || fail "$2 did not write what one run writes"
  [ "$(cat "$1"/report.*.jsonl | grep -c '"status":"saved"')" = 40 ] || fail "$2: 40 saved images expected in its reports"
}

# GNU parallel over two hosts, two shares each.
cat >"$work/fake-ssh" <<'SSH'
#!/bin/sh
# ssh to a host that is this machine: the options and the host go, the command
# runs with what a login sets (parallel's worker starts jobs with $SHELL).
while [ $# -gt 0 ]; do
  case "$1" in
    -l|-p|-o|-i|-F) shift 2 ;;
    -*) shift ;;
    *) shift; break ;;
  esac
done
[ "${1:-}" = "--" ] && shift
export SHELL=/bin/sh HOME="${HOME:-/root}"
exec sh -c "$*"
SSH
chmod +x "$work/fake-ssh"
t0=$(now)
HOSTS=1/nodeA,1/nodeB SHARDS=4 JOBS=1 LIST="$work/list.txt" OUT="$work/parallel" ACTIONS="$actions" \
  PV_SSH="$work/fake-ssh" PV_BATCH="$batch" timeout 600 deploy/parallel/photo-vantor-ssh.sh \
  >"$work/parallel.log" 2>&1 || { cat "$work/parallel.log" >&2; fail "GNU parallel recipe"; }
echo "recipes: GNU parallel, 4 shares on 2 hosts: $(seconds "$t0" "$(now)") s"
same_as_single "$work/parallel" "GNU parallel"

# A Slurm controller and node here, and the array of the recipe.
mkdir -p "$slurm/spool" "$slurm/state" "$slurm/log"
host=$(hostname -s)
port=$((20000 + RANDOM % 20000))
head -c 1024 /dev/urandom >"$slurm/munge.key"
chmod 400 "$slurm/munge.key"
munged --force --socket="$slurm/munge.sock" --key-file="$slurm/munge.key" \
  --pid-file="$slurm/munged.pid" --log-file="$slurm/log/munged.log" --seed-file="$slurm/munge.seed" ||
  fail "munged does not start"
cat >"$slurm/slurm.conf" <<CONF
ClusterName=pvtest
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$slurm/munge.sock
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/log/slurmctld.log
SlurmdLogFile=$slurm/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=pvtest Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$slurm/slurm.conf
slurmctld -c || fail "slurmctld does not start"
slurmd -c || fail "slurmd does not start"
for _ in $(seq 60); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 1
done
[ "$state" = idle ] || fail "the Slurm node is '$state' after 60 s, not idle"
t0=$(now)
job=$(PV_LIST="$work/list.txt" PV_OUT="$work/slurm-out" PV_ACTIONS="$actions" PV_BATCH="$batch" \
  sbatch --parsable --array=0-3 --cpus-per-task=1 --output="$work/slurm-%a.log" \
  deploy/slurm/photo-vantor-array.sbatch) || fail "sbatch refused the array"
# Polled here rather than by sbatch --wait, whose checks grow seconds apart.
for _ in $(seq 3000); do
  [ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ] && break
  sleep 0.2
done
[ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ] || fail "the Slurm array is not done after 600 s"
states=$(scontrol -o show job "$job" | grep -o 'JobState=[A-Z]*\|ExitCode=[0-9:]*' | sort | uniq -c)
[ "$(scontrol -o show job "$job" | grep -c 'JobState=COMPLETED .*ExitCode=0:0')" = 4 ] ||
  { cat "$work"/slurm-*.log >&2 || true; fail "the Slurm array's tasks: $states"; }
array=$(seconds "$t0" "$(now)")
echo "recipes: Slurm array of 4 tasks on $(nproc) cores: ${array} s" \
  "($(awk -v a="$array" -v b="$single" 'BEGIN { printf "%.2f", a / b }') x one run)"
same_as_single "$work/slurm-out" "the Slurm array"
stop_daemons

# The Kubernetes manifest: an indexed Job whose completions are the N of
# --shard index/N, with JOB_COMPLETION_INDEX passed to the container; its
# arguments, given each index, take every picture once (dry runs here).
manifest=deploy/kubernetes/photo-vantor-job.yaml
grep -q '^  completionMode: Indexed$' "$manifest" || fail "$manifest: not an indexed Job"
n=$(sed -n 's/^  completions: \([0-9]*\)$/\1/p' "$manifest")
grep -q "\"--shard\", \"index/$n\"" "$manifest" || fail "$manifest: --shard index/N does not use completions ($n)"
grep -q "fieldPath: metadata.annotations\['batch.kubernetes.io/job-completion-index'\]" "$manifest" ||
  fail "$manifest: JOB_COMPLETION_INDEX is not passed"
args=$(sed -n 's/^ *args: \[\(.*\)\]$/\1/p' "$manifest")
[ -n "$args" ] || fail "$manifest: no args line"
: >"$work/k8s.txt"
for ((i = 0; i < n; i++)); do
  # The manifest's words, its folders moved here.
  line=${args//'$(JOB_COMPLETION_INDEX)'/$i}
  line=${line//\/pictures\/list.txt/$work/list.txt}
  line=${line//\/pictures\/out/$work/k8s-out}
  eval "words=($(printf '%s' "$line" | sed 's/", "/" "/g'))"
  JOB_COMPLETION_INDEX=$i "$batch" "${words[@]}" -n >>"$work/k8s.txt" ||
    fail "$manifest: the arguments of index $i do not run"
done
[ "$(sort -u "$work/k8s.txt" | wc -l)" = 40 ] || fail "$manifest: the $n shares do not take the 40 pictures once each"
echo "recipes: GNU parallel and Slurm wrote what one run writes; the Kubernetes manifest takes every picture once"
