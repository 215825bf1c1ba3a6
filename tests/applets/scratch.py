"""Scratch trees for the file-command tests.

The tests run as root, and root passes every permission check, so cases
about read-only files and directories run the applet as an unprivileged
user in a directory that user may enter.
"""
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

from conftest import Result, executable

NOBODY = 65534


def run_unprivileged(applet, *args, cwd, input=b"", stdin=None):
    """Run an applet as user and group nobody, reached by its name as argv[0]."""
    if isinstance(input, str):
        input = input.encode()
    proc = subprocess.run(
        [applet, *args],
        executable=executable(),
        input=None if stdin is not None else input,
        stdin=stdin,
        capture_output=True,
        cwd=cwd,
        env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"},
        user=NOBODY,
        group=NOBODY,
        extra_groups=[],
        timeout=30,
    )
    return Result(proc.returncode, proc.stdout, proc.stderr)


@pytest.fixture
def open_tmp():
    """A scratch directory that the unprivileged user owns."""
    d = tempfile.mkdtemp(prefix="zl-files-")
    os.chown(d, NOBODY, NOBODY)
    yield d
    for root, dirs, _ in os.walk(d):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o700)
    shutil.rmtree(d)


def write(path, data="", mode=None):
    """Create a file (and its parent directories) with the given text."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def tree(root):
    """The tree below root: {relative name: file text, "->target" or "dir" or a type letter}."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = "->" + os.readlink(full)
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = "dir"
            elif stat.S_ISREG(st.st_mode):
                out[rel] = open(full).read()
            else:
                out[rel] = stat.filemode(st.st_mode)[0]
    return out
