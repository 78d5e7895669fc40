"""Tavrix's imaging-XANES core over numpy arrays.

The stages of ``tavrix-map`` as functions, with the same numbers: :func:`load_stack` reads a
stack into mu t, :func:`align` registers and shifts its images, :func:`fit` normalises every
pixel's spectrum and fits it with references; before any reference, :func:`pca`,
:func:`clusters` and :func:`unmix` show what the stack holds. Keyword arguments are named as
the command line's options, dashes turned into underscores.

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

__all__ = ["Cancelled", "load_stack", "align", "fit", "pca", "clusters", "unmix",
           "open_analysis", "Analysis"]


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


def _number(v, what):
    try:
        v = float(v)
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be a number, not {v!r}") from None
    if not np.isfinite(v):
        raise ValueError(f"{what} must be a finite number, not {v!r}")
    return v


def _positive(v, what):
    if v is None:
        return None
    v = _number(v, what)
    if v <= 0:
        raise ValueError(f"{what} needs a positive number, not {v!r}")
    return v


def _count(v, what, most=1 << 20):
    if isinstance(v, bool) or not isinstance(v, (int, np.integer)) or not 1 <= v <= most:
        raise ValueError(f"{what} needs a count of 1 to {most}, not {v!r}" if most < 1 << 20
                         else f"{what} needs a count of 1 or more, not {v!r}")
    return int(v)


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


class StackArray(np.ndarray):
    """mu t as ``load_stack`` gives it: a numpy array that also carries ``pixel_size``, the
    size of its pixels in micrometres (``--pixel-size``, else the HDF5 file's detector pixel
    size, times the binning; ``None`` when neither is known), for scale bars and axes in um.
    Views and slices keep it."""

    def __array_finalize__(self, obj):
        self.pixel_size = getattr(obj, "pixel_size", None)


def load_stack(stack, energies=None, flat=None, dark=None, flat_index=None, i0=None, bin=1,
               h5_data=None, h5_energy=None, h5_flat=None, h5_dark=None, h5_flat_index=None,
               pixel_size=None, progress=None):
    """Load an energy stack as ``tavrix-map STACK ...`` does.

    ``stack`` is a path (multi-page TIFF, HDF5 file, folder of images, text file listing image
    files) or a list of image paths (taken in natural name order). ``energies`` is an energy
    list file; without it a TIFF takes the ``.txt`` of its base name, a folder its one ``.txt``
    and an HDF5 file its energy dataset. ``flat``, ``dark`` and ``flat_index`` are files, ``i0``
    a number (mu t = -ln((I - dark) / (I0 - dark)) without a flat), ``bin`` 1, 2 or 4, the
    ``h5_*`` arguments dataset paths for files of another layout, ``pixel_size`` the detector's
    pixel in micrometres (else the HDF5 file's).

    Returns ``(mut, energies)``: mu t as float32 of shape (energy, y, x) in increasing energy
    order, NaN where invalid, as a ``StackArray`` whose ``pixel_size`` is the binned pixel in
    micrometres or None, and the energies in eV (float64). Notes the command line prints (keV
    converted, images sorted) come as warnings.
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
    if pixel_size is not None and not (np.isfinite(pixel_size) and pixel_size > 0):
        raise ValueError("the pixel size must be a positive number of micrometres")
    mut, e, notes, pixel = _tavrix.load_stack(
        files, _path(energies, "energies"), _path(flat, "flat"), _path(dark, "dark"),
        _path(flat_index, "flat_index"), float(i0), int(bin), h5_data or "", h5_energy or "",
        h5_flat or "", h5_dark or "", h5_flat_index or "", float(pixel_size or 0),
        _progress(progress))
    _notes(notes)
    mut = mut.view(StackArray)
    mut.pixel_size = pixel if pixel > 0 else None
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
        victoreen=False, mask_k=None, rows=None, e0_rule="half", max_rfactor=None,
        ref_shift=None, fit_shifts=False, fit_shifts_range=5.0, threads=None, progress=None):
    """Normalise and fit every pixel as ``tavrix-map --ref ...`` does, with its defaults.

    ``refs`` maps each reference's name to a spectrum file (9809 or two columns, energy in eV
    and mu) or to a pair ``(energies, mu)`` of arrays; up to 6. ``pre``, ``post`` and ``fit``
    are ranges ``(from, to)`` in eV (default from the first reference's edge), ``e0`` fixes the
    edge energy (default: per pixel), ``mode`` is ``"nonneg"``, ``"sum1"``, ``"both"`` or
    ``"free"``, ``mask_k`` leaves out pixels whose edge jump is below K times their pre-edge
    noise, ``rows=(y0, y1)`` fits those rows only. ``e0_rule`` places a pixel's edge at half
    height (``"half"``) or at the steepest slope (``"derivative"``), both over 5 eV;
    ``max_rfactor`` leaves out pixels whose R-factor is above it. ``ref_shift`` maps a
    reference's name to its energy shift dE in eV (as the window's dE); ``fit_shifts`` finds
    each reference's dE within +-``fit_shifts_range`` eV (from those of ``ref_shift``) over the
    whole stack, and uses it (the summary's ``"reference dE"``, and a warning, give the values
    found). ``threads`` sets the pool's size for this
    call (default: every core). ``mut`` is any float32 or float64 array (energy, y, x), strided
    or not; a contiguous float32 array is used in place (only read), any other converted to
    float32 once.

    Returns a dict of float32 maps of shape (rows, x), NaN where a pixel is left out, named as
    ``tavrix-map``'s files: one per reference (its fraction), ``"sum"``, ``"rfactor"``,
    ``"jump"``, ``"e0"``, ``"whiteline"``, ``"whiteline-energy"``, ``"noise"``, ``"rms"``,
    ``"mask"`` (why each pixel is left out, 0 where kept); and ``"summary"``, a dict of what
    ``summary.csv`` holds (numbers as floats, ranges as tuples, ``"reference"`` a list of
    (name, file, E0, jump), ``"reference dE"`` each one's shift in eV as used).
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
    if e0_rule not in ("half", "derivative"):
        raise ValueError(f"e0_rule takes \"half\" or \"derivative\", not {e0_rule!r}")
    max_rfactor = _positive(max_rfactor, "max_rfactor")
    fit_shifts_range = _positive(fit_shifts_range, "fit_shifts_range")
    shifts = []
    if ref_shift is not None:
        if not isinstance(ref_shift, dict):
            raise ValueError("ref_shift must be a dict of reference name -> dE in eV")
        for name, de in ref_shift.items():
            de = _number(de, f"the shift of {name}")
            shifts.append((str(name), de))
    maps, summary, notes = _tavrix.fit(
        _stack(mut), _energies(energies), specs, _range(pre, "pre"), _range(post, "post"),
        None if e0 is None else float(e0), _range(fit, "fit"), str(mode), bool(victoreen),
        None if mask_k is None else float(mask_k), rows, e0_rule, max_rfactor,
        bool(fit_shifts), fit_shifts_range, shifts, _threads(threads), _progress(progress))
    _notes(notes)
    maps["summary"] = _summary(summary)
    return maps


_EXPLORE_DOC = """
    The spectra analysed are those of ``tavrix-map --pca``: every pixel valid at every energy
    used, normalised by straight (``victoreen``: Victoreen) pre- and post-edge lines at one
    fixed edge energy ``e0`` (``pca_mut``: mu t as it is instead), over the energies of
    ``pca_range`` ``(from, to)`` in eV (default: all). ``pre``, ``post`` and ``e0`` default to
    what the stack's mean spectrum gives; ``mask_k`` leaves out pixels whose edge jump is below
    K times their pre-edge noise. ``pca_uncentred`` takes the components of the spectra
    themselves, not of their spread about the mean. ``threads`` sets the pool's size for the
    call (default: every core); ``progress(done, total)`` is called per stage (PCA, then the
    k-means, then the unmixing). ``mut`` is taken as :func:`fit` takes it. The results equal
    ``tavrix-map``'s files; maps are float32, NaN where a pixel is not analysed.
