"""Runs an applet in a private PID namespace beside processes the test
asks for, and reports what /proc says about them.

The test side calls in_pidns(bindir, procs, command, ...). This file then
runs again, as PID 1 of a new namespace with its own /proc (unshare --pid
--fork --mount-proc), so the process list is exactly the helper, the
processes it started and the applet; no host process can be signalled.

A process is a dict: name, exe, args, and optionally comm (its short
command name, by default the name: it is started through a link of that
name), argv0, nice, uid and state ("zombie", "stopped", or "spin" for a
busy loop; else the test waits until it sleeps). In the command,
{pid:NAME} and {hexpid:NAME} stand for the pid of the process NAME.

The result is a dict with procs (pid, state, ppid, nice, rss in KiB,
utime, stime, uid and the raw command line of each, read after the
command ran), rc, out, err, screens (for a run on a pseudo-terminal) and
fates ("alive", or the name of the signal that ended the process).
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from pty_driver import PtyReader, open_pty

DEADLINE = 10  # seconds for any wait; the tests never come near it


def in_pidns(bindir, procs, command, *, uid=None, stdin_cols=None, pty_screens=None, await_dead=(),
             repeat=1, proc_options=None):
    """uid runs the command as that user, stdin_cols gives it a terminal of
    that width on standard input, pty_screens runs it on a terminal until it
    has drawn that many screens, await_dead names processes to wait for,
    repeat runs the command that often (out and err are then concatenated,
    rc is the last one), proc_options remounts the namespace's /proc."""
    if os.geteuid() != 0:
        pytest.skip("needs root for a private PID namespace")
    request = dict(bindir=str(bindir), procs=procs, command=command, uid=uid, stdin_cols=stdin_cols,
                pty_screens=pty_screens, await_dead=list(await_dead), repeat=repeat, proc_options=proc_options)
    proc = subprocess.run(
        ["unshare", "--pid", "--fork", "--mount-proc", sys.executable, __file__],
        input=json.dumps(request).encode(), capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return json.loads(proc.stdout)


# ------------------------------------------------------- inside the namespace

def wait_for(predicate):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.005)
    raise AssertionError("timed out")


def read_stat(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        line = f.read().decode("latin-1").rstrip("\n")
    head, _, tail = line.rpartition(") ")
    fields = tail.split()
    return dict(comm=head.split(" (", 1)[1], state=fields[0], ppid=int(fields[1]), utime=int(fields[11]),
                stime=int(fields[12]), nice=int(fields[16]),
                rss=int(fields[21]) * (os.sysconf("SC_PAGESIZE") // 1024))


def describe(pid):
    info = read_stat(pid)
    info["pid"] = pid
    info["uid"] = os.stat(f"/proc/{pid}").st_uid
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        info["cmdline"] = f.read().decode("latin-1")
    return info


def as_user(uid):
    if uid is None:
        return None

    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return drop


def start(linkdir, p):
    comm = p.get("comm", p["name"])
    link = os.path.join(tempfile.mkdtemp(dir=linkdir), comm)
    os.chmod(os.path.dirname(link), 0o755)
    os.symlink(p["exe"], link)
    argv = [p.get("argv0", comm), *p.get("args", [])]
    nice, uid = p.get("nice", 0), p.get("uid")

    def setup():
        if nice:
            os.nice(nice)
        if uid is not None:
            as_user(uid)()
    child = subprocess.Popen(argv, executable=link, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=setup)
    state = p.get("state")
    if state == "zombie":
        wait_for(lambda: read_stat(child.pid)["state"] == "Z")
    elif state != "spin":
        wait_for(lambda: read_stat(child.pid)["state"] == "S")
    if state == "stopped":
        # stopped once it sleeps, so that it has its pages like any other
        os.kill(child.pid, signal.SIGSTOP)
        wait_for(lambda: read_stat(child.pid)["state"] == "T")
    return child


def read_screens(master, count):
    """Output of a full-screen applet until `count` screens are complete
    (the clear sequence of the next one has arrived)."""
    terminal = PtyReader(master)
    end = time.monotonic() + DEADLINE
    while terminal.output.count(b"\033[H\033[J") <= count and not terminal.ended and time.monotonic() < end:
        terminal.read_some(0.2)
    return terminal.output.decode("latin-1").split("\033[H\033[J")[1:count + 1]


def run_command(request, linkdir, pids):
    # The applet's own link sits in a directory every user may enter.
    applet, *args = [re.sub(r"\{(hex)?pid:([^}]*)\}", lambda m: (hex if m[1] else str)(pids[m[2]]), a)
                     for a in request["command"]]
    os.mkdir(os.path.join(linkdir, "bin"))
    argv = [os.path.join(linkdir, "bin", applet), *args]
    os.symlink(os.path.realpath(os.path.join(request["bindir"], applet)), argv[0])
    result = dict(out="", err="", rc=None, screens=None)
    if request["pty_screens"]:
        master, slave = open_pty(80, 25)
        child = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        result["screens"] = [s.replace("\r\n", "\n") for s in read_screens(master, request["pty_screens"])]
        child.terminate()
        result["rc"] = child.wait()
        os.close(master)
        return result
    stdin = subprocess.DEVNULL
    if request["stdin_cols"]:
        master, stdin = open_pty(request["stdin_cols"], 24)
    for _ in range(request["repeat"]):
        proc = subprocess.run(argv, stdin=stdin, capture_output=True, timeout=DEADLINE,
                              preexec_fn=as_user(request["uid"]))
        result["rc"] = proc.returncode
        result["out"] += proc.stdout.decode("latin-1")
        result["err"] += proc.stderr.decode("latin-1")
    return result


def fate(child):
    rc = child.poll()
    if rc is None:
        return "alive"
    return signal.Signals(-rc).name if rc < 0 else f"exit {rc}"


def main():
    request = json.load(sys.stdin)
    if request["proc_options"]:
        subprocess.run(["mount", "-o", "remount," + request["proc_options"], "/proc"], check=True)
    with tempfile.TemporaryDirectory() as linkdir:
        os.chmod(linkdir, 0o755)
        children = {p["name"]: start(linkdir, p) for p in request["procs"]}
        result = run_command(request, linkdir, {name: c.pid for name, c in children.items()})
        result["procs"] = {name: describe(c.pid) for name, c in children.items()
                           if name not in request["await_dead"]}
        for name in request["await_dead"]:
            try:
                children[name].wait(DEADLINE)
            except subprocess.TimeoutExpired:
                pass
        zombies = {p["name"] for p in request["procs"] if p.get("state") == "zombie"}
        result["fates"] = {name: fate(c) for name, c in children.items() if name not in zombies}
        for c in children.values():
            if c.poll() is None:
                c.kill()
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
