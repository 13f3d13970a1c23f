"""A PEP 517 build backend that builds the tamborix module with the
project's own CMake: it configures the tree with the Python component (and
the tool's library it links) for the interpreter that runs the build,
builds the module's target, installs the python component into a staging
folder and packs that folder as a wheel. The sources, flags and version are
CMake's; nothing here lists them again, and nothing is downloaded."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = "tamborix"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Tamborix VERSION ([0-9.]+)", text).group(1)


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def _run(command):
    subprocess.run(command, check=True, stdout=sys.stderr)


def _build_package(stage):
    """The python component installed into `stage`/tamborix."""
    build = pathlib.Path(tempfile.mkdtemp(prefix="tamborix-wheel-build-"))
    try:
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        _run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
              "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF",
              "-DTAMBORIX_WITH_TOOLS=ON", "-DTAMBORIX_WITH_PYTHON=ON",
              "-DTAMBORIX_WITH_PLUGINS=OFF", "-DTAMBORIX_WITH_BENCH=OFF",
              "-DTAMBORIX_WITH_FUZZ=OFF",
              f"-DTAMBORIX_PYTHON_EXECUTABLE={sys.executable}",
              f"-DTAMBORIX_PYTHON_INSTALL_DIR={stage}"])
        jobs = str(min(os.cpu_count() or 1, 8))
        _run(["cmake", "--build", str(build), "--target", "tamborix_python", "-j", jobs])
        _run(["cmake", "--install", str(build), "--component", "python"])
    finally:
        shutil.rmtree(build, ignore_errors=True)


def _metadata():
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\n"
            "Summary: The Tamborix loudness leveler and meter for NumPy arrays and sound files\n"
            "Requires-Python: >=3.7\nRequires-Dist: numpy\n")


def _dist_info(folder):
    info = pathlib.Path(folder) / f"{NAME}-{_version()}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "WHEEL").write_text("Wheel-Version: 1.0\nGenerator: tamborix_build\n"
                                f"Root-Is-Purelib: false\nTag: {_tag()}\n")
    return info


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _dist_info(metadata_directory).name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    from wheel.wheelfile import WheelFile  # Debian's python3-wheel

    stage = pathlib.Path(tempfile.mkdtemp(prefix="tamborix-wheel-stage-"))
    try:
        _build_package(stage)
        _dist_info(stage)
        wheel = f"{NAME}-{_version()}-{_tag()}.whl"
        with WheelFile(os.path.join(wheel_directory, wheel), "w") as w:
            w.write_files(str(stage))
        return wheel
    finally:
        shutil.rmtree(stage, ignore_errors=True)
