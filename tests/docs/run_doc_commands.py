#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every command of the README and of docs/ on a build, so that the
documents cannot go stale.

Fenced blocks are read by their info string:
  sh       each block is one bash script (set -euo pipefail), run from the top
           of a scratch copy of the tree whose build/ is the build under test;
  console  lines starting with "$ " are commands, the lines after each are its
           expected standard output, exactly, where a line "..." stands for any
           number of lines;
  python   a program run with the build's Python module on its path;
  anything else (c, text, csv, tsv, json, ini) is shown, not run.
A block whose first command is the build or the CI run itself, or is run by a
test of its own, is named in COVERED with that test instead of being run twice.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# What runs this very test, or is run by a test of its own.
COVERED = [
    (re.compile(r"^cmake --workflow --preset (default|sanitize)\b"), "the build that runs this test"),
    (re.compile(r"^\.ci/run\b"), "CI itself"),
    (re.compile(r"^run-clang-tidy\b"), "CI's clang-tidy step"),
    (re.compile(r"^(python3 -m )?pip install\b"), "the python_pip_install test"),
    (re.compile(r"^cmake (--workflow )?--preset windows\b|^cmake --build build-windows\b|"
                r"^ctest --preset windows\b|^ctest --test-dir build-windows\b"),
     "the Windows step of .ci/run"),
]

FENCE = re.compile(r"^```(\S*)\s*$")
# The build that runs this test, in front of a command that uses it: the build
# is not run again, the rest is.
BUILT = re.compile(r"^(cmake --workflow --preset default|"
                   r"cmake --preset default && cmake --build build( -j \S+)?) && ")


def blocks(path):
    """Yields (line number, info string, lines) of each fenced block."""
    info, start, body = None, 0, []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = FENCE.match(line)
        if info is None and match:
            info, start, body = match.group(1), number, []
        elif info is not None and line.startswith("```"):
            yield start, info, body
            info = None
        elif info is not None:
            body.append(line)
    if info is not None:
        raise SystemExit(f"{path}:{start}: a fenced block is not closed")


def first_command(lines):
    for line in lines:
        text = line[2:] if line.startswith("$ ") else line
        text = text.strip()
        if text and not text.startswith("#"):
            return text
    return ""


def covered_by(lines):
    command = BUILT.sub("", first_command(lines))
    for pattern, test in COVERED:
        if pattern.search(command):
            return test
    return None


def matches(expected, actual):
    """Expected lines against actual ones; "..." takes any number of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def console_steps(lines):
    """Splits a console block into (command, expected output lines)."""
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append([line[2:], []])
        elif steps:
            steps[-1][1].append(line)
        else:
            raise ValueError("a console block must start with a '$ ' command")
    # Commands continued with a backslash belong to the line before.
    merged = []
    for command, output in steps:
        while command.endswith("\\") and output:
            command = command[:-1] + " " + output.pop(0).strip()
        merged.append((command, output))
    return merged


def run(script, cwd, env, shell=True):
    if shell:
        script = BUILT.sub("", script)
    return subprocess.run(["bash", "-c", "set -euo pipefail\n" + script] if shell else script,
                          cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True, timeout=600)


def main():
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    documents = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    # The interpreter the module was built for, through the build's launcher.
    launcher = build / "zum-python"
    has_python = launcher.exists()
    failures, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="zum-docs-") as scratch:
        tree = Path(scratch) / "libzum"
        shutil.copytree(source, tree, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build*", "*.csv", "__pycache__"))
        (tree / "build").symlink_to(build)
        home = Path(scratch) / "home"
        home.mkdir()
        env = dict(os.environ, HOME=str(home), ZUM_DOCS_SCRATCH=scratch)
        env.pop("PYTHONPATH", None)
        for document in documents:
            name = document.relative_to(source)
            for start, info, lines in blocks(document):
                where = f"{name}:{start}"
                if info not in ("sh", "console", "python"):
                    continue
                test = covered_by(lines)
                if test:
                    print(f"{where}: covered by {test}")
                    continue
                if info == "python":
                    if not has_python:
                        print(f"{where}: skipped, the Python module is not built")
                        continue
                    result = run([str(launcher), "-c", "\n".join(lines)], tree, env, shell=False)
                    problem = result.returncode != 0
                elif info == "sh":
                    result = run("\n".join(lines), tree, env)
                    problem = result.returncode != 0
                else:
                    problem = False
                    for command, expected in console_steps(lines):
                        result = run(command, tree, env)
                        actual = result.stdout.splitlines()
                        if result.returncode != 0 or not matches(expected, actual):
                            problem = True
                            break
                ran += 1
                if problem:
                    failures.append(where)
                    print(f"{where}: FAILED (exit {result.returncode})\n--- stdout\n{result.stdout}"
                          f"--- stderr\n{result.stderr}")
                else:
                    print(f"{where}: ok")
    print(f"{ran} blocks run, {len(failures)} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
