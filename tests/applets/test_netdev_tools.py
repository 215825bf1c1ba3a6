"""sendarp, vconfig and smuxctl.

sendarp's frame is caught on the far end of a veth pair and compared byte
for byte. This kernel has no VLAN support and no service multiplexer, so
the requests of vconfig and smuxctl are trapped by the system-call
supervisor, which records the request structure and answers; the kernel's
own refusal is checked as well. vconfig needs /proc/net/vlan/config to
exist, so it runs with a /proc that has one (with_vlan_proc)."""
import os
import select
import socket
import struct
import time

import pytest

from netdiag_support import with_vlan_proc
from netns import ip, netns, run_as_nobody, veth  # noqa: F401
from syscall_log import supervised, text_bytes

ETH_P_ARP = 0x0806
SOURCE_MAC, SOURCE_IP = "02:00:00:00:07:01", "192.168.7.1"
LONG_NAME = "abcdefghijklmnop"  # 16 characters: one too many for a device name

NATIVE = pytest.mark.needs_native_kernel(
    reason="the VLAN and multiplexer ioctls are answered by qemu-user itself, never reaching the kernel or the supervisor")


# ------------------------------------------------------------------ sendarp

@pytest.fixture
def links(netns):
    """br0 (with SOURCE_IP and SOURCE_MAC) is announced; lan0 sends and
    lan1, its veth peer, hears; down0 is down; a device named like LONG_NAME
    but one character shorter has an address of its own."""
    veth("br0", "br0p", "address", SOURCE_MAC)
    ip("addr", "add", f"{SOURCE_IP}/24", "dev", "br0")
    veth("lan0", "lan1", "address", "02:00:00:00:00:0a")
    for name in ("lan0", "lan1"):
        ip("link", "set", name, "up")
    veth("down0", "down1")
    ip("addr", "add", "192.168.8.1/24", "dev", "down0")
    veth(LONG_NAME[:15], "long1", "address", "02:00:00:00:0f:0f")
    ip("addr", "add", "192.168.9.1/24", "dev", LONG_NAME[:15])
    listener = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    listener.bind(("lan1", ETH_P_ARP))
    listener.setblocking(False)
    yield listener
    listener.close()


def frames(listener, expect=0, wait=0.05):
    """The ARP frames heard on lan1: the first `expect` of them as soon as
    they come (up to 10 s), then whatever else arrives within `wait`."""
    heard = []
    deadline = time.monotonic() + 10
    while len(heard) < expect and select.select([listener], [], [], max(0, deadline - time.monotonic()))[0]:
        heard.append(listener.recv(2048))
    time.sleep(wait)
    while True:
        try:
            heard.append(listener.recv(2048))
        except BlockingIOError:
            return heard


def test_sendarp_frame(links, run):
    r = run("sendarp", "-s", "br0", "-d", "lan0")
    assert (r.status, r.stdout, r.stderr) == (0, "", "")
    mac, ip4 = bytes.fromhex(SOURCE_MAC.replace(":", "")), socket.inet_aton(SOURCE_IP)
    expected = (b"\xff" * 6 + mac + b"\x08\x06" + b"\x00\x01\x08\x00\x06\x04\x00\x01"
                + mac + ip4 + b"\x00" * 6 + ip4).ljust(60, b"\x00")
    assert frames(links, expect=1) == [expected]


@pytest.mark.parametrize("args, err", [
    (["-s", "nosuch", "-d", "lan0"], "sendarp: nosuch: No such device\n"),
    (["-s", "br0", "-d", "nosuch"], "sendarp: nosuch: No such device\n"),
    (["-s", "lan1", "-d", "lan0"], "sendarp: lan1: Cannot assign requested address\n"),
    (["-s", LONG_NAME, "-d", "lan0"], f"sendarp: {LONG_NAME}: No such device\n"),
    (["-s", "br0", "-d", LONG_NAME], f"sendarp: {LONG_NAME}: No such device\n"),
    (["-s", "br0", "-d", "down0"], "sendarp: sendto: Network is down\n"),
])
def test_sendarp_failures(links, run, args, err):
    """Nothing sent, a message, and status 1."""
    r = run("sendarp", *args)
    assert (r.status, r.stdout, r.stderr) == (1, "", err)
    assert frames(links) == []


