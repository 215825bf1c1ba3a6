"""cp: files, trees, links and special files, attributes, prompts, and the
cases where a copy would destroy its own source."""
import os
import shutil
import stat
import subprocess

import pytest

from scratch import open_tmp, run_unprivileged, tree, write  # noqa: F401

ODD = "blank name\nwith newline"


@pytest.fixture
def src(tmp_path):
    """a (a file), d/ (a small tree with awkward names), l -> a, dead -> nowhere."""
    write(tmp_path / "a", "data a\n")
    write(tmp_path / "d" / "f", "f\n")
    write(tmp_path / "d" / ODD, "odd\n")
    write(tmp_path / "d" / "sub" / "g", "g\n")
    os.symlink("a", tmp_path / "l")
    os.symlink("nowhere", tmp_path / "dead")
    os.symlink("../a", tmp_path / "d" / "up")
    return tmp_path


D_TREE = {"f": "f\n", ODD: "odd\n", "sub": "dir", "sub/g": "g\n", "up": "->../a"}
D_TREE_FOLLOWED = dict(D_TREE, up="data a\n")


@pytest.mark.parametrize(
    "args, setup, check, expected",
    [
        (["a", "b"], None, "b", "data a\n"),
        (["a", "e"], "e/", "e", {"a": "data a\n"}),
        (["a", "d/f", "e"], "e/", "e", {"a": "data a\n", "f": "f\n"}),
        (["-r", "d", "new"], None, "new", D_TREE_FOLLOWED),
        (["-R", "d/", "e"], "e/", "e/d", D_TREE_FOLLOWED),
        (["-a", "d", "new"], None, "new", D_TREE),
        (["-dr", "d", "new"], None, "new", D_TREE),
        (["l", "copy"], None, "copy", "data a\n"),
        (["-d", "l", "copy"], None, "copy", "->a"),
        (["-d", "dead", "copy"], None, "copy", "->nowhere"),
        (["a", "b"], "b=old", "b", "data a\n"),
        ([ODD.join(["d/", ""]), "x y"], None, "x y", "odd\n"),
    ],
)
def test_copies(run, src, args, setup, check, expected):
    if setup and setup.endswith("/"):
        os.mkdir(src / setup)
    elif setup:
        name, text = setup.split("=")
        write(src / name, text)
    r = run("cp", *args, cwd=src)
    assert (r.status, r.stderr) == (0, "")
    target = src / check
    if isinstance(expected, dict):
        assert tree(target) == expected
    elif expected.startswith("->"):
        assert os.readlink(target) == expected[2:]
    else:
        assert target.read_text() == expected
    assert (src / "a").read_text() == "data a\n"


@pytest.mark.parametrize(
    "args, setup, err",
    [
        # The copy would truncate its own source through a link or a second name.
        (["a", "l"], None, "cp: `a' and `l' are the same file\n"),
        (["a", "a"], None, "cp: `a' and `a' are the same file\n"),
        (["a", "hard"], "hard", "cp: `a' and `hard' are the same file\n"),
        (["-f", "a", "l"], None, "cp: `a' and `l' are the same file\n"),
        (["-df", "l", "a"], None, "cp: `l' and `a' are the same file\n"),
        (["-r", "d", "d/sub"], None, "cp: cannot copy a directory, `d', into itself, `d/sub/d'\n"),
        (["-r", "d", "d"], None, "cp: cannot copy a directory, `d', into itself, `d/d'\n"),
        (["-r", "d", "d/new/"], None, "cp: cannot copy a directory, `d', into itself, `d/new/'\n"),
        # A refused copy has no attributes to preserve, and no complaints about them.
        (["-rp", "d", "d/new"], None, "cp: cannot copy a directory, `d', into itself, `d/new'\n"),
        (["-rp", "d", "nodir/new"], None,
         "cp: cannot create directory `nodir/new': No such file or directory\n"),
        (["-r", ".", "x"], "d", "cp: cannot copy a directory, `.', into itself, `x'\n"),
        (["d", "x"], None, "cp: d: omitting directory\n"),
        (["missing", "x"], None, "cp: missing: No such file or directory\n"),
        (["-r", "d", "a"], None, "cp: unable to stat `a/d': Not a directory\n"),
        (["a", "d/f", "nodir"], None,
         "cp: unable to open `nodir/a': No such file or directory\n"
         "cp: unable to open `nodir/f': No such file or directory\n"),
        (["-d", "l", "d/f"], None, "cp: unable to remove `d/f': File exists\n"),
    ],
)
def test_refusals_leave_data_alone(run, src, args, setup, err):
    """setup: the name of a second hard link to a, or "d" to run in d."""
    cwd = src
    if setup == "d":
        cwd = src / "d"
    elif setup:
        os.link(src / "a", src / setup)
    before = tree(src)
    r = run("cp", *args, cwd=cwd)
    assert (r.status, r.stderr) == (1, err)
    assert tree(src) == before


