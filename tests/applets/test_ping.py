"""ping in private network namespaces: on loopback, and to the far end of a
veth pair whose kernel answers, or where a raw-socket responder answers as
the test asks (twice, every second request only, junk first, never); the
pid and statistics files in a private /var."""
import os
import re
import time

import pytest

from netdiag_support import Applet, EchoResponder, Peer, icmp, wait_for, with_binds
from netns import ip, netns, run_as_nobody  # noqa: F401

TIMES = r"round-trip min/avg/max = (\d+\.\d)/(\d+\.\d)/(\d+\.\d) ms"


def reply_line(seq, size=56, source="10.0.0.2", timed=True, dup=False):
    text = rf"{size} bytes from {re.escape(source)}: icmp_seq={seq} ttl=64"
    return text + (r" time=\d+\.\d ms" if timed else "") + (r" \(DUP!\)" if dup else "")


def assert_lines(text, patterns):
    lines = text.split("\n")
    assert len(lines) == len(patterns), text
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(pattern, line), f"{line!r} !~ {pattern!r}\n{text}"


def summary(name, sent, received, dups=0, timed=True):
    counts = f"{sent} packets transmitted, {received} packets received, "
    counts += f"{dups} duplicates, " if dups else ""
    counts += f"{(sent - received) * 100 // sent}% packet loss"
    return ["", re.escape(f"--- {name} ping statistics ---"), re.escape(counts)] + ([TIMES] if timed else []) + [""]


@pytest.fixture
def peer(netns):
    p = Peer()
    yield p
    p.close()


@pytest.fixture
def responder(peer):
    made = []

    def _make(answer):
        made.append(EchoResponder(peer, answer))
        return made[-1]

    yield _make
    for r in made:
        r.close()


def echo_back(ident, seq, data):
    return [icmp(0, ident, seq, data)]


def start_ping(bindir, *args, prefix=()):
    return Applet(bindir, [*prefix, str(bindir / "ping"), *args])


def test_loopback_sends_four_by_default(netns, run):
    ip("link", "set", "lo", "up")
    r = run("ping", "localhost")
    assert r.status == 0, r.stderr
    assert r.stderr == ""
    assert_lines(r.stdout, [re.escape("PING localhost (127.0.0.1): 56 data bytes")]
                 + [reply_line(s, source="127.0.0.1") for s in range(4)] + summary("localhost", 4, 4))
    low, mean, high = (float(t) for t in re.search(TIMES, r.stdout).groups())
    assert low <= mean <= high


@pytest.mark.parametrize("size", [0, 7, 8, 1472, 65507])
def test_request_sizes(bindir, responder, size):
    """Requests carry exactly the data asked for; replies too short for the
    send time get no time, and then there are no round-trip times."""
    peer = responder(echo_back)
    p = start_ping(bindir, "-c", "1", "-s", str(size), "10.0.0.2")
    status, out, err = p.finish()
    assert status == 0, err
    timed = size >= 8
    assert_lines(out, [re.escape(f"PING 10.0.0.2 (10.0.0.2): {size} data bytes"), reply_line(0, size, timed=timed)]
                 + summary("10.0.0.2", 1, 1, timed=timed))
    assert peer.requests == [(p.proc.pid & 0xFFFF, 0, size)]


def test_duplicates(bindir, responder):
    responder(lambda ident, seq, data: echo_back(ident, seq, data) * 2)
    status, out, err = start_ping(bindir, "-c", "2", "zlpeer").finish()
    assert status == 0, err
    # The second answer to the last request comes after the count is complete.
    assert_lines(out, [re.escape("PING zlpeer (10.0.0.2): 56 data bytes"), reply_line(0), reply_line(0, dup=True),
                       reply_line(1)] + summary("zlpeer", 2, 2, dups=1))


