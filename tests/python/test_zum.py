# SPDX-License-Identifier: MIT
"""The Python module against the library's own results: the bundled example
recordings read back as the converter sees them, slices and blocks equal to a
whole read, damaged files raising zum errors, two recordings read on two
threads."""
import multiprocessing
import os
import pickle
import re
import threading
from pathlib import Path

import numpy as np
import pytest

import zum

from conftest import (EXAMPLES, SOURCE, ZUMCSV, converter_results, copy_examples, fixture_signal,
                      recorder_layout)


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


def test_errors_name_the_file_and_the_system_s_reason(tmp, capfd):
    garbage = tmp / "garbage.cnt"
    garbage.write_bytes(bytes(range(256)) * 8)
    unreadable = tmp / "unreadable.cnt"
    unreadable.write_bytes(b"")
    unreadable.chmod(0)
    cases = [
        (tmp / "missing.cnt", zum.MissingFileError, FileNotFoundError),
        (tmp / "no" / "dir" / "x.cnt", zum.MissingFileError, FileNotFoundError),
        (tmp, zum.DirectoryError, IsADirectoryError),
        (garbage, zum.OpenError, None),
    ]
    with pytest.raises(zum.OpenError, match="first bytes|signature") as caught:
        zum.open(garbage)
    assert caught.value.status == "not-a-recording"
    if os.geteuid() != 0:  # root reads anything
        cases.append((unreadable, zum.FileAccessError, PermissionError))
    for path, kind, system in cases:
        with pytest.raises(kind) as caught:
            zum.open(path)
        assert capfd.readouterr().err == ""
        assert isinstance(caught.value, zum.Error)
        assert path.name in str(caught.value)
        if system is None:
            assert not isinstance(caught.value, OSError)
        else:
            assert isinstance(caught.value, system)
            assert caught.value.filename == str(path) and caught.value.strerror
    with pytest.raises(FileNotFoundError):
        zum.create(tmp / "no" / "such" / "dir.cnt", np.zeros((1, 4), np.int32), 100.0, ["a"])
    for kind in (zum.OpenError, zum.DataError, zum.RangeError):
        assert issubclass(kind, zum.Error)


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


FORMATS = {"riff": "riff", "rf64": "rf64", "zum2": "zum2", "neuroscan": "neuroscan"}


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
        # Channel by channel into float64, as the MNE reader asks: rows laid
        # out whole in memory are written by the decoding threads, other
        # layouts go through an array of their own.
        picks, factors = [5, 0, 5], [1e-6, 2.0, -1.0]
        expected = whole[picks].astype(np.float64) * np.array(factors)[:, None]
        for order in "CF":
            out = np.zeros((3, samples - 7), order=order)
            rec._read_into(out, 7, picks, factors)
            np.testing.assert_array_equal(out, expected[:, 7:])
        # One thread for a process that runs a read per core: the same values.
        zum.set_threads(1)
        try:
            np.testing.assert_array_equal(rec.read(), whole)
        finally:
            zum.set_threads(0)
        with pytest.raises(ValueError):
            zum.set_threads(-1)


_INHERITED = None


def _read_on_inherited(start):
    """Reads the parent's recording on, from where the parent stood."""
    return _INHERITED.read(start, _INHERITED.n_samples)


def test_children_made_by_fork_read_on_while_the_parent_s_threads_decoded(tmp):
    global _INHERITED
    channels, samples = 4, 120050
    data = fixture_signal(samples, channels).astype(np.int32)
    path = tmp / "forked.cnt"
    zum.create(str(path), data, 500.0, ["A", "B", "C", "D"], epoch_length=100)
    expected = data.astype(np.float32)
    zum.set_threads(4)
    try:
        with zum.open(str(path)) as rec:
            # In slices, far enough for the decoding threads to work ahead.
            for start in range(0, 80000, 64):
                rec.read(start, start + 64)
            _INHERITED = rec
            context = multiprocessing.get_context("fork")
            with context.Pool(3) as pool:
                results = pool.map_async(_read_on_inherited, [80000, 90000, 100000]).get(60)
            for start, got in zip([80000, 90000, 100000], results):
                np.testing.assert_array_equal(got, expected[:, start:])
            np.testing.assert_array_equal(rec.read(80000, samples), expected[:, 80000:])
    finally:
        _INHERITED = None
        zum.set_threads(0)


def test_create_refuses_what_it_cannot_write(tmp):
    data = np.zeros((2, 10), dtype=np.float32)
    with pytest.raises(ValueError):
        zum.create(str(tmp / "a.cnt"), data, 100.0, ["only one"])
    with pytest.raises(zum.OpenError):
        zum.create(str(tmp / "no" / "such" / "dir.cnt"), data, 100.0, ["a", "b"])
    with pytest.raises(zum.OpenError):
        zum.create(str(tmp / "b.cnt"), data, 100.0, ["with blank", "b"])
    with pytest.raises(zum.OpenError):
        zum.create(str(tmp / "c.cnt"), data, 1e-300, ["a", "b"])
    # A RIFF epoch table cannot hold this length; an RF64 one can, and the
    # buffers grow only with the samples written.
    with pytest.raises(zum.OpenError):
        zum.create(str(tmp / "d.cnt"), data, 100.0, ["a", "b"], epoch_length=2**33)
    assert not any(tmp.iterdir())
    zum.create(str(tmp / "e.cnt"), data + 1, 100.0, ["a", "b"], container="rf64",
               epoch_length=2**33)
    with zum.open(str(tmp / "e.cnt")) as rec:
        np.testing.assert_array_equal(rec.read(), data + 1)


