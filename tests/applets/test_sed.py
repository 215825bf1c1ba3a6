"""sed: every command and address form, the substitution rules, the held-back
newline of a last line without one, several files, in-place editing that
never loses the original, and the error messages."""
import os
import signal
import stat
import subprocess
import time

import pytest

from conftest import executable
from scratch import open_tmp, run_unprivileged, write  # noqa: F401

ABC = "a\nb\nc\n"
NUMS = "".join(f"{i}\n" for i in range(1, 7))

# (arguments, standard input, standard output, exit status)
CASES = [
    # printing and the held-back newline of a last line without one
    (["p"], ABC, "a\na\nb\nb\nc\nc\n", 0),
    (["p"], "x", "x\nx", 0),
    (["-n", "p"], "x", "x", 0),
    (["-n", "$p"], "a\nb", "b", 0),
    (["="], "a", "1\na", 0),
    (["a foo"], "a", "a\nfoo\n", 0),                       # the queue comes after the newline
    (["-n", "1i x"], "a", "x\n", 0),                       # i, c and P end with their newline
    (["$c X"], "a\nb", "a\nX\n", 0),
    (["-n", "P"], "a\nb", "a\nb", 0),
    (["$!N;P;D"], "a\nb\nc", "a\nb\nc", 0),
    (["G"], "a", "a\n\n", 0),                              # after g, G and x the newline is written
    (["x;G"], "a", "\na\n", 0),
    # addresses
    (["-n", "2p"], NUMS, "2\n", 0),
    (["-n", "$p"], NUMS, "6\n", 0),
    (["0p"], "a\nb\n", "a\na\nb\nb\n", 0),                 # 0 is no address
    (["-n", "2,4p"], NUMS, "2\n3\n4\n", 0),
    (["2,1p"], "1\n2\n3\n", "1\n2\n2\n3\n", 0),
    (["-n", "/b/,$p"], "a\nb\nc\nb\n", "b\nc\nb\n", 0),
    (["/a/,/a/d"], "a\na\nb\na\n", "b\n", 0),              # the end is not tried on the opening line
    (["-n", "/2/,4p"], NUMS, "2\n3\n4\n", 0),
    (["-n", "4,/[0-9]/p"], NUMS, "4\n5\n", 0),
    (["-n", "\\,b,p"], ABC, "b\n", 0),
    (["-n", "\\%/%p"], "a/b\nc\n", "a/b\n", 0),
    (["-n", "/[/]/p"], "a/b\nc\n", "a/b\n", 0),            # a delimiter in brackets does not end
    (["-n", "/a\\/b/p"], "a/b\nc\n", "a/b\n", 0),
    (["2!d"], ABC, "b\n", 0),
    (["2,3 ! d"], NUMS, "2\n3\n", 0),
    (["-n", "/^b$/p"], "ab\nb\nbc\n", "b\n", 0),
    (["-n", "-r", "/a+b|^c/p"], "aab\nb\nc\n", "aab\nc\n", 0),
    (["-n", "/a\\+b/p"], "aab\na+b\n", "aab\n", 0),
    (["-n", "/ab*c/p"], "ac\nabbc\nbc\n", "ac\nabbc\n", 0),
    (["-n", "/a\\{2\\}/p"], "a\naa\n", "aa\n", 0),
    (["-n", "/\\(ab\\)*c/p"], "c\nababc\n", "c\nababc\n", 0),
    (["-n", "/x\\|y/p"], "x\nz\ny\n", "x\ny\n", 0),
    (["N;/a\\nb/p;d"], "a\nb\n", "a\nb\n", 0),
    # expressions whose plain characters are not all needed by a match
    (["-n", "/xa\\?bc/p"], "xbc\nxac\n", "xbc\n", 0),
    (["-n", "/xa\\{0\\}bc/p"], "xbc\nxabc\n", "xbc\n", 0),
    (["-n", "-r", "/x(ab)?c/p"], "xc\nxac\n", "xc\n", 0),
    (["-n", "-r", "/xa{0,1}bc|q/p"], "xbc\nq\nxac\n", "xbc\nq\n", 0),
    (["-n", "-r", "/ab+c/p"], "abbc\nac\n", "abbc\n", 0),
    (["-n", "-r", "/x(a|b)c/p"], "xbc\nxc\n", "xbc\n", 0),
    (["-n", "-r", "/(up|down)_?(link)/p"], "up_link\ndownlink\nlink\n", "up_link\ndownlink\n", 0),
    (["-n", "/x\\(ab\\)\\{2\\}c/p"], "xababc\nxabc\n", "xababc\n", 0),
    (["-n", "/x\\(a\\(b\\)*\\)c/p"], "xac\nxabbc\nxbc\n", "xac\nxabbc\n", 0),
    (["-n", "/[xy]ab/p"], "yab\nab\n", "yab\n", 0),
    (["-n", "/a\\.b\\*/p"], "a.b*\naxb\n", "a.b*\n", 0),
    (["-n", "/a+b?/p"], "a+b?\nab\n", "a+b?\n", 0),         # plain characters in basic syntax
    (["-n", "/abc\\|^x/p"], "xyz\nab\n", "xyz\n", 0),
    (["s/xbc/Y/Ig"], "XBC xbc\n", "Y Y\n", 0),
    # blocks do not nest: the first } ends the skip
    (["-n", "/x/{ /y/{ p } p }"], "a\n", "a\n", 0),
    (["-n", "/x/{ /y/{ p } p }"], "xy\n", "xy\nxy\n", 0),
    (["-n", "2{p;p}"], ABC, "b\nb\n", 0),
    (["-n", "2!{p}"], ABC, "a\nc\n", 0),
    # substitution
    (["s/a/x/"], "aaa\n", "xaa\n", 0),
    (["s/a/x/g"], "aaa\n", "xxx\n", 0),
    (["s/a/x/2"], "aaa\n", "axa\n", 0),
    (["s/a/x/2g"], "aaa\n", "xxx\n", 0),                   # g after the number: every match
    (["s/^a/x/g"], "aaa\n", "xaa\n", 0),                   # ^ holds only at the start
    (["s/^a/x/2"], "aaa\n", "xaa\n", 0),
    (["s/\\(^a\\|b\\)/x/g"], "aab\n", "xax\n", 0),
    (["s/y*/-/g"], "abc\n", "-abc\n", 0),                  # an empty match only first
    (["s/b*/-/g"], "abc\n", "-a-c\n", 0),
    (["s/x*/-/g"], "\n", "-\n", 0),
    (["s/b*/-/2"], "abc\n", "a-c\n", 0),
    (["s/\\(a\\)\\(b\\)/\\2\\1/"], "ab\n", "ba\n", 0),
    (["s/\\(a\\)\\|b/[\\1]/g"], "ab\n", "[a][]\n", 0),      # a group that took no part is empty
    (["s/a/[&]/"], "cat\n", "c[a]t\n", 0),
    (["s/a/\\&/"], "cat\n", "c&t\n", 0),
    (["s/a/\\n/"], "cat\n", "c\nt\n", 0),
    (["s/a/\\\\/"], "cat\n", "c\\t\n", 0),
    (["s/a/\\//"], "cat\n", "c/t\n", 0),
    (["s/a/[/"], "cat\n", "c[t\n", 0),                     # a bracket means nothing in the replacement
    (["s|/|\\||g"], "a/b/c\n", "a|b|c\n", 0),
    (["s/[/]/x/"], "a/b\n", "axb\n", 0),
    (["s/[[:digit:]]\\+/N/g"], "a12b3\n", "aNbN\n", 0),
    (["s/A/x/Ig"], "aAa\n", "xxx\n", 0),
    (["-n", "s/a/x/p"], "a\nb\n", "x\n", 0),
    (["s/a/x/;s//y/"], "aaa\n", "xya\n", 0),               # an empty expression: the previous one
    (["/b/s//x/"], "abc\n", "axc\n", 0),
    (["-r", "s/(a|b)+/<&>/"], "cabd\n", "c<ab>d\n", 0),
    (["-e", "s/(x)/y/", "-r"], "(x)\n", "y\n", 0),         # -r holds for what follows it
    (["-r", "-e", "s/(x)/y/"], "(x)\n", "(y)\n", 0),
    (["s/x/a\\\nb/"], "x\n", "a\nb\n", 0),
    (["s/\\bb/X/g"], "bb b\n", "Xb X\n", 0),               # word edges see the text before
    (["s/c$/X/"], "a\0c\n", "a\0X\n", 0),                 # a NUL byte does not end a line
    (["s/b/B/g"], "a\0b\0b", "a\0B\0B", 0),               # NUL bytes are data
    # t, b and labels
    ([":a;s/aa/a/;ta"], "aaaa\n", "a\n", 0),
    (["s/x/X/;tend;s/$/ no/;:end"], "x\ny\n", "X\ny no\n", 0),
    (["-n", "b skip;p;:skip"], ABC, "", 0),
    (["b;p"], "a\n", "a\n", 0),
    (["s/a/A/;s/b/B/;t;s/$/-/"], "a\nc\n", "A\nc-\n", 0),
    # hold space, n, N, D, q
    (["-n", "h;n;G;p"], "1\n2\n3\n4\n", "2\n1\n4\n3\n", 0),
    (["-n", "H;${x;s/\\n/,/g;p}"], ABC, ",a,b,c\n", 0),
    (["1!G;h;$!d"], ABC, "c\nb\na\n", 0),
    (["g"], "a\n", "\n", 0),
    (["x;s/^$/E/"], "a\n", "E\n", 0),                     # an empty hold space is an empty text
    (["x"], "a\nb\n", "\na\n", 0),
    (["n"], "a\n", "a\na\n", 0),                           # n at the end ends as q does
    (["n;d"], NUMS, "1\n3\n5\n", 0),
    (["N;s/\\n/-/"], NUMS, "1-2\n3-4\n5-6\n", 0),
    (["N"], ABC, "a\nb\n", 0),                             # N on the last line: no printing
    (["$!N;P;D"], ABC, "a\nb\nc\n", 0),
    (["N;P;D"], ABC, "a\nb\n", 0),
    (["$!N;s/a\\nb/X/;P;D"], ABC, "X\nc\n", 0),
    (["2q"], ABC, "a\nb\n", 0),
    (["-n", "2{p;q}"], ABC, "b\n", 0),
    (["1a x\n1q"], ABC, "a\nx\n", 0),
    # a, i, c, =, y, l
    (["a hello"], "a\nb\n", "a\nhello\nb\nhello\n", 0),
    (["2i\\\n  two"], ABC, "a\n  two\nb\nc\n", 0),
    (["-e", "1i\\", "-e", "top"], "a\n", "top\na\n", 0),
    (["1a\\\nx\\\ny"], "a\n", "a\nx\ny\n", 0),
    (["1a x; p"], "a\n", "a\nx; p\n", 0),                  # the text takes the whole line
    (["1a a\\tb"], "a\n", "a\natb\n", 0),
    (["2c X"], ABC, "a\nX\nc\n", 0),
    (["2,3c X"], NUMS, "1\nX\n4\n5\n6\n", 0),
    (["2,3!c X"], "1\n2\n3\n4\n", "X\n2\n3\nX\n", 0),
    (["1i x\n1a y\n1c z"], "a\n", "x\nz\ny\n", 0),
    (["-n", "/b/="], ABC, "2\n", 0),
    (["y/abc/xyz/"], "aabbcc\n", "xxyyzz\n", 0),
    (["y/ab/bc/"], "ab\n", "cc\n", 0),                     # pairs chain
    (["y/abc/xy/"], "abc\n", "xyc\n", 0),                  # the shorter string counts
    (["y/a\\/b/x|y/"], "a/b\n", "x|y\n", 0),
    (["y/a\\\\b/xyz/"], "a\\b\n", "xyz\n", 0),
    (["y/ \\n/_,/"], "a b\n", "a_b\n", 0),
    (["N;y/\\n/,/"], "a\nb\n", "a,b\n", 0),
    (["y,a\\,,x.,"], "a,\n", "x.\n", 0),
    (["l"], "a\n", "a\n", 0),
    # comments, separators and #n
    (["#n\np"], "a\n", "a\n", 0),
    (["p # comment"], "a\n", "a\na\n", 0),
    (["p;;  p"], "a\n", "a\na\na\n", 0),
    (["-e", "p", "-e", "# note\np"], "a\n", "a\na\na\n", 0),
    (["-e", "#nope", "-e", "p"], "a\n", "a\n", 0),         # any comment starting with n
]


