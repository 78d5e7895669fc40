#!/usr/bin/python3
"""The per-pixel XANES analysis as a numpy user writes it, vectorised over all pixels at once:
mu t from the counts and the flat, least-squares straight pre- and post-edge lines, the edge
jump at a fixed E0, unconstrained fractions by lstsq clipped at zero, maps written with
tifffile. Prints its time (load to written maps) as JSON, with the BLAS library and threads.

Usage: bench/compare/vs_numpy.py STACK.tif FLAT.tif ENERGIES.txt --ref NAME=FILE ... \\
           --pre E1:E2 --post E3:E4 --e0 E --fit E5:E6 -o OUTDIR
Needs python3-numpy and python3-tifffile (scripts/setup.sh --bench). Run it with
OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset, as a user's machine has them.
"""
import argparse
import json
import os
import time

import numpy as np
import tifffile


def blas():
    """The BLAS library numpy has loaded and its thread count."""
    libs = sorted({line.split()[-1] for line in open("/proc/self/maps")
                   if "blas" in line.lower() or "lapack" in line.lower()})
    try:
        from threadpoolctl import threadpool_info
        pools = [f"{i.get('internal_api')} {i.get('num_threads')}" for i in threadpool_info()]
    except ImportError:
        pools = []
    if pools:
        return libs, ", ".join(pools)
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
        if var in os.environ:
            return libs, f"{var}={os.environ[var]}"
    if any("libblas.so" in l and "openblas" not in l for l in libs):
        return libs, "1 (the reference BLAS has no threads)"
    return libs, f"library default ({os.cpu_count()} cores)"


def energy_range(text):
    a, b = text.split(":")
    return float(a), float(b)


def read_reference(path):
    rows = [l.split() for l in open(path) if l.strip() and not l.lstrip().startswith("#")]
    cols = 3 if len(rows[0]) >= 4 else 1  # XDI files of the foil: mu in the fourth column
    return np.array([float(r[0]) for r in rows]), np.array([float(r[cols]) for r in rows])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("stack")
    ap.add_argument("flat")
    ap.add_argument("energies")
    ap.add_argument("--ref", action="append", required=True)
    ap.add_argument("--pre", type=energy_range, required=True)
    ap.add_argument("--post", type=energy_range, required=True)
    ap.add_argument("--fit", type=energy_range, required=True)
    ap.add_argument("--e0", type=float, required=True)
    ap.add_argument("-o", "--outdir", required=True)
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    e = np.loadtxt(a.energies, comments="#")

    t0 = time.perf_counter()
    counts = tifffile.imread(a.stack)
    flat = tifffile.imread(a.flat).astype(np.float32)
    n, h, w = counts.shape
    with np.errstate(divide="ignore", invalid="ignore"):
        mut = -np.log(counts / flat)
    mut[~np.isfinite(mut)] = np.nan
    m = mut.reshape(n, h * w)

    def line(rng, values):
        sel = (e >= rng[0]) & (e <= rng[1])
        design = np.column_stack([np.ones(sel.sum()), e[sel]])
        coef, *_ = np.linalg.lstsq(design, values[sel], rcond=None)
        return coef  # (2, pixels): offset and slope

    pre, post = line(a.pre, m), line(a.post, m)
    jump = (post[0] - pre[0]) + (post[1] - pre[1]) * a.e0
    fsel = (e >= a.fit[0]) & (e <= a.fit[1])
    norm = (m[fsel] - (pre[0] + np.outer(e[fsel], pre[1]))) / jump

    names, columns = [], []
    for spec in a.ref:
        name, path = spec.split("=", 1)
        re, rmu = read_reference(path)
        mu = np.interp(e, re, rmu)[:, None]
        rp, rq = line(a.pre, mu), line(a.post, mu)
        rjump = (rq[0] - rp[0]) + (rq[1] - rp[1]) * a.e0
        columns.append(((mu[fsel] - (rp[0] + np.outer(e[fsel], rp[1]))) / rjump)[:, 0])
        names.append(name)
    refs = np.column_stack(columns)
    fractions, *_ = np.linalg.lstsq(refs, norm, rcond=None)
    fractions = np.clip(fractions, 0, None)
    residual = norm - refs @ fractions
    rfactor = (residual ** 2).sum(0) / (norm ** 2).sum(0)

    maps = {name: fractions[k] for k, name in enumerate(names)}
    maps.update({"sum": fractions.sum(0), "rfactor": rfactor, "jump": jump})
    for name, values in maps.items():
        tifffile.imwrite(os.path.join(a.outdir, name + ".tif"),
                         values.reshape(h, w).astype(np.float32))
    seconds = time.perf_counter() - t0
    libs, threads = blas()
    print(json.dumps({"seconds": seconds, "blas": libs, "threads": threads}))


if __name__ == "__main__":
    main()
