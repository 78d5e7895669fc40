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
mkdir -p "$shots"
for t in tst_everydaypath tst_analysisroundtrip; do
    TAVRIX_REPLAY_SHOTS=$shots "$here/scripts/with-desktop.sh" \
        "$build/tests/replay/$t" 2>&1 | grep -v '^QDEBUG\|^Gridat save'
done
