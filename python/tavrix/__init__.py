"""Tavrix's imaging-XANES core over numpy arrays.

The stages of ``tavrix-map`` as functions, with the same numbers: :func:`load_stack` reads a
stack into mu t, :func:`align` registers and shifts its images, :func:`fit` normalises every
pixel's spectrum and fits it with references. Keyword arguments are named as the command
line's options, dashes turned into underscores.

The computing runs on Tavrix's thread pool with the GIL released, so other Python threads go
on meanwhile. Every long call takes ``progress``: a callable ``progress(done, total)``, called
at most 10 times a second from the calling thread; returning ``False`` stops the call with
:class:`Cancelled`. Ctrl+C stops a call made from the main thread with ``KeyboardInterrupt``.
Bad arguments raise ``ValueError``, unreadable files ``OSError`` and inputs too large for the
memory available ``MemoryError``, each with the reason ``tavrix-map`` gives.
"""

import csv
import os
import warnings

import numpy as np

from . import _tavrix
from ._tavrix import Cancelled

__all__ = ["Cancelled", "load_stack", "align", "fit", "open_analysis", "Analysis"]


def _path(p, what):
    if p is None:
        return ""
    try:
        return os.fspath(p)
    except TypeError:
        raise ValueError(f"{what} must be a file name, not {type(p).__name__}") from None


def _range(r, what):
    if r is None:
        return None
    try:
        a, b = r
        return float(a), float(b)
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be a pair of energies (from, to) in eV") from None


def _threads(threads):
    if threads is None:
        return 0
    if int(threads) != threads or threads < 0:
        raise ValueError(f"threads must be a count of threads (0: every core), not {threads!r}")
    return int(threads)


def _progress(progress):
    if progress is not None and not callable(progress):
        raise ValueError("progress must be a callable progress(done, total)")
    return progress


def _notes(notes):
    for n in notes:
        warnings.warn(n, stacklevel=3)


def _energies(energies):
    e = np.ascontiguousarray(energies, dtype=np.float64)
    if e.ndim != 1:
        raise ValueError("the energies must be one value per image")
    return e


def _stack(mut):
    if not isinstance(mut, np.ndarray):
        mut = np.asarray(mut)
    return mut


def load_stack(stack, energies=None, flat=None, dark=None, flat_index=None, i0=None, bin=1,
               h5_data=None, h5_energy=None, h5_flat=None, h5_dark=None, h5_flat_index=None,
               progress=None):
    """Load an energy stack as ``tavrix-map STACK ...`` does.

    ``stack`` is a path (multi-page TIFF, HDF5 file, folder of images, text file listing image
    files) or a list of image paths (taken in natural name order). ``energies`` is an energy
    list file; without it a TIFF takes the ``.txt`` of its base name, a folder its one ``.txt``
    and an HDF5 file its energy dataset. ``flat``, ``dark`` and ``flat_index`` are files, ``i0``
    a number (mu t = -ln((I - dark) / (I0 - dark)) without a flat), ``bin`` 1, 2 or 4, the
    ``h5_*`` arguments dataset paths for files of another layout.

    Returns ``(mut, energies)``: mu t as float32 of shape (energy, y, x) in increasing energy
    order, NaN where invalid, and the energies in eV (float64). Notes the command line prints
    (keV converted, images sorted) come as warnings.
    """
    if isinstance(stack, (str, bytes, os.PathLike)):
        files = [_path(stack, "stack")]
    else:
        files = [_path(f, "stack") for f in stack]
    if isinstance(bin, bool) or bin not in (1, 2, 4):
        raise ValueError(f"binning must be 1, 2 or 4, not {bin}")
    if i0 is None:
        i0 = 0.0
    elif not np.isfinite(i0) or i0 <= 0:
        raise ValueError("I0 must be a positive number")
    mut, e, notes = _tavrix.load_stack(
        files, _path(energies, "energies"), _path(flat, "flat"), _path(dark, "dark"),
        _path(flat_index, "flat_index"), float(i0), int(bin), h5_data or "", h5_energy or "",
        h5_flat or "", h5_dark or "", h5_flat_index or "", _progress(progress))
    _notes(notes)
    return mut, e


def align(mut, energies, align_ref=None, align_chain=False, align_region=None, shifts_in=None,
          threads=None, progress=None):
    """Align the images as ``tavrix-map --align`` (or ``--shifts-in``) does.

    Each image is registered to image ``align_ref`` (default: the one with the most contrast
    in the region) or, with ``align_chain``, to its neighbour towards it; ``align_region`` is
    ``(x, y, w, h)`` in the reference's pixels. ``shifts_in`` applies the shifts of a
    ``shifts.csv`` instead. ``mut`` is any float32 or float64 array (energy, y, x), strided or
    not; a contiguous float32 array is used in place, any other converted to float32 once.

    Returns ``(aligned, shifts, status)``: the shifted stack (a new float32 array; pixels that
    would come from outside become NaN), the shifts as float64 of shape (n, 2) holding
    (dx, dy) per image, and per image ``"matched"``, ``"bridged"`` (matched past a neighbour
    without structure) or ``"none"`` (nothing to match, left unshifted).
    """
    region = None
    if align_region is not None:
        region = [int(v) for v in align_region]
    aligned, shifts, status, notes = _tavrix.align(
        _stack(mut), _energies(energies), None if align_ref is None else int(align_ref),
        bool(align_chain), region, _path(shifts_in, "shifts_in"), _threads(threads),
        _progress(progress))
    _notes(notes)
    return aligned, shifts, status


def _value(text):
    try:
        return float(text)
    except ValueError:
        pass
    a, sep, b = text.partition(":")
    if sep:
        try:
            return float(a), float(b)
        except ValueError:
            pass
    return text


