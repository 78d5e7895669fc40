#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format).
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" --ci
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/tavrix-format.$$; then
    grep -E '^[^ ].*(warning|error):' /tmp/tavrix-format.$$ | cut -d: -f1 | sort -u | sed 's/^/needs clang-format: /'
    rm -f /tmp/tavrix-format.$$
    echo "format: run scripts/check-format.sh --fix"
    exit 1
fi
rm -f /tmp/tavrix-format.$$
echo "format: ${#files[@]} files clean"
