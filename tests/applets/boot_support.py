"""Boots init as process 1 of a private PID and mount namespace.

/etc gets an overlay inside the namespace (so /etc/inittab and
/etc/init.d/rcS can be supplied or left missing without touching the
machine), /dev/console is a pseudo-terminal the test reads, and reboot
requests are only recorded (ZELKOVA_REBOOT_LOG), never made."""
import os
import shlex
import signal
import subprocess
import threading
import time

from pty_driver import PtyReader, open_pty


def wait_until(predicate, timeout=15, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Console(threading.Thread):
    """The master side of a pseudo-terminal, read continuously."""

    def __init__(self):
        super().__init__(daemon=True)
        # The slave side stays open here too: with no slave open, reading
        # the master fails at once.
        self.master, self.slave = open_pty()
        self.path = os.ttyname(self.slave)
        self.terminal = PtyReader(self.master)
        self.start()

    def run(self):
        try:
            self.terminal.read_to_end()
        except OSError:  # the terminal was closed under the read
            pass

    def close(self):
        """Closes the slave side, which ends the reader once init and its
        children have gone too, then the master: a number closed under a
        running reader could be reused by the next test's terminal."""
        os.close(self.slave)
        self.join(timeout=10)
        os.close(self.master)

    @property
    def text(self):
        return self.terminal.output.decode(errors="replace")

    def send(self, data):
        self.terminal.send(data)


class Boot:
    def __init__(self, bindir, tmp_path, inittab=None, rcs=None, args=()):
        self.dir = tmp_path
        self.marks = tmp_path / "marks"
        self.reboot_log = tmp_path / "reboot.log"
        upper, work = tmp_path / "etc-upper", tmp_path / "etc-work"
        upper.mkdir()
        work.mkdir()
        if rcs is not None:
            (upper / "init.d").mkdir()
            (upper / "init.d" / "rcS").write_text(rcs)
            (upper / "init.d" / "rcS").chmod(0o755)
        self.inittab = tmp_path / "inittab"
        setup = [
            f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},workdir={work} /etc",
            "rm -f /etc/inittab",
        ]
        if inittab is not None:
            self.inittab.write_text(inittab)
            setup += ["touch /etc/inittab", f"mount --bind {self.inittab} /etc/inittab"]
        self.console = Console()
        setup += [f"mount --bind {self.console.path} /dev/console",
                  "exec " + " ".join(shlex.quote(a) for a in [str(bindir / "init"), *args])]
        env = {
            "PATH": f"{bindir}:/usr/bin:/bin",
            "CONSOLE": self.console.path,
            "ZELKOVA_REBOOT_LOG": str(self.reboot_log),
            "TERM": "linux",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        self.proc = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount", "--mount-proc", "--", "/bin/sh", "-c",
             " && ".join(setup)],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        self.pid = wait_until(self._init_pid, timeout=10)
        assert self.pid, "init did not start"

    def _init_pid(self):
        """The host pid of the namespace's process 1, once it runs init."""
        try:
            children = open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children").read().split()
        except OSError:
            return None
        for child in children:
            try:
                if open(f"/proc/{child}/comm").read().strip() in ("init", "qemu-mips-stat"):
                    return int(child)
            except OSError:
                pass
        return None

    def descendants(self):
        """(pid, command line) of every process below init."""
        found, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            try:
                kids = open(f"/proc/{pid}/task/{pid}/children").read().split()
            except OSError:
                continue
            for kid in map(int, kids):
                try:
                    cmd = open(f"/proc/{kid}/cmdline", "rb").read().split(b"\0")[:-1]
                except OSError:
                    continue
                found.append((kid, [c.decode(errors="replace") for c in cmd]))
                todo.append(kid)
        return found

    def marks_list(self):
        try:
            return self.marks.read_text().split()
        except FileNotFoundError:
            return []

    def reboot_requests(self):
        try:
            return self.reboot_log.read_text().split()
        except FileNotFoundError:
            return []

    def signal(self, sig):
        os.kill(self.pid, sig)

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=20)
        self.console.close()
