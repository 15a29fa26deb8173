#!/usr/bin/env bash
# A real Slurm on this machine for the tests: Debian's munged, slurmctld and three slurmd, each
# simulating a node of its own on the loopback address, everything under one folder (key,
# sockets, configuration, state, spools, logs, pid files). Needs root and the Debian packages
# munge, slurmctld, slurmd and slurm-client (scripts/setup.sh installs them).
#
#   tests/slurm/lab.sh start <folder>   start the lab; <folder>/env holds what clients export
#   tests/slurm/lab.sh stop <folder>    end the daemons this lab started, by their pid files
#   tests/slurm/lab.sh alive <folder>   status 0 when every daemon of the lab still runs
#
# The nodes, all in the one partition `lab`, declare their CPUs whatever the machine has
# (slurmd runs with config_overrides), so that several small jobs run side by side and layouts
# over nodes of different sizes can be tried:
#
#   zn01  12 CPUs
#   zn02  12 CPUs
#   zn03   6 CPUs
#
# A client runs `source <folder>/env` first (SLURM_CONF, the munge socket). Give every srun,
# salloc and sbatch a time limit or --immediate, as a job that asks for more waits for ever.
# A start that fails names the daemon and shows the end of its log, ends what it had started and
# ends with status 1.
set -euo pipefail

nodes=(zn01 zn02 zn03)
declare -A cpus_of=([zn01]=12 [zn02]=12 [zn03]=6)

# Prints a TCP port on the loopback address that nothing listens on.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $2 seconds for the command $1 to succeed; false when it never does.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

