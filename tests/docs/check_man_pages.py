#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that each man page renders without a warning and agrees with its
program: the same options as the program's --help, and the version the
program prints. The library's page may name only functions its header has.

  check_man_pages.py HEADER PAGE.3 [PAGE.1=PROGRAM ...]
"""
import os
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*|--)(?![\w-])")


def render(page):
    """The page as man shows it, and groff's warnings."""
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8")
    shown = subprocess.run(["man", "-l", str(page)], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    lint = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", str(page)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    problems = []
    if shown.returncode != 0 or not shown.stdout.strip():
        problems.append(f"man -l failed: {shown.stderr.strip()}")
    if lint.stderr.strip():
        problems.append(f"groff warns: {lint.stderr.strip()}")
    # man may overstrike bold text when it is not on a terminal.
    return re.sub(r".\x08", "", shown.stdout), problems


def section(text, name):
    match = re.search(rf"^{name}\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def check_program(page, program):
    text, problems = render(page)
    helped = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True, timeout=60)
    if helped.returncode != 0:
        return problems + [f"{program} --help exits {helped.returncode}"]
    in_help = set(OPTION.findall(helped.stdout))
    in_page = set(OPTION.findall(section(text, "SYNOPSIS") + section(text, "OPTIONS")))
    if in_help - in_page:
        problems.append(f"--help has options the page lacks: {sorted(in_help - in_page)}")
    if in_page - in_help:
        problems.append(f"the page has options --help lacks: {sorted(in_page - in_help)}")
    version = subprocess.run([program, "--version"], stdout=subprocess.PIPE, text=True,
                             stdin=subprocess.DEVNULL, timeout=60).stdout.split()
    header = page.read_text(encoding="utf-8")
    if not version or f'"libzum {version[-1]}"' not in header:
        problems.append(f"the page's .TH does not name the version {version[-1:]}")
    return problems


def check_library(page, header):
    text, problems = render(page)
    declared = set(re.findall(r"\b(libzum_\w+)\s*\(", header.read_text(encoding="utf-8")))
    named = set(re.findall(r"\b(libzum_\w+)\s*\(", text))
    if named - declared:
        problems.append(f"the page names functions the header lacks: {sorted(named - declared)}")
    return problems


def main():
    header, library_page = Path(sys.argv[1]), Path(sys.argv[2])
    failures = 0
    checks = [(library_page, lambda: check_library(library_page, header))]
    for pair in sys.argv[3:]:
        page, program = pair.split("=", 1)
        checks.append((Path(page), lambda p=Path(page), g=program: check_program(p, g)))
    for page, check in checks:
        problems = check()
        failures += bool(problems)
        print(f"{page.name}: " + ("; ".join(problems) if problems else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
