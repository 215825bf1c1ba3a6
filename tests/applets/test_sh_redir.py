"""Shell redirections, here-documents, command search and execution."""
import pytest

from shell_helpers import check, needs_applets


@needs_applets
@pytest.mark.parametrize("script, out, err, status", [
    ("echo a > f; echo b >> f; cat f", "a\nb\n", "", 0),
    ("echo 2>f x; cat f", "x\n", "", 0),
    ("echo 12>f; cat f", "12\n", "", 0),
    ("echo '2'>f; cat f", "2\n", "", 0),
    ("echo abcdef > f; echo XY 1<> f; cat f", "XY\ndef\n", "", 0),
    ("echo data > f; cat 0<> f", "data\n", "", 0),
    ("set -C; echo a > f; echo b > f; cat f", "a\n", "sh: cannot create f: File exists\n", 0),
    ("set -C; echo a > f; echo b >| f; cat f; echo c > /dev/null", "b\n", "", 0),
    ("cat < nosuch", "", "sh: cannot open nosuch: No such file\n", 2),
    ("echo x > nodir/f", "", "sh: cannot create nodir/f: Directory nonexistent\n", 2),
    ("echo x > .", "", "sh: cannot create .: Is a directory\n", 2),
    ("exec 3> f; echo kept >&3; cat f", "kept\n", "", 0),
    ("echo x 3> f; echo y >&3", "x\n", "sh: 3: Bad file descriptor\n", 2),
    ("{ echo a; echo b >&2; } > f 2>&1; cat f", "a\nb\n", "", 0),
    ("( echo sub ) > f; cat f", "sub\n", "", 0),
    ("fd=1; echo dup >&$fd", "dup\n", "", 0),
    ("fd=x; echo dup >&$fd", "", "sh: Syntax error: Bad fd number\n", 2),
    ("f=out; echo a > $f; cat out", "a\n", "", 0),
    ("cat <<EOF\nhello $USER_X\n  two\nEOF\n", "hello u\n  two\n", "", 0),
    ("cat <<'EOF'\n$x `y`\nEOF\n", "$x `y`\n", "", 0),
    ("cat <<\\EOF\n$x\nEOF\n", "$x\n", "", 0),
    ("cat <<-EOF\n\tindented\n\tEOF\n", "indented\n", "", 0),
    ("cat <<A; cat <<B\none\nA\ntwo\nB\n", "one\ntwo\n", "", 0),
    ("x=$(cat <<E\ninside\nE\n); echo $x", "inside\n", "", 0),
    ("cat <<E\n$((1+2)) $(echo sub)\nE\n", "3 sub\n", "", 0),
])
def test_redirections(run, tmp_path, script, out, err, status):
    check(run, script, "", out, err, status, cwd=tmp_path, env={"USER_X": "u"})


@needs_applets
def test_descriptor_not_left_open(run, tmp_path):
    # cmd 3>f must not leave descriptor 3 open after the command.
    check(run, "echo x 3> f; [ -e /proc/$$/fd/3 ] && echo open || echo closed", "",
          "x\nclosed\n", "", 0, cwd=tmp_path)


@needs_applets
@pytest.mark.parametrize("lines", [10, 500, 20000])
def test_large_here_documents(run, lines):
    # Bodies beyond the pipe buffer go through a child, in pieces.
    body = "".join(f"line {i} $v\n" for i in range(lines))
    for marker, expect in (("E", body.replace("$v", "V")), ("'E'", body)):
        r = run("sh", input=f"v=V; cat <<{marker}\n{body}E\necho end\n", argv0="sh")
        assert (r.stdout, r.stderr, r.status) == (expect + "end\n", "", 0)


