"""init as process 1 of a private PID namespace, with a scratch inittab,
its console on a pseudo-terminal, and reboot requests recorded."""
import os
import signal
import subprocess
import time

import pytest

from boot_support import Boot, wait_until
from conftest import emulated


@pytest.fixture
def boot(bindir, tmp_path):
    boots = []

    def start(inittab=None, **kw):
        b = Boot(bindir, tmp_path, inittab=inittab, **kw)
        boots.append(b)
        return b

    yield start
    for b in boots:
        b.stop()


def mark(boot_dir, word, then=""):
    """An inittab command that appends word to the marks file (and then
    runs another command). It holds shell characters, so init runs it as
    "exec" and the command through the shell."""
    tail = f"; {then}" if then else ""
    return f"/bin/sh -c 'echo {word} >> {boot_dir}/marks{tail}'"


def test_start_up_order_and_console(boot, tmp_path):
    slow = f"/bin/sh -c 'sleep 0.3; echo sysinit1 >> {tmp_path}/marks'"
    b = boot(
        f"# a comment\n"
        f"\n"
        f"::respawn:{mark(tmp_path, 'respawn', '/bin/sleep 1000')}\n"
        f"::once:{mark(tmp_path, 'once')}\n"
        f"::wait:{mark(tmp_path, 'wait')}\n"
        f"::sysinit:{slow}\n"
        f"   \t::sysinit:{mark(tmp_path, 'sysinit2')}\n"
    )
    assert wait_until(lambda: "respawn" in b.marks_list() and "once" in b.marks_list())
    marks = b.marks_list()
    assert marks[:3] == ["sysinit1", "sysinit2", "wait"]
    assert sorted(marks[3:]) == ["once", "respawn"]
    assert wait_until(lambda: "init started:  Zelkova v1.00 (" in b.console.text)
    assert b.reboot_requests() == ["RB_DISABLE_CAD"]
    # The process listing shows only "init" (under emulation it shows the
    # emulator's own command line instead).
    if not emulated():
        assert open(f"/proc/{b.pid}/cmdline", "rb").read().rstrip(b"\0") == b"init"


def test_respawn_returns_but_not_in_a_busy_loop(boot, tmp_path):
    b = boot(f"::respawn:{mark(tmp_path, 'r')}\n::respawn:/bin/sleep 1000\n")
    sleeper = wait_until(lambda: [p for p, cmd in b.descendants() if cmd[:1] == ["/bin/sleep"]])
    assert len(sleeper) == 1
    os.kill(sleeper[0], signal.SIGKILL)
    again = wait_until(lambda: [p for p, cmd in b.descendants()
                                if cmd[:1] == ["/bin/sleep"] and p != sleeper[0]], timeout=10)
    assert again
    # A command that exits at once is started again about once a second.
    time.sleep(3)
    count = b.marks_list().count("r")
    assert 2 <= count <= 7, count


def test_reload_after_editing_inittab(boot, tmp_path):
    b = boot(f"::respawn:/bin/sleep 1001\n")
    assert wait_until(lambda: [p for p, c in b.descendants() if c == ["/bin/sleep", "1001"]])
    b.inittab.write_text(f"::respawn:/bin/sleep 1002\n::once:{mark(tmp_path, 'once-again')}\n")
    b.signal(signal.SIGHUP)
    new = wait_until(lambda: [p for p, c in b.descendants() if c == ["/bin/sleep", "1002"]])
    assert new
    # The dropped entry keeps running but is not started again.
    old = [p for p, c in b.descendants() if c == ["/bin/sleep", "1001"]]
    assert len(old) == 1
    os.kill(old[0], signal.SIGKILL)
    time.sleep(2.5)
    assert not [p for p, c in b.descendants() if c == ["/bin/sleep", "1001"]]
    assert "once-again" not in b.marks_list()  # one-shot entries are not run by a reload


@pytest.mark.parametrize(
    "sig, wanted, last_words",
    [
        (signal.SIGTERM, "RB_AUTOBOOT", "Please stand by while rebooting the system."),
        (signal.SIGUSR1, "RB_HALT_SYSTEM", "The system is halted. Press Reset or turn off power"),
        (signal.SIGUSR2, "RB_POWER_OFF", "The system is halted. Press Reset or turn off power"),
    ],
)
def test_shutdown_signals(boot, tmp_path, sig, wanted, last_words):
    b = boot(
        f"::respawn:/bin/sleep 1003\n"
        f"::shutdown:{mark(tmp_path, 'shutdown1')}\n"
        f"::shutdown:{mark(tmp_path, 'shutdown2')}\n"
    )
    assert wait_until(lambda: [p for p, c in b.descendants() if c == ["/bin/sleep", "1003"]])
    b.signal(sig)
    assert wait_until(lambda: wanted in b.reboot_requests(), timeout=20)
    assert b.marks_list() == ["shutdown1", "shutdown2"]
    assert b.reboot_requests() == ["RB_DISABLE_CAD", "RB_ENABLE_CAD", wanted]
    text = b.console.text
    order = ["The system is going down NOW !!", "Sending SIGTERM to all processes.",
             "Sending SIGKILL to all processes.", last_words]
    positions = [text.find(line) for line in order]
    assert -1 not in positions and positions == sorted(positions), text
    assert wait_until(lambda: b.descendants() == [], timeout=5)  # every other process ended


