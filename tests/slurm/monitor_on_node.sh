#!/usr/bin/env bash
# Starts the jobmonitor program $JOBMONITOR_PROGRAM on a simulated node of the lab: the node's own
# fake process table ($ZOL2_STAND_IN_TABLE/$SLURMD_NODENAME, the stand-in solver's), the node's
# own metrics folder $ZOL2_STAND_IN_METRICS/<node> when that variable is set, and records
# the program's exit status in $ZOL2_STAND_IN_TABLE/status.<job>.<rank>. A stop signal to this
# script is passed on to the program, as if the script were the program itself.
rank=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-${SLURM_PROCID:-x}}}
# The node: srun's SLURMD_NODENAME, but MPICH's mpiexec hands every rank its own environment, the
# batch shell's node included; it names the rank's node in MPIR_CVAR_CH3_INTERFACE_HOSTNAME.
node=${MPIR_CVAR_CH3_INTERFACE_HOSTNAME:-$SLURMD_NODENAME}
export JOBMONITOR_PROC_ROOT=$ZOL2_STAND_IN_TABLE/$node
# Each simulated node has a metrics folder of its own, as each real node has its node exporter's.
[[ -n ${ZOL2_STAND_IN_METRICS:-} ]] && export JOBMONITOR_TEXTFILE_DIR=$ZOL2_STAND_IN_METRICS/$node
"$JOBMONITOR_PROGRAM" "$@" &
program=$!
trap 'kill -TERM "$program" 2>/dev/null' TERM
trap 'kill -INT "$program" 2>/dev/null' INT
status=
until [[ -n $status ]]; do
  wait "$program"
  status=$?
  kill -0 "$program" 2>/dev/null && status=  # the wait ended for a signal to this script
done
# A wait cut short by a signal to this script gives 128 + the signal even when the program ends
# right after it: the program's own status is asked for once more (127: it was had already).
wait "$program" 2>/dev/null
last=$?
((last == 127)) || status=$last
echo "$status" > "$ZOL2_STAND_IN_TABLE/status.$SLURM_JOB_ID.$rank"
exit "$status"
