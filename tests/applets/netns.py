"""Private network namespaces for the network tool tests.

The test process itself moves into a mount namespace of its own once,
where /etc/hosts, /etc/networks, /etc/services, /etc/resolv.conf and
/etc/nsswitch.conf are the small files below, so that every name the
tools may show is known; then into a fresh network namespace for each
test (the `netns` fixture). Every applet and every `ip` command the test
starts runs in both.
"""
import ctypes
import json
import os
import subprocess
import tempfile

import pytest

from conftest import executable

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000

NAME_FILES = {
    "hosts": "127.0.0.1 localhost\n10.0.0.1 zlhost\n10.0.0.2 zlpeer\n10.0.0.254 zlgw\n255.255.254.0 zlmask\n",
    "networks": "zllan 10.0.0.0\nzlnet 10.8.0.0\n",
    "services": "zlweb 4321/tcp\nzlsyslog 4322/udp\n",
    # An address nothing answers on, asked once: unknown names fail at once.
    "resolv.conf": "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n",
    "nsswitch.conf": "hosts: files\nnetworks: files\nservices: files\nprotocols: files\n",
}

_libc = ctypes.CDLL(None, use_errno=True)
_private_names = False


def _check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def _use_private_name_files():
    global _private_names
    if _private_names:
        return
    _check(_libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    _check(_libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
    folder = tempfile.mkdtemp(prefix="zl-names-")
    for name, text in NAME_FILES.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        target = f"/etc/{name}".encode()
        if not os.path.exists(target):
            continue
        _check(_libc.mount(path.encode(), os.path.realpath(target), None, MS_BIND, None), f"bind {name}")
    _private_names = True


def ip(*args, check=True):
    """Runs `ip ARGS` and returns its output; with -j first, the parsed JSON."""
    proc = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30)
    if check and proc.returncode != 0:
        raise AssertionError(f"ip {' '.join(args)}: {proc.stderr}")
    if args and args[0] == "-j":
        return json.loads(proc.stdout or "[]")
    return proc.stdout


def sysctl(name, value):
    with open("/proc/sys/" + name.replace(".", "/"), "w") as f:
        f.write(str(value))


@pytest.fixture
def netns():
    """A new, empty network namespace (loopback down, no IPv6, so that no
    interface sends anything the test did not send)."""
    if os.geteuid() != 0:
        pytest.skip("needs root for private network namespaces")
    _use_private_name_files()
    _check(_libc.unshare(CLONE_NEWNET), "unshare(CLONE_NEWNET)")
    for scope in ("all", "default"):
        sysctl(f"net.ipv6.conf.{scope}.disable_ipv6", 1)
    yield


def veth(name, peer, *extra):
    ip("link", "add", name, *extra, "type", "veth", "peer", "name", peer)


def addresses(ifname):
    """(local, prefixlen, broadcast, peer address, label) of each IPv4 address."""
    info = ip("-j", "addr", "show", "dev", ifname)
    return [(a["local"], a["prefixlen"], a.get("broadcast"), a.get("address"), a.get("label"))
            for i in info for a in i["addr_info"] if a["family"] == "inet"]


def link(ifname):
    return ip("-j", "link", "show", "dev", ifname)[0]


def routes():
    """Each IPv4 route of the main table as ip -j route gives it."""
    return ip("-j", "route", "show", "table", "main")


def run_as_nobody(run, applet, *args):
    """The applet as user and group 65534, through a link that user can reach."""
    folder = tempfile.mkdtemp(prefix="zl-nobody-")
    os.chmod(folder, 0o755)
    os.symlink(executable(), os.path.join(folder, applet))
    return run("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", os.path.join(folder, applet), *args)
