"""The shell's line editor on a real pseudo-terminal: editing keys, escape
sequences, long lines, resizing, the prompt, history and completion."""
import errno
import os
import pwd
import signal
import socket
import stat
import subprocess
import time

import pytest

from editor_session import Session, driver

BEL = b"\x07"
UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"


def ctrl(c):
    return chr(ord(c) & 0x1F)


@pytest.fixture
def session():
    sessions = []

    def start(*args, **kw):
        s = Session(*args, **kw)
        sessions.append(s)
        return s

    yield start
    for s in sessions:
        s.close()


def edit(session, keys, *args, **kw):
    s = session("-n", "1", *args, **kw)
    n, err, line = s.line(keys + "\r")
    assert s.finish() == 0
    assert s.terminal_restored()
    return s, n, line


# ------------------------------------------------------------- keys

@pytest.mark.parametrize(
    "keys, expected",
    [
        ("abc" + ctrl("A") + "X", "Xabc"),
        ("abc" + ctrl("B") + ctrl("B") + "X", "aXbc"),
        ("abc" + ctrl("A") + ctrl("D"), "bc"),
        ("abc" + ctrl("A") + ctrl("E") + "X", "abcX"),
        ("abc" + ctrl("A") + ctrl("F") + "X", "aXbc"),
        ("abc" + ctrl("H"), "ab"),
        ("abc\x7f\x7f", "a"),
        ("abc def" + ctrl("B") * 3 + ctrl("K"), "abc "),
        ("abc def" + ctrl("B") * 3 + ctrl("U"), "def"),
        ("abc def" + ctrl("U"), ""),
        ("foo bar  " + ctrl("W"), "foo "),
        ("foo bar" + ctrl("B") + ctrl("W"), "foo r"),
        ("abc" + ctrl("L") + "d", "abcd"),
        ("abc" + ctrl("G") + ctrl("T") + ctrl("V") + "\x1c", "abc"),  # ignored
        ("abc" + LEFT + LEFT + "X" + RIGHT + "Y", "aXbYc"),
        ("abc\x1b[H" + "X" + "\x1b[F" + "Y", "XabcY"),
        ("abc\x1bOH" + "X" + "\x1bOF" + "Y", "XabcY"),
        ("abc\x1b[1~" + "X" + "\x1b[4~" + "Y", "XabcY"),
        ("abc\x1b[1~\x1b[3~", "bc"),
        ("abc" + "\x1bD" + "X", "abXc"),  # ESC without "[" works too
        ("a\xe9\xff", "a\xe9\xff"),  # bytes above 127
        ("a\x9bb", "ab"),  # 155 is never inserted
    ],
)
def test_editing_keys(session, keys, expected):
    s, n, line = edit(session, keys)
    assert line == (expected + "\n").encode("latin-1")
    assert n == len(line)
    assert s.display()[0] == ("> " + expected).rstrip()


def test_newline_and_carriage_return_both_accept(session):
    s = session("-n", "2")
    assert s.line("one\n")[::2] == (4, b"one\n")
    assert s.line("two\r")[::2] == (4, b"two\n")
    assert s.finish() == 0
    assert s.display()[:2] == ["> one", "> two"]


@pytest.mark.parametrize(
    "sequence",
    ["\x1b[5~", "\x1bx", "\x1b[Z", "\x1b[1;5C", "\x1b[200~", "\x1b[3;5~", "\x1b\x1b"],
)
def test_unknown_escape_sequences_beep_and_change_nothing(session, sequence):
    s, n, line = edit(session, "ab" + sequence + "c")
    assert line == b"abc\n"
    assert BEL in s.output
    assert s.display()[0] == "> abc"


def test_interrupt_key_abandons_the_line(session):
    s = session("-n", "2")
    assert s.line("abc" + ctrl("C")) == (0, errno.EINTR, b"")
    # Not stored: the previous-line key finds no history.
    assert s.line(ctrl("P") + "\r")[::2] == (1, b"\n")
    assert s.finish() == 0
    assert BEL in s.output
    assert s.display()[:2] == ["> abc", ">"]


