"""A private world for the system-log tests.

One holder process runs in new mount, IPC and UTS namespaces (and, on
request, a network namespace of its own with only the loopback device). In it
/var/log and /var/run are scratch directories (bind mounts), /dev is a
tmpfs of links to the real device nodes plus /dev/log -> /var/log/log (the
C library's socket path) and /dev/console -> a scratch file, and the host
name is zlhost.example. Programs enter it with nsenter; the scratch
directories are read from outside through their real paths.
"""
import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

HOLDER = r"""
set -e
top=$1
mount --bind "$top/log" /var/log
mount --bind "$top/run" /var/run
mount --rbind /dev "$top/hostdev"
mount -t tmpfs -o mode=755 zl-dev /dev
for f in "$top"/hostdev/*; do ln -s "$f" /dev/; done
rm -f /dev/console /dev/log
ln -s "$top/console" /dev/console
ln -s /var/log/log /dev/log
hostname zlhost.example
[ "$2" = net ] && ip link set lo up
echo ready
exec cat >/dev/null  # until the test process goes away and its pipe closes
"""

HOST = "zlhost"
STAMP = re.compile(r"[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]$")


def deadline_loop(timeout=10.0, step=0.02):
    """Yields until timeout; the caller breaks out when done."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        yield
        time.sleep(step)


class LogWorld:
    def __init__(self, top, bindir, net=False):
        self.top = Path(top)
        self.bindir = Path(bindir)
        for d in ("log", "run", "hostdev"):
            (self.top / d).mkdir(exist_ok=True)
        (self.top / "console").touch()
        self.log = self.top / "log"
        self.run_dir = self.top / "run"
        self.console = self.top / "console"
        self.namespaces = ["--mount", "--ipc", "--uts"] + (["--net"] if net else [])
        self.holder = subprocess.Popen(
            ["unshare", *self.namespaces, "sh", "-c", HOLDER, "holder", str(self.top), "net" if net else ""],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.holder.stdout.readline()
        if line != b"ready\n":
            err = self.holder.stderr.read().decode(errors="replace")
            self.holder.kill()
            self.holder.wait()
            pytest.skip(f"no private mount/IPC namespace here: {err.strip()}")
        self.daemons = []

    def argv(self, applet, *args):
        prog = applet if "/" in applet else str(self.bindir / applet)
        enter = ["-m", "-i", "-u"] + (["-n"] if "--net" in self.namespaces else [])
        return ["nsenter", "-t", str(self.holder.pid), *enter, "--", prog, *map(str, args)]

    def run(self, applet, *args, input=b"", timeout=30, env=None):
        if isinstance(input, str):
            input = input.encode()
        full_env = {"PATH": f"{self.bindir}:/usr/bin:/bin", "LC_ALL": "C"}
        # Sanitizer builds keep their settings (report files, no leak checks).
        full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        full_env.update(env or {})
        return subprocess.run(self.argv(applet, *args), input=input, capture_output=True,
                              timeout=timeout, env=full_env)

    def popen(self, applet, *args, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.Popen(self.argv(applet, *args), **kw)

    def start_syslogd(self, *args):
        """syslogd -n with args, once its socket is bound and its start line is out."""
        sock = self.log / "log"
        if sock.exists():
            sock.unlink()
        proc = self.popen("syslogd", "-n", *args)
        self.daemons.append(proc)
        for _ in deadline_loop():
            if sock.exists() or proc.poll() is not None:
                break
        assert proc.poll() is None, proc.stderr.read().decode(errors="replace")
        assert sock.exists()
        return proc

    def stop(self, proc, sig=signal.SIGTERM):
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=20)
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def send(self, datagram):
        """One raw datagram to the daemon's socket."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(datagram, str(self.log / "log"))

    def processes(self):
        """Process ids in the world but its holder (daemons that left their parent too)."""
        mine = os.readlink(f"/proc/{self.holder.pid}/ns/mnt")
        pids = []
        for p in os.listdir("/proc"):
            try:
                if p.isdigit() and int(p) != self.holder.pid and os.readlink(f"/proc/{p}/ns/mnt") == mine:
                    pids.append(int(p))
            except OSError:
                pass
        return pids

    def close(self):
        for proc in self.daemons:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        for pid in self.processes():
            os.kill(pid, signal.SIGKILL)
        self.holder.kill()
        self.holder.communicate()


def read_lines(path):
    try:
        return Path(path).read_bytes().decode(errors="replace").splitlines()
    except FileNotFoundError:
        return []


def wait_lines(path, predicate, count=1, timeout=10.0):
    """Lines of the file once count of them satisfy predicate (or on timeout)."""
    lines = []
    for _ in deadline_loop(timeout):
        lines = read_lines(path)
        if sum(1 for l in lines if predicate(l)) >= count:
            break
    return lines


def split_line(line):
    """(time stamp, rest after the host name) of a local log line, checking
    the host name and the trailing length field."""
    stamp, host, rest = line[:15], line[16:16 + len(HOST)], line[17 + len(HOST):]
    assert STAMP.match(stamp), line
    assert line[15] == " " and host == HOST and line[16 + len(HOST)] == " ", line
    digits = re.search(r"[0-9]+$", rest).group()
    width = max(3, len(digits))  # printed with %3i
    body, count = rest[:-width - 1], rest[-width:]
    assert rest[-width - 1] == " ", line
    name, message = body.split(" ", 1)
    assert int(count) == len(stamp) + len(HOST) + len(name) + len(message) + 9, line
    return stamp, body
