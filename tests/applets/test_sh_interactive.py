"""The interactive shell as a person uses it, on a real pseudo-terminal that
becomes its controlling tty: the banner and prompts, errors and interrupts
it survives, job control with Ctrl-Z, jobs, fg and bg, tab completion,
history files, the idle timeout; plus one tmux session."""
import os
import pty
import shutil
import signal
import subprocess
import time

import pytest

from conftest import executable
from pty_driver import PtyReader

PROMPT_CHAR = "#" if os.geteuid() == 0 else "$"
BANNER = "Built-in shell (gsh)"
NO_HOME = {"HOME": "/nonexistent"}
JOB = object()  # awaited: a job, not the shell, owns the terminal


class Terminal:
    """sh -i on a new pseudo-terminal. Its environment is PATH, the
    sanitizer settings and env (a value of None leaves the name out)."""

    def __init__(self, bindir, env):
        self.pid, fd = pty.fork()
        if self.pid == 0:
            full_env = {"PATH": f"{bindir}:/usr/bin:/bin"}
            full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
            full_env.update({k: v for k, v in env.items() if v is not None})
            os.execve(executable(), ["sh", "-i"], full_env)
        self.terminal = PtyReader(fd)

    @property
    def seen(self):
        """Everything the shell has written."""
        return self.terminal.output

    def read_until(self, text, timeout=10):
        return self.terminal.read_until(text.encode(), timeout, "the shell").decode(errors="replace")

    def send(self, keys):
        self.terminal.send(keys.encode())

    def wait_for_foreground_job(self, timeout=10):
        """Until a job, not the shell, owns the terminal: only then does a
        typed ^C or ^Z reach it."""
        deadline = time.monotonic() + timeout
        while os.tcgetpgrp(self.terminal.fd) == self.pid:
            if time.monotonic() > deadline:
                raise AssertionError("no job took the terminal")
            time.sleep(0.02)

    def finish(self, timeout=10):
        """The shell's exit status, once it has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.terminal.fd)
                return os.waitstatus_to_exitcode(status)
            self.terminal.read_some(0.1)
            if self.terminal.ended:
                time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the shell did not exit")


@pytest.fixture
def shell(bindir, tmp_path):
    """start(**env): a new interactive shell, by default with PS1 "$ " and
    HOME the test's scratch directory."""
    started = []

    def start(**env):
        t = Terminal(bindir, {"PS1": "$ ", "HOME": str(tmp_path), **env})
        started.append(t)
        return t

    yield start
    for t in started:
        try:
            os.kill(t.pid, signal.SIGKILL)
            os.waitpid(t.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def survives(line, message, status):
    """A failing command shows its message and the shell goes on."""
    return (line, {}, [("", "$ "), (line + "\n", message), ("", "$ "),
                       ("jobs; echo alive $?\n", "alive 0"), (f"exit {status}\n", None)], status)


# Each case: a name, the environment beside the defaults, the dialogue as
# (keys typed, text awaited) steps, and the shell's exit status. Keys and
# texts may name {tmp}, the scratch directory that holds sub/ and
# unique_name.txt, and {prompt}, the prompt's last character.
DIALOGUES = [
    ("banner, prompt and exit", NO_HOME, [("", BANNER), ("", "$ "), ("exit 7\n", None)], 7),
    ("errors do not end the shell", NO_HOME, [
        ("", "$ "), ("fi\n", 'Syntax error: "fi" unexpected'), ("", "$ "),
        ("nosuch_cmd_x\n", "nosuch_cmd_x: not found"), ("", "$ "), ("exit $?\n", None)], 127),
    ("continuation prompt", NO_HOME, [("", "$ "), ("if true\n", "> "), ("then exit 3; fi\n", None)], 3),
    ("stopped job and exit warning", NO_HOME, [
        ("", "$ "), ("sh -c 'kill -STOP $$'\n", "$ "), ("exit\n", "You have stopped jobs."),
        ("", "$ "), ("exit 4\n", None)], 4),
    ("interrupt at the prompt", NO_HOME, [("", "$ "), ("\x03", "$ "), ("exit 5\n", None)], 5),
    ("interrupt ends the foreground command only", NO_HOME, [
        ("", "$ "), ("sh -c 'while :; do :; done'; exit 9\n", JOB), ("\x03", "$ "), ("exit $?\n", None)], 130),
    ("default prompt shows the directory", {"PS1": None, "HOME": "/nonexistent"}, [
        ("", BANNER), ("", " {prompt} "), ("cd {tmp}/sub\n", "{tmp}/sub {prompt} "),
        ("PS1='new> '\n", "new> "), ("exit 3\n", None)], 3),
    ("ctrl-z, then jobs, bg and fg", {}, [
        ("", "$ "), ("sleep 30\n", JOB), ("\x1a", "[1] + Stopped"), ("", "sleep 30"), ("", "$ "),
        ("jobs\n", "Stopped"), ("", "$ "),
        ("bg\n", "[1] sleep 30"), ("", "$ "),
        ("jobs\n", "[1] + Running"), ("", "$ "),
        ("fg %1\n", "sleep 30"), ("", JOB), ("\x03", "$ "),
        ("echo status $?\n", "status 130"), ("exit\n", None)], 0),
    ("kill of a job under job control", {}, [
        ("", "$ "), ("sleep 30 | sleep 31 &\n", "$ "), ("kill %1; wait; echo waited $?\n", "waited 0"),
        ("jobs\n", "$ "), ("exit\n", None)], 0),
    ("exit with stopped jobs warns once", {}, [
        ("", "$ "), ("sleep 30\n", JOB), ("\x1a", "Stopped"), ("", "$ "),
        ("exit\n", "You have stopped jobs."), ("", "$ "), ("exit\n", None)], 0),
    ("ctrl-c abandons the typed line", {}, [
        ("", "$ "), ("exit 9", "exit 9"), ("\x03", "$ "), ("exit 5\n", None)], 5),
    ("tab completes a file name", {}, [
        ("", "$ "), ("cd {tmp}\n", "$ "), ("cat uniq\t", "unique_name.txt"), ("\n", "completed"),
        ("exit\n", None)], 0),
    survives("exec nosuch_prog_x", "nosuch_prog_x: not found", 127),
    survives("cd /nonexistent", "can't cd to /nonexistent", 2),
    survives("kill -l 999", "invalid signal number or exit status: 999", 2),
    survives("read", "arg count", 2),
    survives("ulimit -n bad", "bad number", 2),
]


@pytest.mark.parametrize("env, steps, status", [c[1:] for c in DIALOGUES], ids=[c[0] for c in DIALOGUES])
def test_dialogue(shell, tmp_path, env, steps, status):
    (tmp_path / "sub").mkdir()
    (tmp_path / "unique_name.txt").write_text("completed\n")
    fill = lambda text: text.format(tmp=tmp_path, prompt=PROMPT_CHAR)
    t = shell(**{k: v and fill(v) for k, v in env.items()})
    for keys, awaited in steps:
        t.send(fill(keys))
        if awaited is JOB:
            t.wait_for_foreground_job()
        elif awaited is not None:
            t.read_until(fill(awaited))
    assert t.finish() == status
    assert t.seen.count(BANNER.encode()) <= 1


def test_background_job_reported_when_done(shell):
    t = shell(**NO_HOME)
    t.read_until("$ ")
    t.send("sh -c 'exit 3' &\n")
    t.read_until("$ ")
    # The report comes before a prompt once the job has ended.
    deadline = time.monotonic() + 10
    while True:
        t.send(":\n")
        if "Done(3)" in t.read_until("$ "):
            break
        assert time.monotonic() < deadline, "no Done(3) report"
        time.sleep(0.1)
    t.send("exit\n")
    assert t.finish() == 0


def test_history_is_loaded_and_saved(shell, tmp_path):
    (tmp_path / ".gsh_history").write_text("exit 6\n")
    t = shell()
    t.read_until("$ ")
    t.send(": first\n")
    t.read_until("$ ")
    # Up twice: the line loaded from the file.
    t.send("\x1b[A\x1b[A\n")
    assert t.finish() == 6
    assert (tmp_path / ".gsh_history").read_text().splitlines()[-2:] == [": first", "exit 6"]


def test_history_goes_to_histfile(shell, tmp_path):
    hist = tmp_path / "my_history"
    hist.write_text("echo from-file\n")
    t = shell(HISTFILE=str(hist))
    t.read_until("$ ")
    t.send("\x1b[A\n")
    t.read_until("from-file")
    t.read_until("$ ")
    t.send("exit\n")
    assert t.finish() == 0
    assert hist.read_text().splitlines()[-2:] == ["echo from-file", "exit"]
    assert not (tmp_path / ".gsh_history").exists()


def test_idle_shell_is_logged_out(shell):
    t = shell(TMOUT="1")
    t.read_until("$ ")
    t.read_until("Shell exited due to idle timeout (1 seconds)", timeout=5)
    assert t.finish() == 0


@pytest.mark.skipif(not shutil.which("tmux"), reason="tmux not installed")
def test_tmux_screen(bindir, tmp_path):
    """A person's view: the banner once, the prompt, a command and its output."""
    sock = str(tmp_path / "tmux.sock")
    env = {"PATH": f"{bindir}:/usr/bin:/bin", "HOME": str(tmp_path), "TERM": "xterm"}
    env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    subprocess.run([*tmux, "new-session", "-d", "-x", "80", "-y", "20", f"exec {bindir}/sh -i"],
                   env=env, check=True, cwd=tmp_path)

    def screen():
        return subprocess.run([*tmux, "capture-pane", "-p"], capture_output=True, text=True).stdout

    def wait_for(text):
        deadline = time.monotonic() + 10
        while text not in screen():
            assert time.monotonic() < deadline, screen()
            time.sleep(0.05)

    try:
        wait_for(f" {PROMPT_CHAR}")
        subprocess.run([*tmux, "send-keys", "echo hello-from-tmux; cd /", "Enter"], check=True)
        wait_for(f"\n/ {PROMPT_CHAR}")
        text = screen()
        assert text.count(BANNER) == 1
        lines = [line for line in text.splitlines() if line]
        assert "hello-from-tmux" in lines
        assert lines[-1] == f"/ {PROMPT_CHAR}"
    finally:
        subprocess.run([*tmux, "kill-server"], capture_output=True)
