#!/bin/sh
# Replays the everyday path (stack files to exported maps, clicks and keys counted) and a whole
# analysis saved in one session and reopened in the next on the real windows under Xvfb with a
# window manager, as a user's desktop has one, and saves their screenshots into
# docs/screenshots/ (or the folder given).
# Usage: scripts/replay-everyday.sh [BUILD_DIR] [SHOTS_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shots=${2:-$here/docs/screenshots}
display=:$((90 + $$ % 9))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT INT TERM
wm=
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
mkdir -p "$shots"
for t in tst_everydaypath tst_analysisroundtrip; do
    DISPLAY=$display QT_QPA_PLATFORM=xcb TAVRIX_REPLAY_SHOTS=$shots \
        "$build/tests/replay/$t" 2>&1 | grep -v '^QDEBUG\|^Gridat save'
done
