#!/usr/bin/python3
"""Registration of one 2048 x 2048 pair: tavrix against scikit-image's phase_cross_correlation
(upsample_factor=20) on the same images; prints both times, both errors and the ratio.

Usage: bench/align/compare_skimage.py BUILD_DIR   (needs scripts/setup.sh --bench)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from skimage.registration import phase_cross_correlation

N = 2048
SHIFT = (1.35, -2.65)  # (dx, dy) of the moved image's content, in pixels


def pair():
    # a band-limited random texture on a larger periodic field, moved by an exact Fourier
    # shift, then cut out: the true sub-pixel shift is known and nothing wraps into the cut
    rng = np.random.default_rng(3)
    m = N + 256
    f = np.fft.fftfreq(m)
    fx, fy = np.meshgrid(f, f)
    r2 = fx * fx + fy * fy
    ft = (rng.normal(size=(m, m)) + 1j * rng.normal(size=(m, m))) / (1 + (r2 / 0.01) ** 1.5)
    ft *= np.exp(-r2 / (2 * 0.15**2))
    moved = ft * np.exp(-2j * np.pi * (fx * SHIFT[0] + fy * SHIFT[1]))
    a = np.fft.ifft2(ft).real
    b = np.fft.ifft2(moved).real
    scale = 0.2 / a.std()
    a = (1 + scale * a[128:128 + N, 128:128 + N]).astype(np.float32)
    b = (1 + scale * b[128:128 + N, 128:128 + N]).astype(np.float32)
    noise = np.random.default_rng(4)
    a += noise.normal(0, 0.003, a.shape).astype(np.float32)
    b += noise.normal(0, 0.003, b.shape).astype(np.float32)
    return a, b


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    exe = os.path.join(build, "bench", "align", "bench_align")
    a, b = pair()
    times = []
    for _ in range(3):
        t = time.perf_counter()
        shift, _, _ = phase_cross_correlation(a, b, upsample_factor=20)
        times.append(time.perf_counter() - t)
    sk_time = min(times)
    # skimage returns the shift that registers b onto a, (row, col)
    sk_dx, sk_dy = -shift[1], -shift[0]
    with tempfile.NamedTemporaryFile(suffix=".raw", delete=False) as f:
        np.array([N, N], dtype=np.int32).tofile(f)
        a.tofile(f)
        b.tofile(f)
        path = f.name
    try:
        out = subprocess.run([exe, "--pair=" + path, "--benchmark_filter=BM_PairFile/1$",
                              "--benchmark_format=json", "--benchmark_min_time=2"],
                             check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    run = json.loads(out)["benchmarks"][0]
    tv_time = run["real_time"] / 1000.0
    print(f"true shift          dx {SHIFT[0]:+.4f}  dy {SHIFT[1]:+.4f}")
    print(f"scikit-image        dx {sk_dx:+.4f}  dy {sk_dy:+.4f}  {sk_time * 1000:8.1f} ms")
    print(f"tavrix (1 thread)   dx {run['dx']:+.4f}  dy {run['dy']:+.4f}  {tv_time * 1000:8.1f} ms")
    print(f"ratio tavrix / scikit-image: {tv_time / sk_time:.2f} (goal at most 0.5)")


if __name__ == "__main__":
    main()
