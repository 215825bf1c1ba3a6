"""syslogd in a private world (see syslog_ns.py): datagrams parsed into
exact log lines, real clients (our logger, the C library's syslog(),
util-linux logger), priority limits, remote forwarding, MARK lines,
termination, and a log file that is removed or whose disk is full."""
import os
import signal
import socket
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from syslog_ns import HOST, LogWorld, deadline_loop, read_lines, split_line, wait_lines

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="private namespaces need root")


@pytest.fixture
def world(bindir, tmp_path):
    w = LogWorld(tmp_path, bindir)
    yield w
    w.close()


@pytest.fixture(scope="module")
def shared(bindir, tmp_path_factory):
    """One file-mode syslogd for the cases that only add lines."""
    w = LogWorld(tmp_path_factory.mktemp("shared"), bindir)
    w.start_syslogd()
    wait_lines(w.log / "messages", lambda l: "started" in l)
    yield w
    w.close()


def start_with_file(w, *args, path=None):
    """syslogd in file mode, once its start line is written."""
    proc = w.start_syslogd(*args)
    wait_lines(path or w.log / "messages", lambda l: "started" in l)
    return proc


def new_lines(w, action, count, path=None):
    """Runs action and returns the count lines it added to the log file."""
    path = path or w.log / "messages"
    before = len(read_lines(path))
    action()
    lines = wait_lines(path, lambda l: True, count=before + count)
    assert len(lines) >= before + count, lines[before:]
    return lines[before:]


def bodies(lines):
    """Priority name and message of each line, after checking its frame."""
    return [split_line(l)[1] for l in lines]


CTRL_A_RUN = "^A" * 512
PARSE_CASES = [
    ([b"<30>Jan  2 03:04:05 hello\0<11>world"], [("Jan  2 03:04:05", "daemon.info hello"), (None, "user.err world")]),
    ([b"<5000>x"], [(None, "user.notice x")]),
    ([b"no priority"], [(None, "user.notice no priority")]),
    ([b"<0>zero"], [(None, "kern.emerg zero")]),
    ([b"<1016>odd facility"], [(None, "<1016> odd facility")]),
    ([b"<99999999999999999999>huge"], [(None, "user.notice huge")]),
    ([b"<14>cr\rtab\tdel\x7fnl\nend\x1b"], [(None, "user.info cr^Mtab^Idel\x7fnl end^[")]),
    ([b"a\0\0b\0"], [(None, "user.notice a"), (None, "user.notice "), (None, "user.notice b")]),
    ([b"<13>" + b"\x01" * 600], [(None, "user.notice " + CTRL_A_RUN), (None, "user.notice " + "^A" * 88)]),
    ([b"a" * 1023 + b"\x01"], [(None, "user.notice " + "a" * 1023 + "^A")]),
    ([b"<13>" + b"y" * 65532], [(None, "user.notice " + "y" * 1020)]),
    ([b"", b"<13>after an empty datagram"], [(None, "user.notice after an empty datagram")]),
    ([b"<40>Feb 29 12:34:56 own stamp"], [("Feb 29 12:34:56", "syslog.emerg own stamp")]),
]


@pytest.mark.parametrize("datagrams, expected", PARSE_CASES)
def test_datagram_to_lines(shared, datagrams, expected):
    def send():
        for d in datagrams:
            shared.send(d)

    lines = new_lines(shared, send, len(expected))
    assert len(lines) == len(expected), lines
    for line, (stamp, body) in zip(lines, expected):
        got_stamp, got_body = split_line(line)
        assert got_body == body
        if stamp:
            assert got_stamp == stamp


def test_exact_line_with_own_stamp(shared):
    lines = new_lines(shared, lambda: shared.send(b"<30>Jan  2 03:04:05 hello"), 1)
    assert lines == [f"Jan  2 03:04:05 {HOST} daemon.info hello  46"]


@pytest.mark.parametrize(
    "args, stdin, expected",
    [
        (["-t", "tg", "hello", "world"], b"", ["user.notice tg: hello world"]),
        (["-t", "tg", "-p", "local3.err", "m"], b"", ["local3.err tg: m"]),
        (["-t", "tg", "-p", "3", "m"], b"", ["user.err tg: m"]),
        (["-t", "tg", "-p", "LOCAL0.Debug", "m"], b"", ["local0.debug tg: m"]),
        (["-t", "tg", "-p", "16.warning", "m"], b"", ["mail.warn tg: m"]),
        (["-t", "tg"], b"a\n\nb", ["user.notice tg: a", "user.notice tg: b"]),
        (["m"], b"", ["user.notice root: m"]),
    ],
)
def test_our_logger(shared, args, stdin, expected):
    lines = new_lines(shared, lambda: shared.run("logger", *args, input=stdin), len(expected))
    assert bodies(lines) == expected


