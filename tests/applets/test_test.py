"""test and [: short forms by word count, the general grammar with its
precedence, file, string and integer operators, and the error messages."""
import os
import pty
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import executable


@pytest.fixture
def files(tmp_path):
    """A small tree of every file kind the operators tell apart."""
    (tmp_path / "reg").write_text("data")
    (tmp_path / "empty").write_text("")
    (tmp_path / "dir").mkdir()
    os.symlink("reg", tmp_path / "link")
    os.symlink("nowhere", tmp_path / "dangling")
    os.mkfifo(tmp_path / "fifo")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock"))
    sock.close()
    for name, mode in [("suid", 0o4755), ("sgid", 0o2755), ("sticky", 0o1777),
                       ("exec", 0o100), ("none", 0o000)]:
        (tmp_path / name).write_text("x")
        os.chmod(tmp_path / name, mode)
    os.utime(tmp_path / "reg", (1000, 2000))
    os.utime(tmp_path / "empty", (1000, 3000))
    (tmp_path / "late").write_text("")
    os.utime(tmp_path / "late", (2208988800, 2208988800))  # 2040, past 32-bit times
    os.link(tmp_path / "reg", tmp_path / "hardlink")
    return tmp_path


# (words, exit status); the words run under the name test.
SHORT_FORMS_AND_GRAMMAR = [
    ([], 1),
    ([""], 1),
    (["x"], 0),
    (["-f"], 0),                 # one word: true when not empty, whatever it is
    (["!"], 0),
    (["-z"], 0),
    (["!", ""], 0),
    (["!", "x"], 1),
    (["!", "-f"], 1),            # two words beginning with !: the second is a string
    (["a", "=", "a"], 0),
    (["a", "=", "b"], 1),
    (["a", "!=", "b"], 0),
    (["-f", "=", "-f"], 0),      # three words with a binary operator in the middle
    (["!", "a", "=", "b"], 0),
    (["!", "a", "=", "a"], 1),
    (["abc", "=", "abc", "-a", "-n", "x"], 0),
    (["a", "=", "b", "-o", "a", "=", "a"], 0),
    (["a", "=", "a", "-o", "x", "-a", ""], 0),   # -a binds tighter than -o
    (["", "-a", "x", "-o", "y"], 0),
    (["", "-o", "x", "-a", ""], 1),
    (["!", "", "-a", "x"], 0),                    # ! binds tighter than -a
    (["!", "!", "x", "-a", "x"], 0),
    (["(", "", "-o", "x", ")", "-a", "x"], 0),
    (["(", "a", "=", "b", ")"], 1),
    (["b", ">", "a"], 0),
    (["a", ">", "b"], 1),
    (["a", "<", "b"], 0),
    (["-z", "", "-a", "-n", "x"], 0),
    (["-n", "", "-o", "-z", "x"], 1),
]


@pytest.mark.parametrize("words, status", SHORT_FORMS_AND_GRAMMAR)
def test_grammar(run, words, status):
    r = run("test", *words)
    assert (r.status, r.out, r.err) == (status, b"", b"")


def test_three_words_beginning_with_not(run):
    # "! = x" is not a short form (the first word is !): the grammar
    # negates the one-word primary "=", followed by the unknown operand x.
    r = run("test", "!", "=", "x")
    assert r.status == 1 and r.err == b"test: x: unknown operand\n"


INTEGERS = [
    (["1", "-eq", "1"], 0),
    (["1", "-ne", "1"], 1),
    (["2", "-gt", "1"], 0),
    (["1", "-gt", "1"], 1),
    (["1", "-ge", "1"], 0),
    (["-3", "-lt", "2"], 0),
    (["2", "-le", "-3"], 1),
    (["", "-eq", "0"], 0),         # an empty word reads as 0
    ([" 7 ", "-eq", "7"], 0),      # blanks around the number are accepted
    (["+5", "-eq", "5"], 0),
    (["010", "-eq", "10"], 0),     # decimal, not octal
    (["2147483647", "-gt", "-2147483648"], 0),
]


@pytest.mark.parametrize("words, status", INTEGERS)
def test_integers(run, words, status):
    r = run("test", *words)
    assert (r.status, r.err) == (status, b"")


@pytest.mark.parametrize(
    "applet, words, err",
    [
        ("test", ["1x", "-eq", "1"], "test: 1x: bad number\n"),
        ("test", ["1", "-eq", "0x1"], "test: 0x1: bad number\n"),
        ("test", ["2147483648", "-eq", "1"], "test: 2147483648: out of range\n"),
        ("test", ["1", "-lt", "-99999999999999999999"], "test: -99999999999999999999: out of range\n"),
        ("test", ["a", "b"], "test: b: unknown operand\n"),
        ("test", ["a", "b", "c", "d", "e"], "test: b: unknown operand\n"),
        ("test", ["-z", "a", "-a", "-z"], "test: -z: argument expected\n"),
        ("test", ["x", "-a"], "test: argument expected\n"),
        ("test", ["!", "a", "="], "test: =: argument expected\n"),
        ("test", ["(", "a", "-a", "b"], "test: closing paren expected\n"),
        ("test", ["-t", "x", "-a", "x"], "test: x: bad number\n"),
        ("[", ["1", "-eq", "1"], "[: missing ]\n"),
        ("[", [], "[: missing ]\n"),
        ("[", ["]", "x"], "[: missing ]\n"),
    ],
)
def test_errors(run, applet, words, err):
    r = run(applet, *words)
    assert (r.status, r.out, r.stderr) == (1, b"", err)