def test_end_of_input_key(session):
    s = session()
    assert s.line("ab" + ctrl("A") + ctrl("D") + "\r")[::2] == (2, b"b\n")
    assert s.line(ctrl("D")) == (-1, 0, b"")
    assert s.finish() == 0
    assert s.terminal_restored()


def test_full_buffer_ignores_further_keys(session):
    s = session("-n", "1")
    s.type("x" * 5000)
    s.type(LEFT + "y\r")
    n, _, line = s.result()
    assert n == 4095 and line == b"x" * 4094 + b"\n"
    s.finish()


# ------------------------------------------------------- long lines

def rows_of(display, count):
    return "".join(display[:count])


def test_line_wrapping_past_80_columns_edited_in_the_middle(session):
    text = "".join(chr(ord("a") + i % 26) for i in range(150))
    s = session("-n", "1")
    # From the end on the second row back across the wrap to column 70 of
    # the first row; insert there, back again, delete under the cursor.
    s.type(text + LEFT * 82 + "XYZ" + LEFT * 3 + ctrl("D"))
    expected = text[:68] + "YZ" + text[68:]
    s.wait_screen(lambda d: rows_of(d, 2) == "> " + expected and
                  (s.screen.cursor.y, s.screen.cursor.x) == (0, 70))
    assert b"\x1b[1A" in s.output and b"\x1b[70C" in s.output
    s.type("\r")
    assert s.result()[2] == (expected + "\n").encode()
    s.finish()


@pytest.mark.parametrize(
    "prompt, length, keys, at",
    [
        # One move back over exactly two rows, from column 0 to column 0.
        ("", 160, ctrl("A"), 0),
        # A redraw that leaves the cursor one whole row before the end.
        ("> ", 158, ctrl("A") + RIGHT * 78 + ctrl("L"), 78),
        # Key by key back across two wraps.
        ("> ", 238, LEFT * 81, 157),
    ],
    ids=["home-two-rows", "redraw-one-row", "key-by-key"],
)
def test_moving_back_whole_rows(session, prompt, length, keys, at):
    """The character typed lands where the cursor was counted to be."""
    text = "".join(chr(ord("a") + i % 26) for i in range(length))
    s = session("-n", "1", "-p", prompt)
    s.type(text + keys + "#\r")
    _, _, line = s.result()
    expected = text[:at] + "#" + text[at:]
    assert line == (expected + "\n").encode()
    s.finish()
    assert rows_of(s.display(), 4) == prompt + expected


def test_resize_redraws_and_wraps_at_the_new_width(session):
    s = session("-n", "1")
    s.type("0123456789" * 5)
    s.wait_screen(lambda d: d[0] == "> " + "0123456789" * 5)
    drawn = len(s.output)
    s.resize(30)
    s.wait_output(lambda out: b"> 0123" in out[drawn:])  # drawn again
    s.type(ctrl("A") + RIGHT * 40 + "X" + "\r")
    _, _, line = s.result()
    text = "0123456789" * 5
    expected = text[:40] + "X" + text[40:]
    assert line == (expected + "\n").encode()
    s.finish()
    assert rows_of(s.display(), 2) == "> " + expected


# ----------------------------------------------------------- prompt

def prompt_line(session, prompt, **kw):
    s = session("-n", "1", "-p", prompt, **kw)
    s.wait_ready()
    s.type("\r")
    s.result()
    s.finish()
    return rows_of(s.display(), 2)  # a long directory wraps


def test_user_host_directory_prompt(session, tmp_path):
    user = pwd.getpwuid(os.geteuid())
    host = socket.gethostname().split(".")[0]
    sign = "#" if os.geteuid() == 0 else "$"
    assert prompt_line(session, r"\u@\h:\w\$ ", cwd=tmp_path) == f"{user.pw_name}@{host}:{os.path.realpath(tmp_path)}{sign}"
    if os.path.isdir(user.pw_dir) and os.path.realpath(user.pw_dir) == user.pw_dir:
        assert prompt_line(session, r"\u@\h:\w\$ ", cwd=user.pw_dir) == f"{user.pw_name}@{host}:~{sign}"


