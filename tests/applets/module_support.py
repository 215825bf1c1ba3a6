"""A scratch module tree for the module tool tests.

Each tool runs under the system-call supervisor (which answers the module
calls: nothing is loaded for real) in a mount namespace of its own
(mount_ns.py tool), where /lib/modules, /etc and /proc/modules are the
scratch tree's: modprobe reads the modules.dep, the modprobe.conf and the
loaded-module list the test wrote.
"""
import hashlib
import os
import shutil
import sys
import tempfile

import pytest

from conftest import SANITIZER_SETTINGS, Result, emulated
from mount_support import NAMESPACE_STEPS
from syscall_log import supervised, text_bytes


def unload_flags():
    """O_NONBLOCK | O_EXCL of the processor the executable is built for."""
    return 0x80 | 0x400 if emulated() else os.O_NONBLOCK | os.O_EXCL


class ModuleTree:
    """/lib/modules/RELEASE, /etc and /proc/modules as this test wants them."""

    def __init__(self, root, bindir):
        self.root = root
        self.bindir = bindir
        self.release = os.uname().release
        self.dir = os.path.join("/lib/modules", self.release)  # as the tools see it
        self._dir = os.path.join(root, "lib", self.release)
        os.makedirs(self._dir)
        os.makedirs(os.path.join(root, "etc"))
        self.loaded()

    def module(self, relative, text=None):
        """Writes a module file under the release directory; its sha256."""
        path = os.path.join(self._dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = b"\x7fELF" + (text or relative).encode()
        with open(path, "wb") as f:
            f.write(data)
        return hashlib.sha256(data).hexdigest()

    def scratch(self, path):
        """Where a path as the tools see it lies in the scratch tree."""
        if path.startswith("/lib/modules/"):
            return os.path.join(self.root, "lib", path[len("/lib/modules/"):])
        return path

    def deps(self, text, where=None):
        with open(self.scratch(where or os.path.join(self.dir, "modules.dep")), "w") as f:
            f.write(text)

    def config(self, text, name="modprobe.conf"):
        with open(os.path.join(self.root, "etc", name), "w") as f:
            f.write(text)

    def loaded(self, *names):
        """The loaded-module list; loaded(None) leaves /proc/modules out."""
        path = os.path.join(self.root, "proc-modules")
        if names == (None,):
            os.remove(path)
            return
        with open(path, "w") as f:
            f.write("".join(f"{n} 16384 0 - Live 0x0000000000000000\n" for n in names))

    def proc_modules(self):
        return open(os.path.join(self.root, "proc-modules")).read()

    def run(self, applet, *args, rules=()):
        """(Result, calls) of the applet under the supervisor."""
        env = {"PATH": f"{self.bindir}:/usr/bin:/bin", "LC_ALL": "C"}
        env.update({k: v for k, v in os.environ.items() if k in SANITIZER_SETTINGS})
        argv = [sys.executable, "-S", NAMESPACE_STEPS, "tool", self.root, self.bindir / applet, *args]
        proc, calls = supervised(argv, rules, env=env, timeout=60)
        for call in calls:
            for key in ("params", "name"):
                if key in call:
                    call[key] = text_bytes(call[key]).decode(errors="replace")
        return Result(proc.returncode, proc.stdout, proc.stderr), calls


@pytest.fixture
def modules(bindir):
    if os.geteuid() != 0:
        pytest.skip("binding the scratch module tree needs root")
    root = tempfile.mkdtemp(prefix="zl-modules-")
    yield ModuleTree(root, bindir)
    shutil.rmtree(root)

