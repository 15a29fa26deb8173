#!/usr/bin/env bash
# jobmonitor's figures in the allocations that sites use, under the real Slurm of
# tests/slurm/lab.sh (nodes zn01 and zn02 of 12 CPUs, zn03 of 6): uneven nodes, several CPUs per
# task, exclusive nodes, two jobs (of two users) on the same nodes, a monitor attached to a
# running job from outside, a node whose process table disappears for good, a solver that ends
# within the monitor's start-up pause (the example script's safety net), and an array job. The
# stand-in solver's tasks keep 90 % of their CPUs busy; every case checks each node's expected
# cores in the log, the series and the summary, and the cores busy against that truth
# (check_figures.py).
#
#   tests/slurm/allocation_cases.sh <work folder> <MPICH build>
#
# The lab must run (source <work folder>/lab/env). Prints one line per case and ends with status 1
# when any failed.
set -uo pipefail
work=$1
mpich_build=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$work/lab/env"

# Everything a job runs lies in a folder that every user may read.
bin=$work/allocation-bin
mkdir -p "$bin"
cp "$mpich_build/monitor/jobmonitor" "$bin/jobmonitor.mpich"
cp "$mpich_build/monitor/tests/jobmonitor_job_layout" "$bin/"
cp "$here/stand_in_solver.sh" "$here/monitor_on_node.sh" "$here/check_figures.py" \
  "$root/examples/zol2_with_jobmonitor.sbatch" "$bin/"
# Every job first records its task layout as the batch shell has it and as the monitor learns it
# from the controller, in its submit folder.
record_layout='"$LAYOUT_PRINTER" "$SLURM_JOB_ID" > "layout.$SLURM_JOB_ID.controller" 2>&1; echo "$SLURM_TASKS_PER_NODE" > "layout.$SLURM_JOB_ID.batch"; echo "$SLURM_JOB_NODELIST" > "layout.$SLURM_JOB_ID.nodes"'
# The example script without its #SBATCH lines, for allocations given wholly on the command line.
{
  echo '#!/bin/bash'
  echo "$record_layout"
  grep -v '^#SBATCH' "$root/examples/zol2_with_jobmonitor.sbatch"
} > "$bin/plain.sbatch"
# A job that runs only the solver, then works a few seconds more, for a monitor attached from outside.
printf '#!/bin/bash\n%s\nsrun $SOLVER\nsleep 5\n' "$record_layout" > "$bin/solver_only.sbatch"
chmod -R a+rX "$work"
chmod 755 "$work" "$bin"

failures=0
fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

declare -A job_of    # case -> job id
declare -A folder_of # case -> folder

# Prepares case $1's folder (submit folder, process tables and metrics folders); prints it.
case_folder() {
  local dir=$work/allocations/$1 node
  for node in zn01 zn02 zn03; do mkdir -p "$dir/table/$node" "$dir/metrics/$node"; done
  chmod -R 777 "$dir"
  echo "$dir"
}

monitor="JOBMONITOR=$bin/monitor_on_node.sh,JOBMONITOR_PROGRAM=$bin/jobmonitor.mpich,JOBMONITOR_MPI=pmi2"

# Submits case $1 from its folder (made by case_folder unless $FOLDER names one): solver seconds
# $2, then sbatch options and the script. $EXTRA adds variables.
submit() {
  local name=$1 solver_seconds=$2
  shift 2
  local dir=${FOLDER:-$(case_folder "$name")}
  folder_of[$name]=$dir
  local id
  id=$(cd "$dir" && sbatch --parsable -o "$dir/$name.out" \
    --export="ALL,ZOL2_STAND_IN_TABLE=$dir/table,ZOL2_STAND_IN_METRICS=$dir/metrics,LAYOUT_PRINTER=$bin/jobmonitor_job_layout,SOLVER=$bin/stand_in_solver.sh $solver_seconds,JOBMONITOR_SECONDS=1,$monitor${EXTRA:+,$EXTRA}" \
    "$@") || { fail "$name" "sbatch refused"; return 1; }
  job_of[$name]=$id
}

