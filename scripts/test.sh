#!/bin/sh
# The test command (README; .ci/run runs it).  Builds and runs, one after
# the other, every suite CI runs, each in a build tree of its own:
#   plain  the whole suite, the replay of every fuzz corpus included (./build)
#   asan   the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#          (./build-asan)
# Each part prints its progress, a failing test's output in full and its
# build and test times (scripts/suite.sh); every part runs even when one
# before it failed, and the exit status is 0 only when all passed.
# The thread sanitizer's suites and the 32-bit suite: scripts/test-all.sh.
#
#   ./scripts/test.sh                 every part above
#   ./scripts/test.sh CTEST-ARGS...   the plain suite alone, with those
#                                     ctest arguments (for example -R Vtfcli)
#   ./scripts/test.sh --32 [ARGS...]  the 32-bit suite alone (./build-i386)
cd "$(dirname "$0")/.." || exit 1
if [ "${1:-}" = --32 ]; then
  shift
  exec ./scripts/suite.sh 32 "$@"
fi
if [ $# -gt 0 ]; then
  exec ./scripts/suite.sh plain "$@"
fi
exec ./scripts/test-all.sh plain asan