"""


def _explore(mut, energies, pca=None, clusters=None, unmix=None, pca_range=None, pca_mut=False,
             pca_uncentred=False, pre=None, post=None, e0=None, victoreen=False, mask_k=None,
             seed=1, cluster_starts=10, unmix_sum1=False, unmix_tol=1e-6, unmix_iter=200,
             threads=None, progress=None):
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or \
            not 0 <= seed < 1 << 64:
        raise ValueError(f"seed needs a whole number of 0 or more, not {seed!r}")
    unmix_tol = _number(unmix_tol, "unmix_tol")
    if unmix_tol < 0:
        raise ValueError(f"unmix_tol needs a number of 0 or more, not {unmix_tol!r}")
    if mask_k is not None:
        mask_k = _number(mask_k, "mask_k")
    return _tavrix.explore(
        _stack(mut), _energies(energies), pca, clusters, unmix,
        _range(pca_range, "pca_range"), bool(pca_mut), bool(pca_uncentred), _range(pre, "pre"),
        _range(post, "post"), None if e0 is None else _number(e0, "e0"), bool(victoreen),
        mask_k, int(seed), _count(cluster_starts, "cluster_starts"), bool(unmix_sum1),
        unmix_tol, _count(unmix_iter, "unmix_iter"), _threads(threads), _progress(progress))


def _pca_of(r):
    keys = ("eigenvalues", "explained", "components", "scores", "significant", "energies",
            "mean", "pixels", "noise_threshold")
    return {k: r[k] for k in keys}


def pca(mut, energies, k, pca_range=None, pca_mut=False, pca_uncentred=False, pre=None,
        post=None, e0=None, victoreen=False, mask_k=None, threads=None, progress=None):
    """Principal components of the pixels' spectra, as ``tavrix-map --pca K`` finds them.

    ``k`` is the number of components kept (``None``: the significant ones, at least one).
    Returns a dict: ``"eigenvalues"`` (every one, largest first) and ``"explained"`` (each a
    fraction of their sum), as in ``pca-eigen.csv``; ``"components"`` (k, energies) the
    eigen-spectra, as in ``pca-components.csv``; ``"scores"`` (k, y, x) the score maps, as in
    ``pca-scores.tif``; ``"significant"``, the count of eigenvalues above the noise threshold
    (``"noise_threshold"``: 2 x the mean pre-edge noise variance, with what the edge lines
    carry of it); ``"energies"`` analysed, their ``"mean"`` spectrum (zeros when uncentred)
    and the ``"pixels"`` analysed.
    """
    k = None if k is None else _count(k, "pca")
    return _pca_of(_explore(mut, energies, pca=k, pca_range=pca_range, pca_mut=pca_mut,
                            pca_uncentred=pca_uncentred, pre=pre, post=post, e0=e0,
                            victoreen=victoreen, mask_k=mask_k, threads=threads,
                            progress=progress))


def clusters(mut, energies, n, pca=None, seed=1, cluster_starts=10, pca_range=None,
             pca_mut=False, pca_uncentred=False, pre=None, post=None, e0=None, victoreen=False,
             mask_k=None, threads=None, progress=None):
    """k-means clusters of the pixels, as ``tavrix-map --clusters N [--pca K]`` makes them.

    ``n`` clusters on the first ``pca`` PCA scores (default: the significant ones), from
    ``cluster_starts`` k-means++ starts seeded by ``seed``, the one of least inertia kept.
    Returns a dict: ``"labels"`` (y, x) 1 ... n numbered by size, the largest first (as
    ``clusters.tif``); ``"spectra"`` (n, energies) each cluster's mean analysed spectrum and
    ``"counts"`` its pixels (as ``cluster-spectra.csv``); ``"mut"`` (n, every energy of the
    stack) each cluster's mean mu t, a reference for :func:`fit`; ``"energies"`` analysed,
    ``"inertia"`` and ``"iterations"`` of the start kept, and ``"pca"``, what :func:`pca`
    returns for these scores.
    """
    r = _explore(mut, energies, pca=None if pca is None else _count(pca, "pca"),
                 clusters=_count(n, "clusters"), pca_range=pca_range, pca_mut=pca_mut,
                 pca_uncentred=pca_uncentred, pre=pre, post=post, e0=e0, victoreen=victoreen,
                 mask_k=mask_k, seed=seed, cluster_starts=cluster_starts, threads=threads,
                 progress=progress)
    return dict(r["clusters"], energies=r["energies"], pca=_pca_of(r))


def unmix(mut, energies, k, unmix_sum1=False, unmix_tol=1e-6, unmix_iter=200, seed=1,
          cluster_starts=10, pca_range=None, pca_mut=False, pca_uncentred=False, pre=None,
          post=None, e0=None, victoreen=False, mask_k=None, threads=None, progress=None):
    """Non-negative unmixing into ``k`` (1 to 6) components, as ``tavrix-map --unmix K`` does.

    Alternating non-negative least squares started from the spectra of ``k`` k-means clusters
    on the first ``k`` PCA scores (``seed``, ``cluster_starts`` as :func:`clusters`), with the
    abundances adding up to one when ``unmix_sum1``; it stops when the squared residual falls
    by less than ``unmix_tol`` times itself, or after ``unmix_iter`` iterations. Returns a
    dict: ``"abundances"`` (k, y, x) as ``unmix-abundances.tif``, ``"spectra"`` (k, energies)
    the component spectra as ``unmix-spectra.csv``, ``"residual"`` (y, x) each pixel's RMS
    residual as ``unmix-residual.tif``, the ``"energies"`` analysed, ``"iterations"`` and
    ``"converged"`` (the tolerance was met).
    """
    r = _explore(mut, energies, unmix=_count(k, "unmix", 6), unmix_sum1=unmix_sum1,
                 unmix_tol=unmix_tol, unmix_iter=unmix_iter, seed=seed,
                 cluster_starts=cluster_starts, pca_range=pca_range, pca_mut=pca_mut,
                 pca_uncentred=pca_uncentred, pre=pre, post=post, e0=e0, victoreen=victoreen,
                 mask_k=mask_k, threads=threads, progress=progress)
    return dict(r["unmix"], energies=r["energies"])


for _f in (pca, clusters, unmix):
    _f.__doc__ += _EXPLORE_DOC


class Analysis:
    """A saved analysis (stack, shifts, references, settings, maps), opened with
    :func:`open_analysis`: the same model the window saves and ``tavrix-map --analysis`` runs.

    ``mut`` (read-only, shared with the analysis), ``energies``, ``pixel_size`` (micrometres,
    None when unknown), ``shifts`` ((n, 2) dx, dy),
    ``references`` (name -> (energies, mu)) and ``settings`` (a dict: pre, post, fit, e0 (None
    when per pixel), mode, victoreen, mask_k) show what it holds; ``exploration`` its saved
    exploration (None without): a dict of energies, eigenvalues, explained, components and
    scores, with ``clusters`` and ``unmix`` dicts as :func:`clusters` and :func:`unmix` give
    them when those ran.
    """

    def __init__(self, core):
        self._core = core

    mut = property(lambda self: self._core.mut)
    energies = property(lambda self: self._core.energies)
    pixel_size = property(lambda self: self._core.pixel_size)
    shifts = property(lambda self: self._core.shifts)
    references = property(lambda self: self._core.references)
    settings = property(lambda self: self._core.settings)
    exploration = property(lambda self: self._core.exploration)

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
