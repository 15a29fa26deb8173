#!/usr/bin/env bash
# jobmonitor under the real Slurm of tests/slurm/lab.sh: the shipped batch script as it stands
# (examples/zol2_with_jobmonitor.sbatch) with a stand-in solver, srun against each MPI's mpiexec,
# the ends a batch system makes (the solver's end, scancel, scancel -s TERM, the time limit), a
# launcher that does not connect the ranks, a job of another user whose XDG_RUNTIME_DIR points
# nowhere, and two jobs at once. Every case is a job of its own; they run side by side.
#
#   tests/slurm/monitor_cases.sh <work folder> <MPICH build> <Open MPI build>
#
# The lab must run (source <work folder>/lab/env). Prints one line per case and ends with status 1
# when any failed.
set -uo pipefail
work=$1
mpich_build=$2
openmpi_build=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$work/lab/env"

# Everything a job runs lies in a folder that every user may read: the build may not.
bin=$work/bin
mkdir -p "$bin"
cp "$mpich_build/monitor/jobmonitor" "$bin/jobmonitor.mpich"
cp "$openmpi_build/monitor/jobmonitor" "$bin/jobmonitor.openmpi"
cp "$here/stand_in_solver.sh" "$here/monitor_on_node.sh" "$root/examples/zol2_with_jobmonitor.sbatch" "$bin/"
chmod -R a+rX "$work"
chmod 755 "$work" "$bin"

# The batch script of the mpiexec cases: the solver as a step, the monitor under the build's own
# launcher inside the allocation (its proxies run as a step of their own beside the solver's).
cat > "$bin/with_mpiexec.sbatch" <<'EOF'
#!/bin/bash
export SLURM_OVERLAP=1
srun $SOLVER &
solver=$!
$MPIEXEC $JOBMONITOR 1
echo "mpiexec ended with status $?"
wait "$solver"
EOF

# Prepares case $1's folder (submit folder and process tables); prints it.
case_folder() {
  local dir=$work/cases/$1
  mkdir -p "$dir/table/zn01" "$dir/table/zn02" "$dir/table/zn03"
  chmod -R 777 "$dir"
  echo "$dir"
}

declare -A job_of    # case -> job id
declare -A folder_of # case -> folder

# Submits case $1 from its folder: solver seconds $2, then sbatch options and the script.
submit() {
  local name=$1 solver_seconds=$2
  shift 2
  local dir
  dir=$(case_folder "$name")
  folder_of[$name]=$dir
  local id
  id=$(cd "$dir" && sbatch --parsable -o "$dir/job.out" \
    --export="ALL,ZOL2_STAND_IN_TABLE=$dir/table,SOLVER=$bin/stand_in_solver.sh $solver_seconds,JOBMONITOR_SECONDS=1,$EXTRA" \
    "$@") || { echo "FAIL $name: sbatch refused"; return 1; }
  job_of[$name]=$id
}

mpich_monitor="JOBMONITOR=$bin/monitor_on_node.sh,JOBMONITOR_PROGRAM=$bin/jobmonitor.mpich"
openmpi_monitor="JOBMONITOR=$bin/monitor_on_node.sh,JOBMONITOR_PROGRAM=$bin/jobmonitor.openmpi"
example=$bin/zol2_with_jobmonitor.sbatch
one_task="-N2 --ntasks-per-node=1 -c 1"

EXTRA="$mpich_monitor,JOBMONITOR_MPI=pmi2" submit srun-mpich 27 $one_task -t 3 "$example"
EXTRA="$openmpi_monitor,JOBMONITOR_MPI=pmix" submit srun-openmpi 27 $one_task -t 3 "$example"
EXTRA="$mpich_monitor,MPIEXEC=mpiexec.mpich -n 2 -ppn 1" \
  submit mpiexec-mpich 27 $one_task -t 3 "$bin/with_mpiexec.sbatch"
EXTRA="$openmpi_monitor,MPIEXEC=mpiexec.openmpi --allow-run-as-root -n 2 --map-by ppr:1:node --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo" \
  submit mpiexec-openmpi 27 $one_task -t 3 "$bin/with_mpiexec.sbatch"
EXTRA="$mpich_monitor,JOBMONITOR_MPI=pmi2" submit scancel-srun 300 $one_task -t 5 "$example"
EXTRA="$mpich_monitor,MPIEXEC=mpiexec.mpich -n 2 -ppn 1" \
  submit scancel-mpiexec 300 $one_task -t 5 "$bin/with_mpiexec.sbatch"
