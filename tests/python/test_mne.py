# SPDX-License-Identifier: MIT
"""zum.read_raw and zum.read_evoked as an MNE user meets them: lazy reading
through the library, channel types and units, the start, the cut and damaged
stretches as annotations, and the usual MNE operations on the result."""
import subprocess
import sys
from datetime import datetime, timezone

import numpy as np
import pytest

import zum

from conftest import (EXAMPLES, SOURCE, ZUMCSV, converter_results, copy_examples, fixture_signal,
                      recorder_layout)

mne = pytest.importorskip("mne")
mne.set_log_level("error")

OXIMETRY = SOURCE / "examples" / "sleep_oximetry_percent.cnt"
ARTEFACT = SOURCE / "examples" / "eeg_artefact_at_start.cnt"


class CountingReads:
    """Counts the samples the recordings read while it is active."""

    def __init__(self, monkeypatch):
        self.samples = 0
        read_block, read_into = zum.Recording._read_block, zum.Recording._read_into

        def counted_block(rec, start=0, stop=None):
            result = read_block(rec, start, stop)
            self.samples += result.shape[1]
            return result

        def counted_into(rec, out, start, channels, factors):
            read_into(rec, out, start, channels, factors)
            self.samples += out.shape[1]

        monkeypatch.setattr(zum.Recording, "_read_block", counted_block)
        monkeypatch.setattr(zum.Recording, "_read_into", counted_into)


def test_oximetry_types_units_and_reference():
    raw = zum.read_raw(OXIMETRY)
    assert isinstance(raw, mne.io.BaseRaw)
    assert raw.get_channel_types() == ["eeg", "eeg", "misc"]
    assert raw._orig_units["C3"] in ("uV", "µV")
    # The percent of SpO2, which MNE has no unit for, is kept where MNE
    # shows it, and in the original units.
    spo2 = raw.ch_names[2]
    assert raw._orig_units[spo2] == "%"
    assert raw.info["description"] == f"Units as recorded: {spo2}: percent"
    assert f"{spo2}: percent" in repr(raw.info)
    with zum.open(OXIMETRY) as rec:
        stored = rec.read().astype(np.float64)
    data = raw.get_data()
    np.testing.assert_allclose(data[:2], stored[:2] * 1e-6, rtol=1e-6)
    np.testing.assert_array_equal(data[2], stored[2])  # percent, as stored
    raw.load_data().set_eeg_reference("average")
    np.testing.assert_array_equal(raw.get_data()[2], stored[2])
    average = stored[:2].mean(axis=0) * 1e-6
    np.testing.assert_allclose(raw.get_data()[0], stored[0] * 1e-6 - average, atol=1e-12)


@pytest.mark.parametrize("options,types", [
    ({"eog": ["EOG"]}, ["eeg", "eog", "misc"]),
    ({"eog": "auto"}, ["eeg", "eog", "misc"]),
    ({"misc": ["C3"], "ecg": "EOG"}, ["misc", "ecg", "misc"]),
    ({"exclude": ["EOG"]}, ["eeg", "misc"]),
])
def test_named_channels_take_their_type(options, types):
    raw = zum.read_raw(OXIMETRY, **options)
    assert raw.get_channel_types() == types
    # A voltage channel stays in volts whatever its type.
    assert raw.get_data(picks=[0], stop=10).max() < 1e-3


def test_unknown_channel_names_are_refused():
    for options in ({"eog": ["VEOG"]}, {"exclude": ["Fz"]}, {"misc": "auto"}):
        with pytest.raises(ValueError):
            zum.read_raw(OXIMETRY, **options)


@pytest.mark.skipif(not ZUMCSV, reason="zumcsv is not built")
def test_bad_range_covers_what_zumcsv_cuts(tmp):
    copy_examples(tmp)
    cuts, _ = converter_results(tmp)
    for path in EXAMPLES:
        raw = zum.read_raw(path)
        n_seconds = raw.n_times / raw.info["sfreq"]
        bad = [(o, d) for o, d, t in zip(raw.annotations.onset, raw.annotations.duration,
                                          raw.annotations.description) if t == "BAD_range"]
        start = sum(d for o, d in bad if o == 0)
        end = sum(d for o, d in bad if o > 0 and o + d == pytest.approx(n_seconds))
        assert (round(start, 2), round(end, 2)) == cuts[path.stem], path.name
    assert cuts["sleep_oximetry_percent"][1] > 0 and cuts["eeg_artefact_at_start"][0] > 0


def test_opening_reads_only_the_ends_and_get_data_only_its_range(tmp, monkeypatch):
    channels, samples = 16, 200_000
    data = fixture_signal(samples, channels).astype(np.int32)
    path = tmp / "long.cnt"
    zum.create(path, data, 500.0, [f"E{i}" for i in range(channels)])
    reads = CountingReads(monkeypatch)
    raw = zum.read_raw(path)
    assert reads.samples <= 512
    reads.samples = 0
    part = raw.get_data(start=150_000, stop=150_100)
    assert reads.samples == 100
    np.testing.assert_allclose(part, data[:, 150_000:150_100] * 1e-6, rtol=1e-6)


