# SPDX-License-Identifier: MIT
"""zum.to_bids as a lab uses it: a dataset built from the bundled examples and
generated recordings (several subjects, sessions and runs, all three formats,
a damaged recording, recordings with and without start or subject code) that
the BIDS validator passes, that MNE reads as its sidecars say, that a second
run leaves byte for byte as it was, and that never overwrites one recording
with another."""
import csv
import json
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import zum

from conftest import EXAMPLES

VALIDATOR = os.environ.get("ZUM_BIDS_VALIDATOR", "")

# Warnings the validator gives on this dataset, explained in docs/bids.md: the
# authors are the lab's to fill in, and the subjects of this mix of
# recordings do not all have the same sessions and files.
EXPECTED_WARNINGS = {"NO_AUTHORS", "INCONSISTENT_SUBJECTS", "MISSING_SESSION"}


def generated(directory, name, rate, seconds, labels, events=()):
    """A recording of zum.create (no start, no subject code): a ramp per
    channel, with triggers."""
    samples = int(round(rate * seconds))
    data = (np.arange(samples)[None, :] * (np.arange(len(labels))[:, None] + 1)) % 4000 - 2000
    path = directory / name
    zum.create(path, data.astype(np.int32), rate, labels, calibrations=[0.1] * len(labels),
               triggers=list(events))
    return path


@pytest.fixture(scope="module")
def sources(tmp_path_factory, fixture_dir):
    """Three groups of recordings, each written in one format."""
    root = tmp_path_factory.mktemp("sources")
    groups = {name: root / name for name in ("bdf", "edf", "brainvision", "default")}
    for path in groups.values():
        path.mkdir()
    for example in EXAMPLES:
        shutil.copy(example, groups["bdf"] / example.name)
    # info.cnt carries a start, a subject code (S042), a sex and a name that
    # must not reach the dataset; damaged.cnt has undecodable epochs.
    for name in ("info.cnt", "damaged.cnt", "riff.cnt"):
        shutil.copy(fixture_dir / name, groups["edf"] / name)
    shutil.copy(fixture_dir / "rf64.cnt", groups["brainvision"] / "rf64.cnt")
    shutil.copy(fixture_dir / "zum2.cnt", groups["brainvision"] / "zum2.cnt")
    shutil.copy(fixture_dir / "neuroscan.cnt", groups["default"] / "neuroscan.cnt")
    # One subject, two sessions, two runs in the second: named by the mapping.
    for name, rate in (("p7_a.cnt", 512.0), ("p7_b1.cnt", 250.0), ("p7_b2.cnt", 250.0)):
        generated(groups["default"], name, rate, 4, ["Fz", "Cz", "EOG"],
                  events=[(100, "S1"), (300, "S2")])
    mapping = root / "map.tsv"
    mapping.write_text(
        "source\tsubject\tsession\ttask\trun\n"
        f"{groups['default'] / 'p7_a.cnt'}\tp7\t1\trest\tn/a\n"
        f"{groups['default'] / 'p7_b1.cnt'}\tp7\t2\toddball\t1\n"
        f"{groups['default'] / 'p7_b2.cnt'}\tp7\t2\toddball\t2\n"
        f"{groups['default'] / 'neuroscan.cnt'}\tns1\t1\trest\t\n")
    return groups, mapping


def build(dataset, groups, mapping):
    results = []
    for format in ("bdf", "edf", "brainvision"):
        results.append(zum.to_bids(dataset, groups[format], format=format, task="rest",
                                   line_freq=50))
    results.append(zum.to_bids(dataset, groups["default"], map=mapping, line_freq=50))
    return results


@pytest.fixture(scope="module")
def dataset(tmp_path_factory, sources):
    groups, mapping = sources
    root = tmp_path_factory.mktemp("bids") / "study"
    build(root, groups, mapping)
    return root


def read_tsv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def data_files(root):
    return sorted(p for p in root.rglob("*_eeg.*") if p.suffix in (".edf", ".bdf", ".vhdr"))


def snapshot(root):
    return {p.relative_to(root): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(root.rglob("*")) if p.is_file()}


def test_layout_labels_and_formats(dataset):
    names = {str(p.relative_to(dataset)) for p in data_files(dataset)}
    assert "sub-S042/eeg/sub-S042_task-rest_eeg.edf" in names  # from the subject code
    assert "sub-damaged/eeg/sub-damaged_task-rest_eeg.edf" in names  # from the file name
    assert "sub-p7/ses-2/eeg/sub-p7_ses-2_task-oddball_run-2_eeg.bdf" in names
    assert "sub-rf64/eeg/sub-rf64_task-rest_eeg.vhdr" in names
    assert {Path(n).suffix for n in names} == {".edf", ".bdf", ".vhdr"}
    participants = read_tsv(dataset / "participants.tsv")
    ids = [row["participant_id"] for row in participants]
    assert ids == sorted(set(ids))
    info = next(row for row in participants if row["participant_id"] == "sub-S042")
    assert info["sex"] == "F"
    scans = read_tsv(dataset / "sub-S042" / "sub-S042_scans.tsv")
    assert scans == [{"filename": "eeg/sub-S042_task-rest_eeg.edf",
                      "acq_time": "2023-03-15T01:02:03.500000"}]
    scans = read_tsv(dataset / "sub-p7" / "ses-2" / "sub-p7_ses-2_scans.tsv")
    assert [row["acq_time"] for row in scans] == ["n/a", "n/a"]


