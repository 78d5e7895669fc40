"""Fixtures of the module's tests: a small sample stack written by the project's own script,
three Cu references (the measured foil and the same edge 4 and 8 eV higher), and tavrix-map."""
import os
import pathlib
import subprocess
import sys
from types import SimpleNamespace

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SPECTRA = ROOT.parent / "shared" / "data" / "spectra"
TAVRIX_MAP = os.environ.get("TAVRIX_MAP", "tavrix-map")


def run_map(*args):
    """tavrix-map with these arguments; its exit status and stderr."""
    r = subprocess.run([TAVRIX_MAP, *map(str, args)], capture_output=True, text=True)
    return r.returncode, r.stderr


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    d = tmp_path_factory.mktemp("sample")
    subprocess.run([sys.executable, str(ROOT / "scripts" / "make-sample-stack.py"), str(d),
                    "--size", "48"], check=True)
    return SimpleNamespace(dir=d, stack=d / "Cu stack.tif", flat=d / "Cu stack flat.tif")


@pytest.fixture(scope="session")
def refs(tmp_path_factory):
    """The same references for the module (a file, arrays, a file) and for tavrix-map (files)."""
    d = tmp_path_factory.mktemp("refs")
    metal = SPECTRA / "cu_metal_rt.xdi"
    e, mu = np.loadtxt(metal, usecols=(0, 3), unpack=True)
    oxide = (e + 4.0, mu)
    higher = d / "higher.txt"
    np.savetxt(higher, np.column_stack([e + 8.0, mu]), fmt="%.17g")
    oxide_file = d / "oxide.txt"
    np.savetxt(oxide_file, np.column_stack(oxide), fmt="%.17g")
    return SimpleNamespace(
        module={"metal": str(metal), "oxide": oxide, "higher": higher},
        cli=["--ref", f"metal={metal}", "--ref", f"oxide={oxide_file}",
             "--ref", f"higher={higher}"],
        metal=metal)


@pytest.fixture(scope="session")
def loaded(sample):
    import tavrix
    return tavrix.load_stack(sample.stack, flat=sample.flat)
