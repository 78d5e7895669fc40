"""import tavrix against tavrix-map, numpy stacks, errors, cancel, Ctrl+C and the GIL."""
import csv
import os
import signal
import sys
import threading

import numpy as np
import pytest
import tifffile

import tavrix
from conftest import run_map, same_bits

MAPS = ["sum", "rfactor", "jump", "e0", "whiteline", "whiteline-energy", "noise", "rms", "mask"]


def read_summary(path):
    with open(path) as f:
        rows = list(csv.reader(f))[1:]
    return {r[0]: r[1:] for r in rows if r[0] != "reference"}, \
        [r[1:] for r in rows if r[0] == "reference"]


@pytest.mark.parametrize("options, cli", [
    ({}, []),
    ({"mode": "nonneg", "e0": 8985.5, "victoreen": True, "mask_k": 2.0, "rows": (10, 100),
      "pre": (8930, 8960), "fit": (8965, 9030)},
     ["--mode", "nonneg", "--e0", "8985.5", "--victoreen", "--mask-k", "2", "--rows", "10:100",
      "--pre", "8930:8960", "--fit", "8965:9030"]),
    ({"e0_rule": "derivative", "max_rfactor": 0.05, "ref_shift": {"oxide": 1.5},
      "fit_shifts": True, "fit_shifts_range": 3},
     ["--e0-rule", "derivative", "--max-rfactor", "0.05", "--ref-shift", "oxide=1.5",
      "--fit-shifts", "--fit-shifts-range", "3"]),
])
def test_maps_equal_the_command_lines(sample, refs, tmp_path, options, cli):
    band = "--rows" in cli
    # alignment does not run in a band: a band takes the shifts of a first step
    code, err = run_map(sample.stack, "--flat", sample.flat, "--align", *([] if band else refs.cli),
                        *([] if band else cli), "-o", tmp_path)
    assert code == 0, err
    mut, e = tavrix.load_stack(sample.stack, flat=sample.flat)
    aligned, shifts, status = tavrix.align(mut, e)
    if band:
        code, band_err = run_map(sample.stack, "--flat", sample.flat, "--shifts-in",
                                 tmp_path / "shifts.csv", *refs.cli, *cli, "-o", tmp_path)
        assert code == 0, band_err
        aligned, _, _ = tavrix.align(mut, e, shifts_in=tmp_path / "shifts.csv")
    maps = tavrix.fit(aligned, e, refs.module, **options)

    table = np.loadtxt(tmp_path / "shifts.csv", delimiter=",", skiprows=1, usecols=(0, 1, 2, 3))
    np.testing.assert_allclose(shifts, table[:, 2:], rtol=1e-7, atol=1e-12)
    csv_status = np.loadtxt(tmp_path / "shifts.csv", delimiter=",", skiprows=1, usecols=4,
                            dtype=str)
    assert list(status) == list(csv_status)
    unmatched = [int(l.split()[2]) for l in err.splitlines() if "has no structure" in l]
    assert [k for k, st in enumerate(status) if st == "none"] == unmatched
    assert set(status) <= {"matched", "bridged", "none"}

    suffix = ".rows10-48" if "rows" in options else ""
    for name in ["metal", "oxide", "higher"] + MAPS:
        assert same_bits(maps[name], tifffile.imread(tmp_path / f"{name}{suffix}.tif")), name

    keys, references = read_summary(tmp_path / f"summary{suffix}.csv")
    # what only a command-line run records for the join: its energies, shift file and seal
    record = ("energy list", "shifts", "checksum")
    keys = {k: v for k, v in keys.items() if k not in record}
    got = {k: v for k, v in maps["summary"].items() if k not in record}
    assert set(got) == set(keys) | {"reference", "reference dE"}
    for key, (text, *_) in keys.items():
        if key in ("stack", "mode", "lines", "e0 rule", "mask") or \
                text in ("per pixel", "none"):
            want = text
        elif ":" in text:
            want = tuple(float(v) for v in text.split(":"))
        else:
            want = float(text)
        assert got[key] == want or (want != want and got[key] != got[key]), key
    # the oxide came as arrays: no file to name
    assert [(n, float(a), float(j)) for n, _, a, j, *_ in references] == \
        [(n, a, j) for n, _, a, j in got["reference"]]
    assert [r[1] for r in got["reference"]] == [str(refs.metal), "", str(refs.module["higher"])]
    assert got["reference dE"] == [float(r[4]) for r in references]


