# SPDX-License-Identifier: MIT
"""EEG recordings as numpy arrays.

    import zum
    with zum.open("rec.cnt") as rec:
        print(rec.format, rec.sample_rate, rec.n_samples, [c.label for c in rec.channels])
        data = rec.read()                  # float32, (channels, samples), in microvolts
        for block in rec.iter_blocks(60 * 512):
            ...                            # bounded memory on day-long recordings

    raw = zum.read_raw("rec.cnt")          # an mne.io.BaseRaw that reads on demand (needs MNE)

Paths may be str, bytes or any os.PathLike. Errors are raised as zum.Error
subclasses: OpenError, DataError, RangeError. Where the file system is the
cause, the error is also the matching OSError: FileNotFoundError,
PermissionError, IsADirectoryError (with errno, strerror and filename).
"""
import datetime as _datetime
import errno
import os
import stat

from . import _read
from ._bids import BidsError, BidsRecording, BidsResult, to_bids
from ._zum import (Channel, DataError, Error, Event, ExportError, OpenError, RangeError,
                   Recording, __version__, set_messages, set_threads)
from ._zum import create as _create
from ._zum import export as _export
from ._zum import open as _open

__all__ = ["open", "create", "export", "read_raw", "read_evoked", "to_mne", "to_bids",
           "Recording", "Channel", "Event", "Error", "OpenError", "DataError", "RangeError",
           "ExportError", "FileSystemError", "MissingFileError", "FileAccessError",
           "DirectoryError", "BidsError", "BidsRecording", "BidsResult", "set_messages",
           "set_threads", "__version__"]


class FileSystemError(OpenError, OSError):
    """The system refuses the file: errno, strerror and filename say why."""


class MissingFileError(FileSystemError, FileNotFoundError):
    """The file (or a directory on its path) does not exist."""


class FileAccessError(FileSystemError, PermissionError):
    """The file may not be read (or created)."""


class DirectoryError(FileSystemError, IsADirectoryError):
    """The path names a directory."""


_BY_ERRNO = {errno.ENOENT: MissingFileError, errno.ENOTDIR: MissingFileError,
             errno.EACCES: FileAccessError, errno.EPERM: FileAccessError,
             errno.EISDIR: DirectoryError}


def _system_error(code, path):
    return _BY_ERRNO.get(code, FileSystemError)(code, os.strerror(code), path)


def _refusal(path, access):
    """The file system's reason why `path` cannot be opened for `access`
    (os.R_OK, or os.W_OK for a file to be created), or None when it has
    none. Looks without opening, so that a FIFO or a device is not touched."""
    target = path if access == os.R_OK else (os.path.dirname(path) or ".")
    try:
        mode = os.stat(target).st_mode
    except OSError as error:
        return _system_error(error.errno, path)
    if access == os.R_OK and stat.S_ISDIR(mode):
        return _system_error(errno.EISDIR, path)
    if access == os.R_OK and not stat.S_ISREG(mode):
        return FileSystemError(errno.EINVAL, "not a regular file", path)
    if not os.access(target, access):
        return _system_error(errno.EACCES, path)
    return None

# Why an open failed: a stable name such as 'not-a-recording' or 'truncated'.
OpenError.status = None
# A DataError from a read that met damage says where: [first_sample,
# end_sample) of the first damaged stretch. None where no stretch applies.
DataError.first_sample = None
DataError.end_sample = None


def open(path, recover=False):  # noqa: A001 - the module's verb, as in the built-in
    """Opens a recording for reading; OpenError when it cannot (also an
    OSError such as FileNotFoundError where the file system is the cause).

    recover=True opens what a damaged recording still holds: a file cut short
    (a copy that stopped, a writer that was killed), without its epoch table,
    or damaged behind its headers serves every whole epoch before the damage,
    and Recording.recovery says how many samples and why it stopped. The file
    is only read."""
    path = os.fsdecode(path)
    # Asked first, so that the library is not asked to open what it cannot.
    refusal = _refusal(path, os.R_OK)
    if refusal is not None:
        raise refusal
    try:
        return _open(path, recover=bool(recover))
    except OpenError as error:
        refusal = _refusal(path, os.R_OK)  # it may have gone meanwhile
        if refusal is None:
            raise
        raise refusal from error


# The keys of Recording.info and zum.create's info, texts in stored order.
_INFO_TEXTS = ("hospital", "test_name", "test_serial", "physician", "technician",
               "machine_make", "machine_model", "machine_sn", "subject_name", "subject_id",
               "subject_address", "subject_phone", "comment")
_INFO_EPOCH = _datetime.datetime(1899, 12, 30)


