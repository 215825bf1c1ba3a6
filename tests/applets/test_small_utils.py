"""basename, dirname, pwd, sleep, tty, uname, env, true and false. The
ones that report on the system are checked against what Python sees."""
import os
import pty
import signal
import subprocess
import time

import pytest

from conftest import emulated, executable


@pytest.mark.parametrize(
    "applet, args, out",
    [
        ("basename", ["/usr/lib/"], "lib\n"),
        ("basename", ["a.txt", ".txt"], "a\n"),
        ("basename", [".txt", ".txt"], ".txt\n"),
        ("basename", ["///"], "/\n"),
        ("basename", ["dir/a b.c", "c"], "a b.\n"),
        ("basename", ["", ""], "\n"),
        ("dirname", ["/usr/lib"], "/usr\n"),
        ("dirname", ["/usr/lib//"], "/usr\n"),
        ("dirname", ["file"], ".\n"),
        ("dirname", ["/"], "/\n"),
        ("dirname", ["a/b c/d"], "a/b c\n"),
        ("uname", ["-rs"], "{sysname} {release}\n"),
        ("uname", [], "{sysname}\n"),
        ("uname", ["-m", "-n"], "{nodename} {machine}\n"),
        ("uname", ["-p", "-v"], "{version} unknown\n"),
        ("uname", ["-a"], "{sysname} {nodename} {release} {version} {machine} unknown\n"),
        ("uname", ["-s", "-a"], "{sysname} {nodename} {release} {version} {machine} unknown\n"),
        ("true", ["x", "-y"], ""),
    ],
)
def test_prints(run, applet, args, out):
    r = run(applet, *args)
    u = os.uname()
    # An emulated processor is the one the emulator reports.
    machine = "mips" if emulated() else u.machine
    expected = out.format(sysname=u.sysname, nodename=u.nodename, release=u.release,
                          version=u.version, machine=machine)
    assert (r.status, r.stdout, r.stderr) == (0, expected, "")
    if applet in ("basename", "dirname"):  # POSIX rules: GNU agrees
        gnu = subprocess.run([f"/usr/bin/{applet}", *args], capture_output=True, text=True)
        assert gnu.stdout == expected


@pytest.mark.parametrize(
    "applet, args, usage",
    [
        ("basename", [], "FILE [SUFFIX]"),
        ("basename", ["a", "b", "c"], "FILE [SUFFIX]"),
        ("dirname", [], "FILENAME"),
        ("dirname", ["a", "b"], "FILENAME"),
        ("uname", ["x"], "[OPTION]..."),
        ("uname", ["-x"], "[OPTION]..."),
        ("sleep", [], "[N]..."),
        ("sleep", ["1x"], "[N]..."),
        ("sleep", ["-1"], "[N]..."),
        ("sleep", ["0.5"], "[N]..."),
        ("sleep", ["1mm"], "[N]..."),
        ("sleep", ["4294967295", "1"], "[N]..."),
        ("env", ["-x"], "[-iu] [-] [name=value]... [command]"),
    ],
)
def test_usage_errors(run, applet, args, usage):
    r = run(applet, *args)
    assert r.status == 1
    assert f"\n\nUsage: {applet} {usage}\n" in r.stderr


def test_false(run):
    assert run("false", "--", "x").status == 1


def test_pwd(run, tmp_path):
    (tmp_path / "a b").mkdir()
    os.symlink("a b", tmp_path / "link")
    r = run("pwd", "ignored", cwd=tmp_path / "link")
    assert (r.status, r.stdout) == (0, f"{os.path.realpath(tmp_path)}/a b\n")


def test_pwd_of_removed_directory(bindir, tmp_path):
    (tmp_path / "gone").mkdir()
    proc = subprocess.run(["sh", "-c", 'cd gone && rmdir ../gone && exec "$0"', str(bindir / "pwd")],
                          cwd=tmp_path, capture_output=True, text=True)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr == "pwd: getcwd(): No such file or directory\n"


