"""The shared log ring: syslogd -C writes it, logread and a second reader
written from the layout alone (ring_tool.py) read it back, through
wrap-around, following, a reader killed inside its semaphore, and the
permissions that keep other users from rewriting the log."""
import os
import select
import signal
import sys
import time
from pathlib import Path

import pytest

from conftest import executable
from syslog_ns import LogWorld, deadline_loop, split_line

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="private namespaces need root")

TOOL = str(Path(__file__).with_name("ring_tool.py"))
KEY = 0x414E4547


@pytest.fixture
def world(bindir, tmp_path):
    w = LogWorld(tmp_path, bindir)
    yield w
    w.close()


def tool(world, *args, user=None):
    prefix = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if user else []
    argv = [*prefix, sys.executable, TOOL, *args]
    return world.run(argv[0], *argv[1:])


def logread(world, *args, user=None):
    if user:  # as "zelkova logread": the test's link directory is root's alone
        return world.run("/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         executable(), "logread", *args)
    return world.run("logread", *args)


def ring_lines(world, reader=None):
    """The ring's lines as logread prints them, checked against the second
    reader (the ring must be still); or as the reader given prints them."""
    res = (reader or logread)(world)
    assert res.returncode == 0, res.stderr
    if not reader:
        assert tool(world, "read").stdout == res.stdout
    return res.stdout.decode(errors="replace").splitlines()


def wait_ring(world, predicate):
    lines = []
    for _ in deadline_loop():
        lines = ring_lines(world)
        if predicate(lines):
            break
    return lines


def ipc_entry(world, kind):
    """Fields of our key's entry in /proc/sysvipc/<kind>, or None."""
    text = world.run("/bin/cat", f"/proc/sysvipc/{kind}").stdout.decode()
    for line in text.splitlines()[1:]:
        fields = line.split()
        if int(fields[0]) == KEY:
            return fields
    return None


def test_lines_read_back_by_both_readers(world):
    world.start_syslogd("-C")
    world.run("logger", "-t", "tg", "first")
    world.send(b"<30>Jan  2 03:04:05 second")
    lines = wait_ring(world, lambda l: len(l) == 3)
    bodies = [split_line(l)[1] for l in lines]
    assert bodies[0].startswith("syslog.emerg QL730421  started: Zelkova v1.00 (")
    assert bodies[1:] == ["user.notice tg: first", "daemon.info second"]
    assert lines[2].startswith("Jan  2 03:04:05 ")
    assert not (world.log / "messages").exists()


@pytest.mark.parametrize("option, data_size", [("-C", 16368), ("-C2", 16368), ("-C4", 4080), ("-C64", 65520)])
def test_ring_sizes(world, option, data_size):
    world.start_syslogd(option)
    for _ in deadline_loop():
        res = tool(world, "header")
        if res.returncode == 0:
            break
    assert res.stdout.split()[0] == str(data_size).encode()


def test_smallest_ring_wraps_and_stays_whole(world):
    """Messages of many lengths go round the 4 KiB ring many times; at any
    moment both readers see a run of the newest lines, each whole, in order."""
    world.start_syslogd("-C4")
    sent = []

    def check_run(reader):
        got = [split_line(l)[1].split(" ", 1)[1] for l in ring_lines(world, reader) if "QL730421" not in l]
        if got:
            start = sent.index(got[0])
            assert got == sent[start:start + len(got)]
        return got

    for i in range(300):
        text = f"m{i:03d} " + "x" * (i * 37 % 200)
        sent.append(text)
        world.send(b"<13>" + text.encode())
        if i % 5 == 4:
            check_run(logread if i % 2 else lambda w: tool(w, "read"))
    for _ in deadline_loop():
        got = check_run(logread)
        if got and got[-1] == sent[-1]:
            break
    assert got == sent[-len(got):] and len(got) > 20
    ring_lines(world)
    size, first, write = map(int, tool(world, "header").stdout.split())
    assert 0 <= first < size and 0 < write < size and first != write


def test_empty_ring(world):
    """An empty ring made by another writer of the same layout."""
    assert tool(world, "create", "4096").returncode == 0
    res = logread(world)
    assert (res.returncode, res.stdout) == (0, b"<empty syslog>\n")


def test_no_ring(world):
    res = logread(world)
    assert (res.returncode, res.stderr) == (1, b"logread: Can't find circular buffer\n")


@pytest.mark.parametrize("args", [["-x"], ["-f", "-f"], ["x"]])
def test_usage(run, args):
    res = run("logread", *args)
    assert res.status == 1 and "Usage: logread [OPTION]..." in res.stderr


def read_line(stream, timeout=10):
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline() if ready else b""


def test_follow_prints_each_new_line_once(world):
    world.start_syslogd("-C")
    wait_ring(world, lambda l: len(l) == 1)
    follower = world.popen("logread", "-f")
    for _ in deadline_loop():  # it follows from the write position it saw on attaching
        if ipc_entry(world, "shm")[6] == "2":
            break
    world.send(b"<13>one")
    got = [read_line(follower.stdout)]
    world.send(b"<13>two")
    got.append(read_line(follower.stdout))
    assert [split_line(l.decode().rstrip("\n"))[1] for l in got] == ["user.notice one", "user.notice two"]
    follower.send_signal(signal.SIGINT)
    out, _ = follower.communicate(timeout=10)
    assert follower.returncode == 0 and out == b""


def test_killed_reader_releases_the_ring(world):
    """While a reader holds the ring the writer waits; once the reader is
    killed the kernel undoes its count and the waiting line goes in."""
    world.start_syslogd("-C")
    wait_ring(world, lambda l: len(l) == 1)
    holder = world.popen(sys.executable, TOOL, "hold")
    assert read_line(holder.stdout) == b"held\n"
    world.send(b"<13>waited")
    time.sleep(0.3)
    assert len(ring_lines(world)) == 1
    holder.kill()
    holder.wait()
    lines = wait_ring(world, lambda l: len(l) == 2)
    assert split_line(lines[-1])[1] == "user.notice waited"


def test_permissions_and_removal(world):
    proc = world.start_syslogd("-C")
    wait_ring(world, lambda l: len(l) == 1)
    assert ipc_entry(world, "shm")[2] == "644"
    assert ipc_entry(world, "sem")[2] == "666"
    # Another user reads the log but cannot attach it for writing.
    res = logread(world, user="nobody")
    assert res.returncode == 0 and b"started" in res.stdout
    res = tool(world, "attach-rw", user="nobody")
    assert res.returncode != 0 and b"errno 13" in res.stderr
    status, out, _ = world.stop(proc)
    assert status == 1 and out == "Exiting Syslogd!\n"
    assert ipc_entry(world, "shm") is None and ipc_entry(world, "sem") is None
