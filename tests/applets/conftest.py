"""Shared fixture for the black-box applet tests.

Every applet is reached through a symbolic link named after it in a
temporary bin directory, exactly as on the device. ZELKOVA_BIN names the
executable under test (the native build, a sanitizer build or the MIPS
build under emulation).
"""
import os
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
APPLETS_DEF = ROOT / "core" / "applets.def"


def executable():
    exe = os.environ.get("ZELKOVA_BIN") or str(ROOT / "build" / "zelkova")
    return os.path.abspath(exe)


def applet_names():
    rows = re.findall(r'^APPLET\("([^"]+)"', APPLETS_DEF.read_text(), re.M)
    return rows


@dataclass
class Result:
    status: int
    out: bytes
    err: bytes

    @property
    def stdout(self):
        return self.out.decode(errors="replace")

    @property
    def stderr(self):
        return self.err.decode(errors="replace")


@pytest.fixture(scope="session")
def bindir(tmp_path_factory):
    """A directory holding a link named after every applet."""
    d = tmp_path_factory.mktemp("bin")
    exe = executable()
    for name in applet_names():
        os.symlink(exe, d / name)
    return d


@pytest.fixture
def run(bindir):
    """run(applet, *args, input=b"", env=None, cwd=None, timeout=30) -> Result.

    input may be bytes or str; env entries are added to a minimal
    environment whose PATH starts with the applet links."""

    def _run(applet, *args, input=b"", env=None, cwd=None, timeout=30, argv0=None):
        if isinstance(input, str):
            input = input.encode()
        full_env = {"PATH": f"{bindir}:/usr/bin:/bin", "LC_ALL": "C"}
        # The sanitizer settings of the test run (leak checks off, logs).
        full_env.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")})
        if env:
            full_env.update(env)
        path = str(bindir / applet) if os.path.exists(bindir / applet) else applet
        proc = subprocess.run(
            [argv0 or path, *args],
            executable=path,
            input=input,
            capture_output=True,
            env=full_env,
            cwd=cwd,
            timeout=timeout,
        )
        return Result(proc.returncode, proc.stdout, proc.stderr)

    return _run