solver=40  # seconds of every stand-in task: the 20 s start-up pause and about 20 samples
EXTRA= submit uneven $solver -N3 -n30 -t 3 "$bin/plain.sbatch"
EXTRA= submit cpus-per-task $solver -N2 -n3 -c6 -w zn01,zn03 -t 3 "$bin/plain.sbatch"
EXTRA= submit exclusive $solver --exclusive -c3 -w zn01,zn02 -t 3 "$bin/zol2_with_jobmonitor.sbatch"
# Two jobs on the same nodes, the second another user's, in one process table per node: each must
# count only its own solver, and the first must end when its own solver ends.
EXTRA= submit shared-first $solver -N2 --ntasks-per-node=2 -c2 -w zn01,zn02 -t 3 "$bin/plain.sbatch"
FOLDER=${folder_of[shared-first]} EXTRA=XDG_RUNTIME_DIR=/run/user/0 submit shared-second $((solver + 15)) \
  -N2 --ntasks-per-node=2 -c2 -w zn01,zn02 -t 3 --uid=nobody --gid=nogroup "$bin/plain.sbatch"
# A node whose table disappears for good: the run ends JOBMONITOR_NODE_TIMEOUT after the solver's end.
EXTRA=JOBMONITOR_NODE_TIMEOUT=10 submit silent-node $solver -N2 --ntasks-per-node=1 -w zn01,zn02 -t 3 "$bin/plain.sbatch"
# A solver that ends within the monitor's start-up pause: the script's safety net ends the monitor.
EXTRA=JOBMONITOR_NODE_TIMEOUT=5 submit safety-net 3 -N2 --ntasks-per-node=1 -t 3 "$bin/plain.sbatch"
EXTRA= submit array $solver --array=0-1 -N1 -n2 -o "$work/allocations/array/array_%a.out" -t 3 "$bin/plain.sbatch"
EXTRA= submit attached $((solver + 10)) -N3 -n7 -t 3 "$bin/solver_only.sbatch"