@pytest.mark.parametrize("dtype,value,why", [
    (np.int64, 2**31, "does not fit the 32-bit integers"),
    (np.int64, -2**31 - 1, "does not fit the 32-bit integers"),
    (np.int64, 2**40, "does not fit the 32-bit integers"),
    (np.uint32, 2**32 - 1, "does not fit the 32-bit integers"),
    (np.uint64, 2**64 - 1, "does not fit the 32-bit integers"),
    (np.float64, 1e39, "is beyond the range of the 32-bit floats"),
    (np.float64, -1e300, "is beyond the range of the 32-bit floats"),
    (np.float64, 1e-46, "would become 0"),
    (np.float64, -1e-50, "would become 0"),
    (np.complex64, 1 + 2j, "is complex"),
])
def test_create_refuses_values_the_stored_type_cannot_hold(tmp, dtype, value, why):
    path = tmp / "refused.cnt"
    data = np.zeros((2, 6), dtype=dtype)
    data[1, 4] = value
    data[0, 5] = value
    # The first value in writing order is named: sample 4 comes first.
    # A complex array is refused at its first value.
    named = "data[0, 0] = 0j" if np.dtype(dtype).kind == "c" else f"data[1, 4] = {value!r}"
    with pytest.raises(ValueError, match=re.escape(f"{named} {why}")):
        zum.create(str(path), data, 100.0, ["a", "b"])
    assert not path.exists()


@pytest.mark.parametrize("dtype,values", [
    (np.int64, [2**31 - 1, -2**31, 0]),
    # Unsigned integers are stored as integers too, exactly.
    (np.uint32, [2**31 - 1, 16777217, 0]),
    (np.uint8, [255, 1, 0]),
])
def test_create_stores_integers_that_fit_exactly(tmp, dtype, values):
    path = tmp / "wide.cnt"
    data = np.array([values], dtype=dtype)
    zum.create(str(path), data, 100.0, ["a"])
    with zum.open(str(path)) as rec:
        assert rec.sample_type == "integer"
        np.testing.assert_array_equal(rec.read_raw(), data.astype(np.int64))


def test_create_keeps_floats_float32_holds_as_intended(tmp):
    # The extremes of float32, a subnormal, infinities and NaN are stored as
    # they are.
    path = tmp / "floats.cnt"
    info = np.finfo(np.float32)
    data = np.array([[float(info.max), -float(info.max), float(info.smallest_subnormal), np.inf,
                      -np.inf, np.nan, 0.0, -0.0]])
    zum.create(str(path), data, 100.0, ["a"])
    with zum.open(str(path)) as rec:
        np.testing.assert_array_equal(rec.read(), data.astype(np.float32))


# The damaged fixture: epochs 5, 6 and 10 of 64 samples do not decode.
DAMAGED = [(320, 448), (640, 704)]


def test_damaged_stretches_raise_with_their_place_or_read_as_nan(fixture_dir):
    path = fixture_dir / "damaged.cnt"
    expected = fixture_signal(1000, 3) * np.float32(0.5)
    with zum.open(path) as rec:
        with pytest.raises(zum.DataError, match="samples 320 to 448") as caught:
            rec.read()
        assert (caught.value.first_sample, caught.value.end_sample) == DAMAGED[0]
        with pytest.raises(zum.DataError) as caught:
            rec.read(500, 1000)
        assert (caught.value.first_sample, caught.value.end_sample) == DAMAGED[1]
        for start, stop in [(0, 1000), (300, 700), (400, 420), (448, 640)]:
            data = rec.read(start, stop, on_damage="nan")
            bad = np.zeros(1000, dtype=bool)
            for first, end in DAMAGED:
                bad[first:end] = True
            bad = bad[start:stop]
            assert np.isnan(data[:, bad]).all()
            np.testing.assert_array_equal(data[:, ~bad], expected[:, start:stop][:, ~bad])
        np.testing.assert_array_equal(rec.read(0, 300), expected[:, :300])
        with pytest.raises(ValueError):
            rec.read(on_damage="skip")


class _Stub:
    """A recording without stored epochs whose samples in `bad` do not read."""
    _epoch_length = 0
    sample_type = "integer"
    n_channels = 1

    def __init__(self, n, bad):
        self.n_samples, self.bad = n, bad

    def _read_block(self, start, stop):
        if any(start <= b < stop for b in self.bad):
            raise zum.DataError("damaged")
        return np.arange(start, stop, dtype=np.float32)[None, :]


