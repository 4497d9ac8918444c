#!/bin/bash
# One piece of a qlv_chunks job folder: the clip's --info, the linear reference pass, the sound
# of form y4m, or, in an array job, the chunk of the array task's index. qlv_chunks runs the
# runner in an attempt folder of its own and renames that folder into place only when the
# runner ended with 0, so an attempt that a lost node goes on with cannot spoil a part.
#   sbatch [options] piece.sbatch QLV_CHUNKS OUT_DIR info|reference|sound|chunk
# The runner and the frame server's library come from the submitter's environment
# (--export=ALL): PATH, LD_LIBRARY_PATH.
#SBATCH --requeue
#SBATCH --ntasks=1
#SBATCH --open-mode=append
set -euo pipefail
tool=$1
out=$2
name=$3
if [ "$name" = chunk ]; then
  name="chunk-$SLURM_ARRAY_TASK_ID"
fi
echo "qlv piece $name: job $SLURM_JOB_ID on $SLURMD_NODENAME, restart ${SLURM_RESTART_COUNT:-0}"
exec python3 "$tool" job "$out" "$name"
