"""The daemons under a hostile network: syslogd fed random datagrams and
lines of every length, telnetd with many connections sending random
bytes at once, tftpd fed random packets at each step of an upload. Each
must keep running (or end as designed), serve a normal client afterwards,
keep its descriptors and keep its memory flat.

These are the short forms; ZELKOVA_FLOOD=long (make flood) runs the long
ones: 1,000,000 datagrams and every length from 0 to 64 KiB, 200
connections, random packets at every step of a longer upload."""
import os
import random
import resource
import select
import socket
import struct
import threading
import time

import pytest

import telnet_peer
from syslog_ns import LogWorld, wait_lines
from tftp_support import ACK, DATA, ERROR, WRQ, RawClient, Tftpd, ack_number, payload_of

LONG = os.environ.get("ZELKOVA_FLOOD") == "long"
MEMORY_SLACK_KB = 1024  # what the allocator may still take after the warm-up


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def fds(pid, passing=()):
    """The daemon's open descriptors, less those on files named in passing:
    syslogd opens its log file for each line and closes it again, so a look
    in between may see it (by its name as the daemon's namespace has it)."""
    kept = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:  # closed while we looked
            continue
        if os.path.basename(target) not in passing:
            kept.append(fd)
    return sorted(kept)


# ------------------------------------------------------------ syslogd

def test_syslogd_random_datagrams_and_every_length(bindir, tmp_path):
    count = 1_000_000 if LONG else 20_000
    lengths = range(0, 65537) if LONG else [*range(0, 1100), 4095, 4096, 32768, 65535, 65536]
    w = LogWorld(tmp_path, bindir)
    try:
        # Up to err locally: random text rarely claims so high a priority,
        # so the file stays small, and a normal client's line shows.
        proc = w.start_syslogd("-l", "3")
        rng = random.Random(28)
        path = str(w.log / "log")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            def flood(n):
                for _ in range(n):
                    s.sendto(rng.randbytes(rng.choice((1, 8, 64, 600, 1024, 1025, 3000))), path)

            flood(count // 10)
            log_file = {"messages"}
            base_rss, base_fds = rss_kb(proc.pid), fds(proc.pid, log_file)
            flood(count - count // 10)
            text = bytes(rng.choice(b"abc<>0123\n\t\x7f\xff") for _ in range(65536))
            for n in lengths:
                s.sendto(text[:n], path)
            s.sendto(b"<11>flood: a normal line after the flood", path)
        lines = wait_lines(w.log / "messages", lambda l: "a normal line after the flood" in l)
        assert any("user.err flood: a normal line after the flood" in l for l in lines)
        assert proc.poll() is None
        assert fds(proc.pid, log_file) == base_fds
        assert rss_kb(proc.pid) - base_rss < MEMORY_SLACK_KB
    finally:
        w.close()


# ------------------------------------------------------------ telnetd

@pytest.fixture
def cat_daemon(bindir):
    telnet_peer.become_subreaper()
    # Random bytes hold ^\ too: the login program's quit leaves no core.
    old = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, old[1]))
    daemon, proc = telnet_peer.start(bindir / "telnetd", "-l", str(bindir / "cat"), "-f", "/dev/null")
    resource.setrlimit(resource.RLIMIT_CORE, old)
    assert daemon, proc.stderr
    yield daemon
    daemon.stop()


# Bytes with which the terminal ends or stops the login program by design
# (^C, ^D, ^S, ^Z, ^\): a steady client never sends them.
ENDING_BYTES = bytes([3, 4, 0x13, 0x1a, 0x1c])
STEADY = bytes.maketrans(ENDING_BYTES, b"abcde")


def flood_connections(port, count, per_connection, rng):
    """count clients at once sending random bytes in pieces while reading
    whatever comes back. Half are steady: their sessions must take all
    per_connection bytes. The wild half send any byte at all, so their
    sessions may end or stall on the way, and go when the steady ones are
    done."""
    socks = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(count)]
    steady = set(socks[::2])
    left = {s: per_connection for s in socks}
    for s in socks:
        s.setblocking(False)
    end = time.monotonic() + 120
    while steady & set(left) and time.monotonic() < end:
        readable, writable, _ = select.select(socks, list(left), [], 1)
        for s in readable:
            try:
                if not s.recv(65536):
                    assert s not in steady, "a steady session ended"
                    left.pop(s, None)
                    socks.remove(s)
                    s.close()
            except (BlockingIOError, ConnectionResetError):
                pass
        for s in writable:
            if s not in left:
                continue
            data = rng.randbytes(min(4096, left[s]))
            try:
                sent = s.send(data.translate(STEADY) if s in steady else data)
            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                continue
            left[s] -= sent
            if left[s] <= 0:
                del left[s]
    assert not steady & set(left), "the daemon stopped taking input"
    for s in socks:
        s.close()


