# SPDX-License-Identifier: MIT
"""Reading a one-hour 64-channel 512 Hz recording into numpy, and through
zum.read_raw into MNE (where MNE is installed), against the library's own
decode-only pass over the same file, in one run.

    PYTHONPATH=build/python python3 bench/python_read_bench.py

Writes the recording (an EEG-like signal: rhythms, line noise and noise, in
0.1 uV steps) into a temporary directory with zum.create, then times each
pass several times, alternating, and keeps the fastest of each, and sets
numpy's reading against writing a new float32 array of its size on every core. With MNE it
also times opening with read_raw (which reads no more than the ends) and
measures, in a fresh process, the peak memory that read_raw(preload=True)
adds beyond its float64 result."""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import zum

CHANNELS, RATE, SECONDS = 64, 512, 3600


def eeg_like(samples, seed=7):
    rng = np.random.default_rng(seed)
    t = np.arange(samples) / RATE
    rows = []
    for ch in range(CHANNELS):
        alpha = 300.0 * np.sin(2 * np.pi * (10.0 + 0.1 * ch) * t)
        line = 50.0 * np.sin(2 * np.pi * 50.0 * t)
        rows.append(np.rint(alpha + line + rng.normal(0.0, 80.0, samples)).astype(np.int32))
    return np.stack(rows)


def main():
    samples = RATE * SECONDS
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "hour.cnt")
        # One minute of signal repeated: the file is an hour long, memory stays small.
        minute = eeg_like(RATE * 60)
        data = np.tile(minute, (1, SECONDS // 60))
        zum.create(path, data, float(RATE), [f"E{i + 1}" for i in range(CHANNELS)],
                   calibrations=[0.1] * CHANNELS)
        del data
        values = samples * CHANNELS
        # The floor of any read into a new float64 array: making its pages
        # and writing them once.
        passes = {"decode only": decode_only, "decode, 1 thread": decode_one_thread,
                  "read into numpy": read_numpy, "fill float64 array": fill_float64,
                  "fill zeroed float64": fill_zeroed_float64,
                  "fill float32, cores": fill_float32_on_all_cores}
        if mne_found():
            passes["read_raw get_data"] = read_raw_lazily
        best = {name: float("inf") for name in passes}
        with zum.open(path) as rec:
            for _ in range(3):
                for name, run in passes.items():
                    start = time.perf_counter()
                    run(rec)
                    best[name] = min(best[name], time.perf_counter() - start)
        for name, seconds in best.items():
            print(f"{name:19s} {seconds:7.3f} s  {values / seconds / 1e6:8.1f} M samples/s"
                  f"  {best['decode only'] / seconds:5.2f} of decode-only throughput")
        print(f"read into numpy takes {best['read into numpy'] / best['fill float32, cores']:.2f} x "
              f"the time of writing a new float32 array of its size on all "
              f"{len(os.sched_getaffinity(0))} cores")
        if mne_found():
            start = time.perf_counter()
            zum.read_raw(path)
            print(f"read_raw open       {time.perf_counter() - start:7.3f} s")
            peak = preload_peak(path)
            result = values * 8
            print(f"read_raw(preload=True) peak beyond its float64 result: "
                  f"{(peak - result) / 2**20:.1f} MiB ({peak / result:.3f} x the result)")


def decode_only(rec):
    assert rec._decode_only() == rec.n_samples


def decode_one_thread(rec):
    os.environ["ZUM_THREADS"] = "1"
    try:
        decode_only(rec)
    finally:
        del os.environ["ZUM_THREADS"]


def fill_float64(rec):
    np.empty((CHANNELS, rec.n_samples)).fill(1.0)


def fill_float32_on_all_cores(rec):
    # What zum.read writes, written as fast as the machine's cores write a
    # new array: each thread fills its own part (numpy lets go of the GIL).
    out = np.empty((CHANNELS, rec.n_samples), dtype=np.float32).reshape(-1)
    cores = len(os.sched_getaffinity(0))
    step = -(-out.size // cores)
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        list(pool.map(lambda at: np.copyto(out[at:at + step], 1.0), range(0, out.size, step)))


def fill_zeroed_float64(rec):
    # What MNE allocates for get_data(); numpy gives it no large pages.
    np.zeros((CHANNELS, rec.n_samples)).fill(1.0)


def read_numpy(rec):
    assert rec.read().shape == (CHANNELS, rec.n_samples)


def read_raw_lazily(rec):
    raw = zum.read_raw(rec.path)
    assert raw.get_data().shape == (CHANNELS, rec.n_samples)


def mne_found():
    try:
        import mne  # noqa: F401
    except ImportError:
        return False
    return True


def preload_peak(path):
    """Bytes by which the resident size of a fresh process peaks above where
    it stood while read_raw(preload=True) runs (Linux: the peak is reset
    first through /proc/self/clear_refs)."""
    code = ("import sys, zum, mne\n"
            "def status(key):\n"
            "    for line in open('/proc/self/status'):\n"
            "        if line.startswith(key):\n"
            "            return int(line.split()[1]) * 1024\n"
            "mne.set_log_level('error')\n"
            "zum.read_raw(sys.argv[1]).crop(0, 1).load_data()\n"  # imports and first use
            "before = status('VmRSS:')\n"
            "open('/proc/self/clear_refs', 'w').write('5')\n"
            "raw = zum.read_raw(sys.argv[1], preload=True)\n"
            "print(status('VmHWM:') - before)\n")
    run = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True,
                         check=True)
    return int(run.stdout.split()[-1])


if __name__ == "__main__":
    main()