def test_numpy_stacks_give_the_loaded_stacks_maps(loaded, refs):
    mut, e = loaded
    want = tavrix.fit(mut, e, refs.module)
    wide = np.zeros(mut.shape[:2] + (2 * mut.shape[2],))
    wide[..., ::2] = mut
    for stack in (np.array(mut), wide[..., ::2], mut.astype(np.float64)):
        got = tavrix.fit(stack, list(e), refs.module)
        for name in MAPS + ["metal"]:
            assert same_bits(got[name], want[name]), name
    # the module's own stack is used as it is, also when changed in place
    changed = np.array(mut)
    changed[:, 0, 0] = np.nan
    mut_copy = np.array(mut)
    mut[:, 0, 0] = np.nan
    try:
        assert same_bits(tavrix.fit(mut, e, refs.module)["jump"],
                         tavrix.fit(changed, e, refs.module)["jump"])
    finally:
        mut[...] = mut_copy


# (what, call, exception, part of the message, the same call to tavrix-map or None)
ERRORS = [
    ("no such stack", lambda s, r, m, e: tavrix.load_stack(s.dir / "none.tif"), OSError,
     "none.tif", lambda s, r: [s.dir / "none.tif", "--mut"]),
    ("binning", lambda s, r, m, e: tavrix.load_stack(s.stack, bin=3), ValueError,
     "binning must be 1, 2 or 4", None),
    ("reference named like a map", lambda s, r, m, e: tavrix.fit(m, e, {"sum": r.metal}),
     ValueError, "is taken", lambda s, r: [s.stack, "--flat", s.flat, "--ref", f"sum={r.metal}"]),
    ("unreadable reference", lambda s, r, m, e: tavrix.fit(m, e, {"a": s.dir / "no.dat"}),
     OSError, "no.dat", lambda s, r: [s.stack, "--flat", s.flat, "--ref", f"a={s.dir}/no.dat"]),
    ("unknown mode", lambda s, r, m, e: tavrix.fit(m, e, {"a": r.metal}, mode="best"),
     ValueError, "unknown --mode best", None),
    ("pre-edge of one energy", lambda s, r, m, e: tavrix.fit(m, e, {"a": r.metal},
                                                             pre=(8930, 8930.5)),
     ValueError, "", lambda s, r: [s.stack, "--flat", s.flat, "--ref", f"a={r.metal}",
                                   "--pre", "8930:8930.5"]),
    ("rows past the stack", lambda s, r, m, e: tavrix.fit(m, e, {"a": r.metal}, rows=(60, 70)),
     ValueError, "starts beyond", lambda s, r: [s.stack, "--flat", s.flat, "--ref",
                                                f"a={r.metal}", "--rows", "60:70"]),
    ("energies of another count", lambda s, r, m, e: tavrix.fit(m, e[:-1], {"a": r.metal}),
     ValueError, "100 images for 99 energies", None),
    ("a 2-D stack", lambda s, r, m, e: tavrix.fit(m[0], e[:1], {"a": r.metal}), ValueError,
     "3 dimensions", None),
    ("an integer stack", lambda s, r, m, e: tavrix.fit(m.astype(np.int16), e, {"a": r.metal}),
     ValueError, "float32 or float64", None),
    ("reference arrays of two lengths",
     lambda s, r, m, e: tavrix.fit(m, e, {"a": (e, e[:-1])}), ValueError, "one length", None),
    ("alignment region too small", lambda s, r, m, e: tavrix.align(m, e, align_region=(0, 0, 8, 8)),
     ValueError, "", lambda s, r: [s.stack, "--flat", s.flat, "--align", "--align-region",
                                   "0,0,8,8"]),
    ("no shifts file", lambda s, r, m, e: tavrix.align(m, e, shifts_in=s.dir / "none.csv"),
     OSError, "none.csv", lambda s, r: [s.stack, "--flat", s.flat, "--shifts-in",
                                        s.dir / "none.csv"]),
]