EXTRA="$mpich_monitor,JOBMONITOR_MPI=pmi2" submit scancel-s-term 300 $one_task -t 5 "$example"
EXTRA="$mpich_monitor,JOBMONITOR_MPI=pmi2" submit time-limit-srun 300 $one_task -t 1 "$example"
EXTRA="$mpich_monitor,MPIEXEC=mpiexec.mpich -n 2 -ppn 1" \
  submit time-limit-mpiexec 300 $one_task -t 1 "$bin/with_mpiexec.sbatch"
EXTRA="$mpich_monitor,JOBMONITOR_MPI=none" submit wrong-mpi 5 $one_task -t 3 "$example"
EXTRA="$mpich_monitor,JOBMONITOR_MPI=pmi2,XDG_RUNTIME_DIR=/run/user/0" \
  submit other-user 27 $one_task -t 3 --uid=nobody --gid=nogroup "$example"
# Two jobs from one folder at once, each with a solver of its own.
EXTRA="$mpich_monitor,JOBMONITOR_MPI=pmi2" submit two-jobs 27 $one_task -t 3 "$example"
second_dir=${folder_of[two-jobs]}
second=$(cd "$second_dir" && mkdir -p table2/zn01 table2/zn02 table2/zn03 && chmod -R 777 table2 && sbatch --parsable \
  -o "$second_dir/job2.out" --export="ALL,ZOL2_STAND_IN_TABLE=$second_dir/table2,SOLVER=$bin/stand_in_solver.sh 27,JOBMONITOR_SECONDS=1,$mpich_monitor,JOBMONITOR_MPI=pmi2" \
  $one_task -t 3 "$example")

# Waits up to a minute after case $1's job has started (at most 4 minutes for its start) until its
# log shows 3 samples in which the solver ran (after the monitor's 20 s start-up pause).
wait_for_samples() {
  local log=${folder_of[$1]}/jobmonitor-${job_of[$1]}/zol2_monitor.log deadline=$((SECONDS + 240))
  until [[ $(squeue -h -j "${job_of[$1]}" -o %t 2>/dev/null) == R ]]; do
    ((SECONDS < deadline)) || { echo "FAIL $1: the job did not start in time"; return 1; }
    sleep 0.5
  done
  deadline=$((SECONDS + 60))
  local lines=0
  until ((lines >= 6)); do
    lines=$(grep -c '^IP: .*Image Name:' "$log" 2>/dev/null)
    lines=${lines:-0}
    ((lines >= 6)) && break
    ((SECONDS < deadline)) || { echo "FAIL $1: no samples in time"; return 1; }
    sleep 0.5
  done
}
for name in scancel-srun scancel-mpiexec scancel-s-term; do wait_for_samples "$name"; done
scancel "${job_of[scancel-srun]}" "${job_of[scancel-mpiexec]}"
scancel -s TERM "${job_of[scancel-s-term]}"

# Waits for every job to leave the queue (the time-limit cases end within about 1.5 minutes).
deadline=$((SECONDS + 240))
while [[ -n $(squeue -h -o %i) ]]; do
  if ((SECONDS > deadline)); then
    echo "FAIL: jobs still in the queue after 4 minutes:"
    squeue
    scancel $(squeue -h -o %i)
    break
  fi
  sleep 1
done

failures=0
fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

