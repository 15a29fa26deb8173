#!/usr/bin/env bash
# Checks the packages of dist/: first lintian on each (any error fails, warnings are shown), then
# installs them into a fresh Debian 12 root, as an administrator would, and checks them there
# (scripts/package_checks.sh): the README's install command and the administrator's dry run of the
# monitor, verbatim, as the blocks after the lines "<!-- checked: install -->" and
# "<!-- checked: admin-dry-run -->" of README.md stand; every program's --version and --help,
# ZOL2_SYMMETRIZATION on a generated case, ZOL2_SYMMETRIZATION_MPI of each MPI with two ranks on
# the same case, jobmonitor of each MPI for one rank on a process table of its own, monplot on that
# run's series, and every man page with man -l and its sections. Then it removes the packages and
# checks that nothing of theirs is left behind.
#
# The fresh root (debootstrap --variant=minbase bookworm) is made once and kept, with the packages
# apt downloads, in $ZOL2_ROOT_CACHE (default /var/cache/zol2-node-tools); every run works on a
# copy of it in /var/tmp. Runs as root; scripts/package.sh makes dist/ first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
cache=${ZOL2_ROOT_CACHE:-/var/cache/zol2-node-tools}
mirror=http://deb.debian.org/debian
"$root/scripts/setup.sh" debootstrap

# Prints the fenced code block that follows the line "<!-- checked: <name> -->" of README.md
# (blank lines may stand between), without its fences; fails with a message when there is none.
readme_block() {  # name
  awk -v marker="<!-- checked: $1 -->" '
    { sub(/[ \t\r]+$/, "") }
    state == 0 && $0 == marker { state = 1; next }
    state == 1 && $0 == "" { next }
    state == 1 && /^[ \t]*```/ { state = 2; next }
    state == 1 { exit }
    state == 2 && /^[ \t]*```/ { state = 3; exit }
    state == 2 { print; lines++ }
    END { exit !(state == 3 && lines > 0) }' "$root/README.md" ||
    { echo "package_test: README.md has no line \"<!-- checked: $1 -->\" followed by a fenced code block" >&2; return 1; }
}
install_block=$(readme_block install)
dry_run_block=$(readme_block admin-dry-run)

shopt -s nullglob
debs=("$dist"/*.deb)
(( ${#debs[@]} == 8 )) || { echo "package_test: expected 8 packages in $dist, found ${#debs[@]}" >&2; exit 1; }

# lintian as Debian's archive would run it: an error fails, warnings are shown. (It says it would
# rather not run as root; that line is left out.)
echo "== lintian on ${#debs[@]} packages"
lintian_status=0
lintian_report=$(lintian --fail-on error --no-cfg "${debs[@]}" 2>&1) || lintian_status=$?
grep -v "^running with root privileges" <<< "$lintian_report" || true
((lintian_status == 0)) || { echo "package_test: lintian reports errors (E:) or could not check" >&2; exit 1; }

mkdir -p "$cache/apt-archives/partial"
if [[ ! -x $cache/bookworm/usr/bin/apt-get ]]; then
  rm -rf "$cache/bookworm.new"
  debootstrap --variant=minbase bookworm "$cache/bookworm.new" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log"; exit 1; }
  rm -rf "$cache/bookworm"
  mv "$cache/bookworm.new" "$cache/bookworm"
fi

work=$(mktemp -d /var/tmp/zol2-package-test.XXXXXX)

# A plain install from source names no folder of the build machine either.
cmake --install "$root/build-package" --prefix "$work/install" > /dev/null
if grep -rl -e "$root" "$work/install"; then
  echo "package_test: the files above name the build machine's folder $root" >&2
  exit 1
fi
fresh=$work/root
mounts=()
finish() {
  local status=$?
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" || umount -l "${mounts[i]}"; done
  if ((status == 0)); then rm -rf "$work"; else echo "package_test: failed; the root is kept in $fresh" >&2; fi
  exit $status
}
trap finish EXIT
cp -a "$cache/bookworm" "$fresh"
mount_in() {  # mount arguments..., mount point inside the root
  local point=${*: -1}
  mkdir -p "$point"
  mount "$@"
  mounts+=("$point")
}
mount_in -t proc proc "$fresh/proc"
# The MPI libraries read the machine's processors and network interfaces there, as on any node.
mount_in -t sysfs sysfs "$fresh/sys"
mount_in --bind /dev "$fresh/dev"
mount_in --bind /dev/pts "$fresh/dev/pts"
mount_in -t tmpfs tmpfs "$fresh/dev/shm"
mount_in --bind "$cache/apt-archives" "$fresh/var/cache/apt/archives"
# The host's name service settings, those it has: a fresh machine may have no /etc/hosts.
for file in /etc/resolv.conf /etc/hosts; do
  [[ -e $file ]] && cp "$file" "$fresh/etc/"
done
mkdir -p "$fresh/root/packages"
cp "${debs[@]}" "$fresh/root/packages/"
cp "$root/scripts/package_checks.sh" "$fresh/root/"
printf '%s\n' "$install_block" > "$fresh/root/readme-install.sh"
printf '%s\n' "$dry_run_block" > "$fresh/root/readme-admin-dry-run.sh"

chroot "$fresh" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash /root/package_checks.sh
