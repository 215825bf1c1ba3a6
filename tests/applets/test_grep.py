"""grep, egrep and fgrep: selection, prefixes, counts, file lists, context
lines with their separators, pattern sources, and errors."""
import pytest

TEXT = "one\ntwo x\nthree\nfour x\nfive\nsix\nseven\neight x\nnine\nten\n"


@pytest.fixture
def files(tmp_path):
    (tmp_path / "a").write_text("x1\nno\nx2\n")
    (tmp_path / "b").write_text("nothing\n")
    (tmp_path / "c").write_text("x3\n")
    (tmp_path / "pats").write_text("two\nsix\n")
    (tmp_path / "nopats").write_text("")
    (tmp_path / "badpats").write_text("four\n\\(\n")
    return tmp_path


# (applet and arguments, standard input, standard output, exit status)
STDIN_CASES = [
    (["grep", "x"], TEXT, "two x\nfour x\nsix\neight x\n", 0),
    (["grep", "zzz"], TEXT, "", 1),
    (["grep", "-v", "x"], "a\nb\n", "a\nb\n", 0),
    (["grep", "-v", "x"], "x\nxx\n", "", 1),
    (["grep", "-c", "x"], TEXT, "4\n", 0),
    (["grep", "-c", "zzz"], TEXT, "0\n", 1),
    (["grep", "-vc", "x"], TEXT, "6\n", 0),
    (["grep", "-n", "x"], TEXT, "2:two x\n4:four x\n6:six\n8:eight x\n", 0),
    (["grep", "-H", "one"], TEXT, "-:one\n", 0),
    (["grep", "-Hn", "one"], TEXT, "-:1:one\n", 0),
    (["grep", "-h", "-H", "one"], TEXT, "-:one\n", 0),     # -H clears an earlier -h
    (["grep", "-H", "-h", "one"], TEXT, "one\n", 0),       # -h: never names
    (["grep", "-i", "ONE"], TEXT, "one\n", 0),
    # -i applies to fixed strings as well
    (["grep", "-F", "-i", "ONE"], TEXT, "one\n", 0),
    (["grep", "-F", "-i", "-e", "TWO", "-e", "Six"], TEXT, "two x\nsix\n", 0),
    (["grep", "-F", "-i", "-c", "hello"], "Hello\nHELLO\nhelo\nthe long line says xhElLoy\n", "3\n", 0),
    (["grep", "-F", "-i", "-v", "X"], TEXT, "one\nthree\nfive\nseven\nnine\nten\n", 0),
    (["fgrep", "-i", "a|B"], "A|b\na\n", "A|b\n", 0),
    (["grep", "-F", "Hello"], "hello\n", "", 1),
    (["grep", "t.o"], TEXT, "two x\n", 0),
    (["grep", "-F", "t.o"], TEXT, "", 1),
    (["grep", "^t"], TEXT, "two x\nthree\nten\n", 0),
    (["grep", "e$"], TEXT, "one\nthree\nfive\nnine\n", 0),
    (["grep", "^$"], "a\n\nb\n\n", "\n\n", 0),
    (["grep", "-c", "^"], "a\n\nb", "3\n", 0),             # no empty line after the last newline
    (["grep", "-c", "$"], "", "0\n", 1),
    (["grep", "o\\|x"], "a\nbo\nx\n", "bo\nx\n", 0),
    (["grep", "a|b"], "a|b\na\n", "a|b\n", 0),
    (["grep", "-E", "a|b"], "a|b\nb\nc\n", "a|b\nb\n", 0),
    (["egrep", "a|b"], "a|b\nb\nc\n", "a|b\nb\n", 0),
    (["egrep", "-F", "a|b"], "a|b\nb\n", "a|b\n", 0),
    (["fgrep", "a|b"], "a|b\nb\n", "a|b\n", 0),           # fixed strings, as grep -F
    (["fgrep", "t.o"], "t.o\ntwo\n", "t.o\n", 0),
    (["grep", "-E", "x{2}"], "x\nxx\n", "xx\n", 0),
    (["grep", "x\\{2\\}"], "x\nxx\n", "xx\n", 0),
    (["grep", "\\(ab\\)\\1"], "ab\nabab\n", "abab\n", 0),
    (["grep", "-e", "two", "-e", "six"], TEXT, "two x\nsix\n", 0),
    (["grep", "-F", "-e", "two", "-e", "six"], TEXT, "two x\nsix\n", 0),
    (["grep", "-F", "-e", "six", "-e", "si"], "six\nsi\ns\n", "six\nsi\n", 0),
    (["grep", "-e", "two", "-e", "t.o"], "two\nt1o\n", "two\nt1o\n", 0),
    (["grep", "-F", ""], "a\n\n", "a\n\n", 0),
    (["grep", ""], "a\n\n", "a\n\n", 0),
    (["grep", "-F", "a\nb"], "a\nb\na\\nb\n", "", 1),       # a line never holds a newline
    (["grep", "a\nb"], "a\nb\n", "", 1),
    (["grep", "a\n*"], "a\nb\n", "a\n", 0),                # the newline is optional here
    (["grep", "a\\sb"], "a\nb\na b\n", "a b\n", 0),       # matches never span lines
    (["grep", "-c", "x[[:space:]]*y"], "x\ny\nx y\n", "1\n", 0),
    (["grep", "-c", "[[:cntrl:]]"], "x\ny\n", "0\n", 1),
    (["grep", "a\\'"], "ba\nc\n", "ba\n", 0),             # text anchors hold for each line
    (["grep", "\\`c"], "ba\nc\n", "c\n", 0),
    (["grep", "x"], "x1\0x2\0y\nx3", "x1\nx2\nx3\n", 0),   # NUL ends a line
    (["grep", "-n", "y"], "x\0y\n", "2:y\n", 0),
    (["grep", "-c", "x"], "x\0\0x\0", "2\n", 0),
    (["grep", "b$"], "ab\0c\n", "ab\n", 0),
    (["grep", "last"], "first\nlast", "last\n", 0),        # a last line needs no newline
    (["grep", "-q", "x"], TEXT, "", 0),
    (["grep", "-q", "zzz"], TEXT, "", 1),
    (["grep", "-l", "x"], TEXT, "-\n", 0),
    (["grep", "-L", "x"], TEXT, "", 0),
    (["grep", "-L", "zzz"], TEXT, "-\n", 1),
    (["grep", "-cl", "x"], TEXT, "1\n-\n", 0),
    (["grep", "-nc", "x"], TEXT, "4\n", 0),                # -c clears -n
]


