#!/usr/bin/python3
"""The Python module's load_stack + fit against tavrix-map end to end on the same stack and
references (goal: at most 1.05 x), and against the vectorised numpy analysis of
bench/compare/vs_numpy.py (goal: at most 0.1 x). Prints medians, ratios and the core count;
exit status 1 when a goal is missed.

Usage: bench/python/bench_module.py BUILD_DIR [--size 2048] [--count 100] [--runs 3]
           [--data FOLDER]
The stack (16-bit TIFF, 800 MB at 2048 x 2048 x 100), its flat and energies are written once
into FOLDER (default ./bench-python-data) and reused. Use a Release build:
TAVRIX_BUILD_TYPE=Release TAVRIX_BUILD_DIR=build-rel ./scripts/build.sh
"""
import argparse
import csv
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FOIL = os.path.join(ROOT, "..", "shared", "data", "spectra", "cu_metal_rt.xdi")


def write_data(folder, size, count):
    """Two Cu phases (the foil's edge and the same 4 eV higher) in discs, Poisson counts."""
    stack = os.path.join(folder, "stack.tif")
    if os.path.exists(stack):
        return
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(1)
    e_ref, mu_ref = np.loadtxt(FOIL, usecols=(0, 3), unpack=True)
    pre, post = mu_ref[e_ref < 8960].mean(), mu_ref[(e_ref > 9050) & (e_ref < 9150)].mean()
    shape = (mu_ref - pre) / (post - pre)
    energies = np.round(8930 + 1.2 * np.arange(count), 3)
    y, x = np.mgrid[0:size, 0:size] / size
    metal = np.float32(0.8) * ((x - 0.3) ** 2 + (y - 0.5) ** 2 < 0.04)
    oxide = np.float32(0.6) * ((x - 0.7) ** 2 + (y - 0.5) ** 2 < 0.04)
    flat = (20000 * np.exp(-((x - 0.5) ** 2 + (y - 0.5) ** 2) / 0.5)).astype(np.float32)
    with tifffile.TiffWriter(stack + ".part") as tw:
        for en in energies:
            mut = 0.1 + metal * np.interp(en, e_ref, shape) + oxide * np.interp(en - 4, e_ref, shape)
            tw.write(rng.poisson(flat * np.exp(-mut)).clip(0, 65535).astype(np.uint16),
                     contiguous=True)
    tifffile.imwrite(os.path.join(folder, "flat.tif"), np.round(flat).astype(np.uint16))
    np.savetxt(os.path.join(folder, "stack.txt"), energies, fmt="%g")
    for name, de in (("oxide", 4.0), ("higher", 8.0)):
        np.savetxt(os.path.join(folder, name + ".txt"), np.column_stack([e_ref + de, mu_ref]),
                   fmt="%.17g")
    os.replace(stack + ".part", stack)


def timed(cmd, env=None):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if r.returncode:
        sys.exit(f"{cmd[0]} failed: {r.stderr}")
    return time.perf_counter() - t0, r.stdout


MODULE_RUN = """
import json, sys, time
import tavrix
stack, flat, refs = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
t0 = time.perf_counter()
mut, e = tavrix.load_stack(stack, flat=flat)
maps = tavrix.fit(mut, e, refs)
print(json.dumps({"seconds": time.perf_counter() - t0}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--data", default="bench-python-data")
    a = ap.parse_args()
    write_data(a.data, a.size, a.count)
    stack, flat = os.path.join(a.data, "stack.tif"), os.path.join(a.data, "flat.tif")
    refs = {"metal": os.path.abspath(FOIL), "oxide": os.path.join(a.data, "oxide.txt"),
            "higher": os.path.join(a.data, "higher.txt")}
    ref_args = [arg for n, f in refs.items() for arg in ("--ref", f"{n}={f}")]
    tavrix_map = os.path.join(a.build, "map", "tavrix-map")
    env = dict(os.environ, PYTHONPATH=os.path.join(a.build, "python"))
    for var in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        env.pop(var, None)

    with tempfile.TemporaryDirectory() as out:
        # warm the page cache and learn the ranges the defaults give
        timed([tavrix_map, stack, "--flat", flat, *ref_args, "-o", out])
        rows = list(csv.reader(open(os.path.join(out, "summary.csv"))))
        summary = {r[0]: r[1:] for r in rows}
        e0 = float(next(r for r in rows if r[0] == "reference")[3])  # the first reference's
        ranges = {k: summary[k][0] for k in ("pre", "post", "fit")}
        cli, module = [], []
        for _ in range(a.runs):
            cli.append(timed([tavrix_map, stack, "--flat", flat, *ref_args, "-o", out])[0])
            module.append(json.loads(timed([sys.executable, "-c", MODULE_RUN, stack, flat,
                                            json.dumps(refs)], env)[1])["seconds"])
        numpy_runs = []
        for _ in range(max(1, a.runs // 2)):
            r = json.loads(timed([sys.executable, os.path.join(ROOT, "bench", "compare",
                                                               "vs_numpy.py"),
                                  stack, flat, os.path.join(a.data, "stack.txt"), *[
                                      f"--ref={n}={f}" for n, f in refs.items()],
                                  "--pre", ranges["pre"], "--post", ranges["post"],
                                  "--fit", ranges["fit"], "--e0", str(e0), "-o",
                                  os.path.join(out, "numpy")], env)[1])
            numpy_runs.append(r["seconds"])
    t_cli, t_mod, t_np = (statistics.median(v) for v in (cli, module, numpy_runs))
    ok = True
    print(f"stack {a.size} x {a.size} x {a.count}, {os.cpu_count()} cores, "
          f"numpy BLAS {' '.join(r['blas']) or 'unknown'}, threads {r['threads']}")
    print(f"tavrix-map end to end   {t_cli:8.2f} s")
    print(f"module load_stack + fit {t_mod:8.2f} s")
    print(f"numpy vectorised        {t_np:8.2f} s")
    for what, ratio, goal in (("module / tavrix-map", t_mod / t_cli, 1.05),
                              ("module / numpy", t_mod / t_np, 0.1)):
        print(f"{what:24s}{ratio:8.3f}  (goal <= {goal})")
        ok &= ratio <= goal
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
