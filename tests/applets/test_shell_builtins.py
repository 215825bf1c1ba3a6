"""Shell builtins: cd, chdir, pwd, read, type, hash, help, times, ulimit,
umask, kill, jobs, fg and bg, with their messages and statuses."""
import re

import pytest

from shell_helpers import check, needs_applets


@pytest.fixture
def tree(tmp_path):
    """real/sub, a link l to real, and cdp/target for CDPATH."""
    (tmp_path / "real" / "sub").mkdir(parents=True)
    (tmp_path / "l").symlink_to("real")
    (tmp_path / "cdp" / "target").mkdir(parents=True)
    (tmp_path / "file").write_text("")
    return tmp_path


# Scripts run with $1 = the fixture tree; pwd output is cut to the last
# component(s) with ${x#"$1"} where the absolute path would be host-specific.
DIRS = [
    ("cd /tmp; cd ..; pwd", "/\n", "", 0),
    ("cd /tmp; cd /; cd -; echo \"$OLDPWD\"", "/tmp\n/\n", "", 0),
    ("cd /tmp; chdir /; pwd", "/\n", "", 0),
    ('cd "$1/l"; p=$(pwd); echo "${p#"$1"}"; p=$(pwd -P); echo "${p#"$1"}"', "/l\n/real\n", "", 0),
    ('cd "$1/l/sub"; cd ..; p=$(pwd); echo "${p#"$1"}"', "/l\n", "", 0),
    ('cd "$1/l"; cd ..; p=$PWD; echo "${p#"$1"}"', "\n", "", 0),
    ('cd -P "$1/l"; p=$(pwd); echo "${p#"$1"}"', "/real\n", "", 0),
    ('cd -L -P -L "$1/l"; p=$(pwd); echo "${p#"$1"}"', "/l\n", "", 0),
    ('cd "$1"; cd ./l/./sub/..; p=$(pwd); echo "${p#"$1"}"', "/l\n", "", 0),
    ("cd //usr; pwd; cd ///usr; pwd; cd /usr/../..//./; pwd", "//usr\n/usr\n/\n", "", 0),
    ('cd "$1"; HOME=$1/real; cd; p=$(pwd); echo "${p#"$1"}"', "/real\n", "", 0),
    ('cd "$1"; unset HOME; cd; p=$(pwd); echo "${p#"$1"}"; echo $?', "\n0\n", "", 0),
    ('cd "$1"; unset OLDPWD; cd -; echo $?', "0\n", "", 0),
    # CDPATH: the new directory is printed when a non-empty component found it.
    ('cd "$1"; CDPATH=$1/cdp; cd target; p=$(pwd); echo "${p#"$1"}"',
     "{}/cdp/target\n/cdp/target\n", "", 0),
    ('cd "$1"; CDPATH=:$1/cdp; cd real; p=$(pwd); echo "${p#"$1"}"', "/real\n", "", 0),
    ('cd "$1"; CDPATH=/nonexistent; cd ./real; p=$(pwd); echo "${p#"$1"}"', "/real\n", "", 0),
    ('cd "$1"; CDPATH=$1/cdp; cd nosuch', "", "cd: 1: can't cd to nosuch\n", 2),
    ("cd /nonexistent; echo $?", "2\n", "cd: 1: can't cd to /nonexistent\n", 0),
    ('cd "$1/file"', "", "cd: 1: can't cd to {}/file\n", 2),
    ("cd -x", "", "cd: 1: Illegal option -x\n", 2),
    ("pwd -x", "", "pwd: 1: Illegal option -x\n", 2),
    # Hashed programs are checked again after a change of directory.
    ("cat </dev/null; hash | grep '/cat' | sed 's|.*/||'; cd /; hash | grep '/cat' | sed 's|.*/||'",
     "cat\ncat*\n", "", 0),
]


@needs_applets
@pytest.mark.parametrize("script,out,err,status", DIRS)
def test_cd_and_pwd(run, tree, script, out, err, status):
    check(run, script, "", out.format(tree), err.format(tree), status, args=("sh", str(tree)))


