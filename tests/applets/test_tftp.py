"""tftp, the client: against Debian's tftpd-hpa on loopback, and against a
scripted server for exact packets and error replies."""
import os
import socket
import struct
import subprocess
import threading
import time

import pytest

from tftp_support import ACK, DATA, ERROR, RRQ, WRQ, LossyRelay, payload_of


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def hpa(tmp_path):
    """tftpd-hpa serving a scratch directory on a loopback port."""
    root = tmp_path / "srv"
    root.mkdir()
    port = free_port()
    proc = subprocess.Popen(
        ["in.tftpd", "-L", "-c", "-p", "-u", "root", "-s", str(root), "-a", f"127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    time.sleep(0.3)
    yield root, port
    proc.kill()
    proc.wait()


class ScriptedServer(threading.Thread):
    """Answers one request with a function of the packets it receives; it
    records every packet, and replies from a transfer port of its own."""

    def __init__(self, reply):
        super().__init__(daemon=True)
        self.listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listen.bind(("127.0.0.1", 0))
        self.port = self.listen.getsockname()[1]
        self.reply = reply
        self.packets = []

    def run(self):
        self.listen.settimeout(30)
        try:
            packet, client = self.listen.recvfrom(1024)
        except OSError:
            return
        self.packets.append(packet)
        transfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        transfer.bind(("127.0.0.1", 0))
        transfer.settimeout(2)
        while True:
            answer = self.reply(packet)
            if answer is None:
                return
            transfer.sendto(answer, client)
            try:
                packet, client = transfer.recvfrom(1024)
            except OSError:
                return
            self.packets.append(packet)


def test_get_and_put_with_tftpd_hpa(run, hpa, tmp_path):
    root, port = hpa
    data = payload_of(70000)
    (root / "f").write_bytes(data)
    work = tmp_path / "work"
    work.mkdir()
    r = run("tftp", "-g", "-r", "f", "127.0.0.1", str(port), cwd=work)
    assert (r.status, r.stderr) == (0, "")
    assert (work / "f").read_bytes() == data

    r = run("tftp", "-p", "-l", "-", "-r", "up", "127.0.0.1", str(port), input=data[:1500])
    assert (r.status, r.stderr) == (0, "")
    assert (root / "up").read_bytes() == data[:1500]

    r = run("tftp", "-g", "-l", "-", "-r", "up", "127.0.0.1", str(port))
    assert r.status == 0 and r.out == data[:1500]


def test_missing_file_on_tftpd_hpa(run, hpa, tmp_path):
    _, port = hpa
    r = run("tftp", "-g", "-r", "nothere", "-l", str(tmp_path / "x"), "127.0.0.1", str(port))
    assert r.status == 1
    assert r.stderr.startswith("tftp: server says: ")


def test_get_over_a_lossy_link(run, hpa, tmp_path):
    root, port = hpa
    data = payload_of(24 * 1024)
    (root / "big").write_bytes(data)
    relay = LossyRelay(port, drop_every=9, duplicate_every=4)
    relay.start()
    try:
        r = run("tftp", "-g", "-r", "big", "-l", str(tmp_path / "big"), "127.0.0.1",
                str(relay.port), timeout=240)
    finally:
        relay.stop()
    assert r.status == 0, r.stderr
    assert (tmp_path / "big").read_bytes() == data


def acknowledge_all(packet):
    opcode, block = struct.unpack("!HH", packet[:4])
    if opcode == WRQ:
        return struct.pack("!HH", ACK, 0)
    if opcode == DATA:
        return struct.pack("!HH", ACK, block)
    return None


def test_put_of_1024_bytes_sends_512_512_0(run, tmp_path):
    server = ScriptedServer(acknowledge_all)
    server.start()
    (tmp_path / "f").write_bytes(payload_of(1024))
    r = run("tftp", "-p", "-l", str(tmp_path / "f"), "127.0.0.1", str(server.port))
    server.join(15)
    assert r.status == 0, r.stderr
    request, *data = server.packets
    assert request == struct.pack("!H", WRQ) + str(tmp_path / "f").encode() + b"\0octet\0"
    assert [len(p) - 4 for p in data] == [512, 512, 0]
    assert [struct.unpack("!H", p[2:4])[0] for p in data] == [1, 2, 3]


@pytest.mark.parametrize(
    "code, text, message",
    [
        (1, b"", "tftp: server says: File not found\n"),
        (3, b"", "tftp: server says: Disk full or allocation error\n"),
        (2, b"go away", "tftp: server says: go away\n"),
        (9, b"", ""),  # no text and no known code: silent failure
    ],
)
def test_server_error_replies(run, tmp_path, code, text, message):
    server = ScriptedServer(lambda p: struct.pack("!HH", ERROR, code) + text + b"\0")
    server.start()
    r = run("tftp", "-g", "-r", "f", "-l", str(tmp_path / "f"), "127.0.0.1", str(server.port))
    assert (r.status, r.stderr) == (1, message)


def test_error_after_last_block_is_a_failure(run, tmp_path):
    def refuse_at_end(packet):
        opcode, block = struct.unpack("!HH", packet[:4])
        if opcode == WRQ:
            return struct.pack("!HH", ACK, 0)
        if len(packet) < 516:
            return struct.pack("!HH", ERROR, 3) + b"\0"
        return struct.pack("!HH", ACK, block)

    server = ScriptedServer(refuse_at_end)
    server.start()
    r = run("tftp", "-p", "-l", "-", "-r", "f", "127.0.0.1", str(server.port), input=b"x" * 600)
    assert (r.status, r.stderr) == (1, "tftp: server says: Disk full or allocation error\n")


def test_no_answer_times_out(run):
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    r = run("tftp", "-g", "-r", "f", "-l", "-", "127.0.0.1", str(silent.getsockname()[1]),
            timeout=60)
    assert r.status == 1
    assert r.stderr == "tftp: timeout\n" * 5 + "tftp: last timeout\n"


@pytest.mark.parametrize(
    "args, status, err",
    [
        (["127.0.0.1"], 1, "Usage: tftp [-p|-g] [-t i|c] [-f filename] tftp_server_ip"),
        (["-g", "-r", "f"], 1, "Usage: tftp "),
        (["-g", "-p"], 1, "Usage: tftp "),
        (["-x"], 1, "Usage: tftp "),
        (["-p", "-l", "/nonexistent/file", "127.0.0.1"], 1,
         "tftp: local file: No such file or directory\n"),
        (["-g", "-r", "x" * 600, "-l", "/dev/null", "127.0.0.1"], 1,
         "tftp: too long remote-filename\n"),
    ],
)
def test_usage_and_local_errors(run, args, status, err):
    r = run("tftp", *args)
    assert r.status == status
    assert err in r.stderr
