#!/bin/sh
# Runs a command on a desktop of its own: Xvfb with the openbox window manager, as a user's
# desktop has one (DISPLAY and QT_QPA_PLATFORM=xcb set for it); both end with the command.
# Usage: scripts/with-desktop.sh [--size WxH] COMMAND [ARG...]
set -eu
size=1920x1080
if [ "${1:-}" = "--size" ]; then
    size=$2
    shift 2
fi
display=:$((80 + $$ % 19))
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT INT TERM
wm=
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$@"
