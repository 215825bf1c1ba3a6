"""insmod, rmmod, lsmod and modprobe against a scratch module tree, with
the module system calls answered by the system-call supervisor: each
request's image, parameters, name and flags are checked, and the
kernel's refusals give the tools' messages."""
import hashlib
import os

import pytest

from module_support import modules, unload_flags  # noqa: F401  (fixture)
from scratch import run_unprivileged

DEPS = (
    "kernel/net/a.ko: kernel/net/b.ko kernel/lib/c.ko\n"
    "kernel/net/b.ko: kernel/lib/c.ko\n"
    "kernel/lib/c.ko:\n"
    "kernel/net/d.ko: kernel/net/b.ko \\\n"
    "   kernel/lib/c.ko kernel/lib/e.ko\n"
    "kernel/lib/e.ko:\n"
    "kernel/x.ko: kernel/y.ko\n"
    "kernel/y.ko: kernel/x.ko\n"
    "kernel/drivers/e100.ko: kernel/lib/mii.ko\n"
    "kernel/lib/mii.ko:\n"
    "kernel/drivers/usb-storage.ko:\n"
)
CONFIG = (
    "# scratch configuration\n"
    "alias eth0 e100\n"
    "alias snd off\n"
    "alias sound null\n"
    "alias gone nothing\n"
    'options e100 speed=100 "name=two words"   # quoted for the shell\n'
    "options mii debug=1\n"
)
# qemu-user (7.2) answers init_module and delete_module with ENOSYS itself:
# under emulation the calls never reach the supervisor.
MODULE_CALLS = pytest.mark.needs_native_kernel(reason="qemu-user refuses the module system calls itself (ENOSYS)")


def calling(cases, calls_of):
    """The case names, those whose case makes module calls marked MODULE_CALLS."""
    return [pytest.param(n, marks=MODULE_CALLS) if calls_of(c) else n for n, c in cases.items()]


FILES = ["kernel/net/a.ko", "kernel/net/b.ko", "kernel/lib/c.ko", "kernel/net/d.ko", "kernel/lib/e.ko",
         "kernel/x.ko", "kernel/y.ko", "kernel/drivers/e100.ko", "kernel/lib/mii.ko", "kernel/drivers/usb-storage.ko"]


@pytest.fixture
def tree(modules):
    modules.deps(DEPS)
    modules.config(CONFIG)
    modules.by_sha = {modules.module(f): f.rsplit("/", 1)[1] for f in FILES}
    return modules


def loads(tree, calls):
    """(module file, parameter text) of each init_module call, in order."""
    assert all(c["call"] == "init_module" for c in calls), calls
    return [(tree.by_sha[c["sha256"]], c["params"]) for c in calls]


LOAD_CASES = {
    "dependencies first": (["a"], [], [("c.ko", ""), ("b.ko", ""), ("a.ko", "")]),
    "loaded ones skipped": (["a"], ["b", "other"], [("c.ko", ""), ("a.ko", "")]),
    "continuation and shared": (["d"], [], [("e.ko", ""), ("c.ko", ""), ("b.ko", ""), ("d.ko", "")]),
    "cycle ends": (["x"], [], [("y.ko", ""), ("x.ko", "")]),
    "alias and options": (["eth0"], [], [("mii.ko", "debug=1 "), ("e100.ko", 'speed=100 "name=two words" ')]),
    "command line options replace": (["e100", "opt=1", "x=2"], [], [("mii.ko", "debug=1 "), ("e100.ko", "opt=1 x=2 ")]),
    "dash or underscore": (["usb_storage"], [], [("usb-storage.ko", "")]),
    "loaded under the other spelling": (["usb-storage"], ["usb_storage"], []),
    "quiet, syslog, autoclean": (["-q", "-s", "-k", "c"], [], [("c.ko", "")]),
    "alias off": (["snd"], [], []),
    "alias null": (["sound"], [], []),
}


@pytest.mark.parametrize("name", calling(LOAD_CASES, lambda c: c[2]))
def test_modprobe_loads(tree, name):
    args, loaded, expected = LOAD_CASES[name]
    tree.loaded(*loaded)
    result, calls = tree.run("modprobe", *args)
    assert (result.status, result.stdout, result.stderr) == (0, "", "")
    assert loads(tree, calls) == expected


