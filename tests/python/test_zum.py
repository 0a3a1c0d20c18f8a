# SPDX-License-Identifier: MIT
"""The Python module against the library's own results: the bundled example
recordings read back as the converter sees them, slices and blocks equal to a
whole read, damaged files raising zum errors, two recordings read on two
threads."""
import os
import re
import shutil
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest

import zum

SOURCE = Path(os.environ.get("ZUM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLES = sorted((SOURCE / "examples").glob("*.cnt"))
ZUMCSV = os.environ.get("ZUMCSV_PATH", "")


@pytest.fixture
def tmp(tmp_path):
    return tmp_path


def copy_examples(directory):
    for path in EXAMPLES:
        shutil.copy(path, directory / path.name)


def converter_results(directory):
    """Runs zumcsv in `directory`; per recording, the seconds it cut at each
    end and the minute means of its CSV."""
    run = subprocess.run([ZUMCSV], cwd=directory, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, check=True)
    cuts = dict(
        (name, (float(start), float(end))) for name, start, end in re.findall(
            r"wrote '\./(.+?)\.csv': \d+ entries, ignored ([\d.]+)s at start and ([\d.]+)s at end",
            run.stdout))
    means = {}
    for name in cuts:
        lines = (directory / f"{name}.csv").read_text().splitlines()[1:]
        means[name] = np.array([[float(v) for v in line.split(",")[:-1]] for line in lines])
    return cuts, means


@pytest.mark.skipif(not ZUMCSV, reason="zumcsv is not built")
def test_examples_give_the_converters_minute_means(tmp):
    copy_examples(tmp)
    cuts, csv_means = converter_results(tmp)
    assert sorted(cuts) == sorted(p.stem for p in EXAMPLES)
    for path in EXAMPLES:
        with zum.open(str(path)) as rec:
            rate = rec.sample_rate
            data = rec.read()
            assert data.dtype == np.float32
            assert data.shape == (len(rec.channels), rec.n_samples)
            start_cut, end_cut = cuts[path.stem]
            first = round(start_cut * rate)
            last = rec.n_samples - round(end_cut * rate)
            kept = data[:, first:last].astype(np.float64)
            block = int(60 * rate)
            means = np.array([kept[:, i:i + block].mean(axis=1)
                              for i in range(0, kept.shape[1], block)])
            np.testing.assert_allclose(means, csv_means[path.stem], rtol=1e-5, atol=2e-6 * 1000)


@pytest.mark.parametrize("path", EXAMPLES, ids=lambda p: p.stem)
def test_slices_and_blocks_equal_a_whole_read(path):
    with zum.open(str(path)) as rec:
        whole = rec.read()
        n = rec.n_samples
        for start, stop in [(0, 1), (1, 3), (n // 3, n // 2), (n - 1, n), (0, n), (5, 5)]:
            np.testing.assert_array_equal(rec.read(start, stop), whole[:, start:stop])
        for size in (1, 997, n):
            if size == 1 and n > 5000:
                continue
            blocks = list(rec.iter_blocks(size))
            assert all(b.shape[1] <= size for b in blocks)
            np.testing.assert_array_equal(np.concatenate(blocks, axis=1), whole)


def test_metadata_of_an_example():
    path = SOURCE / "examples" / "eeg_artefact_at_start.cnt"
    with zum.open(str(path)) as rec:
        assert rec.format == "riff"
        assert rec.sample_rate == 256.0
        assert rec.n_samples == 33280
        assert [c.label for c in rec.channels][:2] == ["Fp1", "Fp2"]
        assert all(c.unit == "uV" and c.scale > 0 for c in rec.channels)
        raw = rec.read_raw(0, 100)
        assert raw.dtype == np.int32
        scales = np.array([c.scale for c in rec.channels], dtype=np.float32)
        np.testing.assert_array_equal(
            rec.read(0, 100), raw.astype(np.float32) * scales[:, None])
        assert isinstance(rec.events, list)
        assert isinstance(rec.info, dict)


def test_float_recording_has_no_raw_integers():
    with zum.open(str(SOURCE / "examples" / "average_float_rf64.cnt")) as rec:
        assert rec.format == "rf64"
        with pytest.raises(zum.DataError, match="average_float_rf64"):
            rec.read_raw()


@pytest.mark.parametrize("start,stop", [(-1, 10), (10, 5), (0, 10**12)])
def test_ranges_outside_the_recording(start, stop):
    with zum.open(str(EXAMPLES[0])) as rec:
        with pytest.raises(zum.RangeError, match=EXAMPLES[0].name):
            rec.read(start, stop)


def test_errors_name_the_file(tmp):
    missing = tmp / "missing.cnt"
    with pytest.raises(zum.OpenError, match="missing.cnt"):
        zum.open(str(missing))
    garbage = tmp / "garbage.cnt"
    garbage.write_bytes(bytes(range(256)) * 8)
    with pytest.raises(zum.OpenError, match="garbage.cnt"):
        zum.open(str(garbage))
    assert issubclass(zum.OpenError, zum.Error) and issubclass(zum.DataError, zum.Error)


def test_damaged_recordings_raise_and_never_end_the_interpreter(tmp):
    source = (SOURCE / "examples" / "eeg_artefact_at_start.cnt").read_bytes()
    outcomes = set()
    # Cut and spoiled copies: each either opens and reads, or raises a zum error.
    for i, cut in enumerate(range(64, len(source), len(source) // 40)):
        damaged = bytearray(source[:cut])
        damaged_path = tmp / f"cut{i}.cnt"
        damaged_path.write_bytes(bytes(damaged))
        spoiled = bytearray(source)
        spoiled[cut:cut + 64] = bytes(64)
        spoiled_path = tmp / f"spoiled{i}.cnt"
        spoiled_path.write_bytes(bytes(spoiled))
        for path in (damaged_path, spoiled_path):
            try:
                with zum.open(str(path)) as rec:
                    rec.read()
                outcomes.add("read")
            except zum.Error as error:
                assert path.name in str(error)
                outcomes.add(type(error).__name__)
    assert "DataError" in outcomes or "OpenError" in outcomes


def test_closed_recording_refuses_use():
    rec = zum.open(str(EXAMPLES[0]))
    rec.close()
    rec.close()
    assert rec.closed
    with pytest.raises(ValueError):
        rec.read()


def test_two_threads_read_two_recordings():
    expected = {}
    for path in EXAMPLES:
        with zum.open(str(path)) as rec:
            expected[path] = rec.read()
    results, failures = {}, []

    def work(path):
        try:
            with zum.open(str(path)) as rec:
                for _ in range(5):
                    results[path] = rec.read()
        except Exception as error:  # reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=(p,)) for p in EXAMPLES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for path in EXAMPLES:
        np.testing.assert_array_equal(results[path], expected[path])


def test_to_mne():
    mne = pytest.importorskip("mne")
    with zum.open(str(SOURCE / "examples" / "eeg_artefact_at_start.cnt")) as rec:
        raw = zum.to_mne(rec)
        assert isinstance(raw, mne.io.RawArray)
        assert raw.ch_names == [c.label for c in rec.channels]
        assert raw.info["sfreq"] == rec.sample_rate
        np.testing.assert_allclose(raw.get_data()[:, :50], rec.read(0, 50) * 1e-6, rtol=1e-6)
        assert len(raw.annotations) == len(rec.events)


FIXTURES = os.environ.get("ZUM_FIXTURES", "")
FORMATS = {"riff": "riff", "rf64": "rf64", "zum2": "zum2", "neuroscan": "neuroscan"}


@pytest.fixture(scope="module")
def fixture_dir(tmp_path_factory):
    if not FIXTURES:
        pytest.skip("the fixture generator is not built")
    directory = tmp_path_factory.mktemp("formats")
    subprocess.run([FIXTURES, str(directory)], check=True)
    return directory


def fixture_signal(samples, channels):
    rows = np.arange(samples)[None, :]
    chans = np.arange(channels)[:, None]
    return ((7 * rows + 13 * chans) % 200 - 100).astype(np.float32)


@pytest.mark.parametrize("name", sorted(FORMATS))
def test_each_format_reads_back_its_signal(fixture_dir, name):
    with zum.open(str(fixture_dir / f"{name}.cnt")) as rec:
        assert rec.format == FORMATS[name]
        assert (rec.n_samples, len(rec.channels), rec.sample_rate) == (1000, 3, 250.0)
        assert [c.label for c in rec.channels] == ["E1", "E2", "E3"]
        expected = fixture_signal(1000, 3)
        scales = np.array([c.scale for c in rec.channels], dtype=np.float32)
        if name == "rf64":
            np.testing.assert_array_equal(rec.read(), expected * scales[:, None])
        else:
            np.testing.assert_array_equal(rec.read_raw(), expected.astype(np.int32))
            np.testing.assert_array_equal(rec.read(), expected * scales[:, None])
        np.testing.assert_array_equal(rec.read(123, 456), rec.read()[:, 123:456])


@pytest.mark.parametrize("name,expected", [
    ("riff", [(10, "1"), (500, "22")]),
    ("neuroscan", [(0, "__"), (100, "5")]),
])
def test_events_come_with_their_sample_positions(fixture_dir, name, expected):
    with zum.open(str(fixture_dir / f"{name}.cnt")) as rec:
        assert [(e.sample, e.code) for e in rec.events] == expected
        assert all(e.duration == 0 and e.description is None for e in rec.events)


@pytest.mark.parametrize("name", ["neuroscan_bad_type.cnt", "history_without_end.cnt"])
def test_damage_that_would_end_a_process_raises(fixture_dir, name):
    with pytest.raises(zum.OpenError, match=name):
        zum.open(str(fixture_dir / name))
    # The interpreter is still here and the module still works.
    with zum.open(str(fixture_dir / "neuroscan.cnt")) as rec:
        assert rec.n_samples == 1000


@pytest.mark.parametrize("container", ["riff", "rf64"])
@pytest.mark.parametrize("dtype", [np.int32, np.float32])
def test_create_writes_what_reads_back(tmp, container, dtype):
    channels, samples = 4, 1300
    data = fixture_signal(samples, channels).astype(dtype) * 3
    path = tmp / f"new-{container}-{np.dtype(dtype).name}.cnt"
    zum.create(str(path), data, 500.0, ["A1", "A2", "B1", "B2"],
               calibrations=[0.5, 1.0, 2.0, 0.25], container=container, epoch_length=256,
               triggers=[(3, "go"), (1000, "stop")])
    with zum.open(str(path)) as rec:
        assert (rec.format, rec.n_samples, rec.sample_rate) == (container, samples, 500.0)
        assert [c.label for c in rec.channels] == ["A1", "A2", "B1", "B2"]
        assert [(e.sample, e.code) for e in rec.events] == [(3, "go"), (1000, "stop")]
        # Stored values of either type are served times their calibration.
        scales = np.array([0.5, 1.0, 2.0, 0.25], dtype=np.float32)
        np.testing.assert_array_equal(rec.read(), data.astype(np.float32) * scales[:, None])
        if dtype == np.int32:
            np.testing.assert_array_equal(rec.read_raw(), data)


def test_a_large_read_equals_its_blocks(tmp):
    # 64 MiB of floats and more: the array's pages are made ready on a second
    # thread while the samples are decoded into it.
    channels, samples = 64, (1 << 18) + 3
    data = fixture_signal(samples, channels).astype(np.int32)
    path = tmp / "large.cnt"
    zum.create(str(path), data, 512.0, [f"E{i}" for i in range(channels)],
               calibrations=[0.5] * channels)
    with zum.open(str(path)) as rec:
        whole = rec.read()
        assert whole.nbytes > 64 << 20
        np.testing.assert_array_equal(whole, data.astype(np.float32) * np.float32(0.5))
        np.testing.assert_array_equal(np.concatenate(list(rec.iter_blocks(100000)), axis=1),
                                      whole)


def test_create_refuses_what_it_cannot_write(tmp):
    data = np.zeros((2, 10), dtype=np.float32)
    with pytest.raises(ValueError):
        zum.create(str(tmp / "a.cnt"), data, 100.0, ["only one"])
    with pytest.raises(zum.OpenError):
        zum.create(str(tmp / "no" / "such" / "dir.cnt"), data, 100.0, ["a", "b"])
    with pytest.raises(zum.OpenError):
        zum.create(str(tmp / "b.cnt"), data, 100.0, ["with blank", "b"])
