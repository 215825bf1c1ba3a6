"""expr: string and integer operators, precedence, `:` matching, the
keywords, 32-bit arithmetic and the error messages."""
import pytest

# (words, standard output, exit status)
CASES = [
    (["1", "+", "2"], "3\n", 0),
    (["0"], "0\n", 1),
    ([""], "\n", 1),
    (["00"], "00\n", 0),              # null is only 0, "" and "0"
    (["abc"], "abc\n", 0),
    (["10", "/", "3"], "3\n", 0),
    (["-7", "/", "2"], "-3\n", 0),
    (["-7", "%", "2"], "-1\n", 0),
    (["2", "*", "3"], "6\n", 0),
    (["5", "-", "7"], "-2\n", 0),
    (["1", "+", "2", "*", "3"], "7\n", 0),
    (["(", "1", "+", "2", ")", "*", "3"], "9\n", 0),
    (["10", "-", "2", "-", "3"], "5\n", 0),    # left-associative
    (["2", "-", "2"], "0\n", 1),
    (["' 5'", "+", "1"], None, 1),             # quotes are not stripped: a string
    ([" 5", "+", "1"], "6\n", 0),              # leading blanks convert
    (["+5", "+", "1"], "6\n", 0),
    (["10", "<", "9"], "0\n", 1),
    (["a", "<", "b"], "1\n", 0),
    (["10", "<", "9a"], "1\n", 0),             # 9a is not a number: strings
    (["2", "=", "02"], "1\n", 0),
    (["2", "==", "2"], "1\n", 0),
    (["2", "!=", "3"], "1\n", 0),
    (["3", "<=", "3"], "1\n", 0),
    (["3", ">=", "4"], "0\n", 1),
    (["b", ">", "a"], "1\n", 0),
    (["1", "+", "1", "=", "2"], "1\n", 0),     # + binds tighter than =
    (["0", "|", "5"], "5\n", 0),
    (["3", "|", "5"], "3\n", 0),
    (["", "|", "0"], "0\n", 1),
    (["3", "&", "0"], "0\n", 1),
    (["3", "&", "4"], "3\n", 0),
    (["", "&", "x"], "0\n", 1),
    (["1", "|", "0", "&", "0"], "1\n", 0),     # & binds tighter than |
    (["0", "&", "1", "|", "2"], "2\n", 0),
    (["abcd", ":", "a\\(b.\\)"], "bc\n", 0),
    (["abcd", ":", "ab"], "2\n", 0),
    (["abcd", ":", "x"], "0\n", 1),
    (["abcd", ":", "b"], "0\n", 1),            # anchored at the start
    (["abcd", ":", ".*"], "4\n", 0),
    (["abcd", ":", "\\(x\\)"], "\n", 1),
    (["abcd", ":", "\\(x\\)*"], "\n", 1),      # the group matched nothing
    (["aab", ":", "a\\{2\\}"], "2\n", 0),
    (["a+", ":", "a+"], "2\n", 0),             # basic syntax: + is plain
    (["12", ":", "[0-9]*", "+", "1"], "3\n", 0),   # : binds tighter than +
    (["abc", ":", "a\\(.*\\)", ":", "b"], "1\n", 0),  # left-associative
    (["match", "abc", "a."], "2\n", 0),
    (["quote", "+"], "+\n", 0),
    (["quote", "length"], "length\n", 0),
    (["length", "hello"], "5\n", 0),
    (["length", ""], "0\n", 1),
    (["length", "abc", "+", "1"], "4\n", 0),
    (["index", "hello", "lo"], "3\n", 0),
    (["index", "hello", "xyz"], "0\n", 1),
    (["substr", "hello", "2", "3"], "ell\n", 0),
    (["substr", "hello", "4", "9"], "lo\n", 0),
    (["substr", "hello", "2", "2147483647"], "ello\n", 0),  # no room asked for the length
    (["substr", "hello", "9", "1"], "\n", 1),
    (["substr", "hello", "0", "1"], "\n", 1),
    (["substr", "hello", "1", "0"], "\n", 1),
    (["substr", "hello", "x", "1"], "\n", 1),
    (["2147483647", "+", "1"], "-2147483648\n", 0),   # 32-bit wrap
    (["-2147483648", "-", "1"], "2147483647\n", 0),
    (["65536", "*", "65536"], "0\n", 1),
    (["99999999999", "+", "0"], "2147483647\n", 0),   # saturates when read
    (["-2147483648", "/", "-1"], "-2147483648\n", 0),  # never traps
    (["-2147483648", "%", "-1"], "0\n", 1),
]


@pytest.mark.parametrize("words, out, status", CASES)
def test_values(run, words, out, status):
    r = run("expr", *words)
    if out is None:
        assert (r.status, r.stderr) == (status, "expr: non-numeric argument\n")
    else:
        assert (r.stdout, r.stderr, r.status) == (out, "", status)


@pytest.mark.parametrize(
    "words, err",
    [
        ([], "too few arguments"),
        (["7", "%", "0"], "division by zero"),
        (["7", "/", "0"], "division by zero"),
        (["a", "+", "1"], "non-numeric argument"),
        (["1", "*", ""], "non-numeric argument"),
        (["1", "+", "2", "3"], "syntax error"),
        (["1", "+"], "syntax error"),
        (["(", "1"], "syntax error"),
        ([")"], "syntax error"),
        (["quote"], "syntax error"),
        (["length"], "syntax error"),
        (["substr", "a", "1"], "syntax error"),
        (["a", ":", "\\("], "Unmatched ( or \\("),
        (["a", ":", "a\\{1"], "Unmatched \\{"),
    ],
)
def test_errors(run, words, err):
    r = run("expr", *words)
    assert (r.status, r.stdout, r.stderr) == (1, "", f"expr: {err}\n")


def test_caret_warning(run):
    r = run("expr", "abc", ":", "^a")
    assert (r.stdout, r.status) == ("1\n", 0)
    assert r.stderr == ("expr: warning: unportable BRE: `^a': using `^' as the first character\n"
                        "of a basic regular expression is not portable; it is being ignored")


def test_both_operands_are_evaluated(run):
    r = run("expr", "1", "|", "1", "/", "0")
    assert (r.status, r.stderr) == (1, "expr: division by zero\n")
