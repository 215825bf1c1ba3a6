"""sysinfo's report against the clock, /proc/uptime and /proc/meminfo."""
import re
import sys
import time

from conftest import executable


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return head[5], head[18:20]


def uptime_text(seconds):
    days, hours, mins = seconds // 86400, seconds // 3600 % 24, seconds // 60 % 60
    text = f"{days} day{'' if days == 1 else 's'}, " if days else ""
    return text + (f"{hours:2d}:{mins:02d}, " if hours else f"{mins} min, ")


def clock_text(t):
    hour = t.tm_hour % 12 or 12
    return f" {hour:2d}:{t.tm_min:02d}{'am' if t.tm_hour < 12 else 'pm'}  up "


def meminfo():
    with open("/proc/meminfo") as f:
        return {line.split(":")[0]: int(line.split()[1]) for line in f}


def test_report(run):
    with open("/proc/uptime") as f:
        up_before = int(float(f.read().split()[0]))
    t_before = time.localtime()
    result = run("sysinfo")
    t_after = time.localtime()
    with open("/proc/uptime") as f:
        up_after = int(float(f.read().split()[0]))
    assert result.status == 0 and result.stderr == ""

    lines = result.stdout.split("\n")
    assert re.fullmatch(r"Number of processes: [1-9]\d*", lines[0])
    assert lines[1] in {clock_text(t) + uptime_text(u) for t in (t_before, t_after)
                        for u in range(up_before, up_after + 2)}  # the kernel rounds sysinfo up
    assert re.fullmatch(r"load average: 1 min:\d+\.\d\d, 5 min:\d+\.\d\d, 15 min:\d+\.\d\d", lines[2])
    assert lines[3] == f"{'':6}{'total':>13}{'used':>13}{'free':>13}{'shared':>13}{'buffers':>13}"
    mem = [int(v) for v in lines[4][6:].split()]
    swap = [int(v) for v in lines[5][6:].split()]
    total = [int(v) for v in lines[6][6:].split()]
    assert [lines[i][:6] for i in (4, 5, 6)] == ["  Mem:", " Swap:", "Total:"]
    assert lines[7:] == [""]
    # An emulated 32-bit build sees the emulator's narrowed figures (qemu-user
    # cuts the kernel's memory counts to 32 bits, free may exceed total).
    if elf_machine(executable()) == elf_machine(sys.executable):
        assert mem[1] == mem[0] - mem[2] and swap[1] == swap[0] - swap[2]
        assert total == [mem[0] + swap[0], mem[1] + swap[1], mem[2] + swap[2]]
        info = meminfo()
        assert (mem[0], swap[0]) == (info["MemTotal"], info["SwapTotal"])