@pytest.mark.parametrize("bad,stretches", [
    ([0], [(0, 1)]),
    ([9999], [(9999, 10000)]),
    (range(4000, 4200), [(4000, 4200)]),        # across a piece boundary
    (range(5000, 10000), [(5000, 10000)]),      # a cut-off tail
    ([10, 11, 3000], [(10, 12), (3000, 3001)]),  # two in one piece, taken as one
])
def test_damage_without_epochs_is_found_to_the_sample(bad, stretches):
    from zum import _read
    stub = _Stub(10000, set(bad))
    data, found = _read.read_tolerant(stub, 0, 10000)
    nan = np.isnan(data[0])
    if len(stretches) == 1:
        assert found == stretches
        assert nan.sum() == stretches[0][1] - stretches[0][0]
    else:
        assert found[0][0] == stretches[0][0] and found[-1][1] == stretches[-1][1]
    np.testing.assert_array_equal(data[0][~nan], np.flatnonzero(~nan))
    assert _read.first_damage(stub, 0, 10000)[0] == stretches[0][0]


def test_channels_are_picked_by_index_or_label(fixture_dir):
    with zum.open(fixture_dir / "riff.cnt") as rec:
        whole = rec.read()
        np.testing.assert_array_equal(rec.read(10, 20, channels=["E3", 0]),
                                      whole[[2, 0], 10:20])
        for wrong in (["E9"], [3], [-1]):
            with pytest.raises(ValueError):
                rec.read(channels=wrong)


def test_paths_may_be_any_path_like(tmp, fixture_dir):
    source = fixture_dir / "riff.cnt"
    for path in (source, str(source), os.fsencode(source)):
        with zum.open(path) as rec:
            assert rec.n_samples == 1000
    target = tmp / "new.cnt"
    zum.create(target, np.zeros((1, 10), dtype=np.int32), 100.0, ["A"])
    with zum.open(target) as rec:
        assert rec.path == str(target)


def test_recordings_and_functions_pickle(fixture_dir):
    rec = zum.open(fixture_dir / "riff.cnt")
    copy = pickle.loads(pickle.dumps(rec))
    assert copy is not rec and copy.path == rec.path and not copy.closed
    np.testing.assert_array_equal(copy.read(), rec.read())
    rec.close()
    assert pickle.loads(pickle.dumps(rec)).closed
    for function in (zum.open, zum.create, zum.read_raw, zum.read_evoked, zum.to_mne):
        assert pickle.loads(pickle.dumps(function)) is function


def test_channels_tell_their_factors(fixture_dir):
    with zum.open(fixture_dir / "riff.cnt") as rec:
        channel = rec.channels[0]
        assert (channel.calibration, channel.gain, channel.scale) == (0.5, 1.0, 0.5)
        assert (channel.reference, channel.status, channel.type) == ("", "", "")
    assert zum.__version__.count(".") == 2


def test_an_average_gives_its_trials_and_deviations(fixture_dir):
    with zum.open(fixture_dir / "average.avr") as rec:
        assert rec.format == "average"
        assert (rec.averaged_trials, rec.total_trials, rec.condition) == (10, 12, "target")
        assert rec.prestimulus == pytest.approx(0.040)
        assert rec.has_std
        np.testing.assert_array_equal(rec.read_std(), np.full((2, 25), 2.0, dtype=np.float32))
        np.testing.assert_allclose(rec.read()[1], 1 + np.arange(25) / 10, rtol=1e-6)
    with zum.open(fixture_dir / "riff.cnt") as rec:
        assert not rec.has_std and rec.averaged_trials == 0
        with pytest.raises(zum.DataError):
            rec.read_std()
    # A label that is no UTF-8 is read as Latin-1, as every other text.
    with zum.open(fixture_dir / "average_latin1.avr") as rec:
        assert rec.condition == "caf\u00ff"


def test_recover_gives_the_whole_epochs_of_a_cut_recording(tmp):
    # Noise, as a recording holds: a signal that repeats itself can decode at
    # more than one epoch length, and the table that says which is gone.
    channels, samples = 3, 1000
    data = np.random.default_rng(7).normal(0, 100, (channels, samples)).astype(np.int32)
    path = tmp / "cut.cnt"
    zum.create(str(path), data, 250.0, ["A", "B", "C"], epoch_length=100,
               triggers=[(50, "1"), (900, "2")])
    recorder_layout(path, 0.55)
    with pytest.raises(zum.Error):
        with zum.open(str(path)) as rec:
            rec.read()
    with zum.open(str(path), recover=True) as rec:
        recovery = rec.recovery
        assert recovery["announced_samples"] == samples and not recovery["complete"]
        assert rec.n_samples == recovery["n_samples"] > 0
        assert rec.n_samples % 100 == 0
        assert recovery["stop_reason"] == "truncated-epoch"
        np.testing.assert_array_equal(rec.read_raw(), data[:, :rec.n_samples])
        assert [(e.sample, e.code) for e in rec.events] == [(50, "1")]
        again = pickle.loads(pickle.dumps(rec))
        assert again.recovery == recovery
        again.close()
    with zum.open(str(path)) as plain:
        assert plain.recovery is None
