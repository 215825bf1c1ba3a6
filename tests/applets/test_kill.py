"""kill and killall in a private PID namespace: the right signal reaches
the right processes, and nothing else is touched."""
import re


import pytest

from conftest import signal_number
from pidns import in_pidns

SLEEP = "/bin/sleep"
NOBODY = 65534


def sleeper(name, comm=None, **extra):
    return dict(name=name, comm=comm or name, exe=SLEEP, args=["1000"], **extra)


TARGETS = [sleeper("victim"), sleeper("bystander"), sleeper("twin1", "twin"), sleeper("twin2", "twin"),
           sleeper("stopped", state="stopped"), sleeper("averyveryverylongname")]


def everyone_alive(result):
    return all(f == "alive" for f in result["fates"].values())


@pytest.mark.parametrize(
    "args, sig",
    [
        ([], "SIGTERM"),
        (["-9"], "SIGKILL"),
        (["-KILL"], "SIGKILL"),
        (["-SIGKILL"], "SIGKILL"),
        (["-kill"], "SIGKILL"),
        (["-USR1"], "SIGUSR1"),
        (["-q", "-HUP"], "SIGHUP"),
    ],
)
def test_kill_sends_the_named_signal(bindir, args, sig):
    result = in_pidns(bindir, TARGETS, ["kill", *args, "{pid:victim}"], await_dead=["victim"])
    assert (result["rc"], result["out"], result["err"]) == (0, "", "")
    assert result["fates"].pop("victim") == sig
    assert everyone_alive(result)


def test_kill_several_pids_in_hex_and_signal_zero(bindir):
    result = in_pidns(bindir, TARGETS, ["kill", "-KILL", "{hexpid:victim}", "{pid:stopped}"],
                      await_dead=["victim", "stopped"])
    assert result["rc"] == 0
    assert result["fates"].pop("victim") == result["fates"].pop("stopped") == "SIGKILL"
    assert everyone_alive(result)

    result = in_pidns(bindir, TARGETS, ["kill", "-0", "{pid:victim}"])
    assert (result["rc"], result["err"]) == (0, "") and everyone_alive(result)


def test_kill_counts_failures_and_goes_on(bindir):
    result = in_pidns(bindir, TARGETS, ["kill", "99998", "{pid:victim}", "99999"], await_dead=["victim"])
    assert result["rc"] == 2
    assert result["err"] == ("kill: Could not kill pid '99998': No such process\n"
                             "kill: Could not kill pid '99999': No such process\n")
    assert result["fates"].pop("victim") == "SIGTERM"
    assert everyone_alive(result)


def test_kill_of_a_process_we_may_not_signal(bindir):
    result = in_pidns(bindir, TARGETS, ["kill", "{pid:victim}"], uid=NOBODY)
    pid = result["procs"]["victim"]["pid"]
    assert result["rc"] == 1
    assert result["err"] == f"kill: Could not kill pid '{pid}': Operation not permitted\n"
    assert everyone_alive(result)


@pytest.mark.parametrize(
    "args, message",
    [
        (["abc"], "Bad PID 'abc'"),
        (["-9", "-1"], "Bad PID '-1'"),
        (["08"], "Bad PID '08'"),  # must not become 0, the process group
        (["{pid:victim}x"], "Bad PID '{pid:victim}x'"),
        (["4294967295"], "Bad PID '4294967295'"),  # must not become -1, every process
        (["99999999999999999999"], "Bad PID '99999999999999999999'"),
        (["-BOGUS", "{pid:victim}"], "bad signal name 'BOGUS'"),
        (["-SIGEXIT", "{pid:victim}"], "bad signal name 'SIGEXIT'"),
        (["-200", "{pid:victim}"], "bad signal name '200'"),
        (["-9x", "{pid:victim}"], "bad signal name '9x'"),
        (["-", "{pid:victim}"], "bad signal name ''"),
    ],
)
def test_kill_bad_input_signals_nobody(bindir, args, message):
    result = in_pidns(bindir, TARGETS, ["kill", *args])
    pid = str(result["procs"]["victim"]["pid"])
    assert result["rc"] == 1
    assert result["err"] == "kill: " + message.replace("{pid:victim}", pid) + "\n"
    assert everyone_alive(result)


