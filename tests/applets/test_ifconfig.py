"""ifconfig in private network namespaces: the display checked line by
line against what iproute2 set up, and configuration checked with
iproute2."""
import ipaddress
import re
import socket
import subprocess
import time

import pytest

from conftest import emulated
from netns import addresses, ip, link, netns, run_as_nobody, veth  # noqa: F401

FLAG_ORDER = ["UP", "BROADCAST", "DEBUG", "LOOPBACK", "POINTOPOINT", "NOTRAILERS", "RUNNING", "NOARP",
              "PROMISC", "ALLMULTI", "SLAVE", "MASTER", "MULTICAST"]
TITLES = {"ether": "Ethernet", "loopback": "Local Loopback", "ppp": "Point-Point Protocol"}
IND = " " * 16


def scaled(count):
    whole, tenths, unit = count, 0, 0
    while unit < 4 and whole >= 1024:
        tenths, whole, unit = (whole % 1024) * 10 // 1024, whole // 1024, unit + 1
    return f"{count} ({whole}.{tenths} {['', 'Ki', 'Mi', 'Gi', 'Ti'][unit]}B)"


def expected_block(name, dev=None):
    """The display of NAME as iproute2 describes it; dev is the device an
    alias name belongs to."""
    info = ip("-j", "-s", "link", "show", "dev", dev or name)[0]
    kind = info["link_type"]
    head = f"{name:<15.15} Link encap:{TITLES.get(kind, 'UNSPEC')}  "
    if kind == "ether":
        head += f"HWaddr {info['address'].upper()}  "
    elif kind not in TITLES:
        head += "HWaddr " + "-".join(["00"] * 16) + "  "
    lines = [head]
    inet = [a for a in ip("-j", "addr", "show", "dev", dev or name)[0]["addr_info"]
            if a["family"] == "inet" and a.get("label", dev or name) == name]
    flags = set(info["flags"])
    if info["operstate"] in ("UP", "UNKNOWN"):
        flags.add("RUNNING")
    if inet:
        a = inet[0]
        text = f"{IND}inet addr:{a['local']} "
        if "POINTOPOINT" in flags:
            text += f" P-t-P:{a.get('address', '0.0.0.0')} "
        if "BROADCAST" in flags:
            text += f" Bcast:{a.get('broadcast', '0.0.0.0')} "
        mask = ipaddress.ip_network(f"0.0.0.0/{a['prefixlen']}").netmask
        lines.append(text + f" Mask:{mask}")
    names = "".join(f + " " for f in FLAG_ORDER if f in flags) or "[NO FLAGS] "
    lines.append(f"{IND}{names} MTU:{info['mtu']}  Metric:1")
    if not dev:
        rx, tx = info["stats64"]["rx"], info["stats64"]["tx"]
        lines += [f"{IND}RX packets:{rx['packets']} errors:0 dropped:0 overruns:0 frame:0",
                  f"{IND}TX packets:{tx['packets']} errors:0 dropped:0 overruns:0 carrier:0",
                  f"{IND}collisions:0 txqueuelen:{info['txqlen']} ",
                  f"{IND}RX bytes:{scaled(rx['bytes'])}  TX bytes:{scaled(tx['bytes'])}"]
    return "\n".join(lines) + "\n\n"


def comparable(text):
    # qemu-user converts SIOCGIFTXQLEN as a 16-bit value (the device's
    # kernel and ours use an int), so under emulation that one figure is
    # not the program's.
    return re.sub(r"txqueuelen:\d+", "txqueuelen:N", text) if emulated() else text


ETH0 = """\
eth0            Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
                inet addr:10.0.0.1  Bcast:10.0.0.255  Mask:255.255.255.0
                UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1
                RX packets:0 errors:0 dropped:0 overruns:0 frame:0
                TX packets:2 errors:0 dropped:0 overruns:0 carrier:0
                collisions:0 txqueuelen:1000 
                RX bytes:0 (0.0 B)  TX bytes:1536 (1.5 KiB)

"""


