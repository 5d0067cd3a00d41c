#!/bin/sh
# Builds the benchmarks (bench/, -DVTFC_BENCH=ON, in build-bench or
# $VTFC_BENCH_DIR) and runs them: each case pairs the library's path with
# the same driver requests issued straight through the management channel,
# in process and through vtfcsimd, and the summary at the end gives every
# ratio.  Five rounds by default (the summary shows their medians); other
# arguments go to the benchmark (for example --benchmark_filter=inproc/
# or --no-daemon).  The run uses its own /tmp and semaphore keys
# (tests/isolate.sh), so it leaves nothing on the machine and cannot
# disturb test runs beside it.
set -e
cd "$(dirname "$0")/.."
dir=${VTFC_BENCH_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTFC_BENCH=ON >/dev/null
cmake --build "$dir" -j"${VTFC_BENCH_JOBS:-4}" --target vtfc_bench
rounds=${VTFC_BENCH_ROUNDS:-5}
exec ./tests/isolate.sh "$dir/bench/vtfc_bench" --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true "$@"
