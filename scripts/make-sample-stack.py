#!/usr/bin/python3
# Sample energy stacks of a two-phase Cu sample across the K edge, for trying the stack loading:
# a 16-bit multi-page TIFF with its energy list and flat, and an HDF5 file of the exchange layout.
import argparse
import os

import h5py
import numpy as np
import tifffile


def edge_shape(spectrum_file):
    """The measured Cu foil edge, normalised: 0 before the edge, about 1 after it."""
    rows = [l.split() for l in open(spectrum_file) if l.strip() and not l.startswith("#")]
    e = np.array([float(r[0]) for r in rows])
    mu = np.array([float(r[3]) for r in rows])
    pre = mu[e < 8960].mean()
    post = mu[(e > 9050) & (e < 9150)].mean()
    return e, (mu - pre) / (post - pre)


def stack_arguments(count):
    """The options both sample scripts take; the measured spectrum from shared/ beside the
    project by default."""
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--size", type=int, default=256)
    ap.add_argument("--count", type=int, default=count)
    ap.add_argument("--spectrum", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "spectra",
        "cu_metal_rt.xdi"))
    ap.add_argument("--seed", type=int, default=1)
    return ap


def main():
    a = stack_arguments(100).parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    rng = np.random.default_rng(a.seed)

    energies = np.round(8930 + 1.2 * np.arange(a.count), 3)  # eV
    se, sm = edge_shape(a.spectrum)
    mu_metal = np.interp(energies, se, sm)
    mu_oxide = np.interp(energies - 4.0, se, sm)  # the same edge 4 eV higher

    n = a.size
    y, x = np.mgrid[0:n, 0:n] / n
    t_metal = 0.8 * ((x - 0.3) ** 2 + (y - 0.5) ** 2 < 0.04)
    t_oxide = 0.6 * ((x - 0.7) ** 2 + (y - 0.5) ** 2 < 0.04)
    flat = 20000 * np.exp(-((x - 0.5) ** 2 + (y - 0.5) ** 2) / 0.5)
    dark = np.full((n, n), 100.0)

    mut = 0.1 + t_metal[None] * mu_metal[:, None, None] + t_oxide[None] * mu_oxide[:, None, None]
    signal = flat[None] * np.exp(-mut)

    # TIFF: flat only (no dark offset in these counts)
    counts = rng.poisson(signal).clip(0, 65535).astype(np.uint16)
    tifffile.imwrite(os.path.join(a.outdir, "Cu stack.tif"), counts)
    tifffile.imwrite(os.path.join(a.outdir, "Cu stack flat.tif"), np.round(flat).astype(np.uint16))
    with open(os.path.join(a.outdir, "Cu stack.txt"), "w") as f:
        f.write("# energy [eV]\n")
        for e in energies:
            f.write(f"{e:g}\n")

    # HDF5, exchange layout: counts over a dark offset, energies in keV
    counts = rng.poisson(signal).astype(np.float64) + dark[None]
    with h5py.File(os.path.join(a.outdir, "Cu exchange.h5"), "w") as h:
        ex = h.create_group("exchange")
        ex.create_dataset("data", data=counts.clip(0, 65535).astype(np.uint16))
        ex.create_dataset("data_white", data=(flat + dark)[None].round().astype(np.uint16))
        ex.create_dataset("data_dark", data=dark[None].astype(np.uint16))
        ex.create_dataset("energy", data=energies / 1000.0)

    # expected mu t without noise, for comparisons
    tifffile.imwrite(os.path.join(a.outdir, "expected mut.tif"), mut.astype(np.float32))


if __name__ == "__main__":
    main()
