#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan, makes their seed corpora and
# runs each target for a bounded time. Usage: scripts/fuzz.sh [seconds per target]  (default 30)
# A longer hunt: scripts/fuzz.sh 3600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
build=${TAVRIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
work=${TAVRIX_FUZZ_WORK_DIR:-$build/corpus}
"$root/scripts/setup.sh" --ci
export CC=clang CXX=clang++ QT_QPA_PLATFORM=offscreen
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_BUILD_FUZZ=ON \
    -DTAVRIX_SANITIZE=address,undefined -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"
mkdir -p "$work"
"$build/fuzz/make_seeds" "$work"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
passed=0
failed=0
for target in "$build"/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$work/$name"
    mkdir -p "$corpus" "$work/$name-artifacts"
    echo "== $name: ${secs}s"
    if ! "$target" "$corpus" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
            -artifact_prefix="$work/$name-artifacts/" -print_final_stats=1 \
            >"$work/$name.log" 2>&1; then
        echo "!! $name failed; its log: $work/$name.log"
        tail -n 40 "$work/$name.log"
        status=1
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
    grep -E '^stat::number_of_executed_units' "$work/$name.log" | sed "s/^/   $name /" || true
done
echo "fuzz: $passed passed, $failed failed"
exit $status
