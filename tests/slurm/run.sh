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
started=$SECONDS
"$here/lab.sh" start "$work/lab"
echo "Slurm lab up in $((SECONDS - started)) s: $work/lab"
trap 'stopping=$SECONDS; "$here/lab.sh" stop "$work/lab"; echo "Slurm lab stopped in $((SECONDS - stopping)) s"' EXIT
status=0
"$here/monitor_cases.sh" "$work" "$mpich_build" "$openmpi_build" || status=1
"$here/symmetrizer_cases.sh" "$work" "$mpich_build" "$openmpi_build" || status=1
if ((status == 0)) && [[ -z ${ZOL2_SLURM_KEEP:-} ]]; then rm -rf "$work/cases" "$work/symmetrizer"; fi
exit "$status"
