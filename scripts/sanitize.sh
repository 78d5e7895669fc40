#!/usr/bin/env bash
# Builds with clang and runs the whole test suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the tests labelled "threads" under ThreadSanitizer.
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
"$root/scripts/setup.sh" --ci
export CC=clang CXX=clang++ QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

configure() { # dir sanitizers
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_SANITIZE="$2" \
        -DTAVRIX_BUILD_BENCH=OFF >/dev/null
}

if [ "$what" = all ] || [ "$what" = asan ]; then
    configure "$root/build-asan" address,undefined
    cmake --build "$root/build-asan" -j "$jobs"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")
fi
if [ "$what" = all ] || [ "$what" = tsan ]; then
    configure "$root/build-tsan" thread
    # only the threaded tests (and what they run) are built: the rest never runs under TSan
    targets=$(cd "$root/build-tsan" && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p')
    [ -n "$targets" ] || { echo "sanitize: no tests labelled threads" >&2; exit 1; }
    # shellcheck disable=SC2086
    cmake --build "$root/build-tsan" -j "$jobs" --target $targets
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp
    (cd "$root/build-tsan" && ctest --output-on-failure -L threads -j "$jobs")
fi
