#!/usr/bin/env bash
# Installs what is missing, builds Tavrix and starts it; arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${TAVRIX_BUILD_DIR:-$root/build}/app/tavrix" "$@"
