#!/usr/bin/env bash
# Runs inside a fresh Debian 12 root (scripts/package_test.sh puts it there, with the packages in
# /root/packages): installs the packages with apt-get as an administrator would, checks the
# installed programs and man pages, removes the packages and checks that nothing of theirs is left.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd /root/packages
step() { printf '== %s\n' "$*"; }
fail() { printf 'package check failed: %s\n' "$*" >&2; exit 1; }

step "installing the packages"
apt-get update -q > /root/apt.log
# The launchers of both MPIs, man and ssh (Open MPI's launcher wants it) are the administrator's
# own tools here; everything the programs need comes from the packages' dependencies.
apt-get install -y -q --no-install-recommends ./*.deb mpich openmpi-bin openssh-client man-db >> /root/apt.log ||
  { tail -30 /root/apt.log; fail "apt-get install"; }
packages=()
for deb in ./*.deb; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
version=$(dpkg-deb -f ./zol2-symmetrizer_*.deb Version)
for p in "${packages[@]}"; do printf '%s depends on: %s\n' "$p" "$(dpkg-query -W -f='${Depends}' "$p")"; done

step "--version and --help of every program"
for program in ZOL2_SYMMETRIZATION vfgen vfcheck jobmonitor jobmonitor.mpich jobmonitor.openmpi monplot \
               ZOL2_SYMMETRIZATION_MPI ZOL2_SYMMETRIZATION_MPI.mpich ZOL2_SYMMETRIZATION_MPI.openmpi; do
  shown=${program%%.*}
  text=$("$program" --version) || fail "$program --version ended with status $?"
  [[ $text == "$shown $version"* ]] || fail "$program --version: $text"
  text=$("$program" --help) || fail "$program --help ended with status $?"
  [[ $text == *"$shown"* ]] || fail "$program --help: $text"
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
}
run_monitor mpich &
mpich_run=$!
run_monitor openmpi
wait "$mpich_run"

step "monplot on the run's series"
series=$(ls /root/monitor-mpich/data/zol2_monitor_*.csv)
monplot "$series" -o /root/monitor-mpich/run.png > /dev/null || fail "monplot $series"
[[ $(stat -c %s /root/monitor-mpich/run.png) -gt 10000 ]] || fail "monplot drew an image of $(stat -c %s /root/monitor-mpich/run.png) bytes"

step "the Slurm batch script and the Prometheus rules in each monitor package's documentation"
for mpi in mpich openmpi; do
  bash -n "/usr/share/doc/jobmonitor-$mpi/examples/zol2_with_jobmonitor.sbatch" ||
    fail "jobmonitor-$mpi has no readable examples/zol2_with_jobmonitor.sbatch"
  grep -q "record: zol2:cluster_efficiency:ratio" "/usr/share/doc/jobmonitor-$mpi/examples/jobmonitor.rules.yml" ||
    fail "jobmonitor-$mpi has no examples/jobmonitor.rules.yml"
done

step "every man page"
pages=$(dpkg -L "${packages[@]}" | grep '/man1/.*\.1\(\.gz\)\?$' | sort)
[[ $(wc -l <<< "$pages") -eq 8 ]] || fail "expected 8 man pages, found: $pages"
for page in $pages /usr/share/man/man1/jobmonitor.1 /usr/share/man/man1/ZOL2_SYMMETRIZATION_MPI.1; do
  text=$(man -l "$page" 2> /root/man-errors.txt | cat)
  [[ -s /root/man-errors.txt ]] && fail "man -l $page: $(cat /root/man-errors.txt)"
  grep -q "EXIT STATUS" <<< "$text" || fail "man -l $page shows no EXIT STATUS"
done

step "removing the packages"
files=$(dpkg -L "${packages[@]}" | sort -u)
apt-get purge -y -q "${packages[@]}" >> /root/apt.log || fail "apt-get purge"
left=()
while read -r path; do
  [[ -n $path && ( -f $path || -L $path ) ]] && left+=("$path")
done <<< "$files"
for path in /usr/bin/jobmonitor /usr/share/man/man1/jobmonitor.1 /etc/alternatives/jobmonitor \
            /etc/alternatives/jobmonitor.1 /var/lib/dpkg/alternatives/jobmonitor \
            /usr/bin/ZOL2_SYMMETRIZATION_MPI /usr/share/man/man1/ZOL2_SYMMETRIZATION_MPI.1 \
            /etc/alternatives/ZOL2_SYMMETRIZATION_MPI /etc/alternatives/ZOL2_SYMMETRIZATION_MPI.1 \
            /var/lib/dpkg/alternatives/ZOL2_SYMMETRIZATION_MPI; do
  [[ -e $path || -L $path ]] && left+=("$path")
done
for p in "${packages[@]}"; do
  [[ -e /usr/share/doc/$p ]] && left+=("/usr/share/doc/$p")
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "not-installed" || [[ -z $(dpkg-query -W "$p" 2>/dev/null) ]] ||
    left+=("package state of $p: $(dpkg-query -W -f='${Status}' "$p")")
done
(( ${#left[@]} == 0 )) || fail "left behind: ${left[*]}"
step "all package checks passed"