def test_modprobe_dry_run_prints_commands(tree):
    result, calls = tree.run("modprobe", "-n", "-v", "-q", "eth0")
    d = tree.dir
    assert result.stdout == (f"insmod   -q {d}/kernel/lib/mii.ko debug=1\n"
                             f'insmod   -q {d}/kernel/drivers/e100.ko speed=100 "name=two words"\n')
    assert (result.status, result.stderr, calls) == (0, "", [])


REMOVE_CASES = {
    "module then what it needed": (["-r", "a"], ["a", "b", "c"], ["a", "b", "c"]),
    "only loaded ones": (["-r", "a"], ["c", "a"], ["a", "c"]),
    "several operands": (["-r", "-s", "b", "x"], ["b", "c", "x", "y"], ["b", "c", "x", "y"]),
    "alias off": (["-r", "snd"], ["snd"], []),
}


@pytest.mark.parametrize("name", calling(REMOVE_CASES, lambda c: c[2]))
def test_modprobe_removes(tree, name):
    args, loaded, expected = REMOVE_CASES[name]
    tree.loaded(*loaded)
    result, calls = tree.run("modprobe", *args)
    assert (result.status, result.stdout, result.stderr) == (0, "", "")
    assert [(c["call"], c["name"], c["flags"]) for c in calls] == [("delete_module", n, unload_flags()) for n in expected]


def test_modprobe_remove_without_operand(tree):
    # "rmmod -a" runs only when the loaded-module list cannot be read.
    tree.loaded("a")
    result, calls = tree.run("modprobe", "-r", "-v")
    assert (result.status, result.stdout, result.stderr, calls) == (0, "", "", [])


@MODULE_CALLS
def test_modprobe_remove_without_operand_or_module_list(tree):
    tree.loaded(None)
    result, calls = tree.run("modprobe", "-r", "-v", rules=["delete_module=EFAULT"])
    assert (result.status, result.stdout, result.stderr) == (0, "rmmod  -a\n", "")
    assert [(c["call"], c["flags"]) for c in calls] == [("delete_module", unload_flags())]


@MODULE_CALLS
def test_modprobe_reports_refusals(tree):
    d = tree.dir
    result, calls = tree.run("modprobe", "a", rules=["init_module#2=EEXIST"])
    assert len(calls) == 3  # the last command's status is modprobe's
    assert result.status == 0
    result, calls = tree.run("modprobe", "a", rules=["init_module#3=EPERM"])
    assert result.status == 1
    assert result.stderr == (f"insmod: cannot insert `{d}/kernel/net/a.ko': Operation not permitted (-1): "
                             "Operation not permitted\nmodprobe: failed to load module a\n")
    tree.loaded("a", "b")
    result, calls = tree.run("modprobe", "-r", "a", "b", rules=["delete_module#1=EBUSY"])
    assert [c["name"] for c in calls] == ["a", "b", "b"]
    assert result.status == 1
    assert result.stderr == "rmmod: a: Device or resource busy\nmodprobe: failed to remove module a\n"


ERROR_CASES = {
    "no operand": ([], 1, "modprobe: No module or pattern provided\n\n"),
    "unknown module": (["nowhere"], 1, "modprobe: module nowhere not found.\nmodprobe: failed to load module nowhere\n"),
    "alias to nothing": (["gone"], 1, "modprobe: module nothing not found.\nmodprobe: failed to load module gone\n"),
    "remove unknown": (["-r", "nowhere"], 1,
                       "modprobe: module nowhere not found.\nmodprobe: failed to remove module nowhere\n"),
    "-t": (["-t", "net", "a"], 1, "modprobe: -t and -C not supported\n"),
    "-C": (["-C", "/etc/x.conf", "a"], 1, "modprobe: -t and -C not supported\n"),
    "-c": (["-c"], 0, ""),
    "-l": (["-l", "a"], 0, ""),
}


@pytest.mark.parametrize("name", list(ERROR_CASES))
def test_modprobe_errors(tree, name):
    args, status, err = ERROR_CASES[name]
    result, calls = tree.run("modprobe", *args)
    assert (result.status, result.stdout, result.stderr, calls) == (status, "", err, [])