def _summary(lines):
    out = {}
    for row in csv.reader(lines[1:]):
        key, values = row[0], row[1:]
        if key == "reference":
            name, file, e0, jump = values[:4]  # then dE and the spectrum's checksum
            out.setdefault("reference", []).append((name, file, float(e0), float(jump)))
            # the reference's energy shift dE, in the same order
            out.setdefault("reference dE", []).append(float(values[4]) if len(values) > 4 else 0.0)
        elif key == "stack":
            out[key] = values[0]
        else:
            out[key] = _value(values[0])
    return out


def fit(mut, energies, refs, pre=None, post=None, e0=None, fit=None, mode="both",
        victoreen=False, mask_k=None, rows=None, threads=None, progress=None):
    """Normalise and fit every pixel as ``tavrix-map --ref ...`` does, with its defaults.

    ``refs`` maps each reference's name to a spectrum file (9809 or two columns, energy in eV
    and mu) or to a pair ``(energies, mu)`` of arrays; up to 6. ``pre``, ``post`` and ``fit``
    are ranges ``(from, to)`` in eV (default from the first reference's edge), ``e0`` fixes the
    edge energy (default: per pixel), ``mode`` is ``"nonneg"``, ``"sum1"``, ``"both"`` or
    ``"free"``, ``mask_k`` leaves out pixels whose edge jump is below K times their pre-edge
    noise, ``rows=(y0, y1)`` fits those rows only. ``threads`` sets the pool's size for this
    call (default: every core). ``mut`` is any float32 or float64 array (energy, y, x), strided
    or not; a contiguous float32 array is used in place (only read), any other converted to
    float32 once.

    Returns a dict of float32 maps of shape (rows, x), NaN where a pixel is left out, named as
    ``tavrix-map``'s files: one per reference (its fraction), ``"sum"``, ``"rfactor"``,
    ``"jump"``, ``"e0"``, ``"whiteline"``, ``"whiteline-energy"``, ``"noise"``, ``"rms"``;
    and ``"summary"``, a dict of what ``summary.csv`` holds (numbers as floats, ranges as
    tuples, ``"reference"`` a list of (name, file, E0, jump)).
    """
    if not isinstance(refs, dict) or not refs:
        raise ValueError("refs must be a dict of name -> spectrum file or (energies, mu)")
    specs = []
    for name, ref in refs.items():
        if not isinstance(name, str):
            raise ValueError(f"a reference name must be a string, not {name!r}")
        if isinstance(ref, (str, bytes, os.PathLike)):
            specs.append((name, _path(ref, "a reference"), None, None))
        else:
            try:
                e, mu = ref
            except (TypeError, ValueError):
                raise ValueError(f"the reference {name} must be a file or (energies, mu)") \
                    from None
            specs.append((name, None, np.ascontiguousarray(e, dtype=np.float64),
                          np.ascontiguousarray(mu, dtype=np.float64)))
    if rows is not None:
        try:
            y0, y1 = (int(v) for v in rows)
        except (TypeError, ValueError):
            raise ValueError("rows must be a pair (y0, y1)") from None
        rows = (y0, y1)
    maps, summary = _tavrix.fit(
        _stack(mut), _energies(energies), specs, _range(pre, "pre"), _range(post, "post"),
        None if e0 is None else float(e0), _range(fit, "fit"), str(mode), bool(victoreen),
        None if mask_k is None else float(mask_k), rows, _threads(threads),
        _progress(progress))
    maps["summary"] = _summary(summary)
    return maps


class Analysis:
    """A saved analysis (stack, shifts, references, settings, maps), opened with
    :func:`open_analysis`: the same model the window saves and ``tavrix-map --analysis`` runs.

    ``mut`` (read-only, shared with the analysis), ``energies``, ``shifts`` ((n, 2) dx, dy),
    ``references`` (name -> (energies, mu)) and ``settings`` (a dict: pre, post, fit, e0 (None
    when per pixel), mode, victoreen, mask_k) show what it holds.
    """

    def __init__(self, core):
        self._core = core

    mut = property(lambda self: self._core.mut)
    energies = property(lambda self: self._core.energies)
    shifts = property(lambda self: self._core.shifts)
    references = property(lambda self: self._core.references)
    settings = property(lambda self: self._core.settings)

    def run(self, rows=None, threads=None, progress=None):
        """Fit the analysis again, as ``tavrix-map --analysis FILE [--rows Y0:Y1]`` does: the
        same maps bit for bit, returned as :func:`fit` returns them (and kept for ``save``)."""
        if rows is not None:
            try:
                rows = tuple(int(v) for v in rows)
                y0, y1 = rows
            except (TypeError, ValueError):
                raise ValueError("rows must be a pair (y0, y1)") from None
        maps, summary = self._core.run(rows, _threads(threads), _progress(progress))
        maps["summary"] = _summary(summary)
        return maps

    def save(self, path, stack="embed", progress=None):
        """Save the analysis to ``path`` (HDF5), the stack embedded or, with
        ``stack="refer"``, referred to by its source files; a failed save leaves an existing
        file as it was."""
        _notes(self._core.save(_path(path, "path"), str(stack), _progress(progress)))


def open_analysis(path, progress=None):
    """Open an analysis file saved by the window, ``tavrix-map --save-analysis`` or
    :meth:`Analysis.save`; a file that is not one, from a newer version, damaged or whose
    referred source files changed raises ``OSError`` with the reason."""
    core, notes = _tavrix.open_analysis(_path(path, "path"), _progress(progress))
    _notes(notes)
    return Analysis(core)
