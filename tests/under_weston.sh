#!/usr/bin/env bash
# Runs a command as a client of a private headless Wayland compositor (weston), on Qt's Wayland
# platform: under_weston.sh COMMAND [ARGUMENTS...]
set -u
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=brimtide-test QT_QPA_PLATFORM=wayland
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston=$!
for _ in $(seq 200); do
    [ -S "$runtime/$WAYLAND_DISPLAY" ] && break
    sleep 0.05
done
[ -S "$runtime/$WAYLAND_DISPLAY" ] || { echo "the compositor did not start"; cat "$runtime/weston.log"; exit 1; }
"$@"
