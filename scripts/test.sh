#!/bin/sh
# Builds everything and runs the whole test suite.  Prints the progress and
# the summary; a failing test's output is shown in full.  Arguments go to
# ctest (for example -R Vtfcli).  With --32 first: the same for the host's
# 32-bit user space (i386), in ./build-i386 (scripts/build.sh --32).
set -e
cd "$(dirname "$0")/.."
if [ "${1:-}" = --32 ]; then
  shift
  ./scripts/build.sh --32
  build=${VTFC_BUILD_DIR:-build-i386}
else
  ./scripts/build.sh
  build=${VTFC_BUILD_DIR:-build}
fi
if [ -f "$build/isolation.txt" ]; then
  echo "vtfc: no private namespaces for the isolated tests ($(cat "$build/isolation.txt"));"
  echo "      they run one at a time against the host's own semaphore keys and /tmp files,"
  echo "      and each removes what it created."
fi
cd "$build"
rc_file=.test-rc
rm -f "$rc_file"
{ ctest --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" "$@" 2>&1; echo $? >"$rc_file"; } | awk '
  # Passed tests and their start lines are counted, not printed; anything
  # else (failures with their output, skipped tests, the summary) is
  # printed as it comes.
  function progress(q) {
    if (!open) { printf "vtfc: testing:"; open = 1 }
    printf " %d%%", q; fflush()
  }
  function line(s) {
    if (open) { printf "\n"; open = 0 }
    print s
  }
  BEGIN { progress(0) }
  /^ *Start +[0-9]+: / { next }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed / {
    split($1, a, "/"); f = a[1] + 0; t = a[2] + 0
    if (t > 0) { q = int(f * 10 / t) * 10; if (q > shown) { progress(q); shown = q } }
    next
  }
  /^Test project / { next }
  /^$/ { next }
  { line($0) }
  END { if (open) printf "\n" }'
rc=$(cat "$rc_file" 2>/dev/null || echo 1)
rm -f "$rc_file"
exit "$rc"
