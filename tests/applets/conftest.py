"""Shared fixture for the black-box applet tests.

Every applet is reached through a symbolic link named after it in a
temporary bin directory, exactly as on the device. ZELKOVA_BIN names the
executable under test (the native build, a sanitizer build or the MIPS
build under emulation).
"""
import os
import re
import signal
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SANITIZER_SETTINGS = ("ASAN_OPTIONS", "UBSAN_OPTIONS")
APPLETS_DEF = ROOT / "core" / "applets.def"


def executable():
    exe = os.environ.get("ZELKOVA_BIN") or str(ROOT / "build" / "zelkova")
    return os.path.abspath(exe)


def _elf_target(path):
    """(class, byte order, machine) from an ELF header, or None."""
    with open(path, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    order = "big" if head[5] == 2 else "little"
    return head[4], head[5], int.from_bytes(head[18:20], order)


def emulated():
    """Whether the executable under test runs under user-mode emulation:
    ZELKOVA_EMULATED=1/0 when set (the MIPS build sets it), else whether
    it is built for another processor than this Python."""
    flag = os.environ.get("ZELKOVA_EMULATED")
    if flag is not None:
        return flag == "1"
    return _elf_target(executable()) != _elf_target(sys.executable)


# The MIPS Linux signal numbers (the device's), by name without "SIG";
# real-time signals are left out.
MIPS_SIGNALS = {
    "HUP": 1, "INT": 2, "QUIT": 3, "ILL": 4, "TRAP": 5, "ABRT": 6, "IOT": 6,
    "EMT": 7, "FPE": 8, "KILL": 9, "BUS": 10, "SEGV": 11, "SYS": 12,
    "PIPE": 13, "ALRM": 14, "TERM": 15, "USR1": 16, "USR2": 17, "CHLD": 18,
    "CLD": 18, "PWR": 19, "WINCH": 20, "URG": 21, "IO": 22, "POLL": 22,
    "STOP": 23, "TSTP": 24, "CONT": 25, "TTIN": 26, "TTOU": 27,
    "VTALRM": 28, "PROF": 29, "XCPU": 30, "XFSZ": 31,
}


def signal_numbers():
    """Signal name (without "SIG") -> number, on the processor the executable
    is built for: the emulated one is the MIPS target, else this machine."""
    if emulated():
        return dict(MIPS_SIGNALS)
    names = (n for n in dir(signal) if n.startswith("SIG") and not n.startswith(("SIG_", "SIGRT")))
    return {n[3:]: int(getattr(signal, n)) for n in names}


def signal_number(name):
    """The executable's number of the signal NAME ("USR1" or "SIGUSR1")."""
    return signal_numbers()[name[3:] if name.startswith("SIG") else name]


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "needs_native_kernel(reason): skipped, with the reason, when the "
        "executable runs under user-mode emulation",
    )


def pytest_collection_modifyitems(config, items):
    is_emulated = None
    for item in items:
        mark = item.get_closest_marker("needs_native_kernel")
        if mark is None:
            continue
        reason = mark.kwargs.get("reason") or (mark.args[0] if mark.args else "")
        if not reason:
            raise pytest.UsageError(f"{item.nodeid}: needs_native_kernel needs a reason")
        if is_emulated is None:
            is_emulated = emulated()
        if is_emulated:
            item.add_marker(pytest.mark.skip(reason=f"under emulation: {reason}"))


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
        # the sanitizer settings of the test run reach the applet too
        full_env.update({k: v for k, v in os.environ.items() if k in SANITIZER_SETTINGS})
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
