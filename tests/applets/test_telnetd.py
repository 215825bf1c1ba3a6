"""telnetd on an ephemeral port: start-up refusals, the option requests and
issue text, the input filter as a program on the terminal sees it, window
sizes, Debian's telnet client on a pseudo-terminal, many sessions at once,
bad clients, and the clean-up of every closed session."""
import os
import select
import socket
import struct
import subprocess
import threading
import time

import pytest

import telnet_peer
from pty_driver import PtyReader, open_pty
from telnet_peer import DEADLINE, OPTION_REQUESTS, start, wait_for

SHELL = "/bin/sh"
ROOT_ONLY = pytest.mark.skipif(os.geteuid() != 0, reason="needs root for a private mount namespace")


@pytest.fixture(scope="module", autouse=True)
def subreaper():
    telnet_peer.become_subreaper()


@pytest.fixture
def telnetd(bindir):
    return bindir / "telnetd"


@pytest.fixture
def daemons(telnetd):
    """daemons(*args, prefix=()) starts one; all are stopped afterwards."""
    started = []

    def _start(*args, prefix=()):
        daemon, proc = start(telnetd, *args, prefix=prefix)
        assert daemon, proc.stderr
        started.append(daemon)
        return daemon

    yield _start
    for d in started:
        d.stop()


@pytest.fixture
def shell_daemon(daemons):
    return daemons("-l", SHELL, "-f", "/dev/null")


# ------------------------------------------------------------ start-up

@pytest.mark.parametrize("args, message", [
    (["-x"], None),
    (["-p", "70000"], None),
    (["-p", "12x"], None),
    (["-l", "/nonexistent/login"], "telnetd: '/nonexistent/login' unavailable.\n"),
    (["-l", "/etc/passwd"], "telnetd: '/etc/passwd' unavailable.\n"),
])
def test_refuses_to_start(telnetd, args, message):
    daemon, proc = start(telnetd, *args)
    assert daemon is None and proc.returncode == 1
    if message:
        assert proc.stderr.decode() == message
    else:
        assert b"Usage: telnetd [-f ISSUE_FILE] [-l LOGIN_PROGRAM] [-p PORT]" in proc.stderr


@ROOT_ONLY
def test_default_login_program_is_login_not_a_shell(telnetd):
    """With /bin/login not executable telnetd refuses to start, rather than
    fall back on a shell that asks nobody for a password."""
    hide_login = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind /dev/null /bin/login && exec "$@"', "sh"]
    daemon, proc = start(telnetd, prefix=hide_login)
    assert daemon is None and proc.returncode == 1
    assert proc.stderr.decode() == "telnetd: '/bin/login' unavailable.\n"


@pytest.mark.skipif(not os.access("/bin/login", os.X_OK), reason="no /bin/login here")
def test_default_login_program_asks_for_credentials(daemons):
    d = daemons("-f", "/dev/null")
    s = d.connect()
    assert s.read_exactly(15) == OPTION_REQUESTS
    s.read_until(b"login: ")
    s.close()


# ------------------------------------------------- what the client sees

def test_option_requests_then_issue_then_login_program(daemons, tmp_path):
    issue = tmp_path / "issue"
    issue.write_text("Welcome to \\n (%s)\n100%% \\q\nend")
    d = daemons("-l", SHELL, "-f", str(issue))
    s = d.connect()
    uname = os.uname()
    banner = f"\r\nWelcome to {uname.nodename} ({uname.sysname})\n\r100% q\n\rend"
    # the terminal turns each newline into CR LF on the way out
    expected = OPTION_REQUESTS + banner.replace("\n", "\r\n").encode()
    assert s.read_exactly(len(expected)) == expected
    assert s.run("echo $0; tty").startswith(f"{SHELL}\n/dev/pts/".encode())
    s.close()


OD_CASES = [
    ("cr lf", b"ab\r\n", "61 62 0a"),
    ("cr nul", b"ab\r\0", "61 62 0a"),
    ("iac iac", b"a\xff\xffb\r", "61 ff 62 0a"),
    ("two-byte commands", b"a\xff\xf1b\xff\xf6c\r", "61 62 63 0a"),
    ("option negotiation", b"a\xff\xfb\x18b\xff\xfe\x01c\r", "61 62 63 0a"),
    ("subnegotiation", b"a\xff\xfa\x18\x00vt100\xff\xf0b\r", "61 62 0a"),
    ("zero window size", b"a\xff\xfa\x1f\x00\x00\x00\x00\xff\xf0b\r", "61 62 0a"),
]


