"""tavrix.pca, clusters and unmix against tavrix-map's files, their refusals and cancel."""
import numpy as np
import pytest
import tifffile

import tavrix
from conftest import run_map, same_bits


def read_table(path):
    """The comment lines and the numbers of one of the exploration's CSV files."""
    with open(path) as f:
        lines = f.read().splitlines()
    comments = [l for l in lines if l.startswith("#")]
    rows = [l for l in lines if not l.startswith("#")]
    return comments, rows[0].split(","), np.array([[float(v) for v in r.split(",")]
                                                   for r in rows[1:]])


def written(values):
    """Values as the files write them: ten significant digits."""
    return np.array([float(f"{v:.10g}") for v in np.ravel(values)]).reshape(np.shape(values))


def pages(path):
    a = tifffile.imread(path)
    return a[None] if a.ndim == 2 else a


@pytest.mark.parametrize("options, cli", [
    ({}, []),
    ({"pca_mut": True, "pca_uncentred": True, "pca_range": (8950, 9030), "mask_k": 2.0,
      "victoreen": True},
     ["--pca-mut", "--pca-uncentred", "--pca-range", "8950:9030", "--mask-k", "2",
      "--victoreen"]),
])
def test_exploration_equals_the_command_lines(loaded, sample, tmp_path, options, cli):
    mut, e = loaded
    code, err = run_map(sample.stack, "--flat", sample.flat, "--pca", 3, "--clusters", 4,
                        "--unmix", 2, "--seed", 7, "--cluster-starts", 3, *cli, "-o", tmp_path)
    assert code == 0, err
    p = tavrix.pca(mut, e, 3, **options)
    c = tavrix.clusters(mut, e, 4, pca=3, seed=7, cluster_starts=3, **options)
    u = tavrix.unmix(mut, e, 2, seed=7, cluster_starts=3, **options)

    comments, header, eigen = read_table(tmp_path / "pca-eigen.csv")
    assert comments == [f"# significant: {p['significant']}"]
    assert header == ["index", "eigenvalue", "explained"]
    np.testing.assert_array_equal(eigen[:, 1], written(p["eigenvalues"]))
    np.testing.assert_array_equal(eigen[:, 2], written(p["explained"]))
    assert same_bits(p["scores"], pages(tmp_path / "pca-scores.tif"))
    for name, spectra, counts in [("pca-components", p["components"], [p["pixels"]] * 3),
                                  ("cluster-spectra", c["spectra"], c["counts"]),
                                  ("unmix-spectra", u["spectra"], [p["pixels"]] * 2)]:
        comments, header, table = read_table(tmp_path / f"{name}.csv")
        assert comments == ["# pixels: " + ",".join(str(n) for n in counts)], name
        assert header == ["energy"] + [f"C{i + 1}" for i in range(len(spectra))], name
        np.testing.assert_array_equal(table[:, 0], written(p["energies"]))
        np.testing.assert_array_equal(table[:, 1:], written(np.transpose(spectra)))
    assert same_bits(c["labels"], tifffile.imread(tmp_path / "clusters.tif"))
    assert same_bits(u["abundances"], pages(tmp_path / "unmix-abundances.tif"))
    assert same_bits(u["residual"], tifffile.imread(tmp_path / "unmix-residual.tif"))
    # the cluster run's own PCA is the one asked for
    assert same_bits(c["pca"]["scores"], p["scores"])

    labels = c["labels"][np.isfinite(c["labels"])]
    assert sorted(set(labels)) == [1, 2, 3, 4]
    assert list(np.bincount(labels.astype(int))[1:]) == list(c["counts"])
    assert np.all(np.isnan(c["labels"]) == np.isnan(p["scores"][0]))
    assert c["mut"].shape == (4, len(e)) and p["components"].shape == (3, len(p["energies"]))


def test_clusters_become_references(loaded):
    mut, e = loaded
    # on mu t the background, the metal disc and the oxide disc
    c = tavrix.clusters(mut, e, 3, pca=2, pca_mut=True)
    assert list(c["counts"]) == sorted(c["counts"], reverse=True)
    discs = [i for i in range(3) if c["mut"][i, -1] - c["mut"][i, 0] > 0.3]
    assert len(discs) == 2
    refs = {f"C{i + 1}": (e, c["mut"][i]) for i in discs}
    maps = tavrix.fit(mut, e, refs, mode="free")
    for i, name in zip(discs, refs):
        inside = (c["labels"] == i + 1) & np.isfinite(maps[name])
        assert inside.sum() > 0.8 * c["counts"][i]
        assert np.median(maps[name][inside]) > 0.9, name


ERRORS = [
    ("more components than energies", lambda m, e: tavrix.pca(m, e, 101), ValueError,
     "101 components were asked for", ["--pca", "101"]),
    ("no components", lambda m, e: tavrix.pca(m, e, 0), ValueError, "pca needs a count", None),
    ("seven unmixed", lambda m, e: tavrix.unmix(m, e, 7), ValueError, "1 to 6", None),
    ("a range of one energy", lambda m, e: tavrix.pca(m, e, 2, pca_range=(8950, 8950.5)),
     ValueError, "analysed range", ["--pca", "2", "--pca-range", "8950:8950.5"]),
    ("more clusters than pixels", lambda m, e: tavrix.clusters(m[:, :2, :2], e, 8, pca=1),
     ValueError, "8 clusters were asked for", None),
    ("a negative tolerance", lambda m, e: tavrix.unmix(m, e, 2, unmix_tol=-1), ValueError,
     "unmix_tol", None),
]


@pytest.mark.parametrize("what, call, exc, part, cli", ERRORS, ids=[e[0] for e in ERRORS])
def test_refusals_carry_the_reason(loaded, sample, tmp_path, what, call, exc, part, cli):
    mut, e = loaded
    with pytest.raises(exc, match=part) as info:
        call(mut, e)
    if cli:
        code, err = run_map(sample.stack, "--flat", sample.flat, *cli, "-o", tmp_path)
        assert code != 0
        assert err.strip().splitlines()[-1] == f"tavrix-map: {info.value}"


def test_progress_per_stage_and_cancel(loaded):
    mut, e = loaded
    calls = []
    tavrix.unmix(mut, e, 2, threads=1, progress=lambda d, t: calls.append((d, t)))
    assert calls and all(0 <= d <= t for d, t in calls)

    def stop(done, total):
        calls.append((done, total))
        return False

    calls.clear()
    with pytest.raises(tavrix.Cancelled):
        tavrix.clusters(np.tile(mut, (1, 4, 4)), e, 4, threads=1, progress=stop)
    assert len(calls) == 1
