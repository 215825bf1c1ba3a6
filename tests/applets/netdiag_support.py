"""Peers for the ping, nslookup, sendarp, vconfig and smuxctl tests.

- `Peer`: the far end of a veth pair in a network namespace of its own,
  held by a sleeping process; sockets can be opened in it (`peer.socket`).
- `EchoResponder`: answers echo requests in the peer from a raw socket in
  a thread, the way the test asks (twice, only some, with junk first),
  while the peer's kernel answers none.
- `DnsServer`: a tiny UDP name server on a loopback address.
- `Applet`: an applet started in the background, its output read by line.
- `with_binds` and `with_vlan_proc`: a command line that runs the applet in
  a private mount namespace with files bound over others, or with a
  /proc whose net/vlan/config exists.
"""
import ctypes
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time

from conftest import SANITIZER_SETTINGS
from netns import ip, veth
from telnet_peer import DEADLINE, wait_for  # noqa: F401 (wait_for is for the tests)

CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


class _SocketThread:
    """Serves self.sock in a thread: `_take()` for each datagram, until close()."""

    def _start(self, sock):
        self.sock = sock
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            ready, _, _ = select.select([self.sock, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            self._take()

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join()
        self.sock.close()
        os.close(self.stop_r)
        os.close(self.stop_w)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def icmp(type_, ident, seq, data, code=0, good_sum=True):
    """One ICMP message of the echo layout with a right (or a wrong) checksum."""
    head = struct.pack("!BBHHH", type_, code, 0, ident, seq)
    total = checksum(head + data)
    if not good_sum:
        total ^= 0x5A5A
    return struct.pack("!BBHHH", type_, code, total, ident, seq) + data


class Peer:
    """The veth pair LOCAL (here, LOCAL_IP) - REMOTE (in the peer, PEER_IP)."""

    LOCAL_IP, PEER_IP = "10.0.0.1", "10.0.0.2"

    def __init__(self, local="zl0", remote="zl1"):
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        own = os.readlink("/proc/self/ns/net")
        wait_for(lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") != own, "the peer namespace")
        self.local, self.remote = local, remote
        veth(local, remote)
        ip("link", "set", remote, "netns", str(self.holder.pid))
        ip("addr", "add", f"{self.LOCAL_IP}/24", "dev", local)
        ip("link", "set", local, "up")
        self.run("ip", "addr", "add", f"{self.PEER_IP}/24", "dev", remote)
        self.run("ip", "link", "set", remote, "up")
        self.run("ip", "link", "set", "lo", "up")

    def run(self, *argv):
        subprocess.run(["nsenter", "-t", str(self.holder.pid), "-n", *argv], check=True, timeout=30)

    def sysctl(self, name, value):
        path = "/proc/sys/" + name.replace(".", "/")
        self.run("sh", "-c", f"echo {value} > {path}")

    def socket(self, *args):
        """A socket opened in the peer's namespace (a socket stays in the
        namespace it was made in)."""
        own = os.open("/proc/self/ns/net", os.O_RDONLY)
        theirs = os.open(f"/proc/{self.holder.pid}/ns/net", os.O_RDONLY)
        try:
            assert _libc.setns(theirs, CLONE_NEWNET) == 0, os.strerror(ctypes.get_errno())
            try:
                return socket.socket(*args)
            finally:
                assert _libc.setns(own, CLONE_NEWNET) == 0, os.strerror(ctypes.get_errno())
        finally:
            os.close(own)
            os.close(theirs)

    def close(self):
        self.holder.kill()
        self.holder.wait()


class EchoResponder(_SocketThread):
    """Answers the echo requests reaching the peer: `answer(ident, seq,
    data)` returns the ICMP messages to send back for each one. The peer's
    kernel is told to answer none itself. `requests` lists (ident, seq,
    data length) of what arrived."""

    def __init__(self, peer, answer):
        peer.sysctl("net.ipv4.icmp_echo_ignore_all", 1)
        self.answer = answer
        self.requests = []
        self._start(peer.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP))

    def _take(self):
        packet, (source, _) = self.sock.recvfrom(70000)
        message = packet[(packet[0] & 15) * 4:]
        type_, _, _, ident, seq = struct.unpack("!BBHHH", message[:8])
        if type_ != 8:
            return
        self.requests.append((ident, seq, len(message) - 8))
        for reply in self.answer(ident, seq, message[8:]):
            self.sock.sendto(reply, (source, 0))


def environment(bindir, **extra):
    env = {"PATH": f"{bindir}:/usr/bin:/bin", "LC_ALL": "C"}
    env.update({k: v for k, v in os.environ.items() if k in SANITIZER_SETTINGS})
    env.update(extra)
    return env


class Applet:
    """An applet (or a command line ending in one) running in the background;
    its standard output read line by line, with a deadline."""

    def __init__(self, bindir, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment(bindir))
        self.buffer = b""
        self.lines = []

    def line(self):
        end = time.monotonic() + DEADLINE
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            assert left > 0, f"no line in time; so far {self.lines} {self.buffer!r}"
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                assert chunk, f"output ended; so far {self.lines} {self.buffer!r}"
                self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        self.lines.append(text.decode())
        return self.lines[-1]

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def finish(self, timeout=DEADLINE):
        """(status, the rest of standard output, standard error)."""
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, (self.buffer + out).decode(), err.decode()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()


# Runs "$@" after binding each SOURCE over its TARGET, in a mount namespace
# of its own: sh -c SCRIPT sh SOURCE TARGET ... -- COMMAND...
_BIND_SCRIPT = r"""
while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 125; shift 2; done
shift
exec "$@"
"""


def with_binds(binds, argv):
    pairs = [str(p) for pair in binds for p in pair]
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", _BIND_SCRIPT, "sh", *pairs, "--", *argv]


# A /proc of links into the real one, but with a net/ that holds only an
# empty vlan/config: the file vconfig opens to learn that the kernel has
# VLAN support. Everything else (/proc/self/maps for the sanitizers, say)
# still reaches the real /proc.
_VLAN_PROC_SCRIPT = r"""
fake=$(mktemp -d) || exit 125
mount -t tmpfs zl-proc "$fake" && mkdir "$fake/real" && mount --rbind /proc "$fake/real" || exit 125
cd "$fake" && ln -s real/* . && rm net && mkdir -p net/vlan && : > net/vlan/config || exit 125
cd / && mount --rbind "$fake" /proc || exit 125
exec "$@"
"""


def with_vlan_proc(argv):
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", _VLAN_PROC_SCRIPT, "sh", *argv]


# ------------------------------------------------------------------ DNS

def _encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def _read_name(message, offset):
    labels = []
    while message[offset]:
        length = message[offset]
        labels.append(message[offset + 1:offset + 1 + length].decode())
        offset += 1 + length
    return ".".join(labels), offset + 1


TYPE_A, TYPE_PTR, TYPE_CNAME = 1, 12, 5


class DnsServer(_SocketThread):
    """Answers A and PTR questions from `records`: (name, type) -> a list
    of record data texts (dotted addresses for A, names for PTR and CNAME).
    A name with a CNAME gets it and the A records of its target. Other
    names get NXDOMAIN; with silent=True nothing is ever answered.
    `questions` lists the (name, type) asked."""

    def __init__(self, address, records=None, silent=False):
        self.records = {(n.lower(), t): v for (n, t), v in (records or {}).items()}
        self.silent = silent
        self.questions = []
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 53))
        self._start(sock)

    def _answers(self, name, qtype):
        """The records for a name as asked (its case kept, as servers do)."""
        out = []
        for target in self.records.get((name.lower(), TYPE_CNAME), []):
            out.append((name, TYPE_CNAME, _encode_name(target)))
            name = target
        for value in self.records.get((name.lower(), qtype), []):
            data = socket.inet_aton(value) if qtype == TYPE_A else _encode_name(value)
            out.append((name, qtype, data))
        return out

    def _reply(self, query):
        ident, flags = struct.unpack("!HH", query[:4])
        name, end = _read_name(query, 12)
        qtype, = struct.unpack("!H", query[end:end + 2])
        self.questions.append((name.lower(), qtype))
        question = query[12:end + 4]
        answers = self._answers(name, qtype)
        rcode = 0 if answers else 3
        head = struct.pack("!HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1, len(answers), 0, 0)
        body = b"".join(_encode_name(n) + struct.pack("!HHIH", t, 1, 60, len(d)) + d for n, t, d in answers)
        return head + question + body

    def _take(self):
        query, client = self.sock.recvfrom(4096)
        reply = self._reply(query)
        if not self.silent:
            self.sock.sendto(reply, client)
