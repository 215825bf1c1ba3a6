"""Portable POSIX scripts run by our shell and by `bash --posix`: standard
output and exit status must agree. Both shells find the same programs
(echo, cat, test... are this project's applets) through the same PATH.

Where this shell deliberately answers differently, the case is listed in
DIFFERENCES with our answer and the reason, not left out."""
import shutil
import subprocess

import pytest

from shell_helpers import needs_applets

CASES = [
    # quoting
    "echo 'single $HOME' \"double \\$x\" back\\ slash",
    "x='a  b'; echo $x; echo \"$x\"",
    "echo \"a'b\" 'a\"b' \"\\\\\" '\\\\'",
    "x=1; echo \"${x}y\" '${x}y' \"$x\"'$x'",
    "echo ''\"\" | wc -c",
    # parameter expansion
    "x=file.tar.gz; echo ${x%.*} ${x%%.*} ${x#*.} ${x##*.} ${#x}",
    "unset u; echo ${u-def} ${u:-def} ${u+alt}x; u=; echo ${u-def}x ${u:-def} ${u+alt}",
    "unset u; echo ${u=set}; echo $u; v=; echo ${v:=new} $v",
    "set -- a 'b c' d; echo $#; for i in \"$@\"; do echo \"[$i]\"; done",
    "set -- a 'b c' d; for i in $*; do echo \"[$i]\"; done; IFS=:; echo \"$*\"",
    "set -- 1 2 3 4 5 6 7 8 9 10 11; echo ${11} $#; shift 9; echo $@",
    "f() { echo $# $1; }; f; f ''; f a b",
    "echo $(echo inner $(echo nested)) `echo back`",
    "x=$(printf 'a\\n\\n\\n'); echo \"[$x]\"",
    "IFS=,; x=a,b,,c; set -- $x; echo $#",
    "x='*'; echo \"$x\" | cat",
    # arithmetic
    "echo $((1 + 2 * 3)) $(( (1 + 2) * 3 )) $((7 / 2)) $((7 % 3)) $((-7 / 2))",
    "x=5; echo $((x += 2)) $x $((x << 2)) $((x > 3 && x < 10)) $((x ? 1 : 2))",
    "echo $((0x10 + 010)) $((~0)) $((2147483647 + 1)) $((1 == 1)) $((!5))",
    "i=0; while [ $i -lt 5 ]; do i=$((i + 1)); done; echo $i",
    # here-documents
    "cat <<EOF\nline $((1+1))\n  indented\nEOF\n",
    "cat <<'EOF'\nno $expansion `here`\nEOF\n",
    "cat <<-EOF\n\ttabs removed\n\tEOF\n",
    "x=val; cat <<EOF | cat\n$x \\$x \\\\\nEOF\n",
    "cat <<A; cat <<B\n1\nA\n2\nB\n",
    # an end marker with no newline after it, at the end of the input or
    # of a substitution's text, still ends the body
    "cat <<EOF\nbody\nEOF",
    "cat <<E; echo next\nbody\nE",
    "x=`cat <<EOM\nin backquotes\nEOM`; echo \"[$x]\"",
    "x=$(cat <<EOM\nin parentheses\nEOM); echo \"[$x]\"",
    # functions, return, local scope through the environment
    "f() { echo in f; return 3; }; f; echo $?",
    "f() { x=changed; }; x=orig; f; echo $x",
    "f() { echo \"$1-$2\"; shift; echo \"$1\"; }; f a b; echo \"[$1]\"",
    "f() { g() { echo g; }; }; f; g",
    "f() { return; }; false; f; echo $?",
    # loops, break and continue
    "for i in 1 2 3; do for j in a b; do [ $j = b ] && continue 2; echo $i$j; done; done",
    "for i in 1 2 3; do [ $i = 2 ] && break; echo $i; done; echo after",
    "i=0; until [ $i = 3 ]; do i=$((i + 1)); echo $i; done",
    "for i; do echo $i; done; set -- x y; for i; do echo $i; done",
    "while false; do :; done; echo $?",
    # case patterns
    "for w in abc x1 '*' ''; do case $w in a*) echo A;; x[0-9]) echo X;; \\*) echo star;; '') echo empty;; esac; done",
    "case foo in f?o|bar) echo yes;; *) echo no;; esac",
    "case x in [!a-c]) echo neg;; esac; case b in [!a-c]) echo neg;; *) echo pos;; esac",
    "x=ab; case ab in $x) echo var;; esac; case 'a*' in 'a*') echo quoted;; esac",
    # redirections
    "echo out >f; cat f; echo more >>f; cat f; rm f",
    "{ echo 1; echo 2 >&2; } 2>&1 | cat",
    "exec 3>f; echo via3 >&3; exec 3>&-; cat f; rm f",
    "cat <<EOF >f\nheredoc to file\nEOF\ncat <f; rm f",
    "echo x >f; cat <f >g; cat g; rm f g",
    "( echo sub; exit 4 ) > f; echo $?; cat f; rm f",
    # traps
    "trap 'echo bye' EXIT; echo main",
    "trap 'echo caught' USR1; kill -USR1 $$; echo after",
    "trap 'echo t' EXIT; (exit 2); echo $?",
    "f() { trap 'echo in-trap' EXIT; }; f; echo end",
    # exit statuses
    "false; echo $?; true; echo $?; ! false; echo $?",
    "nosuch_command_xyz 2>/dev/null; echo $?",
    "(exit 300); echo $?",
    "false | true; echo $?; true | false; echo $?",
    "true && echo and; false || echo or; false && echo no; echo $?",
    "x=$(exit 5); echo $?",
    "set -e; true; false; echo not reached",
    "exit 7",
    "sh -c 'exit 9'; echo $?",
    # subshells and grouping
    "x=1; (x=2; echo $x); echo $x; { x=3; }; echo $x",
    "echo a; (echo b; (echo c)); echo d",
    "cd /tmp; (cd /; pwd); pwd",
    # read and IFS
    "echo 'a b c d' | { read x y; echo \"$x|$y\"; }",
    "printf ' lead  trail \\n' | { read x; echo \"[$x]\"; }",
    "printf 'a:b:c\\n' | { IFS=: read x y z; echo $z$y$x; }",
    "printf 'no newline' | { read x; echo $? \"$x\"; }",
    "printf 'a\\\\\\nb\\n' | { read x; echo \"$x\"; }",
    "printf 'a\\\\b\\n' | { read -r x; echo \"$x\"; }",
    # builtins with common ground
    "umask 027; umask; umask 022",
    "cd /; cd /tmp; cd - >/dev/null; pwd",
    "eval 'x=1; y=2'; echo $x$y",
    "set -- b a; echo $1; set --; echo $#",
    "export E=exported; sh -c 'echo $E'",
    "unset x; x=1; unset x; echo ${x-unset}",
    "alias say='echo said'\nsay it",
    "getopts_free=1; shift 0; echo ok",
    "sleep 0 & wait $!; echo $?",
    "type : >/dev/null; echo $?",
    "set -- $(times); echo $#",
    "type cd; kill -l 9; kill -l 137",
]