@needs_applets
@pytest.mark.parametrize("text, out", [
    ("cat <<E\nhi\nE", "hi\n"),
    ("cat <<EOM\nhi\nEOM", "hi\n"),
    ("cat <<-EOM\nhi\n\tEOM", "hi\n"),
    ("cat <<EOM\nhi\nEO", "hi\nEO"),
    ("cat <<EOM\nhi\nEOMX", "hi\nEOMX"),
    ("cat <<EOM\nhi", "hi"),
])
def test_here_document_at_end_of_file(run, tmp_path, text, out):
    # A script file or standard input whose last line is the end marker
    # without a newline: the marker ends the body; anything else is body.
    (tmp_path / "f").write_text(text)
    for r in (run("sh", "f", cwd=tmp_path, argv0="sh"), run("sh", input=text, argv0="sh")):
        assert (r.stdout, r.stderr, r.status) == (out, "", 0)


def test_command_not_found_and_not_executable(run, tmp_path):
    plain = tmp_path / "plain"
    plain.write_text("exit 0\n")
    check(run, "./plain", "", "", "sh: ./plain: Permission denied\n", 126, cwd=tmp_path)
    check(run, "./missing", "", "", "sh: ./missing: not found\n", 127, cwd=tmp_path)
    check(run, "/", "", "", "sh: /: Permission denied\n", 126, cwd=tmp_path)


@needs_applets
def test_script_without_interpreter_line(run, tmp_path):
    script = tmp_path / "noshebang"
    script.write_text("echo ran $1 $0\n")
    script.chmod(0o755)
    check(run, "./noshebang arg", "", "ran arg ./noshebang\n", "", 0, cwd=tmp_path)


@needs_applets
def test_path_search_and_hashing(run, tmp_path):
    d1, d2 = tmp_path / "d1", tmp_path / "d2"
    d1.mkdir()
    d2.mkdir()
    for d, word in ((d1, "one"), (d2, "two")):
        p = d / "prog"
        p.write_text(f"#!/bin/sh\necho {word}\n")
        p.chmod(0o755)
    check(run, f'PATH="{d2}:$PATH"; prog; PATH="{d1}:$PATH"; prog', "", "two\none\n", "", 0)
    check(run, f'prog() {{ echo func; }}; PATH="{d1}:$PATH"; prog', "", "func\n", "", 0)


def test_builtin_position_in_path(run, tmp_path):
    # A builtin outside the regular class is found at its "%builtin"
    # place in PATH; a program earlier in PATH wins over it.
    prog = tmp_path / "let"
    prog.write_text("#!/bin/sh\nexit 7\n")
    prog.chmod(0o755)
    check(run, f'PATH="{tmp_path}:%builtin:$PATH"; let 1; exit $?', "", "", "", 7)
    check(run, f'PATH="%builtin:{tmp_path}:$PATH"; let 1; exit $?', "", "", "", 0)
    check(run, f'let 1; PATH="{tmp_path}:%builtin:$PATH"; let 1; exit $?', "", "", "", 7)
    # Regular builtins come before any PATH search.
    (tmp_path / "false").write_text("#!/bin/sh\nexit 0\n")
    (tmp_path / "false").chmod(0o755)
    check(run, f'PATH="{tmp_path}:$PATH"; false', "", "", "", 1)


def test_faults_without_applets(run, tmp_path):
    # <> opens read-write without truncating.
    (tmp_path / "f").write_text("abcdef\n")
    check(run, ": 1<> f; : 0<> f; : 3<>f", "", "", "", 0, cwd=tmp_path)
    assert (tmp_path / "f").read_text() == "abcdef\n"
    check(run, ": 1<> new", "", "", "", 0, cwd=tmp_path)
    assert (tmp_path / "new").exists()
    # A descriptor opened only for one command is closed after it.
    check(run, ": 3> g; true >&3; exit $?", "", "", "sh: 3: Bad file descriptor\n", 2, cwd=tmp_path)
    check(run, "exec 3> g; true >&3; exit $?", "", "", "", 0, cwd=tmp_path)
    check(run, "{ true >&4; } 4> h; true >&4", "", "", "sh: 4: Bad file descriptor\n", 2, cwd=tmp_path)
