"""klogd and dmesg against the real kernel message buffer (skipped where
the sandbox does not let us read it); klogd feeds a syslogd in a private
world (see syslog_ns.py)."""
import ctypes
import fcntl
import os
import re
import signal
import subprocess
import uuid

import pytest

from syslog_ns import LogWorld, split_line, wait_lines


def kernel_buffer_readable():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.klogctl(10, None, 0) < 0:  # the buffer's size: needs the right to read it
        return os.strerror(ctypes.get_errno())
    try:
        with open("/dev/kmsg", "w"):
            pass
    except OSError as e:
        return f"/dev/kmsg: {e.strerror}"
    return None


REASON = kernel_buffer_readable()
pytestmark = pytest.mark.skipif(REASON is not None, reason=f"kernel message buffer not usable here: {REASON}")


def kernel_says(text):
    """One kernel record; its newline ends it, so that readers see it now."""
    with open("/dev/kmsg", "w") as f:
        f.write(text + "\n")


def test_dmesg_prints_without_prefixes(run):
    marker = f"zelkova-dmesg-{uuid.uuid4().hex}"
    kernel_says(f"<6>{marker}")
    res = run("dmesg")
    assert res.status == 0 and res.stdout.endswith("\n")
    ours = res.stdout.splitlines()
    assert not any(re.match(r"<[0-9]+>", l) for l in ours)
    # util-linux reading the same buffer through the same call, prefixes kept
    raw = subprocess.run(["/usr/bin/dmesg", "-r", "-S"], capture_output=True, text=True).stdout.splitlines()
    expected = [re.sub(r"^<[0-9]+>", "", l) for l in raw if marker in l]
    assert [l for l in ours if marker in l] == expected and len(expected) == 1


def test_dmesg_small_buffer_holds_the_newest(run):
    marker = f"zelkova-small-{uuid.uuid4().hex}"
    kernel_says(f"<6>{marker}")
    res = run("dmesg", "-s", "4096")
    # the kernel log is the machine's: other programs may add lines after ours
    assert res.status == 0 and len(res.out) <= 4097 and marker in res.stdout


def test_dmesg_console_level_set_to_its_current_value(run):
    with open("/proc/sys/kernel/printk") as f:
        level = f.read().split()[0]
    assert run("dmesg", "-n", level).status == 0
    with open("/proc/sys/kernel/printk") as f:
        assert f.read().split()[0] == level


@pytest.mark.parametrize(
    "args",
    # -c then -n: the later -n decides, so its bad level stops dmesg before any read
    [["-s", "4095"], ["-s", "524289"], ["-n", "11"], ["-c", "-n", "11"], ["-n", "x"], ["extra"]],
)
def test_dmesg_bad_arguments(run, args):
    res = run("dmesg", *args)
    assert res.status == 1 and "Usage: dmesg" in res.stderr


@pytest.mark.parametrize("level", ["0", "9", "12", "x"])
def test_klogd_bad_console_level(run, level):
    res = run("klogd", "-n", "-c", level)
    assert res.status == 1 and "Usage: klogd" in res.stderr


@pytest.fixture
def kernel_reader_lock():
    """Kernel reads by klogd take messages from one queue for the whole
    machine, so two klogd tests (say a sanitizer run beside a plain one)
    must not run at once."""
    with open("/tmp/zelkova-klogd-test.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def test_klogd_feeds_syslogd(bindir, tmp_path, kernel_reader_lock):
    if os.geteuid() != 0:
        pytest.skip("private namespaces need root")
    world = LogWorld(tmp_path, bindir)
    try:
        messages = world.log / "messages"
        world.start_syslogd()
        klogd = world.popen("klogd", "-n")
        lines = wait_lines(messages, lambda l: "klogd started" in l)
        started = [split_line(l)[1] for l in lines if "klogd started" in l]
        assert started and started[0].startswith("kern.notice kernel: klogd started: Zelkova v1.00 (")
        marker = f"zelkova-klogd-{uuid.uuid4().hex}"
        kernel_says(f"<4>{marker}")
        lines = wait_lines(messages, lambda l: marker in l)
        got = [split_line(l)[1] for l in lines if marker in l]
        # Written from user space, so the kernel gives it the user facility.
        assert len(got) == 1 and re.fullmatch(r"user\.warn kernel: (\[ *[0-9.]+\] )?" + marker, got[0])
        klogd.send_signal(signal.SIGTERM)
        assert klogd.wait(timeout=10) == 0
        lines = wait_lines(messages, lambda l: "Kernel log daemon exiting." in l)
        assert "kern.notice kernel: Kernel log daemon exiting." in [split_line(l)[1] for l in lines]
    finally:
        world.close()
