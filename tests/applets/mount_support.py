"""Private mount namespaces for the mount and umount tests.

The test process moves once into a mount namespace of its own, so that
what the tests mount never shows outside it. The `mnt` fixture gives
each test a scratch directory whose mounts, loop devices and /etc are
taken away after it. `umount -a` runs in a jail of its own (mount_ns.py
jail), where the mount table holds only what the test mounted there.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from mount_ns import CLONE_NEWNS, MNT_DETACH, MS_BIND, MS_PRIVATE, MS_REC, check, libc, mount_fs, mounts

# Run as a program for the steps that must happen in a namespace of their own.
NAMESPACE_STEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mount_ns.py")
_private = False


def _private_mounts():
    global _private
    if not _private:
        check(libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
        mount_fs("none", "/", None, MS_REC | MS_PRIVATE)
        _private = True


def mounted_on(target):
    """The newest mount on target as (source, type, set of options), or None."""
    found = [m for m in mounts() if m[1] == target]
    return (found[-1][0], found[-1][2], set(found[-1][3].split(","))) if found else None


def findmnt(target):
    """findmnt -J's record of the mount on target."""
    proc = subprocess.run(["findmnt", "-J", "-o", "SOURCE,TARGET,FSTYPE,OPTIONS", "--mountpoint", target],
                          capture_output=True, text=True)
    return json.loads(proc.stdout)["filesystems"][-1] if proc.returncode == 0 else None


def real_root_device():
    """The /dev block node of the root file system, as mount shows /dev/root."""
    wanted = os.stat("/").st_dev
    for name in os.listdir("/dev"):
        path = os.path.join("/dev", name)
        try:
            st = os.stat(path)
        except OSError:
            continue
        if (st.st_mode & 0o170000) == 0o060000 and st.st_rdev == wanted:
            return path
    return "/dev/root"


class Scratch:
    def __init__(self, root):
        self.root = root
        self.loops = []
        self.etc_bound = False

    def dir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def etc(self, **files):
        """Binds a scratch /etc holding only these files (name=text)."""
        etc = self.dir("etc")
        for name, text in files.items():
            with open(os.path.join(etc, name), "w") as f:
                f.write(text)
        if not self.etc_bound:
            mount_fs(etc, "/etc", None, MS_BIND)
            self.etc_bound = True

    def tmpfs(self, source, name, options="size=1m"):
        target = self.dir(name)
        mount_fs(source, target, "tmpfs", 0, options)
        return target

    def image(self, name="fs.img"):
        """A 4 MB ext2 image holding the file hello."""
        if not os.path.exists("/dev/loop-control"):
            pytest.skip("no /dev/loop-control: loop devices cannot be had here")
        path = os.path.join(self.root, name)
        content = self.dir("content")
        with open(os.path.join(content, "hello"), "w") as f:
            f.write("hello\n")
        subprocess.run(["mkfs.ext2", "-q", "-F", "-d", content, path, "4M"], check=True, capture_output=True)
        return path

    def loop(self, image, read_only=False):
        """A loop device over image, set up by losetup."""
        args = ["losetup", "-f", "--show"] + (["-r"] if read_only else []) + [image]
        device = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
        self.loops.append(device)
        return device

    def close(self):
        for _, target, _, _ in reversed(mounts()):
            if target.startswith(self.root + "/"):
                libc.umount2(target.encode(), MNT_DETACH)
        if self.etc_bound:
            check(libc.umount2(b"/etc", MNT_DETACH), "umount /etc")
        for device in self.loops:
            subprocess.run(["losetup", "-d", device], capture_output=True)
        shutil.rmtree(self.root)


@pytest.fixture
def mnt():
    if os.geteuid() != 0:
        pytest.skip("mounting needs root")
    _private_mounts()
    scratch = Scratch(tempfile.mkdtemp(prefix="zl-mount-"))
    yield scratch
    scratch.close()


def umount_all_in_jail(executable, mounts_to_make, env):
    """Runs umount -a chrooted in a fresh tmpfs holding the executable
    (and its libraries), /proc and the given (source, mount point) tmpfs
    mounts; returns status, out, err and the mount points left."""
    jail = tempfile.mkdtemp(prefix="zl-jail-")
    request = json.dumps({"jail": jail, "exe": executable, "mounts": mounts_to_make, "env": env})
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-S", NAMESPACE_STEPS,
                           "jail", request], capture_output=True, text=True, timeout=60)
    os.rmdir(jail)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