READ = [
    ("read a b; echo \"[$a][$b]\"", "x y z\n", "[x][y z]\n", "", 0),
    ("read a; echo $? \"[$a]\"", "abc\n", "0 [abc]\n", "", 0),
    ("read a; s=$?; echo $s \"[$a]\"", "abc", "1 [abc]\n", "", 0),
    ("read a b c; echo \"[$a][$b][$c]\"", "  one  \n", "[one][][]\n", "", 0),
    ("IFS=: read a b; echo \"[$a][$b]\"", "1:2:3\n", "[1][2:3]\n", "", 0),
    ("IFS=: read a b; echo \"[$a][$b]\"", ":x\n", "[][x]\n", "", 0),
    ("read a b; echo \"[$a][$b]\"", "a\\ b c\n", "[a b][c]\n", "", 0),
    ("read -r a b; echo \"[$a][$b]\"", "a\\ b c\n", "[a\\][b c]\n", "", 0),
    ("read a; echo \"[$a]\"", "ab\\\ncd\n", "[abcd]\n", "", 0),
    ("read a; echo \"[$a]\"", "a\0b\n", "[ab]\n", "", 0),
    ("read a; read b; echo \"[$a][$b]\"", "1\n2\n", "[1][2]\n", "", 0),
    # The prompt goes to a terminal only.
    ("read -p 'name? ' a; echo \"[$a]\"", "z\n", "[z]\n", "", 0),
    ("read; echo $?", "", "2\n", "read: 1: arg count\n", 0),
    ("read -p", "", "", "read: 1: No arg for -p option\n", 2),
    ("read -x a", "", "", "read: 1: Illegal option -x\n", 2),
    ("read a < /dev/null; echo $? \"[$a]\"", "", "1 []\n", "", 0),
]


@needs_applets
@pytest.mark.parametrize("script,stdin,out,err,status", READ)
def test_read(run, script, stdin, out, err, status):
    check(run, script, stdin, out, err, status)


@needs_applets
def test_read_loop_over_many_lines(run):
    lines = "".join(f"{i} line {i}\n" for i in range(2000))
    script = "n=0; while read a b c; do n=$((n + a)); l=$c; done; echo $n $l"
    check(run, script, lines, f"{sum(range(2000))} 1999\n", "", 0)


TYPE = [
    ("type cd exit nosuch; echo $?", "cd is a shell builtin\nexit is a special shell builtin\n"
     "nosuch: not found\n127\n", "", 0),
    ("type if while }", "if is a shell keyword\nwhile is a shell keyword\n} is a shell keyword\n", "", 0),
    ("alias ll='ls -l'; type ll", "ll is an alias for ls -l\n", "", 0),
    ("f() { :; }; type f", "f is a shell function\n", "", 0),
    ("type cat | sed 's|/[^ ]*/|/DIR/|'", "cat is /DIR/cat\n", "", 0),
    ("cat </dev/null; type cat | sed 's|/[^ ]*/|/DIR/|'", "cat is a tracked alias for /DIR/cat\n", "", 0),
    ("type /bin/sh /nonexistent/x; echo $?", "/bin/sh is /bin/sh\n/nonexistent/x: not found\n127\n", "", 0),
    ("type echo test [ | sed 's|/[^ ]*/|/DIR/|'", "echo is /DIR/echo\ntest is /DIR/test\n[ is /DIR/[\n", "", 0),
]


@needs_applets
@pytest.mark.parametrize("script,out,err,status", TYPE)
def test_type(run, script, out, err, status):
    check(run, script, "", out, err, status)


HASH = [
    ("hash", "", "", 0),
    ("cat </dev/null; true; hash | sed 's|.*/||'", "cat\n", "", 0),
    ("cat </dev/null; hash -r; hash", "", "", 0),
    ("hash cat; hash | sed 's|.*/||'", "cat\n", "", 0),
    ("hash nosuch_prog cat; echo $?", "1\n", "hash: 1: nosuch_prog: not found\n", 0),
    ("hash -x", "", "hash: 1: Illegal option -x\n", 2),
]


@needs_applets
@pytest.mark.parametrize("script,out,err,status", HASH)
def test_hash(run, script, out, err, status):
    check(run, script, "", out, err, status)


def test_help_lists_every_builtin(run):
    r = run("sh", "-c", "help", argv0="sh")
    assert (r.status, r.stderr) == (0, "")
    text = r.stdout
    assert text.startswith("\nBuilt-in commands:\n-------------------\n") and text.endswith("\n\n")
    body = text.split("-------------------\n", 1)[1].rstrip("\n").split("\n")
    names = " ".join(line.lstrip("\t") for line in body).split(" ")
    assert names[:3] == [".", ":", "alias"] and names[-1] == "wait" and len(names) == 35
    assert all(line.startswith("\t") for line in body)
    # A line ends after the name that takes it past 60 columns.
    assert all(len(line) > 60 for line in body[:-1])
    assert all(len(line) - len(line.rsplit(" ", 1)[-1]) - 1 <= 60 for line in body)