def test_logger_long_input_line_loses_nothing(shared):
    """1030 characters: 1023 in the first message, the remaining 7 in the next."""
    lines = new_lines(shared, lambda: shared.run("logger", "-t", "tg", input=b"z" * 1030 + b"\n"), 2)
    first, second = bodies(lines)
    assert set(first.split("tg: ", 1)[1]) == {"z"}
    assert second == "user.notice tg: zzzzzzz"


def test_logger_copy_to_stderr(shared):
    res = []
    new_lines(shared, lambda: res.append(shared.run("logger", "-s", "-t", "tg", "copied")), 1)
    assert res[0].returncode == 0 and b"copied" in res[0].stderr


@pytest.mark.parametrize(
    "prio, message",
    [("bogus.err", "logger: unknown facility name: bogus\n"), ("user.bogus", "logger: unknown priority name: user.bogus\n")],
)
def test_logger_unknown_names(run, prio, message):
    res = run("logger", "-p", prio, "x")
    assert (res.status, res.stderr) == (1, message)


def test_c_library_syslog(shared, tmp_path):
    src = tmp_path / "client.c"
    src.write_text(
        '#include <syslog.h>\n'
        'int main(int argc, char **argv)\n'
        '{ openlog("ctest", LOG_PID, LOG_DAEMON); syslog(LOG_WARNING, "from libc %s", argv[1]); closelog(); return 0; }\n')
    exe = tmp_path / "client"
    subprocess.run(["cc", "-o", str(exe), str(src)], check=True)
    procs = []
    lines = new_lines(shared, lambda: procs.append(shared.popen(str(exe), "42")) or procs[0].wait(), 1)
    assert bodies(lines) == [f"daemon.warn ctest[{procs[0].pid}]: from libc 42"]


def test_util_linux_logger(shared):
    lines = new_lines(shared, lambda: shared.run("/usr/bin/logger", "-u", "/var/log/log", "-t", "ul",
                                                 "-p", "local1.info", "hello util"), 1)
    assert bodies(lines) == ["local1.info ul: hello util"]


def test_flood_from_concurrent_senders_loses_nothing(shared):
    senders, per_sender = 4, 1000
    feeds = [b"".join(b"s%d-%d\n" % (s, i) for i in range(per_sender)) for s in range(senders)]

    def flood():
        procs = [shared.popen("logger", "-t", "flood", stdin=subprocess.PIPE) for _ in feeds]
        for proc, feed in zip(procs, feeds):
            threading.Thread(target=proc.communicate, args=(feed,)).start()
        for proc in procs:
            proc.wait()

    lines = new_lines(shared, flood, senders * per_sender)
    got = sorted(b.split("flood: ", 1)[1] for b in bodies(lines))
    assert got == sorted(f"s{s}-{i}" for s in range(senders) for i in range(per_sender))


def test_local_priority_limit(world):
    start_with_file(world, "-l", "3")

    def send():
        world.send(b"<14>info is dropped")
        world.send(b"<11>err is kept")

    assert bodies(new_lines(world, send, 1)) == ["user.err err is kept"]


@pytest.fixture
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    yield s
    s.close()


def receive(udp, count):
    return [udp.recv(2048) for _ in range(count)]


def test_remote_only_tagged_and_nothing_local(world, udp):
    world.start_syslogd("-R", f"127.0.0.1:{udp.getsockname()[1]}")
    world.send(b"<13>untagged")
    world.send(b"<13>app [SysLog]: tagged text")
    assert receive(udp, 1) == [b"<13>tagged text"]
    assert not (world.log / "messages").exists()


def test_remote_all_with_limits(world, udp):
    """-l 3 -r 5: warning only remote, debug dropped, err both."""
    world.start_syslogd("-R", f"127.0.0.1:{udp.getsockname()[1]}", "-L", "-A", "-l", "3", "-r", "5")
    started = receive(udp, 1)[0]
    assert started.startswith(b"<40> QL730421  started: Zelkova v1.00 (")
    for d in (b"<12>warn", b"<15>debug", b"<11>err"):
        world.send(d)
    assert receive(udp, 2) == [b"<12> warn", b"<11> err"]
    lines = wait_lines(world.log / "messages", lambda l: "err" in l)
    assert [b.split(" ", 1)[1] for b in bodies(lines)] == [started[5:].decode(), "err"]


def test_remote_default_port_by_host_name(bindir, tmp_path):
    """Port 514 is taken in a network namespace of the world's own."""
    world = LogWorld(tmp_path, bindir, net=True)
    try:
        receiver = world.popen(sys.executable, "-c",
                               "import socket, sys\n"
                               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                               "s.bind(('127.0.0.1', 514)); print('bound', flush=True)\n"
                               "s.settimeout(10); sys.stdout.buffer.write(s.recv(2048))\n")
        assert receiver.stdout.readline() == b"bound\n"
        world.start_syslogd("-R", "localhost")
        world.send(b"<13>x [SysLog]: to 514")
        out, _ = receiver.communicate(timeout=20)
        assert out == b"<13>to 514"
    finally:
        world.close()


