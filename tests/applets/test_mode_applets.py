"""chmod, mkdir, mknod and whoami: the applets that take modes and names."""
import os
import stat
import subprocess

import pytest

from conftest import Result, executable
from scratch import NOBODY, open_tmp, run_unprivileged, write  # noqa: F401


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


@pytest.mark.parametrize(
    "args, start, expected",
    [
        (["755"], 0o644, 0o755),
        (["0"], 0o644, 0o000),
        (["u+x"], 0o644, 0o744),
        (["go-r"], 0o644, 0o600),
        (["a=rX"], 0o644, 0o444),
        (["a=rX"], 0o754, 0o555),  # X looks at the mode before the clause
        (["a=rX"], 0o755, 0o555),
        (["a=u"], 0o750, 0o777),
        (["a+rX"], 0o654, 0o755),
        (["g=u"], 0o640, 0o660),
        (["+w"], 0o444, 0o644),   # the umask (022) narrows a mode without who letters
        (["-w"], 0o666, 0o466),
        (["u+r-w,o=g"], 0o270, 0o477),
        (["u+s,g+s,+t"], 0o755, 0o7755),
        (["--", "u-x"], 0o755, 0o655),
        (["-R", "u-x"], 0o755, 0o655),
    ],
)
def test_chmod_file(run, tmp_path, args, start, expected):
    write(tmp_path / "f", "", mode=start)
    r = run("chmod", *args, "f", cwd=tmp_path)
    assert (r.status, r.stderr) == (0, "")
    assert mode(tmp_path / "f") == expected


@pytest.fixture
def chmod_tree(tmp_path):
    """t/ with a file, a subdirectory, and links inside it to a file outside."""
    write(tmp_path / "outside", "", mode=0o644)
    write(tmp_path / "t" / "f", "", mode=0o644)
    write(tmp_path / "t" / "sub" / "g", "", mode=0o644)
    os.symlink("../outside", tmp_path / "t" / "out")
    os.symlink("../../outside", tmp_path / "t" / "sub" / "out")
    os.symlink("outside", tmp_path / "link")
    return tmp_path


@pytest.mark.parametrize("args", [["-R", "go-rwx", "t"], ["go-rwx", "-R", "t"], ["go-rwx", "t", "-RR"]])
def test_chmod_recursive_stays_inside(run, chmod_tree, args):
    r = run("chmod", *args, cwd=chmod_tree)
    assert (r.status, r.stderr) == (0, "")
    for p in ("t/f", "t/sub/g"):
        assert mode(chmod_tree / p) == 0o600
    assert mode(chmod_tree / "t") == mode(chmod_tree / "t" / "sub") == 0o700
    assert mode(chmod_tree / "outside") == 0o644


def test_chmod_link_changes_target_from_its_mode(run, chmod_tree):
    r = run("chmod", "g+w", "link", cwd=chmod_tree)
    assert (r.status, r.stderr) == (0, "")
    assert mode(chmod_tree / "outside") == 0o664
    assert stat.S_ISLNK(os.lstat(chmod_tree / "link").st_mode)


@pytest.mark.parametrize(
    "args, err",
    [
        (["u+q", "f"], "chmod: invalid mode: u+q\n"),
        (["u", "f"], "chmod: invalid mode: u\n"),
        (["8", "f"], "chmod: invalid mode: 8\n"),
        (["644", "missing", "f"], "chmod: missing: No such file or directory\n"),
        (["644", "dead"], "chmod: dead: No such file or directory\n"),
    ],
)
def test_chmod_errors(run, tmp_path, args, err):
    write(tmp_path / "f", "", mode=0o600)
    os.symlink("nowhere", tmp_path / "dead")
    r = run("chmod", *args, cwd=tmp_path)
    assert (r.status, r.stderr) == (1, err)
    assert mode(tmp_path / "f") == (0o644 if "missing" in args else 0o600)


@pytest.mark.parametrize("args", [[], ["644"], ["644", "-x"], ["-R"], ["-R", "644", "f", "-w"]])
def test_chmod_usage(run, tmp_path, args):
    write(tmp_path / "f", "")
    r = run("chmod", *args, cwd=tmp_path)
    assert r.status == 1 and "Usage: chmod [-R] MODE[,MODE]... FILE...\n" in r.stderr


def test_chmod_not_owner(open_tmp):
    write(f"{open_tmp}/f", "", mode=0o644)
    r = run_unprivileged("chmod", "777", "f", cwd=open_tmp)
    assert (r.status, r.stderr) == (1, "chmod: f: Operation not permitted\n")


def umask_run(umask, argv, cwd):
    proc = subprocess.run(argv, executable=executable(), cwd=cwd, capture_output=True,
                          preexec_fn=lambda: os.umask(umask))
    return Result(proc.returncode, proc.stdout, proc.stderr)


