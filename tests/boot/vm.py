"""The device booted in a virtual machine, and a telnet session into it.

qemu runs in a private network namespace of its own, so that the guest,
whose user-mode network is unrestricted there (its TFTP server answers from
a port of its own), reaches nothing but that namespace. The clients, Debian's
telnet and tftp, run in the same namespace through nsenter. The console goes
to a log file in the boot build directory, kept for inspection.
"""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "applets"))
from pty_driver import PtyReader, open_pty  # noqa: E402

TELNET_PORT = 2323  # inside the namespace: nothing else can hold them
TFTP_PORT = 6969


def boot_dir():
    return Path(os.environ.get("ZELKOVA_BOOT_DIR") or ROOT / "build-boot")


class Machine:
    def __init__(self, name):
        stamp = time.strftime("%Y%m%d-%H%M%S")
        self.console_log = boot_dir() / f"console-{name}-{stamp}-{os.getpid()}.log"
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            ["unshare", "--net", "--", "sh", "-c",
             'ip link set lo up && exec "$0" "$@"',
             str(ROOT / "tools" / "boot-vm"), "-u", "-c", str(self.console_log),
             "-t", str(TELNET_PORT), "-f", str(TFTP_PORT), str(boot_dir())],
            stdin=subprocess.DEVNULL, start_new_session=True)

    def console(self):
        try:
            return self.console_log.read_bytes().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def tail(self, lines=50):
        return "\n".join(self.console().splitlines()[-lines:])

    def wait_console(self, text, timeout):
        """Seconds since boot when text showed on the console."""
        end = time.monotonic() + timeout
        while text not in self.console():
            if self.proc.poll() is not None:
                raise AssertionError(f"qemu ended ({self.proc.returncode}) before {text!r}:\n{self.tail()}")
            if time.monotonic() > end:
                raise AssertionError(f"no {text!r} on the console in {timeout} s:\n{self.tail()}")
            time.sleep(0.2)
        return time.monotonic() - self.started

    def in_namespace(self, *command):
        return ["nsenter", "-t", str(self.proc.pid), "-n", "--", *command]

    def run(self, *command, timeout=60):
        return subprocess.run(self.in_namespace(*command), capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"qemu still running after {timeout} s:\n{self.tail()}")

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class Telnet:
    """Debian's telnet client on a pseudo-terminal, logged into the
    device's shell. Each command's output is the text between two printed
    markers; the quotes in the echoed command line keep it from matching."""

    def __init__(self, machine):
        self.master, slave = open_pty()
        self.proc = subprocess.Popen(
            machine.in_namespace("telnet", "127.0.0.1", str(TELNET_PORT)),
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.terminal = PtyReader(self.master)
        self.count = 0
        self.expect(b"# ", 30)

    def expect(self, text, timeout):
        return self.terminal.read_until(text, timeout, "telnet")

    def command(self, line, timeout=30):
        self.count += 1
        n = self.count
        self.terminal.send(f"echo B''EGIN{n}; {line}; echo E''ND{n}\n".encode())
        self.expect(f"BEGIN{n}".encode(), timeout)
        out = self.expect(f"END{n}".encode(), timeout)
        return out.replace(b"\r\n", b"\n").lstrip(b"\n").decode("utf-8", "replace")

    def send(self, line):
        self.terminal.send(line.encode() + b"\n")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.master)