def test_times_format(run):
    r = run("sh", "-c", "times", argv0="sh")
    field = r"\d+m\d+\.\d{3}s"
    assert re.fullmatch(f"({field} {field}\n){{2}}", r.stdout), r.stdout
    assert r.status == 0


ULIMIT = [
    ("ulimit -S -n 100; ulimit -n; ulimit -S -n", "100\n100\n", "", 0),
    ("ulimit -S -c 0; ulimit -S -c", "0\n", "", 0),
    ("ulimit -S -f 10; ulimit -S -f", "10\n", "", 0),
    ("ulimit -S -d unlimited; ulimit -S -d", "unlimited\n", "", 0),
    ("ulimit -n 50; ulimit -H -n; ulimit -S -n", "50\n50\n", "", 0),
    ("ulimit -n 50; ulimit -S -n 60", "", "ulimit: 1: error setting limit (Invalid argument)\n", 2),
    # both -S and -H: both values are set, as a child process sees them
    ("ulimit -S -H -t 100; grep 'cpu time' /proc/self/limits",
     f"{'Max cpu time':<25} {'100':<20} {'100':<20} {'seconds':<10}\n", "", 0),
    ("ulimit -H -S -n 64; ulimit -S -n; ulimit -H -n", "64\n64\n", "", 0),
    ("ulimit -a 5", "", "ulimit: 1: too many arguments\n", 2),
    ("ulimit -n 1 2", "", "ulimit: 1: too many arguments\n", 2),
    ("ulimit -n abc", "", "ulimit: 1: bad number\n", 2),
    ("ulimit -n 5x", "", "ulimit: 1: bad number\n", 2),
    ("ulimit -n -- -5", "", "ulimit: 1: bad number\n", 2),
    ("ulimit -f 99999999999999999999", "", "ulimit: 1: bad number\n", 2),
    ("ulimit -x", "", "ulimit: 1: Illegal option -x\n", 2),
]


@pytest.mark.parametrize("script,out,err,status", ULIMIT)
def test_ulimit(run, script, out, err, status):
    check(run, script, "", out, err, status)


def test_ulimit_all_rows(run):
    r = run("sh", "-c", "ulimit -S -n 77; ulimit -a", argv0="sh")
    assert (r.status, r.stderr) == (0, "")
    rows = r.stdout.splitlines()
    names = ["time(seconds)", "file(blocks)", "data(kbytes)", "stack(kbytes)", "coredump(blocks)",
             "memory(kbytes)", "locked memory(kbytes)", "process", "nofiles", "vmemory(kbytes)", "locks"]
    assert len(rows) == len(names)
    assert all(row.startswith(f"{n:<20} ") for row, n in zip(rows, names))
    assert rows[8] == f"{'nofiles':<20} 77"


UMASK = [
    ("umask 022; umask -S", "u=rwx,g=rx,o=rx\n", "", 0),
    ("umask u=rwx,g=,o=; umask", "0077\n", "", 0),
    ("umask 022; umask g-r; umask", "0062\n", "", 0),
    ("umask 0; umask; umask 777; umask -S", "0000\nu=,g=,o=\n", "", 0),
    ("umask -S 027; umask", "0027\n", "", 0),
    # any octal number: its permission bits are the mask
    ("umask 1234567; umask; umask 077777; umask", "0567\n0777\n", "", 0),
    ("umask 000000000000000000000000000000022; umask; umask 01000; umask -S", "0022\nu=rwx,g=rwx,o=rwx\n",
     "", 0),
    ("umask 8", "", "umask: 1: Illegal number: 8\n", 2),
    ("umask 07a", "", "umask: 1: Illegal number: 07a\n", 2),
    ("umask u=q", "", "umask: 1: Illegal mode: u=q\n", 2),
    ("umask -x", "", "umask: 1: Illegal option -x\n", 2),
]


@pytest.mark.parametrize("script,out,err,status", UMASK)
def test_umask(run, script, out, err, status):
    check(run, script, "", out, err, status)


USAGE = ("kill: 1: Usage: kill [-s sigspec | -signum | -sigspec] [pid | job]... or\n"
         "kill -l [exitstatus]\n")

