"""The device's life cycle in a virtual machine, from power-on to power-off.

The executable boots as init of Debian's kernel (tools/boot-vm), runs the
image's rcS (mounts, logging, modules, interfaces, routes, pings, remote
services), takes a telnet session and two TFTP uploads from the host, and
powers off on reboot after its shutdown entries. The tests run in file
order on one machine: the last one ends it.
"""
import random
import string

import pytest

from vm import TFTP_PORT, Machine, Telnet, boot_dir

BOOT_LIMIT = 90  # seconds from power-on to the end of rcS, under emulation
LOCAL_ADDRESSES = ["127.0.0.1", "10.0.2.15", "192.168.50.1", "192.168.55.1"]


@pytest.fixture(scope="module")
def machine():
    m = Machine("life-cycle")
    yield m
    m.kill()


@pytest.fixture(scope="module")
def shell(machine):
    machine.wait_console("rcS: done", BOOT_LIMIT)
    session = Telnet(machine)
    yield session
    session.close()


def test_boot_runs_the_start_up_script(machine):
    seconds = machine.wait_console("rcS: done", BOOT_LIMIT)
    (boot_dir() / "boot-seconds").write_text(f"{seconds:.1f}\n")
    console = machine.console()
    assert "init started:  Zelkova" in console
    for address in LOCAL_ADDRESSES:
        assert f"rcS: ping {address} ok" in console
    rcs = console[console.index("rcS: mounting"):console.index("rcS: done")]
    problems = [line for line in rcs.splitlines()
                if "failed" in line or "not found" in line or ": can't" in line]
    assert problems == []


@pytest.mark.parametrize("command, expected", [
    ("lsmod", ["e1000", "dummy", "8021q", "garp", "mrp", "stp", "llc"]),
    ("cat /proc/mounts", ["proc /proc proc", "sysfs /sys sysfs", "devtmpfs /dev devtmpfs",
                          "tmpfs /var tmpfs", "devpts /dev/pts devpts"]),
    ("cat /proc/net/vlan/config", ["dummy0.5", "| 5  | dummy0"]),
    ("ifconfig dummy0.5", ["inet addr:192.168.55.1", "UP"]),
    ("route -n", ["0.0.0.0         10.0.2.2", "192.168.60.0", "dummy0.5"]),
    ("netstat -ln", [":23 ", ":69 "]),
    ("ps", ["init", "syslogd", "klogd", "telnetd", "tftp_manager"]),
    ("logger -t boottest through-telnet; logread",
     ["kernel: [", "8021q: 802.1Q VLAN Support", "klogd started:", "boottest: through-telnet"]),
])
def test_device_state_seen_through_telnet(shell, command, expected):
    out = shell.command(command)
    missing = [text for text in expected if text not in out]
    assert missing == [], out


def tftp_put(machine, path, name):
    result = machine.run("tftp", "-m", "binary", "127.0.0.1", str(TFTP_PORT),
                         "-c", "put", str(path), name)
    assert result.returncode == 0 and b"Error" not in result.stdout + result.stderr, result


def test_firmware_and_configuration_uploads(machine, shell, tmp_path):
    rng = random.Random(7)
    image = "".join(rng.choice(string.ascii_letters) for _ in range(70000))
    hosts = "".join(f'<host ip="192.168.1.{n}" name="host{n}"/>\n' for n in range(2, 100))
    config = f'<?xml version="1.0"?>\n<config>\n{hosts}</config>\n'
    (tmp_path / "image").write_text(image)
    (tmp_path / "config").write_text(config)
    tftp_put(machine, tmp_path / "image", "firmware.img")
    assert shell.command("cat /var/flash/image.bin", timeout=60).rstrip("\n") == image
    tftp_put(machine, tmp_path / "config", "config.xml")
    assert shell.command("cat /var/flash/config.bin") == config
    messages = shell.command("cat /var/flash/messages").split()
    assert messages == ["load-starting", "eth0", "load-done"]


def test_reboot_runs_the_shutdown_entries_and_powers_off(machine, shell):
    shell.send("reboot")
    assert machine.wait_exit(60) == 0
    console = machine.console()
    steps = ["shutdown: 1 stopping services", "shutdown: 2 unmounting",
             "The system is going down NOW !!", "Sending SIGTERM to all processes.",
             "Sending SIGKILL to all processes.", "Please stand by while rebooting the system.",
             "reboot: Restarting system"]
    positions = [console.find(step) for step in steps]
    assert -1 not in positions and positions == sorted(positions), machine.tail()
