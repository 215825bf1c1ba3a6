"""nslookup against a tiny name server on a loopback address of a private
network namespace, with a resolv.conf and an nsswitch.conf of the test's
bound over the machine's."""
import os
import subprocess
import time

import pytest

from netdiag_support import TYPE_A, TYPE_CNAME, TYPE_PTR, DnsServer, environment, with_binds
from netns import ip, netns  # noqa: F401

SERVER = "127.0.0.53"
SIX = [f"10.1.6.{i}" for i in range(1, 7)]
RECORDS = {
    ("53.0.0.127.in-addr.arpa", TYPE_PTR): ["ns.zl.test"],
    ("one.zl.test", TYPE_A): ["10.1.0.1"],
    ("1.0.1.10.in-addr.arpa", TYPE_PTR): ["one.zl.test"],
    ("six.zl.test", TYPE_A): SIX,
    ("www.zl.test", TYPE_CNAME): ["web.zl.test"],
    ("web.zl.test", TYPE_A): ["10.1.0.7", "10.1.0.8"],
}
SERVER_LINES = f"Server:     ns.zl.test\nAddress:    {SERVER}\n\n"


@pytest.fixture
def nslookup(netns, bindir, tmp_path):
    """nslookup(*args, nameserver=SERVER) -> (status, out, err, seconds),
    the resolver asking only `nameserver`, once, for at most a second."""
    ip("link", "set", "lo", "up")

    def _run(*args, nameserver=SERVER):
        resolv = tmp_path / "resolv.conf"
        resolv.write_text(f"nameserver {nameserver}\noptions timeout:1 attempts:1\n")
        nsswitch = tmp_path / "nsswitch.conf"
        nsswitch.write_text("hosts: files dns\n")
        binds = [(resolv, os.path.realpath("/etc/resolv.conf")), (nsswitch, os.path.realpath("/etc/nsswitch.conf"))]
        started = time.monotonic()
        proc = subprocess.run(with_binds(binds, [str(bindir / "nslookup"), *args]), capture_output=True,
                              env=environment(bindir), timeout=30)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode(), time.monotonic() - started

    return _run


@pytest.fixture
def server(netns):
    s = DnsServer(SERVER, RECORDS)
    yield s
    s.close()


@pytest.mark.parametrize("host, status, answer, err", [
    ("one.zl.test", 0, "Name:       one.zl.test\nAddress:    10.1.0.1\n", ""),
    ("www.zl.test", 0, "Name:       web.zl.test\nAddresses:  10.1.0.7, 10.1.0.8\n", ""),
    ("six.zl.test", 0, "Name:       six.zl.test\nAddresses:  " + ", ".join(SIX[:5]) + "\n          " + SIX[5] + "\n", ""),
    ("10.1.0.1", 0, "Name:       one.zl.test\nAddress:    10.1.0.1\n", ""),
    ("10.9.9.9", 1, "*** Unknown host\n", ""),
    ("1.2.3.4.5", 1, "*** Unknown host\n", ""),
    ("nosuch.zl.test", 1, "", "nslookup: nosuch.zl.test: Unknown host\n"),
])
def test_answers(nslookup, server, host, status, answer, err):
    assert nslookup(host)[:3] == (status, SERVER_LINES + answer, err)


def test_server_operand_replaces_resolv_conf(nslookup, server):
    """resolv.conf names a dead server; the operand is the only one asked."""
    assert nslookup("one.zl.test", SERVER, nameserver="127.0.0.9")[:3] == \
        (0, SERVER_LINES + "Name:       one.zl.test\nAddress:    10.1.0.1\n", "")
    assert ("one.zl.test", TYPE_A) in server.questions


def test_server_that_never_answers(netns, nslookup):
    silent = DnsServer(SERVER, RECORDS, silent=True)
    try:
        status, out, err, seconds = nslookup("one.zl.test")
    finally:
        silent.close()
    assert (status, out, err) == (1, "*** Unknown host\n\n", "nslookup: one.zl.test: Host name lookup failure\n")
    assert seconds < 8
    assert ("53.0.0.127.in-addr.arpa", TYPE_PTR) in silent.questions and ("one.zl.test", TYPE_A) in silent.questions


@pytest.mark.parametrize("args", [[], ["-x"], ["-", SERVER], ["one.zl.test", SERVER, "extra"]])
def test_usage(run, args):
    r = run("nslookup", *args)
    assert r.status == 1 and r.stdout == "" and "\nUsage: nslookup " in r.stderr