@pytest.mark.parametrize("what, call, exc, part, cli", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_are_exceptions_with_the_reason(sample, refs, loaded, tmp_path, what, call, exc,
                                               part, cli):
    mut, e = loaded
    with pytest.raises(exc) as info:
        call(sample, refs, mut, e)
    message = str(info.value)
    assert part in message and message
    if cli:
        code, err = run_map(*cli(sample, refs), "-o", tmp_path)
        assert code != 0
        assert err.strip().splitlines()[-1] == f"tavrix-map: {message}"


def test_the_memory_guard_refuses_with_memory_error(sample, refs, loaded, monkeypatch):
    mut, e = loaded
    monkeypatch.setenv("TAVRIX_AVAILABLE_MEMORY", "100000")
    with pytest.raises(MemoryError, match="do not fit in memory"):
        tavrix.load_stack(sample.stack, flat=sample.flat)
    with pytest.raises(MemoryError, match="does not fit in memory"):
        tavrix.fit(mut.astype(np.float64), e, {"a": refs.metal})  # the copy is refused
    with pytest.raises(MemoryError, match="maps do not fit"):
        tavrix.fit(mut, e, refs.module)  # the module's own stack: no copy, but 11 maps


def test_progress_and_cancel(sample, refs, loaded):
    mut, e = loaded
    calls = []
    maps = tavrix.fit(mut, e, refs.module, threads=1, progress=lambda d, t: calls.append((d, t)))
    assert calls[-1] == (mut.shape[1], mut.shape[1]) and all(0 < d <= t for d, t in calls)

    def stop(done, total):
        calls.append((done, total))
        return False

    for run in (lambda: tavrix.fit(mut, e, refs.module, threads=1, progress=stop),
                lambda: tavrix.load_stack(sample.stack, flat=sample.flat, progress=stop),
                lambda: tavrix.align(mut, e, threads=1, progress=stop)):
        calls.clear()
        with pytest.raises(tavrix.Cancelled):
            run()
        assert len(calls) == 1 and calls[0][0] < calls[0][1]

    with pytest.raises(ZeroDivisionError):
        tavrix.fit(mut, e, refs.module, threads=1, progress=lambda d, t: 1 / 0)
    # the pool is as it was, and the maps as before
    assert same_bits(tavrix.fit(mut, e, refs.module)["sum"], maps["sum"])


def bigger(loaded, times):
    mut, e = loaded
    return np.tile(mut, (1, times, times)), e


def test_ctrl_c_stops_a_fit(loaded, refs):
    mut, e = bigger(loaded, 6)
    calls = []

    def progress(done, total):
        calls.append(done)
        if len(calls) == 1:
            threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()

    with pytest.raises(KeyboardInterrupt):
        tavrix.fit(mut, e, refs.module, threads=1, progress=progress)
    assert mut.shape[1] not in calls  # stopped before the end


def test_other_python_threads_run_during_a_fit(loaded, refs):
    mut, e = bigger(loaded, 4)  # contiguous float32: used in place, nothing before the fit
    running, go, seen = threading.Event(), threading.Event(), []

    def watcher():
        go.wait()
        seen.append(running.is_set())

    t = threading.Thread(target=watcher)
    t.start()
    # with a long switch interval the watcher gets the GIL only when the fit gives it up
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    try:
        running.set()
        go.set()
        tavrix.fit(mut, e, refs.module, threads=1)
        running.clear()
    finally:
        sys.setswitchinterval(interval)
    t.join()
    assert seen == [True]


def test_a_chain_bridges_an_image_without_structure():
    y, x = np.mgrid[0:64, 0:64]
    texture = np.sin(x / 3.0) * np.cos(y / 4.0) + 0.5 * np.sin((x + 2 * y) / 5.0)
    mut = np.repeat(texture[None], 5, axis=0).astype(np.float32)
    mut[2] = 1.0  # flat: nothing to match
    with pytest.warns(UserWarning, match="image 2 has no structure"):
        aligned, shifts, status = tavrix.align(mut, 8900 + np.arange(5.0), align_ref=0,
                                               align_chain=True)
    assert status == ["matched", "matched", "none", "bridged", "matched"]
    np.testing.assert_allclose(shifts, 0, atol=0.01)
