"""tr: set expansion (ranges, bracket ranges, escapes, padding of set 2),
-c, -d and -s, the option rules and write failures."""
import os

import pytest

# (arguments, input, output)
CASES = [
    (["a-y", "b-z"], b"hello\n", b"ifmmp\n"),
    (["abc", "x"], b"abcd\n", b"xxxd\n"),                 # set 2 padded with its last byte
    (["abc", "xyz123"], b"cab\n", b"zxy\n"),              # extra bytes of set 2 unused
    (["[a-c]", "xyz"], b"abc[]\n", b"xyz[]\n"),
    (["[ab]", "x"], b"ab[]\n", b"xxxx\n"),                # not a bracket range: four bytes
    (["[a-c", "x"], b"abc[d\n", b"xxxxd\n"),              # no closing byte: [ and the range a-c
    (["[-a]", "x"], b"[\\]^_`ab\n", b"xxxxxxxb\n"),        # [-a is a range from [ to a
    (["a-", "xy"], b"a-b\n", b"xyb\n"),                   # a trailing - stands for itself
    (["-d", "a-c"], b"abcdef\n", b"def\n"),
    (["-s", " "], b"a   b  c\n", b"a b c\n"),
    (["-cd", "0-9\\n"], b"a1b2\nc3\n", b"12\n3\n"),
    (["-c", "a", "x"], b"abca\n", b"axxax"),
    (["-cs", "a-z", " "], b"hi, there!!\n", b"hi there "),
    (["\\n", " "], b"a\nb\n", b"a b "),
    (["\\t\\\\", "T/"], b"\t\\\n", b"T/\n"),
    (["\\101\\x42", "ab"], b"ABC\n", b"abC\n"),           # octal and hex escapes
    (["\\q", "xy"], b"\\q\n", b"xy\n"),                   # unknown escape: a backslash, then q
    (["a\\-z", "1234"], b"a\\-zb\n", b"1234b\n"),        # backslash, then - itself: no range
    (["z-a", "x"], b"az\n", b"az\n"),                     # descending range: empty set 1
    (["\\x7f-\\x80", "xyz"], b"\x7f-\x80\n", b"xyz\n"),  # an escape never starts a range
    (["a-z", "A-Z"], b"Hello, World\n", b"HELLO, WORLD\n"),
    (["-s", "a-z", "A-Z"], b"aabbccAA\n", b"ABCA\n"),     # squeezed after translation
    (["-ds", "a", "b"], b"aabbbcc\n", b"bcc\n"),
    (["-d", "\\000"], b"a\0b\0\n", b"ab\n"),
    ([], b"unchanged\n", b"unchanged\n"),
    (["-d"], b"unchanged\n", b"unchanged\n"),
    (["-"], b"unchanged\n", b"unchanged\n"),              # "-" alone holds no option letters
    (["-s", "a"], b"", b""),
    # character classes, in the C locale
    (["[:lower:]", "[:upper:]"], b"Hello, World xyz\n", b"HELLO, WORLD XYZ\n"),
    (["[:upper:]", "[:lower:]"], b"ABC Zz\xc9\n", b"abc zz\xc9\n"),
    (["-d", "[:digit:][:space:]"], b"a 1\tb2\n\v\f\rc", b"abc"),
    (["-cd", "[:alpha:]"], b"a1-B_\xe9z\n", b"aBz"),
    (["-d", "[:punct:][:cntrl:]"], b"a,b!\x01\x7fc~\n", b"abc"),
    (["-d", "[:blank:]"], b"a b\tc\n", b"abc\n"),
    (["[:xdigit:]", "x"], b"09afAFgG\n", b"xxxxxxgG\n"),
    (["-cd", "[:alnum:]"], b"a1 -Z\n", b"a1Z"),
    (["-cd", "[:print:]"], b"a \x01~\x7f\n", b"a ~"),
    (["-d", "[:graph:]"], b"a b~\n", b" \n"),
    (["[:digit:]a", "0-9X"], b"5a\n", b"5X\n"),          # a class, then more bytes
    (["[:foo:]", "x"], b"f:o]\n", b"xxxx\n"),            # no such class: the bytes themselves
]


@pytest.mark.parametrize("args, data, out", CASES)
def test_translate(run, args, data, out):
    r = run("tr", *args, input=data)
    assert (r.out, r.err, r.status) == (out, b"", 0)


def test_bytes_above_127(run):
    """A raw range is compared as signed bytes: \\x80-\\xff (-128 to -1)
    holds 128 bytes, while a-\\xff is empty."""
    r = run("tr", b"\x80-\xff", "x", input=b"\x80\xc3\xff a\n")
    assert r.out == b"xxx a\n"
    r = run("tr", b"a-\xff", "x", input=b"abc\xff\n")
    assert r.out == b"abc\xff\n"


def test_long_input_squeezes_across_reads(run):
    data = b"a" * 200000 + b"b" * 70000 + b"\n"
    r = run("tr", "-s", "ab", input=data)
    assert (r.out, r.status) == (b"ab\n", 0)
    r = run("tr", "a", "b", input=data)
    assert r.out == b"b" * 270000 + b"\n"


@pytest.mark.parametrize(
    "args, err",
    [
        (["abc", ""], "tr: STRING2 cannot be empty\n"),
        (["abc", "z-a"], "tr: STRING2 cannot be empty\n"),   # expands to nothing
        (["-x", "a"], None),
        (["-cx", "a"], None),
        (["--", "a"], None),
    ],
)
def test_errors(run, args, err):
    r = run("tr", *args, input=b"abc\n")
    assert (r.status, r.out) == (1, b"")
    if err:
        assert r.stderr == err
    else:
        assert "\n\nUsage: tr [-cds] STRING1 [STRING2]\n" in r.stderr


def test_only_the_first_argument_holds_options(run):
    r = run("tr", "a", "-d", input=b"abc-\n")
    assert r.out == b"-bc-\n"


@pytest.mark.parametrize("size", [10, 200000])
def test_write_failure_is_an_error(run, size):
    """A short final write and a failed full buffer both end with the
    message and status 1."""
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    import subprocess
    from conftest import executable
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(["tr", "a", "b"], executable=executable(), input=b"a" * size,
                              stdout=full, stderr=subprocess.PIPE)
    assert (proc.returncode, proc.stderr) == (1, b"tr: Write Error\n")


def test_read_failure_is_an_error(tmp_path):
    """Standard input that cannot be read (a directory) is reported in the
    common form, with status 1."""
    import subprocess
    from conftest import executable
    fd = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        proc = subprocess.run(["tr", "a", "b"], executable=executable(), stdin=fd, capture_output=True)
    finally:
        os.close(fd)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, b"", b"tr: standard input: Is a directory\n")