@pytest.fixture
def interfaces(netns):
    """lo; eth0 and eth10 (a veth pair, up, with 1536 bytes sent from
    eth0); eth2 and eth1 (a veth pair, down); the alias eth10:1; tun0
    (point-to-point, no carrier)."""
    ip("link", "set", "lo", "up")
    veth("eth0", "eth10", "address", "02:00:00:00:00:01")
    ip("link", "set", "eth0", "txqueuelen", "1000")
    veth("eth2", "eth1", "mtu", "1280")
    ip("addr", "add", "10.0.0.1/24", "broadcast", "10.0.0.255", "dev", "eth0")
    ip("addr", "add", "10.0.9.1/16", "broadcast", "10.0.255.255", "dev", "eth10", "label", "eth10:1")
    ip("link", "set", "eth0", "up")
    ip("link", "set", "eth10", "up")
    ip("tuntap", "add", "tun0", "mode", "tun")
    ip("addr", "add", "10.1.0.1", "peer", "10.1.0.2", "dev", "tun0")
    ip("link", "set", "tun0", "up")
    wait_for(lambda: link("eth0")["operstate"] == "UP")
    # Two frames of 14 + 20 + 8 + 726 = 768 bytes straight out of eth0.
    ip("neigh", "add", "10.0.0.3", "lladdr", link("eth10")["address"], "dev", "eth0")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(2):
            s.sendto(b"x" * 726, ("10.0.0.3", 9))
    wait_for(lambda: ip("-j", "-s", "link", "show", "dev", "eth10")[0]["stats64"]["rx"]["packets"] == 2)


def wait_for(predicate):
    for _ in range(500):
        if predicate():
            return
        time.sleep(0.01)
    raise AssertionError("timed out")


def test_display_of_interfaces_up_and_all(run, interfaces):
    r = run("ifconfig")
    assert (r.status, r.stderr) == (0, "")
    up = ["eth0", "eth10", "eth10:1", "lo", "tun0"]
    assert comparable(r.stdout) == comparable(
        "".join(expected_block(n, "eth10" if n == "eth10:1" else None) for n in up))
    assert comparable(r.stdout).startswith(comparable(ETH0))

    r = run("ifconfig", "-a")
    assert (r.status, r.stderr) == (0, "")
    everything = ["eth0", "eth1", "eth2", "eth10", "eth10:1", "lo", "tun0"]
    assert comparable(r.stdout) == comparable(
        "".join(expected_block(n, "eth10" if n == "eth10:1" else None) for n in everything))


def test_display_of_one_interface(run, interfaces):
    for name in ["eth2", "tun0", "lo"]:
        r = run("ifconfig", name)
        assert (r.status, r.stderr) == (0, "")
        assert comparable(r.stdout) == comparable(expected_block(name))
    r = run("ifconfig", "-a", "eth10:1")
    assert (r.status, comparable(r.stdout)) == (0, comparable(expected_block("eth10:1", "eth10")))
    assert "inet addr:10.0.9.1  Bcast:10.0.255.255  Mask:255.255.0.0\n" in r.stdout

    r = run("ifconfig", "nosuch0")
    assert (r.status, r.stdout, r.stderr) == (1, "", "nosuch0: error fetching interface information: Device not found\n")


@pytest.fixture
def eth0(netns):
    veth("eth0", "eth1")
    return "eth0"


def flags_of(name):
    return set(link(name)["flags"])


CONFIGURATIONS = [
    (["192.168.1.1", "netmask", "255.255.255.0", "broadcast", "+"],
     lambda: addresses("eth0") == [("192.168.1.1", 24, "192.168.1.255", None, "eth0")] and "UP" in flags_of("eth0")),
    (["-10.2.3.4"], lambda: addresses("eth0")[0][:2] == ("10.2.3.4", 8)),
    (["zlhost", "netmask", "zlmask"], lambda: addresses("eth0")[0][:2] == ("10.0.0.1", 23)),
    (["10.0.0.1", "pointopoint", "10.0.0.2"], lambda: addresses("eth0")[0][::3] == ("10.0.0.1", "10.0.0.2")),
    (["10.0.0.1", "dstaddr", "10.0.0.7"], lambda: addresses("eth0")[0][::3] == ("10.0.0.1", "10.0.0.7")),
    (["hw", "ether", "0:1:2:a:b:c"], lambda: link("eth0")["address"] == "00:01:02:0a:0b:0c"),
    (["hw", "ether", "02AABBCCDDEE"], lambda: link("eth0")["address"] == "02:aa:bb:cc:dd:ee"),
    (["mtu", "1400"], lambda: link("eth0")["mtu"] == 1400),
    (["mtu", "0x500"], lambda: link("eth0")["mtu"] == 1280),
    (["up"], lambda: "UP" in flags_of("eth0")),
    (["up", "down"], lambda: "UP" not in flags_of("eth0")),
    (["promisc", "allmulti", "-arp"], lambda: {"PROMISC", "ALLMULTI", "NOARP"} <= flags_of("eth0")),
    (["-arp", "arp", "promisc", "-promisc"], lambda: not {"PROMISC", "NOARP"} & flags_of("eth0")),
    (["-multicast"], lambda: "MULTICAST" not in flags_of("eth0")),
    (["-trailers", "dynamic"], lambda: {"NOTRAILERS", "DYNAMIC"} <= flags_of("eth0")),
]


@pytest.mark.parametrize("words,check", CONFIGURATIONS, ids=[" ".join(w) for w, _ in CONFIGURATIONS])
def test_configuration_seen_by_iproute2(run, eth0, words, check):
    r = run("ifconfig", "eth0", *words)
    assert (r.status, r.stdout, r.stderr) == (0, "", "")
    assert check()


