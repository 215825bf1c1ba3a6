"""wc: line, word, byte and longest-line counts, the column layout, the
total line and unreadable operands."""
import pytest


def cols(*values, name=None):
    text = "%7d" % values[0] + "".join(" %7d" % v for v in values[1:])
    return text + (f" {name}\n" if name else "\n")


# (options, input, expected counts in the order lines, words, bytes, longest)
CASES = [
    ([], b"a b\n\tc", (1, 3, 6)),
    ([], b"", (0, 0, 0)),
    ([], b"one two  three\n\n", (2, 3, 16)),
    ([], b"no newline", (0, 2, 10)),
    ([], b"a\x01b \xffc\x00d\n", (1, 2, 9)),        # other bytes neither make nor end words
    ([], b"\x01\x02\n", (1, 0, 3)),
    ([], b"a\vb\fc\rd\te f\n", (1, 6, 12)),         # every white-space byte ends a word
    (["-l"], b"1\n2\n3\n", (3,)),
    (["-w"], b"  lead and trail  ", (3,)),
    (["-c"], b"\x00" * 5, (5,)),
    (["-L"], b"\tx\n", (9,)),
    (["-L"], b"abc\nabcdef\nab", (6,)),
    (["-L"], b"abcdefgh", (8,)),                     # the end of input ends the last line
    (["-L"], b"1234567\tx\n", (9,)),
    (["-L"], b"12345678\tx\n", (17,)),
    (["-L"], b"abc\vde\n", (5,)),                    # a vertical tab keeps the column
    (["-L"], b"abcdef\rab\n", (6,)),
    (["-L"], b"a\x01\xe9b c\n", (4,)),               # other bytes take no column
    (["-L", "-l"], b"ab\n", (1, 2)),                 # always in the order l w c L
    (["-cl"], b"ab\n", (1, 3)),
    (["-Lwcl"], b"ab c\n", (1, 2, 5, 4)),
]


@pytest.mark.parametrize("opts, data, counts", CASES)
def test_counts(run, opts, data, counts):
    r = run("wc", *opts, input=data)
    assert (r.stdout, r.err, r.status) == (cols(*counts), b"", 0)


def test_words_and_lines_across_large_reads(run):
    data = (b"word " * 30000 + b"\n") * 5 + b"x" * 100000
    r = run("wc", input=data)
    assert r.stdout == cols(5, 150001, len(data))
    r = run("wc", "-L", input=data)
    assert r.stdout == cols(150000)


@pytest.fixture
def two_files(tmp_path):
    (tmp_path / "a").write_bytes(b"x\n")
    (tmp_path / "b").write_bytes(b"y y\nzzzzzz\n")
    return tmp_path


@pytest.mark.parametrize(
    "args, out, err, status",
    [
        (["a"], cols(1, 1, 2, name="a"), "", 0),
        (["a", "b"], cols(1, 1, 2, name="a") + cols(2, 3, 11, name="b")
         + cols(3, 4, 13, name="total"), "", 0),
        (["-L", "a", "b"], cols(1, name="a") + cols(6, name="b") + cols(6, name="total"), "", 0),
        (["-L", "b", "a"], cols(6, name="b") + cols(1, name="a") + cols(6, name="total"), "", 0),
        (["missing", "a"], cols(1, 1, 2, name="a") + cols(1, 1, 2, name="total"),
         "wc: missing: No such file or directory\n", 1),
        (["missing"], "", "wc: missing: No such file or directory\n", 1),
        (["-c", "-", "a"], cols(4, name="-") + cols(2, name="a") + cols(6, name="total"), "", 0),
        (["-l", "."], cols(0, name="."), "wc: .: Is a directory\n", 1),
    ],
)
def test_operands(run, two_files, args, out, err, status):
    r = run("wc", *args, input=b"in\n\n", cwd=two_files)
    assert (r.stdout, r.stderr, r.status) == (out, err, status)


def test_bad_option_shows_usage(run):
    r = run("wc", "-x")
    assert r.status == 1 and "\n\nUsage: wc [OPTION]... [FILE]...\n" in r.stderr


def test_byte_count_of_special_and_partly_read_files(run, two_files):
    """-c alone may take a regular file's size instead of reading it, but a
    pseudo file whose size says 0 is still read, and standard input counts
    from where it stands."""
    r = run("wc", "-c", "/proc/sys/kernel/ostype")
    assert r.stdout == cols(len("Linux\n"), name="/proc/sys/kernel/ostype")
    import subprocess
    from conftest import executable
    with open(two_files / "b", "rb") as f:
        f.seek(5)
        proc = subprocess.run(["wc", "-c"], executable=executable(), stdin=f, capture_output=True)
    assert proc.stdout.decode() == cols(6)
    with open(two_files / "b", "rb") as f:
        f.seek(100)
        proc = subprocess.run(["wc", "-c"], executable=executable(), stdin=f, capture_output=True)
    assert proc.stdout.decode() == cols(0)