@pytest.mark.parametrize("args, data, out, status", CASES)
def test_script(run, args, data, out, status):
    r = run("sed", *args, input=data)
    assert (r.out, r.stderr, r.status) == (out.encode(), "", status)


@pytest.fixture
def files(tmp_path):
    (tmp_path / "a").write_text("a1\na2\n")
    (tmp_path / "b").write_text("b1\nb2\n")
    (tmp_path / "c").write_text("c1")
    (tmp_path / "script").write_text("s/1/one/\n# n only here\n$a\\\nend\n")
    (tmp_path / "empty").write_text("")
    return tmp_path


@pytest.mark.parametrize(
    "args, out",
    [
        (["-n", "$p", "a", "b"], "a2\nb2\n"),               # $ is each file's last line
        (["1d", "a", "b"], "a2\nb1\nb2\n"),                  # line numbers go on
        (["-n", "3p", "a", "b"], "b1\n"),
        (["q", "a", "b"], "a1\nb1\n"),                       # q ends only the file
        (["=", "a", "c"], "1\na1\n2\na2\n3\nc1"),
        (["p", "c", "a"], "c1\nc1\na1\na1\na2\na2\n"),       # the held-back newline comes first
        (["-n", "x;$p", "a", "b"], "a1\nb1\n"),              # the hold space is each file's
        (["-n", "/a2/,/b1/p", "a", "b"], "a2\nb1\n"),        # a range goes on into the next file
        (["p", "-", "a"], "s\ns\na1\na1\na2\na2\n"),
        (["-f", "script", "a"], "aone\na2\nend\n"),
        (["-f", "script", "-f", "empty", "-e", "2d", "a"], "aone\nend\n"),
        (["-f", "empty", "p", "a"], "a1\na1\na2\na2\n"),     # no line read: the operand is the script
        (["1r b", "a"], "a1\nb1\nb2\na2\n"),
        (["r c", "a"], "a1\nc1\na2\nc1\n"),                 # a last line gets its newline
        (["r missing", "a"], "a1\na2\n"),
        (["r empty", "a"], "a1\na2\n"),
    ],
)
def test_files(run, files, args, out):
    r = run("sed", *args, input="s\n", cwd=files)
    assert (r.stdout, r.stderr, r.status) == (out, "", 0)