def test_modprobe_unknown_option_shows_usage(tree):
    result, calls = tree.run("modprobe", "-V")
    assert result.status == 1 and calls == []
    assert "Usage: modprobe [-knqrsv] [MODULE ...]\n\nUsed for high level module loading and unloading.\n" in result.stderr


@pytest.mark.parametrize("text", ["", "\n  \n", "no colon at all\n"])
def test_modprobe_unusable_dependency_file(modules, text):
    modules.deps(text)
    result, calls = modules.run("modprobe", "a")
    assert (result.status, result.stderr, calls) == (1, "modprobe: could not parse modules.dep\n\n", [])


def test_modprobe_without_dependency_file(modules):
    result, calls = modules.run("modprobe", "a")
    assert (result.status, result.stderr, calls) == (1, "modprobe: could not parse modules.dep\n\n", [])


@MODULE_CALLS
def test_modprobe_dependency_file_above_the_release(modules):
    sha = modules.module("old.o")
    modules.deps(f"{modules.dir}/old.o:\n", where="/lib/modules/modules.dep")
    result, calls = modules.run("modprobe", "old")
    assert (result.status, result.stderr, [c["sha256"] for c in calls]) == (0, "", [sha])


@MODULE_CALLS
def test_modprobe_big_and_truncated_dependency_file(modules):
    # About 10 MB, cut off in the middle of its last line.
    lines = [f"kernel/many/m{i}.ko: kernel/many/m{i + 1}.ko\n" for i in range(300000)]
    modules.deps("".join(lines) + "kernel/last.ko: kernel/many/m299999.ko kernel/many/")
    last = modules.module("kernel/last.ko")
    modules.loaded("m299999")
    result, calls = modules.run("modprobe", "last", rules=["init_module#1=ENOENT"])
    assert result.stderr == ("modprobe: module m300000 not found.\n"
                             f"insmod: cannot insert `{modules.dir}/kernel/last.ko': Unknown symbol in module (-1): "
                             "No such file or directory\nmodprobe: failed to load module last\n")
    assert (result.status, [c["sha256"] for c in calls]) == (1, [last])


INSMOD_PARAMS = {
    "none": ([], ""),
    "plain and with a blank": (["a=1", "b=two words"], 'a=1 "b=two words" '),
    "longer than a page": (["p=" + "x" * 5000, "q=1"], "p=" + "x" * 5000 + " q=1 "),
    "ignored options first": (["-f", "-kvq", "-o", "other", "-L", "-x", "-s", "--", "a=1"], "a=1 "),
}


@MODULE_CALLS
@pytest.mark.parametrize("name", list(INSMOD_PARAMS))
def test_insmod_passes_image_and_parameters(modules, name):
    args, params = INSMOD_PARAMS[name]
    path = os.path.join(modules.dir, "m.ko")
    sha = modules.module("m.ko", "x" * 70000)
    size = os.path.getsize(modules.scratch(path))
    options = [a for a in args if a.startswith("-") or a == "other"]
    params_args = [a for a in args if a not in options]
    result, calls = modules.run("insmod", *options, path, *params_args)
    assert (result.status, result.stdout, result.stderr) == (0, "", "")
    assert [(c["call"], c["len"], c["sha256"], c["params"]) for c in calls] == [
        ("init_module", size, sha, params)]


INSMOD_REFUSALS = {
    "ENOENT": "Unknown symbol in module (-1): No such file or directory",
    "ESRCH": "Module has wrong symbol version (-1): No such process",
    "ENOEXEC": "Invalid module format (-1): Exec format error",
    "EINVAL": "Invalid parameters (-1): Invalid argument",
    "EEXIST": "File exists (-1): File exists",
    "EBUSY": "Device or resource busy (-1): Device or resource busy",
    "EPERM": "Operation not permitted (-1): Operation not permitted",
}


@MODULE_CALLS
@pytest.mark.parametrize("error", list(INSMOD_REFUSALS))
def test_insmod_refusals(modules, error):
    path = os.path.join(modules.dir, "text.ko")
    with open(modules.scratch(path), "w") as f:
        f.write("not an ELF object\n")
    result, calls = modules.run("insmod", path, rules=[f"init_module={error}"])
    assert len(calls) == 1
    assert (result.status, result.stderr) == (1, f"insmod: cannot insert `{path}': {INSMOD_REFUSALS[error]}\n")


