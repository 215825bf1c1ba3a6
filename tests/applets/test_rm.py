"""rm: files, trees, dot names, forcing and prompting."""
import os
import pty
import shutil
import subprocess

import pytest

from conftest import executable
from scratch import open_tmp, run_unprivileged, tree, write  # noqa: F401

ODD = "blank name\nwith newline"


@pytest.fixture
def src(tmp_path):
    write(tmp_path / "a", "a")
    write(tmp_path / ODD, "odd")
    write(tmp_path / "d" / "f", "f")
    write(tmp_path / "d" / "sub" / "g", "g")
    os.symlink("d", tmp_path / "ld")
    os.symlink("nowhere", tmp_path / "dead")
    return tmp_path


@pytest.mark.parametrize(
    "args, status, err, gone",
    [
        (["a", ODD], 0, "", ["a", ODD]),
        (["dead", "ld"], 0, "", ["dead", "ld"]),
        (["-r", "d/"], 0, "", ["d"]),
        (["-R", "d", "a"], 0, "", ["d", "a"]),
        (["-r", "ld"], 0, "", ["ld"]),  # the link, not the tree it names
        (["-f", "missing", "a"], 0, "", ["a"]),
        (["missing", "a"], 1, "rm: cannot remove `missing': No such file or directory\n", ["a"]),
        (["d"], 1, "rm: d: is a directory\n", []),
        (["-r", "d/..", "d/sub/.", "."], 1, "rm: cannot remove `.' or `..'\n" * 3, []),
        (["-rf", "d/sub/../"], 1, "rm: cannot remove `.' or `..'\n", []),
        (["-f"], 0, "", []),
        (["--", "a"], 0, "", ["a"]),
    ],
)
def test_rm(run, src, args, status, err, gone):
    before = tree(src)
    r = run("rm", *args, cwd=src)
    assert (r.status, r.stderr) == (status, err)
    expected = {k: v for k, v in before.items() if k.split("/")[0] not in gone}
    assert tree(src) == expected


@pytest.mark.parametrize("args", [[], ["-fi"], ["-x", "a"]])
def test_usage(run, src, args):
    r = run("rm", *args, cwd=src)
    assert r.status == 1 and "Usage: rm [OPTION]... FILE...\n" in r.stderr


D = {"d", "d/e", "d/e/f"}


@pytest.mark.parametrize(
    "args, answers, prompts, left",
    [
        (["-i", "a"], "n\n", "rm: remove `a'? ", {"a"} | D),
        (["-i", "a"], "y\n", "rm: remove `a'? ", D),
        (["-fi", "a"], "n\n", "rm: remove `a'? ", {"a"} | D),  # the later of -f and -i wins
        (["-if", "a"], "", "", D),
        (["-ri", "d"], "y\ny\ny\ny\ny\n",
         "rm: descend into directory `d'? rm: descend into directory `d/e'? rm: remove `d/e/f'? "
         "rm: remove directory `d/e'? rm: remove directory `d'? ", {"a"}),
        (["-ri", "d"], "y\nn\nn\n",
         "rm: descend into directory `d'? rm: descend into directory `d/e'? "
         "rm: remove directory `d'? ", {"a"} | D),
    ],
)
def test_prompts(run, tmp_path, args, answers, prompts, left):
    """One entry per directory level, so that the dialogue has a fixed order."""
    write(tmp_path / "a", "a")
    write(tmp_path / "d" / "e" / "f", "f")
    r = run("rm", *args, input=answers, cwd=tmp_path)
    assert (r.status, r.stderr) == (0, prompts)
    assert set(tree(tmp_path)) == left


def test_deep_tree(run, tmp_path):
    """Deeper than the number of descriptors a process may hold: copied,
    changed and removed whole."""
    path = "x"
    os.mkdir(tmp_path / path)
    for _ in range(1100):
        path += "/x"
        os.mkdir(tmp_path / path)
    write(tmp_path / path / "leaf", "leaf")
    for argv in (["cp", "-r", "x", "y"], ["chmod", "-R", "go-rx", "y"], ["rm", "-r", "x", "y"]):
        r = run(*argv, cwd=tmp_path)
        assert (r.status, r.stderr) == (0, ""), argv
        if argv[0] == "cp":
            assert (tmp_path / path.replace("x", "y", 1) / "leaf").read_text() == "leaf"
        if argv[0] == "chmod":
            assert os.stat(tmp_path / path.replace("x", "y", 1)).st_mode & 0o777 == 0o700
    assert os.listdir(tmp_path) == []


