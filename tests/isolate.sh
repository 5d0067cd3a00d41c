#!/bin/sh
# Runs a test in private IPC and mount namespaces with a private /tmp, so
# that the host-wide semaphore keys and files in /tmp it uses are its own:
# tests running in parallel cannot disturb each other and nothing on the
# machine is left changed.  Uses a user namespace when not root.
#
# When the build or source tree itself lies under /tmp, its top directory
# is bound into the private /tmp so the test still finds its files.
set -e
here=$(cd "$(dirname "$0")" && pwd)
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
if [ "$(id -u)" = 0 ]; then
  exec unshare --ipc --mount --propagation private sh -c "$script" isolate "$keep" "$stage" "$@"
fi
exec unshare --user --map-root-user --ipc --mount --propagation private \
  sh -c "$script" isolate "$keep" "$stage" "$@"