@pytest.mark.parametrize("pieces", ["whole", "bytewise"])
def test_input_filter_as_the_program_sees_it(shell_daemon, pieces):
    """od on the terminal reads what is left of the client's bytes; sent a
    byte at a time every sequence is split across reads."""
    s = shell_daemon.connect()
    s.run("stty -echo")
    for name, payload, hex_bytes in OD_CASES:
        n = s.start_command("od -An -tx1")
        s.read_until(f"BEGIN{n}\r\n".encode())
        if pieces == "whole":
            s.send(payload)
        else:
            for i in range(len(payload)):
                s.send(payload[i:i + 1])
                time.sleep(0.01)
        s.send(b"\x04")  # end of file for od
        out = s.read_until(f"END{n}\r\n".encode())
        assert out.split() == [*hex_bytes.encode().split(), f"END{n}".encode()], name
    s.close()


def test_output_byte_255_is_doubled(shell_daemon, tmp_path):
    """A 255 byte in what the program writes reaches the client as IAC IAC,
    the telnet form of a data byte 255; runs of them and a file larger
    than the buffers come through whole."""
    data = bytes(range(32, 256)) * 40 + b"\xff" * 5000 + b"tail"
    (tmp_path / "binary").write_bytes(data)
    s = shell_daemon.connect()
    assert s.run(f"cat {tmp_path / 'binary'}") == data.replace(b"\xff", b"\xff\xff")
    assert s.run("echo still") == b"still\n"
    s.close()


def test_window_size_from_naws_even_when_split(shell_daemon):
    s = shell_daemon.connect()
    naws = lambda cols, rows: b"\xff\xfa\x1f" + struct.pack(">HH", cols, rows).replace(b"\xff", b"\xff\xff") + b"\xff\xf0"
    sizes = [(80, 24), (132, 43), (255, 255), (300, 256), (1, 65535)]
    for cut, (cols, rows) in enumerate(sizes * 2):
        seq = naws(cols, rows)
        cut = cut % len(seq)
        s.send(seq[:cut])
        time.sleep(0.02)
        s.send(seq[cut:])
        assert s.run("stty size") == f"{rows} {cols}\n".encode(), (cols, rows, cut)
    s.close()


# ------------------------------------------------------ a real client

def test_debian_telnet_client(shell_daemon):
    """telnet on a terminal of 101 columns and 33 rows: the server learns the
    size through NAWS, commands run, and logging out ends the client."""
    master, slave = open_pty(101, 33)
    client = subprocess.Popen(["telnet", "127.0.0.1", str(shell_daemon.port)], stdin=slave, stdout=slave,
                              stderr=slave, start_new_session=True, env={"TERM": "dumb", "PATH": "/usr/bin:/bin"})
    os.close(slave)
    terminal = PtyReader(master)

    def read_until(marker):
        return terminal.read_until(marker, DEADLINE, "the telnet client")

    try:
        read_until(b"Escape character is")
        # Once output of the session shows, the client has answered the
        # server's option requests, its window size among them.
        terminal.send(b"echo R''EADY\r")
        read_until(b"READY\r\n")
        terminal.send(b"echo B''EGIN; stty size; echo $((6 * 7)); echo E''ND\r")
        read_until(b"BEGIN\r\n")
        assert read_until(b"END\r\n").split(b"\r\n")[:2] == [b"33 101", b"42"]
        terminal.send(b"exit\r")
        read_until(b"Connection closed by foreign host.")
        assert client.wait(DEADLINE) in (0, 1)
    finally:
        if client.poll() is None:
            client.kill()
            client.wait()
        os.close(master)


# --------------------------------------------------- many and bad clients