@pytest.mark.parametrize(
    "prompt, shown",
    [
        (r"[\W]", "[{base}]"),
        (r"\!>", "1>"),
        (r"\x41\X414\x-\e[0m", "AA4?-"),
        (r"a\tb\\c\141", "a       b\\ca"),
        (r"\[\e[1m\]bold\[\e[0m\]\]\[", "bold]"),
        (r"\[x\[y\]", "x[y"),
        ("tail\\", "tail"),
        (r"\q\?", "q?"),
    ],
)
def test_prompt_escapes(session, tmp_path, prompt, shown):
    assert prompt_line(session, prompt, cwd=tmp_path) == shown.format(base=tmp_path.name)


def test_hidden_prompt_regions_do_not_count_towards_the_width(session):
    """The colour sequences take no columns: the line wraps after 80
    visible columns and the cursor arithmetic stays right."""
    s = session("-n", "1", "-p", r"\[\e[1;31m\]red\[\e[0m\]> ")
    text = "".join(chr(ord("a") + i % 26) for i in range(120))
    s.type(text + LEFT * 50 + "#\r")
    _, _, line = s.result()
    s.finish()
    expected = text[:70] + "#" + text[70:]
    assert line == (expected + "\n").encode()
    assert rows_of(s.display(), 3) == "red> " + expected


def test_prompt_wider_than_the_terminal(session):
    s = session("-n", "1", "-p", "P" * 50 + "> ", cols=40)
    s.type("abcdefghij" + LEFT * 5 + "#\r")
    _, _, line = s.result()
    s.finish()
    assert line == b"abcde#fghij\n"
    assert rows_of(s.display(), 2) == "P" * 50 + "> abcde#fghij"


# ---------------------------------------------------------- history

def history_file(tmp_path, lines, final_newline=True):
    path = tmp_path / "history"
    data = "\n".join(lines) + ("\n" if final_newline else "")
    path.write_bytes(data.encode("latin-1"))
    return path


def test_history_file_loads_15_valid_lines(session, tmp_path):
    lines = [f"cmd{i}" for i in range(1, 21)]
    lines[2:2] = ["", " blank-first"]
    path = history_file(tmp_path, lines, final_newline=False)
    s = session("-n", "2", "-H", str(path))
    # Up 16 times: the 16th beeps at the oldest of the 15 loaded lines.
    n, _, line = s.line(ctrl("P") * 16 + "\r")
    assert line == b"cmd1\n"
    assert BEL in s.output
    assert s.line(UP + "\r")[2] == b"cmd1\n"  # the newest line now
    assert s.finish() == 0
    saved = path.read_text().splitlines()
    assert saved == [f"cmd{i}" for i in range(3, 16)] + ["cmd1", "cmd1"]


def test_history_keeps_the_newest_15_lines(session, tmp_path):
    path = tmp_path / "h"
    s = session("-n", "17", "-H", str(path))
    for i in range(17):
        s.line(f"line{i}\r")
    assert s.finish() == 0
    assert path.read_text() == "".join(f"line{i}\n" for i in range(2, 17))


def test_browsing_keeps_changed_lines_and_the_typed_line(session, tmp_path):
    path = history_file(tmp_path, ["first", "second"])
    s = session("-n", "2", "-H", str(path))
    # Up to "second", change it, up to "first", down again: the change is
    # kept; down once more gives back the half-typed line.
    keys = "typed" + UP + "!" + UP + DOWN
    s.type(keys)
    s.wait_screen(lambda d: d[0] == "> second!")
    s.type(ctrl("N"))
    s.wait_screen(lambda d: d[0] == "> typed")
    assert s.line(DOWN + "\r")[2] == b"typed\n"
    assert BEL in s.output
    assert s.line(UP + UP + "\r")[2] == b"second!\n"
    s.finish()


def test_overlong_history_lines_are_cut(session, tmp_path):
    path = history_file(tmp_path, ["x" * 9000, "short"], final_newline=False)
    s = session("-n", "1", "-H", str(path))
    n, _, line = s.line(UP + UP + "\r")
    assert n == 4095 and line == b"x" * 4094 + b"\n"
    s.finish()


