# SPDX-License-Identifier: MIT
"""What the Python tests share: where the sources, the bundled examples, the
converter and the fixture generator are, and the signal the fixtures hold."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE = Path(os.environ.get("ZUM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLES = sorted((SOURCE / "examples").glob("*.cnt"))
ZUMCSV = os.environ.get("ZUMCSV_PATH", "")
FIXTURES = os.environ.get("ZUM_FIXTURES", "")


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


@pytest.fixture(scope="session")
def fixture_dir(tmp_path_factory):
    """Small recordings of every format (make_python_fixtures.cpp says what
    each holds)."""
    if not FIXTURES:
        pytest.skip("the fixture generator is not built")
    directory = tmp_path_factory.mktemp("formats")
    subprocess.run([FIXTURES, str(directory)], check=True)
    return directory


def fixture_signal(samples, channels):
    """value(row, channel) = (7 x row + 13 x channel) mod 200 - 100."""
    rows = np.arange(samples)[None, :]
    chans = np.arange(channels)[:, None]
    return ((7 * rows + 13 * chans) % 200 - 100).astype(np.float32)


def recorder_layout(path, fraction):
    """Rewrites a RIFF recording written by zum.create as a recorder lays it
    out (text header, information and triggers first, the data LIST last)
    and cuts it at `fraction` of its data: the whole epochs before the cut
    stay, the epoch table behind the data is gone."""
    import struct
    raw = Path(path).read_bytes()
    assert raw[:4] == b"RIFF"
    chunks, at = [], 12
    while at + 8 <= len(raw):
        size = struct.unpack_from("<I", raw, at + 4)[0]
        end = at + 8 + size + (size & 1)
        chunks.append(raw[at:end])
        at = end
    lists = [c for c in chunks if c[:4] == b"LIST"]
    others = [c for c in chunks if c[:4] != b"LIST"]
    body = b"".join(others + lists)
    data = body.index(b"data", len(b"".join(others)))
    size = struct.unpack_from("<I", body, data + 4)[0]
    Path(path).write_bytes(raw[:12] + body[:data + 8 + int(size * fraction)])
