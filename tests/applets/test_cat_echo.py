"""cat copies bytes unchanged; echo prints its arguments, with escapes
only when asked."""
import subprocess

import pytest

from conftest import executable


@pytest.mark.parametrize(
    "args, out",
    [
        (["a", "b"], b"a b\n"),
        ([], b"\n"),
        (["-n", "a", "b"], b"a b"),
        (["-nx"], b"-nx\n"),
        (["--", "a"], b"-- a\n"),
        (["-"], b"-\n"),
        (["-n", "-e", "-n"], b""),
        (["a\\tb"], b"a\\tb\n"),
        (["-e", "a\\tb"], b"a\tb\n"),
        (["-eE", "a\\tb"], b"a\\tb\n"),
        (["-Ee", "a\\tb"], b"a\tb\n"),
        (["-e", "x\\cy", "z"], b"x"),
        (["-e", "\\0101", "\\101", "\\x41"], b"A A A\n"),
        (["-e", "\\01234"], b"S4\n"),
        (["-e", "a\\0b"], b"a\0b\n"),
        (["-e", "\\q \\\\ end\\"], b"\\q \\ end\\\n"),
        (["-e", "\\n\\a\\v"], b"\n\a\v\n"),
        (["  spaced  ", "%s%d", "\xff"], "  spaced   %s%d \xff\n".encode()),
    ],
)
def test_echo(run, args, out):
    r = run("echo", *args)
    assert (r.status, r.out, r.err) == (0, out, b"")


@pytest.mark.parametrize("argv", [["echo", "x"], ["cat"]])
def test_full_output(argv):
    """A failed write to standard output is a failure."""
    with open("/dev/full", "w") as full:
        proc = subprocess.run(argv, executable=executable(), stdout=full, stderr=subprocess.PIPE, input=b"x")
    assert proc.returncode == 1


BINARY = bytes(range(256)) * 300


def test_cat(run, tmp_path):
    (tmp_path / "bin").write_bytes(BINARY)
    (tmp_path / "blank name").write_bytes(b"no newline")
    r = run("cat", "bin", "-", "blank name", "", input=b"stdin\n", cwd=tmp_path)
    assert (r.status, r.err) == (0, b"")
    assert r.out == BINARY + b"stdin\n" + b"no newline"


@pytest.mark.parametrize(
    "args, status, out, err",
    [
        ([], 0, b"in", b""),
        (["-u"], 0, b"in", b""),
        (["missing", "f"], 1, b"f\n", b"cat: missing: No such file or directory\n"),
        (["d"], 1, b"", b"cat: Read error: Is a directory\n"),
        (["-x"], 1, b"", None),
    ],
)
def test_cat_cases(run, tmp_path, args, status, out, err):
    (tmp_path / "f").write_text("f\n")
    (tmp_path / "d").mkdir()
    r = run("cat", *args, input=b"in", cwd=tmp_path)
    assert (r.status, r.out) == (status, out)
    if err is not None:
        assert r.err == err
    else:
        assert "Usage: cat [-u] [FILE]...\n" in r.stderr
