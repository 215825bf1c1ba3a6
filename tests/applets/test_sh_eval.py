"""Shell evaluation: lists, pipelines, compound commands, functions,
errexit, tracing, builtins that drive evaluation, and exit statuses."""
import os
import resource
import subprocess

import pytest

from conftest import emulated, executable
from shell_helpers import check, needs_applets

# (script, stdin, expected stdout, expected stderr or None, status)
BUILTIN_ONLY = [
    ("exit 3", "", "", "", 3),
    ("false", "", "", "", 1),
    ("false && exit 5; exit $?", "", "", "", 1),
    ("true || exit 5", "", "", "", 0),
    ("! true", "", "", "", 1),
    ("! false", "", "", "", 0),
    ("x=$(exit 3); exit $?", "", "", "", 3),
    ("x=$(exit 3) true; exit $?", "", "", "", 0),
    ("x=$(exit 4) :; exit $?", "", "", "", 0),
    ("f() { return 7; }; f; exit $?", "", "", "", 7),
    # unbounded recursion is an error, not a crash; a subshell contains it
    ("f() { f; }; f; echo after", "", "", "sh: function nesting too deep\n", 2),
    ("f() { f; }; (f); echo after $?", "", "after 2\n", "sh: function nesting too deep\n", 0),
    ("n=0; g() { n=$((n+1)); case $n in 900) ;; *) g;; esac; }; g; echo $n", "", "900\n", "", 0),
    ("f() { return; }; false; f; exit $?", "", "", "", 1),
    ("for i in a b; do break; done; exit $?", "", "", "", 0),
    ("for i in a b c; do :; done; exit $((${#i}+10))", "", "", "", 11),
    ("while false; do :; done; exit $?", "", "", "", 0),
    ("i=0; while :; do i=$((i+1)); [ $i = 3 ] && break; done", "", "", None, 0),
    ("i=0; until [ $i -ge 4 ]; do i=$((i+1)); done; exit $i", "", "", None, 4),
    ("for i in 1 2; do for j in 1 2; do break 5; done; exit 9; done; exit 0", "", "", "", 0),
    ("for i in 1 2 3; do continue; exit 9; done; exit 0", "", "", "", 0),
    ("continue; break; exit 0", "", "", "", 0),
    ("case abc in a*) exit 1;; *) exit 2;; esac", "", "", "", 1),
    ("case abc in x|ab?) exit 3;; esac", "", "", "", 3),
    ("case x in (x) exit 4;; esac", "", "", "", 4),
    ("case '*' in \\*) exit 5;; *) exit 6;; esac", "", "", "", 5),
    ("case a in \"*\") exit 5;; *) exit 6;; esac", "", "", "", 6),
    ("case a in esac", "", "", "", 0),
    ("if false; then exit 1; elif true; then exit 2; else exit 3; fi", "", "", "", 2),
    ("if false; then :; fi; exit $?", "", "", "", 0),
    ("(exit 6); exit $?", "", "", "", 6),
    ("{ exit 7; }; exit 1", "", "", "", 7),
    ("(exit 3) | (exit 4); exit $?", "", "", "", 4),
    ("set -e; false; exit 9", "", "", "", 1),
    ("set -e; if false; then :; fi; false || exit 8", "", "", "", 8),
    ("set -e; ! true; exit 9", "", "", "", 9),
    ("set -e; false && :; exit 9", "", "", "", 9),
    # A failing subshell ends a shell running with errexit.
    ("set -e; (false); exit 9", "", "", "", 1),
    ("set -e; (false) || exit 7", "", "", "", 7),
    ("set -e; f() { false; exit 9; }; f", "", "", "", 1),
    ("eval 'exit 12'", "", "", "", 12),
    ("eval; exit $?", "", "", "", 0),
    ("a=1; eval 'a=$((a+1))'; exit $a", "", "", "", 2),
    ("set -- a b c; shift 2; exit $#", "", "", "", 1),
    ("set -- a b; shift 3", "", "", "shift: 1: can't shift that many\n", 2),
    ("f() { local x=5; exit $x; }; f", "", "", "", 5),
    ("x=1; f() { local x=2; }; f; exit $x", "", "", "", 1),
    ("exit() { :; }", "", "", "sh: Syntax error: Bad function name\n", 2),
    ("cd() { return 4; }; cd; exit $?", "", "", "", 4),
    ("unset -f nosuch; exit 0", "", "", "", 0),
    ("f() { exit 3; }; unset -f f; f", "", "", "sh: f: not found\n", 127),
    ("readonly r=1; r=2", "", "", "sh: r: is read only\n", 2),
    ("readonly r=1; unset r; exit $?", "", "", "", 1),
    ("let 1+1; exit $?", "", "", "", 0),
    ("let 0; exit $?", "", "", "", 1),
    ("exit 1 2; exit 0", "", "", "", 1),
    ("exit abc", "", "", "exit: 1: Illegal number: abc\n", 2),
    ("break 0", "", "", "break: 1: Illegal number: 0\n", 2),
    ("nosuchcommand_x", "", "", "sh: nosuchcommand_x: not found\n", 127),
    ("PATH=/nonexistent ls", "", "", "sh: ls: not found\n", 127),
    ("nosuchcommand_x; exit 4", "", "", "sh: nosuchcommand_x: not found\n", 4),
    ("if true; then fi", "", "", "sh: Syntax error: \"fi\" unexpected\n", 2),
    ("true; fi", "", "", "sh: Syntax error: \"fi\" unexpected\n", 2),
    ("exit 3\nfi", "", "", "", 3),
    ("trap 'exit 5' EXIT; exit 2", "", "", "", 5),
    ("trap ':' EXIT; exit 2", "", "", "", 2),
    ("trap 'exit 7' EXIT; false", "", "", "", 7),
]


