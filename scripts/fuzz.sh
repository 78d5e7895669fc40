#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan, UBSan) and runs them side by side, each from
# its seeds and its kept corpus in fuzz/corpus/<target>/, for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target] [--merge]   (default 30; a longer hunt: 3600)
# --merge folds what the run reached back into fuzz/corpus/ (minimised). At most
# TAVRIX_FUZZ_JOBS targets run at once (default: all); TAVRIX_FUZZ_TARGETS="fuzz_a fuzz_b" runs
# only those; TAVRIX_FUZZ_SKIP="fuzz_a" leaves those out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=30
merge=0
for arg in "$@"; do
    case $arg in
    --merge) merge=1 ;;
    *) secs=$arg ;;
    esac
done
build=${TAVRIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
work=${TAVRIX_FUZZ_WORK_DIR:-$build/corpus}
kept=$root/fuzz/corpus
"$root/scripts/setup.sh" --ci
export CC=clang CXX=clang++ QT_QPA_PLATFORM=offscreen
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_BUILD_FUZZ=ON \
    -DTAVRIX_SANITIZE=address,undefined -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"
mkdir -p "$work"
"$build/fuzz/make_seeds" "$work"
# A smaller quarantine of freed memory than the sanitizer's 256 MB: over a long hunt of small
# inputs its freed blocks of every size took the resident size past the limit below (1 GB after
# ten minutes, with 26 MB in use), which no input of ours did.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The memory guard plays a machine whose whole budget stays below the limits below, so any
# allocation the guard does not cover shows up as a finding.
export TAVRIX_AVAILABLE_MEMORY=${TAVRIX_AVAILABLE_MEMORY:-400000000}
limits=(-malloc_limit_mb=512 -rss_limit_mb=1024 -timeout=10)

targets=()
for target in "$build"/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    if [ -n "${TAVRIX_FUZZ_TARGETS:-}" ] && ! grep -qw "$(basename "$target")" <<<"$TAVRIX_FUZZ_TARGETS"; then
        continue
    fi
    if [ -n "${TAVRIX_FUZZ_SKIP:-}" ] && grep -qw "$(basename "$target")" <<<"$TAVRIX_FUZZ_SKIP"; then
        continue
    fi
    targets+=("$target")
done
jobs=${TAVRIX_FUZZ_JOBS:-${#targets[@]}}

run_one() {
    local target=$1 name
    name=$(basename "$target")
    mkdir -p "$work/$name" "$work/$name-artifacts" "$kept/$name"
    # new inputs go to the first folder; the kept corpus is read only
    if "$target" "$work/$name" "$kept/$name" -max_total_time="$secs" "${limits[@]}" \
        -artifact_prefix="$work/$name-artifacts/" -print_final_stats=1 >"$work/$name.log" 2>&1; then
        echo ok >"$work/$name.status"
    else
        echo failed >"$work/$name.status"
    fi
}

echo "== ${#targets[@]} targets, ${secs}s each, $jobs at a time"
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    rm -f "$work/$(basename "$target").status"
    run_one "$target" &
done
wait

status=0
passed=0
failed=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    runs=$(grep -E '^stat::number_of_executed_units' "$work/$name.log" | awk '{print $2}' || true)
    if [ "$(cat "$work/$name.status" 2>/dev/null)" = ok ]; then
        passed=$((passed + 1))
        echo "   $name: ${runs:-?} executions"
    else
        failed=$((failed + 1))
        status=1
        echo "!! $name failed; its log: $work/$name.log"
        tail -n 40 "$work/$name.log"
    fi
    if [ "$merge" = 1 ]; then
        fresh=$work/$name-merged
        rm -rf "$fresh" && mkdir -p "$fresh"
        if "$target" -merge=1 "$fresh" "$kept/$name" "$work/$name" "${limits[@]}" \
            >"$work/$name-merge.log" 2>&1; then
            rm -rf "${kept:?}/$name" && mv "$fresh" "$kept/$name"
            echo "   $name: kept corpus $(find "$kept/$name" -type f | wc -l) files," \
                "$(du -sh "$kept/$name" | cut -f1)"
        else
            echo "!! $name: merge failed; its log: $work/$name-merge.log"
            status=1
        fi
    fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
