# SPDX-License-Identifier: MIT
"""zum.export and zumexport read back through MNE's own readers: every example
and fixture of every format, and generated recordings at awkward rates, with
their channels, rate, start, every event whole, the bad stretches, and the
samples of zum.read (exact where the report says so, else within its
largest error)."""
import os
import re
import subprocess
from datetime import date, datetime, timezone

import numpy as np
import pytest

import zum

from conftest import EXAMPLES

mne = pytest.importorskip("mne")
mne.set_log_level("error")

ZUMEXPORT = os.environ.get("ZUMEXPORT_PATH", "")
FORMATS = ["edf", "bdf", "brainvision"]
EXTENSION = {"edf": ".edf", "bdf": ".bdf", "brainvision": ".vhdr"}
READER = {"edf": mne.io.read_raw_edf, "bdf": mne.io.read_raw_bdf,
          "brainvision": mne.io.read_raw_brainvision}
VOLTS = {"uV": 1e-6, "\u00b5V": 1e-6, "\u03bcV": 1e-6, "mV": 1e-3, "V": 1.0}
FIXTURES = ["riff", "rf64", "zum2", "neuroscan", "info", "damaged", "events"]


def expected_text(event):
    """The code, then each text of the event after '; ', control
    characters as spaces: what an annotation must say."""
    parts = [event.code] + [t for t in (event.condition_text, event.description,
                                        event.video_file, event.impedance_text) if t]
    return re.sub(r"[\x00-\x1f\x7f]", " ", "; ".join(parts))


def read_back(path, fmt):
    raw = READER[fmt](path, preload=True)
    annotations = [(o, d, t) for o, d, t in zip(raw.annotations.onset, raw.annotations.duration,
                                                raw.annotations.description)]
    if fmt == "brainvision":
        # Markers come back as "type/description"; the segment marker carries the start.
        annotations = [(o, d, t.split("/", 1)[1]) for o, d, t in annotations
                       if not t.startswith("New Segment/")]
    return raw, annotations


def check_round_trip(source, fmt, tmp):
    """Exports `source` and checks what MNE reads against what zum reads."""
    report = zum.export(source, tmp, fmt)
    target = report["path"]
    assert os.path.basename(target) == os.path.splitext(os.path.basename(str(source)))[0] \
        + EXTENSION[fmt]
    raw, annotations = read_back(target, fmt)
    with zum.open(source) as rec:
        n, rate = rec.n_samples, report["rate"]
        assert raw.ch_names == [c.label for c in rec.channels]
        # The rate MNE computes is the fraction the report names, and that is
        # the recording's rate within the precision it is stored in.
        assert raw.info["sfreq"] == pytest.approx(rate, rel=1e-13)
        assert rate == pytest.approx(rec.sample_rate, rel=1e-6)
        numerator, denominator = report["rate_fraction"]
        assert rate == numerator / denominator
        assert raw.n_times == n + report["padding"]

        start = rec.info.get("start")
        if start is None:
            assert report["start_known"] is False
        elif fmt == "brainvision":
            assert raw.info["meas_date"] == start.replace(tzinfo=timezone.utc)
        else:
            # EDF keeps whole seconds.
            assert raw.info["meas_date"] == start.replace(microsecond=0, tzinfo=timezone.utc)

        # Every event whole, at its sample, with its duration (BrainVision:
        # at least one sample) and its full text.
        events = rec.events
        assert report["events"] == len(events)
        for event in events:
            duration = event.duration if fmt != "brainvision" else max(event.duration, 1)
            wanted = (event.sample / rate, duration / rate, expected_text(event))
            assert any(abs(o - wanted[0]) < 1e-6 and abs(d - wanted[1]) < 1e-6 and t == wanted[2]
                       for o, d, t in annotations), (wanted, annotations)

        # The bad stretches are those zum's own MNE reader marks.
        mine = zum.read_raw(source, preload=True) if rec.sample_type else None
        for kind in ("BAD_range", "BAD_damaged"):
            ours = sorted((round(o * rate), round(d * rate)) for o, d, t in
                          zip(mine.annotations.onset, mine.annotations.duration,
                              mine.annotations.description) if t == kind)
            theirs = sorted((round(o * rate), round(d * rate)) for o, d, t in annotations
                            if t == kind)
            assert theirs == ours, kind

        stored = rec.read(on_damage="nan").astype(np.float64)
        data = raw.get_data()[:, :n]
        for c, (channel, written) in enumerate(zip(rec.channels, report["channels"])):
            values = data[c] / VOLTS.get(channel.unit, 1.0)
            ok = ~np.isnan(stored[c])
            assert np.all(values[~ok] == 0)  # damaged rows are written as zeros
            tolerance = 1e-6 * np.abs(stored[c][ok]).max(initial=1.0) if written["exact"] \
                else written["largest_error"] * 1.0001 + 1e-9
            np.testing.assert_allclose(values[ok], stored[c][ok], rtol=0, atol=tolerance)
            if fmt != "brainvision" and channel.unit in VOLTS:
                assert written["unit"] == "uV" if VOLTS[channel.unit] == 1e-6 else True
        return report, raw


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("source", EXAMPLES, ids=lambda p: p.stem)
def test_examples_read_back_in_mne(source, fmt, tmp):
    report, _ = check_round_trip(source, fmt, tmp)
    if source.stem == "sleep_oximetry_percent":
        assert report["exact"]


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("name", FIXTURES)
def test_every_format_reads_back_in_mne(fixture_dir, name, fmt, tmp):
    report, raw = check_round_trip(fixture_dir / f"{name}.cnt", fmt, tmp)
    # Integers of 16 bits fit every format; floats fit BrainVision only.
    assert report["exact"] == (name != "rf64" or fmt == "brainvision")
    if name == "damaged":
        assert report["damaged_seconds"] == pytest.approx(192 / 250)


