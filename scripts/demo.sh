#!/bin/sh
# Builds everything and lists the adapter ports of the simulated demo host.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./build/tools/vtfcli/vtfcli list "$@"
