"""Driving a program through a pseudo-terminal: the terminal opened at a
size, what the program writes gathered as it comes, waits for a text with
a time limit, keys typed, and reading to the end.

The applet tests and the boot tests share it (tests/boot/vm.py puts this
folder on its import path)."""
import errno
import fcntl
import os
import pty
import select
import struct
import termios
import time


def set_size(fd, cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def open_pty(cols=None, rows=24):
    """(master, slave) of a new pseudo-terminal; cols x rows when cols is given."""
    master, slave = pty.openpty()
    if cols is not None:
        set_size(slave, cols, rows)
    return master, slave


class PtyReader:
    """The master side of a pseudo-terminal. `output` holds all the program
    has written, `seen` what of it no wait has taken yet; `ended` is set
    once the last writer is gone (the master then reads end of file or
    fails with EIO)."""

    def __init__(self, fd):
        self.fd = fd
        self.output = b""
        self.seen = b""
        self.ended = False

    def read_some(self, timeout):
        """What arrives within timeout seconds (None: as long as it takes,
        in one blocking read), also added to `seen`; b"" if nothing came or
        the writers are gone."""
        if self.ended:
            return b""
        try:
            if timeout is None or select.select([self.fd], [], [], timeout)[0]:
                chunk = os.read(self.fd, 65536)
            else:
                chunk = self._read_pending()
                if chunk is None:
                    return b""
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            chunk = b""
        if not chunk:
            self.ended = True
        self.output += chunk
        self.seen += chunk
        return chunk

    def _read_pending(self):
        """A read that does not wait for the program, or None if it has
        written nothing. select can miss output the kernel has taken from
        the program but not yet handed to the master; a read waits for that
        hand-over, so what was written before the program's last report is
        always seen."""
        flags = fcntl.fcntl(self.fd, fcntl.F_GETFL)
        fcntl.fcntl(self.fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            return os.read(self.fd, 65536)
        except BlockingIOError:
            return None
        finally:
            fcntl.fcntl(self.fd, fcntl.F_SETFL, flags)

    def drain(self, timeout=0.0):
        """All that arrives until the terminal is quiet; the first read
        waits up to timeout seconds."""
        got = b""
        while True:
            chunk = self.read_some(timeout)
            if not chunk:
                return got
            got += chunk
            timeout = 0

    def read_until(self, text, timeout, what="the program"):
        """Waits until `text` (bytes) has come; returns what came before it
        and keeps what came after it in `seen`."""
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} from {what} in {timeout} s; got {self.seen[-500:]!r}"
            self.read_some(left)
            assert not self.ended or text in self.seen, f"{what} ended before {text!r}; got {self.seen[-500:]!r}"
        before, _, self.seen = self.seen.partition(text)
        return before

    def read_to_end(self):
        """Everything until the last writer has closed the terminal."""
        while not self.ended:
            self.read_some(None)
        return self.seen

    def send(self, data):
        os.write(self.fd, data)
