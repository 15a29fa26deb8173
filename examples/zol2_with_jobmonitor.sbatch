#!/bin/bash
# A ZOL2 solver job with jobmonitor beside it. Submit with: sbatch zol2_with_jobmonitor.sbatch
#
# The solver runs as the job's main step; jobmonitor runs as a second step with one rank per node
# (--overlap lets it share the CPUs that the solver's step holds). The monitor takes its nodes, the
# solver processes on each node and the cores per process from the job, counts only the job's own
# processes, writes its log, series, summary and the job's report (zol2_monitor_<stamp>_report.txt
# and _report.html, a page that opens in any browser) into jobmonitor-<job id>/ in the folder the
# job was submitted from (jobmonitor-<array job>_<task>/ for a task of an array; the job's output
# file names them and gives the job's efficiency in its last line), ends by itself after
# the first sample in which the solver has ended on every node, and ends with its summary at
# scancel or at the time limit as well.
#
#SBATCH --job-name=zol2
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=2
#SBATCH --cpus-per-task=6
#SBATCH --time=24:00:00

# What runs; set them at submission to change them (sbatch --export=ALL,SOLVER=...).
SOLVER=${SOLVER:-ZOL2.exe}                   # the solver's command line
JOBMONITOR=${JOBMONITOR:-jobmonitor}         # the monitor program
JOBMONITOR_SECONDS=${JOBMONITOR_SECONDS:-60} # seconds between samples
JOBMONITOR_MPI=${JOBMONITOR_MPI:-pmi2}       # srun's PMI for the monitor's MPI: pmi2 for the MPICH
                                             # build (jobmonitor.mpich), pmix for Open MPI's

# The job's task layout ("12(x2),6": solver tasks on each node), which srun replaces with its own
# step's; the monitor expects each node's tasks times the CPUs per task to be busy.
export JOBMONITOR_TASKS_PER_NODE=$SLURM_TASKS_PER_NODE

# One monitor rank per node. Give this step no --cpus-per-task of its own: the monitor reads the
# job's CPUs per task from the variable that the option would replace.
srun --overlap --job-name=jobmonitor --nodes="$SLURM_JOB_NUM_NODES" --ntasks="$SLURM_JOB_NUM_NODES" --ntasks-per-node=1 \
  --mpi="$JOBMONITOR_MPI" $JOBMONITOR "$JOBMONITOR_SECONDS" &
monitor=$!

srun $SOLVER
solver_status=$?

# The monitor sees the solver gone at its next sample and prints its summary; a node that stopped
# listing ends it within JOBMONITOR_NODE_TIMEOUT seconds (300 unless set). Should it still run
# after that and a minute more (or never have seen the solver), it is asked to end: scancel sends
# every rank of its step a SIGTERM, and each ends with its summary (a SIGTERM to srun itself would
# make srun kill the step).
grace=$((JOBMONITOR_SECONDS + ${JOBMONITOR_NODE_TIMEOUT:-300} + 60))
while ((grace-- > 0)) && kill -0 "$monitor" 2>/dev/null; do sleep 1; done
if kill -0 "$monitor" 2>/dev/null; then
  echo "jobmonitor still runs after the solver's end; it is asked to end" >&2
  step=$(squeue -h -s -j "$SLURM_JOB_ID" -o '%i %j' | awk '$2 == "jobmonitor" { print $1; exit }')
  scancel --signal=TERM "${step:-$SLURM_JOB_ID}"
fi
wait "$monitor" || echo "jobmonitor ended with status $?" >&2
exit "$solver_status"