def test_twenty_sessions_at_once_keep_their_output(shell_daemon):
    before = shell_daemon.fds()
    sessions = [shell_daemon.connect() for _ in range(20)]
    for s in sessions:
        s.run("stty -echo")
    for round_ in range(3):
        # every session runs a command whose output passes the 4000-byte
        # buffers several times over, all at the same time
        commands = {i: s.start_command(f"seq -f 's{i}-r{round_}-%g' 2000") for i, s in enumerate(sessions)}
        pending = dict(enumerate(sessions))
        outputs = {i: b"" for i in pending}
        end = time.monotonic() + DEADLINE
        while pending:
            assert time.monotonic() < end
            ready, _, _ = select.select([s.sock for s in pending.values()], [], [], 1)
            for i, s in list(pending.items()):
                if s.sock in ready:
                    s.fill()
                    if f"END{commands[i]}\r\n".encode() in s.buf:
                        outputs[i] = s.finish_command(commands[i])
                        del pending[i]
        for i, out in outputs.items():
            assert out == "".join(f"s{i}-r{round_}-{k}\n" for k in range(1, 2001)).encode()
    for s in sessions:
        s.send(b"exit\r")
        s.read_to_eof()
        s.close()
    shell_daemon.wait_idle(before)


def test_sessions_closed_in_any_order_leave_the_rest_served(shell_daemon):
    """Whichever connections close, in whatever order, and whatever
    descriptors the new ones get, every open session is still served."""
    before = shell_daemon.fds()
    sessions = {k: shell_daemon.connect() for k in range(8)}
    next_key = 8
    for victim in [7, 0, 3, 8, 5, 1, 10, 2]:
        sessions.pop(victim).close()
        sessions[next_key] = shell_daemon.connect()
        next_key += 1
        for key, s in sessions.items():
            assert s.run(f"echo {key}") == f"{key}\n".encode()
    for s in sessions.values():
        s.close()
    shell_daemon.wait_idle(before)


def send_for_a_while(sock, data, seconds=1):
    """Sends what the server takes within a short time, without waiting on it."""
    sock.setblocking(False)
    end = time.monotonic() + seconds
    while data and time.monotonic() < end:
        _, ready, _ = select.select([], [sock], [], 0.1)
        if ready:
            try:
                data = data[sock.send(data[:65536]):]
            except BlockingIOError:
                pass
            except OSError:  # the session ended, as random bytes may well make it
                return


def test_bad_clients_leave_the_others_served(shell_daemon):
    before = shell_daemon.fds()
    good = shell_daemon.connect()
    assert good.run("echo fine") == b"fine\n"
    mute = shell_daemon.connect()  # asks for lots of output and never reads it
    mute.send(b"yes 0123456789abcdef | head -c 3000000\r")
    paster = shell_daemon.connect()
    paster.send(b"cat >/dev/null\r")
    stuck = shell_daemon.connect()  # pastes to a program that reads nothing for a while
    stuck.send(b"sleep 4; cat >/dev/null\r")
    stuck.read_until(b"cat >/dev/null\r\n")
    stalled = time.monotonic()
    flood = shell_daemon.connect()
    garbage = shell_daemon.connect()
    for s in (flood, garbage):
        # a raw terminal: no byte of the noise can signal, end or feed the shell
        s.send(b"stty raw -echo; echo RE''ADY; cat >/dev/null\r")
        s.read_until(b"READY")
    cut = shell_daemon.connect()
    threads = [
        threading.Thread(target=send_for_a_while, args=(paster.sock, b"pasted line\r\n" * 80000)),
        threading.Thread(target=send_for_a_while, args=(stuck.sock, b"pasted line\r\n" * 80000)),
        threading.Thread(target=send_for_a_while, args=(flood.sock, b"\xff" * 300000)),
        threading.Thread(target=send_for_a_while, args=(garbage.sock, os.urandom(200000))),
    ]
    for t in threads:
        t.start()
    cut.send(b"\xff\xfa\x1f\x00")  # a window size cut short by the client going away
    cut.close()
    for k in range(5):
        assert good.run(f"echo still {k}") == f"still {k}\n".encode()
    assert time.monotonic() - stalled < 3, "the stalled terminal held up the others"
    for t in threads:
        t.join()
    assert good.run("echo after") == b"after\n"
    for s in (mute, paster, stuck, flood, garbage):
        s.close()
    assert good.run("echo last") == b"last\n"
    good.close()
    shell_daemon.wait_idle(before)
    assert shell_daemon.alive()