def test_nothing_identifying_is_written(dataset):
    for path in dataset.rglob("*"):
        if path.is_file():
            content = path.read_bytes()
            for secret in (b"Doe", b"Jane"):
                assert secret not in content, path


@pytest.mark.skipif(not VALIDATOR, reason="bids-validator is not installed")
def test_the_validator_finds_no_error(dataset):
    run = subprocess.run([VALIDATOR, "--json", str(dataset)], capture_output=True, text=True,
                         timeout=300)
    report = json.loads(run.stdout)
    def summary(issues):
        return [(i["key"], [(f["file"]["relativePath"] if f.get("file") else None,
                             f.get("evidence")) for f in i["files"][:3]]) for i in issues]

    assert summary(report["issues"]["errors"]) == []
    warnings = report["issues"]["warnings"]
    assert {issue["key"] for issue in warnings} <= EXPECTED_WARNINGS, summary(warnings)


def read_data_file(path):
    mne = pytest.importorskip("mne")
    mne.set_log_level("error")
    reader = {".edf": mne.io.read_raw_edf, ".bdf": mne.io.read_raw_bdf,
              ".vhdr": mne.io.read_raw_brainvision}[path.suffix]
    return reader(path, preload=False)


def test_mne_reads_what_the_sidecars_say(dataset):
    files = data_files(dataset)
    assert len(files) >= 10
    for path in files:
        base = str(path)[: -len("_eeg" + path.suffix)]
        sidecar = json.loads(Path(base + "_eeg.json").read_text())
        channels = read_tsv(base + "_channels.tsv")
        events = read_tsv(base + "_events.tsv")
        raw = read_data_file(path)
        assert raw.info["sfreq"] == pytest.approx(sidecar["SamplingFrequency"], rel=1e-12), path
        assert raw.ch_names == [row["name"] for row in channels], path
        counts = sum(sidecar[k] for k in ("EEGChannelCount", "EOGChannelCount",
                                          "ECGChannelCount", "EMGChannelCount",
                                          "MiscChannelCount"))
        assert counts == len(raw.ch_names)
        assert raw.n_times / raw.info["sfreq"] == pytest.approx(sidecar["RecordingDuration"])
        annotations = [a for a in raw.annotations if a["description"] != "New Segment/"]
        assert len(annotations) == len(events), (path, annotations, events)
        for annotation, event in zip(sorted(annotations, key=lambda a: a["onset"]), events):
            assert annotation["onset"] == pytest.approx(float(event["onset"]), abs=1e-6), path
            assert annotation["duration"] == pytest.approx(float(event["duration"]), abs=1e-6)
            assert annotation["description"].endswith(event["trial_type"]), (annotation, event)
            assert int(event["sample"]) == round(float(event["onset"]) * raw.info["sfreq"])


def test_damaged_and_cut_stretches_are_marked(dataset):
    damaged = read_tsv(dataset / "sub-damaged" / "eeg" / "sub-damaged_task-rest_events.tsv")
    assert "BAD_damaged" in {row["trial_type"] for row in damaged}
    artefact = next((dataset / "sub-eegartefactatstart").rglob("*_events.tsv"))
    cut = [row for row in read_tsv(artefact) if row["trial_type"] == "BAD_range"]
    assert cut and float(cut[0]["onset"]) == 0 and float(cut[0]["duration"]) == pytest.approx(3)


def test_a_second_run_changes_no_byte(dataset, sources):
    groups, mapping = sources
    before = snapshot(dataset)
    results = build(dataset, groups, mapping)
    assert snapshot(dataset) == before
    assert {r.outcome for result in results for r in result.recordings} == {"unchanged"}


def test_two_recordings_with_one_name_are_refused(tmp):
    sources = tmp / "sources"
    sources.mkdir()
    for name in ("a.cnt", "b.cnt"):
        generated(sources, name, 256.0, 1, ["Fz"])
    mapping = tmp / "map.tsv"
    mapping.write_text("source\tsubject\n" + "".join(f"{sources / n}.cnt\t01\n" for n in "ab"))
    with pytest.raises(zum.BidsError, match=r"a\.cnt and .*b\.cnt would both be sub-01_task-x"):
        zum.to_bids(tmp / "ds", sources, map=mapping, task="x")
    assert not (tmp / "ds").exists()

    # A recording whose name is taken by another one's data file fails, and
    # the file stays.
    zum.to_bids(tmp / "ds", sources / "a.cnt", task="x", map=mapping)
    kept = (tmp / "ds" / "sub-01" / "eeg" / "sub-01_task-x_eeg.bdf").read_bytes()
    generated(sources, "a.cnt", 256.0, 2, ["Fz"])
    with pytest.raises(zum.BidsError, match="holds another recording") as failure:
        zum.to_bids(tmp / "ds", sources / "a.cnt", task="x", map=mapping)
    assert [r.outcome for r in failure.value.result.recordings] == ["failed"]
    assert (tmp / "ds" / "sub-01" / "eeg" / "sub-01_task-x_eeg.bdf").read_bytes() == kept


