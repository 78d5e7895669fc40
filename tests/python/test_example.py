"""The README's example runs on the sample stack and writes its PNG."""
import importlib.util
import subprocess
import sys

import pytest

from conftest import ROOT

EXAMPLE = ROOT / "python" / "examples" / "sample_fractions.py"


def test_the_readme_shows_the_example_as_it_is():
    assert EXAMPLE.read_text().strip() in (ROOT / "README.md").read_text()


def test_the_example_fits_the_sample_and_saves_a_png(sample, tmp_path):
    png = tmp_path / "fractions.png"
    r = subprocess.run([sys.executable, str(EXAMPLE), str(sample.dir), "-o", str(png)],
                       capture_output=True, text=True)
    if importlib.util.find_spec("matplotlib") is None:
        assert r.returncode != 0 and "matplotlib is not installed" in r.stderr
        assert "pixels fitted" in r.stdout
        pytest.skip("matplotlib is not installed: the PNG is not made")
    assert r.returncode == 0, r.stderr
    assert "pixels fitted" in r.stdout
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
