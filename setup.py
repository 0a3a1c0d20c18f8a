# SPDX-License-Identifier: MIT
"""Builds the compiled part of the Python module with the project's own CMake
build, so that the package holds exactly what the build tree tests; the
metadata is in pyproject.toml."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' own scratch directories, kept out of the CMake build directory
# and out of the sources (ignored like every build directory).
WORK = ROOT / "build-python"


def project_version():
    """The version has one home: project() in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(libzum VERSION ([0-9.]+)", text).group(1)


def cmake_options():
    options = [f"-DPython3_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release",
               "-DZUM_BUILD_PYTHON=ON", "-DZUM_BUILD_TESTS=OFF", "-DZUM_BUILD_BENCH=OFF"]
    try:
        import pybind11
    except ImportError:
        pass  # CMake finds the system's pybind11 (pybind11-dev)
    else:
        options.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    return options


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *cmake_options()],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "zum_python",
                        "--parallel", jobs], check=True)
        built = build / "python" / "zum" / Path(self.get_ext_filename(ext.name)).name
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


WORK.mkdir(exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("zum._zum", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}},
)
