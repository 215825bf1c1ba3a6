"""The line editor in tmux, seen as a person sees it: keys typed with
send-keys, the screen read with capture-pane."""
import shlex
import subprocess
import time

import pytest

from editor_session import driver_command


class Tmux:
    def __init__(self, tmp_path, command):
        self.socket = str(tmp_path / "tmux.sock")
        self.run("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "80", "-y", "24",
                 command, ";", "set-option", "-t", "t", "remain-on-exit", "on")

    def run(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True,
                              capture_output=True, text=True, timeout=30).stdout

    def keys(self, *keys):
        self.run("send-keys", "-t", "t", *keys)

    def screen(self):
        return [line.rstrip() for line in self.run("capture-pane", "-p", "-t", "t").split("\n")]

    def wait(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while not predicate(self.screen()):
            assert time.monotonic() < deadline, "\n".join(self.screen())
            time.sleep(0.05)
        return self.screen()

    def kill(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)


@pytest.fixture
def tmux(tmp_path):
    sessions = []

    def start(command):
        t = Tmux(tmp_path, command)
        sessions.append(t)
        return t

    yield start
    for t in sessions:
        t.kill()


def test_editing_and_history_in_tmux(tmux, tmp_path):
    history = tmp_path / "history"
    history.write_text("echo from history\n")
    results = tmp_path / "results"
    command = f"{shlex.join(driver_command())} -H {history} -p 'zl> ' 3>{results}"
    t = tmux(command)
    t.wait(lambda s: s[0] == "zl>")

    t.keys("echo hello wrold", "Left", "Left", "Left", "BSpace", "Right", "r", "Enter")
    t.wait(lambda s: s[1] == "zl>")
    t.keys("Up", "Up", "C-e", " again", "Home", "C-d", "C-d", "C-d", "C-d", "C-d", "Enter")
    t.wait(lambda s: s[2] == "zl>")
    long_text = "x" * 100
    t.keys(long_text, "C-a", "C-f", "C-f", "!", "Enter")
    screen = t.wait(lambda s: s[4] == "zl>")

    assert screen[:4] == [
        "zl> echo hello world",
        "zl> from history again",
        "zl> xx!" + "x" * 73,
        "x" * 25,
    ]
    t.keys("C-d")
    deadline = time.monotonic() + 10
    while len(results.read_text().split("\n")) < 5 and time.monotonic() < deadline:
        time.sleep(0.05)
    records = [r.split(" ") for r in results.read_text().split("\n")[:4]]
    assert [(int(n), bytes.fromhex(line)) for n, _, line in records] == [
        (17, b"echo hello world\n"),
        (19, b"from history again\n"),
        (102, b"xx!" + b"x" * 98 + b"\n"),
        (-1, b""),
    ]
    # Saved when the driver ends.
    expected = "echo from history\necho hello world\nfrom history again\nxx!" + "x" * 98 + "\n"
    deadline = time.monotonic() + 10
    while history.read_text() != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    assert history.read_text() == expected
