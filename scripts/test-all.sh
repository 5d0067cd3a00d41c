#!/bin/sh
# Runs the suites named (default: all four), one after the other, each in a
# build tree of its own (scripts/suite.sh):
#   plain  the whole suite, the replay of every fuzz corpus included (./build;
#          unsanitized when asan is among the parts, sanitized otherwise)
#   asan   the whole suite under AddressSanitizer + UBSan (./build-asan),
#          Demo.* left out (the demo's clean build is the plain suite's)
#   tsan   the thread suites under ThreadSanitizer (./build-tsan)
#   32     the whole suite for i386 (./build-i386), Demo.* left out
# Every part runs even when one before it failed.  Ends with each part's
# result and times; exits non-zero when a part failed.
#
#   ./scripts/test-all.sh [plain] [asan] [tsan] [32]
cd "$(dirname "$0")/.." || exit 1
[ $# -gt 0 ] || set -- plain asan tsan 32
for part in "$@"; do
  case $part in
    plain | asan | tsan | 32) ;;
    *) echo "test-all.sh: unknown part $part (plain, asan, tsan, 32)" >&2; exit 2 ;;
  esac
done
# With the ASan+UBSan suite among the parts, the plain tree's fuzz corpus
# replays run unsanitized: the sanitized tree replays every corpus too.
case " $* " in
  *" asan "*) VTFC_SANITIZE_REPLAYS=OFF ;;
  *) VTFC_SANITIZE_REPLAYS=ON ;;
esac
export VTFC_SANITIZE_REPLAYS
summary=""
failed=""
t0=$(date +%s)
for part in "$@"; do
  echo "vtfc: == $part"
  log=$(mktemp)
  ./scripts/suite.sh "$part" | tee "$log"
  last=$(tail -n 1 "$log")
  rm -f "$log"
  case $last in
    "vtfc: $part: passed"*) ;;
    *) failed="$failed $part" ;;
  esac
  summary="$summary$last
"
done
echo "vtfc: == summary ($(($(date +%s) - t0)) s in all)"
printf '%s' "$summary"
if [ -n "$failed" ]; then
  echo "vtfc: failed:$failed" >&2
  exit 1
fi
