# SPDX-License-Identifier: MIT
"""Reading a one-hour 64-channel 512 Hz recording into numpy, against the
library's own decode-only pass over the same file, in one run.

    PYTHONPATH=build/python python3 bench/python_read_bench.py

Writes the recording (an EEG-like signal: rhythms, line noise and noise, in
0.1 uV steps) into a temporary directory with zum.create, then times each
pass several times, alternating, and keeps the fastest of each."""
import os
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
        best = {"decode only": float("inf"), "read into numpy": float("inf")}
        with zum.open(path) as rec:
            for _ in range(3):
                start = time.perf_counter()
                assert rec._decode_only() == samples
                best["decode only"] = min(best["decode only"], time.perf_counter() - start)
                start = time.perf_counter()
                array = rec.read()
                best["read into numpy"] = min(best["read into numpy"],
                                              time.perf_counter() - start)
                assert array.shape == (CHANNELS, samples)
                del array
        for name, seconds in best.items():
            print(f"{name:16s} {seconds:7.3f} s  {values / seconds / 1e6:8.1f} M samples/s")
        print(f"read / decode-only throughput: {best['decode only'] / best['read into numpy']:.2f}")


if __name__ == "__main__":
    main()
