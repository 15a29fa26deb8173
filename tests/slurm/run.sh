#!/usr/bin/env bash
# The Slurm stage of the test command: starts the lab (lab.sh) in a folder of its own under /tmp,
# runs the programs' cases under it, and ends the lab's daemons by the pids it started. As root.
#
#   tests/slurm/run.sh <MPICH build> <Open MPI build>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mpich_build=$(cd "$1" && pwd)
openmpi_build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/zol2-slurm.XXXXXX)
chmod 755 "$work"
lab_up() {
  local started=$SECONDS
  "$here/lab.sh" start "$work/lab"
  echo "Slurm lab up in $((SECONDS - started)) s: $work/lab"
}
lab_down() {
  local stopping=$SECONDS
  "$here/lab.sh" stop "$work/lab"
  echo "Slurm lab stopped in $((SECONDS - stopping)) s"
}
# Runs every case; stops after the monitor's when a daemon of the lab has ended meanwhile.
run_cases() {
  local status=0
  "$here/monitor_cases.sh" "$work" "$mpich_build" "$openmpi_build" || status=1
  ((status == 0)) || "$here/lab.sh" alive "$work/lab" || return 1
  "$here/allocation_cases.sh" "$work" "$mpich_build" || status=1
  ((status == 0)) || "$here/lab.sh" alive "$work/lab" || return 1
  "$here/symmetrizer_cases.sh" "$work" "$mpich_build" "$openmpi_build" || status=1
  return "$status"
}

lab_up
trap lab_down EXIT
status=0
run_cases || status=1
# Debian's slurmd has been seen to abort on a heap corruption of its own (in its host-list code)
# while several jobs start at once. Then the node goes down, its jobs are requeued and the cases
# fail for a reason of the lab, not of ours: once, the lab is started afresh and every case runs
# again. A daemon that is alive after failed cases proves a failure of ours.
if ((status != 0)) && ! "$here/lab.sh" alive "$work/lab"; then
  echo "Slurm stage: a daemon of the lab ended during the cases (its log and any core file are in $work/first-lab/log);"
  echo "Slurm stage: the lab is started afresh and every case runs once more"
  lab_down
  mv "$work/lab" "$work/first-lab"
  for folder in cases allocations symmetrizer; do [[ -e $work/$folder ]] && mv "$work/$folder" "$work/first-$folder"; done
  lab_up
  status=0
  run_cases || status=1
fi
if ((status == 0)) && [[ -z ${ZOL2_SLURM_KEEP:-} ]]; then
  rm -rf "$work"/{cases,allocations,symmetrizer,first-cases,first-allocations,first-symmetrizer}
fi
exit "$status"