@pytest.mark.parametrize("fmt", FORMATS)
def test_an_average_exports_as_its_averages(fixture_dir, fmt, tmp):
    report = zum.export(fixture_dir / "average.avr", tmp / f"average{EXTENSION[fmt]}", fmt)
    raw, annotations = read_back(report["path"], fmt)
    # Its 4 ms, kept in single precision, are 250 Hz.
    assert raw.info["sfreq"] == 250.0
    with zum.open(fixture_dir / "average.avr") as rec:
        np.testing.assert_allclose(raw.get_data()[:, :25] * 1e6, rec.read(),
                                   atol=max(report["largest_error"] * 1.0001, 1e-6))
    assert [t for _, _, t in annotations if t == "t0"] == ["t0"]


START = datetime(2024, 3, 5, 13, 14, 15, 250000)
INFO = {"start": START, "subject_name": "Doe, Jane", "subject_id": "S 042",
        "subject_sex": "f", "subject_date_of_birth": date(1951, 5, 2), "technician": "A. Tech"}


@pytest.mark.parametrize("rate", [512, 250, 93, 250.7, 0.5])
@pytest.mark.parametrize("fmt", FORMATS)
def test_generated_rates_read_back_exactly(rate, fmt, tmp):
    samples = max(int(rate * 7.3), 9)
    rows = np.arange(samples)[None, :]
    data = ((37 * rows + 1000 * np.arange(4)[:, None]) % 20000 - 10000).astype(np.int32)
    source = tmp / "gen.cnt"
    triggers = [(1, "first"), (samples // 2, "mid"), (samples - 1, "last")]
    zum.create(source, data, rate, ["Fp1", "Fp2", "EOG", "SpO2"], units=["uV", "uV", "uV", "%"],
               calibrations=[0.1, 0.1, 0.5, 0.01], triggers=triggers, info=INFO)
    with zum.open(source) as rec:
        assert rec.info["start"] == START and rec.info["subject_name"] == "Doe, Jane"
    report, raw = check_round_trip(source, fmt, tmp)
    assert report["exact"]
    assert raw.info["sfreq"] == rate
    if fmt != "brainvision":
        seconds = report["record_duration"]
        assert report["samples_per_record"] / seconds == rate
        patient = open(report["path"], "rb").read(88)[8:].decode().split()
        assert patient == ["S_042", "F", "02-MAY-1951", "Doe,_Jane"]


def test_sixty_four_channels_to_bdf(tmp):
    rows = np.arange(512 * 60)[None, :]
    data = ((rows * (np.arange(64)[:, None] + 1)) % 4001 - 2000).astype(np.int32) * 1000
    source = tmp / "wide.cnt"
    zum.create(source, data, 512.0, [f"E{i}" for i in range(64)], calibrations=[0.01] * 64)
    report, _ = check_round_trip(source, "bdf", tmp)
    assert report["exact"] and report["passes"] == 1
    # Beyond 16 bits: EDF states the loss, and refuses it when asked to be exact.
    edf = zum.export(source, tmp / "wide.edf", "edf")
    assert not edf["exact"] and all(c["step"] > 0.01 for c in edf["channels"])
    with pytest.raises(zum.ExportError) as refused:
        zum.export(source, tmp / "refused.edf", "edf", exact=True)
    assert refused.value.status == "inexact"
    assert not (tmp / "refused.edf").exists()


def test_a_sixty_four_channel_hour_to_bdf(tmp):
    rows = 512 * 3600
    rng = np.random.default_rng(7)
    # Ten seconds of noise and rhythm, repeated: cheap to make, RAW3 still works for it.
    pattern = (rng.integers(-3000, 3000, (64, 5120)) +
               400 * np.sin(np.arange(5120) * 2 * np.pi * 10 / 512)).astype(np.int32)
    triggers = [(s, f"min{i}") for i, s in enumerate(range(100, rows, 60 * 512))]
    source = tmp / "hour.cnt"
    zum.create(source, np.tile(pattern, (1, rows // 5120)), 512.0, [f"E{i + 1}" for i in range(64)],
               calibrations=[0.1] * 64, triggers=triggers, info={"start": START})
    report = zum.export(source, tmp / "hour.bdf", "bdf")
    assert report["exact"] and report["passes"] == 1 and report["records"] == 3600
    raw = mne.io.read_raw_bdf(report["path"], preload=False)
    assert (raw.info["sfreq"], raw.n_times) == (512.0, rows)
    assert raw.info["meas_date"] == START.replace(microsecond=0, tzinfo=timezone.utc)
    onsets = [round(o * 512) for o, t in zip(raw.annotations.onset, raw.annotations.description)
              if t.startswith("min")]
    assert onsets == [s for s, _ in triggers]
    with zum.open(source) as rec:
        for start in (0, 123_457, rows // 2, rows - 700):
            np.testing.assert_allclose(raw.get_data(start=start, stop=start + 700) * 1e6,
                                       rec.read(start, start + 700), rtol=0, atol=1e-3)


def test_trim_exports_what_zumcsv_keeps(tmp):
    artefact = [p for p in EXAMPLES if p.stem == "eeg_artefact_at_start"][0]
    report = zum.export(artefact, tmp / "trimmed.bdf", "bdf", trim=True)
    with zum.open(artefact) as rec:
        rate = rec.sample_rate
        assert report["first_sample"] == round(3.0 * rate)
        raw, annotations = read_back(report["path"], "bdf")
        assert not [t for _, _, t in annotations if t == "BAD_range"]
        np.testing.assert_allclose(raw.get_data()[:, :report["samples"]] * 1e6,
                                   rec.read(report["first_sample"]), atol=1e-3)
        kept = [e for e in rec.events if e.sample >= report["first_sample"]]
        assert report["events"] == len(kept)


def test_a_recording_is_never_written_over(tmp):
    source = tmp / "rec.edf"
    zum.create(source, np.zeros((1, 100), dtype=np.int32), 100.0, ["Cz"])
    before = source.read_bytes()
    with pytest.raises(zum.ExportError):
        zum.export(source, source, "edf")
    with zum.open(source) as rec, pytest.raises(zum.ExportError):
        zum.export(rec, tmp, "edf")
    assert source.read_bytes() == before


def test_anonymize_writes_no_identifying_field(tmp):
    source = tmp / "named.cnt"
    zum.create(source, np.zeros((1, 100), dtype=np.int32), 100.0, ["Cz"], info=INFO)
    for fmt in ("edf", "bdf"):
        report = zum.export(source, tmp / f"anon{EXTENSION[fmt]}", fmt, anonymize=True)
        header = open(report["path"], "rb").read(256)
        assert b"Doe" not in header and b"S_042" not in header and b"Tech" not in header
        assert report["anonymized"]


@pytest.mark.parametrize("fmt", FORMATS)
def test_anonymize_keeps_of_an_event_only_its_code_and_condition(fixture_dir, tmp, fmt):
    source = fixture_dir / "events.cnt"
    report = zum.export(source, tmp, fmt, anonymize=True)
    _, annotations = read_back(report["path"], fmt)
    with zum.open(source) as rec:
        events = rec.events
    assert any(e.description for e in events)
    written = [t for _, _, t in annotations if not t.startswith("BAD_")]
    assert written == ["; ".join([e.code] + ([e.condition_text] if e.condition_text else []))
                       for e in events]


@pytest.mark.skipif(not ZUMEXPORT, reason="zumexport is not built")
def test_the_program_reports_and_replaces_only_complete_outputs(fixture_dir, tmp):
    help_text = subprocess.run([ZUMEXPORT, "--help"], capture_output=True, text=True)
    assert help_text.returncode == 0 and "--format" in help_text.stdout
    assert subprocess.run([ZUMEXPORT, "--format", "xyz", "a.cnt"],
                          capture_output=True).returncode == 2
    assert subprocess.run([ZUMEXPORT, "a.cnt"], capture_output=True).returncode == 2
    out = tmp / "out"
    out.mkdir()
    (out / "rf64.edf").write_bytes(b"earlier")
    run = subprocess.run([ZUMEXPORT, "--format", "edf", "--exact", "--out", str(out),
                          str(fixture_dir / "rf64.cnt"), str(fixture_dir / "riff.cnt")],
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert "rf64.cnt" in run.stderr and "inexact" in run.stderr
    assert (out / "rf64.edf").read_bytes() == b"earlier"
    assert re.search(r"riff\.cnt -> .*riff\.edf: edf int16, exact, 2 events, 0\.00 s bad",
                     run.stdout), run.stdout
    assert sorted(p.name for p in out.iterdir()) == ["rf64.edf", "riff.edf"]
    # A directory stands for its recordings; lossy channels get a line each.
    run = subprocess.run([ZUMEXPORT, "--format=bdf", "--out", str(out), str(fixture_dir)],
                         capture_output=True, text=True)
    assert "rf64.cnt" in run.stdout and "not exact" in run.stdout
    assert re.search(r"^  E1: step \S+ uV, largest error \S+ uV$", run.stdout, re.MULTILINE)
    # The damaging fixture that ends a reader's process is reported, not exported.
    assert run.returncode == 1
    assert (out / "rf64.bdf").exists() and (out / "events.bdf").exists()