def test_telnetd_many_connections_of_random_bytes(cat_daemon):
    count, per_connection = (200, 256 * 1024) if LONG else (20, 32 * 1024)
    idle_fds = cat_daemon.fds()
    rng = random.Random(28)
    flood_connections(cat_daemon.port, 4, 4096, rng)  # the warm-up
    cat_daemon.wait_idle(idle_fds)
    base_rss = rss_kb(cat_daemon.pid)
    flood_connections(cat_daemon.port, count, per_connection, rng)
    cat_daemon.wait_idle(idle_fds)
    assert cat_daemon.alive()
    assert rss_kb(cat_daemon.pid) - base_rss < MEMORY_SLACK_KB
    session = cat_daemon.connect()
    session.send(b"after the flood\r")
    session.read_until(b"after the flood\r\n")
    session.close()


# ------------------------------------------------------------ tftpd

def random_packet(rng, expected):
    """Any packet but the data block the server waits for."""
    while True:
        opcode = rng.choice((0, 1, 2, 3, 4, 6, 255, 0x0305, rng.randrange(65536)))
        packet = struct.pack("!H", opcode) + rng.randbytes(rng.choice((0, 1, 2, 3, 100, 512, 513, 600)))
        if not (opcode == DATA and len(packet) >= 4 and struct.unpack("!H", packet[2:4])[0] == expected):
            return packet


def drain(sock):
    sock.setblocking(False)
    try:
        while True:
            sock.recv(2048)
    except BlockingIOError:
        pass
    sock.setblocking(True)


# Starting tftpd puts its socket on the test process's descriptor 3 for
# a moment: one start at a time.
start_lock = threading.Lock()


def start_tftpd(bindir, flash, **settings):
    with start_lock:
        return Tftpd(bindir, flash, **settings)


def upload_with_noise(bindir, flash, image, step, rng, noise):
    """An upload with noise random packets sent before block step + 1 (0:
    right after the request; the last step: after the final block); a
    random ERROR packet before the end ends it as designed."""
    server = start_tftpd(bindir, flash, ZELKOVA_IMAGE_FLASH_SIZE=65536)
    c = RawClient(server.port)
    c.request(WRQ)
    assert ack_number(c.receive()) == 0
    blocks = [image[i:i + 512] for i in range(0, len(image) + 1, 512)]
    ended_by_error = False

    def send_noise(expected):
        ended = False
        for _ in range(noise):
            packet = random_packet(rng, expected)
            ended |= len(packet) >= 4 and struct.unpack("!H", packet[:2])[0] == ERROR
            c.send(packet)
        return ended

    for n, chunk in enumerate(blocks, start=1):
        if n - 1 == step:
            ended_by_error = send_noise(n)
            if ended_by_error:
                break
            time.sleep(0.05)
            drain(c.sock)
        c.data(n, chunk)
        while True:
            packet = c.receive()
            if struct.unpack("!HH", packet[:4]) == (ACK, n & 0xFFFF):
                break
    if step == len(blocks):
        send_noise(len(blocks) + 1)  # while the server lingers: the image is stored already
    status, out, err = server.finish()
    assert status == 0, (out, err)
    stored = flash / "image.bin"
    if ended_by_error:
        assert not stored.exists()
    else:
        assert stored.read_bytes() == image
        stored.unlink()


def test_tftpd_random_packets_at_every_step(bindir, tmp_path):
    image = payload_of(6 * 512 + 100 if LONG else 2 * 512 + 100)
    steps = range(len(image) // 512 + 2)  # before each block, then after the last
    noise = 200 if LONG else 30
    failures = []

    def one(step):
        flash = tmp_path / f"flash{step}"
        flash.mkdir()
        try:
            upload_with_noise(bindir, flash, image, step, random.Random(step), noise)
        except Exception as e:  # reported below, with its step
            failures.append((step, repr(e)))

    threads = [threading.Thread(target=one, args=(step,)) for step in steps]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    # A normal client afterwards.
    flash = tmp_path / "after"
    flash.mkdir()
    server = start_tftpd(bindir, flash)
    c = RawClient(server.port)
    c.upload(image)
    assert server.finish()[0] == 0
    assert (flash / "image.bin").read_bytes() == image
