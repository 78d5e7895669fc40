"""Checks an installed tavrix package: it is the one under argv[1] and fits a known mix."""
import sys

import numpy as np

import tavrix

assert tavrix.__file__.startswith(sys.argv[1]), tavrix.__file__
e = np.arange(8900.0, 9100.0, 2.0)
a, b = (1 / (1 + np.exp(-(e - c) / 2)) for c in (8980, 8990))
mut = 0.1 + np.broadcast_to((0.3 * a + 0.7 * b)[:, None, None], (len(e), 3, 4))
maps = tavrix.fit(mut, e, {"a": (e, a), "b": (e, b)}, e0=8985)
assert np.allclose(maps["a"], 0.3, atol=1e-4) and np.allclose(maps["b"], 0.7, atol=1e-4), maps
print(tavrix.__file__)