@pytest.mark.parametrize("kind", ["missing", "directory"])
def test_unusable_history_file(session, tmp_path, kind):
    path = tmp_path / "nowhere" / "h" if kind == "missing" else tmp_path
    s = session("-n", "1", "-H", str(path))
    assert s.line(UP + "ok\r")[2] == b"ok\n"
    assert s.finish() == 0
    assert BEL in s.output


def others_can_run_the_driver():
    path = os.path.realpath(driver())
    while path != "/":
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        path = os.path.dirname(path)
    return True


@pytest.mark.skipif(os.geteuid() != 0 or not others_can_run_the_driver(),
                    reason="needs to run the driver as another user")
def test_unreadable_home_directory(session, tmp_path):
    """An ordinary user whose history file cannot be read or written: the
    history stays empty, the file is left alone, the prompt is complete."""
    home = tmp_path / "home"
    home.mkdir(mode=0o700)
    history = home / ".gsh_history"
    history.write_text("secret\n")
    nobody = 65534
    try:
        name = pwd.getpwuid(nobody).pw_name
    except KeyError:
        name = str(nobody)
    s = session("-n", "2", "-H", str(history), "-p", r"\u\$ \w>", cwd="/", user=nobody)
    assert s.line(UP + "ok\r")[2] == b"ok\n"
    assert s.line("\r")[2] == b"\n"
    assert s.finish() == 0
    assert BEL in s.output
    assert history.read_text() == "secret\n"
    assert s.display()[:2] == [f"{name}$ />ok", f"{name}$ />"]


def test_current_directory_gone(session, tmp_path):
    gone = tmp_path / "gone"
    gone.mkdir()
    s = session("-n", "2", "-p", r"[\w|\W]", cwd=gone, cols=250)  # long paths stay on one row
    s.wait_screen(lambda d: d[0].endswith("|gone]"))  # the first prompt is drawn
    gone.rmdir()
    assert s.line("x\r")[2] == b"x\n"
    assert s.line("y\r")[2] == b"y\n"
    assert s.finish() == 0
    assert f"[{os.path.realpath(gone)}|gone]x" in s.display()
    assert "[(unknown)|(unknown)]y" in s.display()


# ------------------------------------------------------- completion

def make_exec(path, mode=0o755):
    path.write_text("#!/bin/sh\n")
    path.chmod(mode)


