#!/usr/bin/env bash
# A stand-in for one solver task: a process "ZOL2.exe" in the fake process table of its node,
# $ZOL2_STAND_IN_TABLE/$SLURMD_NODENAME, that keeps half a core busy for $1 seconds (default 8)
# and then ends. A SIGTERM or SIGINT ends it at once. Its entry is removed when it ends.
set -euo pipefail
seconds=${1:-8}
table=$ZOL2_STAND_IN_TABLE/$SLURMD_NODENAME
entry=$table/$$
tick=$(getconf CLK_TCK)
mkdir -p "$entry"
trap 'rm -rf "$entry"; exit 0' EXIT
trap 'exit 0' TERM INT
# Writes the entry for CPU time $1 in clock ticks.
put() {
  printf 'C:\\ZOL 2018\\ZOL2.exe\0-batch\0' > "$entry/cmdline.new"
  printf '%d (ZOL2.exe) R 1 %d %d 0 -1 4194560 100 0 0 0 %d 0 0 0 20 0 1 0 1000 1000000 250\n' \
    $$ $$ $$ "$1" > "$entry/stat.new"
  printf 'Name:\tZOL2.exe\nUid:\t0\t0\t0\t0\nVmRSS:\t%d kB\n' 200000 > "$entry/status.new"
  for f in cmdline stat status; do mv "$entry/$f.new" "$entry/$f"; done
}
ticks=0
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  put "$ticks"
  sleep 0.5 &
  wait $!  # a signal ends the wait at once
  ticks=$((ticks + tick / 4))
done
