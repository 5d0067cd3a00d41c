#!/bin/sh
# The multi-process soak: sixteen processes through one simulator daemon,
# ROUNDS rounds each (default 100) of load, open, properties, VPD, NVRAM,
# flash reads, event enable and drain while events are injected, and close;
# in every tenth round one process is killed with SIGKILL inside a long
# flash read.  Then checks that no semaphore is taken, every shared-database
# slot is free or held by a live process, no process read an event twice
# and the daemon has no session left; prints the figures and exits 0 when
# every check held.  The suite runs a short form (tests/ship_soak_test.cpp).
#
#   ./scripts/soak.sh [ROUNDS [PROCESSES]]
#
# Runs in private namespaces (tests/isolate.sh) like the isolated suites.
set -e
cd "$(dirname "$0")/.."
rounds=${1:-100}
procs=${2:-16}
./scripts/build.sh vtfc_soak soak_worker vtfcsimd vt_scaled_sleep
build=${VTFC_BUILD_DIR:-build}
exec tests/isolate.sh "$build/tests/vtfc_soak" --rounds "$rounds" --procs "$procs" \
  --vtfcsimd "$build/sim/vtfcsimd" --worker "$build/tests/soak_worker" \
  --preload "$build/tests/libvt_scaled_sleep.so" --timeout-s 7200