# Checks the outputs of the job $2 of case $1 that ran with the example script or mpiexec: the
# summary on the console and in the log, the summary file with how the run ended ($3), the job id
# in the series, both ranks' status 0, and no other job's files.
check_run() {
  local name=$1 id=$2 ended_by=$3 out=$4 table=$5
  local dir=${folder_of[$name]} data
  data=$dir/jobmonitor-$id
  [[ -d $data ]] || { fail "$name" "no folder $data; job output:"; sed 's/^/    /' "$out"; return; }
  local log=$data/zol2_monitor.log
  grep -q '^Number of samples [0-9]*, taken over' "$log" 2>/dev/null || { fail "$name" "no summary in the log"; return; }
  grep -q '^Average cluster factor:' "$out" || fail "$name" "no summary on the console (job output)"
  local rank1_node  # the job's second node, where rank 1 ran
  rank1_node=$(scontrol show hostnames "$(scontrol -o show job "$id" | grep -o ' NodeList=[^ ]*' | cut -d= -f2)" | sed -n 2p)
  grep -q "^$rank1_node : " "$log" || fail "$name" "the summary names no node ${rank1_node:-(no second node on record)}"
  grep -q 'run on one host' "$out" && fail "$name" "two ranks read one node's process table"
  local json
  json=$(ls "$data"/zol2_monitor_*.json 2>/dev/null | head -1)
  [[ -n $json ]] || { fail "$name" "no summary file"; return; }
  grep -q "\"ended_by\": \"$ended_by\"" "$json" || fail "$name" "summary file: not ended by $ended_by: $(grep ended_by "$json")"
  grep -q "\"slurm_job_id\": \"$id\"" "$json" || fail "$name" "summary file without the job id"
  local csv
  csv=$(ls "$data"/zol2_monitor_*.csv | head -1)
  head -1 "$csv" | grep -q ',slurm_job_id$' || fail "$name" "series without the job id column"
  [[ $(tail -1 "$csv") == *",$id" ]] || fail "$name" "series rows without the job id"
  local rank status
  for rank in 0 1; do
    status=$(cat "$table/status.$id.$rank" 2>/dev/null)
    [[ $status == 0 ]] || fail "$name" "rank $rank ended with status '${status:-none}'"
  done
}

check_run srun-mpich "${job_of[srun-mpich]}" solver_ended "${folder_of[srun-mpich]}/job.out" "${folder_of[srun-mpich]}/table"
check_run srun-openmpi "${job_of[srun-openmpi]}" solver_ended "${folder_of[srun-openmpi]}/job.out" "${folder_of[srun-openmpi]}/table"
for name in mpiexec-mpich mpiexec-openmpi; do
  check_run "$name" "${job_of[$name]}" solver_ended "${folder_of[$name]}/job.out" "${folder_of[$name]}/table"
  grep -q 'mpiexec ended with status 0' "${folder_of[$name]}/job.out" || fail "$name" "mpiexec did not end with status 0"
done
for name in scancel-srun scancel-mpiexec scancel-s-term time-limit-srun time-limit-mpiexec; do
  check_run "$name" "${job_of[$name]}" SIGTERM "${folder_of[$name]}/job.out" "${folder_of[$name]}/table"
done
check_run other-user "${job_of[other-user]}" solver_ended "${folder_of[other-user]}/job.out" "${folder_of[other-user]}/table"
if [[ -d ${folder_of[other-user]}/jobmonitor-${job_of[other-user]} ]]; then
  [[ $(stat -c %U "${folder_of[other-user]}/jobmonitor-${job_of[other-user]}/zol2_monitor.log") == nobody ]] ||
    fail other-user "the log is not the job user's"
fi
check_run two-jobs "${job_of[two-jobs]}" solver_ended "${folder_of[two-jobs]}/job.out" "${folder_of[two-jobs]}/table"
check_run two-jobs "$second" solver_ended "${folder_of[two-jobs]}/job2.out" "${folder_of[two-jobs]}/table2"

# The wrong PMI: every task refuses at once, with the fix, status 1, and nothing is written.
wrong=${folder_of[wrong-mpi]}
grep -q "this build uses MPICH: start it with srun --mpi=pmi2" "$wrong/job.out" || fail wrong-mpi "no refusal naming the fix"
grep -q "jobmonitor ended with status 1" "$wrong/job.out" || fail wrong-mpi "the monitor's step did not end with status 1"
[[ ! -e $wrong/jobmonitor-${job_of[wrong-mpi]} ]] || fail wrong-mpi "a data folder was written"
grep -q "Hello world" "$wrong/job.out" && fail wrong-mpi "a task greeted as a rank of its own"

# The host-list expansion against the real scontrol.
for list in 'zn[01-02]' 'n[8-10]' 'n[008-10]' 'n[1-3,05,7-8]' 'x1,y[2-3],z' 'rack1-n[1-2]' 'a[1-2]b[3-4]' \
  'n[1-2]-[3-4]' 'n[1]' 'cn[099-101],gpu_[1-2]' 'n[01-3]'; do
  expected=$(scontrol show hostnames "$list")
  got=$("$mpich_build/monitor/tests/jobmonitor_host_list" "$list")
  [[ $got == "$expected" ]] || fail host-list "$list: scontrol says $(echo $expected), the monitor $(echo $got)"
done

if ((failures == 0)); then
  echo "jobmonitor under Slurm: every case passed"
else
  for name in "${!folder_of[@]}"; do echo "case $name: ${folder_of[$name]}"; done
  exit 1
fi