@pytest.mark.parametrize("how", ["close", "reset", "mid-sequence", "exit", "while output flows", "stalled"])
def test_vanished_client_is_cleaned_up(shell_daemon, how):
    before = shell_daemon.fds()
    s = shell_daemon.connect()
    assert s.run("echo up") == b"up\n"
    assert len(shell_daemon.children()) == 1
    if how == "reset":
        s.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif how == "mid-sequence":
        s.send(b"\xff\xfa")
    elif how == "exit":
        s.send(b"exit\r")
        s.read_to_eof()
    elif how == "while output flows":
        s.send(b"yes\r")
        s.fill()
    elif how == "stalled":
        # The terminal takes no input, so the server stops reading the
        # client and cannot see it go; only the output that follows, written
        # to the closed connection, ends the session.
        s.send(b"stty raw -echo; echo RE''ADY; sleep 1; while :; do echo tick; sleep 0.1; done\r")
        s.read_until(b"READY\n")
        send_for_a_while(s.sock, b"x" * 3000000, seconds=0.5)
    s.close()
    shell_daemon.wait_idle(before)
    t = shell_daemon.connect()
    assert t.run("echo next") == b"next\n"
    t.close()
    shell_daemon.wait_idle(before)


def test_login_program_that_exits_at_once(daemons):
    d = daemons("-l", "/bin/true", "-f", "/dev/null")
    before = d.fds()
    for _ in range(5):
        s = d.connect()
        assert s.read_to_eof().startswith(OPTION_REQUESTS)
        s.close()
    d.wait_idle(before)
    assert d.alive()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def set_open_files_limit(pid, limit):
    """The soft limit only: raising it again needs no privilege."""
    subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={limit}:"], check=True)


def test_out_of_descriptors_does_not_spin(shell_daemon):
    """With no descriptor left for accept the waiting client is kept in
    the queue without the daemon spinning on it, and is served once
    descriptors are free again."""
    d = shell_daemon
    with open(f"/proc/{d.pid}/limits") as f:
        soft = next(line.split()[3] for line in f if line.startswith("Max open files"))
    set_open_files_limit(d.pid, len(d.fds()))
    s = d.connect()
    spent = cpu_seconds(d.pid)
    time.sleep(1.5)
    assert cpu_seconds(d.pid) - spent < 0.3
    set_open_files_limit(d.pid, soft)
    assert s.read_exactly(len(OPTION_REQUESTS)) == OPTION_REQUESTS
    assert s.run("echo served") == b"served\n"
    s.close()
    assert d.alive()


# ------------------------------------------------ no terminal to be had

@ROOT_ONLY
def test_no_pseudo_terminal_left(daemons, tmp_path):
    """A private /dev with room for one pseudo-terminal: the second client is
    turned away with the log message while the first is served."""
    log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    log.bind(str(tmp_path / "log"))
    log.settimeout(DEADLINE)
    private_dev = ("mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 && mkdir /dev/pts && "
                   "mount -t devpts -o newinstance,ptmxmode=0666,max=1 devpts /dev/pts && "
                   f"ln -s pts/ptmx /dev/ptmx && ln -s {tmp_path}/log /dev/log && exec \"$@\"")
    d = daemons("-l", SHELL, "-f", "/dev/null",
                prefix=["unshare", "--mount", "--propagation", "private", "sh", "-c", private_dev, "sh"])
    before = d.fds()
    first = d.connect()
    assert first.run("echo one") == b"one\n"
    second = d.connect()
    assert second.read_to_eof() == b""
    assert log.recv(4096).endswith(b"telnetd: All network ports in use!")
    assert first.run("echo still one") == b"still one\n"
    first.close()
    wait_for(lambda: not d.children(), "the first session to end")
    # the one descriptor more is the connection to the system log
    after = d.fds()
    extra = set(after) - set(before)
    assert len(after) == len(before) + 1 and len(extra) == 1
    assert os.readlink(f"/proc/{d.pid}/fd/{extra.pop()}").startswith("socket:")
    third = d.connect()
    assert third.run("echo three") == b"three\n"
    third.close()
    d.wait_idle(after)