@pytest.mark.parametrize("script, stdin, out, err, status", BUILTIN_ONLY)
def test_builtin_only(run, script, stdin, out, err, status):
    check(run, script, stdin, out, err, status)


WITH_APPLETS = [
    ("echo a; echo b", "", "a\nb\n", "", 0),
    ("echo a | cat", "", "a\n", "", 0),
    ("{ echo b; echo c; } | cat | cat", "", "b\nc\n", "", 0),
    ("echo $(echo a | cat)", "", "a\n", "", 0),
    ("f() { echo \"f:$1:$#\"; }; f a b; f", "", "f:a:2\nf::0\n", "", 0),
    ("f() { echo $0; }; f x", "", "sh\n", "", 0),
    ("f() { :; }; FOO=1 f; echo \"[$FOO]\"", "", "[1]\n", "", 0),
    ("FOO=1 :; echo \"[$FOO]\"", "", "[1]\n", "", 0),
    ("FOO=1 true; echo \"[$FOO]\"", "", "[]\n", "", 0),
    ("FOO=bar sh -c 'echo $FOO'; echo \"[$FOO]\"", "", "bar\n[]\n", "", 0),
    ("for i in a b; do echo $i; done; for i; do echo $i; done", "", "a\nb\n", "", 0),
    ("set -- x 'y z'; for i; do echo \"$i\"; done", "", "x\ny z\n", "", 0),
    ("i=0; while [ $i -lt 3 ]; do echo $i; i=$((i+1)); done", "", "0\n1\n2\n", "", 0),
    ("for i in 1 2 3; do [ $i = 2 ] && continue; echo $i; done", "", "1\n3\n", "", 0),
    ("set -x; a=1 echo hi 2>/dev/null", "", "hi\n", "+ a=1 echo hi\n", 0),
    ("set -x; echo 'a b' c", "", "a b c\n", "+ echo a b c\n", 0),
    ("PS4='> '; set -x; : x", "", "", "> : x\n", 0),
    ("set -e; echo a; false; echo b", "", "a\n", "", 1),
    ("(echo sub; exit 7); echo $?", "", "sub\n7\n", "", 0),
    ("echo a; exit 3; echo b", "", "a\n", "", 3),
    ("eval 'echo 1; echo 2'", "", "1\n2\n", "", 0),
    ("x=5; eval echo \\$x", "", "5\n", "", 0),
    ("trap 'echo bye' EXIT; echo hi", "", "hi\nbye\n", "", 0),
    ("trap 'echo usr' USR1; kill -USR1 $$; echo after", "", "usr\nafter\n", "", 0),
    ("trap - USR1; trap 'echo x' USR1; trap", "", "trap -- 'echo x' SIGUSR1\n", "", 0),
    ("f() { echo in; return 3; echo no; }; f; echo $?", "", "in\n3\n", "", 0),
    ("true; echo $? ; false; echo $?", "", "0\n1\n", "", 0),
    ("if true; then echo y; fi > /dev/null; echo z", "", "z\n", "", 0),
    ("echo x > /dev/null; echo $?", "", "0\n", "", 0),
    ("cat", "from stdin\n", "from stdin\n", "", 0),
    ("echo a &\nwait; echo b", "", "a\nb\n", "", 0),
    ("true & echo $! > /dev/null; wait; echo done", "", "done\n", "", 0),
    (". /dev/null; echo $?", "", "0\n", "", 0),
    ("alias e='echo al'; eval e", "", "al\n", "", 0),
    ("alias n='echo '; alias w=word; eval 'n w'", "", "word\n", "", 0),
]


@needs_applets
@pytest.mark.parametrize("script, stdin, out, err, status", WITH_APPLETS)
def test_with_applets(run, script, stdin, out, err, status):
    check(run, script, stdin, out, err, status)


@needs_applets
def test_dot_file_and_return(run, tmp_path):
    lib = tmp_path / "lib.sh"
    lib.write_text("echo in lib $1\nreturn 4\necho not reached\n")
    check(run, f". {lib} arg; echo status $? $1", "", "in lib arg\nstatus 4\n", "", 0)
    check(run, ". ./nosuch_file", "", "", "sh: .: ./nosuch_file: not found\n" if False else None, 2,
          cwd=tmp_path)


def test_fork_failure(bindir):
    # Under a process limit the shell cannot fork: the error, no hang.
    def limit():
        os.setgid(65534)
        os.setuid(65534)
        resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

    if os.geteuid() != 0:
        pytest.skip("needs root to switch to an unprivileged user")
    if emulated():
        pytest.skip("the emulator itself needs to start threads")
    proc = subprocess.run(["sh", "-c", "x=$(exit 3); exit 9"], executable=executable(),
                          capture_output=True, preexec_fn=limit, timeout=30,
                          env={"PATH": f"{bindir}:/usr/bin:/bin"})
    assert (proc.returncode, proc.stderr) == (2, b"sh: Cannot fork\n")