@pytest.mark.parametrize(
    "umask, args, made",
    [
        (0o022, ["a", "b c\nd"], {"a": 0o755, "b c\nd": 0o755}),
        (0o077, ["-m", "700", "d"], {"d": 0o700}),
        (0o000, ["-m", "700", "d"], {"d": 0o700}),
        (0o077, ["-m", "u=rwx", "d"], {"d": 0o777}),
        (0o022, ["--mode=g+s", "d"], {"d": 0o2777}),
        (0o027, ["-p", "x/y/z"], {"x": 0o750, "x/y": 0o750, "x/y/z": 0o750}),
        (0o022, ["-p", "-m", "500", "x//y/"], {"x": 0o755, "x/y": 0o500}),
        (0o022, ["--parents", "e/new"], {"e/new": 0o755}),
        (0o022, ["-p", "e"], {"e": 0o711}),  # existing: left as it is
    ],
)
def test_mkdir(tmp_path, umask, args, made):
    os.mkdir(tmp_path / "e", 0o711)
    os.chmod(tmp_path / "e", 0o711)
    r = umask_run(umask, ["mkdir", *args], tmp_path)
    assert (r.status, r.stderr) == (0, "")
    assert {p: mode(tmp_path / p) for p in made} == made


@pytest.mark.parametrize(
    "args, err",
    [
        (["e"], "mkdir: Cannot create directory `e': File exists\n"),
        (["x/y"], "mkdir: Cannot create directory `x/y': No such file or directory\n"),
        (["-p", "f/g"], "mkdir: Cannot create directory `f/': File exists\n"),
        (["-m", "u+q", "d"], "mkdir: invalid mode `u+q'\n"),
    ],
)
def test_mkdir_errors(run, tmp_path, args, err):
    os.mkdir(tmp_path / "e")
    write(tmp_path / "f", "")
    r = run("mkdir", *args, cwd=tmp_path)
    assert (r.status, r.stderr) == (1, err)
    assert sorted(os.listdir(tmp_path)) == ["e", "f"]


def test_mkdir_usage_and_read_only_parent(run, open_tmp):
    r = run("mkdir", cwd=open_tmp)
    assert r.status == 1 and "Usage: mkdir [OPTION] DIRECTORY...\n" in r.stderr
    os.mkdir(f"{open_tmp}/ro", 0o555)
    os.chown(f"{open_tmp}/ro", NOBODY, NOBODY)
    r = run_unprivileged("mkdir", "ro/x", "ok", cwd=open_tmp)
    assert (r.status, r.stderr) == (1, "mkdir: Cannot create directory `ro/x': Permission denied\n")
    assert os.path.isdir(f"{open_tmp}/ok")


@pytest.mark.parametrize(
    "umask, args, kind, perm, rdev",
    [
        (0o022, ["f", "p"], stat.S_IFIFO, 0o644, None),
        (0o022, ["d", "c", "4", "1"], stat.S_IFCHR, 0o644, 0x401),
        (0o022, ["d", "u", "1", "3"], stat.S_IFCHR, 0o644, 0x103),
        (0o000, ["d", "b", "7", "255"], stat.S_IFBLK, 0o666, 0x7FF),
        (0o077, ["-m", "640", "d", "c", "1", "3"], stat.S_IFCHR, 0o640, 0x103),
        (0o077, ["-m", "a=r", "f", "pipe"], stat.S_IFIFO, 0o444, None),
    ],
)
def test_mknod(tmp_path, umask, args, kind, perm, rdev):
    r = umask_run(umask, ["mknod", *args], tmp_path)
    assert (r.status, r.stderr) == (0, "")
    name = [a for a in args if a in ("f", "d")][0]
    st = os.lstat(tmp_path / name)
    assert (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode)) == (kind, perm)
    if rdev is not None:
        assert (os.major(st.st_rdev), os.minor(st.st_rdev)) == (rdev >> 8, rdev & 0xFF)


@pytest.mark.parametrize(
    "args",
    [[], ["n"], ["n", "c", "256", "1"], ["n", "c", "1", "-1"], ["n", "c", "1"], ["n", "p", "1", "2"],
     ["n", "q"], ["n", ""], ["-m", "u+q", "n", "p"], ["-x", "n", "p"]],
)
def test_mknod_usage(run, tmp_path, args):
    r = run("mknod", *args, cwd=tmp_path)
    assert r.status == 1 and "Usage: mknod [OPTIONS] NAME TYPE MAJOR MINOR\n" in r.stderr
    assert os.listdir(tmp_path) == []


def test_mknod_existing(run, tmp_path):
    write(tmp_path / "f", "keep")
    r = run("mknod", "f", "p", cwd=tmp_path)
    assert (r.status, r.stderr) == (1, "mknod: f: File exists\n")
    assert (tmp_path / "f").read_text() == "keep"


def whoami_as(uid):
    proc = subprocess.run(["whoami"], executable=executable(), capture_output=True, text=True,
                          user=uid)
    return proc.returncode, proc.stdout, proc.stderr


def test_whoami(run):
    import pwd

    assert whoami_as(0) == (0, pwd.getpwuid(0).pw_name + "\n", "")
    assert whoami_as(NOBODY) == (0, pwd.getpwuid(NOBODY).pw_name + "\n", "")
    assert whoami_as(54321) == (1, "", "whoami: unknown uid 54321\n")
    r = run("whoami", "x")
    assert r.status == 1 and "Usage: whoami \n" in r.stderr
