"""top on a pseudo-terminal in a private PID namespace: two screens, with
the busy process first and every shown process as /proc has it."""
import pwd
import re

import pytest

from pidns import in_pidns

SLEEP = "/bin/sleep"
PROCS = [
    dict(name="spin", exe="/bin/sh", args=["-c", "while :; do :; done"], state="spin"),
    dict(name="sleepy", exe=SLEEP, args=["1000"]),
    dict(name="nicely", exe=SLEEP, args=["1001"], nice=5),
    dict(name="zomb", exe="/bin/true", state="zombie"),
    # enough sleepers that the list must stop at 20
    *[dict(name=f"s{i:02d}", exe=SLEEP, args=["1002"]) for i in range(22)],
]
HEAD = re.compile(
    r"Mem: (\d+)K used, (\d+)K free, (\d+)K shrd, (\d+)K buff, (\d+)K cached\n"
    r"Load average: \d+\.\d\d, \d+\.\d\d, \d+\.\d\d    \(State: S=sleeping R=running, W=waiting\)\n"
    r"\n\033\[7m  PID USER     STATUS   RSS  PPID %CPU %MEM COMMAND\033\[0m\n")
ROW = re.compile(r"([ \d]{5}) (.{8}) (...)  (.{7}) ([ \d]{5}) ([ \d]\d)\.(\d) ([ \d]\d)\.(\d) (.*)")


def mem_total():
    with open("/proc/meminfo") as f:
        return int(f.readline().split()[1])


def expected_row(info, total):
    rss, nice = info["rss"], info["nice"]
    state = info["state"] + ("W" if rss == 0 and info["state"] != "Z" else " ") + (
        "<" if nice < 0 else "N" if nice > 0 else " ")
    size = f"{rss:7d}" if rss < 10241 else f"{rss // 1024:6d}M"
    share = min(rss * 1000 // total, 999)
    user = pwd.getpwuid(info["uid"]).pw_name[:8]
    return (f"{info['pid']:5d} {user:<8} {state}  {size} {info['ppid']:5d}  0.0 "
            f"{share // 10:2d}.{share % 10} {info['comm']}")


@pytest.fixture(scope="module")
def screens(bindir):
    result = in_pidns(bindir, PROCS, ["top", "-d", "1"], pty_screens=2)
    assert result["rc"] == -15  # it runs until it is terminated
    return result


def test_two_screens_with_the_busy_process_first(screens):
    total = mem_total()
    by_pid = {info["pid"]: info for info in screens["procs"].values()}
    assert len(screens["screens"]) == 2
    for screen in screens["screens"]:
        head = HEAD.match(screen)
        assert head, screen
        used, free, _, _, cached = map(int, head.groups())
        assert used + free == total and cached > 0
        rows = screen[head.end():].split("\n")
        assert rows[-1] == "" and len(rows) - 1 == 20
        parsed = [ROW.fullmatch(r) for r in rows[:-1]]
        assert all(parsed), rows
        assert int(parsed[0][1]) == screens["procs"]["spin"]["pid"] and parsed[0][10] == "spin"
        assert int(parsed[0][6]) * 10 + int(parsed[0][7]) > 0
        # busiest first, then the larger resident size
        keys = [(int(p[6]) * 10 + int(p[7]), by_pid[int(p[1])]["rss"] if int(p[1]) in by_pid else None)
                for p in parsed]
        assert [k[0] for k in keys] == sorted((k[0] for k in keys), reverse=True)
        for (cpu_a, rss_a), (cpu_b, rss_b) in zip(keys, keys[1:]):
            if cpu_a == cpu_b and rss_a is not None and rss_b is not None:
                assert rss_a >= rss_b
        for row, p in zip(rows, parsed):
            info = by_pid.get(int(p[1]))
            if info and info["comm"] != "spin":
                assert row == expected_row(info, total)


@pytest.mark.parametrize("args", [["-x"], ["-d"]])
def test_bad_options_show_usage(run, args):
    result = run("top", *args)
    assert result.status == 1 and result.stdout == ""
    assert "\n\nUsage: top [-d SECONDS]\n" in result.stderr
