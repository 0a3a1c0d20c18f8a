# SPDX-License-Identifier: MIT
"""zum.to_bids: recordings become a BIDS dataset, as zumexport --bids makes it."""
import os
from collections import namedtuple

from ._zum import Error
from ._zum import _to_bids

BidsRecording = namedtuple("BidsRecording", "source data_file subject session task run outcome "
                                            "error")
BidsRecording.__doc__ = """One recording of a BIDS run: its source path, its data file
(relative to the dataset), its labels ('' for no session or run), what became of it
('planned', 'written', 'unchanged', 'updated' or 'failed') and why it failed ('' otherwise)."""

BidsResult = namedtuple("BidsResult", "recordings files")
BidsResult.__doc__ = """What a BIDS run planned or did: its recordings (BidsRecording) and every
file it writes or merges, relative to the dataset."""

_OUTCOMES = ("planned", "written", "unchanged", "updated", "failed")


class BidsError(Error):
    """A BIDS run that could not be planned, or recordings that could not be written (their
    records, with the others', are in `result`)."""

    result = None


def _paths(sources):
    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    return [os.fsdecode(s) for s in sources]


def to_bids(dataset, sources, *, format=None, map=None, task=None,  # noqa: A002 - as the options
            recursive=False, reference=None, line_freq=None, dry_run=False, shift_dates=0):
    """Writes the recordings `sources` (paths, or directories standing for their .cnt files;
    with recursive=True their subdirectories too) into the BIDS dataset `dataset`.

    Each recording becomes sub-<label>[/ses-<label>]/eeg/sub-<label>[_ses-<label>]_task-<label>
    [_run-<index>]_eeg.<ext> with its _eeg.json, _channels.tsv, _events.tsv and _events.json;
    the dataset gets dataset_description.json, participants.tsv/.json, README and a _scans.tsv
    per subject or session. `format` is 'edf', 'bdf' or 'brainvision' (default: the one that
    is exact for the data). Labels come from the mapping file `map` (a TSV with the header
    "source subject session task run"), else the recording's subject code, else its file
    name; `task` names the task where the mapping gives none. `reference` is the EEGReference
    of recordings whose channels store none, `line_freq` the PowerLineFrequency (50 or 60).
    Nothing identifying is written; `shift_dates` moves the acquisition dates by that many days.

    A second run on the same sources changes no byte. Two recordings that would get one name
    are an error naming both, before anything is written. dry_run=True only plans.

    Returns a BidsResult; raises BidsError when the run cannot be planned or a recording
    fails (the others are written; error.result has them all)."""
    line_frequency = 0 if line_freq is None else int(line_freq)
    status, error, recordings, files = _to_bids(
        os.fsdecode(dataset), _paths(sources), format, None if map is None else os.fsdecode(map),
        task, reference, line_frequency, bool(recursive), int(shift_dates), bool(dry_run))
    result = BidsResult([BidsRecording(*r[:6], _OUTCOMES[r[6]], r[7]) for r in recordings],
                        list(files))
    if status != 0:
        failure = BidsError(error)
        failure.result = result
        raise failure
    return result
