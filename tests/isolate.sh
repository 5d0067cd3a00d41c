#!/bin/sh
# Runs a test in private IPC and mount namespaces with a private /tmp, so
# that the host-wide semaphore keys and files in /tmp it uses are its own:
# tests running in parallel cannot disturb each other and nothing on the
# machine is left changed.  Uses a user namespace when not root.
set -e
if [ "$(id -u)" = 0 ]; then
  exec unshare --ipc --mount --propagation private \
    sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' isolate "$@"
fi
exec unshare --user --map-root-user --ipc --mount --propagation private \
  sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' isolate "$@"
