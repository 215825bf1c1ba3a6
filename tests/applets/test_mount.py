"""mount and umount as root in a private mount namespace: tmpfs, bind and
loop mounts, remounts, /etc/fstab and /etc/filesystems from a scratch
/etc, the listing against /proc/self/mounts and findmnt, and umount's
fall-backs for busy file systems."""
import os
import subprocess

import pytest

from conftest import SANITIZER_SETTINGS, executable
from mount_support import findmnt, mnt, mounted_on, real_root_device, umount_all_in_jail  # noqa: F401
from scratch import run_unprivileged


def test_listing_matches_the_mount_table(run, mnt):
    a = mnt.tmpfs("zl-list", "a", "size=1m,mode=700")
    mnt.tmpfs("rootfs", "hidden")
    b = mnt.tmpfs("/dev/root", "b")
    result = run("mount")
    assert (result.status, result.stderr) == (0, "")
    expected = []
    with open("/proc/self/mounts") as f:
        for line in f:
            source, target, fstype, options = line.split()[:4]
            if source == "rootfs":
                continue
            if source == "/dev/root":
                source = real_root_device()
            expected.append(f"{source} on {target} type {fstype} ({options})\n")
    assert result.stdout == "".join(expected)
    assert f"zl-list on {a} type tmpfs ({findmnt(a)['options']})\n" in result.stdout
    assert f"{real_root_device()} on {b} type tmpfs" in result.stdout


def test_listing_by_type(run, mnt):
    a = mnt.tmpfs("zl-type", "a")
    result = run("mount", "-t", "tmpfs")
    lines = result.stdout.splitlines()
    assert result.status == 0 and lines
    assert all(" type tmpfs (" in line for line in lines)
    assert any(line.startswith(f"zl-type on {a} type tmpfs") for line in lines)


# Arguments ({a} is a scratch mount point) -> type and options the mount must have.
MOUNT_CASES = {
    "tmpfs with data": (["-t", "tmpfs", "-o", "size=1m,mode=700", "zl", "{a}"], "tmpfs", {"rw", "size=1024k", "mode=700"}),
    "flags and data": (["-t", "tmpfs", "-o", "ro,noatime,nosuid,size=2m", "zl", "{a}"], "tmpfs",
                       {"ro", "noatime", "nosuid", "size=2048k"}),
    "upper case names": (["-t", "tmpfs", "-o", "RO,NoExec,NODEV", "zl", "{a}"], "tmpfs", {"ro", "noexec", "nodev"}),
    "several -o": (["-t", "tmpfs", "-o", "nosuid", "-o", "sync,nodiratime", "zl", "{a}"], "tmpfs",
                   {"nosuid", "sync", "nodiratime"}),
    "-r": (["-r", "-t", "tmpfs", "zl", "{a}"], "tmpfs", {"ro"}),
    "-r then -w": (["-r", "-w", "-t", "tmpfs", "zl", "{a}"], "tmpfs", {"rw"}),
    "noatime then atime": (["-t", "tmpfs", "-o", "noatime,nosuid,atime", "zl", "{a}"], "tmpfs", {"relatime", "nosuid"}),
    "options after operands": (["zl", "{a}", "-t", "tmpfs", "-o", "ro"], "tmpfs", {"ro"}),
    "proc": (["-t", "proc", "proc", "{a}"], "proc", {"rw"}),
}


@pytest.mark.parametrize("name", list(MOUNT_CASES))
def test_mount(run, mnt, name):
    args, fstype, options = MOUNT_CASES[name]
    a = mnt.dir("a")
    result = run("mount", *[x.format(a=a) for x in args])
    assert (result.status, result.stdout, result.stderr) == (0, "", "")
    source, got_type, got_options = mounted_on(a)
    assert got_type == fstype and options <= got_options, got_options
    assert findmnt(a)["fstype"] == fstype


def test_fake_mounts_nothing(run, mnt):
    a = mnt.dir("a")
    result = run("mount", "-f", "-t", "tmpfs", "zl", a)
    assert (result.status, result.stderr, mounted_on(a)) == (0, "", None)