@pytest.mark.parametrize("args, seconds", [(["0"], 0), (["0s", "0m", "0h", "0d"], 0), (["1"], 1)])
def test_sleep(run, args, seconds):
    start = time.monotonic()
    r = run("sleep", *args)
    took = time.monotonic() - start
    assert (r.status, r.stderr) == (0, "")
    assert seconds <= took < seconds + 0.9


def test_sleep_adds_suffixed_operands():
    """1m 30 is ninety seconds: still asleep after a moment, ended by SIGTERM."""
    proc = subprocess.Popen(["sleep", "1m", "30"], executable=executable())
    time.sleep(0.2)
    assert proc.poll() is None
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(5) == -signal.SIGTERM


@pytest.mark.parametrize(
    "args, status, out, err",
    [
        ([], 1, "not a tty\n", ""),
        (["-s"], 1, "", ""),
        (["extra"], 1, "not a tty\n", "tty: ignoring all arguments"),
        (["-x"], 2, "", "Usage: tty \n"),
    ],
)
def test_tty_without_terminal(run, args, status, out, err):
    r = run("tty", *args, input="")
    assert (r.status, r.stdout) == (status, out)
    assert err in r.stderr and (err or r.stderr == "")


@pytest.mark.parametrize("args, shows", [([], True), (["-s"], False)])
def test_tty_on_terminal(args, shows):
    master, slave = pty.openpty()
    proc = subprocess.run(["tty", *args], executable=executable(), stdin=slave, capture_output=True)
    name = os.ttyname(slave)
    os.close(slave)
    os.close(master)
    assert proc.returncode == 0
    assert proc.stdout.decode() == (name + "\n" if shows else "")


def test_tty_write_error_exits_2():
    master, slave = pty.openpty()
    with open("/dev/full", "w") as full:
        proc = subprocess.run(["tty"], executable=executable(), stdin=slave, stdout=full)
    os.close(slave)
    os.close(master)
    assert proc.returncode == 2


@pytest.mark.parametrize(
    "args, status, out",
    [
        (["-i"], 0, ""),
        (["-"], 0, ""),
        (["-i", "A=1", "B=x=y"], 0, "A=1\nB=x=y\n"),
        (["--ignore-environment", "A=1"], 0, "A=1\n"),
        (["-", "A=1", "sh", "-c", "echo $A; echo ${KEEP-unset}"], 0, "1\nunset\n"),
        (["A=2", "sh", "-c", "echo $A $KEEP"], 0, "2 kept\n"),
        (["-u", "KEEP", "-u", "OTHER", "sh", "-c", "echo ${KEEP-unset} ${OTHER-gone}"], 0, "unset gone\n"),
        (["--unset=KEEP", "sh", "-c", "echo ${KEEP-unset}"], 0, "unset\n"),
        (["-i", "sh", "-c", "exit 3"], 3, ""),
        (["sh", "-c", "echo $0 $1", "-i", "x"], 0, "-i x\n"),
    ],
)
def test_env(run, args, status, out):
    r = run("env", *args, env={"KEEP": "kept", "OTHER": "o"})
    assert (r.status, r.stdout, r.stderr) == (status, out, "")


def test_env_prints_environment(run):
    r = run("env", "-u", "OTHER", "NEW=n", env={"KEEP": "kept", "OTHER": "o"})
    lines = r.stdout.splitlines()
    assert r.status == 0
    assert "KEEP=kept" in lines and "NEW=n" in lines and not any(x.startswith("OTHER=") for x in lines)


@pytest.mark.parametrize(
    "command, status, err",
    [
        ("nonexistent-command", 127, "env: nonexistent-command: No such file or directory\n"),
        ("./plain", 126, "env: ./plain: Permission denied\n"),
    ],
)
def test_env_cannot_run(run, tmp_path, command, status, err):
    (tmp_path / "plain").write_text("not a program")
    r = run("env", command, cwd=tmp_path)
    assert (r.status, r.stderr) == (status, err)
