"""Starting telnetd on an ephemeral port and talking to it.

The test process makes itself a child subreaper, so the daemon that
telnetd's start-up forks off becomes its child: the test can find it,
count its descriptors, list its children and stop it.

Every command a session runs is wrapped between two markers, B''EGIN<n>
and E''ND<n>: the quotes keep the echoed command line from matching, so
whatever the shell prompts or echoes, the text between the two printed
markers is exactly the command's output.
"""
import ctypes
import os
import select
import signal
import socket
import subprocess
import time

DEADLINE = 10  # seconds for any wait; the tests never come near it
PR_SET_CHILD_SUBREAPER = 36
OPTION_REQUESTS = bytes([255, 253, 1, 255, 253, 31, 255, 253, 33, 255, 251, 1, 255, 251, 3])


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, what):
    end = time.monotonic() + DEADLINE
    while not predicate():
        assert time.monotonic() < end, f"timed out waiting for {what}"
        time.sleep(0.02)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def reap_orphans():
    """Sessions of a stopped daemon end up here: collect their status."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class Daemon:
    def __init__(self, pid, port):
        self.pid, self.port = pid, port

    def fds(self):
        return sorted(os.listdir(f"/proc/{self.pid}/fd"))

    def children(self):
        return children_of(self.pid)

    def alive(self):
        with open(f"/proc/{self.pid}/stat") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] not in "ZX"

    def connect(self):
        return Session(socket.create_connection(("127.0.0.1", self.port), timeout=DEADLINE))

    def wait_idle(self, fds):
        """No session left: the descriptors are as before and no child remains."""
        wait_for(lambda: self.fds() == fds and not self.children(), "the daemon to close its sessions")

    def stop(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        time.sleep(0.05)
        reap_orphans()


def start(telnetd, *args, prefix=(), env=None):
    """telnetd -p PORT ARGS... as a daemon; (Daemon, None) or (None, Result) on failure."""
    for _ in range(5):
        port = free_port()
        argv = [*prefix, str(telnetd), "-p", str(port), *args]
        proc = subprocess.run(argv, capture_output=True, timeout=DEADLINE,
                              env=env or {"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
        if proc.returncode != 0 and b"bind" in proc.stderr:
            continue  # another test took the port meanwhile
        if proc.returncode != 0:
            return None, proc
        tag = f"-p\0{port}\0".encode()
        for pid, state in children_of(os.getpid()):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if tag in cmdline and state not in "ZX":
                return Daemon(pid, port), proc
        raise AssertionError("the daemon is not among the test's children")
    raise AssertionError("no free port")


class Session:
    """A raw socket client that sees every byte the server sends."""

    counter = 0

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.closed = False

    def send(self, data):
        self.sock.sendall(data)

    def fill(self, timeout=DEADLINE):
        """One read into the buffer; False at end of file."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        assert ready, f"no data from the server; so far: {self.buf[-300:]!r}"
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
        self.buf += data
        return bool(data)

    def read_until(self, marker):
        end = time.monotonic() + DEADLINE
        while marker not in self.buf:
            assert time.monotonic() < end, f"waiting for {marker!r}; got {self.buf[-300:]!r}"
            assert self.fill(end - time.monotonic()), f"end of file waiting for {marker!r}: {self.buf!r}"
        at = self.buf.index(marker) + len(marker)
        text, self.buf = self.buf[:at], self.buf[at:]
        return text

    def read_exactly(self, count):
        while len(self.buf) < count:
            assert self.fill(), f"end of file after {self.buf!r}"
        text, self.buf = self.buf[:count], self.buf[count:]
        return text

    def read_to_eof(self):
        while self.fill():
            pass
        text, self.buf = self.buf, b""
        return text

    def start_command(self, command):
        Session.counter += 1
        n = Session.counter
        self.send(f"echo B''EGIN{n}; {command}; echo E''ND{n}\r".encode())
        return n

    def finish_command(self, n):
        self.read_until(f"BEGIN{n}\r\n".encode())
        out = self.read_until(f"END{n}\r\n".encode())[:-len(f"END{n}\r\n")]
        return out.replace(b"\r\n", b"\n")

    def run(self, command):
        return self.finish_command(self.start_command(command))

    def close(self):
        self.sock.close()
