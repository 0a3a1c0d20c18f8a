# SPDX-License-Identifier: MIT
"""The Python examples run as their users run them."""
import importlib.util
import shutil

import numpy as np
import pytest

import zum

from conftest import EXAMPLES, SOURCE

pytest.importorskip("dask.bag")


def load_example(name):
    found = importlib.util.spec_from_file_location(name, SOURCE / "examples" / "python" / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_a_directory_is_summarised_in_parallel(tmp_path, fixture_dir):
    example = load_example("summarise_recordings")
    for path in EXAMPLES:
        shutil.copy(path, tmp_path / path.name)
    shutil.copy(fixture_dir / "damaged.cnt", tmp_path / "damaged.cnt")
    (tmp_path / "garbage.cnt").write_bytes(b"not a recording" * 10)
    (tmp_path / "notes.txt").write_text("not looked at")

    summaries = {s["file"]: s for s in example.summarise_directory(tmp_path, workers=2)}

    assert sorted(summaries) == sorted([p.name for p in EXAMPLES] + ["damaged.cnt",
                                                                     "garbage.cnt"])
    assert "garbage.cnt" in summaries["garbage.cnt"]["error"]
    assert summaries["damaged.cnt"]["damaged_samples"] == (128 + 64) * 3
    for path in EXAMPLES:
        summary = summaries[path.name]
        with zum.open(path) as rec:
            data = rec.read().astype(np.float64)
            assert (summary["format"], summary["seconds"]) == \
                (rec.format, rec.n_samples / rec.sample_rate)
            assert [c["label"] for c in summary["channels"]] == [c.label for c in rec.channels]
        np.testing.assert_allclose([c["mean"] for c in summary["channels"]], data.mean(axis=1),
                                   rtol=1e-9, atol=1e-9)
        np.testing.assert_allclose([c["std"] for c in summary["channels"]], data.std(axis=1),
                                   rtol=1e-6)
        assert [c["max"] for c in summary["channels"]] == list(data.max(axis=1))