def test_mark_on_alarm_and_termination(world):
    (world.run_dir / "syslogd.pid").write_text("1\n")
    proc = world.start_syslogd("-m", "5")
    proc.send_signal(signal.SIGALRM)
    lines = wait_lines(world.log / "messages", lambda l: "MARK" in l)
    assert bodies(lines)[-1] == "syslog.info -- MARK --"
    status, out, _ = world.stop(proc)
    assert status == 1 and out == "Exiting Syslogd!\n"
    assert bodies(read_lines(world.log / "messages"))[-1] == "syslog.emerg System log daemon exiting."
    assert not (world.run_dir / "syslogd.pid").exists()
    assert not (world.log / "log").exists()


def test_mark_off(world):
    proc = start_with_file(world, "-m", "0")
    proc.send_signal(signal.SIGALRM)
    lines = new_lines(world, lambda: world.send(b"<13>sentinel"), 1)
    assert not any("MARK" in l for l in lines)


def test_log_file_removed_under_the_daemon(world):
    start_with_file(world)
    (world.log / "messages").unlink()
    world.send(b"<13>again")
    lines = wait_lines(world.log / "messages", lambda l: "again" in l)
    assert bodies(lines) == ["user.notice again"]
    assert (world.log / "messages").stat().st_mode & 0o777 == 0o600


def test_full_disk_goes_to_console(world):
    """The small file system is mounted inside the world only, so its file
    is reached through the world's commands."""
    (world.log / "full").mkdir()
    assert world.run("/bin/mount", "-t", "tmpfs", "-o", "size=16k", "zl-full", "/var/log/full").returncode == 0
    world.start_syslogd("-O", "/var/log/full/messages")

    def in_file():
        return world.run("/bin/cat", "/var/log/full/messages").stdout.decode().splitlines()

    for _ in deadline_loop():
        if in_file():
            break
    # Fill the file's last page, then the disk.
    world.run("/bin/sh", "-c", "f=/var/log/full/messages; head -c $((4095 - $(wc -c <$f))) /dev/zero >>$f; echo >>$f;"
              "dd if=/dev/zero of=/var/log/full/filler bs=4k 2>/dev/null")
    world.send(b"<13>to the console")
    console = wait_lines(world.console, lambda l: "console" in l)
    assert bodies(console) == ["user.notice to the console"]
    world.run("/bin/rm", "/var/log/full/filler")
    world.send(b"<13>back")
    for _ in deadline_loop():
        if in_file()[-1].endswith("back  45"):
            break
    assert bodies(in_file()[-1:]) == ["user.notice back"]


def test_no_file_and_no_console_goes_to_stderr(world, tmp_path):
    assert world.run("/bin/rm", "/dev/console").returncode == 0
    err_path = tmp_path / "stderr"
    with open(err_path, "wb") as err:
        proc = world.popen("syslogd", "-n", "-O", "/var/log/missing/messages", stderr=err)
    world.daemons.append(proc)
    for _ in deadline_loop():
        if (world.log / "log").exists():
            break
    world.send(b"<13>nowhere to go")
    for _ in deadline_loop():
        if "nowhere to go" in err_path.read_text():
            break
    assert "Bummer, can't print: " in err_path.read_text()
    assert "user.notice nowhere to go" in err_path.read_text()
    assert world.run("/bin/test", "-e", "/dev/console").returncode != 0  # no file made in its place


def test_runs_in_background(world):
    # The daemon keeps the standard streams, so they must not be our pipes.
    res = subprocess.run(world.argv("syslogd", "-O", "/var/log/bg-messages"), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, timeout=10)
    assert res.returncode == 0
    # The socket is there once the command returns: a message sent at once,
    # as start-up scripts do, is not lost.
    assert (world.log / "log").is_socket()
    assert world.run("logger", "-t", "early", "first").returncode == 0
    lines = wait_lines(world.log / "bg-messages", lambda l: "early" in l)
    assert bodies(lines)[0].startswith("syslog.emerg QL730421  started: ")
    pids = world.processes()
    assert len(pids) == 1
    os.kill(pids[0], signal.SIGTERM)
    assert wait_lines(world.log / "bg-messages", lambda l: "exiting" in l)[-1].endswith("exiting.  68")


@pytest.mark.parametrize("args", [["-s", "x"], ["-b", "x"], ["-Z"]])
def test_usage(run, args):
    res = run("syslogd", *args)
    assert res.status == 1 and "Usage: syslogd [OPTION]..." in res.stderr
