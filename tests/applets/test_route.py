"""route in private network namespaces: the table as iproute2 set it up,
and routes added and deleted by route as iproute2 then sees them."""
import subprocess

import pytest

from netns import ip, netns, routes, run_as_nobody, veth  # noqa: F401

HEAD = "Kernel IP routing table\nDestination     Gateway         Genmask         Flags "
NUMERIC = HEAD + """Metric Ref    Use Iface
0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 eth0
10.0.0.0        0.0.0.0         255.255.255.0   U     0      0        0 eth0
10.1.0.0        10.0.0.2        255.255.0.0     UG    5      0        0 eth0
10.2.0.1        0.0.0.0         255.255.255.255 UH    0      0        0 eth0
10.3.0.0        0.0.0.0         255.255.0.0     !     0      0        0 *
10.8.0.0        0.0.0.0         255.255.0.0     U     0      0        0 eth0
"""
RESOLVED = HEAD + """Metric Ref    Use Iface
default         zlgw            0.0.0.0         UG    0      0        0 eth0
zllan           *               255.255.255.0   U     0      0        0 eth0
10.1.0.0        zlpeer          255.255.0.0     UG    5      0        0 eth0
10.2.0.1        *               255.255.255.255 UH    0      0        0 eth0
10.3.0.0        *               255.255.0.0     !     0      0        0 *
zlnet           *               255.255.0.0     U     0      0        0 eth0
"""
NUMERIC_MSS = HEAD + """  MSS Window  irtt Iface
0.0.0.0         10.0.0.254      0.0.0.0         UG        0 0          0 eth0
10.0.0.0        0.0.0.0         255.255.255.0   U         0 0          0 eth0
10.1.0.0        10.0.0.2        255.255.0.0     UG        0 0          0 eth0
10.2.0.1        0.0.0.0         255.255.255.255 UH        0 0          0 eth0
10.3.0.0        0.0.0.0         255.255.0.0     !         0 0          0 *
10.8.0.0        0.0.0.0         255.255.0.0     U      1000 2000      30 eth0
"""


@pytest.fixture
def table(netns):
    """eth0 (10.0.0.1/24, up) with a default route, a gateway route of
    metric 5, a host route, a rejecting route and one with MSS, window and
    round-trip time."""
    veth("eth0", "eth1")
    ip("addr", "add", "10.0.0.1/24", "dev", "eth0")
    ip("link", "set", "eth0", "up")
    ip("link", "set", "eth1", "up")
    ip("route", "add", "default", "via", "10.0.0.254")
    ip("route", "add", "10.1.0.0/16", "via", "10.0.0.2", "metric", "5")
    ip("route", "add", "10.2.0.1", "dev", "eth0")
    ip("route", "add", "unreachable", "10.3.0.0/16")
    ip("route", "add", "10.8.0.0/16", "dev", "eth0", "advmss", "960", "window", "2000", "rtt", "30ms")


@pytest.mark.parametrize("args,text", [
    (["-n"], NUMERIC),
    (["-A", "inet", "-n"], NUMERIC),
    ([], RESOLVED),
    (["-ne"], NUMERIC_MSS),
])
def test_table(run, table, args, text):
    r = run("route", *args)
    assert (r.status, r.stderr) == (0, "")
    assert r.stdout == text


def route_to(dst):
    found = [r for r in routes() if r["dst"] == dst]
    return found[0] if found else None


CHANGES = [
    (["add", "-net", "10.5.0.0", "netmask", "255.255.0.0", "gw", "10.0.0.2"],
     lambda: route_to("10.5.0.0/16")["gateway"] == "10.0.0.2"),
    (["add", "-host", "10.6.0.1", "dev", "eth0"], lambda: route_to("10.6.0.1")["dev"] == "eth0"),
    (["add", "-host", "10.6.0.2", "eth0"], lambda: route_to("10.6.0.2")["dev"] == "eth0"),
    (["add", "10.6.0.3", "gateway", "zlgw"], lambda: route_to("10.6.0.3")["gateway"] == "10.0.0.254"),
    (["add", "-net", "zlnet", "netmask", "255.255.0.0", "dev", "eth0"], lambda: route_to("10.8.0.0/16")),
    (["add", "default", "gw", "10.0.0.254", "metric", "3"], lambda: [r.get("metric") for r in routes() if r["dst"] == "default"] == [None, 3]),
    (["-A", "inet", "add", "-host", "1.2.3.4", "reject"], lambda: route_to("1.2.3.4")["type"] == "unreachable"),
    (["add", "-net", "10.7.0.0", "netmask", "255.255.0.0", "eth0", ],
     lambda: route_to("10.7.0.0/16")["scope"] == "link"),
]