def test_insmod_unusable_files(modules):
    empty = os.path.join(modules.dir, "empty.ko")
    open(modules.scratch(empty), "w").close()
    cases = [
        ("/nowhere/x.ko", "insmod: cannot open module `/nowhere/x.ko': No such file or directory\n"),
        (empty, f"insmod: cannot mmap `{empty}': Invalid argument\n"),
        (modules.dir, f"insmod: cannot mmap `{modules.dir}': No such device\n"),
    ]
    for path, err in cases:
        result, calls = modules.run("insmod", path)
        assert (result.status, result.stderr, calls) == (1, err, []), path
    result, calls = modules.run("insmod")
    assert result.status == 1 and calls == []
    assert "Usage: insmod [OPTION]... MODULE [symbol=value]...\n" in result.stderr


def test_insmod_unreadable_file(tmp_path):
    path = tmp_path / "secret.ko"
    path.write_bytes(b"\x7fELF")
    path.chmod(0)
    os.chmod(tmp_path, 0o755)
    result = run_unprivileged("insmod", str(path), cwd="/")
    assert (result.status, result.stderr) == (1, f"insmod: cannot open module `{path}': Permission denied\n")


RMMOD_CASES = {
    "path and dash": (["/lib/modules/x/usb-storage.ko"], [], ["usb_storage"], 0, ""),
    "several": (["a.b.c", "dir/x-y", "plain"], [], ["a", "x_y", "plain"], 0, ""),
    "busy one": (["busy", "free"], ["delete_module#1=EBUSY"], ["busy", "free"], 1,
                 "rmmod: busy: Device or resource busy\n"),
    "unknown and refused": (["nothing", "mine"], ["delete_module#1=ENOENT", "delete_module#2=EPERM"],
                            ["nothing", "mine"], 1,
                            "rmmod: nothing: No such file or directory\nrmmod: mine: Operation not permitted\n"),
    "-s ignored": (["-s", "a"], [], ["a"], 0, ""),
}


@pytest.mark.parametrize("name", calling(RMMOD_CASES, lambda c: c[2]))
def test_rmmod(modules, name):
    args, rules, names, status, err = RMMOD_CASES[name]
    result, calls = modules.run("rmmod", *args, rules=rules)
    assert (result.status, result.stdout, result.stderr) == (status, "", err)
    assert [(c["call"], c["name"], c["flags"]) for c in calls] == [("delete_module", n, unload_flags()) for n in names]


@pytest.mark.parametrize("args", [[], ["-x", "a"]])
def test_rmmod_usage(modules, args):
    result, calls = modules.run("rmmod", *args)
    assert result.status == 1 and calls == []
    assert "Usage: rmmod [OPTION]... [MODULE]...\n" in result.stderr


@MODULE_CALLS
def test_rmmod_all_nothing_removable(modules):
    # The kernel answers a call without a name with EFAULT.
    result, calls = modules.run("rmmod", "-a", "ignored", rules=["delete_module=EFAULT"])
    assert (result.status, result.stdout, result.stderr) == (0, "", "")
    assert all(c["flags"] == unload_flags() for c in calls)


@MODULE_CALLS
def test_rmmod_all_refused(modules):
    result, calls = modules.run("rmmod", "-a", rules=["delete_module=EPERM"])
    assert (result.status, result.stderr) == (1, "rmmod: rmmod: Operation not permitted\n")
    assert [(c["call"], c["flags"]) for c in calls] == [("delete_module", unload_flags())]


def test_lsmod(modules):
    modules.loaded("b", "a")
    result, _ = modules.run("lsmod")
    assert (result.status, result.stderr) == (0, "")
    assert result.stdout == "Module                  Size  Used by\n" + modules.proc_modules()


def test_lsmod_without_module_list(modules):
    modules.loaded(None)
    result, _ = modules.run("lsmod")
    assert (result.status, result.stdout, result.stderr) == (
        1, "Module                  Size  Used by\n", "lsmod: /proc/modules: No such file or directory\n")
