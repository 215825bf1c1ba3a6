"""Mount-namespace steps that the mount and module tests run as programs
(this file with "tool" or "jail"), kept apart from pytest so that each run
starts fast.

tool ROOT PROGRAM [ARG]...: in a mount namespace of its own, binds ROOT/lib
over /lib/modules and ROOT/etc over /etc, mounts a /proc whose `modules`
is ROOT/proc-modules (left out when that file does not exist; the other
entries lead to the real /proc) and becomes PROGRAM.

jail REQUEST: chrooted in a fresh tmpfs holding the executable (and its
libraries), /proc and the requested tmpfs mounts, runs umount -a and
prints its status, output and the mount points left, as JSON.
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys

CLONE_NEWNS = 0x00020000
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MNT_DETACH = 2

libc = ctypes.CDLL(None, use_errno=True)


def check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def mount_fs(source, target, fstype=None, flags=0, data=None):
    check(libc.mount(source.encode(), target.encode(), fstype and fstype.encode(), flags,
                     data and data.encode()), f"mount {target}")


def _unescape(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def mounts():
    """(source, target, type, options) of each line of /proc/self/mounts."""
    with open("/proc/self/mounts") as f:
        return [tuple(_unescape(x) for x in line.split()[:4]) for line in f]


def become_tool(root, argv):
    check(libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    mount_fs("none", "/", None, MS_REC | MS_PRIVATE)
    mount_fs(os.path.join(root, "lib"), "/lib/modules", None, MS_BIND)
    mount_fs(os.path.join(root, "etc"), "/etc", None, MS_BIND)
    real = os.path.join(root, "realproc")
    os.makedirs(real, exist_ok=True)
    mount_fs("proc", real, "proc")
    mount_fs("zl-proc", "/proc", "tmpfs")
    for name in os.listdir(real):
        if name != "modules":
            os.symlink(os.path.join(real, name), os.path.join("/proc", name))
    listed = os.path.join(root, "proc-modules")
    if os.path.exists(listed):
        shutil.copy(listed, "/proc/modules")
    os.execv(argv[0], argv)


def jail(request):
    jail = request["jail"]
    mount_fs("zl-jail", jail, "tmpfs", 0, "size=64m")
    exe = request["exe"]
    libraries = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
    for path in [exe] + re.findall(r"(/\S+) \(0x", libraries):
        os.makedirs(os.path.dirname(jail + path), exist_ok=True)
        shutil.copy(path, jail + path)
    os.symlink(exe, os.path.join(jail, "umount"))
    os.mkdir(os.path.join(jail, "proc"))
    mount_fs("proc", os.path.join(jail, "proc"), "proc")
    for source, point in request["mounts"]:
        os.makedirs(jail + point, exist_ok=True)
        mount_fs(source, jail + point, "tmpfs", 0, "size=1m")
    os.chroot(jail)
    os.chdir("/")
    proc = subprocess.run(["/umount", "-a"], capture_output=True, text=True, env=request["env"])
    left = [m[1] for m in mounts()]
    print(json.dumps({"status": proc.returncode, "out": proc.stdout, "err": proc.stderr, "left": left}))


if __name__ == "__main__":
    if sys.argv[1] == "tool":
        become_tool(sys.argv[2], sys.argv[3:])
    else:
        jail(json.loads(sys.argv[2]))
