#!/bin/sh
# Screenshots of the LCF window before any reference (pixel and region spectra, the energy
# slider, PCA, clusters, two clusters fitted as references) under Xvfb with a window manager,
# into docs/screenshots/ (or the folder given).
# Usage: scripts/shots-explore.sh [BUILD_DIR] [SHOTS_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shots=${2:-$here/docs/screenshots}
display=:$((80 + $$ % 9))
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT INT TERM
wm=
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
mkdir -p "$shots"
DISPLAY=$display QT_QPA_PLATFORM=xcb TAVRIX_EXPLORE_SHOTS=$shots \
    "$build/tests/explore/tst_explorewindow" screenshots 2>&1 | grep -v '^QDEBUG'
