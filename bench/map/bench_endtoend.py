#!/usr/bin/python3
"""tavrix-map end to end (load, three-reference fit, every map written) from a TIFF stack and
from an HDF5 file of the same data, against reading the file alone (`cat` to /dev/null with the
file in the page cache, timed by bench_baseline) and against the vectorised numpy analysis of
bench/compare/vs_numpy.py on the same data in the same run. Goals: at most 4 x reading the file
and at most 0.25 x numpy. Each figure is the median of 5 runs after a warm-up; prints the
figures, the ratios, the cores and numpy's BLAS; exit status 1 when a goal is missed.

Usage: bench/map/bench_endtoend.py BUILD_DIR [--size 2048] [--count 100] [--runs 5]
           [--data FOLDER] [--skip-numpy]
The data (16-bit counts with a flat, as bench/python/bench_module.py writes them, and the same
counts as Data Exchange HDF5) are written once into FOLDER (default ./bench-python-data).
Use a Release build; for the 2-core figures run it under `taskset -c 0,1`.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "python"))
from bench_module import FOIL, write_data  # noqa: E402  (the same data as the module's bench)


def write_h5(folder):
    path = os.path.join(folder, "stack.h5")
    if os.path.exists(path):
        return path
    counts = tifffile.imread(os.path.join(folder, "stack.tif"))
    flat = tifffile.imread(os.path.join(folder, "flat.tif"))
    energies = np.loadtxt(os.path.join(folder, "stack.txt"))
    with h5py.File(path + ".part", "w") as f:
        f["/exchange/data"] = counts
        f["/exchange/data_white"] = flat[None]
        f["/exchange/energy"] = energies
    os.replace(path + ".part", path)
    return path


def median_of(runs, work):
    work()  # warm-up
    return statistics.median(work() for _ in range(runs))


def run(cmd, env=None):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if r.returncode:
        sys.exit(f"{cmd[0]} failed: {r.stderr}")
    return time.perf_counter() - t0, r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--data", default="bench-python-data")
    ap.add_argument("--skip-numpy", action="store_true")
    a = ap.parse_args()
    write_data(a.data, a.size, a.count)
    stack, flat = os.path.join(a.data, "stack.tif"), os.path.join(a.data, "flat.tif")
    h5 = write_h5(a.data)
    refs = {"metal": os.path.abspath(FOIL), "oxide": os.path.join(a.data, "oxide.txt"),
            "higher": os.path.join(a.data, "higher.txt")}
    ref_args = [arg for n, f in refs.items() for arg in ("--ref", f"{n}={f}")]
    tavrix_map = os.path.join(a.build, "map", "tavrix-map")
    baseline = os.path.join(a.build, "bench", "common", "bench_baseline")
    env = dict(os.environ)
    for var in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        env.pop(var, None)

    read = json.loads(run([baseline, stack, h5])[1])
    figures = {"read TIFF": read[stack]["cat"], "read HDF5": read[h5]["cat"],
               "read TIFF (pipe)": read[stack]["cat_pipe"],
               "read HDF5 (pipe)": read[h5]["cat_pipe"]}
    with tempfile.TemporaryDirectory(dir=a.data) as out:
        figures["tavrix-map TIFF"] = median_of(a.runs, lambda: run(
            [tavrix_map, stack, "--flat", flat, *ref_args, "-o", os.path.join(out, "t")])[0])
        figures["tavrix-map HDF5"] = median_of(a.runs, lambda: run(
            [tavrix_map, h5, *ref_args, "-o", os.path.join(out, "h")])[0])
        summary = {}
        for line in open(os.path.join(out, "t", "summary.csv")):
            cells = line.rstrip("\n").split(",")
            summary.setdefault(cells[0], cells[1:])
        blas = None
        if not a.skip_numpy:
            e0 = summary["reference"][2]  # the first reference's E0
            cmd = [sys.executable, os.path.join(ROOT, "bench", "compare", "vs_numpy.py"), stack,
                   flat, os.path.join(a.data, "stack.txt"),
                   *[f"--ref={n}={f}" for n, f in refs.items()],
                   "--pre", summary["pre"][0], "--post", summary["post"][0],
                   "--fit", summary["fit"][0], "--e0", e0, "-o", os.path.join(out, "numpy")]

            def numpy_run():
                nonlocal blas
                r = json.loads(run(cmd, env)[1])
                blas = r
                return r["seconds"]
            figures["numpy"] = median_of(a.runs, numpy_run)

    print(f"stack {a.size} x {a.size} x {a.count} (16-bit counts and a flat), "
          f"{len(os.sched_getaffinity(0))} cores of {os.cpu_count()}, medians of {a.runs}")
    if blas:
        print(f"numpy BLAS {' '.join(blas['blas']) or 'unknown'}, threads {blas['threads']}")
    for what, t in figures.items():
        print(f"{what:18s}{t:8.3f} s")
    ok = True
    goals = [("TIFF / read", figures["tavrix-map TIFF"] / figures["read TIFF"], 4.0),
             ("HDF5 / read", figures["tavrix-map HDF5"] / figures["read HDF5"], 4.0)]
    # cat to /dev/null may splice without copying a byte: the pipe's figure is the one a reader
    # of the values is bound by, printed beside (no goal of its own)
    for what in ("TIFF", "HDF5"):
        print(f"{what} / read (pipe) {figures[f'tavrix-map {what}'] / figures[f'read {what} (pipe)']:8.3f}")
    if "numpy" in figures:
        goals += [("TIFF / numpy", figures["tavrix-map TIFF"] / figures["numpy"], 0.25),
                  ("HDF5 / numpy", figures["tavrix-map HDF5"] / figures["numpy"], 0.25)]
    for what, ratio, goal in goals:
        print(f"{what:18s}{ratio:8.3f}  (goal <= {goal})")
        ok &= ratio <= goal
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
