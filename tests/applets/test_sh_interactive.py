"""The interactive shell on a terminal: banner, prompts, job control with
stopped jobs, and surviving errors and interrupts."""
import os
import pty
import select
import signal
import time

import pytest

from conftest import executable


class Terminal:
    """sh -i on a new pseudo-terminal, which becomes its controlling tty."""

    def __init__(self, bindir, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            full_env = {"PATH": f"{bindir}:/usr/bin:/bin", "PS1": "$ ", "HOME": "/nonexistent"}
            full_env.update(env or {})
            os.execve(executable(), ["sh", "-i"], full_env)
        self.seen = b""

    def read_until(self, text, timeout=10):
        text = text.encode()
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{text!r} not seen in {self.seen!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"{text!r} not seen before the end: {self.seen!r}")
                self.seen += chunk
        before, _, self.seen = self.seen.partition(text)
        return before.decode(errors="replace")

    def send(self, line):
        os.write(self.fd, line.encode())

    def wait_for_foreground_job(self, timeout=10):
        """Until a job, not the shell, owns the terminal: only then does a
        typed ^C or ^Z reach it."""
        deadline = time.monotonic() + timeout
        while os.tcgetpgrp(self.fd) == self.pid:
            if time.monotonic() > deadline:
                raise AssertionError("no job took the terminal")
            time.sleep(0.02)

    def finish(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if ready:
                    self.seen += os.read(self.fd, 4096)
            except OSError:
                time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the shell did not exit")


@pytest.fixture
def terminal(bindir):
    t = Terminal(bindir)
    yield t
    try:
        os.kill(t.pid, signal.SIGKILL)
        os.waitpid(t.pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def test_banner_prompt_and_exit(terminal):
    terminal.read_until("Built-in shell (gsh)")
    terminal.read_until("$ ")
    terminal.send("exit 7\n")
    assert terminal.finish() == 7


def test_errors_do_not_end_an_interactive_shell(terminal):
    terminal.read_until("$ ")
    terminal.send("fi\n")
    terminal.read_until('Syntax error: "fi" unexpected')
    terminal.read_until("$ ")
    terminal.send("nosuch_cmd_x\n")
    terminal.read_until("nosuch_cmd_x: not found")
    terminal.read_until("$ ")
    terminal.send("exit $?\n")
    assert terminal.finish() == 127


def test_continuation_prompt(terminal):
    terminal.read_until("$ ")
    terminal.send("if true\n")
    terminal.read_until("> ")
    terminal.send("then exit 3; fi\n")
    assert terminal.finish() == 3


def test_stopped_job_and_exit_warning(terminal):
    terminal.read_until("$ ")
    terminal.send("sh -c 'kill -STOP $$'\n")
    terminal.read_until("$ ")
    terminal.send("exit\n")
    terminal.read_until("You have stopped jobs.")
    terminal.read_until("$ ")
    terminal.send("exit 4\n")
    assert terminal.finish() == 4


def test_interrupt_at_the_prompt(terminal):
    terminal.read_until("$ ")
    terminal.send("\x03")
    terminal.read_until("$ ")
    terminal.send("exit 5\n")
    assert terminal.finish() == 5


def test_interrupt_ends_the_foreground_command_only(terminal):
    terminal.read_until("$ ")
    terminal.send("sh -c 'while :; do :; done'; exit 9\n")
    terminal.wait_for_foreground_job()
    terminal.send("\x03")
    terminal.read_until("$ ")
    terminal.send("exit $?\n")
    assert terminal.finish() == 130


def test_background_job_reported_when_done(terminal):
    terminal.read_until("$ ")
    terminal.send("sh -c 'exit 3' &\n")
    terminal.read_until("$ ")
    # The report comes before a prompt once the job has ended.
    deadline = time.monotonic() + 10
    while True:
        terminal.send(":\n")
        if "Done(3)" in terminal.read_until("$ "):
            break
        assert time.monotonic() < deadline, "no Done(3) report"
        time.sleep(0.1)
    terminal.send("exit\n")
    assert terminal.finish() == 0


def test_history_is_loaded_and_saved(bindir, tmp_path):
    (tmp_path / ".gsh_history").write_text("exit 6\n")
    t = Terminal(bindir, env={"HOME": str(tmp_path)})
    t.read_until("$ ")
    t.send(": first\n")
    t.read_until("$ ")
    # Up twice: the line loaded from the file.
    t.send("\x1b[A\x1b[A\n")
    assert t.finish() == 6
    assert (tmp_path / ".gsh_history").read_text().splitlines()[-2:] == [": first", "exit 6"]