def _info_request(info):
    """zum.create's info dict as the library stores it: start day and
    seconds, the texts, sex, handedness and the nine date-of-birth numbers."""
    unknown = set(info) - set(_INFO_TEXTS) - {"start", "subject_sex", "subject_handedness",
                                              "subject_date_of_birth"}
    if unknown:
        raise ValueError(f"info: unknown keys {', '.join(sorted(unknown))}")
    day, seconds = 0.0, 0.0
    start = info.get("start")
    if start is not None:
        offset = start.replace(tzinfo=None) - _INFO_EPOCH
        day, seconds = float(offset.days), offset.seconds + offset.microseconds / 1e6
    birth = info.get("subject_date_of_birth", (0,) * 9)
    if isinstance(birth, _datetime.date):
        # A C calendar time: day of the month, month from 0, years since 1900.
        birth = (0, 0, 0, birth.day, birth.month - 1, birth.year - 1900, 0, 0, 0)
    birth = [int(v) for v in birth]
    if len(birth) != 9:
        raise ValueError("info: subject_date_of_birth is a date or nine numbers")
    letters = []
    for key in ("subject_sex", "subject_handedness"):
        letter = info.get(key, "")
        if len(letter) > 1:
            raise ValueError(f"info: {key} is one character")
        letters.append(letter)
    return (day, seconds, [info.get(key, "") for key in _INFO_TEXTS], letters[0], letters[1],
            birth)


def create(path, *args, info=None, **kwargs):  # noqa: D103 - the compiled function's text below
    path = os.fsdecode(path)
    request = None if info is None else _info_request(info)
    try:
        return _create(path, *args, _info=request, **kwargs)
    except OpenError as error:
        refusal = _refusal(path, os.W_OK)
        if refusal is None:
            raise
        raise refusal from error


create.__doc__ = _create.__doc__.replace("DataError when a write fails.", (
    "DataError when a write fails. `info` gives the recording information, as "
    "Recording.info reads it back: 'start' (datetime), the texts ('subject_name', "
    "'subject_id', 'technician', ...), 'subject_sex' and 'subject_handedness' (one "
    "character), 'subject_date_of_birth' (a date, or the nine numbers as stored); texts of "
    "at most 255 bytes without line feeds."))

_EXTENSIONS = {"edf": ".edf", "bdf": ".bdf", "brainvision": ".vhdr"}


def export(source, target, format="edf", *, exact=False, trim=False,  # noqa: A002
           anonymize=False):
    """Exports a recording (a path or an open Recording) to EDF+ ('edf'),
    BDF+ ('bdf') or BrainVision ('brainvision': target.vhdr with .vmrk and
    .eeg beside it). A target that is a directory gets a file named after
    the recording. The same code as the zumexport program: each channel with
    limits of its own (exact where the stored integers fit the format; else
    the step and largest error are reported), records that carry the rate
    exactly, every event as an annotation, BAD_range over the rows zumcsv
    cuts, BAD_damaged over stretches that do not decode (written as zeros).
    `exact` refuses any loss, `trim` exports only the rows zumcsv keeps,
    `anonymize` leaves the identifying fields out. An existing output is
    replaced only by a complete one.

    Returns the report as a dict: 'path' (the target written), 'exact',
    'largest_error', 'rate', 'samples', 'padding', 'events', 'channels' (a
    dict per channel: label, unit, type, exact, step, largest_error, ...),
    'annotations' (onset and duration in samples of the export, text, kind:
    'event', 'bad_range', 'bad_damaged' or 'padding'), ... Raises ExportError
    (with `status`) when the export fails, ValueError for an unknown format."""
    if format not in _EXTENSIONS:
        raise ValueError("format must be 'edf', 'bdf' or 'brainvision'")
    target = os.fsdecode(target)
    if os.path.isdir(target):
        name = source.path if isinstance(source, Recording) else os.fsdecode(source)
        stem = os.path.splitext(os.path.basename(name))[0]
        target = os.path.join(target, stem + _EXTENSIONS[format])
    if not isinstance(source, Recording):
        source = os.fsdecode(source)
        refusal = _refusal(source, os.R_OK)
        if refusal is not None:
            raise refusal
    else:
        # The library checks this for a path; an open recording is checked here.
        stem = os.path.splitext(target)[0]
        written = [target] + ([stem + ".vmrk", stem + ".eeg"] if format == "brainvision" else [])
        if any(os.path.exists(w) and os.path.samefile(w, source.path) for w in written):
            error = ExportError(f"{source.path}: the output would replace the recording itself")
            error.status = "bad-argument"
            raise error
    report = _export(source, target, format, exact, trim, anonymize)
    report["path"] = target
    return report


def _reopen(path, closed, recover=False):
    rec = open(path, recover=recover)
    if closed:
        rec.close()
    return rec


def _reduce(self):
    # A handle belongs to one process: another one opens the file again, and
    # the same way.
    recover = not self.closed and self.recovery is not None
    return _reopen, (self.path, self.closed, recover)