@pytest.mark.parametrize("args", [[], ["a"], ["-r", "d"], ["-x", "a", "b"]])
def test_usage(run, src, args):
    r = run("cp", *args, cwd=src)
    assert r.status == 1
    assert "Usage: cp [OPTION]... SOURCE DEST\n" in r.stderr


@pytest.mark.parametrize("answer, expected", [("n\n", "old"), ("", "old"), ("  yes\n", "data a\n")])
def test_interactive(run, src, answer, expected):
    write(src / "b", "old")
    r = run("cp", "-i", "a", "b", input=answer, cwd=src)
    assert (r.status, r.stderr) == (0, "cp: overwrite `b'? \n")
    assert (src / "b").read_text() == expected


def test_preserve_status(run, src):
    os.chown(src / "a", 1234, 5678)
    os.chmod(src / "a", 0o4751)
    os.utime(src / "a", ns=(1_000_000_000_123_456_000, 1_100_000_000_654_321_000))
    os.chmod(src / "d" / "sub", 0o705)
    os.utime(src / "d" / "sub", (1000, 2000))
    r = run("cp", "-p", "a", "b", cwd=src)
    assert (r.status, r.stderr) == (0, "")
    st = os.stat(src / "b")
    assert (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid) == (0o4751, 1234, 5678)
    assert (st.st_atime_ns, st.st_mtime_ns) == (1_000_000_000_123_456_000, 1_100_000_000_654_321_000)
    r = run("cp", "-a", "d", "e", cwd=src)
    assert (r.status, r.stderr) == (0, "")
    st = os.stat(src / "e" / "sub")
    assert (stat.S_IMODE(st.st_mode), st.st_mtime) == (0o705, 2000)


def test_modes_without_preserve(run, src):
    """A new file gets the source's mode; a directory of mode 0500 is made
    writable while it is filled and set to its mode (minus the umask) after."""
    os.chmod(src / "a", 0o750)
    os.chmod(src / "d" / "sub", 0o500)
    os.mkdir(src / "e")
    r = run("cp", "-r", "a", "d", "e", cwd=src)
    assert (r.status, r.stderr) == (0, "")
    assert stat.S_IMODE(os.stat(src / "e" / "a").st_mode) == 0o750
    assert stat.S_IMODE(os.stat(src / "e" / "d" / "sub").st_mode) == 0o500
    assert (src / "e" / "d" / "sub" / "g").read_text() == "g\n"


