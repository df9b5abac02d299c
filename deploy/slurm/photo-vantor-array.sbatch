#!/bin/bash
# A Slurm job array: each task runs photo-vantor-batch on its share of the
# pictures (--shard slurm reads SLURM_ARRAY_TASK_ID, _MIN, _STEP and _COUNT),
# all reading the same list and writing into the same folder on a shared file
# system, one report per task.
#
#   PV_LIST=/shared/list.txt PV_OUT=/shared/out PV_ACTIONS="resize-keep=800x800" \
#   sbatch --array=0-15 deploy/slurm/photo-vantor-array.sbatch
#
# sbatch passes the PV_ variables on (its default --export=ALL). PV_BATCH is
# the program's path on the nodes. A task that is run again (a requeue, or
# the same array sent again) takes only what its report does not show as
# saved.
#SBATCH --job-name=photo-vantor
#SBATCH --array=0-3
#SBATCH --cpus-per-task=2
#SBATCH --output=photo-vantor-%A_%a.log
set -euo pipefail
: "${PV_LIST:?PV_LIST: the file list}" "${PV_OUT:?PV_OUT: the output folder}"
: "${PV_ACTIONS:?PV_ACTIONS: the actions of --do}"
report="$PV_OUT/report.$SLURM_ARRAY_TASK_ID.jsonl"
exec "${PV_BATCH:-photo-vantor-batch}" --do "$PV_ACTIONS" --files-from "$PV_LIST" \
  --shard slurm -j "${SLURM_CPUS_PER_TASK:-1}" -o "$PV_OUT" --report "$report" --skip-done "$report"