def test_missing_input_is_reported_and_skipped(run, files):
    r = run("sed", "p", "missing", "c", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("c1\nc1", "sed: missing: No such file or directory\n", 1)
    r = run("sed", "-n", "p", ".", "a", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("a1\na2\n", "sed: .: Is a directory\n", 1)


def test_write_files(run, files):
    """w and the w flag of s write their files like the output, each file
    opened once however many commands name it, even with no input."""
    r = run("sed", "-n", "w out\ns/2/X/w out\n/1/w one", "a", "c", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("", "", 0)
    assert (files / "out").read_text() == "a1\na2\naX\nc1"
    assert (files / "one").read_text() == "a1\nc1"
    r = run("sed", "w made", cwd=files)
    assert (r.status, (files / "made").read_text()) == (0, "")
    r = run("sed", "-n", "s/a/X/w /dev/stdout", "a", cwd=files)
    assert r.stdout == "X1\nX2\n"
    r = run("sed", "w nodir/x", "a", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("", "sed: nodir/x: No such file or directory\n", 1)


def test_long_line_and_binary(run):
    line = b"x" * (3 << 20)
    r = run("sed", "s/x$/y/;s/^x/z/", input=line + b"\n" + line)
    assert r.status == 0 and r.out == b"z" + line[2:] + b"y\nz" + line[2:] + b"y"
    data = bytes(range(256)) * 64
    r = run("sed", "", input=data)
    assert (r.out, r.status) == (data, 0)


# (arguments, message) of scripts that are refused before any input is read
ERRORS = [
    (["s/a/b"], "bad format in substitution expression"),
    (["s/a"], "bad format in substitution expression"),
    (["y/ab/c"], "bad format in substitution expression"),
    (["s/a/b/q"], "bad option in substitution expression"),
    (["s/a/b/w"], "Empty filename"),
    (["/a"], "unterminated match expression"),
    (["\\%a/p"], "unterminated match expression"),
    (["/[/p"], "unterminated match expression"),
    (["1,p"], "get_address: no address found in string\n"),
    (["1"], "missing command"),
    (["2!"], "missing command"),
    (["k"], "Unsupported command k"),
    (["1,2a x"], "only a beginning address can be specified for edit commands"),
    (["/a/,$i x"], "only a beginning address can be specified for edit commands"),
    (["1,2r f"], "Command only uses one address"),
    (["1,2w f"], "Command only uses one address"),
    (["r"], "Empty filename"),
    (["w  "], "Empty filename"),
    (["/\\(/p"], "xregcomp: Unmatched ( or \\("),
    (["-r", "s/(/x/"], "xregcomp: Unmatched ( or \\("),
    (["s/a\\{1/x/"], "xregcomp: Unmatched \\{"),
    (["-f", "missing"], "missing: No such file or directory"),
    (["-f", "/"], "/: Is a directory"),  # a script that cannot be read is no script
]


@pytest.mark.parametrize("args, message", ERRORS)
def test_script_errors(run, tmp_path, args, message):
    r = run("sed", *args, input="a\n", cwd=tmp_path)
    assert (r.stdout, r.stderr, r.status) == ("", f"sed: {message}\n", 1)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "script, data, out, message",
    [
        ("s//x/", "a\n", "", "No previous regexp."),
        ("2b nowhere", "a\nb\n", "a\n", "Can't find label for jump to `nowhere'"),
        ("/x/{p", "a\n", "", "Unterminated {"),
        ("{p", "a\n", "a\na\n", None),                  # a block that always runs needs no }
    ],
)
def test_run_time_errors(run, script, data, out, message):
    r = run("sed", script, input=data)
    assert r.stdout == out
    assert (r.stderr, r.status) == ((f"sed: {message}\n", 1) if message else ("", 0))


def test_usage_and_version(run):
    for args in ([], ["-n"], ["-x", "p"]):
        r = run("sed", *args)
        assert r.status == 1 and "Usage: sed " in r.stderr and r.stdout == ""
    r = run("sed", "--version")
    assert (r.stdout, r.status) == ("This is not GNU sed version 4.0\n", 0)


def test_write_error_is_status_4(run):
    """A full device fails at the final flush as much as in the middle."""
    if not stat.S_ISCHR(os.stat("/dev/full").st_mode):
        pytest.skip("/dev/full is not the full device here")
    for args, data in ((["p"], "x\n"), (["-n", "$p"], "x\n"), (["p"], "y\n" * 100000)):
        full = os.open("/dev/full", os.O_WRONLY)
        try:
            proc = subprocess.run(["sed", *args], executable=executable(), input=data.encode(),
                                  stdout=full, stderr=subprocess.PIPE, timeout=30)
        finally:
            os.close(full)
        assert (proc.stderr, proc.returncode) == (b"Write failed.\n", 4)


# ------------------------------------------------------------ in place


def test_in_place_several_files(run, files):
    os.chmod(files / "b", 0o640)
    r = run("sed", "-i", "1i top\n$s/$/ end/;s/[abc]/X/", "a", "b", "c", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("", "", 0)
    assert (files / "a").read_text() == "top\nX1\nX2 end\n"
    assert (files / "b").read_text() == "X1\nX2 end\n"   # line 1 was a's
    assert (files / "c").read_text() == "X1 end"         # still without a newline
    assert stat.S_IMODE(os.stat(files / "b").st_mode) == 0o640
    assert sorted(os.listdir(files)) == ["a", "b", "c", "empty", "script"]


def test_in_place_reports_and_goes_on(run, files):
    r = run("sed", "-i", "s/1/X/", "missing", ".", "a", "-", cwd=files)
    assert r.stderr == ("sed: missing: No such file or directory\n"
                        "sed: couldn't edit .: not a regular file\n"
                        "sed: -: No such file or directory\n")
    assert (r.stdout, r.status) == ("", 1)
    assert (files / "a").read_text() == "aX\na2\n"
    r = run("sed", "-i", "s/a/b/")
    assert (r.stderr, r.status) == ("sed: Filename required for -i\n", 1)


def test_unreadable_and_unwritable(open_tmp):
    """An unreadable input is reported and the rest processed; a file whose
    directory takes no new file cannot be edited in place and stays."""
    write(os.path.join(open_tmp, "secret"), "s\n", 0o600)
    write(os.path.join(open_tmp, "ro", "f"), "f1\n", 0o666)
    os.chown(os.path.join(open_tmp, "ro", "f"), 65534, 65534)
    os.chown(os.path.join(open_tmp, "ro"), 65534, 65534)
    os.chmod(os.path.join(open_tmp, "ro"), 0o555)
    r = run_unprivileged("sed", "p", "secret", "ro/f", cwd=open_tmp)
    assert (r.stdout, r.stderr, r.status) == ("f1\nf1\n", "sed: secret: Permission denied\n", 1)
    r = run_unprivileged("sed", "-i", "s/f/g/", "ro/f", cwd=open_tmp)
    assert (r.stdout, r.status) == ("", 1)
    assert r.stderr == "sed: couldn't open temporary file for ro/f: Permission denied\n"
    assert os.listdir(os.path.join(open_tmp, "ro")) == ["f"]
    assert open(os.path.join(open_tmp, "ro", "f")).read() == "f1\n"


def test_in_place_q_and_w(run, files):
    r = run("sed", "-i", "-n", "1w out\n$p", "a", "b", cwd=files)
    assert r.status == 0
    assert ((files / "a").read_text(), (files / "b").read_text()) == ("a2\n", "b2\n")
    assert (files / "out").read_text() == "a1\n"
    r = run("sed", "-i", "q", "b", cwd=files)
    assert (files / "b").read_text() == "b2\n"


def untouched_after(run_sed, files, *args):
    """Runs sed -i on file a; the original must stay and no file be left."""
    before = (files / "a").read_bytes()
    result = run_sed(*args)
    assert (files / "a").read_bytes() == before
    assert sorted(os.listdir(files)) == ["a", "b", "c", "empty", "script"]
    return result


def test_in_place_run_time_error_leaves_original(run, files):
    r = untouched_after(lambda *a: run("sed", *a, cwd=files), files, "-i", "2b nowhere", "a")
    assert (r.stderr, r.status) == ("sed: Can't find label for jump to `nowhere'\n", 1)


def test_in_place_write_error_leaves_original(files):
    """A file-size limit makes writing the temporary file fail (EFBIG)."""
    (files / "a").write_text("line of text\n" * 20000)

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

    def run_sed(*args):
        return subprocess.run(["sed", *args], executable=executable(), cwd=files,
                              capture_output=True, preexec_fn=limited, timeout=30)

    proc = untouched_after(run_sed, files, "-i", "p", "a")
    assert (proc.stderr, proc.returncode) == (b"Write failed.\n", 4)


@pytest.mark.parametrize("sig", ["TERM", "INT"])
def test_in_place_signal_removes_temporary_file(files, sig):
    """sed waits in `r` on a FIFO without a writer; the signal must remove
    the temporary file, leave the original and end sed by that signal."""
    os.mkfifo(files / "fifo")
    proc = subprocess.Popen(["sed", "-i", "1r fifo", "a"], executable=executable(), cwd=files,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while not any(n.startswith("a") and len(n) == 7 for n in os.listdir(files)):
        assert time.monotonic() < deadline and proc.poll() is None
        time.sleep(0.01)
    proc.send_signal(getattr(signal, "SIG" + sig))
    proc.wait(timeout=20)
    assert proc.returncode == -getattr(signal, "SIG" + sig)
    assert (files / "a").read_text() == "a1\na2\n"
    assert sorted(os.listdir(files)) == ["a", "b", "c", "empty", "fifo", "script"]