@pytest.mark.parametrize("args,check", CHANGES, ids=[" ".join(a) for a, _ in CHANGES])
def test_add(run, table, args, check):
    r = run("route", *args)
    assert (r.status, r.stdout, r.stderr) == (0, "", "")
    assert check()


def test_mss_window_and_round_trip_time(run, table):
    ip("route", "del", "10.8.0.0/16")
    r = run("route", "add", "-net", "10.8.0.0", "netmask", "255.255.0.0", "dev", "eth0", "mss", "1000",
            "window", "2000", "irtt", "30")
    assert (r.status, r.stderr) == (0, "")
    assert run("route", "-ne").stdout == NUMERIC_MSS


@pytest.mark.parametrize("args,gone", [
    (["del", "-net", "10.1.0.0", "netmask", "255.255.0.0"], "10.1.0.0/16"),
    (["delete", "default"], "default"),
    (["del", "-host", "10.2.0.1"], "10.2.0.1"),
])
def test_delete(run, table, args, gone):
    r = run("route", *args)
    assert (r.status, r.stdout, r.stderr) == (0, "", "")
    assert route_to(gone) is None and len(routes()) == 5


ERRORS = [
    (["add", "10.0.0.0", "netmask", "255.255.0.0"], "netmask 0000ffff and host route conflict"),
    (["add", "-net", "10.0.0.0", "netmask", "255.0.255.0"], "bogus netmask 255.0.255.0"),
    (["add", "-net", "10.1.0.0", "netmask", "255.0.0.0"], "netmask and route address conflict"),
    (["add", "-net", "no-such-net"], "resolving no-such-net"),
    (["add", "-net", "10.9.0.0", "netmask", "no-such-mask"], "resolving no-such-mask"),
    (["add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "zlnet"], "gateway zlnet is a NETWORK"),
    (["add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "no-such-host"], "resolving no-such-host"),
    (["del", "-host", "10.99.0.1"], "SIOC[ADD|DEL]RT: No such process"),
    (["add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "dev", "nosuch0"], "SIOC[ADD|DEL]RT: No such device"),
    (["add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "10.5.5.5"],
     "SIOC[ADD|DEL]RT: Network is unreachable"),
    (["add", "-net", "10.9.0.0"], "SIOC[ADD|DEL]RT: Invalid argument"),
]


@pytest.mark.parametrize("args,message", ERRORS, ids=[" ".join(a) for a, _ in ERRORS])
def test_errors(run, table, args, message):
    before = routes()
    r = run("route", *args)
    assert (r.status, r.stdout, r.stderr) == (1, "", f"route: {message}\n")
    assert routes() == before


USAGE = [
    ["add"], ["foo", "1.2.3.4"], ["add", "-net"], ["-A", "inet6"], ["-x"],
    ["add", "-host", "10.9.0.1", "metric"],
    ["add", "-host", "10.9.0.1", "metric", "x"],
    ["add", "-host", "10.9.0.1", "metric", "32767"],
    ["add", "-host", "10.9.0.1", "mss", "63"],
    ["add", "-host", "10.9.0.1", "mss", "32769"],
    ["add", "-host", "10.9.0.1", "window", "127"],
    ["add", "-host", "10.9.0.1", "irtt", "70000"],
    ["add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "eth0", "dyn"],
    ["add", "-host", "10.9.0.1", "dev", "eth0", "dev", "eth0"],
    ["add", "-host", "10.9.0.1", "eth0", "eth1"],
    ["add", "-host", "10.9.0.1", "gw", "10.0.0.2", "gw", "10.0.0.3"],
    ["add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "netmask", "255.255.0.0"],
]


@pytest.mark.parametrize("args", USAGE, ids=[" ".join(a) for a in USAGE])
def test_usage(run, table, args):
    before = routes()
    r = run("route", *args)
    assert (r.status, r.stdout) == (1, "")
    assert "Usage: route " in r.stderr
    assert routes() == before


def test_not_root(run, table):
    before = routes()
    r = run_as_nobody(run, "route", "add", "-host", "10.9.0.1", "dev", "eth0")
    assert (r.status, r.stderr) == (1, "route: SIOC[ADD|DEL]RT: Operation not permitted\n")
    assert routes() == before
    assert run_as_nobody(run, "route", "-n").stdout == NUMERIC


@pytest.mark.parametrize("applet,args", [("route", ["-n"]), ("netstat", ["-rn"])])
def test_write_error(bindir, table, applet, args):
    with open("/dev/full", "w") as full:
        r = subprocess.run([str(bindir / applet), *args], stdout=full, stderr=subprocess.PIPE, timeout=30)
    assert r.returncode == 1