def test_events_start_and_subject(fixture_dir):
    raw = zum.read_raw(fixture_dir / "info.cnt")
    # Day 45000 from 30 December 1899 is 15 March 2023; 3723.5 s is 01:02:03.5.
    assert raw.info["meas_date"] == datetime(2023, 3, 15, 1, 2, 3, 500000, tzinfo=timezone.utc)
    subject = raw.info["subject_info"]
    assert (subject["his_id"], subject["last_name"], subject["first_name"]) == \
        ("S042", "Doe", "Jane")
    assert (subject["sex"], subject["hand"]) == (2, 2)
    # A Latin-1 micro sign is read as one, and makes a voltage channel.
    with zum.open(fixture_dir / "info.cnt") as rec:
        assert [c.unit for c in rec.channels] == ["uV", "\u00b5V", "%"]
    assert raw.get_channel_types() == ["eeg", "eeg", "misc"]

    raw = zum.read_raw(fixture_dir / "riff.cnt")
    assert raw.info["meas_date"] is None
    events = [(o, d, t) for o, d, t in zip(raw.annotations.onset, raw.annotations.duration,
                                           raw.annotations.description)]
    assert events == [(10 / 250, 0.0, "1"), (500 / 250, 0.0, "22")]


def _damaged_annotations(raw):
    a = raw.annotations
    keep = a.description == "BAD_damaged"
    return [(round(o * 250), round(d * 250)) for o, d in zip(a.onset[keep], a.duration[keep])]


@pytest.mark.parametrize("preload", [False, True])
def test_damaged_stretches_read_as_nan_and_are_annotated(fixture_dir, preload):
    raw = zum.read_raw(fixture_dir / "damaged.cnt", preload=preload)
    data = raw.get_data()
    nan = np.isnan(data[0])
    assert np.flatnonzero(nan).tolist() == list(range(320, 448)) + list(range(640, 704))
    np.testing.assert_allclose(data[:, ~nan], (fixture_signal(1000, 3) * 0.5e-6)[:, ~nan],
                               rtol=1e-6)
    assert _damaged_annotations(raw) == [(320, 128), (640, 64)]


def test_crop_filter_and_save_work_on_a_lazy_raw(fixture_dir, tmp):
    raw = zum.read_raw(fixture_dir / "info.cnt")
    whole = raw.get_data()
    cropped = raw.copy().crop(tmin=1.0, tmax=3.0)
    assert not cropped.preload
    np.testing.assert_array_equal(cropped.get_data(), whole[:, 250:751])
    filtered = cropped.copy().load_data().filter(1.0, 40.0)
    assert filtered.get_data().shape == (3, 501)
    target = tmp / "info_raw.fif"
    cropped.save(target)
    back = mne.io.read_raw_fif(target, preload=True)
    np.testing.assert_allclose(back.get_data(), whole[:, 250:751], rtol=1e-6)
    assert back.info["meas_date"] == raw.info["meas_date"]
    assert back.get_channel_types() == ["eeg", "eeg", "misc"]

    # Stretches met after a crop are placed on the recording's own time axis.
    damaged = zum.read_raw(fixture_dir / "damaged.cnt").crop(tmin=2.0)
    damaged.load_data()
    assert _damaged_annotations(damaged) == [(640, 64)]


def test_to_mne_is_read_raw_loaded():
    with zum.open(ARTEFACT) as rec:
        raw = zum.to_mne(rec)
        assert raw.preload
        assert raw.ch_names == [c.label for c in rec.channels]
        np.testing.assert_allclose(raw.get_data()[:, :50], rec.read(0, 50) * 1e-6, rtol=1e-6)
        assert (raw.annotations.description == "1").sum() == len(rec.events)


def test_an_average_is_an_evoked_response(fixture_dir):
    evoked = zum.read_evoked(fixture_dir / "average.avr")
    assert isinstance(evoked, mne.EvokedArray)
    assert evoked.tmin == pytest.approx(-0.040)
    assert evoked.times[10] == pytest.approx(0.0, abs=1e-9)
    assert (evoked.nave, evoked.comment) == (10, "target")
    np.testing.assert_allclose(evoked.data[1], (1 + np.arange(25) / 10) * 1e-6, rtol=1e-6)
    assert zum.read_evoked(fixture_dir / "average_latin1.avr").comment == "caf\u00ff"


@pytest.mark.parametrize("name,format_name", [("riff.cnt", "RIFF"), ("rf64.cnt", "RF64"),
                                              ("neuroscan.cnt", "Neuroscan")])
def test_read_evoked_refuses_what_is_no_average(fixture_dir, name, format_name):
    with pytest.raises(ValueError, match=f"is a continuous {format_name} recording, not an "
                                         f"average: zum.read_raw reads it"):
        zum.read_evoked(fixture_dir / name)


def test_without_mne_the_error_says_how_to_get_it(fixture_dir):
    code = ("import sys; sys.modules['mne'] = None\n"
            "import zum\n"
            "try:\n"
            f"    zum.read_raw({str(fixture_dir / 'riff.cnt')!r})\n"
            "except ImportError as error:\n"
            "    print(error)\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True)
    assert "python3-mne" in run.stdout


def test_read_raw_recovers_a_cut_recording(tmp):
    data = np.random.default_rng(8).normal(0, 100, (2, 1000)).astype(np.int32)
    path = tmp / "cut.cnt"
    zum.create(str(path), data, 250.0, ["Fz", "Cz"], epoch_length=250)
    recorder_layout(path, 0.6)
    with pytest.raises(zum.Error):
        zum.read_raw(str(path))
    raw = zum.read_raw(str(path), recover=True, preload=True)
    assert raw.n_times > 0 and raw.n_times % 250 == 0
    np.testing.assert_allclose(raw.get_data(), data[:, :raw.n_times] * 1e-6, rtol=1e-6)
    assert "Recovered" in raw.info["description"]
