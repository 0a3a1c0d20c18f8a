# SPDX-License-Identifier: MIT
"""Recordings as MNE-Python objects: a raw reader that reads its samples on
demand through the library, and average files as evoked responses. Imported
only when asked for, so that the module works without MNE."""
import os
import re
import warnings
from datetime import timezone

import mne
import numpy as np
from mne.io import BaseRaw
from mne.io.constants import FIFF

from . import _read
from ._zum import DataError

# Units of voltage channels and their factor to volts. Both micro signs
# occur: U+00B5 (the Latin-1 one) and U+03BC.
_VOLTS = {"uV": 1e-6, "\u00b5V": 1e-6, "\u03bcV": 1e-6, "mV": 1e-3, "V": 1.0}

# The formats by their code, as an error names them.
_FORMAT_NAMES = {"riff": "RIFF", "rf64": "RF64", "zum2": "ZUM V2.0", "neuroscan": "Neuroscan",
                 "average": "binary average"}

# Labels that 'auto' takes for a channel type.
_AUTO = {
    "eog": re.compile(r"EOG", re.IGNORECASE),
    "ecg": re.compile(r"ECG|EKG", re.IGNORECASE),
    "emg": re.compile(r"EMG", re.IGNORECASE),
}

# A row zumcsv keeps has every value within +-1e6 and, in a channel whose unit
# is "%", within 0 to 101; NaN passes. Single precision, as it compares.
_LIMIT = np.float32(1e6)
_PERCENT_MAX = np.float32(101.0)

# Samples per read of the lazy reader: a few MiB of float32 per block, so that
# the block stays small beside the float64 result while the calls stay few.
_BLOCK_BYTES = 4 << 20
# Rows read first at each end to find where the valid rows begin.
_FIRST_SPAN = 256