start() {
  local dir=$1
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  rm -rf "${dir:?}"/{munge,etc,state,spool,log,run,tmp}
  mkdir -p "$dir"/{munge,etc,state,log,run}
  chmod 755 "$dir" "$dir/munge"  # munged wants its socket folder open to all for reading
  for node in "${nodes[@]}"; do mkdir -p "$dir/spool/$node" "$dir/tmp/$node"; done
  chmod 1777 "$dir/tmp" "$dir"/tmp/*  # jobs of any user keep their pmix files here

  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  launch "$dir" munged "$dir/run/munged.pid" "$dir/log/munged.log" \
    munged --force --socket="$dir/munge/munge.socket.2" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed"
  wait_for "test -S '$dir/munge/munge.socket.2'" 10 ||
    give_up "$dir" "munged made no socket in 10 s" "$dir/log/munged.log"

  local ctld_port host
  ctld_port=$(free_port)
  host=$(hostname -s)
  {
    echo "ClusterName=zol2lab"
    echo "SlurmctldHost=$host(127.0.0.1)"
    echo "SlurmctldPort=$ctld_port"
    echo "SlurmUser=root"
    echo "SlurmdUser=root"
    echo "AuthType=auth/munge"
    echo "AuthInfo=socket=$dir/munge/munge.socket.2"
    echo "CredType=cred/munge"
    echo "StateSaveLocation=$dir/state"
    echo "SlurmdSpoolDir=$dir/spool/%n"
    echo "SlurmctldPidFile=$dir/run/slurmctld.pid"
    echo "SlurmdPidFile=$dir/run/slurmd-%n.pid"
    echo "SlurmctldLogFile=$dir/log/slurmctld.log"
    echo "SlurmdLogFile=$dir/log/slurmd-%n.log"
    echo "TmpFS=$dir/tmp/%n"
    # No systemd and no cgroup v2 here: processes are tracked through /proc.
    echo "ProctrackType=proctrack/linuxproc"
    echo "TaskPlugin=task/none"
    echo "JobAcctGatherType=jobacct_gather/linux"
    echo "AccountingStorageType=accounting_storage/none"
    echo "MpiDefault=pmi2"
    echo "SlurmdParameters=config_overrides"
    echo "SelectType=select/cons_tres"
    echo "SelectTypeParameters=CR_CPU"
    echo "SchedulerType=sched/backfill"
    echo "ReturnToService=2"
    echo "KillOnBadExit=1"
    echo "KillWait=10"
    echo "MinJobAge=300"
    echo "InactiveLimit=0"
    echo "SlurmctldTimeout=30"
    echo "SlurmdTimeout=30"
    echo "MessageTimeout=10"
    echo "SchedulerParameters=sched_interval=1"
    for node in "${nodes[@]}"; do
      echo "NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 Port=$(free_port) CPUs=${cpus_of[$node]} State=UNKNOWN"
    done
    echo "PartitionName=lab Nodes=$(IFS=,; echo "${nodes[*]}") Default=YES MaxTime=10 State=UP"
  } > "$dir/etc/slurm.conf"
  {
    echo "export SLURM_CONF=$dir/etc/slurm.conf"
    echo "export SLURM_LAB=$dir"
  } > "$dir/env"
  export SLURM_CONF=$dir/etc/slurm.conf

  launch "$dir" slurmctld "$dir/run/slurmctld.pid" "$dir/log/slurmctld.log" slurmctld -f "$SLURM_CONF"
  local node
  for node in "${nodes[@]}"; do
    launch "$dir" "slurmd of $node" "$dir/run/slurmd-$node.pid" "$dir/log/slurmd-$node.log" \
      slurmd -f "$SLURM_CONF" -N "$node"
  done
  # Ready once every node takes jobs (idle, not drained). A daemon that has ended ends the start,
  # also when its node had registered before.
  local deadline=$((SECONDS + 30)) down logs
  while true; do
    [[ -n $(lab_pid "$dir/run/slurmctld.pid" "$dir") ]] ||
      give_up "$dir" "slurmctld has ended" "$dir/log/slurmctld.log"
    for node in "${nodes[@]}"; do
      [[ -n $(lab_pid "$dir/run/slurmd-$node.pid" "$dir") ]] ||
        give_up "$dir" "the slurmd of $node has ended" "$dir/log/slurmd-$node.log"
    done
    [[ $(sinfo -h -N -o %t 2>/dev/null | grep -cx idle) == "${#nodes[@]}" ]] && break
    if ((SECONDS >= deadline)); then
      sinfo -N >&2 || true
      down=()
      logs=("$dir/log/slurmctld.log")
      for node in "${nodes[@]}"; do
        [[ $(sinfo -h -N -n "$node" -o %t 2>/dev/null) == idle ]] && continue
        down+=("$node")
        logs+=("$dir/log/slurmd-$node.log")
      done
      give_up "$dir" "nodes not up after 30 s: ${down[*]}" "${logs[@]}"
    fi
    sleep 0.2
  done
}

# Starts daemon $2 of the lab in $1 by the command $5...: it must return status 0 and its pid file
# $3 must name a live process of the lab within 10 s; else gives up with the end of its log $4.
launch() {
  local dir=$1 name=$2 pid_file=$3 log=$4
  shift 4
  "$@" || give_up "$dir" "$name did not start (status $?)" "$log"
  wait_for "[[ -n \$(lab_pid '$pid_file' '$dir') ]]" 10 ||
    give_up "$dir" "$name did not start (no live process in $pid_file)" "$log"
}

# Ends a failed start of the lab in $1: prints why ($2) and the last lines of each log file that
# follows, ends every daemon the lab has started (by their pid files), and exits with status 1.
give_up() {
  local dir=$1 why=$2 log
  shift 2
  echo "lab: $why" >&2
  for log in "$@"; do
    if [[ -s $log ]]; then
      echo "lab: the last lines of $log:" >&2
      tail -n 5 "$log" | sed 's/^/    /' >&2
    else
      echo "lab: $log is empty or missing" >&2
    fi
  done
  stop "$dir"
  echo "lab: the daemons it had started are ended" >&2
  exit 1
}

# The process id in pid file $1 when that process is this lab's daemon still (its command line
# names the lab's folder $2); nothing when it has ended, so that a pid the system gave to another
# process since is never signalled.
lab_pid() {
  local file=$1 dir=$2 pid
  [[ -s $file ]] || return 0
  pid=$(cat "$file")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ -r /proc/$pid/cmdline ]] || return 0
  tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -qF -- "$dir" && echo "$pid"
  return 0
}

# Ends the lab daemon whose id is in pid file $1 (lab folder $3) and waits up to $2 seconds for it.
end_by_pid_file() {
  local file=$1 pid
  pid=$(lab_pid "$file" "$3")
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  wait_for "! kill -0 $pid" "$2" || kill -KILL "$pid" 2>/dev/null || true
}

# Status 0 when every daemon of the lab in $1 still runs; else names the ones that ended.
alive() {
  local dir=$1 file status=0
  for file in "$dir"/run/munged.pid "$dir"/run/slurmctld.pid "$dir"/run/slurmd-*.pid; do
    if [[ -z $(lab_pid "$file" "$dir") ]]; then
      echo "lab: $(basename "$file" .pid) has ended" >&2
      status=1
    fi
  done
  return "$status"
}

# The processes that carry this lab's configuration in their environment: its daemons' step
# daemons and the jobs' tasks. After a normal run none is left; after a slurmd that died, its
# steps and their tasks run on without it.
# This script and the shells that started it (a shell that sourced the lab's env carries it too)
# are left out.
lab_processes() {
  local dir=$1 environ pid ancestors=" " p=$$
  while [[ $p =~ ^[0-9]+$ ]] && ((p > 1)); do
    ancestors+="$p "
    p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null)
  done
  for environ in /proc/[0-9]*/environ; do
    pid=$(basename "$(dirname "$environ")")
    [[ $ancestors == *" $pid "* ]] && continue
    grep -qzx -- "SLURM_CONF=$dir/etc/slurm.conf" "$environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

stop() {
  local dir=$1 file left
  for file in "$dir"/run/slurmd-*.pid; do end_by_pid_file "$file" 10 "$dir"; done
  end_by_pid_file "$dir/run/slurmctld.pid" 10 "$dir"
  end_by_pid_file "$dir/run/munged.pid" 5 "$dir"
  left=$(lab_processes "$dir")
  if [[ -n $left ]]; then
    echo "lab: ending $(wc -w <<< "$left") process(es) of this lab's jobs left behind: $(tr '\n' ' ' <<< "$left")" >&2
    kill -TERM $left 2>/dev/null || true
    sleep 2
    left=$(lab_processes "$dir")
    [[ -z $left ]] || kill -KILL $left 2>/dev/null || true
  fi
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  alive) alive "$2" ;;
  *) echo "usage: $0 start|stop|alive <folder>" >&2; exit 2 ;;
esac