@pytest.mark.parametrize("terminal_left", [True, False])
def test_sighup_during_start_up_restarts(boot, tmp_path, terminal_left):
    """SIGHUP while the sysinit entries run brings the system down and execs
    the restart entry on its terminal; a terminal gone by then is named on
    the console and the system halts instead."""
    terminal = f"/dev/shm/zelkova-restart-{os.getpid()}"
    open(terminal, "w").close()
    script = tmp_path / "restarted"
    script.write_text(f"#!/bin/sh\necho restarted >> {tmp_path}/marks\nexec /bin/sleep 1000\n")
    script.chmod(0o755)
    remove = "" if terminal_left else f"rm {terminal}; "
    try:
        b = boot(f"{terminal[5:]}::restart:{script}\n"
                 f"::sysinit:/bin/sh -c '{remove}kill -HUP 1; /bin/sleep 1000'\n")
        if terminal_left:
            assert wait_until(lambda: b.marks_list() == ["restarted"], timeout=20)
            assert b.reboot_requests() == ["RB_DISABLE_CAD", "RB_ENABLE_CAD"]
        else:
            assert wait_until(lambda: "RB_HALT_SYSTEM" in b.reboot_requests(), timeout=20)
            assert f"device '{terminal}' does not exist." in b.console.text
            assert b.marks_list() == []
    finally:
        if os.path.exists(terminal):
            os.unlink(terminal)


def test_ctrlaltdel_runs_its_entries(boot, tmp_path):
    b = boot(f"::ctrlaltdel:{mark(tmp_path, 'cad')}\n::respawn:/bin/sleep 1000\n")
    assert wait_until(lambda: b.descendants())
    b.signal(signal.SIGINT)
    assert wait_until(lambda: b.marks_list() == ["cad"])
    b.signal(signal.SIGINT)
    time.sleep(1)
    assert b.marks_list() == ["cad"]  # run once, then dropped


def test_askfirst_waits_for_enter(boot, tmp_path):
    b = boot(f"::askfirst:{mark(tmp_path, 'activated', '/bin/sleep 1000')}\n")
    assert wait_until(lambda: "Please press Enter to activate this console. " in b.console.text)
    time.sleep(0.5)
    assert b.marks_list() == []
    b.console.send(b"\n")
    assert wait_until(lambda: b.marks_list() == ["activated"])


def test_missing_inittab_uses_built_in_entries(boot, tmp_path):
    b = boot(None, rcs=f"#!/bin/sh\necho rcS >> {tmp_path}/marks\n")
    assert wait_until(lambda: b.marks_list() == ["rcS"])
    assert wait_until(lambda: "Please press Enter to activate this console. " in b.console.text)


def test_bad_lines_are_reported_and_skipped(boot, tmp_path):
    b = boot(
        "x:y:z\n"
        "::bogus:/bin/true\n"
        "tty9:\n"
        f"::once:{mark(tmp_path, 'good')}\n"
        f"::respawn:/bin/sleep 1004\n"
        f"::once:/bin/sleep 1004\n"            # same command and terminal: kind of the last
        "::respawn:/bin/sleep 1005 " + "x" * 300 + "\n"   # overlong: cut, not a second line
    )
    assert wait_until(lambda: b.marks_list() == ["good"])
    text = wait_until(lambda: "Bad inittab entry: ::bogus:/bin/true" in b.console.text and b.console.text)
    for bad in ("Bad inittab entry: x:y:z", "Bad inittab entry: tty9:"):
        assert bad in text
    assert "Bad inittab entry: xxx" not in text
    time.sleep(1.5)
    sleepers = [c for p, c in b.descendants() if c[:1] == ["/bin/sleep"]]
    assert sleepers.count(["/bin/sleep", "1004"]) == 1  # ran once, as the last line said


def test_login_shell_name_and_terminal_from_id(boot, tmp_path):
    tty = os.ttyname(os.openpty()[1])
    b = boot(f"::respawn:-/bin/sleep 1006\n{tty[5:]}::respawn:/bin/sleep 1007\n"
             f"{tty}::once:{mark(tmp_path, 'tty')}\n")
    wanted = [["-sleep", "1006"], ["/bin/sleep", "1007"]]
    assert wait_until(lambda: sorted(c for p, c in b.descendants() if "1006" in c or "1007" in c) == wanted)
    pid = [p for p, c in b.descendants() if c == ["/bin/sleep", "1007"]][0]
    assert os.readlink(f"/proc/{pid}/fd/0") == tty


def test_reboot_signals_init(boot, bindir, tmp_path):
    b = boot(f"::once:{bindir}/reboot -d 1\n")
    assert wait_until(lambda: "RB_AUTOBOOT" in b.reboot_requests(), timeout=20)


@pytest.mark.parametrize("applet, args", [("reboot", []), ("init", ["-q"])])
def test_nothing_to_signal(bindir, applet, args):
    """In a namespace of its own there is no other init: nothing is
    signalled, not even the caller (which is itself named init)."""
    proc = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", str(bindir / applet), *args],
                          capture_output=True, timeout=20)
    assert (proc.returncode, proc.stderr) == (1, f"{applet}: no process killed\n".encode())


def test_not_process_one_shows_usage(run):
    r = run("init")
    assert r.status == 1
    assert "Usage: init \n\nInit is the parent of all processes.\n" in r.stderr
