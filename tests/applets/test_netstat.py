"""netstat in a private network namespace, against sockets the test opens
itself: listening and connected TCP and UDP sockets, a raw socket and
Unix sockets; each line is built from what the test knows of them."""
import os
import socket
import time

import pytest

from conftest import emulated
from netns import ip, netns, veth  # noqa: F401

INET_HEAD = "Proto Recv-Q Send-Q Local Address           Foreign Address         State      "
UNIX_HEAD = "Proto RefCnt Flags       Type       State         I-Node Path"


def inet_line(kind, rq, sq, local, remote, state):
    return f"{kind:<5} {rq:6d} {sq:6d} {local:<23} {remote:<23} {state:<12}"


def unix_refcount(inode):
    with open("/proc/net/unix") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[6]) == inode:
                return int(fields[1], 16)
    raise AssertionError(f"no unix socket {inode}")


def inode(sock):
    return os.fstat(sock.fileno()).st_ino


def tcp_queues(port):
    """(send, receive) queue of each TCP socket with that local or remote port."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sorted(tuple(int(q, 16) for q in r[4].split(":")) for r in rows
                  if port in (int(r[1].split(":")[1], 16), int(r[2].split(":")[1], 16)))


@pytest.fixture
def sockets(netns, tmp_path):
    """The sockets, and the lines netstat must show for them: (kind,
    listening, numeric line, resolved line)."""
    ip("link", "set", "lo", "up")
    veth("eth0", "eth1")
    ip("addr", "add", "10.0.0.1/24", "dev", "eth0")
    ip("link", "set", "eth0", "up")
    ip("link", "set", "eth1", "up")
    keep = []

    def opened(family, kind, proto=0):
        s = socket.socket(family, kind, proto)
        keep.append(s)
        return s

    web = opened(socket.AF_INET, socket.SOCK_STREAM)
    web.bind(("0.0.0.0", 4321))
    web.listen()
    server = opened(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen()
    port = server.getsockname()[1]
    client = opened(socket.AF_INET, socket.SOCK_STREAM)
    client.connect(("127.0.0.1", port))
    accepted, _ = server.accept()
    keep.append(accepted)
    client.sendall(b"hello")
    cport = client.getsockname()[1]
    for _ in range(500):
        if tcp_queues(cport) == [(0, 0), (0, 5)]:
            break
        time.sleep(0.01)
    syslog = opened(socket.AF_INET, socket.SOCK_DGRAM)
    syslog.bind(("0.0.0.0", 4322))
    talker = opened(socket.AF_INET, socket.SOCK_DGRAM)
    talker.bind(("10.0.0.1", 0))
    talker.connect(("10.0.0.2", 9))
    tport = talker.getsockname()[1]
    opened(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)

    lines = [
        ("tcp", True, inet_line("tcp", 0, 0, "0.0.0.0:4321", "0.0.0.0:*", "LISTEN"),
         inet_line("tcp", 0, 0, "*:zlweb", "*:*", "LISTEN")),
        ("tcp", True, inet_line("tcp", 0, 0, f"127.0.0.1:{port}", "0.0.0.0:*", "LISTEN"),
         inet_line("tcp", 0, 0, f"localhost:{port}", "*:*", "LISTEN")),
        ("tcp", False, inet_line("tcp", 0, 0, f"127.0.0.1:{cport}", f"127.0.0.1:{port}", "ESTABLISHED"),
         inet_line("tcp", 0, 0, f"localhost:{cport}", f"localhost:{port}", "ESTABLISHED")),
        ("tcp", False, inet_line("tcp", 5, 0, f"127.0.0.1:{port}", f"127.0.0.1:{cport}", "ESTABLISHED"),
         inet_line("tcp", 5, 0, f"localhost:{port}", f"localhost:{cport}", "ESTABLISHED")),
        ("udp", True, inet_line("udp", 0, 0, "0.0.0.0:4322", "0.0.0.0:*", ""),
         inet_line("udp", 0, 0, "*:zlsyslog", "*:*", "")),
        ("udp", False, inet_line("udp", 0, 0, f"10.0.0.1:{tport}", "10.0.0.2:9", "ESTABLISHED"),
         inet_line("udp", 0, 0, f"zlhost:{tport}", "zlpeer:9", "ESTABLISHED")),
        ("raw", True, inet_line("raw", 0, 0, "0.0.0.0:1", "0.0.0.0:*", "7"),
         inet_line("raw", 0, 0, "*:1", "*:*", "7")),
    ]

    def unix(sock, flags, kind, state, path, listening):
        n = inode(sock)
        text = f"unix  {unix_refcount(n):<6d} {flags:<11} {kind:<10} {state:<13} {n:<6d} {path}"
        lines.append(("unix", listening, text, text))

    listener = opened(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(tmp_path / "listen.sock"))
    listener.listen()
    unix(listener, "[ ACC ]", "STREAM", "LISTENING", tmp_path / "listen.sock", True)
    dgram = opened(socket.AF_UNIX, socket.SOCK_DGRAM)
    dgram.bind(str(tmp_path / "dgram.sock"))
    unix(dgram, "[ ]", "DGRAM", "", tmp_path / "dgram.sock", False)
    for end in socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET):
        keep.append(end)
        unix(end, "[ ]", "SEQPACKET", "CONNECTED", "", False)
    yield lines
    for s in keep:
        s.close()


def sections(text):
    """{header line: sorted lines} of each part of netstat's output."""
    parts, current = {}, None
    for line in text.split("\n")[:-1]:
        if line.startswith("Active "):
            current = parts.setdefault(line, [])
        elif line not in (INET_HEAD, UNIX_HEAD):
            current.append(line)
    return {k: comparable(v) for k, v in parts.items()}