KILL = [
    ("kill -l | head -3", "HUP\nINT\nQUIT\n", "", 0),
    ("kill -l | grep -c '^KILL$'", "1\n", "", 0),
    ("kill -l 9; kill -l 137; kill -l 130; kill -l KILL; kill -l sigterm", "KILL\nKILL\nINT\n9\n15\n", "", 0),
    ("kill -l 128", "", "kill: 1: invalid signal number or exit status: 128\n", 2),
    ("kill -l 300", "", "kill: 1: invalid signal number or exit status: 300\n", 2),
    ("kill -l 9 15", "", USAGE, 2),
    ("kill", "", USAGE, 2),
    ("kill -9", "", USAGE, 2),
    ("kill -s", "", "kill: 1: No arg for -s option\n", 2),
    ("kill -s BOGUS 1", "", "kill: 1: invalid signal number or name: BOGUS\n", 2),
    ("kill abc", "", "kill: 1: Illegal number: abc\n", 2),
    ("kill -0 $$; echo $?", "0\n", "", 0),
    ("sh -c 'kill -s 0 $$ && kill -TERM $$; echo not reached'; echo $?", "143\n", "Terminated\n", 0),
    ("kill %1", "", "kill: 1: No such job: %1\n", 2),
    ("sleep 5 & kill %1; wait $!; echo $?", "143\n", "", 0),
    ("sleep 5 & kill -s KILL %%; wait $!; echo $?", "137\n", "", 0),
    # A job started without job control shares the shell's process group:
    # each of its processes gets the signal.
    ("sleep 5 | sleep 6 & kill -HUP %1; wait $!; echo $?", "129\n", "", 0),
]


@needs_applets
@pytest.mark.parametrize("script,out,err,status", KILL)
def test_kill(run, script, out, err, status):
    check(run, script, "", out, err, status, timeout=4)


def test_kill_of_a_missing_process_warns(run):
    r = run("sh", "-c", "sleep 0 & p=$!; wait; kill $p; echo $?", argv0="sh")
    assert (r.stdout, r.stderr) == ("1\n", "kill: 1: No such process\n")


def job_line(number, mark, state, cmd):
    head = f"[{number}] {mark} {state}"
    return f"{head}{' ' * max(33 - len(head), 1)}{cmd}\n"


JOBS = [
    ("sleep 3 & jobs; kill %1", job_line(1, "+", "Running", "sleep 3"), "", 0),
    ("sleep 3 | cat & sleep 4 & jobs; kill %1 %2",
     job_line(2, "+", "Running", "sleep 4") + job_line(1, "-", "Running", "sleep 3 | cat"), "", 0),
    ("sleep 3 & jobs %1 %%; kill %1", job_line(1, "+", "Running", "sleep 3") * 2, "", 0),
    # Subshells start without jobs, so the listings go through a file.
    ("sleep 3 & jobs -p >f; [ \"$(cat f)\" = $! ] && echo same; kill %1", "same\n", "", 0),
    ("sleep 3 & jobs -l %1 >f; { read a b p c; [ $p = $! ] && echo $a $b $c; } <f; kill %1",
     "[1] + Running sleep 3\n", "", 0),
    ("sh -c 'exit 3' & wait $!; jobs", job_line(1, "+", "Done(3)", 'sh -c "exit 3"'), "", 0),
    ("jobs %1", "", "jobs: 1: No such job: %1\n", 2),
    ("jobs -x", "", "jobs: 1: Illegal option -x\n", 2),
    ("fg", "", "fg: 1: No current job\n", 2),
    ("bg %2", "", "bg: 1: No such job: %2\n", 2),
    ("sleep 3 & fg; echo $?; kill %1", "2\n", "fg: 1: job % not created under job control\n", 0),
    ("sleep 3 & bg %1; echo $?; kill %1", "2\n", "bg: 1: job %1 not created under job control\n", 0),
]


@needs_applets
@pytest.mark.parametrize("script,out,err,status", JOBS)
def test_jobs(run, tmp_path, script, out, err, status):
    check(run, script, "", out, err, status, timeout=4, cwd=tmp_path)


# A builtin that is not special ends only its own command, even in a script.
@needs_applets
@pytest.mark.parametrize("script", ["cd /nonexistent", "umask 9", "ulimit -n x", "read", "kill -l 999",
                                    "jobs %9", "hash -z", "pwd -q"])
def test_error_in_regular_builtin_does_not_end_the_script(run, script):
    r = run("sh", "-c", f"{script}; echo on $?", argv0="sh")
    assert r.stdout == "on 2\n" and r.stderr, (script, r.stdout, r.stderr)