@pytest.mark.parametrize("args, data, out, status", STDIN_CASES)
def test_stdin(run, args, data, out, status):
    r = run(*args, input=data)
    assert (r.stdout, r.stderr, r.status) == (out, "", status)


# Context lines: (arguments, output); the input is TEXT, the matches are
# lines 2, 4, 6 and 8.
CONTEXT_CASES = [
    (["-n", "-A1", "x"], "2:two x\n3-three\n4:four x\n5-five\n6:six\n7-seven\n8:eight x\n9-nine\n"),
    (["-n", "-A1", "t"], "2:two x\n3:three\n4-four x\n--\n8:eight x\n9-nine\n10:ten\n"),
    (["-n", "-B1", "-e", "one", "-e", "ten"], "1:one\n--\n9-nine\n10:ten\n"),
    (["-A1", "-e", "one", "-e", "nine"], "one\ntwo x\n--\nnine\nten\n"),
    (["-n", "-B2", "ive\\|nine"], "3-three\n4-four x\n5:five\n--\n7-seven\n8-eight x\n9:nine\n"),
    # after-context lines are not repeated as before-context
    (["-n", "-A1", "-B2", "e[nv]"], "5-five\n6-six\n7:seven\n8-eight x\n9-nine\n10:ten\n"),
    (["-n", "-A2", "-B2", "^f"], "2-two x\n3-three\n4:four x\n5:five\n6-six\n7-seven\n"),
    (["-n", "-A1", "-B1", "-e", "three", "-e", "five"], "2-two x\n3:three\n4-four x\n5:five\n6-six\n"),
    (["-n", "-C", "six"], "4-four x\n5-five\n6:six\n7-seven\n8-eight x\n"),
    (["-n", "-C", "-A0", "six"], "4-four x\n5-five\n6:six\n"),
    (["-n", "-B0", "-C", "six"], "6:six\n7-seven\n8-eight x\n"),
    (["-n", "-A", "1", "-C", "six"], "4-four x\n5-five\n6:six\n7-seven\n"),
    (["-n", "-B9", "two"], "1-one\n2:two x\n"),
    (["-vn", "-A1", "[a-z] x\\|^[ost]"], "5:five\n6-six\n--\n9:nine\n10-ten\n"),
    (["-c", "-A3", "x"], "4\n"),
    (["-l", "-B3", "x"], "-\n"),
]


