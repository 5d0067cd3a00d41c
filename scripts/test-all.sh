#!/bin/sh
# Every suite CI can run, each in a build tree of its own, one after the
# other (or only the parts named):
#   plain  ./scripts/test.sh: the whole suite, fuzz corpus replays included
#   asan   the suite under AddressSanitizer + UBSan (build-asan), Demo.* left
#          out (the demo's clean build is the plain suite's)
#   tsan   the thread suites under ThreadSanitizer (build-tsan)
#   32     ./scripts/test.sh --32: the whole suite for i386 (build-i386),
#          Demo.* left out
# Prints each part's result and its build and test times; exits non-zero
# when a part failed (the others still run).
#
#   ./scripts/test-all.sh [plain] [asan] [tsan] [32]
cd "$(dirname "$0")/.." || exit 1
[ $# -gt 0 ] || set -- plain asan tsan 32
jobs=$(nproc 2>/dev/null || echo 2)
failed=""

sanitized() { # <dir> <sanitizers> <ctest args...>
  dir=$1 san=$2
  shift 2
  mkdir -p "$dir"
  t0=$(date +%s)
  if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTFC_SANITIZE="$san" &&
         cmake --build "$dir"; } >"$dir/build.log" 2>&1; then
    tail -40 "$dir/build.log" >&2
    echo "vtfc: the $san build failed (whole output in $dir/build.log)" >&2
    return 1
  fi
  t1=$(date +%s)
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure "$@" >"$dir/test.log" 2>&1
  rc=$?
  t2=$(date +%s)
  grep -E '^[0-9]+% tests passed|^The following tests|^[[:space:]]+[0-9]+ - ' "$dir/test.log"
  echo "vtfc: $san: build $((t1 - t0)) s, tests $((t2 - t1)) s"
  return $rc
}

for part in "$@"; do
  echo "vtfc: == $part"
  t0=$(date +%s)
  case $part in
    plain) ./scripts/test.sh ;;
    asan) sanitized build-asan address,undefined -E 'Demo\.' ;;
    tsan) sanitized build-tsan thread -R 'ThreadStress|HxThreads' ;;
    32) ./scripts/test.sh --32 -E 'Demo\.' ;;
    *) echo "test-all.sh: unknown part $part (plain, asan, tsan, 32)" >&2; exit 2 ;;
  esac
  rc=$?
  echo "vtfc: $part: $([ $rc = 0 ] && echo passed || echo FAILED) in $(($(date +%s) - t0)) s"
  [ $rc = 0 ] || failed="$failed $part"
done
if [ -n "$failed" ]; then
  echo "vtfc: failed:$failed" >&2
  exit 1
fi
