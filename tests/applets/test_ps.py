"""ps in a private PID namespace, against processes of known names, command
lines and states; every line is checked against what /proc says."""
import pwd
import re

import pytest

from conftest import emulated
from pidns import in_pidns

SLEEP, SH, TRUE = "/bin/sleep", "/bin/sh", "/bin/true"
HEADER = "  PID  Uid     VmSize Stat Command"
HIDDEN = ("telnetd", "httpd", "sshd", "acscl", "termhubd", "lancf", "snmp")


def waiting_sh(name, *words, **extra):
    """A shell blocked in `read`, with the given words on its command line."""
    return dict(name=name, exe=SH, args=["-c", "read x", *words], **extra)


PROCS = [
    dict(name="sleepy", exe=SLEEP, args=["1000"]),
    dict(name="x) R y", exe=SLEEP, args=["1001"]),
    dict(name="zomb", exe=TRUE, state="zombie"),
    dict(name="stopme", exe=SLEEP, args=["1002"], state="stopped"),
    dict(name="nicely", exe=SLEEP, args=["1003"], nice=5),
    dict(name="nameless", exe=SLEEP, args=["1004"], uid=4242),
    dict(name="averyveryverylongname", exe=SLEEP, args=["1005"]),
    waiting_sh("telnetd", "-l", "/bin/login", "-p", "secret"),
    waiting_sh("pppd", "user", "-p", "secret", "debug"),
    waiting_sh("ctl", "a\tb\x01c\x7f\xe9", "X" * 5000),
]


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name[:8]
    except KeyError:
        return str(uid)


def prefix(info):
    rss, st, nice = info["rss"], info["state"], info["nice"]
    state = st + ("W" if rss == 0 and st != "Z" else " ") + ("<" if nice < 0 else "N" if nice > 0 else " ")
    size = f"{rss:6d} " if rss else " " * 7
    return f"{info['pid']:5d} {user_name(info['uid']):<8} {size}{state} "


def shown_command(info, left):
    """The command column for a process that ps does not hide or mask."""
    cmd = info["cmdline"][:1023]
    cmd = "".join(" " if ord(c) < 32 else c for c in cmd.removesuffix("\n"))
    return cmd[:left] if cmd else "[" + info["comm"][:max(left - 2, 0)] + "]"


def lines_by_pid(out):
    lines = out.split("\n")
    assert lines[0] == HEADER and lines[-1] == ""
    return {int(line[:5]): line for line in lines[1:-1]}


@pytest.fixture(scope="module")
def listing(bindir):
    return in_pidns(bindir, PROCS, ["ps"])


def test_every_process_listed_once(listing):
    assert listing["rc"] == 0 and listing["err"] == ""
    by_pid = lines_by_pid(listing["out"])
    ours = {info["pid"] for info in listing["procs"].values()}
    assert ours | {1} < set(by_pid)
    assert len(by_pid) == len(ours) + 2  # with the helper (pid 1) and ps itself
    assert len(listing["out"].split("\n")) == len(by_pid) + 2


@pytest.mark.parametrize("name", [p["name"] for p in PROCS if p["name"] not in ("telnetd", "pppd")])
def test_line_matches_proc(listing, name):
    info = listing["procs"][name]
    line = lines_by_pid(listing["out"])[info["pid"]]
    head = prefix(info)
    assert line == head + shown_command(info, 79 - len(head))


@pytest.mark.parametrize(
    "name, state, command",
    [
        ("sleepy", "S  ", "sleepy 1000 "),
        ("x) R y", "S  ", "x) R y 1001 "),  # the last ')' ends the name
        ("zomb", "Z  ", "[zomb]"),  # no pages, but a zombie is not 'W'
        ("stopme", "T  ", "stopme 1002 "),
        ("nicely", "S N", "nicely 1003 "),
        ("nameless", "S  ", "nameless 1004 "),
        ("averyveryverylongname", "S  ", "averyveryverylongname 1005 "),
        ("telnetd", "S  ", "telnetd"),
        ("pppd", "S  ", "pppd -c read x user -p ****** debug "),
    ],
)
def test_states_and_hidden_commands(listing, name, state, command):
    info = listing["procs"][name]
    line = lines_by_pid(listing["out"])[info["pid"]]
    assert line[22:25] == state and line.endswith(" " + command)
    if name == "nameless":
        assert line[6:15] == "4242     "


def test_control_bytes_and_long_command_line(listing):
    info = listing["procs"]["ctl"]
    line = lines_by_pid(listing["out"])[info["pid"]]
    cmd = line[len(prefix(info)):]
    assert len(line) == 79
    assert cmd.startswith("ctl -c read x a b c\x7f" + "\xe9".encode().decode("latin-1") + " XXX")


def test_narrow_terminal_cuts_to_width(bindir):
    procs = [dict(name="sleepy", exe=SLEEP, args=["1000"]), dict(name="zomb", exe=TRUE, state="zombie"),
             dict(name="averyveryverylongname", exe=SLEEP, args=["1005"])]
    result = in_pidns(bindir, procs, ["ps"], stdin_cols=32)
    by_pid = lines_by_pid(result["out"])
    for info in result["procs"].values():
        line, head = by_pid[info["pid"]], prefix(info)
        assert line == head + shown_command(info, 31 - len(head))
        assert len(line) <= 31
    assert by_pid[result["procs"]["zomb"]["pid"]].endswith(" [zom]")


def test_ppp_option_at_the_cut_stays_inside_the_line(bindir):
    """The masked word starts three characters after "-p"; when the line is
    cut right after "-p" there is nothing left to mask."""
    filler = "f" * 35  # puts "-p" in the last two columns of a root process
    result = in_pidns(bindir, [waiting_sh("pppd", filler, "-p", "secret")], ["ps"])
    info = result["procs"]["pppd"]
    line = lines_by_pid(result["out"])[info["pid"]]
    assert len(prefix(info)) == 26
    assert line == prefix(info) + f"pppd -c read x {filler} -p"


def test_unreadable_entries_are_skipped(bindir):
    """With hidepid=1 another user's /proc files cannot be read: ps as
    nobody lists only nobody's processes, without complaint."""
    procs = [dict(name="theirs", exe=SLEEP, args=["1000"]), dict(name="mine", exe=SLEEP, args=["1001"], uid=65534)]
    result = in_pidns(bindir, procs, ["ps"], uid=65534, proc_options="hidepid=1")
    assert (result["rc"], result["err"]) == (0, "")
    lines = result["out"].split("\n")
    mine = result["procs"]["mine"]
    assert lines[0] == HEADER and lines[-1] == "" and len(lines) == 4
    assert lines[1] == prefix(mine) + "mine 1001 "
    assert lines[2].split()[1:2] == ["nobody"]


ROW = r"[ \d]{5} .{8} (?: {6}|[ \d]{5}\d) [A-Z][ W][ <N] .*"


def test_processes_that_vanish_during_the_scan(bindir):
    churn = [dict(name=f"churn{i}", exe=SH, args=["-c", "while :; do /bin/true; done"], state="spin")
             for i in range(4)]
    result = in_pidns(bindir, churn, ["ps"], repeat=20)
    assert (result["rc"], result["err"]) == (0, "")
    lines = result["out"].split("\n")
    assert lines.count(HEADER) == 20 and lines[-1] == ""
    for line in lines[:-1]:
        if emulated() and line.endswith("/ps "):
            continue  # the emulator makes up the emulated process's own stat file
        assert line == HEADER or re.fullmatch(ROW, line), line
