#!/usr/bin/python3
"""The sample stack aligned and fitted with three Cu references; the fractions as a PNG.

    scripts/make-sample-stack.py sample/
    PYTHONPATH=build/python python/examples/sample_fractions.py sample/ -o fractions.png
"""
import argparse
import os

import numpy as np

import tavrix

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
ap.add_argument("sample", help="folder written by scripts/make-sample-stack.py")
ap.add_argument("-o", "--output", default="fractions.png")
ap.add_argument("--spectra", default=os.path.join(here, "..", "..", "..", "shared", "data",
                                                   "spectra"))
a = ap.parse_args()

mut, energies = tavrix.load_stack(os.path.join(a.sample, "Cu stack.tif"),
                                  flat=os.path.join(a.sample, "Cu stack flat.tif"))
aligned, shifts, status = tavrix.align(mut, energies)
print(f"largest shift {np.abs(shifts).max():.3f} pixels")

# the measured foil, and the same edge 4 and 8 eV higher as stand-ins for two oxides
foil = os.path.join(a.spectra, "cu_metal_rt.xdi")
e, mu = np.loadtxt(foil, usecols=(0, 3), unpack=True)
refs = {"Cu": foil, "Cu(I)": (e + 4.0, mu), "Cu(II)": (e + 8.0, mu)}
# pixels whose edge jump is under 5 times their pre-edge noise (the background) are left out
maps = tavrix.fit(aligned, energies, refs, mode="both", mask_k=5,
                  progress=lambda done, total: print(f"fit {done}/{total} rows"))
s = maps["summary"]
print(f"{s['valid pixels']:.0f} pixels fitted;",
      ", ".join(f"{name} {s['mean ' + name]:.3f}" for name in refs))

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    raise SystemExit("matplotlib is not installed (python3-matplotlib): no PNG written")
fig, axes = plt.subplots(1, len(refs), figsize=(4 * len(refs), 3.6))
for ax, name in zip(axes, refs):
    im = ax.imshow(maps[name], vmin=0, vmax=1, cmap="viridis")
    ax.set_title(f"fraction {name}")
    fig.colorbar(im, ax=ax, shrink=0.8)
fig.savefig(a.output, dpi=100, bbox_inches="tight")
print("wrote", a.output)
