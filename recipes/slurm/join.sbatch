#!/bin/bash
# After the reference pass and every chunk have ended, however they ended (afterany): checks
# each chunk against the reference, renders those that differ or are missing again merged with
# the chunks before them, joins the whole and writes OUT_DIR/report.txt.
#   sbatch [options] --dependency=afterany:... join.sbatch QLV_CHUNKS OUT_DIR
#SBATCH --ntasks=1
#SBATCH --open-mode=append
set -euo pipefail
echo "qlv join: job $SLURM_JOB_ID on $SLURMD_NODENAME"
exec python3 "$1" finish "$2"
