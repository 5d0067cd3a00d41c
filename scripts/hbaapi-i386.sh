#!/bin/sh
# Debian's 32-bit SNIA HBA API loader (libhbaapi2:i386) for the 32-bit
# suite, unpacked into DIR rather than installed: the package puts the
# loader in /usr/lib like its amd64 build, so installing it would remove
# the amd64 libhbaapi2 and libhbaapi-dev the 64-bit build uses.  Prints the
# loader's path (DIR/usr/lib/libHBAAPI.so.2).  Needs the i386 package lists
# (deps.sh --32 adds the architecture).
#   scripts/hbaapi-i386.sh DIR
set -e
dir=${1:?usage: hbaapi-i386.sh DIR}
loader="$dir/libhbaapi2-i386/usr/lib/libHBAAPI.so.2"
if [ ! -f "$loader" ]; then
  mkdir -p "$dir/download"
  log="$dir/download.log"
  if ! (cd "$dir/download" && apt-get download -q libhbaapi2:i386) >"$log" 2>&1; then
    cat "$log" >&2
    echo "hbaapi-i386.sh: cannot download libhbaapi2:i386 (is the i386 architecture added? scripts/deps.sh --32)" >&2
    exit 1
  fi
  dpkg-deb -x "$dir"/download/libhbaapi2_*_i386.deb "$dir/libhbaapi2-i386"
fi
abs=$(cd "$(dirname "$loader")" && pwd)/$(basename "$loader")
echo "$abs"