def test_dry_run_lists_and_writes_nothing(tmp):
    generated(tmp, "rec.cnt", 256.0, 1, ["Fz"])
    result = zum.to_bids(tmp / "ds", tmp / "rec.cnt", task="x", dry_run=True)
    assert [r.outcome for r in result.recordings] == ["planned"]
    assert "sub-rec/eeg/sub-rec_task-x_eeg.bdf" in result.files
    assert "participants.tsv" in result.files
    assert not (tmp / "ds").exists()


@pytest.mark.parametrize("options,says", [
    ({}, "no task"),
    ({"task": "a_b"}, "not a BIDS label"),
    ({"task": "x", "format": "gdf"}, "unknown format"),
    ({"task": "x", "line_freq": 55}, "50 or 60"),
])
def test_options_are_checked_before_anything_is_written(tmp, options, says):
    generated(tmp, "rec.cnt", 256.0, 1, ["Fz"])
    with pytest.raises(zum.BidsError, match=says):
        zum.to_bids(tmp / "ds", tmp / "rec.cnt", **options)
    assert not (tmp / "ds").exists()


@pytest.mark.parametrize("format,reader", [("edf", "read_raw_edf"),
                                           ("brainvision", "read_raw_brainvision")])
def test_shifted_dates_agree_in_data_file_and_scans(tmp, fixture_dir, format, reader):
    mne = pytest.importorskip("mne")
    zum.to_bids(tmp / "ds", fixture_dir / "info.cnt", format=format, task="x", shift_dates=-10)
    scans = read_tsv(tmp / "ds" / "sub-S042" / "sub-S042_scans.tsv")
    assert scans[0]["acq_time"] == "2023-03-05T01:02:03.500000"
    raw = getattr(mne.io, reader)(tmp / "ds" / scans[0]["filename"].replace("eeg/", "sub-S042/eeg/"))
    assert raw.info["meas_date"].strftime("%Y-%m-%dT%H:%M:%S") == "2023-03-05T01:02:03"


ZUMEXPORT = os.environ.get("ZUMEXPORT_PATH", "")


@pytest.mark.skipif(not ZUMEXPORT, reason="zumexport is not built")
def test_zumexport_bids_runs_the_same_writer(tmp):
    generated(tmp, "rec.cnt", 256.0, 1, ["Fz"], events=[(10, "A")])
    generated(tmp, "other.cnt", 256.0, 1, ["Fz"])

    def zumexport(*args):
        return subprocess.run([ZUMEXPORT, *map(str, args)], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)

    dry = zumexport("--bids", tmp / "ds", "--task", "rest", "--dry-run", tmp / "rec.cnt")
    assert dry.returncode == 0, dry.stderr
    assert "sub-rec/eeg/sub-rec_task-rest_eeg.bdf (sub-rec task-rest): would be written" in dry.stdout
    assert "  participants.tsv\n" in dry.stdout
    assert not (tmp / "ds").exists()

    args = ("--bids", tmp / "ds", "--task", "rest", "--line-freq", "60", "--format", "edf",
            tmp / "rec.cnt")
    first = zumexport(*args)
    assert first.returncode == 0, first.stderr
    assert first.stdout.endswith(": written\n")
    sidecar = json.loads((tmp / "ds/sub-rec/eeg/sub-rec_task-rest_eeg.json").read_text())
    assert sidecar["PowerLineFrequency"] == 60
    again = zumexport(*args)
    assert (again.returncode, again.stdout.endswith(": unchanged\n")) == (0, True)

    mapping = tmp / "map.tsv"
    mapping.write_text(f"source\tsubject\n{tmp / 'rec.cnt'}\t1\n{tmp / 'other.cnt'}\t1\n")
    clash = zumexport("--bids", tmp / "ds2", "--map", mapping, "--task", "rest", tmp)
    assert clash.returncode == 1 and "would both be sub-1_task-rest" in clash.stderr
    assert not (tmp / "ds2").exists()
    for wrong in (["--bids", tmp / "ds", "--trim", tmp], ["--task", "rest", tmp],
                  ["--bids", tmp / "ds", "--line-freq", "55", tmp]):
        assert zumexport(*wrong).returncode == 2


def test_a_channel_invalid_throughout_is_marked_bad(tmp):
    data = np.zeros((2, 512), dtype=np.int32)
    data[1] = 20_000_000  # 2e6 uV at 0.1 uV per unit: beyond what zumcsv keeps, everywhere
    zum.create(tmp / "rec.cnt", data, 256.0, ["Fz", "Dead"], calibrations=[0.1, 0.1])
    zum.to_bids(tmp / "ds", tmp / "rec.cnt", task="x")
    channels = read_tsv(tmp / "ds/sub-rec/eeg/sub-rec_task-x_channels.tsv")
    assert [(c["name"], c["status"]) for c in channels] == [("Fz", "good"), ("Dead", "bad")]
    assert channels[1]["status_description"] != "n/a"
