# SPDX-License-Identifier: MIT
"""EEG recordings as numpy arrays.

    import zum
    with zum.open("rec.cnt") as rec:
        print(rec.format, rec.sample_rate, rec.n_samples, [c.label for c in rec.channels])
        data = rec.read()                  # float32, (channels, samples), in microvolts
        for block in rec.iter_blocks(60 * 512):
            ...                            # bounded memory on day-long recordings

Errors are raised as zum.Error subclasses: OpenError, DataError, RangeError.
"""
from ._zum import (Channel, DataError, Error, Event, OpenError, RangeError, Recording,
                   create, open)

__all__ = ["open", "create", "to_mne", "Recording", "Channel", "Event", "Error", "OpenError",
           "DataError", "RangeError"]


def _iter_blocks(self, n, start=0, stop=None):
    """Yields the samples [start, stop) in arrays of at most n samples each
    (float32, (channels, samples)), so that memory does not grow with the
    length of the recording."""
    if n < 1:
        raise ValueError("block length must be at least 1")
    end = self.n_samples if stop is None else stop
    if start < 0 or end < start or end > self.n_samples:
        # Let read() word the error for this range.
        self.read(start, end)
    position = start
    while position < end:
        block_end = min(position + n, end)
        yield self.read(position, block_end)
        position = block_end


Recording.iter_blocks = _iter_blocks


def to_mne(rec):
    """The recording as an mne.io.RawArray: data in volts (channels in
    microvolts are scaled by 1e-6, other units are left as they are), channel
    names from the labels, and the events as annotations. Needs MNE-Python."""
    try:
        import mne
    except ImportError as error:
        raise ImportError("zum.to_mne needs MNE-Python (apt-get install python3-mne)") from error
    import numpy as np

    names = [c.label or f"ch{i}" for i, c in enumerate(rec.channels)]
    # MNE refuses duplicate names; keep them apart the way MNE itself would.
    seen = {}
    for i, name in enumerate(names):
        if name in seen:
            seen[name] += 1
            names[i] = f"{name}-{seen[name]}"
        else:
            seen[name] = 0
    factors = np.array([1e-6 if c.unit in ("uV", "µV", "\u03bcV") else 1.0
                        for c in rec.channels], dtype=np.float64)
    data = rec.read().astype(np.float64) * factors[:, None]
    info = mne.create_info(names, sfreq=rec.sample_rate, ch_types="eeg")
    raw = mne.io.RawArray(data, info, verbose="error")
    events = rec.events
    if events:
        raw.set_annotations(mne.Annotations(
            onset=[e.sample / rec.sample_rate for e in events],
            duration=[e.duration / rec.sample_rate for e in events],
            description=[e.code for e in events]))
    return raw
