"""ln: hard and symbolic links, into directories, replacing, and refusing
to replace a file by a link to itself. touch: times and creation."""
import os
import time

import pytest

from scratch import tree, write


@pytest.fixture
def src(tmp_path):
    write(tmp_path / "a", "data a")
    write(tmp_path / "d" / "x", "x")
    os.symlink("d", tmp_path / "ld")
    return tmp_path


@pytest.mark.parametrize(
    "args, changed",
    [
        (["a", "b"], {"b": "data a"}),
        (["-s", "a", "b"], {"b": "->a"}),
        (["-s", "/x/y"], {"y": "->/x/y"}),
        (["d/x"], {"x": "x"}),
        (["a", "d"], {"d/a": "data a"}),
        (["a", "ld"], {"d/a": "data a"}),
        (["-s", "a", "ld"], {"d/a": "->a"}),
        (["-sn", "a", "ld2"], {"ld2": "->a"}),
        (["-sf", "a", "d/x"], {"d/x": "->a"}),
        (["-f", "a", "d/x"], {"d/x": "data a"}),
        (["-sf", "d/x", "x"], {"x": "->d/x"}),
        (["-sf", "x", "d/x2"], {"d/x2": "->x"}),
        (["-sfn", "a", "ld"], {"ld": "->a"}),
        (["--", "a", "b b"], {"b b": "data a"}),
        (["-s", "a", "/x/y", "ld"], {"d/a": "->a", "d/y": "->/x/y"}),
    ],
)
def test_links(run, src, args, changed):
    before = tree(src)
    r = run("ln", *args, cwd=src)
    assert (r.status, r.stderr) == (0, "")
    after = tree(src)
    assert {k: v for k, v in after.items() if before.get(k) != v} == changed
    if not args[0].startswith("-s") and "b" in changed:
        assert os.stat(src / "a").st_ino == os.stat(src / "b").st_ino


@pytest.mark.parametrize(
    "args, err",
    [
        (["-f", "a", "a"], "ln: `a' and `a' are the same file\n"),
        (["-f", "a", "."], "ln: `a' and `./a' are the same file\n"),
        (["-sf", "a", "a"], "ln: `a' and `a' are the same file\n"),
        (["-sf", "x", "d/x"], "ln: `x' and `d/x' are the same file\n"),
        (["-f", "la", "a"], "ln: `la' and `a' are the same file\n"),
        (["-f", "hard", "a"], "ln: `hard' and `a' are the same file\n"),
        (["missing", "b"], "ln: missing: No such file or directory\n"),
        (["a", "d/x"], "ln: d/x: File exists\n"),
        (["-s", "a", "nodir/b"], "ln: nodir/b: No such file or directory\n"),
        # several targets and a last operand that is no directory: nothing made
        (["a", "hard", "nodir"], "ln: nodir: No such file or directory\n"),
        (["-s", "a", "hard", "d/x"], "ln: d/x: Not a directory\n"),
        (["-sfn", "a", "hard", "ld"], "ln: ld: Not a directory\n"),
    ],
)
def test_failures_keep_data(run, src, args, err):
    os.symlink("a", src / "la")
    os.link(src / "a", src / "hard")
    before = tree(src)
    r = run("ln", *args, cwd=src)
    assert (r.status, r.stderr) == (1, err)
    assert tree(src) == before


def test_usage(run, src):
    r = run("ln", cwd=src)
    assert r.status == 1 and "Usage: ln [OPTION] TARGET... LINK_NAME|DIRECTORY\n" in r.stderr


def test_touch(run, tmp_path):
    write(tmp_path / "old", "keep")
    os.utime(tmp_path / "old", (1000, 2000))
    r = run("touch", "old", "new", "blank name", cwd=tmp_path)
    assert (r.status, r.stderr) == (0, "")
    now = time.time()
    st = os.stat(tmp_path / "old")
    assert abs(st.st_mtime - now) < 60 and abs(st.st_atime - now) < 60
    assert (tmp_path / "old").read_text() == "keep"
    assert (tmp_path / "new").read_text() == "" and (tmp_path / "blank name").exists()
    assert os.stat(tmp_path / "new").st_mode & 0o777 == 0o666 & ~current_umask()


def test_times_after_2038(run, tmp_path):
    """A file dated 2040 is listed with its year and touched to now: 64-bit
    times on every build, the 32-bit device's included."""
    write(tmp_path / "late", "")
    os.utime(tmp_path / "late", (2214567890, 2214567890))  # 2040-03-05 UTC
    r = run("ls", "-l", "late", cwd=tmp_path, env={"TZ": "UTC0"})
    assert (r.status, r.stderr) == (0, "") and " Mar  5  2040 late\n" in r.stdout
    r = run("touch", "late", cwd=tmp_path)
    assert (r.status, r.stderr) == (0, "")
    assert abs(os.stat(tmp_path / "late").st_mtime - time.time()) < 60


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize(
    "args, status, err, created",
    [
        (["-c", "missing"], 0, "", []),
        (["nodir/f", "f"], 1, "touch: nodir/f: No such file or directory\n", ["f"]),
        ([], 1, "Usage: touch [-c] FILE [FILE ...]\n", []),
    ],
)
def test_touch_cases(run, tmp_path, args, status, err, created):
    r = run("touch", *args, cwd=tmp_path)
    assert r.status == status
    assert err in r.stderr and (err or r.stderr == "")
    assert sorted(os.listdir(tmp_path)) == created
