#!/usr/bin/python3
"""Times matching, the valid-pixel box mean and the display image in Tavrix (bench_vsopencv) and
in OpenCV on the same inputs, and prints each ratio against its goal.

Usage: bench/compare/vs_opencv.py [--binary build-rel/bench/compare/bench_vsopencv] [--runs 3]
           [--rounds 5] [--busy]
--busy runs every comparison with one spinning process per core beside it, so that both sides
share a machine that is busy (the Exec5 goal holds there too). The matching is timed in rounds,
each Tavrix's timings and OpenCV's right after, so that both see the same load even when the
load changes within a run; its ratios are the medians of the rounds' ratios.
Needs python3-opencv and python3-numpy (scripts/setup.sh --bench).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def cores():
    """The processors this process may run on (taskset), as the Tavrix side counts them."""
    return len(os.sched_getaffinity(0))


def write_inputs(folder):
    """Random grids with a few invalid pixels; the matching reference sits at (400, 300)."""
    rng = np.random.default_rng(42)
    inputs = {}
    for name, side, invalid in (("match", 1024, 0.02), ("box", 2048, 0.01), ("disp", 2048, 0.01)):
        vals = rng.random((side, side)) * 4000 - 100
        valid = (rng.random((side, side)) >= invalid).astype(np.uint8)
        vals.astype("<f8").tofile(os.path.join(folder, name + ".f64"))
        valid.tofile(os.path.join(folder, name + ".u8"))
        inputs[name] = (vals, valid)
    return inputs


def median_ms(fn, repeat):
    fn()  # warm up
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return 1e3 * statistics.median(times)


def opencv_match_times(inputs, repeat):
    vals, valid = inputs["match"]
    img = np.where(valid != 0, vals, 0).astype(np.float32)
    tpl = img[300:332, 400:432].copy()
    tmask = valid[300:332, 400:432].astype(np.float32)
    return {
        "match": median_ms(lambda: cv2.matchTemplate(img, tpl, cv2.TM_CCORR_NORMED), repeat),
        "match_masked": median_ms(
            lambda: cv2.matchTemplate(img, tpl, cv2.TM_CCORR_NORMED, mask=tmask), repeat),
    }


def opencv_times(inputs, repeat):
    bvals, bvalid = inputs["box"]
    masked = np.where(bvalid != 0, bvals, 0.0)
    weight = bvalid.astype(np.float64)

    def box_mean(h):
        k = (2 * h + 1, 2 * h + 1)
        s = cv2.boxFilter(masked, cv2.CV_64F, k, normalize=False, borderType=cv2.BORDER_CONSTANT)
        n = cv2.boxFilter(weight, cv2.CV_64F, k, normalize=False, borderType=cv2.BORDER_CONSTANT)
        with np.errstate(invalid="ignore", divide="ignore"):
            return s / n

    dvals, _ = inputs["disp"]
    lo, hi = float(dvals.min()), float(dvals.max())
    # the bar's handles at 0.1 and 0.8, as in the Tavrix run
    alpha = 255.0 / ((hi - lo) * 0.7)
    beta = -(lo / (hi - lo) + 0.1) * 255.0 / 0.7
    return {
        "box12": median_ms(lambda: box_mean(12), repeat),
        "box50": median_ms(lambda: box_mean(50), repeat),
        "display": median_ms(lambda: cv2.applyColorMap(
            cv2.convertScaleAbs(dvals, alpha=alpha, beta=beta), cv2.COLORMAP_HOT), repeat),
    }


def tavrix_times(binary, folder, repeat, only):
    """Medians of the benchmarks that the filter `only` selects ("-matching": all but those)."""
    env = dict(os.environ, TAVRIX_BENCH_INPUT=folder, QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=" + only,
                          "--benchmark_repetitions=%d" % repeat,
                          "--benchmark_report_aggregates_only=true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            if b.get("error_occurred"):
                sys.exit("bench_vsopencv: " + b.get("error_message", "failed"))
            times[b["run_name"]] = b["real_time"]  # ms (the benchmarks' unit)
    return times


class Busy:
    """One process spinning on each core this process may run on while the block runs."""

    def __init__(self, on):
        self.on = on
        self.spinners = []

    def __enter__(self):
        if self.on:
            self.spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                             for _ in range(cores())]
            time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in self.spinners:
            p.kill()
        for p in self.spinners:
            p.wait()


def matching_rounds(binary, folder, inputs, repeat, rounds):
    """Rows of the matching: each round Tavrix's timings, then OpenCV's under the same load.
    Times are the medians over the rounds, ratios the medians of the rounds' ratios."""
    pairs = (("matching/workers:1", "match_masked"), ("matching/workers:0", "match_masked"),
             ("matching/workers:1", "match"))
    times = {p: ([], []) for p in pairs}
    for _ in range(rounds):
        t = tavrix_times(binary, folder, repeat, "matching")
        cv = opencv_match_times(inputs, max(repeat, 5))
        for p in pairs:
            times[p][0].append(t[p[0]])
            times[p][1].append(cv[p[1]])
    return {p: (statistics.median(a), statistics.median(b),
                statistics.median(x / y for x, y in zip(a, b))) for p, (a, b) in times.items()}


