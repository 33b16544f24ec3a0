#!/bin/sh
# Runs a test program in an IPC namespace of its own, so that the shared-memory segments it and
# its chronyd make can never be a real server's (ntpd and chronyd may hold any unit from 0 to
# 255), and end with it, however the test ends. As root the namespace needs nothing more; without
# root, a user namespace that maps the caller to root in it. Where neither can be had, the
# program runs as it is and its tests that need the namespace skip, saying why
# (SIGCLK_PRIVATE_IPC=1 is set only inside one).
if unshare --ipc true 2>/dev/null; then
  SIGCLK_PRIVATE_IPC=1 exec unshare --ipc -- "$@"
fi
if unshare --user --map-root-user --ipc true 2>/dev/null; then
  SIGCLK_PRIVATE_IPC=1 exec unshare --user --map-root-user --ipc -- "$@"
fi
exec "$@"
