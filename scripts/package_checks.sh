#!/usr/bin/env bash
# Runs inside a fresh Debian 12 root (scripts/package_test.sh puts it there, with the packages in
# /root/packages and the README's checked blocks in /root/readme-<name>.sh): runs the README's
# install command and the administrator's dry run as they stand, installs the other packages
# with apt-get as an administrator would, checks the installed programs and man pages, removes
# the packages and checks that nothing of theirs is left.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd /root/packages
step() { printf '== %s (%d s in)\n' "$*" "$SECONDS"; }
fail() { printf 'package check failed: %s\n' "$*" >&2; exit 1; }
# A fault that leaves the other checks meaningful is reported at the end, with all of its kind.
late=()
later() { printf 'package check failed (reported again at the end): %s\n' "$*" >&2; late+=("$*"); }

# The README's blocks run verbatim as an administrator's root shell would run them, without
# questions: this root's apt answers yes and, as on a minimal node, installs no recommended
# packages (mpich's would bring a compiler).
printf 'APT::Get::Assume-Yes "true";\nAPT::Install-Recommends "false";\n' > /etc/apt/apt.conf.d/90package-test
apt-get update -q > /root/apt.log

step "the README's install command, on a bare node"
cat /root/readme-install.sh
bash -e /root/readme-install.sh >> /root/apt.log 2>&1 || { tail -30 /root/apt.log; fail "the README's install command"; }
for monitor in $(dpkg-query -W -f='${Package}\n' 'jobmonitor-*' 2>/dev/null | grep -v -- -common); do
  dpkg-query -W -f='${Status}' "$monitor" | grep -q "install ok installed" || continue
  dpkg-query -W -f='${Status}' jobmonitor-common | grep -q "install ok installed" ||
    fail "$monitor is installed without jobmonitor-common"
  [[ -x /usr/bin/mpiexec.${monitor#jobmonitor-} ]] || fail "$monitor is installed without its launcher"
done
[[ $(stat -c '%U %a' /var/lib/jobmonitor) == "root 755" ]] ||
  fail "/var/lib/jobmonitor is $(stat -c '%U %a' /var/lib/jobmonitor 2>&1), not root's with mode 755"

step "the README's dry run of the monitor"
cat /root/readme-admin-dry-run.sh
bash -e /root/readme-admin-dry-run.sh > /root/dry-run.txt 2>&1 || { cat /root/dry-run.txt; fail "the README's dry run"; }
# The block names its data folder; the log, the series and the summary are there.
dry=$(sed -n 's/.*JOBMONITOR_DATA_DIR=\([^ ]*\).*/\1/p' /root/readme-admin-dry-run.sh | head -1)
[[ -n $dry ]] || fail "the dry run's block sets no JOBMONITOR_DATA_DIR"
ls "$dry"/zol2_monitor_*.csv > /dev/null 2>&1 || fail "the dry run wrote no series in $dry"
ls "$dry"/zol2_monitor_*.json > /dev/null 2>&1 || fail "the dry run wrote no summary in $dry"
# The summary closes the log: its first line, a line per node and the cluster's average last.
awk '/^Number of samples [0-9]+, taken over /{ at = NR } END { exit !(at && NR - at <= 102) }' "$dry/zol2_monitor.log" &&
  [[ $(tail -n 1 "$dry/zol2_monitor.log") == "Average cluster factor: "* ]] ||
  { tail -n 20 "$dry/zol2_monitor.log"; fail "the dry run's log does not end with its summary"; }

step "installing the other packages"
# man reads the pages here; everything the programs need comes from the packages' dependencies.
apt-get install -q ./*.deb man-db >> /root/apt.log || { tail -30 /root/apt.log; fail "apt-get install"; }
packages=()
for deb in ./*.deb; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
version=$(dpkg-deb -f ./zol2-symmetrizer_*.deb Version)
for p in "${packages[@]}"; do printf '%s depends on: %s\n' "$p" "$(dpkg-query -W -f='${Depends}' "$p")"; done

step "--version and --help of every program"
notice="Copyright (c) 2026, the ZOL2 node tools authors
License BSD-3-Clause <https://opensource.org/licenses/BSD-3-Clause>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law."
for program in ZOL2_SYMMETRIZATION vfgen vfcheck jobmonitor jobmonitor.mpich jobmonitor.openmpi monplot \
               ZOL2_SYMMETRIZATION_MPI ZOL2_SYMMETRIZATION_MPI.mpich ZOL2_SYMMETRIZATION_MPI.openmpi \
               jobmonitor-fake-table jobmonitor-report; do
  shown=${program%%.*}
  text=$("$program" --version) || fail "$program --version ended with status $?"
  [[ $text == "$shown $version"* ]] || fail "$program --version: $text"
  [[ $(tail -n +2 <<< "$text") == "$notice" ]] || later "$program --version has not the copyright notice: $text"
  text=$("$program" --help) || fail "$program --help ended with status $?"
  [[ $text == "Usage: "*"$shown"* ]] || later "$program --help does not start with \"Usage: \": $(head -n 1 <<< "$text")"
done
[[ $(readlink -f /usr/bin/jobmonitor) == /usr/bin/jobmonitor.mpich ]] || fail "the alternative jobmonitor is not MPICH's"
[[ $(readlink -f /usr/bin/ZOL2_SYMMETRIZATION_MPI) == /usr/bin/ZOL2_SYMMETRIZATION_MPI.mpich ]] ||
  fail "the alternative ZOL2_SYMMETRIZATION_MPI is not MPICH's"

step "ZOL2_SYMMETRIZATION on a generated case"
mkdir -p /root/case
vfgen random --prefix /root/case/r --rows 2000 --per-row 20 --files 3 --seed 7 --perturbation 0.01 > /dev/null
ZOL2_SYMMETRIZATION /root/case/r 3 2 0 > /root/case/console.txt
[[ $(od -An -tx1 /root/case/r_sym.scratch | tr -d ' \n') == 0000000000005940 ]] || fail "no completion marker"
vfcheck --kind sym --max-closure 1e-5 --max-reciprocity 0 /root/case/r 3 > /dev/null || fail "vfcheck of the result"
for i in 0 1 2; do cp /root/case/r_sym_$i.scratch /root/case/single_sym_$i.scratch; done

step "ZOL2_SYMMETRIZATION_MPI of each MPI, two ranks on the same case"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
for mpi in mpich openmpi; do
  rm -f /root/case/r_sym*.scratch
  options=()
  [[ $mpi == openmpi ]] && options=(--oversubscribe)
  "mpiexec.$mpi" "${options[@]}" -n 2 "ZOL2_SYMMETRIZATION_MPI.$mpi" /root/case/r 3 1 0 > /root/case/console-$mpi.txt ||
    { cat /root/case/console-$mpi.txt; fail "ZOL2_SYMMETRIZATION_MPI.$mpi ended with status $?"; }
  [[ $(od -An -tx1 /root/case/r_sym.scratch | tr -d ' \n') == 0000000000005940 ]] || fail "no completion marker from $mpi"
  vfcheck --kind sym --max-closure 1e-5 --max-reciprocity 0 /root/case/r 3 > /dev/null || fail "vfcheck of $mpi's result"
  for i in 0 1 2; do
    cmp -s /root/case/r_sym_$i.scratch /root/case/single_sym_$i.scratch || fail "$mpi's file $i differs from one process's"
  done
done

step "jobmonitor of each MPI, one rank on a process table of its own"
run_monitor() {  # mpi
  local mpi=$1 dir=/root/monitor-$1
  mkdir -p "$dir/data" "$dir/temp" "$dir/proc/4242"
  chmod 700 "$dir/temp"
  echo "node0 2" > "$dir/data/nodes.txt"
  printf 'ZOL2.exe\0' > "$dir/proc/4242/cmdline"
  echo "4242 (ZOL2.exe) R 1 4242 4242 0 -1 4194560 100 0 0 0 500 0 0 0 20 0 1 0 1000 1000000 250" > "$dir/proc/4242/stat"
  printf 'Name:\tZOL2.exe\nUid:\t0\t0\t0\t0\nVmRSS:\t2048 kB\n' > "$dir/proc/4242/status"
  JOBMONITOR_DATA_DIR=$dir/data JOBMONITOR_TEMP_DIR=$dir/temp JOBMONITOR_PROC_ROOT=$dir/proc \
    "mpiexec.$mpi" -n 1 "jobmonitor.$mpi" 1 > "$dir/console.txt" 2>&1 &
  local run=$! waited=0
  until grep -q "Image Name: ZOL2.exe" "$dir/data/zol2_monitor.log" 2>/dev/null; do
    sleep 1
    ((++waited < 60)) || { kill "$run"; cat "$dir/console.txt"; fail "jobmonitor.$mpi listed nothing"; }
  done
  rm -r "$dir/proc/4242"  # the solver ends
  wait "$run" || { cat "$dir/console.txt"; fail "jobmonitor.$mpi ended with status $?"; }
  grep -q "^Number of samples " "$dir/data/zol2_monitor.log" || fail "jobmonitor.$mpi printed no summary"
  grep -q "^jobmonitor: the job's report is " "$dir/console.txt" || fail "jobmonitor.$mpi said no job's report"
  ls "$dir"/data/zol2_monitor_*_report.html > /dev/null || fail "jobmonitor.$mpi wrote no job's report"
}
run_monitor mpich &
mpich_run=$!
run_monitor openmpi
wait "$mpich_run"

step "monplot on the run's series"
series=$(ls /root/monitor-mpich/data/zol2_monitor_*.csv)
monplot "$series" -o /root/monitor-mpich/run.png > /dev/null || fail "monplot $series"
[[ $(stat -c %s /root/monitor-mpich/run.png) -gt 10000 ]] || fail "monplot drew an image of $(stat -c %s /root/monitor-mpich/run.png) bytes"

step "jobmonitor-report on the run's folder"
jobmonitor-report /root/monitor-mpich/data > /dev/null || fail "jobmonitor-report /root/monitor-mpich/data"
grep -q "^Verdict" "${series%.csv}_report.txt" || fail "jobmonitor-report wrote no verdict into ${series%.csv}_report.txt"
[[ -s ${series%.csv}_report.html ]] || fail "jobmonitor-report wrote no page"

step "the Slurm batch script and the Prometheus rules in each monitor package's documentation"
for mpi in mpich openmpi; do
  bash -n "/usr/share/doc/jobmonitor-$mpi/examples/zol2_with_jobmonitor.sbatch" ||
    fail "jobmonitor-$mpi has no readable examples/zol2_with_jobmonitor.sbatch"
  grep -q "record: zol2:cluster_efficiency:ratio" "/usr/share/doc/jobmonitor-$mpi/examples/jobmonitor.rules.yml" ||
    fail "jobmonitor-$mpi has no examples/jobmonitor.rules.yml"
done

step "every man page"
pages=$(dpkg -L "${packages[@]}" | grep '/man1/.*\.1\(\.gz\)\?$' | sort)
[[ $(wc -l <<< "$pages") -eq 10 ]] || fail "expected 10 man pages, found: $pages"
for page in $pages /usr/share/man/man1/jobmonitor.1.gz /usr/share/man/man1/ZOL2_SYMMETRIZATION_MPI.1.gz; do
  [[ $page == *.gz ]] || fail "$page is not compressed"
  text=$(man -l "$page" 2> /root/man-errors.txt | cat)
  [[ -s /root/man-errors.txt ]] && fail "man -l $page: $(cat /root/man-errors.txt)"
  [[ -n $text ]] || fail "man -l $page shows nothing"
done
# The sections every page has, in the usual order of their kind; the pages of programs that
# print results on the console also describe that output.
for page in $pages; do
  name=$(basename "$page" .1.gz)
  name=${name%.mpich}
  name=${name%.openmpi}
  headings=$(zcat "$page" | sed -n 's/^\.SH *//p' | tr -d '"')
  sections=(NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO")
  [[ $name == jobmonitor || $name == ZOL2_SYMMETRIZATION ]] && sections+=(OUTPUT)
  missing=()
  for section in "${sections[@]}"; do
    grep -qx "$section" <<< "$headings" || missing+=("$section")
  done
  ((${#missing[@]} == 0)) || later "$page has no section $(printf '"%s" ' "${missing[@]}")"
done

step "removing the packages"
files=$(dpkg -L "${packages[@]}" | sort -u)
apt-get purge -q "${packages[@]}" >> /root/apt.log || fail "apt-get purge"
left=()
while read -r path; do
  [[ -n $path && ( -f $path || -L $path ) ]] && left+=("$path")
done <<< "$files"
# The data folder goes too: it is empty here (dpkg keeps it only while it holds a user's files).
for path in /usr/bin/jobmonitor /usr/share/man/man1/jobmonitor.1.gz /etc/alternatives/jobmonitor \
            /etc/alternatives/jobmonitor.1.gz /var/lib/dpkg/alternatives/jobmonitor \
            /usr/bin/ZOL2_SYMMETRIZATION_MPI /usr/share/man/man1/ZOL2_SYMMETRIZATION_MPI.1.gz \
            /etc/alternatives/ZOL2_SYMMETRIZATION_MPI /etc/alternatives/ZOL2_SYMMETRIZATION_MPI.1.gz \
            /var/lib/dpkg/alternatives/ZOL2_SYMMETRIZATION_MPI /var/lib/jobmonitor; do
  [[ -e $path || -L $path ]] && left+=("$path")
done
for p in "${packages[@]}"; do
  [[ -e /usr/share/doc/$p ]] && left+=("/usr/share/doc/$p")
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "not-installed" || [[ -z $(dpkg-query -W "$p" 2>/dev/null) ]] ||
    left+=("package state of $p: $(dpkg-query -W -f='${Status}' "$p")")
done
(( ${#left[@]} == 0 )) || fail "left behind: ${left[*]}"
if ((${#late[@]})); then
  printf 'package check failed: %s\n' "${late[@]}" >&2
  exit 1
fi
step "all package checks passed"