def _channel_indices(self, channels):
    """Channel indices of `channels` (indices or labels), or None for all."""
    if channels is None:
        return None
    labels = [c.label for c in self.channels]
    indices = []
    for channel in channels:
        if isinstance(channel, str):
            if channel not in labels:
                raise ValueError(f"{self.path}: no channel is labelled {channel!r}")
            indices.append(labels.index(channel))
        else:
            index = int(channel)
            if not 0 <= index < len(labels):
                raise ValueError(f"{self.path}: no channel {index} (it has {len(labels)})")
            indices.append(index)
    return indices


def _read_samples(self, start=0, stop=None, channels=None, on_damage="raise"):
    """Samples [start, stop) as float32 of shape (channels, samples), in the
    channels' units (microvolts for EEG). `channels` picks channels by index
    or label, in the order given. Where the file is damaged, on_damage='raise'
    raises DataError with first_sample and end_sample set to the first
    damaged stretch; 'nan' gives NaN there and reads the rest."""
    if on_damage not in ("raise", "nan"):
        raise ValueError("on_damage must be 'raise' or 'nan'")
    picks = _channel_indices(self, channels)
    stop = self.n_samples if stop is None else stop
    if on_damage == "nan":
        samples, _ = _read.read_tolerant(self, start, stop)
    else:
        try:
            samples = self._read_block(start, stop)
        except DataError as error:
            raise _located(self, error, start, stop) from None
    return samples if picks is None else samples[picks]


def _located(self, error, start, stop):
    """The error of a failed read, with the first damaged stretch in it."""
    if self.sample_type is None:
        return error
    stretch = _read.first_damage(self, start, stop)
    if stretch is None:
        return error
    located = DataError(f"{self.path}: samples {stretch[0]} to {stretch[1]} are damaged "
                        f"and cannot be read")
    located.first_sample, located.end_sample = stretch
    return located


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


Recording._read_block = Recording.read
Recording.read = _read_samples
Recording.iter_blocks = _iter_blocks
Recording.__reduce__ = _reduce


def _with_mne():
    try:
        from . import _mne as module
    except ImportError as error:
        if error.name != "mne" and not str(error.name).startswith("mne."):
            raise
        raise ImportError("this needs MNE-Python (apt-get install python3-mne, "
                          "or pip install mne)") from error
    return module


def read_raw(fname, preload=False, *, eog=(), misc=(), ecg=(), emg=(), exclude=(),
             recover=False, verbose=None):
    """The recording as an mne.io.BaseRaw that reads its samples on demand.

    recover=True reads what a damaged recording still holds, as
    zum.open(fname, recover=True) opens it: the whole epochs before the
    damage (raw.info['description'] then says how much was recovered).

    Opening reads the headers and events; samples are read when asked for
    (get_data, load_data, filter after load_data, save), block by block, or
    all at once with preload=True. Voltage channels (units uV, µV, mV, V) are
    EEG in volts; channels in any other unit (such as % for SpO2) are 'misc'
    and keep their values; their units are in raw._orig_units and, for MNE
    to show, in info['description'] ("Units as recorded: SpO2: percent"). `eog`, `misc`, `ecg` and `emg` name
    channels of those types; 'auto' picks EOG, ECG or EMG channels by label.
    `exclude` names channels to leave out.

    meas_date is the recording's start. The file stores a wall-clock time
    without a time zone; it is taken as UTC, so the clock time shown is the
    one recorded (convert with raw.set_meas_date when the zone is known).

    Annotations: the events (onset in seconds, duration, code as
    description); BAD_range over the rows at the start and the end that hold
    out-of-range values (the rows zumcsv cuts); BAD_damaged over stretches
    that cannot be decoded, which read as NaN. Finding the cut reads the rows
    at the two ends up to the first valid one; damaged stretches are found as
    they are read (all of them with preload=True or load_data()).

    Needs MNE-Python."""
    return _with_mne().read_raw(fname, preload=preload, eog=eog, misc=misc, ecg=ecg, emg=emg,
                                exclude=exclude, recover=recover, verbose=verbose)


def read_evoked(fname, *, verbose=None):
    """An average recording as an mne.EvokedArray: voltage channels in volts,
    tmin from the time of its first sample relative to the stimulus, nave from
    its number of averaged trials, the condition label as comment. The
    standard deviations are Recording.read_std(). ValueError, naming the
    format, for a recording that is not an average (read_raw reads those).
    Needs MNE-Python."""
    return _with_mne().read_evoked(fname, verbose=verbose)


def to_mne(rec):
    """The open recording `rec` as an mne.io.BaseRaw with all samples loaded:
    read_raw(rec.path, preload=True). Needs MNE-Python."""
    return read_raw(rec.path, preload=True)