# Answers that differ from bash on purpose: (script, our stdout, our status, reason).
DIFFERENCES = [
    ("cat </dev/null; type cat | sed 's|/.*/|/DIR/|'", "cat is a tracked alias for /DIR/cat\n", 0,
     "a hashed program is a 'tracked alias' (bash: 'cat is hashed (...)')"),
    ("kill -l | head -2", "HUP\nINT\n", 0, "one name a line (bash: a numbered table)"),
    ("sleep 1 & jobs; kill %1", "[1] + Running                    sleep 1\n", 0,
     "the job line puts the command text at column 33 (bash: 'Running' padded to its own width)"),
    ("readonly r=1; (r=2) 2>/dev/null; echo $?", "2\n", 0, "an error in a builtin or assignment has"
     " status 2 (bash: 1)"),
    ("ulimit -a | head -1", "time(seconds)        unlimited\n", 0,
     "rows named as this shell names them (bash: 'real-time priority' first, with option letters)"),
    ("echo $((1/0)); echo after", "", 2, "an arithmetic error ends a non-interactive shell with"
     " status 2 (bash --posix: 127)"),
    ("cd /nonexistent 2>/dev/null; echo $?", "2\n", 0, "a failing regular builtin has status 2 (bash: 1)"),
    ("read 2>/dev/null; echo $?", "2\n", 0, "read needs a name: 'arg count' (bash reads into REPLY)"),
    ("shift 5 2>/dev/null; echo $?", "", 2, "shift past the count is an error in a special builtin:"
     " it ends the script (bash --posix goes on with status 1)"),
]


def run_shell(argv, script, bindir, cwd):
    env = {"PATH": f"{bindir}:/usr/bin:/bin", "LC_ALL": "C", "HOME": str(cwd)}
    proc = subprocess.run([*argv, script], capture_output=True, env=env, cwd=cwd, timeout=20)
    return proc.stdout.decode(errors="replace"), proc.returncode


needs_bash = pytest.mark.skipif(not shutil.which("bash"), reason="bash not installed")


@needs_applets
@needs_bash
@pytest.mark.parametrize("script", CASES)
def test_agrees_with_bash_posix(bindir, tmp_path, script):
    ours = run_shell([str(bindir / "sh"), "-c"], script, bindir, tmp_path)
    peer = run_shell(["bash", "--posix", "-c"], script, bindir, tmp_path)
    assert ours == peer


@needs_applets
@pytest.mark.parametrize("script,out,status,reason", DIFFERENCES)
def test_listed_differences(bindir, tmp_path, script, out, status, reason):
    assert run_shell([str(bindir / "sh"), "-c"], script, bindir, tmp_path) == (out, status), reason
