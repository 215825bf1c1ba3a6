"""The interactive shell as a person uses it, on a real pseudo-terminal:
the default prompt, Ctrl-Z with jobs, fg and bg, tab completion, HISTFILE,
the idle timeout, and errors the shell survives; plus one tmux session."""
import os
import shutil
import subprocess
import time

import pytest

from conftest import executable
from test_sh_interactive import Terminal

PROMPT_CHAR = "#" if os.geteuid() == 0 else "$"


class Shell(Terminal):
    """sh -i on a new pseudo-terminal with the given environment only."""

    def __init__(self, bindir, env):
        import pty

        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            full_env = {"PATH": f"{bindir}:/usr/bin:/bin"}
            full_env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
            full_env.update(env)
            os.execve(executable(), ["sh", "-i"], full_env)
        self.seen = b""


@pytest.fixture
def shell(bindir, tmp_path):
    started = []

    def start(**env):
        env.setdefault("HOME", str(tmp_path))
        t = Shell(bindir, env)
        started.append(t)
        return t

    yield start
    for t in started:
        try:
            os.kill(t.pid, 9)
            os.waitpid(t.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def test_default_prompt_shows_the_directory(shell, tmp_path):
    (tmp_path / "sub").mkdir()
    t = shell(HOME="/nonexistent")
    t.read_until("Built-in shell (gsh)")
    t.read_until(f" {PROMPT_CHAR} ")
    t.send(f"cd {tmp_path}/sub\n")
    t.read_until(f"{tmp_path}/sub {PROMPT_CHAR} ")
    t.send("PS1='new> '\n")
    t.read_until("new> ")
    t.send("exit 3\n")
    assert t.finish() == 3
    assert b"Built-in shell" not in t.seen


def test_ctrl_z_then_jobs_bg_and_fg(shell):
    t = shell(PS1="$ ")
    t.read_until("$ ")
    t.send("sleep 30\n")
    t.wait_for_foreground_job()
    t.send("\x1a")
    t.read_until("[1] + Stopped")
    t.read_until("sleep 30")
    t.read_until("$ ")
    t.send("jobs\n")
    assert "Stopped" in t.read_until("$ ")
    t.send("bg\n")
    t.read_until("[1] sleep 30")
    t.read_until("$ ")
    t.send("jobs\n")
    assert "[1] + Running" in t.read_until("$ ")
    t.send("fg %1\n")
    t.read_until("sleep 30")
    t.wait_for_foreground_job()
    t.send("\x03")
    t.read_until("$ ")
    t.send("echo status $?\n")
    t.read_until("status 130")
    t.send("exit\n")
    assert t.finish() == 0


def test_kill_of_a_job_under_job_control(shell):
    t = shell(PS1="$ ")
    t.read_until("$ ")
    t.send("sleep 30 | sleep 31 &\n")
    t.read_until("$ ")
    t.send("kill %1; wait; echo waited $?\n")
    t.read_until("waited 0")
    t.send("jobs\n")
    t.read_until("$ ")
    t.send("exit\n")
    assert t.finish() == 0


def test_exit_with_stopped_jobs_warns_once(shell):
    t = shell(PS1="$ ")
    t.read_until("$ ")
    t.send("sleep 30\n")
    t.wait_for_foreground_job()
    t.send("\x1a")
    t.read_until("Stopped")
    t.read_until("$ ")
    t.send("exit\n")
    t.read_until("You have stopped jobs.")
    t.read_until("$ ")
    t.send("exit\n")
    assert t.finish() == 0


def test_ctrl_c_abandons_the_typed_line(shell):
    t = shell(PS1="$ ")
    t.read_until("$ ")
    t.send("exit 9")
    t.read_until("exit 9")
    t.send("\x03")
    t.read_until("$ ")
    t.send("exit 5\n")
    assert t.finish() == 5


def test_tab_completes_a_file_name(shell, tmp_path):
    (tmp_path / "unique_name.txt").write_text("completed\n")
    t = shell(PS1="$ ")
    t.read_until("$ ")
    t.send(f"cd {tmp_path}\n")
    t.read_until("$ ")
    t.send("cat uniq\t")
    t.read_until("unique_name.txt")
    t.send("\n")
    t.read_until("completed")
    t.send("exit\n")
    assert t.finish() == 0


def test_history_goes_to_histfile(shell, tmp_path):
    hist = tmp_path / "my_history"
    hist.write_text("echo from-file\n")
    t = shell(PS1="$ ", HISTFILE=str(hist))
    t.read_until("$ ")
    t.send("\x1b[A\n")
    t.read_until("from-file")
    t.read_until("$ ")
    t.send("exit\n")
    assert t.finish() == 0
    assert hist.read_text().splitlines()[-2:] == ["echo from-file", "exit"]
    assert not (tmp_path / ".gsh_history").exists()


def test_idle_shell_is_logged_out(shell):
    t = shell(PS1="$ ", TMOUT="1")
    t.read_until("$ ")
    t.read_until("Shell exited due to idle timeout (1 seconds)", timeout=5)
    assert t.finish() == 0


@pytest.mark.parametrize("line,message,status", [
    ("exec nosuch_prog_x", "nosuch_prog_x: not found", 127),
    ("cd /nonexistent", "can't cd to /nonexistent", 2),
    ("kill -l 999", "invalid signal number or exit status: 999", 2),
    ("read", "arg count", 2),
    ("ulimit -n bad", "bad number", 2),
])
def test_errors_the_shell_survives(shell, line, message, status):
    t = shell(PS1="$ ")
    t.read_until("$ ")
    t.send(line + "\n")
    t.read_until(message)
    t.read_until("$ ")
    t.send("jobs; echo alive $?\n")
    t.read_until("alive 0")
    t.send(f"exit {status}\n")
    assert t.finish() == status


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
        assert text.count("Built-in shell (gsh)") == 1
        lines = [line for line in text.splitlines() if line]
        assert "hello-from-tmux" in lines
        assert lines[-1] == f"/ {PROMPT_CHAR}"
    finally:
        subprocess.run([*tmux, "kill-server"], capture_output=True)
