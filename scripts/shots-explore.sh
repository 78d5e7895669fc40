#!/bin/sh
# Screenshots of the LCF window before any reference (pixel and region spectra, the energy
# slider, PCA, clusters, two clusters fitted as references) under Xvfb with a window manager,
# into docs/screenshots/ (or the folder given).
# Usage: scripts/shots-explore.sh [BUILD_DIR] [SHOTS_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shots=${2:-$here/docs/screenshots}
mkdir -p "$shots"
TAVRIX_EXPLORE_SHOTS=$shots "$here/scripts/with-desktop.sh" --size 1920x1200 \
    "$build/tests/explore/tst_explorewindow" screenshots 2>&1 | grep -v '^QDEBUG'
