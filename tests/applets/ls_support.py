"""Fixtures for the ls tests: a scratch tree of every file type, owners
and dates, GNU ls as the peer, and ls on a pseudo-terminal of a given
size."""
import grp
import os
import pwd
import socket
import subprocess
import termios
import time

from conftest import Result
from pty_driver import PtyReader, open_pty

# Every run and every expected date is in UTC.
UTC = {"TZ": "UTC0"}
GNU_LS = "/bin/ls"
FIXED = 981173106  # Sat Feb  3 04:05:06 2001 UTC
DAY = 86400
HALF_YEAR = 15768000


def unnamed_id(names, start=4242):
    """An id that the password or group file does not name."""
    lookup = pwd.getpwuid if names == "user" else grp.getgrgid
    n = start
    while True:
        try:
            lookup(n)
        except KeyError:
            return n
        n += 1


def make_file(path, data=b"", mode=0o644, mtime=FIXED, atime=None):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (mtime if atime is None else atime, mtime), follow_symlinks=False)


def build_types(root):
    """One of each kind of file, with fixed dates. Returns the names."""
    os.makedirs(root)
    make_file(f"{root}/plain", b"hello")
    make_file(f"{root}/exec", b"#!/bin/sh\n", 0o755)
    make_file(f"{root}/suid", b"", 0o4755)
    make_file(f"{root}/sgid", b"", 0o2644)
    orphan = f"{root}/orphan"
    make_file(orphan)
    os.chown(orphan, unnamed_id("user"), unnamed_id("group"))
    for name, mode in (("dir", 0o755), ("sticky", 0o1777), ("sticky_closed", 0o1770)):
        os.mkdir(f"{root}/{name}")
        os.chmod(f"{root}/{name}", mode)
    make_file(f"{root}/dir/inner")
    os.symlink("dir", f"{root}/link_dir")
    os.symlink("plain", f"{root}/link_file")
    os.symlink("nowhere", f"{root}/dangling")
    os.mkfifo(f"{root}/fifo")
    os.chmod(f"{root}/fifo", 0o644)
    s = socket.socket(socket.AF_UNIX)
    s.bind(f"{root}/sock")
    s.close()
    os.chmod(f"{root}/sock", 0o755)
    os.mknod(f"{root}/chr", 0o20644, os.makedev(1, 3))
    os.mknod(f"{root}/blk", 0o60640, os.makedev(259, 70000))
    with open(f"{root}/big", "wb") as f:
        f.truncate(5 << 30)
    for name in ("dir", "sticky", "sticky_closed", "link_dir", "link_file", "dangling",
                 "fifo", "sock", "chr", "blk", "big", "dir/inner"):
        os.utime(f"{root}/{name}", (FIXED, FIXED), follow_symlinks=False)
    make_file(f"{root}/.hidden")
    os.utime(root, (FIXED, FIXED))


def build_dates(root, now):
    """Files dated around the six-month and future cut-offs: name -> mtime."""
    os.makedirs(root)
    dates = {
        "past200": now - 200 * DAY,
        "hour_ago": now - 3600,
        "half_year_less_hour": now - HALF_YEAR + 3600,
        "half_year_more_hour": now - HALF_YEAR - 3600,
        "soon": now + 600,
        "tomorrow": now + DAY,
    }
    for name, t in dates.items():
        make_file(f"{root}/{name}", mtime=t)
    return dates


def gnu_ls(*args, cwd):
    p = subprocess.run([GNU_LS, *args], cwd=cwd, capture_output=True,
                       env={"LC_ALL": "C", "PATH": "/usr/bin:/bin", **UTC})
    return Result(p.returncode, p.stdout, p.stderr)


def run_on_pty(ls_path, *args, cols, rows=24, cwd=None):
    """ls with standard output on a pseudo-terminal of cols x rows."""
    master, slave = open_pty(cols, rows)
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.ONLCR  # newlines as written, without carriage returns
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", **UTC}
    env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
    proc = subprocess.Popen(["ls", *args], executable=ls_path, stdout=slave,
                            stderr=subprocess.PIPE, cwd=cwd, env=env)
    os.close(slave)
    out = PtyReader(master).read_to_end()
    os.close(master)
    err = proc.stderr.read()
    proc.stderr.close()
    return Result(proc.wait(timeout=30), out, err)


def wait_for_next_second():
    """So that files made after this have a later change time in seconds."""
    time.sleep(1.02 - time.time() % 1)
