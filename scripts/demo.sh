#!/bin/sh
# Builds what the listing needs (library, stand-in of the platform's
# management library, simulator daemon, vtfcli; no test suite) and lists
# the adapter ports of the simulated demo host.  Arguments go to
# `vtfcli list` (for example --json).
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh vtfcli vtfcsimd
build=${VTFC_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
echo
"$build/tools/vtfcli/vtfcli" list "$@"
echo
echo "vtfcli is $build/tools/vtfcli/vtfcli (the simulator daemon: $build/sim/vtfcsimd)."
echo "To run both by name in this shell:"
echo "  export PATH=\"$build/tools/vtfcli:$build/sim:\$PATH\""
