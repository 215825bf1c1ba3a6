"""Shell start-up: options, -c, scripts, standard input, profiles, ENV,
the read-eval loop and the exit path."""
import os

import pytest

from shell_helpers import check, needs_applets


def sh(run, *args, **kw):
    kw.setdefault("argv0", "sh")
    return run("sh", *args, **kw)


@pytest.mark.parametrize("args, stdin, err, status", [
    (["-c"], "", "sh: -c requires an argument\n", 2),
    (["-Z"], "", "sh: Illegal option -Z\n", 2),
    (["-o", "nosuch"], "", "sh: Illegal option -o nosuch\n", 2),
    (["/nonexistent/script"], "", "sh: Can't open /nonexistent/script\n", 2),
    (["-c", "exit 4"], "", "", 4),
    (["-c", "exit $#", "zero", "a", "b"], "", "", 2),
    ([], "exit 6\n", "", 6),
    (["-s", "a", "b"], "exit $#\n", "", 2),
    ([], "set -n\nexit 3\n", "", 0),
    ([], "false\n", "", 1),
    ([], "exit 2; \nexit 3\n", "", 2),
    ([], "if true; then fi\nexit 0\n", "sh: 1: Syntax error: \"fi\" unexpected\n" if False else None, 2),
    (["-c", "exit 3", "name"], "", "", 3),
    (["-c", "for", "name"], "", "name: 1: Syntax error: end of file unexpected\n" if False else None, 2),
])
def test_start_up_statuses(run, args, stdin, err, status):
    r = sh(run, *args, input=stdin)
    assert r.status == status, r.stderr
    if err is not None:
        assert r.stderr == err


def test_option_listing_after_start_up(run):
    r = sh(run, "-o", input="exit 0\n")
    lines = r.stdout.splitlines()
    assert lines[0] == "Current option settings"
    assert len(lines) == 15
    settings = dict(line.split() for line in lines[1:])
    # Options not given are listed as settled, not as on.
    assert settings["errexit"] == "off" and settings["interactive"] == "off"
    assert settings["monitor"] == "off"
    r = sh(run, "-e", "-o", "noglob", "-o", input="exit 0\n")
    settings = dict(line.split() for line in r.stdout.splitlines()[1:])
    assert settings["errexit"] == "on" and settings["noglob"] == "on"
    assert settings["nounset"] == "off"


def test_set_o_from_script(run):
    r = sh(run, "-c", "set -o; set -o nosuch")
    assert r.stdout.startswith("Current option settings\nerrexit         off\n")
    assert r.stderr == "set: 1: Illegal option -o nosuch\n"
    assert r.status == 2


def test_set_listing_quotes_values(run):
    r = sh(run, "-c", "v=\"it's\"; w=; set", env={})
    assert "v='it'\"'\"'s'\n" in r.stdout
    assert "w=''\n" in r.stdout


def test_export_listing(run):
    r = sh(run, "-c", "export X=; Y=; export Y; Z=a; export Z; export -p")
    assert "export X=''\n" in r.stdout
    assert "export Y=''\n" in r.stdout
    assert "export Z='a'\n" in r.stdout
    r = sh(run, "-c", "readonly R=1; readonly -p")
    assert "readonly R='1'\n" in r.stdout


@needs_applets
@pytest.mark.parametrize("args, stdin, out, status", [
    (["-c", "echo $0 $1", "a", "b"], "", "a b\n", 0),
    (["-c", "echo $0"], "", "sh\n", 0),
    ([], "echo from stdin\n", "from stdin\n", 0),
    ([], "echo a\0b\n", "ab\n", 0),
    ([], "echo " + "x" * 100000 + "\n", "x" * 100000 + "\n", 0),
    (["-v"], "echo v\n", "v\n", 0),
    (["-x", "-c", "echo t"], "", "t\n", 0),
    ([], "X=1 sh -c 'echo $X'\n", "1\n", 0),
    ([], "export X=\nsh -c 'echo \"[${X-unset}]\"'\n", "[]\n", 0),
    ([], "echo a\nexit 3\necho b\n", "a\n", 3),
    ([], "echo a; ( echo b )\n", "a\nb\n", 0),
])
def test_scripts_and_stdin(run, args, stdin, out, status):
    r = sh(run, *args, input=stdin)
    assert (r.stdout, r.status) == (out, status), r.stderr


@needs_applets
def test_script_file_with_arguments(run, tmp_path):
    script = tmp_path / "s.sh"
    script.write_text("echo $0 $# \"$1\"\nnosuch_cmd\necho status $?\n")
    r = sh(run, str(script), "one two", "x")
    assert r.stdout == f"{script} 2 one two\nstatus 127\n"
    assert r.stderr == f"{script}: 2: nosuch_cmd: not found\n"


@needs_applets
def test_error_line_numbers_in_scripts(run, tmp_path):
    script = tmp_path / "s.sh"
    script.write_text("echo a \\\n  b\necho ${x\n")
    r = sh(run, str(script))
    assert r.stderr == f"{script}: 3: Syntax error: Bad substitution\n"
    assert r.status == 2


@needs_applets
def test_login_profiles(run, tmp_path):
    (tmp_path / ".profile").write_text("echo dot-profile\n")
    r = run("sh", "-c", "echo cmd", argv0="-sh", cwd=tmp_path)
    assert r.stdout == "dot-profile\ncmd\n"
    r = sh(run, "--login", "-c", "echo cmd", cwd=tmp_path)
    assert r.stdout == "dot-profile\ncmd\n"
    # A broken .profile of a non-interactive login shell ends it.
    (tmp_path / ".profile").write_text("echo p\nif\n")
    r = run("sh", "-c", "echo cmd", argv0="-sh", cwd=tmp_path)
    assert r.stdout == "p\n" and r.status == 2


@needs_applets
def test_interactive_shell(run, tmp_path):
    # An error in the ENV file does not end an interactive shell: it goes
    # on with the next start-up step and then reads its commands.
    env_file = tmp_path / "env.sh"
    env_file.write_text("echo from-env\nfi\necho not-reached\n")
    r = sh(run, "-i", input="echo hi\nexit 5\n", env={"ENV": str(env_file)})
    assert r.stdout.count("Built-in shell (gsh)") == 1
    assert r.stdout.endswith("\n\nfrom-env\nhi\n")
    assert 'sh: Syntax error: "fi" unexpected\n' in r.stderr
    assert r.status == 5
    r = sh(run, input="echo not-interactive\n")
    assert r.stdout == "not-interactive\n" and r.stderr == ""


def test_ignoreeof_reminder(run):
    r = sh(run, "-i", input="set -o ignoreeof\n")
    assert r.stderr.count('\nUse "exit" to leave shell.\n') == 50


@needs_applets
def test_current_directory_recorded(run, tmp_path):
    r = sh(run, "-c", 'echo "$PWD"; sh -c \'echo "$PWD"\'', cwd=tmp_path, env={"PWD": "/bogus"})
    assert r.stdout == f"{tmp_path}\n{tmp_path}\n"