@pytest.mark.parametrize("args", [[], ["-s", "br0"], ["-d", "lan0"], ["-s"]])
def test_sendarp_usage(run, args):
    r = run("sendarp", *args)
    assert r.status == 1 and "\nUsage: sendarp " in r.stderr


def test_sendarp_without_permission(links, run):
    r = run_as_nobody(run, "sendarp", "-s", "br0", "-d", "lan0")
    assert (r.status, r.stdout, r.stderr) == (1, "", "cannot open socket : Operation not permitted\n")
    assert frames(links) == []


# ------------------------------------------------------------------ vconfig

SIOCSIFVLAN = 0x8983
VLAN_REQUEST = struct.Struct("=i24s24sh2x")  # command, device, union, QoS


def vlan_calls(bindir, args, answer="0"):
    result, calls = supervised(with_vlan_proc([bindir / "vconfig", *args]),
                               [f"ioctl:{SIOCSIFVLAN:#x}={answer}/{VLAN_REQUEST.size}"])
    requests = []
    for call in calls:
        assert call["call"] == "ioctl" and call["request"] == SIOCSIFVLAN
        cmd, device, union, qos = VLAN_REQUEST.unpack(bytes.fromhex(call["arg"]))
        requests.append((cmd, device.rstrip(b"\0").decode(), union, qos))
    return result, requests


def assert_refused(applet, result, requests, err):
    """Status 1, no request, and err (or, when None, the usage) on standard error."""
    assert result.returncode == 1 and requests == []
    if err:
        assert result.stderr.decode() == err
    else:
        assert f"\nUsage: {applet} " in result.stderr.decode()


def vid(n):
    return struct.pack("=I", n).ljust(24, b"\0")


@NATIVE
@pytest.mark.parametrize("args, expected", [
    (["add", "eth0", "5"], (0, "eth0", vid(5), 0)),
    (["ADD", "eth0", "0"], (0, "eth0", vid(0), 0)),
    (["add", LONG_NAME[:15], "4095"], (0, LONG_NAME[:15], vid(4095), 0)),
    (["rem", "eth0.5"], (1, "eth0.5", vid(0), 0)),
    (["set_name_type", "VLAN_PLUS_VID"], (6, "", vid(0), 0)),
    (["set_name_type", "dev_plus_vid"], (6, "", vid(1), 0)),
    (["Set_Name_Type", "vlan_plus_vid_no_pad"], (6, "", vid(2), 0)),
    (["set_name_type", "DEV_PLUS_VID_NO_PAD"], (6, "", vid(3), 0)),
    (["set_flag", "eth0.5", "1"], (7, "eth0.5", vid(1), 0)),
    (["set_egress_map", "eth0.5", "4294967295", "7"], (3, "eth0.5", vid(0xFFFFFFFF), 7)),
    (["set_ingress_map", "eth0.5", "3", "0"], (2, "eth0.5", vid(3), 0)),
    (["nfmark_to_priority", "eth0.5", "29"], (10, "eth0.5", vid(29), 0)),
])
def test_vconfig_requests(bindir, args, expected):
    result, requests = vlan_calls(bindir, args)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert requests == [expected]


@pytest.mark.parametrize("args, err", [
    (["add", "eth0", "4096"], None), (["add", "eth0", "-1"], None), (["add", "eth0", "5x"], None),
    (["add", "eth0"], None), (["rem", "eth0.5", "extra"], None), (["frob", "eth0"], None),
    (["set_flag", "eth0.5", "2"], None), (["set_egress_map", "eth0.5", "1", "8"], None),
    (["set_ingress_map", "eth0.5", "4294967296", "1"], None), (["nfmark_to_priority", "eth0.5", "30"], None),
    (["set_name_type", "NAME_PLUS_VID"], None),
    (["add", LONG_NAME, "5"], "vconfig: if_name >= 16 chars\n"),
    (["rem", LONG_NAME], "vconfig: if_name >= 16 chars\n"),
])
def test_vconfig_refusals(bindir, args, err):
    """Bad words and numbers: the usage (or the name message), and no request."""
    assert_refused("vconfig", *vlan_calls(bindir, args), err)


