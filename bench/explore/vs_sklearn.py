#!/usr/bin/python3
"""Times PCA and k-means in Tavrix (bench_explore) and in scikit-learn on the same pixels in one
run, and prints each ratio against its goal with the core count.

Goals: PCA at most 2 x one vectorised read pass of the stack, k-means (8 clusters, 10 starts, at
most 30 iterations) at most 4 x; both at most 0.1 x scikit-learn's time; the same explained
variance (1e-6 relative) and an inertia at most 1.001 x scikit-learn's best start.

Usage: bench/explore/vs_sklearn.py [--binary build/bench/explore/bench_explore] [--threads N]
(for a subset of the cores, say `taskset -c 0,1 bench/explore/vs_sklearn.py --threads 2`)
Needs python3-sklearn and python3-numpy (scripts/packages-bench.txt).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.cluster import KMeans
from sklearn.decomposition import PCA

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "explore",
                                                     "bench_explore"))
    ap.add_argument("--threads", type=int, default=0, help="the pool's size (0: every core)")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        run = subprocess.run([args.binary, tmp, str(args.threads)], check=True,
                             capture_output=True, text=True)
        ours = json.loads(run.stdout)
        n, ne, ks = ours["pixels"], ours["energies"], ours["scores"]
        data = np.fromfile(os.path.join(tmp, "data.f32"), dtype="<f4").reshape(n, ne)
        scores = np.fromfile(os.path.join(tmp, "scores.f32"), dtype="<f4").reshape(n, ks)

    t0 = time.perf_counter()
    x64 = data.astype(np.float64)
    pca = PCA(svd_solver="full").fit(x64)
    t_pca = time.perf_counter() - t0
    del x64, data
    t0 = time.perf_counter()
    km = KMeans(8, n_init=10, max_iter=30, random_state=0).fit(scores)
    t_km = time.perf_counter() - t0

    theirs = pca.explained_variance_
    mine = np.array(ours["eigenvalues"])
    k = 10
    rel = np.max(np.abs(mine[:k] - theirs[:k]) / theirs[:k])
    rel_ratio = np.max(np.abs(np.array(ours["explained"][:k]) - pca.explained_variance_ratio_[:k])
                       / pca.explained_variance_ratio_[:k])
    read = ours["read_ms"] / 1000
    rows = [
        ("PCA / read pass", ours["pca_ms"] / 1000 / read, 2.0),
        ("PCA (normalised) / read pass", ours["pca_normalised_ms"] / 1000 / read, None),
        ("mean spectrum / read pass", ours["mean_spectrum_ms"] / 1000 / read, None),
        ("k-means / read pass", ours["kmeans_ms"] / 1000 / read, 4.0),
        ("PCA / scikit-learn", ours["pca_ms"] / 1000 / t_pca, 0.1),
        ("k-means / scikit-learn", ours["kmeans_ms"] / 1000 / t_km, 0.1),
        ("inertia / scikit-learn's", ours["inertia"] / km.inertia_, 1.001),
    ]
    print(f"{n} pixels x {ne} energies, {ks} scores; {ours['threads']} threads, "
          f"{len(os.sched_getaffinity(0))} of {os.cpu_count()} cores")
    print(f"read pass {ours['read_ms']:.1f} ms, PCA {ours['pca_ms']:.1f} ms "
          f"(normalised {ours['pca_normalised_ms']:.1f} ms), k-means {ours['kmeans_ms']:.1f} ms "
          f"({ours['iterations']} iterations); scikit-learn PCA {t_pca * 1000:.0f} ms, "
          f"KMeans {t_km * 1000:.0f} ms ({km.n_iter_} iterations)")
    ok = True
    for name, value, goal in rows:
        verdict = "" if goal is None else ("ok" if value <= goal else "MISSED")
        ok &= goal is None or value <= goal
        print(f"  {name:30s} {value:8.4f}" + ("" if goal is None else f"  goal <= {goal}  {verdict}"))
    good = rel <= 1e-6 and rel_ratio <= 1e-6
    ok &= good
    print(f"  eigenvalues (first {k}) relative difference {rel:.2e}, explained {rel_ratio:.2e}"
          f"  goal <= 1e-6  {'ok' if good else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