def test_every_second_dropped_until_interrupted(bindir, responder, tmp_path):
    """-c 0 runs until SIGINT; with -l the pid file exists while it runs, the
    statistics file says 0 after each reply and 1 at the end, and the pid
    file is gone then."""
    responder(lambda ident, seq, data: echo_back(ident, seq, data) if seq % 2 == 0 else [])
    var = tmp_path / "var"
    var.mkdir()
    p = start_ping(bindir, "-l", "-c", "0", "zlpeer", prefix=with_binds([(var, "/var")], []))
    try:
        assert p.line() == "PING zlpeer (10.0.0.2): 56 data bytes"
        assert re.fullmatch(reply_line(0), p.line())
        assert (var / "pingPid").read_text() == f"{p.proc.pid}\n"
        stats = r"(-?\d)\nIP = 10\.0\.0\.2 Sent = (\d+) Receive = (\d+) Lost = (\d+) Min = (\d+\.\d) ms " \
                r"Max = (\d+\.\d) ms  Average = (\d+\.\d) ms \n"
        assert re.fullmatch(stats, (var / "pingStats").read_text()).groups()[:4] == ("0", "1", "1", "0")
        assert re.fullmatch(reply_line(2), p.line())
        assert re.fullmatch(stats, (var / "pingStats").read_text()).groups()[:4] == ("0", "3", "2", "1")
        p.interrupt()
        status, out, err = p.finish()
    finally:
        p.kill()
    assert status == 0, err
    # A request may have left between the last reply and the interrupt.
    sent = int(re.search(r"(\d+) packets transmitted", out).group(1))
    assert sent in (3, 4), out
    assert_lines(out, summary("zlpeer", sent, 2))
    final = re.fullmatch(stats, (var / "pingStats").read_text()).groups()
    low, high, mean = (float(t) for t in final[4:])
    assert final[:4] == ("1", str(sent), "2", str(sent - 2)) and low <= mean <= high
    assert sorted(os.listdir(var)) == ["pingStats"]


def junk_then_answer(ident, seq, data):
    """Every kind of packet ping must not count, then the real answer."""
    return [
        icmp(0, ident, seq, data[:4]),                 # truncated
        icmp(0, ident ^ 0x8000, seq, data),            # another ping's
        icmp(0, ident, seq, data, good_sum=False),     # corrupt
        icmp(0, ident, seq + 100, data),               # a request never sent
        icmp(13, ident, seq, data),                    # another type: a warning
        icmp(42, ident, seq, data),
        icmp(0, ident, seq, data),
    ]


def test_foreign_short_and_corrupt_packets(bindir, responder):
    """Quiet mode: no reply lines, but the warnings about other types."""
    responder(junk_then_answer)
    status, out, err = start_ping(bindir, "-q", "-c", "2", "10.0.0.2").finish()
    assert status == 0, err
    assert_lines(out, [re.escape("PING 10.0.0.2 (10.0.0.2): 56 data bytes")] + summary("10.0.0.2", 2, 2))
    assert err == "ping: Warning: Got ICMP 13 (Timestamp Request)\nping: Warning: Got ICMP 42 (unknown ICMP type)\n" * 2


def test_unanswered_and_send_one(bindir, run, responder):
    """-c 1 waits ten seconds for the lost reply and fails; meanwhile -g
    sends its one request and exits 0 at once."""
    peer = responder(lambda ident, seq, data: [])
    started = time.monotonic()
    waiting = start_ping(bindir, "-c", "1", "zlpeer")
    try:
        once = run("ping", "-g", "x", "zlpeer")
        assert (once.status, once.stdout, once.stderr) == (0, "PING zlpeer (10.0.0.2): 56 data bytes\n", "")
        assert time.monotonic() - started < 5
        status, out, err = waiting.finish(timeout=20)
    finally:
        waiting.kill()
    assert 10 <= time.monotonic() - started < 15
    assert status == 1, err
    assert_lines(out, [re.escape("PING zlpeer (10.0.0.2): 56 data bytes")] + summary("zlpeer", 1, 0, timed=False))
    wait_for(lambda: len(peer.requests) == 2, "both requests")
    assert sorted(r[1:] for r in peer.requests) == [(0, 56), (0, 56)]


@pytest.mark.parametrize("args", [
    [], ["-c"], ["-x", "zlpeer"], ["-", "zlpeer"], ["-c", "abc", "zlpeer"], ["-c", "-1", "zlpeer"],
    ["-s", "-1", "zlpeer"], ["-s", "65508", "zlpeer"], ["-s", "8x", "zlpeer"], ["-g"], ["-q"],
])
def test_usage(netns, run, args):
    r = run("ping", *args)
    assert r.status == 1
    assert "\nUsage: ping " in r.stderr and r.stdout == ""


def test_refusals(netns, run):
    # A request that cannot leave is an error, with -g too.
    r = run("ping", "-g", "x", "192.0.2.1")
    assert (r.status, r.stdout, r.stderr) == \
        (1, "PING 192.0.2.1 (192.0.2.1): 56 data bytes\n", "ping: sendto: Network is unreachable\n")
    r = run("ping", "-c", "1", "nosuch.zl")
    assert (r.status, r.stdout, r.stderr) == (1, "", "ping: nosuch.zl: Unknown host\n")
    r = run_as_nobody(run, "ping", "-c", "1", "127.0.0.1")
    assert (r.status, r.stdout, r.stderr) == (1, "", "ping: permission denied. (are you root?)\n")
