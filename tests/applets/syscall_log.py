"""Runs a program under the system-call supervisor (tests/tools/syscall_supervisor.cpp)
and returns what it asked the kernel for.

Module loading and device ioctls cannot really run on a test host: the
supervisor traps them, records each call (image digest, parameter text,
names, flags, the ioctl's argument bytes) and answers it as the rules say,
for example ["init_module#2=EEXIST", "ioctl:0x8983=0/24"].
"""
import json
import os
import subprocess
import tempfile
from pathlib import Path

from conftest import executable


def supervisor():
    path = os.environ.get("ZELKOVA_SYSCALL_SUPERVISOR")
    if path:
        return os.path.abspath(path)
    return str(Path(executable()).parent / "tests" / "syscall_supervisor")


def text_bytes(value):
    """A text field of the log as the bytes the program passed."""
    return value.encode("latin-1")


def supervised(argv, rules=(), **run_args):
    """(CompletedProcess, calls): argv run under the supervisor with the
    rules; calls is the list of recorded calls, in order, as dicts."""
    with tempfile.NamedTemporaryFile(prefix="syscalls-", suffix=".log") as log:
        command = [supervisor(), "-l", log.name]
        for rule in rules:
            command += ["-a", rule]
        run_args.setdefault("capture_output", True)
        result = subprocess.run(command + ["--", *map(str, argv)], **run_args)
        calls = [json.loads(line) for line in Path(log.name).read_text().splitlines()]
    return result, calls
