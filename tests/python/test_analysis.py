"""open_analysis, Analysis.run and Analysis.save over the model tavrix-map saves and reruns."""
import numpy as np
import pytest
import tifffile

import tavrix
from conftest import run_map, same_bits

MAPS = ["metal", "oxide", "higher", "sum", "rfactor", "jump", "e0", "whiteline", "noise", "rms"]


def test_a_saved_analysis_runs_to_the_command_lines_maps(sample, refs, tmp_path):
    saved, out = tmp_path / "a.h5", tmp_path / "out"
    code, err = run_map(sample.stack, "--flat", sample.flat, "--align", *refs.cli,
                        "--save-analysis", saved, "-o", out)
    assert code == 0, err
    a = tavrix.open_analysis(saved)
    maps = a.run()
    for name in MAPS:
        assert same_bits(maps[name], tifffile.imread(out / f"{name}.tif")), name
    assert same_bits(a.run(rows=(10, 30), threads=1)["sum"], maps["sum"][10:30])
    assert not a.mut.flags.writeable and list(a.references) == ["metal", "oxide", "higher"]

    a.save(tmp_path / "b.h5")
    b = tavrix.open_analysis(tmp_path / "b.h5")
    assert same_bits(b.mut, a.mut) and same_bits(b.shifts, a.shifts)
    assert b.settings == a.settings
    assert same_bits(b.run()["rfactor"], maps["rfactor"])
    with pytest.raises(ValueError, match="embed"):
        b.save(tmp_path / "c.h5", stack="inline")


def test_a_saved_exploration_is_there(sample, tmp_path):
    saved, out = tmp_path / "e.h5", tmp_path / "out"
    code, err = run_map(sample.stack, "--flat", sample.flat, "--pca", "2", "--clusters", "3",
                        "--save-analysis", saved, "-o", out)
    assert code == 0, err
    x = tavrix.open_analysis(saved).exploration
    assert same_bits(x["scores"], tifffile.imread(out / "pca-scores.tif"))
    assert same_bits(x["clusters"]["labels"], tifffile.imread(out / "clusters.tif"))
    assert "unmix" not in x
    code, err = run_map(sample.stack, "--flat", sample.flat, "--save-analysis", tmp_path / "p.h5",
                        "-o", tmp_path / "plain")
    assert code == 0, err
    assert tavrix.open_analysis(tmp_path / "p.h5").exploration is None


def test_refused_analysis_files(sample, tmp_path):
    for path in (sample.stack, tmp_path / "none.h5"):
        with pytest.raises(OSError) as info:
            tavrix.open_analysis(path)
        assert str(info.value)


def test_a_volume_analysis_is_refused_for_the_command_line(sample, refs, tmp_path):
    # a volume of two slices: the sample's mu t and the same upside down, a file per energy
    mut = tifffile.imread(sample.dir / "expected mut.tif")
    names = []
    for k, image in enumerate(mut):
        names.append(f"e{k:03d}.tif")
        tifffile.imwrite(tmp_path / names[-1], np.stack([image, image[::-1]]))
    (tmp_path / "volume.txt").write_text("\n".join(names) + "\n")
    saved = tmp_path / "volume.h5"
    code, err = run_map(tmp_path / "volume.txt", "--energies", sample.dir / "Cu stack.txt",
                        *refs.cli, "--save-analysis", saved, "-o", tmp_path / "out")
    assert code == 0, err
    with pytest.raises(OSError, match="volume stack.*tavrix-map --analysis"):
        tavrix.open_analysis(saved)


def test_the_pixel_size_from_the_command_line_the_file_and_the_binning(sample, tmp_path):
    """--pixel-size in Python as in tavrix-map: times the binning, kept by views, saved with
    the analysis; unknown is None, and a bad value is refused."""
    mut, _ = tavrix.load_stack(sample.stack, flat=sample.flat)
    assert mut.pixel_size is None
    mut, _ = tavrix.load_stack(sample.stack, flat=sample.flat, bin=2, pixel_size=0.65)
    assert mut.pixel_size == 1.3 and mut[:, 2:5].pixel_size == 1.3
    with pytest.raises(ValueError, match="pixel size"):
        tavrix.load_stack(sample.stack, pixel_size=-1)
    saved = tmp_path / "px.h5"
    code, err = run_map(sample.stack, "--flat", sample.flat, "--pixel-size", "0.65", "--mut",
                        "--save-analysis", saved, "-o", tmp_path / "out")
    assert code == 0, err
    assert tavrix.open_analysis(saved).pixel_size == 0.65
