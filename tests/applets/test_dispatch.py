"""Dispatch: the applet is chosen by the name the program runs under, or by
the first argument when it runs as zelkova or under an unknown name."""
import os
import subprocess

import pytest

from conftest import executable

BANNER_START = "Zelkova v1.00 ("


def run_as(argv0, *args, cols=None):
    env = {"PATH": "/usr/bin:/bin"}
    proc = subprocess.run([argv0, *args], executable=executable(), capture_output=True, env=env)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


@pytest.mark.parametrize(
    "argv0, args, status, err_has",
    [
        ("zelkova", [], 0, "Currently defined functions:\n"),
        ("frob", [], 0, "Currently defined functions:\n"),
        ("/some/dir/", [], 0, "Currently defined functions:\n"),
        ("zelkova", ["--help"], 0, "Currently defined functions:\n"),
        ("zelkova", ["--help", "frob"], 0, "Currently defined functions:\n"),
        ("zelkova", ["zelkova", "true"], 0, "Currently defined functions:\n"),
        ("zelkova", ["--help", "true"], 1, "\n\nUsage: true \n\nReturn an exit code of TRUE (0).\n\n"),
        ("true", ["--help"], 1, "Usage: true "),
        ("zelkova", ["frob"], 1, "frob: applet not found\n"),
        ("zelkova", ["/x/-frob"], 1, "-frob: applet not found\n"),
        ("zelkova", ["true"], 0, ""),
        ("zelkova", ["false"], 1, ""),
        ("frob", ["false", "x"], 1, ""),
        ("/bin/false", [], 1, ""),
        ("-false", [], 1, ""),
        ("-/bin/false", [], 1, ""),
        ("zelkova", ["-/bin/false"], 1, ""),
        ("true", ["x", "--help"], 0, ""),
    ],
)
def test_dispatch(argv0, args, status, err_has):
    rc, out, err = run_as(argv0, *args)
    assert rc == status
    assert out == ""
    assert err_has in err
    if not err_has:
        assert err == ""


def test_no_help_text():
    rc, _, err = run_as("zelkova", "--help", "zelkova")
    assert rc == 1
    assert err.startswith(BANNER_START)
    assert err.endswith(" multi-call binary\n\nNo help available.\n\n")


def test_banner_and_listing_layout():
    rc, _, err = run_as("zelkova")
    assert rc == 0
    first, rest = err.split("\n", 1)
    assert first.startswith(BANNER_START) and first.endswith(") multi-call binary")
    stamp = first[len(BANNER_START):-len(") multi-call binary")]
    assert len(stamp) == len("2012.10.08-01:39+0000") and stamp.endswith("+0000")
    assert rest.startswith("\nUsage: zelkova [function] [arguments]...\n   or: [function] [arguments]...\n\n")
    listing = err.split("Currently defined functions:\n", 1)[1]
    assert listing.endswith("\n\n")
    names = [n for line in listing.strip("\n").split(",\n") for n in line.lstrip("\t").split(", ")]
    assert names == sorted(names) and "true" in names and "zelkova" in names


def test_listing_breaks_lines_by_terminal_width():
    """On a 40-column terminal the limit is 20: each line ends after the
    first name that takes its count past 20."""
    from pty_driver import open_pty

    master, slave = open_pty(40, 24)
    proc = subprocess.run(["zelkova"], executable=executable(), stdin=slave, capture_output=True)
    os.close(slave)
    os.close(master)
    listing = proc.stderr.decode().split("Currently defined functions:\n", 1)[1].rstrip("\n")
    lines = listing.split("\n")
    names = [n for line in lines for n in line.strip("\t,").split(", ")]
    # Recompute the expected breaks with the rule itself.
    expected, count, line = [], 0, []
    for i, name in enumerate(names):
        count += len(name) + (1 if count == 0 else 2)
        line.append(name)
        if count > 20 and i + 1 < len(names):
            expected.append("\t" + ", ".join(line) + ",")
            count, line = 0, []
    expected.append("\t" + ", ".join(line))
    assert lines == expected


@pytest.mark.needs_native_kernel(
    reason="/proc/PID/cmdline of an emulated process shows the emulator's arguments"
)
def test_argument_shift_rewrites_command_line():
    """frob zelkova x: frob is unknown, so zelkova runs, shifts the arguments
    in place and, arriving in zelkova a second time, lists. With standard
    error a full pipe the listing blocks, and the command line can be read
    from /proc while the process waits: it now begins with the applet name
    and the freed tail holds zero bytes."""
    import fcntl
    import time

    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, 0)
    proc = subprocess.Popen(["frob", "zelkova", "x"], executable=executable(), stderr=w)
    os.close(w)
    try:
        deadline = time.time() + 20
        cmdline = b""
        while time.time() < deadline:
            cmdline = open(f"/proc/{proc.pid}/cmdline", "rb").read()
            if cmdline.startswith(b"zelkova"):
                break
            time.sleep(0.02)
        assert cmdline == b"zelkova\0x\0" + b"\0" * len("frob\0")
    finally:
        while os.read(r, 65536):
            pass
        proc.wait()
        os.close(r)
    assert proc.returncode == 0


@pytest.mark.parametrize(
    "applet, args, usage_of",
    [
        ("cat", ["-z"], "cat"),          # unknown option
        ("tftp", ["-g", "-l"], "tftp"),  # missing option argument
        ("sleep", ["12x"], "sleep"),     # malformed number
        ("sleep", ["-1"], "sleep"),      # negative for an unsigned parser
        ("sleep", ["4294967296"], "sleep"),  # out of range
    ],
)
def test_bad_options_and_numbers_show_usage(run, applet, args, usage_of):
    r = run(applet, *args)
    assert r.status == 1 and r.stdout == ""
    assert f"\n\nUsage: {usage_of} " in r.stderr


@pytest.mark.parametrize("applet, args", [("echo", ["hi"]), ("uname", []), ("pwd", [])])
def test_full_standard_output_fails(bindir, applet, args):
    with open("/dev/full", "w") as full:
        proc = subprocess.run([str(bindir / applet), *args], stdout=full, stderr=subprocess.PIPE)
    assert proc.returncode == 1


def test_stack_is_not_executable():
    """The program header PT_GNU_STACK must not ask for an executable stack
    (a static link against objects without a stack note does)."""
    with open(executable(), "rb") as f:
        elf = f.read(1 << 20)
    wide, order = elf[4] == 2, "little" if elf[5] == 1 else "big"
    number = lambda at, size: int.from_bytes(elf[at:at + size], order)
    table, entry, count = (number(32, 8), number(54, 2), number(56, 2)) if wide else \
        (number(28, 4), number(42, 2), number(44, 2))
    flags_at = 4 if wide else 24
    stacks = [number(table + i * entry + flags_at, 4) for i in range(count)
              if number(table + i * entry, 4) == 0x6474E551]
    assert stacks and not stacks[0] & 1  # PF_X
