"""A line-editor session on a real pseudo-terminal.

The test driver (tests/editor/cmdedit_driver.cpp) reads lines through the
editor with the pty as its controlling terminal and reports every result
on descriptor 3. What the editor draws is fed into a VT100 emulator
(pyte), so tests can look at the screen as a terminal shows it.
"""
import fcntl
import os
import select
import signal
import subprocess
import sys
import termios
import time
from pathlib import Path

import pyte

from conftest import _elf_target, executable
from pty_driver import PtyReader, open_pty, set_size


def driver():
    path = os.environ.get("ZELKOVA_CMDEDIT_DRIVER")
    if path:
        return os.path.abspath(path)
    return str(Path(executable()).parent / "tests" / "cmdedit_driver")


def driver_command():
    """The driver of a MIPS build runs under the emulator, started
    explicitly so that no binfmt_misc handler is needed, with the target's
    C library from the cross compiler's sysroot."""
    path = driver()
    if _elf_target(path) != _elf_target(sys.executable):
        return ["qemu-mips-static", "-L", "/usr/mips-linux-gnu", path]
    return [path]


class Session:
    def __init__(self, *args, cols=80, rows=24, env=None, cwd=None, stdin=None, user=None):
        self.cols, self.rows = cols, rows
        self.master, self.slave = open_pty(cols, rows)
        self.terminal = PtyReader(self.master)
        self.results_r, results_w = os.pipe()
        full_env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": os.environ.get("HOME", "/")}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):  # sanitizer builds report as configured
            if name in os.environ:
                full_env[name] = os.environ[name]
        full_env.update(env or {})
        # Canonical mode with echo, as a login terminal starts.
        attrs = termios.tcgetattr(self.slave)
        attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.cooked = termios.tcgetattr(self.slave)
        tty = stdin is None

        def child_setup():
            if results_w != 3:
                os.dup2(results_w, 3)
            if tty:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)

        self.proc = subprocess.Popen(
            [*driver_command(), *args],
            stdin=stdin if stdin is not None else self.slave,
            stdout=self.slave,
            stderr=self.slave,
            env=full_env,
            cwd=cwd,
            start_new_session=True,
            preexec_fn=child_setup,
            pass_fds=(3,),
        )
        os.close(results_w)
        self.pending = b""
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.stream.use_utf8 = False  # one byte, one column, as the editor counts

    # ------------------------------------------------------------ input

    def in_edit_mode(self):
        return not termios.tcgetattr(self.slave)[3] & termios.ICANON

    def wait_ready(self, timeout=10):
        """Until the editor has the terminal in editing mode: keys sent
        before that would be echoed and edited by the terminal driver."""
        deadline = time.monotonic() + timeout
        while not self.in_edit_mode():
            assert self.proc.poll() is None, "driver exited"
            assert time.monotonic() < deadline, "editor never took the terminal"
            time.sleep(0.005)

    def type(self, keys):
        if isinstance(keys, str):
            keys = keys.encode("latin-1")
        self.wait_ready()
        # In pieces, reading what is drawn in between, so that neither side
        # of the pty fills up while the other waits.
        for i in range(0, len(keys), 256):
            os.write(self.master, keys[i:i + 256])
            self._pump()

    # ---------------------------------------------------------- results

    def result(self, timeout=10):
        """The next (result, errno, line) the driver reports."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            assert left > 0, "no result from the editor"
            self._pump(min(left, 0.05))
            ready, _, _ = select.select([self.results_r], [], [], 0)
            if ready:
                data = os.read(self.results_r, 65536)
                assert data, "driver ended without a result"
                self.pending += data
        # What the editor drew before it reported is on the terminal now.
        self._pump()
        record, self.pending = self.pending.split(b"\n", 1)
        n, err, *line = record.split(b" ")
        return int(n), int(err), bytes.fromhex(line[0].decode()) if line else b""

    def line(self, keys, timeout=10):
        self.type(keys)
        return self.result(timeout)

    # ----------------------------------------------------------- screen

    @property
    def output(self):
        """Every byte the editor has drawn so far."""
        return self.terminal.output

    def _pump(self, timeout=0.0):
        self.stream.feed(self.terminal.drain(timeout))

    def display(self):
        self._pump()
        return [row.rstrip() for row in self.screen.display]

    def wait_screen(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while not predicate(self.display()):
            assert time.monotonic() < deadline, "screen never showed it:\n" + "\n".join(self.display())
            self._pump(0.02)
        return self.display()

    def wait_output(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while not predicate(self.output):
            assert time.monotonic() < deadline, "never drawn"
            self._pump(0.02)

    def resize(self, cols, rows=None):
        self.cols, self.rows = cols, rows or self.rows
        self.screen.resize(self.rows, cols)
        set_size(self.master, cols, self.rows)

    # ------------------------------------------------------------- end

    def finish(self, timeout=10):
        """Waits for the driver to exit; returns its exit status."""
        status = self.proc.wait(timeout)
        self._pump()
        return status

    def terminal_restored(self):
        return termios.tcgetattr(self.slave) == self.cooked

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        for fd in (self.master, self.slave, self.results_r):
            os.close(fd)