@pytest.mark.parametrize("args, out", CONTEXT_CASES)
def test_context(run, args, out):
    r = run("grep", *args, input=TEXT)
    assert (r.stdout, r.stderr, r.status) == (out, "", 0)


@pytest.mark.parametrize(
    "args, out, err, status",
    [
        (["-c", "x", "a", "b"], "a:2\nb:0\n", "", 0),
        (["-c", "x", "a"], "2\n", "", 0),
        (["-H", "x", "a"], "a:x1\na:x2\n", "", 0),
        (["-h", "x", "a", "c"], "x1\nx2\nx3\n", "", 0),
        (["-h", "x", "a"], "x1\nx2\n", "", 0),
        (["-hc", "x", "a", "b"], "2\n0\n", "", 0),
        (["-n", "x", "a", "c"], "a:1:x1\na:3:x2\nc:1:x3\n", "", 0),
        (["-l", "x", "a", "b", "c"], "a\nc\n", "", 0),
        (["-L", "x", "a", "b", "c"], "b\n", "", 0),        # every file is examined
        (["-L", "x", "b", "a", "nopats", "c"], "b\nnopats\n", "", 0),
        (["-L", "zzz", "a", "c"], "a\nc\n", "", 1),
        (["-q", "x", "b", "a", "missing"], "", "", 0),    # stops before the missing file
        (["x", "missing"], "", "grep: missing: No such file or directory\n", 1),
        (["x", "missing", "a"], "a:x1\na:x2\n", "grep: missing: No such file or directory\n", 0),
        (["-s", "x", "missing", "a"], "a:x1\na:x2\n", "", 0),
        (["-f", "pats", "-", "a"], "-:two\n-:six\n", "", 0),
        (["-f", "pats", "-f", "nopats"], "two\nsix\n", "", 0),
        (["-f", "nopats", "tw", "-"], "two\n", "", 0),     # no pattern read: the operand is one
        (["-e", "x1", "-f", "pats", "a", "-"], "a:x1\n-:two\n-:six\n", "", 0),
        (["-f", "missing", "x"], "", "grep: missing: No such file or directory\n", 1),
        # a directory cannot be read: reported, and the error status 2
        (["x", "."], "", "grep: .: Is a directory\n", 2),
        (["x", ".", "a"], "a:x1\na:x2\n", "grep: .: Is a directory\n", 2),
        (["-s", "-c", "x", "a", "."], "a:2\n.:0\n", "", 2),
        (["-q", "x", ".", "a"], "", "grep: .: Is a directory\n", 0),
    ],
)
def test_files(run, files, args, out, err, status):
    r = run("grep", *args, input="one\ntwo\nsix\n", cwd=files)
    assert (r.stdout, r.stderr, r.status) == (out, err, status)


def test_context_across_files(run, files):
    """Context belongs to its own file: a file's last match owes no lines
    of the next file, and held lines never become context of another
    file. The number of the last printed line carries over for "--"."""
    (files / "d").write_text("y1\ny2\nx4\nz\n")
    r = run("grep", "-n", "-A1", "-B1", "x[1-4]", "c", "d", "a", cwd=files)
    assert r.stdout == ("c:1:x3\n"
                        "d-2-y2\nd:3:x4\nd-4-z\n"
                        "a:1:x1\na-2-no\na:3:x2\n")
    r = run("grep", "-B1", "x3", "b", "c", cwd=files)
    assert r.stdout == "c:x3\n"
    # a separator comes from line numbers alone, even across files
    r = run("grep", "-A1", "x[23]", "c", "a", cwd=files)
    assert r.stdout == "c:x3\n--\na:x2\n"


@pytest.mark.parametrize(
    "args, err",
    [
        (["-A", "x", "y"], "grep: invalid context length argument\n"),
        (["-B", "1x", "y"], "grep: invalid context length argument\n"),
        (["-A", "", "y"], "grep: invalid context length argument\n"),
        (["-A", "-1", "y"], "grep: invalid context length argument\n"),
        (["\\(", "-"], "grep: xregcomp: Unmatched ( or \\(\n"),
        (["-E", "a{1", "-"], "grep: xregcomp: Unmatched \\{\n"),
        (["-E", "(", "-"], "grep: xregcomp: Unmatched ( or \\(\n"),
    ],
)
def test_errors(run, args, err):
    r = run("grep", *args, input="line\n")
    assert (r.stdout, r.stderr, r.status) == ("", err, 1)


