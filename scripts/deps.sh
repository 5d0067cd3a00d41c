#!/bin/sh
# Installs the Debian packages the build and the tests need (when run as
# root on a machine that lacks them).
set -e
PKGS="cmake g++ ninja-build pkg-config libgtest-dev libgmock-dev libhbaapi-dev \
nlohmann-json3-dev libcli11-dev util-linux ipxe-qemu"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "deps.sh: missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q $missing >/dev/null