def test_read_only_directory(open_tmp):
    write(f"{open_tmp}/d/f", "f")
    write(f"{open_tmp}/d/sub/g", "g")
    for p in ("d", "d/f", "d/sub", "d/sub/g"):
        os.chown(f"{open_tmp}/{p}", 65534, 65534)
    os.chmod(f"{open_tmp}/d/sub", 0o555)
    r = run_unprivileged("rm", "-rf", "d", cwd=open_tmp)
    assert r.status == 1
    assert r.stderr == ("rm: unable to remove `d/sub/g': Permission denied\n"
                        "rm: unable to remove `d/sub': Directory not empty\n"
                        "rm: unable to remove `d': Directory not empty\n")
    assert tree(open_tmp) == {"d": "dir", "d/sub": "dir", "d/sub/g": "g"}


def test_write_protected_file_asks_at_a_terminal(open_tmp):
    write(f"{open_tmp}/ro", "x", mode=0o444)
    write(f"{open_tmp}/ro2", "x", mode=0o444)
    for p in ("ro", "ro2"):
        os.chown(f"{open_tmp}/{p}", 65534, 65534)
    # Not at a terminal: removed without a question.
    r = run_unprivileged("rm", "ro2", cwd=open_tmp)
    assert (r.status, r.stderr) == (0, "")
    master, slave = pty.openpty()
    os.write(master, b"n\n")
    r = run_unprivileged("rm", "ro", cwd=open_tmp, stdin=slave)
    os.close(slave)
    os.close(master)
    assert (r.status, r.stderr) == (0, "rm: remove `ro'? ")
    assert os.path.exists(f"{open_tmp}/ro")


def chroot_with_executable(root):
    """A tree holding only the executable (and the libraries it loads), so
    that a removal of "/" inside it could only ever empty the tree."""
    exe = executable()
    shutil.copy(exe, root / "zelkova")
    (root / "proc").mkdir()
    libs = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
    for path in {w for w in libs.split() if w.startswith("/")}:
        (root / path.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, root / path.lstrip("/"))


def chroot_env():
    """The sanitizer settings, but reports on standard error: the log
    directory is not inside the tree."""
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = ":".join(o for o in os.environ[name].split(":") if not o.startswith("log_path="))
    return env


@pytest.mark.needs_native_kernel(reason="runs the executable in a chroot, where the emulator is not")
@pytest.mark.skipif(os.geteuid() != 0, reason="chroot needs root")
@pytest.mark.parametrize(
    "args, err",
    [
        (["-r", "/"], "rm: it is dangerous to operate recursively on `/'\n"),
        (["-rf", "/"], "rm: it is dangerous to operate recursively on `/'\n"),
        (["-rf", "//"], "rm: it is dangerous to operate recursively on `/'\n"),
        (["-rf", "/", "/victim"], "rm: it is dangerous to operate recursively on `/'\n"),
        (["-rf", "/keep/.."], "rm: cannot remove `.' or `..'\n"),
        (["-rf", "/keep/../."], "rm: cannot remove `.' or `..'\n"),
    ],
)
def test_root_is_never_removed_recursively(tmp_path, args, err):
    # A private /proc for the sanitizers of a checked build, in a mount
    # namespace of its own.
    chroot = ["unshare", "--mount", "--fork", "--pid", f"--mount-proc={tmp_path / 'root' / 'proc'}",
              shutil.which("chroot") or "/usr/sbin/chroot"]
    root = tmp_path / "root"
    write(root / "keep" / "file", "kept")
    write(root / "victim" / "file", "gone")
    chroot_with_executable(root)
    os.symlink("/", root / "to_root")
    proc = subprocess.run([*chroot, str(root), "/zelkova", "rm", *args], capture_output=True, text=True,
                          env=chroot_env(), timeout=30)
    assert (proc.returncode, proc.stderr) == (1, err)
    assert (root / "keep" / "file").read_text() == "kept"
    assert (root / "victim").exists() == ("/victim" not in args)
    # A symbolic link to the root is removed as the link it is.
    proc = subprocess.run([*chroot, str(root), "/zelkova", "rm", "-rf", "/to_root"], capture_output=True,
                          env=chroot_env(), timeout=30)
    assert proc.returncode == 0 and not os.path.lexists(root / "to_root")
    assert (root / "keep" / "file").exists()
