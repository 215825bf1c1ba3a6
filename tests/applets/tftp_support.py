"""Helpers for the TFTP tests: start tftpd as the system manager does (its
bound UDP socket on descriptor 3), speak raw TFTP, relay with loss."""
import os
import random
import select
import signal
import socket
import struct
import subprocess
import threading

from conftest import executable

RRQ, WRQ, DATA, ACK, ERROR = 1, 2, 3, 4, 5


class Tftpd:
    """One tftpd process serving one request on a loopback port."""

    def __init__(self, bindir, flash_dir, **settings):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        env = {"PATH": f"{bindir}:/usr/bin:/bin", "ZELKOVA_FLASH_DIR": str(flash_dir)}
        env.update({k: str(v) for k, v in settings.items()})
        # Descriptor 3 of the child is the server socket. The parent's own
        # descriptor 3 (if any) is put aside while the child starts.
        try:
            saved = os.dup(3)
        except OSError:
            saved = None
        os.dup2(self.sock.fileno(), 3)
        try:
            self.proc = subprocess.Popen(
                [str(bindir / "tftpd")],
                env=env,
                cwd="/",
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                pass_fds=(3,),
            )
        finally:
            if saved is None:
                os.close(3)
            else:
                os.dup2(saved, 3)
                os.close(saved)
        self.sock.close()

    def finish(self, timeout=60):
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out.decode(), err.decode()


class RawClient:
    """A TFTP client that sends exactly the packets a test asks for."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(10)
        self.server = ("127.0.0.1", port)

    def send(self, packet):
        self.sock.sendto(packet, self.server)

    def request(self, opcode, name=b"f", mode=b"octet", extra=b""):
        self.send(struct.pack("!H", opcode) + name + b"\0" + mode + b"\0" + extra)

    def receive(self):
        data, addr = self.sock.recvfrom(1024)
        self.server = addr  # the transfer port from now on
        return data

    def data(self, block, payload):
        self.send(struct.pack("!HH", DATA, block & 0xFFFF) + payload)

    def upload(self, payload, mode=b"octet"):
        """Sends payload in lock step; returns the acknowledged block numbers."""
        self.request(WRQ, mode=mode)
        return [ack_number(self.receive())] + self.upload_blocks(payload)

    def upload_blocks(self, payload):
        """The data blocks of an upload whose request was acknowledged."""
        acks = []
        blocks = [payload[i:i + 512] for i in range(0, len(payload) + 1, 512)]
        if len(payload) % 512 and len(blocks[-1]) == 0:
            blocks.pop()
        for n, chunk in enumerate(blocks, start=1):
            self.data(n, chunk)
            acks.append(ack_number(self.receive()))
        return acks


def payload_of(size, seed=1):
    return random.Random(seed).randbytes(size)


def ack_number(packet):
    opcode, number = struct.unpack("!HH", packet[:4])
    assert opcode == ACK, packet
    return number


def error_of(packet):
    opcode, code = struct.unpack("!HH", packet[:4])
    assert opcode == ERROR, packet
    assert packet.endswith(b"\0")
    return code, packet[4:-1].decode()


class LossyRelay(threading.Thread):
    """Forwards UDP between a client and tftpd, dropping and duplicating
    packets on a fixed pattern in both directions."""

    def __init__(self, server_port, drop_every=7, duplicate_every=5):
        super().__init__(daemon=True)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", 0))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.bind(("127.0.0.1", 0))
        self.port = self.front.getsockname()[1]
        self.server = ("127.0.0.1", server_port)
        self.client = None
        self.drop_every, self.duplicate_every = drop_every, duplicate_every
        self.count = 0
        self.stopped = False

    def forward(self, sock, packet, dest):
        self.count += 1
        if self.count % self.drop_every == 0:
            return
        sock.sendto(packet, dest)
        if self.count % self.duplicate_every == 0:
            sock.sendto(packet, dest)

    def run(self):
        while not self.stopped:
            ready, _, _ = select.select([self.front, self.back], [], [], 0.2)
            for s in ready:
                packet, addr = s.recvfrom(2048)
                if s is self.front:
                    self.client = addr
                    self.forward(self.back, packet, self.server)
                else:
                    self.server = addr  # tftpd's transfer port
                    if self.client:
                        self.forward(self.front, packet, self.client)

    def stop(self):
        self.stopped = True
        self.join(5)


def terminate(proc):
    proc.send_signal(signal.SIGTERM)