@pytest.mark.needs_native_kernel(reason="qemu-user converts SIOCSIFTXQLEN as a 16-bit value")
def test_queue_length(run, eth0):
    r = run("ifconfig", "eth0", "txqueuelen", "77")
    assert (r.status, r.stderr) == (0, "")
    assert link("eth0")["txqlen"] == 77


def test_alias_address(run, eth0):
    r = run("ifconfig", "eth0:7", "10.7.7.7", "netmask", "255.255.255.0")
    assert (r.status, r.stderr) == (0, "")
    assert addresses("eth0") == [("10.7.7.7", 24, "10.7.7.255", None, "eth0:7")]
    shown = run("ifconfig", "eth0:7")
    assert "inet addr:10.7.7.7  Bcast:10.7.7.255  Mask:255.255.255.0\n" in shown.stdout


FAILURES = [
    # words, status, standard error (a regular expression), usage shown
    (["-up"], 1, "", False),
    (["-up", "-down", "-metric"], 3, "", False),
    (["no.such.host"], 1, "", False),
    (["broadcast", "+"], 1, "", False),
    (["mtu", "15x"], 1, "ifconfig: invalid mtu 15x\n", False),
    (["mtu", "-1"], 1, "ifconfig: invalid mtu -1\n", False),
    (["txqueuelen", "4294967296"], 1, "ifconfig: invalid txqueuelen 4294967296\n", False),
    (["mtu", "99999"], 1, "SIOCSIFMTU: Invalid argument\n", False),
    (["metric", "2"], 1, "SIOCSIFMETRIC: Operation not supported\n", False),
    (["hw", "ether", "00:11:22:33:44"], 1, "ifconfig: invalid hw-addr 00:11:22:33:44\n", False),
    (["hw", "ether", "0:1:2:3:4:5:"], 1, "ifconfig: invalid hw-addr 0:1:2:3:4:5:\n", False),
    (["hw", "ether", "0:1:2:3:4:5g"], 1, "ifconfig: invalid hw-addr 0:1:2:3:4:5g\n", False),
    (["netmask", "255.0.0.0", "netmask", "255.0.0.0"], 1, None, True),
    (["netmask", "no-such-mask", "netmask", "255.0.0.0"], 1, None, True),
    (["netmask"], 1, None, True),
    (["hw", "ether"], 1, None, True),
    (["hw", "token", "0:1:2:3:4:5"], 1, None, True),
]


@pytest.mark.parametrize("words,status,err,usage", FAILURES, ids=[" ".join(f[0]) for f in FAILURES])
def test_failures(run, eth0, words, status, err, usage):
    before = (addresses("eth0"), link("eth0"))
    r = run("ifconfig", "eth0", *words)
    assert (r.status, r.stdout) == (status, "")
    if usage:
        assert "Usage: ifconfig " in r.stderr
    else:
        assert r.stderr == err
    if words[0] != "netmask":
        assert (addresses("eth0"), link("eth0")) == before


def test_failed_words_do_not_stop_the_others(run, eth0):
    r = run("ifconfig", "eth0", "mtu", "99999", "10.4.4.4", "-up", "up")
    assert (r.status, r.stderr) == (2, "SIOCSIFMTU: Invalid argument\n")
    assert addresses("eth0")[0][:2] == ("10.4.4.4", 8) and "UP" in flags_of("eth0")


def test_unknown_interface(run, netns):
    r = run("ifconfig", "nosuch0", "10.0.0.1", "up")
    assert (r.status, r.stdout) == (2, "")
    assert r.stderr == "SIOCSIFADDR: No such device\nSIOCGIFFLAGS: No such device\n"


def test_not_root(run, eth0):
    r = run_as_nobody(run, "ifconfig", "eth0", "10.0.0.1", "mtu", "1400", "up")
    assert (r.status, r.stdout) == (3, "")
    assert r.stderr == ("SIOCSIFADDR: Operation not permitted\nSIOCSIFMTU: Operation not permitted\n"
                        "SIOCSIFFLAGS: Operation not permitted\n")
    assert addresses("eth0") == [] and link("eth0")["mtu"] == 1500
    # Showing needs no privileges.
    shown = run_as_nobody(run, "ifconfig", "-a")
    assert shown.status == 0 and shown.stdout.startswith("eth0 ")


def test_write_error(bindir, interfaces):
    # The display goes out through the buffer: a failed write is the status.
    with open("/dev/full", "w") as full:
        r = subprocess.run([str(bindir / "ifconfig"), "-a"], stdout=full, stderr=subprocess.PIPE, timeout=30)
    assert r.returncode == 1
