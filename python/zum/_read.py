# SPDX-License-Identifier: MIT
"""Reading samples around damage: a read that fails is taken apart into
pieces that read and stretches that do not, so that a caller can have NaN in
the damaged stretch, or an error that says exactly where it is."""
import numpy as np

from ._zum import DataError

# Samples per piece for formats without stored epochs; a failing piece is
# then narrowed down to the sample by bisection.
_PIECE = 4096


def _fails(rec, start, stop):
    try:
        rec._read_block(start, stop)
    except DataError:
        return True
    return False


def _first_bad(rec, lo, hi):
    """The first sample of [lo, hi) that does not read, given that [lo, hi)
    does not: reading [lo, x) fails from some x on, whatever follows."""
    good, bad = lo, hi
    while bad - good > 1:
        mid = (good + bad) // 2
        if _fails(rec, lo, mid):
            bad = mid
        else:
            good = mid
    return good


def _last_bad(rec, lo, hi):
    """One past the last sample of [lo, hi) that does not read, given that
    [lo, hi) does not: reading [x, hi) reads up to some x."""
    bad, good = lo, hi
    while good - bad > 1:
        mid = (good + bad) // 2
        if _fails(rec, mid, hi):
            bad = mid
        else:
            good = mid
    return good


def _pieces(rec, start, stop):
    """(lo, hi, samples) covering [start, stop) in order; samples is None for
    a stretch that cannot be read. A stored epoch reads as a whole or not at
    all, so pieces follow the epochs; elsewhere a failing piece is narrowed to
    its first and last unreadable sample."""
    epoch = rec._epoch_length
    step = epoch if epoch > 0 else _PIECE
    lo = start
    while lo < stop:
        hi = min((lo // step + 1) * step, stop)
        try:
            yield lo, hi, rec._read_block(lo, hi)
        except DataError:
            if epoch > 0:
                yield lo, hi, None
            else:
                first = _first_bad(rec, lo, hi)
                end = _last_bad(rec, first, hi)
                if first > lo:
                    yield lo, first, rec._read_block(lo, first)
                yield first, end, None
                if end < hi:
                    yield end, hi, rec._read_block(end, hi)
        lo = hi


def merge(stretches):
    """Sorted (first, end) stretches with touching ones joined."""
    merged = []
    for first, end in sorted(stretches):
        if merged and first <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(end, merged[-1][1]))
        else:
            merged.append((first, end))
    return merged


def read_tolerant(rec, start, stop):
    """Samples [start, stop) as float32 (channels, samples) with NaN where
    they cannot be read, and the damaged stretches as (first, end) pairs."""
    try:
        return rec._read_block(start, stop), []
    except DataError:
        if rec.sample_type is None:
            raise
    out = np.empty((rec.n_channels, stop - start), dtype=np.float32)
    damaged = []
    for lo, hi, samples in _pieces(rec, start, stop):
        if samples is None:
            out[:, lo - start:hi - start] = np.nan
            damaged.append((lo, hi))
        else:
            out[:, lo - start:hi - start] = samples
    return out, merge(damaged)


def first_damage(rec, start, stop):
    """The first damaged stretch of [start, stop), as (first, end), or None
    when the stretch reads after all."""
    found = None
    for lo, hi, samples in _pieces(rec, start, stop):
        if samples is None:
            found = (found[0] if found else lo, hi)
        elif found:
            break
    return found
