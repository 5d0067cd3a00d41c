#!/bin/sh
# Configures and builds the project into ./build (or $VTFC_BUILD_DIR):
# every target, or only the targets named as arguments.  Prints one line
# per step with the build's progress; the tools' own output goes to
# build.log in the build directory and is shown only when a step fails.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of parallel jobs.
# A first argument picks another build, each in a directory of its own
# (or $VTFC_BUILD_DIR):
#   --32    the host's 32-bit user space (i386) into ./build-i386, with
#           cmake/i386-linux-gnu.cmake, after installing the i386 packages
#           it needs (deps.sh --32) and unpacking Debian's 32-bit SNIA
#           loader into the build directory;
#   --asan  AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan;
#   --tsan  ThreadSanitizer into ./build-tsan.
# $VTFC_CMAKE_ARGS: further arguments for the configure step.
set -e
cd "$(dirname "$0")/.."
extra=""
case "${1:-}" in
  --32)
    shift
    build=${VTFC_BUILD_DIR:-build-i386}
    ./scripts/deps.sh --32
    mkdir -p "$build"
    loader=$(./scripts/hbaapi-i386.sh "$build/deps")
    extra="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/i386-linux-gnu.cmake -DVTFC_HBAAPI_LOADER=$loader"
    ;;
  --asan)
    shift
    ./scripts/deps.sh
    build=${VTFC_BUILD_DIR:-build-asan}
    extra="-DVTFC_SANITIZE=address,undefined"
    ;;
  --tsan)
    shift
    ./scripts/deps.sh
    build=${VTFC_BUILD_DIR:-build-tsan}
    extra="-DVTFC_SANITIZE=thread"
    ;;
  *)
    ./scripts/deps.sh
    build=${VTFC_BUILD_DIR:-build}
    ;;
esac
mkdir -p "$build"
log="$build/build.log"

# shellcheck disable=SC2086 # $extra and $VTFC_CMAKE_ARGS are lists of arguments
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $extra ${VTFC_CMAKE_ARGS:-} \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "vtfc: configuring $build failed" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  what="$*"
  set -- --target "$@"
else
  what="everything"
fi
printf 'vtfc: building %s in %s:' "$what" "$build"
rc_file="$build/.build-rc"
rm -f "$rc_file"
{ cmake --build "$build" "$@" 2>&1; echo $? >"$rc_file"; } | tee -a "$log" | awk '
  /^\[[0-9]+\/[0-9]+\]/ {
    s = substr($1, 2); split(s, a, "/"); f = a[1] + 0; t = a[2] + 0
    if (t > 0) { q = int(f * 4 / t) * 25; if (q > shown) { printf " %d%%", q; shown = q; fflush() } }
  }
  END { if (!shown) printf " up to date"; printf "\n" }'
rc=$(cat "$rc_file" 2>/dev/null || echo 1)
rm -f "$rc_file"
if [ "$rc" != 0 ]; then
  # From the first failed step on, in full.
  if grep -q '^FAILED: ' "$log"; then
    sed -n '/^FAILED: /,$p' "$log" >&2
  else
    cat "$log" >&2
  fi
  echo "vtfc: the build failed (whole output in $log)" >&2
  exit 1
fi
