"""Shell word expansion: parameters in every form, tilde, command
substitution, arithmetic, field splitting, globbing, quote removal."""
import pytest

from shell_helpers import check, needs_applets

# (script, stdin, expected stdout, expected stderr or None, status)
BUILTIN_ONLY = [
    ("exit $((1+2*3))", "", "", "", 7),
    ("x=5; exit $((x*2))", "", "", "", 10),
    ("y=0; exit $((y ? 1/y : 4))", "", "", "", 4),
    ("x=7; exit ${#x}", "", "", "", 1),
    ("exit ${#unset_var}", "", "", "", 0),
    ("set -- a b c; exit $#", "", "", "", 3),
    ("set -u; : $unset_var", "", "", "sh: unset_var: parameter not set\n", 2),
    ("set -u; : ${#unset_var}", "", "", "sh: unset_var: parameter not set\n", 2),
    ("x=; : ${x:?}", "", "", "sh: x: parameter not set or null\n", 2),
    (": ${x?custom text}", "", "", "sh: x: custom text\n", 2),
    (": ${1=x}", "", "", "sh: 1: bad variable name\n", 2),
    (": $((1/0))", "", "", "sh: divide by zero\n", 2),
    (": $((2**-1))", "", "", "sh: exponent less than 0\n", 2),
    (": $((1=2))", "", "", "sh: Syntax error: 1=2\n", 2),
    ("x=x; : $((x))", "", "", "sh: expression recursion loop detected\n", 2),
    (": ${x!}", "", "", "sh: Syntax error: Bad substitution\n", 2),
    (": 'abc", "", "", "sh: Syntax error: Unterminated quoted string\n", 2),
    (": ${x:=5}; exit $x", "", "", "", 5),
    ("exit ${x:-3}", "", "", "", 3),
]


@pytest.mark.parametrize("script, stdin, out, err, status", BUILTIN_ONLY)
def test_builtin_only(run, script, stdin, out, err, status):
    check(run, script, stdin, out, err, status)