def comparable(lines):
    """The lines whose every figure is the program's own. qemu-user hands the
    host's /proc/net files to the emulated program unchanged: the
    little-endian addresses of tcp and udp read swapped on the big-endian
    processor, and the unix file has the host's socket type numbers
    (SOCK_STREAM and SOCK_DGRAM are 2 and 1 on MIPS), where the device's
    kernel writes its own. There only lines of wildcard addresses count,
    and the unix socket type not."""
    if not emulated():
        return sorted(lines)
    kept = []
    for line in lines:
        if line.startswith("unix"):
            kept.append(line[:25] + "TYPE      " + line[35:])
        elif all(field.split(":")[0] in ("0.0.0.0", "*") for field in line.split()[3:5]):
            kept.append(line)
    return sorted(kept)


KINDS = {"t": ["tcp"], "u": ["udp"], "w": ["raw"], "x": ["unix"]}
SERVERS = {(True, True): "(servers and established)", (False, True): "(only servers)",
           (True, False): "(w/o servers)"}


@pytest.mark.parametrize("options,connected,listening,kinds", [
    ([], True, False, "tuwx"),
    (["-a"], True, True, "tuwx"),
    (["-l"], False, True, "tuwx"),
    (["-la"], True, True, "tuwx"),
    (["-al"], False, True, "tuwx"),
    (["-t"], True, False, "t"),
    (["-l", "-t", "-u"], False, True, "tu"),
    (["-aw"], True, True, "w"),
    (["-ax"], True, True, "x"),
    (["-lx"], False, True, "x"),
])
@pytest.mark.parametrize("numeric", [True, False], ids=["numeric", "names"])
def test_sockets(run, sockets, options, connected, listening, kinds, numeric):
    r = run("netstat", *options, *(["-n"] if numeric else []))
    assert (r.status, r.stderr) == (0, "")
    shown = [k for letter in kinds for k in KINDS[letter]]
    servers = SERVERS[(connected, listening)]
    expected = {}
    if set(shown) - {"unix"}:
        expected[f"Active Internet connections {servers}"] = []
    if "unix" in shown:
        expected[f"Active UNIX domain sockets {servers}"] = []
    for kind, is_listening, numeric_text, resolved_text in sockets:
        if kind in shown and (listening if is_listening else connected):
            head = "Active UNIX domain sockets" if kind == "unix" else "Active Internet connections"
            expected[f"{head} {servers}"].append(numeric_text if numeric else resolved_text)
    assert sections(r.stdout) == {k: comparable(v) for k, v in expected.items()}
    assert (INET_HEAD in r.stdout.split("\n")) == (set(shown) != {"unix"})


def test_routing_table(run, netns):
    veth("eth0", "eth1")
    ip("addr", "add", "10.0.0.1/24", "dev", "eth0")
    ip("link", "set", "eth0", "up")
    ip("route", "add", "default", "via", "10.0.0.254")
    head = "Kernel IP routing table\nDestination     Gateway         Genmask         Flags "
    for options, text in [
        (["-rn"], head + "  MSS Window  irtt Iface\n"
                         "0.0.0.0         10.0.0.254      0.0.0.0         UG        0 0          0 eth0\n"
                         "10.0.0.0        0.0.0.0         255.255.255.0   U         0 0          0 eth0\n"),
        (["-r", "-e"], head + "Metric Ref    Use Iface\n"
                              "default         zlgw            0.0.0.0         UG    0      0        0 eth0\n"
                              "zllan           *               255.255.255.0   U     0      0        0 eth0\n"),
    ]:
        r = run("netstat", *options)
        assert (r.status, r.stderr, r.stdout) == (0, "", text)


@pytest.mark.parametrize("options", [["-z"], ["-tz"], ["--all"]])
def test_bad_option(run, options):
    r = run("netstat", *options)
    assert (r.status, r.stdout) == (1, "")
    assert "Usage: netstat " in r.stderr
