"""Applets the shell runs inside itself: every case runs once with PATH
leading to links to the executable under test (run in-process) and once
with PATH leading to links to a copy of it (run as a program), and both
runs must give the same output, errors and status."""
import os
import shutil
import subprocess

import pytest

from conftest import SANITIZER_SETTINGS, executable

APPLETS = ("echo", "test", "[", "expr", "basename", "dirname", "true", "false", "cat")
# Succeeds only when the test runs in the shell's own process.
PROBE = "[ /proc/self -ef /proc/$$ ]"


@pytest.fixture(scope="module")
def dirs(tmp_path_factory):
    """{"inprocess": dir of links to the executable, "program": dir of
    links to a copy of it}."""
    base = tmp_path_factory.mktemp("inproc")
    exe = executable()
    copy = base / "copy-of-zelkova"
    shutil.copy2(exe, copy)
    result = {}
    for kind, target in (("inprocess", exe), ("program", copy)):
        d = base / kind
        d.mkdir()
        for name in APPLETS:
            os.symlink(target, d / name)
        result[kind] = d
    return result


def run_sh(d, script, stdout=subprocess.PIPE, cwd=None, env=None):
    """The shell under test, with PATH leading to d first."""
    full_env = {"PATH": f"{d}:/usr/bin:/bin", "LC_ALL": "C", "D": str(d)}
    full_env.update({k: v for k, v in os.environ.items() if k in SANITIZER_SETTINGS})
    full_env.update(env or {})
    proc = subprocess.run(["sh", "-c", script], executable=executable(), stdout=stdout, stderr=subprocess.PIPE,
                          env=full_env, cwd=cwd, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


def both(dirs, script, tmp_path, **kw):
    """The (status, stdout, stderr) of both runs, each in a fresh directory."""
    results = []
    for kind in ("inprocess", "program"):
        cwd = tmp_path / kind
        cwd.mkdir()
        results.append(run_sh(dirs[kind], script, cwd=cwd, **kw))
    return results


def test_the_two_ways_differ_where_they_should(dirs):
    # The probe tells the ways apart; a path or a copy decides which runs.
    assert run_sh(dirs["inprocess"], f"{PROBE}; echo $?")[1] == b"0\n"
    assert run_sh(dirs["program"], f"{PROBE}; echo $?")[1] == b"1\n"
    assert run_sh(dirs["inprocess"], f'"$D/[" /proc/self -ef /proc/$$ ]; echo $?')[1] == b"0\n"


CASES = {
    "normal use": r"""
        echo a  b; echo -n x; echo -e 'a\tb\0101\c' ignored; echo -E '\t' -n; echo -- -x -nx
        [ 1 -lt 2 ]; echo $?; test -z ""; echo $?; [ a = b ]; echo $?; test; echo $?
        [ -d / -a ! -f / ]; echo $?; test -e /nonexistent -o 1 -ge 1; echo $?
        expr 3 + 4 '*' 2; expr abc : 'a\(.\)'; expr length hello; expr 0; echo $?
        expr substr hello 2 3; expr index abc c; expr a \< b; expr 9 % 4
        basename /a/b/c.txt .txt; basename /a/b/; basename c.txt c.txt; dirname /a/b/c; dirname c
        "$D/true" ignored; echo $?; "$D/false"; echo $?; $D/echo via path
    """,
    "usage errors": r"""
        basename; echo $?; basename a b c; echo $?; dirname; echo $?; dirname a b; echo $?
        expr; echo $?; expr 1 +; echo $?; expr '('; echo $?; expr 1 / 0; echo $?
        expr 1 + a; echo $?; expr 2147483647 + 1; expr a : '\(' ; echo $?; expr ^a : a; echo $?
        [ 1 -lt; echo $?; [ 1 -lt 2; echo $?; test 1 -eq x; echo $?; test 1 2 3 4 5; echo $?
        test -t nan; echo $?; [ 99999999999 -gt 1 ]; echo $?; [ '(' 1 ; echo $?
    """,
    "help and bad options": r"""
        echo --help; echo -x -n y; echo -nex z
        basename --help; echo $?; dirname --help; echo $?; expr --help; echo $?
        test --help; echo $?; [ --help ]; echo $?; "$D/true" --help; echo $?
        basename -x; basename -- -x; dirname -x
    """,
    "a full device and closed descriptors": r"""
        echo hi >/dev/full; echo $?; echo -n hi >/dev/full; echo $?
        basename /a/b >/dev/full; echo $?; dirname /a/b >/dev/full; echo $?
        expr 1 + 1 >/dev/full; echo $?; expr 1 / 0 2>/dev/full; echo $?
        echo hi >&-; echo $?; expr 5 >&-; echo $?; [ 1 -lt ] 2>&-; echo $?
        echo after
    """,
    "output order with the shell's own": r"""
        { echo a; [ 1 -lt; echo b; expr 1 / 0; cd /nonexistent; echo c; basename; echo d; } 2>&1
        for i in 1 2 3; do echo loop $i; expr $i '*' 10; done | cat
        x=$(echo sub; expr 2 + 2; basename /p/q); echo "$x"
    """,
    "prefix assignments": r"""
        X=1 echo a; echo ${X-unset}; X=1 Y=2 expr 1 + 1; echo ${X-unset}${Y-unset}
        export Z=old; Z=new dirname /a/b; echo $Z
        readonly R=1; R=2 echo hi; echo $?
        PATH=/nonexistent echo hi; echo $?; PATH=$D echo hi; PATH="$D" basename /x/y
    """,
    "redirections of descriptors 0 to 9": r"""
        echo one >f1; echo two 2>f2 >&2; echo three 3>f3 >&3; echo nine 9>f9 >&9
        cat f1 f2 f3 f9; echo add >>f1; cat f1; echo x 1<>f1; cat f1
        exec 7>f7; echo seven >&7; basename /s/t >&7; exec 7>&-; cat f7
        [ -t 5 ] 5</dev/null; echo $?; test -t 0 </dev/null; echo $?
        echo gone 0<&-; echo $?; expr 4 : 4 >f4 2>&1; cat f4
        for n in 0 1 2 3 4 5 6 7 8 9; do [ -e /proc/self/fd/$n ]; echo -n $?; done; echo
        echo ok >/nodir/f; echo $?; expr 1 + 1 <nosuch; echo $?
    """,
    "descriptors the shell keeps for itself": r"""
        for n in 10 11 12 19; do [ -e /proc/self/fd/$n ]; echo -n $?; test -t $n; echo -n $?; done; echo
        { for n in 10 11 12; do [ -r /dev/fd/$n ] && echo open $n; done; } 2>/dev/null
        exec 3>f3; [ -e /proc/self/fd/3 ]; echo $?; exec 3>&-
    """,
    "command substitution": r"""
        f=/usr/lib/libz.so.1; i=4; echo "[$(basename "$f" .1)] [$(dirname $f)] [$(expr $i + 1)]"
        x=$(expr 0); echo "st=$? x=$x"; x=$(basename); echo "st=$?"; x=$(expr 1 / 0); echo "st=$? $x"
        false; x=$(echo hi); echo "st=$? $x"; echo "<$(echo)>" "<$(echo -e 'a


')>"
        for w in $(echo "one  two" three); do echo "<$w>"; done; a="x  y"; echo $(echo $a) "$(echo "$a")"
        echo $(echo *.nomatch) "$(test -t 1; echo $?)" "$([ -p /dev/stdout ]; echo $?)"
        x=$(echo ${y=5}); echo "${y-unset}"; set -- p1 "p 2"; echo $(echo "$@" $# "$*")
        hash -r; x=$(basename /a/b); y=`dirname /a/b`; hash; echo "$x $y"
        s=0123456789; s=$s$s$s$s$s$s$s$s$s$s; s=$s$s$s$s$s$s$s$s$s$s; s=$s$s$s$s$s$s$s$s$s$s
        t=$(echo "$s$s$s$s$s$s$s$s$s$s$s$s$s$s$s$s$s$s$s$s"); echo ${#t}
        basename() { echo function; }; echo $(basename /x); unset -f basename
        x=$(echo a >&2); x=$(expr 2 '*' 3 2>&1); echo $x; set -x; x=$(expr 1 + 1); set +x
        set -x; x=$(basename /t/u) 2>/dev/null; y=$(expr 1 + 1) 2>&1; set +x
        set -u; x=$(echo $nosuch); echo "st=$?"
    """,
    "set -x": r"""
        set -x; echo a; [ 1 = 1 ]; expr 1 + 2 2>/dev/null; X=1 basename /a/b 2>/dev/null; set +x
    """,
    "exec, type and hash": r"""
        type echo expr | sed "s|$D|D|"; echo x >/dev/null; [ 1 ]; hash | sed "s|$D|D|"
        (exec echo replaced; echo not here); exec expr 6 '*' 7; echo not reached
    """,
}


@pytest.mark.parametrize("script", CASES.values(), ids=CASES.keys())
def test_same_as_a_program(dirs, tmp_path, script):
    inprocess, program = both(dirs, script, tmp_path)
    # messages name the directory the command came from
    program = tuple(r.replace(str(dirs["program"]).encode(), str(dirs["inprocess"]).encode())
                    if isinstance(r, bytes) else r for r in program)
    assert inprocess == program


PIPE_SCRIPT = r"""
    echo a; echo st=$? >&2; expr 1 + 1; echo st=$? >&2; basename /x; echo st=$? >&2
    dirname /x/y; echo st=$? >&2; [ 1 -lt 2 ]; echo st=$? >&2
    [ x -lt 1 ] 2>&1; echo st=$? >&2; echo -n; echo st=$? >&2; echo end >&2; pwd; echo not here >&2
"""


@pytest.mark.parametrize("prefix, err, status", [
    # each write ends the applet as SIGPIPE would end the program; the
    # shell goes on until its own pwd meets the pipe
    ("", b"st=141\n" * 4 + b"st=0\nst=141\nst=0\nend\n", -13),
    ("trap 'echo t' PIPE; trap - PIPE;", None, -13),
    ("trap 'echo trapped >&2' PIPE;", None, 0),
    # ignored: the writes fail and the applets say so
    ("trap '' PIPE;", b"st=1\nst=0\nst=1\nst=1\nst=0\nst=1\nst=0\nend\nnot here\n", 0),
])
def test_a_pipe_without_reader(dirs, prefix, err, status):
    results = []
    for kind in ("inprocess", "program"):
        r, w = os.pipe()
        os.close(r)
        results.append(run_sh(dirs[kind], prefix + PIPE_SCRIPT, stdout=w))
        os.close(w)
    assert results[0] == results[1]
    assert results[0][0] == status
    if err is not None:
        assert results[0][2] == err


def test_other_files_of_the_same_name(dirs, tmp_path):
    # A file named echo that is another program still runs that program;
    # an executable replaced while the shell runs is executed as found.
    other = tmp_path / "other"
    other.mkdir()
    (other / "echo").write_text("printf 'other %s\\n' \"$*\"\n")
    (other / "echo").chmod(0o755)
    script = f"""
        PATH={other} echo hi
        {PROBE}; echo $?
        cp "$D/../copy-of-zelkova" {tmp_path}/copy; ln -sf {tmp_path}/copy "$D/[" && {PROBE}; echo $?
        ln -sf {executable()} "$D/["
    """
    status, out, err = run_sh(dirs["inprocess"], script)
    assert (status, out, err) == (0, b"other hi\n0\n1\n", b"")


def sanitized():
    with open(executable(), "rb") as f:
        return b"__asan_init" in f.read()


def test_memory_stays_flat(dirs):
    """Peak memory after many more in-process runs, errors included, is
    that after the first ones."""
    if sanitized():
        pytest.skip("the sanitizer's allocator keeps records of its own")
    loop = r"""
        peak() { sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' /proc/$$/status; }
        run() {
            i=0
            while [ $i -lt $1 ]; do
                echo "line $i" >/dev/null; expr $i + 1 >/dev/null; expr ab : '\(a\)' >/dev/null
                expr 1 / 0 2>/dev/null; basename /a/b/c.d .d >/dev/null; dirname /a/b >/dev/null
                [ x -lt 1 ] 2>/dev/null; test --help 2>/dev/null; i=$((i + 1))
            done
        }
        run 500; peak; run 3000; peak
    """
    status, out, err = run_sh(dirs["inprocess"], loop)
    assert status == 0, err
    few, many = (int(x) for x in out.split())
    assert many - few < 64, (few, many)