# Waits up to $2 seconds until the log $1 shows $3 report lines of a node; false when it never does.
wait_for_lines() {
  local deadline=$((SECONDS + $2)) lines
  until lines=$(grep -c '^IP: .* mf: ' "$1" 2>/dev/null) && ((lines >= $3)); do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

# Waits up to $2 seconds until job $1 runs.
wait_for_running() {
  local deadline=$((SECONDS + $2))
  until [[ $(squeue -h -j "$1" -o %t 2>/dev/null) == R ]]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

# The monitor attached from outside: a step of its own in the running job, started from this
# shell, which is no part of the job (no SLURM_* variables but the lab's configuration).
attached_dir=${folder_of[attached]}
if wait_for_running "${job_of[attached]}" 240; then
  (cd "$attached_dir" && env ZOL2_STAND_IN_TABLE="$attached_dir/table" JOBMONITOR_PROGRAM="$bin/jobmonitor.mpich" \
    srun --jobid="${job_of[attached]}" --overlap -N3 -n3 --ntasks-per-node=1 --mpi=pmi2 \
    "$bin/monitor_on_node.sh" 1 > "$attached_dir/attached-monitor.out" 2>&1) &
else
  fail attached "the job did not start within 4 minutes"
fi

# While both shared jobs sample: each has a metrics file of its own on every node, with its own
# job label and only its own two processes.
shared_dir=${folder_of[shared-first]}
if wait_for_running "${job_of[shared-second]}" 240 &&
  wait_for_lines "$shared_dir/jobmonitor-${job_of[shared-first]}/zol2_monitor.log" 120 10 &&
  wait_for_lines "$shared_dir/jobmonitor-${job_of[shared-second]}/zol2_monitor.log" 120 10; then
  for node in zn01 zn02; do
    for name in shared-first shared-second; do
      id=${job_of[$name]}
      prom=$shared_dir/metrics/$node/jobmonitor-$id.prom
      grep -q "^zol2_node_processes{slurm_job_id=\"$id\",node=\"$node\"} 2$" "$prom" 2>/dev/null ||
        fail "$name" "no metrics file of its own on $node with its 2 processes: $(ls "$shared_dir/metrics/$node")"
      grep -q "^zol2_node_expected_cores{slurm_job_id=\"$id\",node=\"$node\"} 4$" "$prom" 2>/dev/null ||
        fail "$name" "its metrics on $node do not expect 4 cores"
    done
  done
else
  fail shared-first "the two jobs did not sample side by side"
fi

# The silent node: once it has sampled, zn02's process table disappears for good; its stand-in
# task fails, and Slurm ends the solver's step on zn01 too.
silent_dir=${folder_of[silent-node]}
if wait_for_lines "$silent_dir/jobmonitor-${job_of[silent-node]}/zol2_monitor.log" 240 6; then
  rm -rf "$silent_dir/table/zn02"
else
  fail silent-node "no samples in time"
fi

# Waits for every job to leave the queue.
deadline=$((SECONDS + 480))
while [[ -n $(squeue -h -o %i) ]]; do
  if ((SECONDS > deadline)); then
    fail queue "jobs still in the queue after 8 minutes: $(squeue -h -o '%i %j %T %R' | tr '\n' ';')"
    scancel $(squeue -h -o %i)
    break
  fi
  sleep 1
done
wait  # the attached monitor's srun

# The statuses of job $1's monitor ranks 0 to $3 - 1 (in table folder $2), joined by spaces.
statuses() {
  local rank out=""
  for ((rank = 0; rank < $3; rank++)); do out+="$(cat "$2/status.$1.$rank" 2>/dev/null || echo none) "; done
  echo "${out% }"
}

# Checks case $1 (job $2, data folder $3, $4 ranks): how it ended ($5), its ranks' statuses ($6),
# no listing folder left, then its figures (the remaining arguments, for check_figures.py).
check_case() {
  local name=$1 id=$2 data=$3 ranks=$4 ended_by=$5 want=$6
  shift 6
  local dir=${folder_of[$name]}
  [[ -d $data ]] || { fail "$name" "no data folder $data"; return; }
  local json
  json=$(ls "$data"/zol2_monitor_*.json 2>/dev/null | head -1)
  [[ -n $json ]] || { fail "$name" "no summary file"; return; }
  grep -q "\"ended_by\": \"$ended_by\"" "$json" || fail "$name" "not ended by $ended_by: $(grep ended_by "$json")"
  local got
  got=$(statuses "$id" "$dir/table" "$ranks")
  [[ $got == "$want" ]] || fail "$name" "the ranks ended with status $got, not $want"
  compgen -G "/run/jobmonitor/slurm-$id*" > /dev/null && fail "$name" "its listing folder is left: $(compgen -G "/run/jobmonitor/slurm-$id*")"
  compgen -G "/tmp/jobmonitor-65534/slurm-$id*" > /dev/null && fail "$name" "its listing folder is left in /tmp"
  if (($#)); then
    echo "case $name (job $id):"
    python3 "$bin/check_figures.py" "$data" "$@" || fail "$name" "figures (above)"
  fi
  local prom
  prom=$(find "$dir/metrics" -name "jobmonitor-$id.prom*" 2>/dev/null)
  [[ -z $prom ]] || fail "$name" "its metrics files are left: $prom"
}

in_job() { echo "${folder_of[$1]}/jobmonitor-${job_of[$1]}"; }

# The expectations of job $2 of case $1 as its batch shell recorded them: <node>=<tasks x $3>.
batch_expectations() {
  local dir=${folder_of[$1]} id=$2 cpus=$3
  python3 - "$(scontrol show hostnames "$(cat "$dir/layout.$id.nodes")")" "$(cat "$dir/layout.$id.batch")" "$cpus" <<'PY'
import re, sys
counts = []
for m in re.finditer(r"(\d+)(?:\(x(\d+)\))?", sys.argv[2]):
    counts += [int(m.group(1))] * int(m.group(2) or 1)
print(" ".join(f"{n}={c * int(sys.argv[3])}" for n, c in zip(sys.argv[1].split(), counts)))
PY
}

check_case uneven "${job_of[uneven]}" "$(in_job uneven)" 3 solver_ended "0 0 0" zn01=12 zn02=12 zn03=6 --old 12
check_case cpus-per-task "${job_of[cpus-per-task]}" "$(in_job cpus-per-task)" 2 solver_ended "0 0" zn01=12 zn03=6 --old 12
check_case exclusive "${job_of[exclusive]}" "$(in_job exclusive)" 2 solver_ended "0 0" zn01=6 zn02=6 --old 12
check_case shared-first "${job_of[shared-first]}" "$(in_job shared-first)" 2 solver_ended "0 0" zn01=4:2 zn02=4:2
check_case shared-second "${job_of[shared-second]}" "$(in_job shared-second)" 2 solver_ended "0 0" zn01=4:2 zn02=4:2
# The first job's monitor ended with its own solver, while the second's still ran.
first_end=$(grep -o '"end_utc": "[^"]*"' "$(in_job shared-first)"/zol2_monitor_*.json 2>/dev/null | cut -d'"' -f4)
second_samples=$(grep -c ',node,' "$(in_job shared-second)"/zol2_monitor_*.csv 2>/dev/null)
first_samples=$(grep -c ',node,' "$(in_job shared-first)"/zol2_monitor_*.csv 2>/dev/null)
((${first_samples:-0} < ${second_samples:-0})) ||
  fail shared-first "its monitor ran as long as the second job's ($first_samples node rows against $second_samples; ended $first_end)"

# The silent node: status 4 on every rank, the node named, within the timeout after the solver's end.
check_case silent-node "${job_of[silent-node]}" "$(in_job silent-node)" 2 node_not_listing "4 4"
silent_out=${folder_of[silent-node]}/silent-node.out
grep -q 'jobmonitor: node zn02 (rank 1) has had no listing of its processes for 10 s or more' "$silent_out" ||
  fail silent-node "standard error does not name node zn02"
grep -q 'jobmonitor ended with status 4' "$silent_out" || fail silent-node "the script did not see status 4"
grep -q 'is asked to end' "$silent_out" && fail silent-node "the safety net had to end the monitor"
grep -q '^Average cluster factor:' "$silent_out" || fail silent-node "no summary on the console"

# The safety net: the monitor never saw the solver; the script ends it, with status 0.
check_case safety-net "${job_of[safety-net]}" "$(in_job safety-net)" 2 SIGTERM "0 0"
grep -q 'jobmonitor still runs after the solver.s end; it is asked to end' "${folder_of[safety-net]}/safety-net.out" ||
  fail safety-net "the script did not end the monitor"

# The array job: each task by <array job>_<task>, in its folder, the series and the summary.
array=${job_of[array]}
for task in 0 1; do
  data=${folder_of[array]}/jobmonitor-${array}_$task
  [[ -d $data ]] || { fail array "no folder jobmonitor-${array}_$task; $(ls "${folder_of[array]}" | tr '\n' ' ')"; continue; }
  grep -q "\"slurm_job_id\": \"${array}_$task\"" "$data"/zol2_monitor_*.json || fail array "task $task's summary is not ${array}_$task's"
  [[ $(tail -1 "$data"/zol2_monitor_*.csv) == *",${array}_$task" ]] || fail array "task $task's series rows do not end in ${array}_$task"
  echo "case array, task $task:"
  python3 "$bin/check_figures.py" "$data" "$(grep -o '"node": "zn0[0-9]"' "$data"/zol2_monitor_*.json | head -1 | cut -d'"' -f4)=2" ||
    fail array "task $task's figures (above)"
done

# The attached monitor: its folder in the current folder of the srun, the job's layout 3, 2, 2.
attached_data=$(ls -d "$attached_dir"/jobmonitor-"${job_of[attached]}".* 2>/dev/null | head -1)
if [[ -z $attached_data ]]; then
  fail attached "no folder jobmonitor-${job_of[attached]}.<step>; srun said: $(tail -3 "$attached_dir/attached-monitor.out")"
else
  check_case attached "${job_of[attached]}" "$attached_data" 3 solver_ended "0 0 0" \
    $(batch_expectations attached "${job_of[attached]}" 1)
  grep -q 'task layout cannot be learned' "$attached_dir/attached-monitor.out" && fail attached "the layout was not learned"
fi

# The layout the monitor learns from the controller is the batch shell's, in every job.
compared=0
for batch in "$work"/allocations/*/layout.*.batch; do
  [[ -e $batch ]] || continue
  controller=${batch%.batch}.controller
  [[ $(cat "$controller" 2>/dev/null) == "$(cat "$batch")" ]] ||
    fail layout "job ${batch##*layout.}: the batch shell has $(cat "$batch"), the controller gives $(cat "$controller" 2>/dev/null)"
  compared=$((compared + 1))
done
echo "layouts from the controller compared with the batch shell's: $compared jobs"
((compared >= 8)) || fail layout "only $compared jobs recorded their layouts"

if ((failures == 0)); then
  echo "jobmonitor in Slurm allocations: every case passed"
else
  for name in "${!folder_of[@]}"; do echo "case $name: ${folder_of[$name]}"; done
  exit 1
fi