def _block_samples(channels):
    return max(1, _BLOCK_BYTES // (4 * max(channels, 1)))


def _unique_names(channels):
    """Channel names from the labels; MNE refuses duplicates and empty ones."""
    names = [c.label or f"ch{i}" for i, c in enumerate(channels)]
    seen = {}
    for i, name in enumerate(names):
        if name in seen:
            seen[name] += 1
            names[i] = f"{name}-{seen[name]}"
        else:
            seen[name] = 0
    return names


def _named(argument, names, kind):
    """The channel names an eog=/misc=/... argument gives."""
    if isinstance(argument, str) and argument == "auto":
        if kind not in _AUTO:
            raise ValueError(f"{kind}='auto' is not supported; name the channels")
        return [name for name in names if _AUTO[kind].search(name)]
    chosen = [argument] if isinstance(argument, str) else list(argument)
    unknown = [name for name in chosen if name not in names]
    if unknown:
        raise ValueError(f"{kind}: no channel is named {', '.join(map(repr, unknown))}; "
                         f"the channels are {', '.join(names)}")
    return chosen


def _channel_types(names, units, **named):
    """EEG for voltage units, misc for anything else, then the channels named
    for each type."""
    types = ["eeg" if unit in _VOLTS else "misc" for unit in units]
    for kind, argument in named.items():
        for name in _named(argument, names, kind):
            types[names.index(name)] = kind
    return types


def _meas_date(rec):
    """The start as an aware datetime, the stored clock time read as UTC."""
    start = rec.info.get("start")
    return None if start is None else start.replace(tzinfo=timezone.utc)


def _subject_info(stored):
    subject = {}
    if "subject_id" in stored:
        subject["his_id"] = stored["subject_id"]
    if "subject_name" in stored:
        last, _, first = stored["subject_name"].partition(",")
        subject["last_name"] = last.strip()
        if first.strip():
            subject["first_name"] = first.strip()
    sex = {"m": FIFF.FIFFV_SUBJ_SEX_MALE, "f": FIFF.FIFFV_SUBJ_SEX_FEMALE}
    if stored.get("subject_sex", "").lower() in sex:
        subject["sex"] = sex[stored["subject_sex"].lower()]
    hand = {"r": 1, "l": 2, "a": 3}
    if stored.get("subject_handedness", "").lower() in hand:
        subject["hand"] = hand[stored["subject_handedness"].lower()]
    return subject


def _unit_description(names, units):
    """The units that MNE has no code for (all but the voltages), as
    recorded, for the Info's description, which MNE shows: 'SpO2: percent'.
    A percent sign is written as the word, since MNE's text form of an Info
    cannot hold one."""
    kept = [f"{name}: {unit.replace('%', 'percent')}" for name, unit in zip(names, units)
            if unit and unit not in _VOLTS]
    return "Units as recorded: " + "; ".join(kept) if kept else None


def _info(rec, names, types):
    """MNE info: voltage channels calibrated to volts, others as stored, their
    units named in the description."""
    info = mne.create_info(names, sfreq=rec.sample_rate, ch_types=types)
    description = _unit_description(names, [c.unit for c in rec.channels])
    recovery = rec.recovery
    if recovery is not None and not recovery["complete"]:
        note = (f"Recovered {recovery['n_samples']} of {recovery['announced_samples']} samples: "
                f"{recovery['stop_detail']}")
        description = note if description is None else f"{description}; {note}"
    with info._unlock():
        if description is not None:
            info["description"] = description
        for ch, channel in zip(info["chs"], rec.channels):
            volts = _VOLTS.get(channel.unit)
            ch["cal"] = volts if volts is not None else 1.0
            ch["range"] = 1.0
            ch["unit"] = FIFF.FIFF_UNIT_V if volts is not None else FIFF.FIFF_UNIT_NONE
        subject = _subject_info(rec.info)
        if subject:
            info["subject_info"] = subject
    date = _meas_date(rec)
    if date is not None:
        try:
            with info._unlock(check_after=True):
                info["meas_date"] = date
        except (RuntimeError, ValueError):
            info["meas_date"] = None
            warnings.warn(f"{rec.path}: its start {date} is outside what MNE can store; "
                          f"meas_date is left unset", stacklevel=4)
    return info


def _valid_rows(samples, percent):
    """Per row (sample) of float32 (channels, samples): does zumcsv keep it?"""
    with np.errstate(invalid="ignore"):
        bad = (samples > _LIMIT) | (samples < -_LIMIT)
        if percent.any():
            pct = samples[percent]
            bad[percent] |= (pct < 0) | (pct > _PERCENT_MAX)
    return ~bad.any(axis=0)


def _spans(size, block):
    """Growing spans from n: size samples, then twice as many, up to block."""
    while True:
        yield size
        size = min(2 * size, block)


def _cut(rec, block, damaged):
    """(first, end): the rows zumcsv keeps are [first, end). Reads from each
    end only until a valid row is met, a short span first, so that a clean
    recording costs a fraction of a second of samples."""
    n = rec.n_samples
    percent = np.array([c.unit == "%" for c in rec.channels], dtype=bool)
    first_span = min(block, _FIRST_SPAN)

    def valid(lo, hi):
        samples, found = _read.read_tolerant(rec, lo, hi)
        damaged.extend(found)
        return _valid_rows(samples, percent)

    first, lo = n, 0
    for span in _spans(first_span, block):
        if lo >= n:
            break
        rows = valid(lo, min(lo + span, n))
        if rows.any():
            first = lo + int(np.argmax(rows))
            break
        lo += span
    if first + 1 >= n:
        return first, n
    hi = n
    for span in _spans(first_span, block):
        if hi <= first + 1:
            break
        lo = max(first + 1, hi - span)
        rows = valid(lo, hi)
        if rows.any():
            return first, lo + len(rows) - int(np.argmax(rows[::-1]))
        hi = lo
    return first, first + 1


def _annotations(rec, cut, orig_time):
    rate = rec.sample_rate
    onset, duration, description = [], [], []
    for event in rec.events:
        onset.append(event.sample / rate)
        duration.append(event.duration / rate)
        description.append(event.code)
    first, end = cut
    n = rec.n_samples
    for lo, hi in ((0, first), (end, n)):
        if hi > lo:
            onset.append(lo / rate)
            duration.append((hi - lo) / rate)
            description.append("BAD_range")
    return mne.Annotations(onset, duration, description, orig_time=orig_time)


def _open_for_mne(fname, recover=False):
    from . import open as zum_open
    rec = zum_open(fname, recover=recover)
    if rec.sample_type is None:
        rec.close()
        raise DataError(f"{rec.path}: the recording serves no samples")
    if rec.n_samples == 0:
        rec.close()
        raise DataError(f"{rec.path}: the recording holds no samples")
    return rec


class RawZum(BaseRaw):
    """A recording read on demand through libzum; made by zum.read_raw."""

    def __init__(self, fname, preload=False, *, eog=(), misc=(), ecg=(), emg=(), exclude=(),
                 recover=False, verbose=None):
        rec = _open_for_mne(fname, recover=recover)
        if rec.format == "average":
            warnings.warn(f"{rec.path} is an average; zum.read_evoked reads it as an "
                          f"evoked response", stacklevel=4)
        names = _unique_names(rec.channels)
        types = _channel_types(names, [c.unit for c in rec.channels], eog=eog, misc=misc,
                               ecg=ecg, emg=emg)
        unknown = [name for name in exclude if name not in names]
        if unknown:
            raise ValueError(f"exclude: no channel is named {', '.join(map(repr, unknown))}")
        info = _info(rec, names, types)
        block = _block_samples(rec.n_channels)
        extras = {"recording": rec, "block": block, "damaged": []}
        cut = _cut(rec, block, extras["damaged"])
        units = dict(zip(names, [c.unit for c in rec.channels]))
        super().__init__(info, preload=False, first_samps=(0,), last_samps=(rec.n_samples - 1,),
                         filenames=(rec.path,), raw_extras=[extras], orig_format="single",
                         orig_units=units, verbose=verbose)
        # MNE writes "n/a" for a unit it does not list ("%" among them): the
        # recorded one is what the channel holds. Its spellings of the ones
        # it lists ("uV" as "µV") stay.
        for name, unit in units.items():
            if self._orig_units.get(name) == "n/a":
                self._orig_units[name] = unit
        self.set_annotations(_annotations(rec, cut, info["meas_date"]), emit_warning=False)
        self._annotate_damage()
        if exclude:
            self.drop_channels(list(exclude))
        if preload:
            self.load_data()

    def _read_segment_file(self, data, idx, fi, start, stop, cals, mult):
        """Fills data with samples [start, stop) of the file times cals (or
        through mult); NaN where the file is damaged."""
        extras = self._raw_extras[fi]
        rec = extras["recording"]
        if mult is None and data.dtype == np.float64:
            channels = np.arange(extras["orig_nchan"])[idx].tolist()
            try:
                # In one pass, straight into data.
                rec._read_into(data, start, channels, cals.ravel().tolist())
                return
            except DataError:
                pass  # damaged somewhere: block by block below
        block = extras["block"]
        for lo in range(start, stop, block):
            hi = min(lo + block, stop)
            samples, damaged = _read.read_tolerant(rec, lo, hi)
            extras["damaged"].extend(damaged)
            view = data[:, lo - start:hi - start]
            if mult is None:
                np.multiply(samples[idx], cals, out=view)
            else:
                view[:] = mult @ samples[idx]

    def _read_segment(self, *args, **kwargs):
        data = super()._read_segment(*args, **kwargs)
        self._annotate_damage()
        return data

    def _annotate_damage(self):
        """BAD_damaged over every damaged stretch met so far, once each."""
        sfreq = self.info["sfreq"]
        starts = np.concatenate([[0], np.cumsum(self._raw_lengths)])
        onset, duration = [], []
        for fi, extras in enumerate(self._raw_extras):
            stretches = _read.merge(extras.get("damaged", []))
            if "damaged" in extras:
                extras["damaged"] = stretches
            first, last = self._first_samps[fi], self._last_samps[fi] + 1
            for lo, hi in stretches:
                lo, hi = max(lo, first), min(hi, last)
                if hi > lo:
                    onset.append(self._first_time + (starts[fi] + lo - first) / sfreq)
                    duration.append((hi - lo) / sfreq)
        if not onset:
            return
        annotations = self.annotations
        annotations.delete(np.flatnonzero(annotations.description == "BAD_damaged"))
        annotations.append(onset, duration, "BAD_damaged")


def read_raw(fname, preload=False, *, eog=(), misc=(), ecg=(), emg=(), exclude=(),
             recover=False, verbose=None):
    return RawZum(fname, preload=preload, eog=eog, misc=misc, ecg=ecg, emg=emg,
                  exclude=exclude, recover=recover, verbose=verbose)


def read_evoked(fname, *, verbose=None):
    rec = _open_for_mne(fname)
    with rec:
        # A continuous recording would come out as one long "response".
        if rec.format != "average" and rec.averaged_trials <= 0:
            name = _FORMAT_NAMES.get(rec.format, rec.format)
            raise ValueError(f"{rec.path} is a continuous {name} recording, not an average: "
                             f"zum.read_raw reads it")
        names = _unique_names(rec.channels)
        info = _info(rec, names, _channel_types(names, [c.unit for c in rec.channels]))
        factors = np.array([ch["cal"] for ch in info["chs"]])
        data = rec.read().astype(np.float64) * factors[:, None]
        return mne.EvokedArray(data, info, tmin=-rec.prestimulus, comment=rec.condition,
                               nave=max(rec.averaged_trials, 1), kind="average",
                               verbose=verbose)
