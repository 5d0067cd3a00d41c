#!/bin/sh
# Installs the Debian packages the build and the tests need, when run as
# root on a machine that lacks some of them; says what it installs and why,
# one line each.  Prints nothing when everything is there.
set -e
# package|why
PKGS='cmake|build system
g++|C++ compiler
ninja-build|build tool cmake drives
pkg-config|finds installed libraries
libgtest-dev|GoogleTest, the test framework
libgmock-dev|GoogleMock, matchers for the tests
libhbaapi-dev|the SNIA HBA API header (hbaapi.h) and loader (libHBAAPI) for vtfc-hbalist and the loader test
nlohmann-json3-dev|JSON for the simulator host descriptions and the CLI
libcli11-dev|command-line parser of vtfcli and vtfcsimd
util-linux|unshare, flock, ipcs and setpriv for the isolated tests
ipxe-qemu|real option ROMs the tests read
help2man|builds the man pages from the --help texts
sg3-utils|sg_inq, sg_vpd and sg_luns check what vtfcli scsi and luns decode
gcc-multilib|32-bit build of the vendor API header (record layouts)
libbenchmark-dev|Google Benchmark, for the benchmarks (scripts/bench.sh)'
# --32: also what the 32-bit (i386) build and suite need.  Debian's 32-bit
# SNIA loader is not among them: scripts/hbaapi-i386.sh unpacks it into
# the build directory, as installing libhbaapi2:i386 would remove the amd64
# libhbaapi2 and libhbaapi-dev.
bits32=""
if [ "${1:-}" = --32 ]; then
  bits32=1
  PKGS="$PKGS
g++-multilib|32-bit target of the C++ compiler
libgtest-dev:i386|GoogleTest for the 32-bit suite
libgmock-dev:i386|GoogleMock for the 32-bit suite"
fi
missing=""
lines=""
nl='
'
IFS_SAVE=$IFS
IFS=$nl
for row in $PKGS; do
  p=${row%%|*}
  why=${row#*|}
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
    lines="$lines$(printf '  %-20s %s' "$p" "$why")$nl"
  fi
done
IFS=$IFS_SAVE
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "deps.sh: these packages are missing (run as root to install them):" >&2
  printf '%s' "$lines" >&2
  exit 1
fi
echo "vtfc: installing Debian packages:"
printf '%s' "$lines"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if [ -n "$bits32" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "vtfc: adding Debian's i386 architecture (dpkg --add-architecture i386)"
    dpkg --add-architecture i386
  fi
  # What apt would do, first: never remove a package (other builds on this
  # machine use the amd64 ones).
  if ! { apt-get update -q && apt-get install -s -q $missing; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "deps.sh: apt-get cannot install the 32-bit packages" >&2
    exit 1
  fi
  if grep -q '^Remv ' "$log"; then
    echo "deps.sh: installing$missing would remove:" >&2
    grep '^Remv ' "$log" | sed 's/^Remv /  /' >&2
    rm -f "$log"
    echo "deps.sh: not installing; install the packages by hand once that is safe" >&2
    exit 1
  fi
fi
if ! { apt-get update -q && apt-get install -y -q $missing; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "deps.sh: package installation failed" >&2
  exit 1
fi
rm -f "$log"