def test_bad_pattern_reported_at_first_use(run, files):
    """The pattern is compiled when the first line is tested against it:
    never for empty input, and only after the lines the earlier patterns
    selected."""
    assert run("grep", "\\(", input="").status == 1
    r = run("grep", "\\(", "missing", "b", "c", cwd=files)
    assert (r.stderr, r.status) == ("grep: missing: No such file or directory\n"
                                    "grep: xregcomp: Unmatched ( or \\(\n", 1)
    r = run("grep", "-c", "\\(", "nopats", "a", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("nopats:0\n", "grep: xregcomp: Unmatched ( or \\(\n", 1)
    r = run("grep", "-f", "badpats", input="four\nfour\nfive\n", cwd=files)
    assert (r.stdout, r.stderr, r.status) == ("four\nfour\n", "grep: xregcomp: Unmatched ( or \\(\n", 1)


def test_usage(run):
    r = run("grep")
    assert r.status == 1 and "\n\nUsage: grep [-ihHnqvscLFE] " in r.stderr
    r = run("grep", "-Z", "x")
    assert r.status == 1 and "Usage: grep" in r.stderr
    for name in ("egrep", "fgrep"):
        r = run(name, "--help")
        assert r.status == 1 and r.stderr.endswith("\n\nNo help available.\n\n")


def test_long_lines_and_block_edges(run):
    """Lines far longer than a read, and context and numbers that cross
    from one read to the next."""
    long_line = "y" * 300000 + "x" + "y" * 100
    data = "\n".join(["a"] * 20000 + [long_line] + ["b"] * 20000 + ["x"]) + "\n"
    r = run("grep", "-n", "x", input=data)
    assert r.stdout == f"20001:{long_line}\n40002:x\n"
    r = run("grep", "-c", "-v", "x", input=data)
    assert r.stdout == "40000\n"
    r = run("grep", "-n", "-B2", "-A1", "x", input=data)
    assert r.stdout == (f"19999-a\n20000-a\n20001:{long_line}\n20002-b\n--\n"
                        "40000-b\n40001-b\n40002:x\n")
    r = run("grep", "-F", "-n", "yx", input=data)
    assert r.stdout == f"20001:{long_line}\n"
    r = run("grep", "-c", "y*x$", input=data)
    assert r.stdout == "1\n"


@pytest.mark.parametrize(
    "args, data, out",
    [
        (["-i", "TIMEOUT"], "a Timeout\nno\nTIME OUT\ntimeout\n", "a Timeout\ntimeout\n"),
        (["-i", "time.*ms"], "Time 4 MS\nms time\n", "Time 4 MS\n"),
        (["-ci", "[a-c]Z"], "aZ\nBz\nzz\n", "2\n"),
        (["eth[01]"], "eth0\neth2\nxeth1y\n", "eth0\nxeth1y\n"),
        (["abc*"], "ab\nabd\nxa\n", "ab\nabd\n"),           # c is optional: ab is the run
        (["ab\\{0\\}c"], "ac\nabc\n", "ac\n"),
        (["-E", "ab?c"], "ac\nabc\nabbc\n", "ac\nabc\n"),
        (["-E", "(x|y)zz"], "xzz\nyzz\nzz\n", "xzz\nyzz\n"),
        (["-E", "foo|bar"], "foo\nbar\nbaz\n", "foo\nbar\n"),
        (["a[]b]c"], "a]c\nabc\nac\n", "a]c\nabc\n"),
        (["-E", ":[0-9]{4,5}$"], "a:1234\na:12\n45:1\nb:45678\n", "a:1234\nb:45678\n"),
        (["xa\\{1,2\\}b"], "xa12b\nxab\n", "xab\n"),           # the bounds are no text
        (["x[[:digit:]]yz"], "x1yz\nxayz\n", "x1yz\n"),
        (["-i", "\xc4ND"], "\xc4nd\n\xe4nd\n", "\xc4nd\n"),   # no case for bytes above 127
    ],
)
def test_expressions_with_plain_runs(run, args, data, out):
    """Expressions whose plain runs are searched first give the same lines
    as matching every line would."""
    r = run("grep", *[a.encode("latin-1") for a in args], input=data.encode("latin-1"))
    assert (r.out, r.status) == (out.encode("latin-1"), 0)
