#!/bin/sh
# Runs a test in private IPC and mount namespaces with a private /tmp, so
# that the host-wide semaphore keys and files in /tmp it uses are its own:
# tests running in parallel cannot disturb each other and nothing on the
# machine is left changed.  Uses a user namespace when not root.
#
# When the build or source tree itself lies under /tmp, its top directory
# is bound into the private /tmp so the test still finds its files.
#
# Listing a suite's tests (--gtest_list_tests, as test discovery does) runs
# no test and needs no namespace: it runs directly.
#
# Where the namespaces cannot be had (a container without CAP_SYS_ADMIN, a
# chroot whose / is not a mount point) or VTFC_NO_NAMESPACES=1 is set, the
# test runs against the host's own names instead: one such test at a time
# on the host (an flock on /tmp itself, which every such run sees and
# nobody has to create or remove), and afterwards the semaphore sets and
# files of the library that were not there before are removed.
#
#   isolate.sh PROGRAM [ARGS...]   run one test program
#   isolate.sh --probe             exit 0 when the namespaces can be had,
#                                  else print why on stdout and exit 1
set -e
here=$(cd "$(dirname "$0")" && pwd)

for a in "$@"; do
  [ "$a" = --gtest_list_tests ] && exec "$@"
done

keep=""
for p in "$1" "$PWD" "$here"; do
  case "$p" in
    /tmp/?*)
      top=$(printf '%s\n' "$p" | cut -d/ -f3)
      case " $keep " in *" $top "*) ;; *) keep="$keep $top" ;; esac
      ;;
  esac
done
# A directory outside /tmp to hold the host's /tmp while the private one
# is mounted (only inside the new mount namespace).
stage=""
for d in /mnt /srv /opt /media /home; do
  [ -d "$d" ] && { stage=$d; break; }
done
script='
  keep=$1; stage=$2; shift 2
  if [ -n "$keep" ]; then
    [ -n "$stage" ] || { echo "isolate.sh: no staging directory" >&2; exit 1; }
    mount --bind /tmp "$stage"
  fi
  mount -t tmpfs tmpfs /tmp
  for top in $keep; do
    mkdir -p "/tmp/$top"
    mount --bind "$stage/$top" "/tmp/$top"
  done
  [ -n "$keep" ] && umount -l "$stage"
  exec "$@"'

in_namespaces() {
  if [ "$(id -u)" = 0 ]; then
    unshare --ipc --mount --propagation private sh -c "$script" isolate "$keep" "$stage" "$@"
  else
    unshare --user --map-root-user --ipc --mount --propagation private \
      sh -c "$script" isolate "$keep" "$stage" "$@"
  fi
}

# Why the namespaces cannot be used, or nothing when they can.
refusal() {
  if [ "${VTFC_NO_NAMESPACES:-0}" != 0 ]; then
    echo "VTFC_NO_NAMESPACES=$VTFC_NO_NAMESPACES is set"
    return
  fi
  command -v unshare >/dev/null 2>&1 || { echo "unshare is not installed"; return; }
  why=$(in_namespaces true 2>&1) && return
  printf '%s\n' "${why:-unshare failed}" | head -n 1
}

# The host-wide names the library and the CLI create: the semaphore keys
# 829, 980 and 819, the shared database, the log file and the CLI's lock.
SEM_KEYS="0x0000033d 0x000003d4 0x00000333"
FILES="/tmp/vtnative_shared.dat /usr/lib/libvthxp.log /tmp/vtfcli.lock"

present() {
  out=""
  keys=$(ipcs -s 2>/dev/null | awk 'NR > 3 && NF >= 2 { print $1 }')
  for k in $SEM_KEYS; do
    case " $(echo $keys) " in *" $k "*) out="$out sem:$k" ;; esac
  done
  for f in $FILES; do
    [ -e "$f" ] && out="$out file:$f"
  done
  echo "$out"
}

# Runs the test against the host's names and removes what it created.
direct() {
  before=$(present)
  rc=0
  "$@" || rc=$?
  for n in $(present); do
    case " $before " in *" $n "*) continue ;; esac
    case "$n" in
      sem:*) ipcrm -S "${n#sem:}" 2>/dev/null || true ;;
      file:*) rm -f "${n#file:}" ;;
    esac
  done
  return $rc
}

if [ "$1" = --probe ]; then
  why=$(refusal)
  [ -z "$why" ] && exit 0
  echo "$why"
  exit 1
fi

why=$(refusal)
if [ -z "$why" ]; then
  in_namespaces "$@"
  exit $?
fi
echo "isolate.sh: no private namespaces ($why): running against the host's own names, one test at a time" >&2
if [ "${VTFC_ISOLATE_HELD:-0}" = 1 ]; then
  # Run from a test that already holds the lock (the wrapper's own test).
  direct "$@"
  exit $?
fi
exec 9</tmp
flock 9
export VTFC_ISOLATE_HELD=1
direct "$@" 9<&-