WITH_APPLETS = [
    ('set -- "a b" c; for i in "$@"; do echo "[$i]"; done', "", "[a b]\n[c]\n", "", 0),
    ('set -- "a b" c; IFS=:; echo "$*"', "", "a b:c\n", "", 0),
    ('set -- "a b" c; for i in $*; do echo "[$i]"; done', "", "[a]\n[b]\n[c]\n", "", 0),
    ('set --; for i in "$@"; do echo x; done; echo "<$@>"', "", "<>\n", "", 0),
    ('set -- a; echo "x$@y"', "", "xay\n", "", 0),
    ("x=; echo ${x:-d} ${x-d}", "", "d\n", "", 0),
    ("x=v; echo ${x:+p} ${x+q} ${u+r}.", "", "p q .\n", "", 0),
    ("echo ${#x} ${u:-$(echo sub)}", "", "0 sub\n", "", 0),
    ("x=/a/b/c.txt; echo ${x##*/} ${x%.*} ${x#*/} ${x%%/*}", "", "c.txt /a/b/c a/b/c.txt\n", "", 0),
    ("x=aXbXc; echo ${x#*X} ${x##*X} ${x%X*} ${x%%X*}", "", "bXc c aXb a\n", "", 0),
    ('x=a.b; echo "${x%.*}" "${x#"a."}" ${x%"*"}', "", "a b a.b\n", "", 0),
    ("x='a*b'; echo ${x#a\\*}", "", "b\n", "", 0),
    ("echo ${u:=set}; echo $u", "", "set\nset\n", "", 0),
    ("echo ~; echo \"~\" \\~ ~/x", "", "/home/t\n~ ~ /home/t/x\n", "", 0),
    ("a=~/x:~/y; echo $a; echo a=~/x", "", "/home/t/x:/home/t/y\na=~/x\n", "", 0),
    ("echo $(printf 'a\\n\\n\\n')", "", "a\n", "", 0),
    ('echo "$(printf "a\\nb\\n\\n")"', "", "a\nb\n", "", 0),
    ("echo `echo old` \"`echo 'q d'`\"", "", "old q d\n", "", 0),
    ("echo $(echo $(echo nested))", "", "nested\n", "", 0),
    ("IFS=:; v=a::b; for f in $v; do echo \"<$f>\"; done", "", "<a>\n<>\n<b>\n", "", 0),
    ('v="  a  b  "; for f in $v; do echo "<$f>"; done', "", "<a>\n<b>\n", "", 0),
    ("IFS=' :'; v=' a : b:c '; for f in $v; do echo \"<$f>\"; done", "", "<a>\n<b>\n<c>\n", "", 0),
    ("IFS=; v='a b'; for f in $v; do echo \"<$f>\"; done", "", "<a b>\n", "", 0),
    # a length inside double quotes is never split; unquoted it is
    ('v=hello; IFS=5; echo "${#v}" "x${#v}y" ${#v}.', "", "5 x5y  .\n", "", 0),
    ('v=1234567890; IFS=0; echo "${#v}" ${#v}', "", "10 1\n", "", 0),
    ('v=1234567890; IFS=1; set -- "${#v}"; echo "$#" "$1"', "", "1 10\n", "", 0),
    ("echo $((1+2*3)) $((2**3**2)) $(( -2**2 )) $((010)) $((0x10))", "", "7 512 4 8 16\n", "", 0),
    ("echo $((x=5, x*2)) $x $((x++)) $x $((++x))", "", "10 5 5 6 7\n", "", 0),
    ("x=y+1; y=2; echo $((x)) $(( $((1)) + 2 )) $((1+(2)))", "", "3 3 3\n", "", 0),
    ("y=0; echo $((y ? 1/y : 0)) $((y && 1/y)) $((!y || 1/y))", "", "0 0 1\n", "", 0),
    ("echo $(( ))", "", "0\n", "", 0),
    ("echo a#b #c", "", "a#b\n", "", 0),
    ("echo 'a b'\"c d\"e\\ f", "", "a bc de f\n", "", 0),
    ('echo "\\$x \\\\ \\a"', "", "$x \\ \\a\n", "", 0),
    ("echo $10 ${10}", "", "\n", "", 0),
    ("set -- 1 2 3 4 5 6 7 8 9 ten; echo $10 ${10}", "", "ten ten\n", "", 0),
    ("echo $$ | grep -q '^[0-9][0-9]*$' && echo pid", "", "pid\n", "", 0),
    ("set -f; echo *", "", "*\n", "", 0),
    ("echo \"$-\" | grep -q f || echo nof", "", "nof\n", "", 0),
    ("x='*'; echo \"$x\"", "", "*\n", "", 0),
    # A skipped operand's substitutions are stepped over.
    ("echo ${u#$(echo a)}$(echo b)", "", "b\n", "", 0),
    ("x=set; echo ${x-$(echo a)}$(echo b)", "", "setb\n", "", 0),
    ("echo ${u+$(echo a)}$(echo b) ${u:-$(echo c)}$(echo d)", "", "b cd\n", "", 0),
]


@needs_applets
@pytest.mark.parametrize("script, stdin, out, err, status", WITH_APPLETS)
def test_with_applets(run, script, stdin, out, err, status):
    check(run, script, stdin, out, err, status, env={"HOME": "/home/t"})


@needs_applets
def test_globbing(run, tmp_path):
    for name in ("b.c", "a.c", ".hidden", "d.h"):
        (tmp_path / name).write_text("")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "x.c").write_text("")
    check(run, "echo *.c; echo .h*; echo */*.c; echo *.none; echo '*'.c", "",
          "a.c b.c\n.hidden\nsub/x.c\n*.none\n*.c\n", "", 0, cwd=tmp_path)
    empty = tmp_path / "empty"
    empty.mkdir()
    check(run, "echo *; echo [ab]", "", "*\n[ab]\n", "", 0, cwd=empty)


@needs_applets
def test_large_command_output(run):
    # 100 MB through a command substitution: nothing lost, no hang.
    r = check(run, "x=$(cat); echo ${#x}", b"y" * (100 << 20), f"{100 << 20}\n", "", 0, timeout=120)
    assert r.status == 0
