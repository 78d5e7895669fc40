#!/usr/bin/python3
# A drifting energy stack for trying the alignment: a textured matrix with copper particles across
# the Cu K edge, each image moved by a known sub-pixel drift (written beside it as drift.csv),
# as a 16-bit multi-page TIFF with its energy list and flat.
import runpy
import os

import numpy as np
import tifffile


# the sample-stack script's options and its reading of the measured edge
SAMPLE = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "make-sample-stack.py"))
edge_shape = SAMPLE["edge_shape"]


def field(rng, m, corr):
    """A smooth random field on a periodic m x m grid, as its Fourier transform."""
    f = np.fft.fftfreq(m)
    fx, fy = np.meshgrid(f, f)
    ft = np.fft.fft2(rng.normal(size=(m, m)))
    return ft * np.exp(-(fx * fx + fy * fy) * (2 * np.pi * corr) ** 2 / 2), fx, fy


def main():
    a = SAMPLE["stack_arguments"](60).parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    rng = np.random.default_rng(a.seed)
    energies = np.round(np.concatenate([np.linspace(8940, 8975, a.count // 3, endpoint=False),
                                        np.linspace(8975, 9000, a.count - 2 * (a.count // 3),
                                                    endpoint=False),
                                        np.linspace(9000, 9100, a.count // 3)]), 2)
    se, sm = edge_shape(a.spectrum)
    mu_cu = 0.15 + 0.85 * np.interp(energies, se, sm)  # jump ratio about 7

    n, m = a.size, a.size + 64
    matrix, fx, fy = field(rng, m, 3.0)
    grains, _, _ = field(rng, m, 2.0)
    # particles: thresholded smooth field, softened so the shift stays band-limited
    g = np.fft.ifft2(grains).real
    cu = np.fft.fft2((g > np.percentile(g, 80)).astype(float))
    cu *= np.exp(-(fx * fx + fy * fy) * (2 * np.pi * 0.8) ** 2 / 2)
    mscale = 0.15 / np.fft.ifft2(matrix).real.std()

    # drift: a slow wander of a few pixels with jitter
    steps = rng.normal(0, 0.12, (len(energies), 2)) + [0.05, -0.03]
    drift = np.cumsum(steps, axis=0)
    drift -= drift[len(energies) // 2]

    y, x = np.mgrid[0:n, 0:n] / n
    flat = 20000 * np.exp(-((x - 0.5) ** 2 + (y - 0.5) ** 2) / 0.8)
    counts = np.empty((len(energies), n, n), np.uint16)
    for k, (dx, dy) in enumerate(drift):
        ph = np.exp(-2j * np.pi * (fx * dx + fy * dy))
        t_matrix = 0.3 + mscale * np.fft.ifft2(matrix * ph).real
        t_cu = 0.9 * np.fft.ifft2(cu * ph).real
        mut = t_matrix + t_cu * mu_cu[k]
        sig = flat * np.exp(-mut[32:32 + n, 32:32 + n])
        counts[k] = rng.poisson(sig).clip(0, 65535)
    tifffile.imwrite(os.path.join(a.outdir, "drifting stack.tif"), counts)
    tifffile.imwrite(os.path.join(a.outdir, "drifting stack flat.tif"),
                     np.round(flat).astype(np.uint16))
    with open(os.path.join(a.outdir, "drifting stack.txt"), "w") as f:
        f.write("# energy [eV]\n")
        for e in energies:
            f.write(f"{e:g}\n")
    with open(os.path.join(a.outdir, "drift.csv"), "w") as f:
        f.write("index,energy,dx,dy\n")
        for k, (dx, dy) in enumerate(drift):
            f.write(f"{k},{energies[k]:g},{dx:.4f},{dy:.4f}\n")


if __name__ == "__main__":
    main()