@pytest.mark.parametrize(
    "args, dead, sig, rc, err",
    [
        (["twin"], ["twin1", "twin2"], "SIGTERM", 0, ""),
        (["-q", "-9", "twin"], ["twin1", "twin2"], "SIGKILL", 0, ""),
        (["-KILL", "stopped", "victim"], ["stopped", "victim"], "SIGKILL", 0, ""),
        # the short name holds 15 characters, and so does the comparison
        (["averyveryverylongname"], ["averyveryverylongname"], "SIGTERM", 0, ""),
        (["twin", "nosuch"], ["twin1", "twin2"], "SIGTERM", 1, "killall: nosuch: no process killed\n"),
        (["nosuch"], [], None, 1, "killall: nosuch: no process killed\n"),
        (["-q", "nosuch", "other"], [], None, 2, ""),
        (["killall"], [], None, 0, ""),  # never itself
        (["-BOGUS", "twin"], [], None, 1, "killall: bad signal name 'BOGUS'\n"),
    ],
)
def test_killall(bindir, args, dead, sig, rc, err):
    result = in_pidns(bindir, TARGETS, ["killall", *args], await_dead=dead)
    assert (result["rc"], result["out"], result["err"]) == (rc, "", err)
    for name in dead:
        assert result["fates"].pop(name) == sig
    assert everyone_alive(result)


@pytest.mark.parametrize("quiet", [False, True])
def test_killall_of_processes_we_may_not_signal(bindir, quiet):
    result = in_pidns(bindir, TARGETS, ["killall", *(["-q"] if quiet else []), "twin"], uid=NOBODY)
    assert result["rc"] == 2
    expected = "".join(f"killall: Could not kill pid '{result['procs'][n]['pid']}': Operation not permitted\n"
                       for n in ("twin1", "twin2"))
    assert result["err"] == ("" if quiet else expected)
    assert everyone_alive(result)


# ------------------------------------------------------------ kill -l

def test_signal_list(run):
    result = run("kill", "-l")
    assert result.status == 0 and result.stderr == ""
    lines = result.stdout.split("\n")
    assert lines[-1] == "" and lines[0].startswith(" 1) SIGHUP  ")
    pairs = []
    for line in lines[:-1]:
        items = re.findall(r"(..)\) (.{16})", line)
        assert "".join(f"{n}) {name}" for n, name in items) == line
        pairs += [(int(n), name.rstrip()) for n, name in items]
        # a line ends once its length passes 60
        assert len(line) > 60 or line is lines[-2]
    numbers = [n for n, _ in pairs]
    assert numbers == sorted(set(numbers))
    for n, name in pairs:
        assert signal_number(name) == n, name
    assert {"SIGKILL", "SIGTERM", "SIGUSR1", "SIGCHLD", "SIGSTOP"} <= {name for _, name in pairs}


@pytest.mark.parametrize(
    "args, out",
    [
        (["9"], "KILL\n"),
        (["KILL", "sigterm"], f"{signal_number('KILL')}\n{signal_number('TERM')}\n"),
        ([str(signal_number("USR1")), "usr2"], f"USR1\n{signal_number('USR2')}\n"),
        (["0"], "EXIT\n"),
        (["200", "BOGUS", "9x"], ""),
    ],
)
def test_signal_conversion(run, args, out):
    result = run("kill", "-l", *args)
    assert (result.status, result.stdout, result.stderr) == (0, out, "")


@pytest.mark.parametrize("applet", ["kill", "killall"])
def test_no_arguments_shows_usage(run, applet):
    result = run(applet)
    assert result.status == 1 and result.stdout == ""
    assert f"\n\nUsage: {applet} [-q] [-SIGNAL] " in result.stderr