def test_bind_and_remount(run, mnt):
    src = mnt.tmpfs("zl-src", "src")
    with open(os.path.join(src, "file"), "w") as f:
        f.write("data\n")
    b = mnt.dir("b")
    assert run("mount", "-o", "bind", src, b).status == 0
    assert open(os.path.join(b, "file")).read() == "data\n"
    # Read-only and back: with the mount point only, then with device and mount point.
    result = run("mount", "-o", "remount,ro", src)
    assert (result.status, result.stderr) == (0, "")
    assert "ro" in mounted_on(src)[2]
    with pytest.raises(OSError):
        open(os.path.join(src, "new"), "w")
    result = run("mount", "-o", "remount,rw", "zl-src", src)
    assert (result.status, result.stderr) == (0, "")
    assert "rw" in mounted_on(src)[2]
    open(os.path.join(src, "new"), "w").close()


def test_long_options(run, mnt):
    src = mnt.tmpfs("zl-src", "src")
    inner = mnt.tmpfs("zl-inner", "src/inner")
    b, r, m = mnt.dir("b"), mnt.dir("r"), mnt.dir("m")
    assert run("mount", "--bind", src, b).status == 0
    assert run("mount", "--rbind", src, r).status == 0
    assert (mounted_on(b)[0], mounted_on(b + "/inner"), mounted_on(r + "/inner")[0]) == ("zl-src", None, "zl-inner")
    assert run("mount", "--move", inner, m).status == 0
    assert (mounted_on(inner), mounted_on(m)[0]) == (None, "zl-inner")


def test_move(run, mnt):
    src = mnt.tmpfs("zl-move", "src")
    dst = mnt.dir("dst")
    assert run("mount", "-o", "move", src, dst).status == 0
    assert (mounted_on(src), mounted_on(dst)[0]) == (None, "zl-move")


@pytest.mark.parametrize("listing, fstype", [
    ("tmpfs\n", "tmpfs"),
    ("# first a comment\n\n   \nbogusfs\n\ttmpfs\ntmpfs  whatever\n", "tmpfs"),
])
def test_types_from_etc_filesystems(run, mnt, listing, fstype):
    mnt.etc(filesystems=listing)
    a = mnt.dir("a")
    result = run("mount", "zl-auto", a)
    assert (result.status, result.stderr) == (0, "")
    assert mounted_on(a)[:2] == ("zl-auto", fstype)


def test_etc_filesystems_without_star_is_all(run, mnt):
    mnt.etc(filesystems="bogusfs\n# tmpfs\n")
    a = mnt.dir("a")
    result = run("mount", "zl-auto", a)
    assert (result.status, result.stderr) == (1, f"mount: Mounting zl-auto on {a} failed: No such device\n")
    assert mounted_on(a) is None


@pytest.mark.parametrize("listing", [None, "bogusfs\n*\n"])
def test_kernel_list_probes_an_image(run, mnt, listing):
    image = mnt.image()
    if listing:
        mnt.etc(filesystems=listing)
    a = mnt.dir("a")
    result = run("mount", "-o", "loop", image, a)
    assert (result.status, result.stderr) == (0, "")
    source, fstype, options = mounted_on(a)
    assert source.startswith("/dev/loop") and fstype == "ext2" and "rw" in options
    assert open(os.path.join(a, "hello")).read() == "hello\n"
    assert run("umount", a).status == 0
    # The loop device went with the mount.
    assert image not in subprocess.run(["losetup", "-a"], capture_output=True, text=True).stdout


