#!/usr/bin/env bash
# GNU parallel over SSH hosts: each host runs photo-vantor-batch on one share
# of the pictures at a time, all of them reading the same list and writing
# into the same folder (a shared file system), one report per share.
#
#   HOSTS=1/node1,1/node2 SHARDS=8 LIST=/shared/list.txt OUT=/shared/out \
#   ACTIONS="resize-keep=800x800" deploy/parallel/photo-vantor-ssh.sh
#
# HOSTS is parallel's --sshlogin list ("1/" runs one share at a time on that
# host: the tool already uses every core there); SHARDS (default 4) is how
# many shares the list is cut into, more than the hosts for an even finish.
# JOBS is -j on each host (default: its cores). PV_SSH replaces ssh (parallel's
# --ssh), PV_BATCH the program's path on the hosts. Every path is absolute:
# the commands run in each host's home folder. A rerun takes only what the
# reports do not show as saved.
set -euo pipefail
: "${HOSTS:?HOSTS: the hosts, as for --sshlogin of parallel}" "${LIST:?LIST: the file list}"
: "${OUT:?OUT: the output folder}" "${ACTIONS:?ACTIONS: the actions of --do}"
shards=${SHARDS:-4}
ssh_args=()
[ -n "${PV_SSH:-}" ] && ssh_args=(--ssh "$PV_SSH")
jobs_args=()
[ -n "${JOBS:-}" ] && jobs_args=(-j "$JOBS")

# -q quotes every word for the remote shell; {} is the share's number.
parallel --will-cite "${ssh_args[@]}" -S "$HOSTS" --line-buffer --tag -q \
  "${PV_BATCH:-photo-vantor-batch}" --do "$ACTIONS" --files-from "$LIST" --shard "{}/$shards" \
  -o "$OUT" --report "$OUT/report.{}.jsonl" --skip-done "$OUT/report.{}.jsonl" \
  "${jobs_args[@]}" ::: $(seq 1 "$shards")

# parallel counts a job whose shell could not start on the host as done:
# every share must have left its report.
missing=0
for i in $(seq 1 "$shards"); do
  [ -e "$OUT/report.$i.jsonl" ] || { echo "photo-vantor-ssh: share $i/$shards left no report" >&2; missing=1; }
done
exit "$missing"
