#!/bin/sh
# Builds one suite's tree and runs its tests: prints the progress and the
# summary, and a failing test's output in full; ends with one line giving
# the part, passed or FAILED, and its build and test times.
#
#   ./scripts/suite.sh PART [ctest arguments...]
#
#   plain  ./build: the whole suite, the replay of every fuzz corpus included
#          (under ASan+UBSan unless VTFC_SANITIZE_REPLAYS=OFF)
#   asan   ./build-asan: the whole suite under AddressSanitizer and
#          UndefinedBehaviorSanitizer, Demo.* left out (the demo's clean
#          build is the plain suite's)
#   tsan   ./build-tsan: the thread suites under ThreadSanitizer
#   32     ./build-i386: the whole suite for the host's 32-bit user space
#          (i386), Demo.* left out
#
# $VTFC_BUILD_DIR overrides the directory.  The exit status is 0 when the
# part built and every test passed.
set -e
cd "$(dirname "$0")/.."
part=${1:?"usage: suite.sh plain|asan|tsan|32 [ctest arguments...]"}
shift
case $part in
  plain) flag="" dir=build targets=""
         VTFC_CMAKE_ARGS="${VTFC_CMAKE_ARGS:-} -DVTFC_SANITIZE_REPLAYS=${VTFC_SANITIZE_REPLAYS:-ON}"
         export VTFC_CMAKE_ARGS ;;
  asan) flag=--asan dir=build-asan targets=""; set -- -E 'Demo\.' "$@"
        LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
        export LSAN_OPTIONS ;;
  # Only the two thread suites are built (the other suites' CTest entries
  # say "not built" and are left out by the name filter).
  tsan) flag=--tsan dir=build-tsan targets="thread_stress_test hx_threads_test"
        set -- -R 'ThreadStress|HxThreads' "$@" ;;
  32) flag=--32 dir=build-i386 targets=""; set -- -E 'Demo\.' "$@" ;;
  *) echo "suite.sh: unknown part $part (plain, asan, tsan, 32)" >&2; exit 2 ;;
esac
build=${VTFC_BUILD_DIR:-$dir}
export VTFC_BUILD_DIR="$build"

t0=$(date +%s)
# shellcheck disable=SC2086 # $flag and $targets are lists of words
if ! ./scripts/build.sh $flag $targets; then
  echo "vtfc: $part: FAILED (the build) after $(($(date +%s) - t0)) s"
  exit 1
fi
t1=$(date +%s)
if [ -f "$build/isolation.txt" ]; then
  echo "vtfc: no private namespaces for the isolated tests ($(cat "$build/isolation.txt"));"
  echo "      they run one at a time against the host's own semaphore keys and /tmp files,"
  echo "      and each removes what it created."
fi
rc_file="$build/.test-rc"
rm -f "$rc_file"
{ ctest --test-dir "$build" --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" "$@" 2>&1
  echo $? >"$rc_file"; } | awk -v part="$part" '
  # Passed tests and their start lines are counted, not printed; anything
  # else (failures with their output, skipped tests, the summary) is
  # printed as it comes.
  function progress(q) {
    if (!open) { printf "vtfc: testing %s:", part; open = 1 }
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
  /^Internal ctest changing into directory/ { next }
  /^$/ { next }
  { line($0) }
  END { if (open) printf "\n" }'
rc=$(cat "$rc_file" 2>/dev/null || echo 1)
rm -f "$rc_file"
t2=$(date +%s)
echo "vtfc: $part: $([ "$rc" = 0 ] && echo passed || echo FAILED) (build $((t1 - t0)) s, tests $((t2 - t1)) s)"
exit "$rc"