def one_run(binary, folder, inputs, repeat, rounds, busy=False):
    with Busy(busy):
        m = matching_rounds(binary, folder, inputs, repeat, rounds)
        t = tavrix_times(binary, folder, repeat, "-matching")
        cv = opencv_times(inputs, max(repeat, 5))
    rows = [
        ("matching Exec2 / masked matchTemplate",) + m[("matching/workers:1", "match_masked")] +
        (4.0,),
        ("matching Exec5, %d workers / masked matchTemplate" % cores(),) +
        m[("matching/workers:0", "match_masked")] + (0.5,),
        ("matching Exec2 / matchTemplate without mask",) + m[("matching/workers:1", "match")] +
        (None,),
        ("moving average 12 x 12 / valid-pixel box mean", t["movingAverage/h:12"], cv["box12"], 0.25),
        ("moving average 50 x 50 / valid-pixel box mean", t["movingAverage/h:50"], cv["box50"], 0.25),
        ("moving average 50 x 50 / 1 x 1 (Tavrix only)", t["movingAverage/h:50"],
         t["movingAverage/h:1"], None),
    ]
    for fmt, name in ((4, "RGB32"), (5, "ARGB32"), (13, "RGB888"), (24, "Grayscale8")):
        rows.append(("display image %s / convertScaleAbs + applyColorMap" % name,
                     t["displayImage/format:%d" % fmt], cv["display"], 0.5))
    # rows without a ratio of their own: the ratio of the two times
    rows = [r if len(r) == 5 else r[:3] + (r[1] / r[2], r[3]) for r in rows]
    print("%-58s %10s %10s %7s %6s" % ("kernel (2048 x 2048; matching 1024 x 1024)", "Tavrix ms",
                                        "other ms", "ratio", "goal"))
    met = True
    for label, a, b, r, goal in rows:
        ok = goal is None or r <= goal
        met &= ok
        print("%-58s %10.2f %10.2f %7.3f %6s %s" % (label, a, b, r, "" if goal is None else
                                                   "<=%.2f" % goal, "" if ok else "MISSED"))
    return met


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", default=os.path.join(ROOT, "build-rel", "bench", "compare",
                                                     "bench_vsopencv"))
    ap.add_argument("--runs", type=int, default=1, help="whole comparisons in a row")
    ap.add_argument("--repeat", type=int, default=5, help="timings per kernel and side (median)")
    ap.add_argument("--rounds", type=int, default=5,
                    help="rounds of the matching, Tavrix then OpenCV, per comparison")
    ap.add_argument("--busy", action="store_true",
                    help="one spinning process per core beside both sides")
    args = ap.parse_args()
    if not os.path.exists(args.binary):
        sys.exit("%s not found: build it with a Release build first" % args.binary)
    print("cores: %d, OpenCV %s with %d threads" % (cores(), cv2.__version__,
                                                     cv2.getNumThreads()))
    with tempfile.TemporaryDirectory() as folder:
        inputs = write_inputs(folder)
        met = True
        for run in range(args.runs):
            print("\nrun %d of %d%s" % (run + 1, args.runs,
                                       ", %d spinning processes beside" % cores()
                                       if args.busy else ""))
            met &= one_run(args.binary, folder, inputs, args.repeat, args.rounds, args.busy)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
