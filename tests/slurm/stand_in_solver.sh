#!/usr/bin/env bash
# A stand-in for one solver task: a process "ZOL2.exe" in the fake process table of its node,
# $ZOL2_STAND_IN_TABLE/$SLURMD_NODENAME, for $1 seconds (default 8), and then ends. A SIGTERM or
# SIGINT ends it at once. Its entry is removed when it ends.
#
# Its CPU time grows with the wall clock at $ZOL2_STAND_IN_LOAD percent (default 90) of the
# task's CPUs (SLURM_CPUS_PER_TASK, 1 when unset), so that a task keeps exactly that share of its
# cores busy. The entry carries what the monitor tells a job's processes by: the user that runs
# the task and the job's SLURM_JOB_ID in its environment.
set -euo pipefail
seconds=${1:-8}
table=$ZOL2_STAND_IN_TABLE/$SLURMD_NODENAME
entry=$table/$$
tick=$(getconf CLK_TCK)
cpus=${SLURM_CPUS_PER_TASK:-1}
load=${ZOL2_STAND_IN_LOAD:-90}
mkdir -p "$entry"
trap 'rm -rf "$entry"; exit 0' EXIT
trap 'exit 0' TERM INT
printf 'C:\\ZOL 2018\\ZOL2.exe\0-batch\0' > "$entry/cmdline"
printf 'SLURM_JOB_ID=%s\0SLURMD_NODENAME=%s\0' "$SLURM_JOB_ID" "$SLURMD_NODENAME" > "$entry/environ"
printf 'Name:\tZOL2.exe\nUid:\t%d\t%d\t%d\t%d\nVmRSS:\t%d kB\n' "$(id -u)" "$(id -u)" "$(id -u)" "$(id -u)" 200000 \
  > "$entry/status"
# Microseconds of the wall clock.
now_us() { echo $((${EPOCHREALTIME/./})); }
start=$(now_us)
# Writes the stat file for CPU time $1 in clock ticks.
put() {
  printf '%d (ZOL2.exe) R 1 %d %d 0 -1 4194560 100 0 0 0 %d 0 0 0 20 0 1 0 1000 1000000 250\n' \
    $$ $$ $$ "$1" > "$entry/stat.new"
  mv "$entry/stat.new" "$entry/stat"
}
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  put $((($(now_us) - start) * tick * cpus * load / 100 / 1000000))
  sleep 0.5 &
  wait $!  # a signal ends the wait at once
done