@pytest.fixture
def tree(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name in ("cal", "cat", "date"):
        make_exec(bin_dir / name)
    make_exec(bin_dir / "plain-file", 0o644)
    work = tmp_path / "work"
    work.mkdir()
    (work / "my file.txt").write_text("")
    (work / "usr_dir").mkdir()
    (work / "usr_file").write_text("")
    (work / "sub").mkdir()
    (work / "sub" / "deep").mkdir()
    (work / "bad\nname").write_text("")
    return bin_dir, work


def complete(session, tree, keys, **kw):
    bin_dir, work = tree
    s = session("-n", "1", "-P", f"{bin_dir}:", cwd=work, **kw)
    s.type(keys)
    s.type("\r")
    _, _, line = s.result()
    s.finish()
    return s, line.decode("latin-1")[:-1]


@pytest.mark.parametrize(
    "keys, expected",
    [
        ("da\t", "date "),
        ("da\x1b\t", "date "),  # escape and tab complete too
        ("pla\t", "plain-file"),  # not executable: no blank
        ("ls my\t", "ls my\\ file.txt "),
        ("cd usr\t", "cd usr_dir/"),
        ("ls usr_d\t", "ls usr_dir/"),
        ("ls su\tde\t", "ls sub/deep/"),
        ("cd sub/\t", "cd sub/deep/"),
        ("echo x; da\t", "echo x; date "),
        ("(da\t", "(date "),
        ("echo `da\t", "echo `date "),
        ("ls >my\t", "ls >my\\ file.txt "),
        ('ls "my\t', 'ls "my\\ file.txt '),
        ("ls bad\t", "ls bad"),  # a name with a newline is never offered
        ("ls nothing\t", "ls nothing"),
        ("echo x" + LEFT + "\t", "echo x"),  # several names with nothing in common
    ],
)
def test_completion(session, tree, keys, expected):
    _, line = complete(session, tree, keys)
    assert line == expected


def test_ambiguous_completion_beeps_then_lists(session, tree):
    bin_dir, work = tree
    s = session("-n", "1", "-P", str(bin_dir), cwd=work)
    s.type("ca\t")
    s.wait_output(lambda out: BEL in out)
    assert s.display()[0] == "> ca"
    s.type("\t")
    d = s.wait_screen(lambda d: d[2] != "")
    assert d[1:3] == ["cal   cat", "> ca"]
    s.type("t\r")
    assert s.result()[2] == b"cat\n"
    s.finish()


def test_listing_runs_down_the_columns(session, tmp_path):
    names = [f"name{i:02d}" for i in range(20)]
    for n in names:
        (tmp_path / n).write_text("")
    s = session("-n", "1", cwd=tmp_path, cols=40)
    s.type("ls n\t\t")
    d = s.wait_screen(lambda d: d[6] == "> ls name")
    # Width 9 ("name00 " and 2), 4 columns, 5 rows.
    assert d[1] == "name00   name05   name10   name15"
    assert d[5] == "name04   name09   name14   name19"
    assert d[6] == "> ls name"
    s.type(ctrl("C"))
    s.result()
    s.finish()


def test_completion_needs_room_in_the_line(session, tmp_path):
    (tmp_path / ("f" * 200)).write_text("")
    s = session("-n", "1", cwd=tmp_path)
    s.type("x" * 3900 + " f\t\r")
    _, _, line = s.result()
    s.finish()
    assert line == b"x" * 3900 + b" f\n"


# ---------------------------------------- timeouts, signals, no terminal

def test_idle_timeout_ends_the_read_and_restores_the_terminal(session):
    s = session(env={"TMOUT": "1"})
    s.type("abc")
    start = time.monotonic()
    assert s.finish() == 0
    assert time.monotonic() - start < 8
    assert b"Shell exited due to idle timeout (1 seconds)" in s.output
    assert s.terminal_restored()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
def test_signal_while_editing_restores_the_terminal(session, sig):
    s = session()
    s.type("abc")
    s.wait_screen(lambda d: d[0] == "> abc")
    s.proc.send_signal(sig)
    assert s.finish() == -sig
    assert s.terminal_restored()


def test_not_a_terminal(session):
    s = session(stdin=subprocess.PIPE)
    s.proc.stdin.close()
    assert s.result() == (-2, errno.ENOTTY, b"")
    assert s.finish() == 0
    assert s.output == b""


# ------------------------------------------------- the shell's call

def test_shell_call_on_a_terminal(session, tree):
    bin_dir, work = tree
    s = session("-s", "-P", str(bin_dir), "-p", r"\W\$ ", cwd=work)
    assert s.line("da\t\r")[::2] == (6, b"date \n")
    assert s.line("x" + ctrl("C")) == (0, errno.EINTR, b"")
    assert s.line(ctrl("D"))[::2] == (0, b"")
    assert s.finish() == 0
    sign = "#" if os.geteuid() == 0 else "$"
    assert s.display()[:3] == [f"work{sign} date", f"work{sign} x", f"work{sign}"]


def test_shell_call_without_a_terminal(session, tmp_path):
    """The caller reads plainly, with the prompt on standard error."""
    s = session("-s", "-p", r"[\W]\x41 ", cwd=tmp_path, stdin=subprocess.PIPE)
    s.proc.stdin.write(b"echo one\n")
    s.proc.stdin.flush()
    assert s.result()[::2] == (9, b"echo one\n")
    s.proc.stdin.close()
    assert s.result()[::2] == (0, b"")
    assert s.finish() == 0
    assert s.output == f"[{tmp_path.name}]A [{tmp_path.name}]A ".encode()
