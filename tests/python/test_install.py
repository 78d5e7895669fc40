"""cmake --install puts a package that imports and works from a clean prefix, the README's
example included."""
import importlib.util
import os
import pathlib
import subprocess
import sys

from conftest import ROOT


def test_the_installed_module_works_from_a_clean_prefix(tmp_path, sample):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install",
                    os.environ["TAVRIX_BUILD_DIR"], "--prefix", str(prefix), "--component",
                    "python"], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(site), "HOME": str(tmp_path),
           "LC_ALL": "C.UTF-8", "MPLBACKEND": "Agg"}
    r = subprocess.run([sys.executable, "-s", str(pathlib.Path(__file__).with_name("installed.py")),
                        str(site)], cwd=tmp_path, env=env,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(site / "tavrix" / "__init__.py")

    if importlib.util.find_spec("matplotlib") is None:
        return  # test_example checks what the example says then
    png = tmp_path / "fractions.png"
    r = subprocess.run([sys.executable, "-s", str(ROOT / "python" / "examples" /
                                                  "sample_fractions.py"),
                        str(sample.dir), "-o", str(png)], cwd=tmp_path, env=env,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