def test_write_protected_medium(run, mnt):
    image = mnt.image()
    device = mnt.loop(image, read_only=True)
    a = mnt.dir("a")
    result = run("mount", "-t", "ext2", device, a)
    assert (result.status, result.stderr) == (0, f"mount: {device} is write-protected, mounting read-only\n")
    assert "ro" in mounted_on(a)[2]
    # A loop mount of an image on a read-only file system: the same.
    image = mnt.image("other.img")
    ro_dir = mnt.dir("ro")
    subprocess.run(["mount", "--bind", "-o", "ro", os.path.dirname(image), ro_dir], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", ro_dir], check=True)
    ro_image = os.path.join(ro_dir, os.path.basename(image))
    b = mnt.dir("b")
    result = run("mount", "-o", "loop", "-t", "ext2", ro_image, b)
    assert (result.status, result.stderr) == (0, f"mount: {ro_image} is write-protected, mounting read-only\n")
    assert "ro" in mounted_on(b)[2]


FSTAB = (
    "# device  mount point  type  options\n"
    "zl-f1 {root}/f1 tmpfs size=1m,ro 0 0\n"
    "zl-f2 {root}/f2 tmpfs noauto,ro 0 0\n"
    "/dev/zlswap none swap sw 0 0\n"
    "zl-f3\t{root}/f3\ttmpfs\tdefaults,mode=711\n"
    "short {root}/f4\n"
)

# Arguments -> (status, stderr, {mount point: (device, options it must have)}).
FSTAB_CASES = {
    "by mount point": (["{root}/f1"], 0, "", {"f1": ("zl-f1", {"ro", "size=1024k"})}),
    "by device": (["zl-f1"], 0, "", {"f1": ("zl-f1", {"ro"})}),
    "noauto by name": (["{root}/f2"], 0, "", {"f2": ("zl-f2", {"ro"})}),
    "data alone: the entry's options": (["-o", "mode=700", "{root}/f1"], 0, "", {"f1": ("zl-f1", {"ro", "size=1024k"})}),
    "a flag: the command line's options": (["-o", "nosuid,mode=700", "{root}/f1"], 0, "",
                                           {"f1": ("zl-f1", {"rw", "nosuid", "mode=700"})}),
    "not listed": (["/nowhere"], 1, "Can't find /nowhere in /etc/fstab\n", {}),
    "too few fields": (["{root}/f4"], 1, "Can't find {root}/f4 in /etc/fstab\n", {}),
    "all": (["-a"], 0, "", {"f1": ("zl-f1", {"ro"}), "f3": ("zl-f3", {"mode=711"})}),
}


@pytest.mark.parametrize("name", list(FSTAB_CASES))
def test_fstab(run, mnt, name):
    args, status, err, expected = FSTAB_CASES[name]
    root = mnt.root
    for d in ("f1", "f2", "f3", "f4"):
        mnt.dir(d)
    mnt.etc(fstab=FSTAB.format(root=root))
    result = run("mount", *[x.format(root=root) for x in args])
    assert (result.status, result.stdout, result.stderr) == (status, "", err.format(root=root))
    for d in ("f1", "f2", "f3", "f4"):
        got = mounted_on(os.path.join(root, d))
        if d in expected:
            device, options = expected[d]
            assert got[0] == device and options <= got[2], (d, got)
        else:
            assert got is None, d


def test_fstab_all_again_counts_mounted_ones(run, mnt):
    device = mnt.loop(mnt.image())
    a = mnt.dir("a")
    mnt.etc(fstab=f"{device} {a} ext2 defaults 0 0\n")
    assert run("mount", "-a").status == 0
    result = run("mount", "-a")
    assert (result.status, result.stderr) == (0, "")
    assert sum(1 for line in open("/proc/self/mounts") if line.split()[1] == a) == 1


def test_image_mounted_twice_shares_its_loop_device(run, mnt):
    image = mnt.image()
    a, b = mnt.dir("a"), mnt.dir("b")
    mnt.etc(fstab=f"{image} {a} ext2 loop 0 0\n")
    for _ in range(2):
        result = run("mount", "-a")
        assert (result.status, result.stderr) == (0, "")
    assert run("mount", "-o", "loop", image, b).status == 0
    attached = subprocess.run(["losetup", "-j", image], capture_output=True, text=True).stdout.splitlines()
    assert len(attached) == 1
    device = attached[0].split(":")[0]
    assert [m[0] for m in (mounted_on(a), mounted_on(b))] == [device, device]
    assert sum(1 for line in open("/proc/self/mounts") if line.split()[1] == a) == 1
    assert run("umount", a).status == 0 and run("umount", b).status == 0
    assert subprocess.run(["losetup", "-j", image], capture_output=True, text=True).stdout == ""


@pytest.mark.parametrize("fstab", ["", "# nothing\nzl /x tmpfs noauto\n/dev/sda2 none swap sw\n"])
def test_fstab_all_without_eligible_entry(run, mnt, fstab):
    mnt.etc(fstab=fstab)
    result = run("mount", "-a")
    assert (result.status, result.stdout, result.stderr) == (1, "", "")


def test_without_fstab(run, mnt):
    mnt.etc()
    result = run("mount", "/mnt")
    assert (result.status, result.stderr) == (1, "mount: \nCannot read /etc/fstab: No such file or directory\n")


ERROR_CASES = {
    "unknown type": (["-t", "bogusfs", "zl", "{a}"], "mount: Mounting zl on {a} failed: No such device\n"),
    "missing mount point": (["-t", "tmpfs", "zl", "/nowhere/x"],
                            "mount: Mounting zl on /nowhere/x failed: No such file or directory\n"),
    "missing device": (["-t", "ext2", "/dev/zl-nothing", "{a}"],
                       "mount: Mounting /dev/zl-nothing on {a} failed: No such file or directory\n"),
    "image without loop": (["-t", "ext2", "{root}/plain", "{a}"],
                           "mount: Mounting {root}/plain on {a} failed: Block device required\n"),
    "loop over a missing file": (["-o", "loop", "/nowhere.img", "{a}"],
                                 "mount: /nowhere.img: No such file or directory\n"),
}


@pytest.mark.parametrize("name", list(ERROR_CASES))
def test_mount_errors(run, mnt, name):
    args, err = ERROR_CASES[name]
    a = mnt.dir("a")
    open(os.path.join(mnt.root, "plain"), "w").close()
    fill = lambda x: x.format(a=a, root=mnt.root)
    result = run("mount", *map(fill, args))
    assert (result.status, result.stdout, result.stderr) == (1, "", fill(err))
    assert mounted_on(a) is None


def test_not_root(mnt):
    a = mnt.dir("a")
    os.chmod(mnt.root, 0o755)
    result = run_unprivileged("mount", "-t", "tmpfs", "zl", a, cwd="/")
    assert (result.status, result.stderr) == (1, "mount: permission denied. (are you root?)\n")


def test_unknown_option_is_reported_and_ignored(run):
    result = run("mount", "-x", "-t", "proc")
    assert result.status == 0 and "invalid option" in result.stderr
    assert " type proc (" in result.stdout


@pytest.fixture
def busy(mnt):
    """A tmpfs with a process sitting in it."""
    a = mnt.tmpfs("zl-busy", "busy")
    sitter = subprocess.Popen(["sleep", "60"], cwd=a)
    yield a
    sitter.kill()
    sitter.wait()


UMOUNT_BUSY = {
    "plain": ([], 1, "umount: {a}: Device or resource busy\n", {"rw"}),
    "-r": (["-r"], 0, "umount: zl-busy busy - remounted read-only\n", {"ro"}),
    "-f": (["-f"], 1, "umount: forced umount of zl-busy failed!\n", {"rw"}),
}


@pytest.mark.parametrize("name", list(UMOUNT_BUSY))
def test_umount_busy(run, busy, name):
    flags, status, err, options = UMOUNT_BUSY[name]
    result = run("umount", *flags, busy)
    assert (result.status, result.stdout, result.stderr) == (status, "", err.format(a=busy))
    assert options <= mounted_on(busy)[2]


def test_umount_by_mount_point_and_device(run, mnt):
    a = mnt.tmpfs("zl-a", "a")
    result = run("umount", "a", cwd=mnt.root)
    assert (result.status, result.stderr, mounted_on(a)) == (0, "", None)
    device = mnt.loop(mnt.image())
    subprocess.run(["mount", device, a], check=True)
    result = run("umount", device)
    assert (result.status, result.stderr, mounted_on(a)) == (0, "", None)


def test_umount_rootfs_names_no_device(run, mnt):
    a = mnt.tmpfs("rootfs", "a")
    result = run("umount", a)
    assert (result.status, result.stderr, mounted_on(a)) == (0, "", None)


def test_umount_failures_are_counted(run, mnt):
    a = mnt.tmpfs("zl-a", "a")
    plain = mnt.dir("plain")
    result = run("umount", "/nowhere", plain, a)
    assert result.status == 2
    assert result.stderr == f"umount: /nowhere: No such file or directory\numount: {plain}: Invalid argument\n"
    assert mounted_on(a) is None


@pytest.mark.parametrize("args", [[], ["-v"], ["-x", "/mnt"], ["-al"]])
def test_umount_usage(run, args):
    result = run("umount", *args)
    assert result.status == 1
    assert "Usage: umount [flags] FILESYSTEM|DIRECTORY\n\nUnmount file systems\n" in result.stderr


def test_umount_all_newest_first_leaving_proc(mnt):
    env = {"PATH": "/", **{k: v for k, v in os.environ.items() if k in SANITIZER_SETTINGS}}
    # Unmounted oldest first, /a would still hold /a/b.
    made = [["zl-a", "/a"], ["zl-b", "/a/b"], ["zl-p", "/myproc"], ["zl-c", "/c"]]
    result = umount_all_in_jail(executable(), made, env)
    # The kernel answers a umount of the caller's own root by making it read-only.
    assert sorted(result["left"]) == ["/", "/myproc", "/proc"]
    assert (result["status"], result["out"], result["err"]) == (0, "", "")