def test_special_files(run, src):
    os.mkfifo(src / "d" / "fifo", 0o640)
    os.mknod(src / "d" / "null", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    os.mknod(src / "d" / "blk", 0o600 | stat.S_IFBLK, os.makedev(7, 200))
    r = run("cp", "-r", "d", "new", cwd=src)
    assert (r.status, r.stderr) == (0, "")
    fifo, null, blk = (os.lstat(src / "new" / n) for n in ("fifo", "null", "blk"))
    assert stat.S_ISFIFO(fifo.st_mode) and stat.S_IMODE(fifo.st_mode) == 0o640
    assert stat.S_ISCHR(null.st_mode) and null.st_rdev == os.makedev(1, 3)
    assert stat.S_ISBLK(blk.st_mode) and blk.st_rdev == os.makedev(7, 200)
    # A node in the way is replaced only with -f.
    r = run("cp", "d/fifo", "a", cwd=src)
    assert (r.status, r.stderr) == (1, "cp: unable to remove `a': File exists\n")
    r = run("cp", "-f", "d/fifo", "a", cwd=src)
    assert r.status == 0 and stat.S_ISFIFO(os.lstat(src / "a").st_mode)


def test_read_only_destination_and_force(open_tmp):
    write(f"{open_tmp}/a", "new\n")
    write(f"{open_tmp}/b", "old\n", mode=0o444)
    os.chown(f"{open_tmp}/a", 65534, 65534)
    os.chown(f"{open_tmp}/b", 65534, 65534)
    r = run_unprivileged("cp", "a", "b", cwd=open_tmp)
    assert (r.status, r.stderr) == (1, "cp: unable to open `b': Permission denied\n")
    assert open(f"{open_tmp}/b").read() == "old\n"
    r = run_unprivileged("cp", "-f", "a", "b", cwd=open_tmp)
    assert (r.status, r.stderr) == (0, "")
    assert open(f"{open_tmp}/b").read() == "new\n"
    assert stat.S_IMODE(os.stat(f"{open_tmp}/b").st_mode) == 0o644


def test_unreadable_parts_of_a_tree(open_tmp):
    """An unreadable file or directory is reported; the rest is copied."""
    write(f"{open_tmp}/t/ok", "ok\n")
    write(f"{open_tmp}/t/secret", "x", mode=0o000)
    os.makedirs(f"{open_tmp}/t/closed")
    os.chmod(f"{open_tmp}/t/closed", 0o300)
    r = run_unprivileged("cp", "-r", "t", "u", cwd=open_tmp)
    assert r.status == 1
    assert sorted(r.stderr.splitlines()) == [
        "cp: unable to open `t/secret': Permission denied",
        "cp: unable to open directory `t/closed': Permission denied",
    ]
    assert open(f"{open_tmp}/u/ok").read() == "ok\n"


def test_full_device(run, src):
    r = run("cp", "a", "/dev/full", cwd=src)
    assert r.status == 1
    assert r.stderr == "cp: Write Error: No space left on device\n"


@pytest.mark.skipif(not shutil.which("unshare"), reason="needs unshare")
def test_full_file_system(bindir, tmp_path):
    """A tree that does not fit: failure reported, status 1, source intact."""
    write(tmp_path / "src" / "small", "s\n")
    write(tmp_path / "src" / "big", "x" * 300_000)
    os.mkdir(tmp_path / "mnt")
    script = 'mount -t tmpfs -o size=128k none "$1" && exec "$2" -r "$3" "$1/copy"'
    r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", str(tmp_path / "mnt"),
                        str(bindir / "cp"), str(tmp_path / "src")], capture_output=True, text=True)
    if "mount" in r.stderr and "permission" in r.stderr.lower():
        pytest.skip("cannot mount a tmpfs here")
    assert r.returncode == 1
    assert "cp: Write Error: No space left on device\n" in r.stderr
    assert len((tmp_path / "src" / "big").read_text()) == 300_000


@pytest.mark.parametrize("source", ["big", "/proc/self/mounts"])
def test_contents_arrive_whole(run, src, source):
    """Large files, and files that claim size 0 (/proc), are copied to the end."""
    (src / "big").write_bytes(os.urandom(3 << 20) + b"tail")
    r = run("cp", source, "copy", cwd=src)
    assert (r.status, r.stderr) == (0, "")
    if source == "big":
        assert (src / "copy").read_bytes() == (src / "big").read_bytes()
    else:
        assert b" / " in (src / "copy").read_bytes()


def test_archive_copy_matches_gnu(run, src):
    """cp -a keeps links, modes and times as GNU cp -a does."""
    os.chmod(src / "d" / "f", 0o640)
    os.utime(src / "d" / "sub", (1000, 2000))
    os.mkfifo(src / "d" / "fifo")
    r = run("cp", "-a", "d", "ours", cwd=src)
    assert (r.status, r.stderr) == (0, "")
    subprocess.run(["/usr/bin/cp", "-a", "d", "gnu"], cwd=src, check=True)

    def attributes(root):
        out = {}
        for name in tree(root):
            st = os.lstat(os.path.join(root, name))
            out[name] = (st.st_mode, st.st_uid, st.st_gid,
                         None if stat.S_ISLNK(st.st_mode) else st.st_mtime_ns)
        return out

    assert tree(src / "ours") == tree(src / "gnu")
    assert attributes(src / "ours") == attributes(src / "gnu")


def test_followed_link_leading_back_into_the_copy(run, tmp_path):
    """s/up leads to the directory that will hold the copy: followed, it
    would copy the copy into itself. It is refused; the rest is copied."""
    write(tmp_path / "s" / "f", "f")
    os.symlink("..", tmp_path / "s" / "up")
    r = run("cp", "-r", "s", "copy", cwd=tmp_path)
    assert r.status == 1
    assert r.stderr == "cp: cannot copy a directory, `s/up', into itself, `copy/up'\n"
    assert tree(tmp_path / "copy") == {"f": "f"}