@NATIVE
def test_vconfig_refused_request(bindir, run):
    result, requests = vlan_calls(bindir, ["add", "eth0", "5"], answer="EPERM")
    assert (result.returncode, result.stderr) == (1, b"vconfig: socket or ioctl error for add: Operation not permitted\n")
    assert requests == [(0, "eth0", vid(5), 0)]
    # And the kernel's own answer, without the supervisor: no VLAN support.
    r = run(*with_vlan_proc([bindir / "vconfig", "add", "lo", "5"]))
    assert (r.status, r.stderr) == (1, "vconfig: socket or ioctl error for add: Package not installed\n")


def test_vconfig_without_vlan_support(run):
    if os.path.exists("/proc/net/vlan/config"):
        pytest.skip("this kernel has VLAN support")
    r = run("vconfig", "add", "eth0", "5")
    assert (r.status, r.stdout, r.stderr) == (1, "", "vconfig: open /proc/net/vlan/config: No such file or directory\n")
    r = run("vconfig", "add")
    assert r.status == 1 and "\nUsage: vconfig " in r.stderr


# ------------------------------------------------------------------ smuxctl

SMUX_IOCTL = 0x89C2
SMUX_REQUEST = struct.Struct("=ii16s16s")  # command, service, lower device, overlay device


def smux_calls(bindir, args, answer="0"):
    result, calls = supervised([bindir / "smuxctl", *args], [f"ioctl:{SMUX_IOCTL:#x}={answer}/{SMUX_REQUEST.size}"])
    requests = []
    for call in calls:
        assert call["call"] == "ioctl" and call["request"] == SMUX_IOCTL
        cmd, service, lower, overlay = SMUX_REQUEST.unpack(bytes.fromhex(call["arg"]))
        requests.append((cmd, service, lower.rstrip(b"\0").decode(), overlay.rstrip(b"\0").decode()))
    return result, requests


@NATIVE
@pytest.mark.parametrize("args, expected", [
    (["add", "pppoe", "eth0", "eth0.1"], (0, 0, "eth0", "eth0.1")),
    (["ADD", "IPoE", "eth1", "ipoe1"], (0, 1, "eth1", "ipoe1")),
    (["add", "bridge", LONG_NAME[:15], LONG_NAME[1:]], (0, 2, LONG_NAME[:15], LONG_NAME[1:])),
    (["rem", "eth0.1"], (1, 0, "", "eth0.1")),
])
def test_smuxctl_requests(bindir, args, expected):
    result, requests = smux_calls(bindir, args)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert requests == [expected]


@pytest.mark.parametrize("args, err", [
    (["add", "pppoe", "eth0"], None), (["add", "pppoa", "eth0", "eth0.1"], None), (["rem"], None),
    (["rem", "eth0.1", "extra"], None), (["frob", "eth0"], None), ([], None),
    (["add", "pppoe", LONG_NAME, "eth0.1"], "smuxctl: if_name >= 16 chars\n"),
    (["add", "pppoe", "eth0", LONG_NAME], "smuxctl: if_name >= 16 chars\n"),
    (["rem", LONG_NAME], "smuxctl: if_name >= 16 chars\n"),
])
def test_smuxctl_refusals(bindir, args, err):
    assert_refused("smuxctl", *smux_calls(bindir, args), err)


@NATIVE
@pytest.mark.parametrize("args, answer, err", [
    (["add", "pppoe", "eth0", "eth0.1"], "EEXIST", "smuxctl: socket or ioctl error for pppoe: File exists\n"),
    (["rem", "eth0.1"], "ENODEV", "smuxctl: socket or ioctl error for rem: No such device\n"),
])
def test_smuxctl_refused_request(bindir, args, answer, err):
    result, requests = smux_calls(bindir, args, answer)
    assert (result.returncode, result.stderr.decode()) == (1, err) and len(requests) == 1


@NATIVE
def test_smuxctl_without_multiplexer(run):
    r = run("smuxctl", "add", "pppoe", "lo", "lo.1")
    assert (r.status, r.stderr) == (1, "smuxctl: socket or ioctl error for pppoe: Inappropriate ioctl for device\n")
