#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt (and, with --ci, packages-ci.txt; with
# --bench, packages-bench.txt) that are not installed yet. Quiet and quick when everything is present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
for arg in "$@"; do
    case $arg in
    --ci) lists+=("$here/packages-ci.txt") ;;
    --bench) lists+=("$here/packages-bench.txt") ;;
    esac
done
missing=()
for pkg in $(grep -hv '^\s*#' "${lists[@]}"); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