def test_both_sides_are_evaluated(run):
    """-o and -a evaluate their right side even when the left decides, so
    an error there still shows."""
    r = run("test", "x", "-o", "1x", "-eq", "1")
    assert (r.status, r.stderr) == (1, "test: 1x: bad number\n")


@pytest.mark.parametrize(
    "words, status",
    [
        (["]"], 1),
        (["x", "]"], 0),
        (["", "]"], 1),
        (["1", "-eq", "1", "]"], 0),
        (["!", "1", "-eq", "1", "]"], 1),
        (["]", "]"], 0),
    ],
)
def test_bracket(run, words, status):
    r = run("[", *words)
    assert (r.status, r.err) == (status, b"")


FILE_TESTS = [
    ("-e", "reg", 0), ("-e", "missing", 1), ("-e", "dangling", 1), ("-e", "link", 0),
    ("-f", "reg", 0), ("-f", "dir", 1), ("-f", "link", 0), ("-f", "missing", 1),
    ("-d", "dir", 0), ("-d", "reg", 1),
    ("-c", "/dev/null", 0), ("-c", "reg", 1), ("-b", "/dev/null", 1),
    ("-p", "fifo", 0), ("-p", "reg", 1),
    ("-S", "sock", 0), ("-S", "reg", 1),
    ("-h", "link", 0), ("-L", "dangling", 0), ("-h", "reg", 1), ("-L", "missing", 1),
    ("-s", "reg", 0), ("-s", "empty", 1), ("-s", "missing", 1),
    ("-u", "suid", 0), ("-u", "reg", 1), ("-g", "sgid", 0), ("-g", "suid", 1),
    ("-k", "sticky", 0), ("-k", "reg", 1),
    ("-O", "reg", 0), ("-G", "reg", 0), ("-O", "missing", 1),
    ("-w", "reg", 0), ("-r", "reg", 0), ("-r", "missing", 1), ("-x", "missing", 1),
    ("-x", "exec", 0), ("-x", "dir", 0), ("-x", "reg", 1),
]


@pytest.mark.parametrize("op, name, status", FILE_TESTS)
def test_file_operators(run, files, op, name, status):
    r = run("test", op, name, cwd=files)
    assert (r.status, r.err) == (status, b"")
    negated = run("test", "!", op, name, cwd=files)
    assert negated.status == 1 - status


def test_access_of_the_superuser(run, files):
    """User 0 may read and write anything, and execute what has any
    execute bit; others need the bit of their class."""
    if os.geteuid() != 0:
        pytest.skip("needs user 0")
    for op, name, status in [("-r", "none", 0), ("-w", "none", 0), ("-x", "none", 1),
                             ("-x", "exec", 0)]:
        assert run("test", op, name, cwd=files).status == status, (op, name)
    os.chmod(files / "none", 0o010)
    assert run("test", "-x", "none", cwd=files).status == 0


def test_access_by_owner_group_and_others():
    """Another user gets the owner's bits on a file it owns, the group's
    on a file of its group, the others' bits otherwise."""
    if os.geteuid() != 0:
        pytest.skip("needs user 0 to act as other users")
    # pytest's own temporary tree is closed to other users.
    d = Path(tempfile.mkdtemp())
    os.chmod(d, 0o755)
    cases = [  # (owner, group, mode, operator, status) for user 54321 in group 54321
        (54321, 0, 0o400, "-r", 0), (54321, 0, 0o040, "-r", 1),
        (0, 54321, 0o040, "-r", 0), (0, 54321, 0o404, "-r", 1),
        (0, 0, 0o004, "-r", 0), (0, 0, 0o002, "-w", 0), (0, 0, 0o770, "-x", 1),
        (0, 4242, 0o010, "-x", 0),   # 4242 is a supplementary group
    ]
    try:
        for i, (uid, gid, mode, op, status) in enumerate(cases):
            f = d / f"f{i}"
            f.write_text("x")
            os.chown(f, uid, gid)
            os.chmod(f, mode)
            proc = subprocess.run(["test", op, str(f)], executable=executable(),
                                  user=54321, group=54321, extra_groups=[4242])
            assert proc.returncode == status, (uid, gid, oct(mode), op)
    finally:
        shutil.rmtree(d)


@pytest.mark.parametrize(
    "left, op, right, status",
    [
        ("empty", "-nt", "reg", 0), ("reg", "-nt", "empty", 1),
        ("reg", "-ot", "empty", 0), ("empty", "-ot", "reg", 1),
        ("reg", "-nt", "missing", 1), ("missing", "-ot", "reg", 1),
        ("late", "-nt", "empty", 0), ("empty", "-ot", "late", 0), ("late", "-ot", "empty", 1),
        ("reg", "-ef", "hardlink", 0), ("reg", "-ef", "link", 0), ("reg", "-ef", "empty", 1),
        ("reg", "-ef", "missing", 1),
    ],
)
def test_file_comparisons(run, files, left, op, right, status):
    assert run("test", left, op, right, cwd=files).status == status


def test_terminal_descriptor(run):
    assert run("test", "-t", "0").status == 1           # a pipe
    assert run("test", "-t", "99").status == 1
    master, slave = pty.openpty()
    try:
        proc = subprocess.run(["test", "-t", "0"], executable=executable(), stdin=slave)
    finally:
        os.close(slave)
        os.close(master)
    assert proc.returncode == 0
