# SPDX-License-Identifier: MIT
"""Summarises every recording of a directory in parallel with Dask: per file
its format, channels, length and each channel's mean, spread and range,
read in one-minute blocks so that memory stays small whatever the length.
Damaged stretches are left out of the figures and counted.

    python3 examples/python/summarise_recordings.py DIRECTORY [--scheduler ADDRESS]

Where dask.distributed is installed the files are spread over a local cluster
of worker processes, else over Dask's process pool. The same code runs on a
Dask cluster: start `dask scheduler` on one machine and `dask worker
tcp://HOST:8786` on machines that see DIRECTORY at the same path (a shared
file system) and have zum installed, then pass --scheduler tcp://HOST:8786.
Only paths and the small summaries travel between the machines; a
zum.Recording may travel too, as it pickles by reopening its path."""
import argparse
import contextlib
import json
from pathlib import Path

import dask
import dask.bag
import numpy as np

import zum


def summarise(path):
    """The summary of one recording, or the reason it cannot be read."""
    # Each worker reads one recording per core already: its reads decode on
    # the worker's own thread rather than on a second one.
    zum.set_threads(1)
    try:
        with zum.open(path) as rec:
            block = max(1, int(60 * rec.sample_rate))
            count = np.zeros(rec.n_channels)
            total = np.zeros(rec.n_channels)
            squares = np.zeros(rec.n_channels)
            low = np.full(rec.n_channels, np.inf)
            high = np.full(rec.n_channels, -np.inf)
            for start in range(0, rec.n_samples, block):
                data = rec.read(start, min(start + block, rec.n_samples),
                                on_damage="nan").astype(np.float64)
                count += np.sum(~np.isnan(data), axis=1)
                total += np.nansum(data, axis=1)
                squares += np.nansum(data * data, axis=1)
                # fmin and fmax pass over NaN.
                low = np.fmin(low, np.fmin.reduce(data, axis=1))
                high = np.fmax(high, np.fmax.reduce(data, axis=1))
            mean = total / np.maximum(count, 1)
            spread = np.sqrt(np.maximum(squares / np.maximum(count, 1) - mean * mean, 0))
            return {
                "file": Path(path).name,
                "format": rec.format,
                "seconds": rec.n_samples / rec.sample_rate if rec.sample_rate else 0.0,
                "damaged_samples": int(rec.n_samples * rec.n_channels - count.sum()),
                "channels": [
                    {"label": c.label, "unit": c.unit, "mean": float(m), "std": float(s),
                     "min": float(lo), "max": float(hi)}
                    for c, m, s, lo, hi in zip(rec.channels, mean, spread, low, high)],
            }
    except zum.Error as error:
        return {"file": Path(path).name, "error": str(error)}


@contextlib.contextmanager
def scheduler(address=None, workers=2):
    """A distributed client (on `address`, or on a local cluster) where
    dask.distributed is installed; else Dask's process pool."""
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError:
        with dask.config.set(scheduler="processes", num_workers=workers):
            yield "processes"
        return
    if address:
        with Client(address) as client:
            yield client
    else:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            yield client


def summarise_directory(directory, address=None, workers=2):
    paths = sorted(str(p) for p in Path(directory).iterdir() if p.suffix == ".cnt")
    if not paths:
        return []
    with scheduler(address, workers):
        bag = dask.bag.from_sequence(paths, npartitions=min(len(paths), 4 * workers))
        return bag.map(summarise).compute()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--scheduler", help="address of a Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    args = parser.parse_args()
    for summary in summarise_directory(args.directory, args.scheduler, args.workers):
        print(json.dumps(summary))


if __name__ == "__main__":
    main()
