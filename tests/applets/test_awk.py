"""awk: operators and their priorities, statements, user functions, the
built-in variables and functions, records and fields, getline in its
forms, output redirections, printf, errors with their line numbers and
exit statuses, and hostile input. The POSIX rows are also run through
gawk --posix and original-awk when they are installed."""
import os
import shutil
import subprocess

import pytest

# (program, standard input, standard output); POSIX behaviour every awk shares
POSIX = [
    ('BEGIN { print 1 " " 2+3; x = 1 2; print x }', "", "1 5\n12\n"),
    ('BEGIN { print -2^2, 2*3+4, 10-2-3, 2^10 }', "", "-4 10 5 1024\n"),
    ('BEGIN { a = b = 3; print a, b; a += b *= 2; print a, b }', "", "3 3\n9 6\n"),
    ('BEGIN { print 10 % 3, -10 % 3, 7.5 % 2 }', "", "1 -1 1.5\n"),
    ('BEGIN { i = 5; print i++ + ++i, i--, i }', "", "12 7 6\n"),
    ('BEGIN { x = 5; x += 2; x -= 1; x *= 3; x /= 2; x %= 5; x ^= 2; print x }', "", "16\n"),
    ('BEGIN { print !0, !1, !"", !"a", -"3", +"4a" }', "", "1 0 1 0 -3 4\n"),
    ('BEGIN { print (1 > 2) ? "y" : "n", (1 < 2) ? "y" : "n" }', "", "n y\n"),
    ('BEGIN { print (1==1.0), ("1"==1), ("abc" ~ /b/), ("abc" ~ "^a"), ("abc" !~ /z/) }', "", "1 1 1 1 1\n"),
    ('BEGIN { print ("A" < "a"), ("a" < "B"), ("abc" < "abd"), ("10" < "9") }', "", "1 0 1 1\n"),
    ('BEGIN { a = "10"; b = 9; print (a < b); x = "3.0"; print (x == 3) }', "", "1\n0\n"),
    ('BEGIN { print (x == 0), (x == ""); y = ""; print (y == 0) }', "", "1 1\n0\n"),
    # numbers from input compare as numbers when they look like numbers
    ('{ print ($1 == 12), ($1 < 2) }', "12\n 1e1 \n12abc\n", "1 0\n0 0\n0 1\n"),
    ('BEGIN { x = 0.1 + 0.2; print x, x ""; print 3.0, 1e6, 100/3, 0.000001 }', "",
     "0.3 0.3\n3 1000000 33.3333 1e-06\n"),
    ('BEGIN { print 2147483647, 2147483648, -2147483649, 2^53 }', "",
     "2147483647 2147483648 -2147483649 9007199254740992\n"),
    ('BEGIN { OFMT = "%.2f"; print 3.14159, 3; x = 3.14159; print x "" }', "", "3.14 3\n3.14159\n"),
    ('BEGIN { CONVFMT = "%.2f"; a = 3.14159; b = a ""; CONVFMT = "%.3f"; c = a ""; print b, c }', "",
     "3.14 3.142\n"),
    # statements
    ('BEGIN { for (i = 0; i < 3; i++) { if (i == 1) continue; print i }; do j++; while (j < 5); print j;'
     ' while (1) if (++k > 3) break; print k }', "", "0\n2\n5\n4\n"),
    ('BEGIN { if (0) print "a"; else if (1) print "b"; else print "c" }', "", "b\n"),
    ('BEGIN { if (1)\n print "a"\n else\n print "b" }', "", "a\n"),
    ('BEGIN { x["a"]; if ("a" in x) print "yes"; delete x["a"]; if (!("a" in x)) print "gone" }', "", "yes\ngone\n"),
    ('BEGIN { a[1,2] = 3; print ((1,2) in a), ((2,1) in a); for (k in a) { split(k, p, SUBSEP); print p[1], p[2] } }',
     "", "1 0\n1 2\n"),
    ('BEGIN { if (!(3 in a)) print "no"; if (a[3] == "") print "made"; if (3 in a) print "now" }', "", "no\nmade\nnow\n"),
    ('BEGIN { print 1; exit; print 2 } END { print "end" }', "", "1\nend\n"),
    ('{ print; next; print "never" }', "a\nb\n", "a\nb\n"),
    # functions
    ('function f(a) { a[1] = 5 } BEGIN { f(y); print y[1] }', "", "5\n"),
    ('function g(a) { a = 5 } BEGIN { b = 1; g(b); print b }', "", "1\n"),
    ('function fact(n) { return n <= 1 ? 1 : n * fact(n - 1) } BEGIN { print fact(10) }', "", "3628800\n"),
    ('function g(a, i) { for (i in a) delete a[i] } BEGIN { z[1]; z[2]; g(z); n = 0; for (k in z) n++; print n }',
     "", "0\n"),
    ('function loc(x,   tmp) { tmp = x * 2; return tmp } BEGIN { tmp = 7; print loc(3), tmp }', "", "6 7\n"),
    ('function f(a) { return split("x y", a) } function h(b) { b["k"] = 1; return ("k" in b) }'
     ' function d(b, k) { delete b[k]; for (k in b) c++; return c }'
     ' BEGIN { print f(arr), arr[2]; print h(z), z["k"]; q[1]; q[2]; print d(q, 1) }', "", "2 y\n1 1\n1\n"),
    # records and fields
    ('{ print NR, NF, $1, $NF, $(NF-1) }', "a b c\n  d  e  \n", "1 3 a c b\n2 2 d e d\n"),
    ('{ $5 = "x"; print; print NF; NF = 2; print; $0 = "q r"; print $2, NF }', "3 4\n",
     "3 4   x\n5\n3 4\nr 2\n"),
    ('{ $2 = ""; print; print NF }', "a b c\n", "a  c\n3\n"),
    ('{ NF = 2; print $3 "|" NF; $5 = "e"; print; print NF, $4 "|" }', "a b c\n", "|2\na b   e\n5 |\n"),
    ('BEGIN { OFS = "-" } { $1 = $1; print }', "a b  c\n", "a-b-c\n"),
    ('BEGIN { FS = "," } { print NF, $2 "|" $4 }', "a,,b,\n", "4 |\n"),
    ('BEGIN { FS = "[0-9]+" } { print NF, $3 }', "a1b22c\n", "3 c\n"),
    ('BEGIN { FS = ":" } { print NF }', "a:b:\n", "3\n"),
    ('{ sum += $1 } END { print sum, sum / NR }', "1\n2\n3\n", "6 2\n"),
    ('END { print $0, NF }', "a b\nc d e\n", "c d e 3\n"),
    ('NR == 2, NR == 3 { print "r", $0 }', "1\n2\n3\n4\n", "r 2\nr 3\n"),
    ('/a/, /b/', "x\na\ny\nb\nz\nab\nq\n", "a\ny\nb\nab\n"),
    ('/b/', "abc\nxyz\n", "abc\n"),
    # built-ins
    ('BEGIN { n = split("a:b:c", arr, ":"); print n, arr[1], arr[3]; print split("", e) }', "", "3 a c\n0\n"),
    ('BEGIN { n = split("  a  b  ", arr); print n, arr[1] arr[2]; n = split("a1b22c", arr, /[0-9]+/); print n, arr[3] }',
     "", "2 ab\n3 c\n"),
    ('BEGIN { n = split("foo.bar", p, "."); print n, p[2] }', "", "2 bar\n"),
    ('BEGIN { print substr("hello", 2), substr("hello", 2, 100), substr("hello", 3, 2), substr("hello", 2, -1) "|" }',
     "", "ello ello ll |\n"),
    ('BEGIN { print match("foobar", /o+/), RSTART, RLENGTH; print match("x", /y/), RSTART, RLENGTH }', "",
     "2 2 2\n0 0 -1\n"),
    ('BEGIN { print toupper("abcXyz"), tolower("ABC"), length(12345), length("a\\tb"), int(-3.7), int("4x") }',
     "", "ABCXYZ abc 5 3 -3 4\n"),
    ('BEGIN { print index("hello", "ll"), index("foo", "z") }', "", "3 0\n"),
    ('BEGIN { s = "aaa"; print gsub(/a/, "b", s), s; t = "hello"; print gsub(/l/, "\\\\&", t), t }', "",
     "3 bbb\n2 he&&o\n"),
    ('BEGIN { t = "cat"; sub(/a/, "[&]", t); print t; s = "hello world"; gsub(/o/, "<&&>", s); print s }', "",
     "c[a]t\nhell<oo> w<oo>rld\n"),
    ('BEGIN { s = "a.b.c"; gsub(/\\./, "-", s); print s; t = "aaa"; gsub(/^a/, "b", t); print t }', "",
     "a-b-c\nbaa\n"),
    ('{ sub(/[0-9]+/, "#"); print }', "ab12cd34\n", "ab#cd34\n"),
    ('BEGIN { r = "^[0-9]+$"; print ("123" ~ r), ("12a" ~ r) }', "", "1 0\n"),
    ('BEGIN { print length() }', "", "0\n"),
    ('BEGIN { x = sprintf("%5s|%-5d|%05d|%+d|% d", "ab", 3, 42, 5, 7); print x }', "", "   ab|3    |00042|+5| 7\n"),
    ('BEGIN { printf "%5.1f|%-4s|%c|%c\\n", 3.14159, "ab", 65, "xyz"; printf "%d%%\\n", 50 }', "",
     "  3.1|ab  |A|x\n50%\n"),
    ('BEGIN { printf "%d %i %o %x %X %u %e %g %s|%.2s\\n", 42.9, -3, 8, 255, 255, 7, 1234.5, 1e10, "s", "abcdef" }',
     "", "42 -3 10 ff FF 7 1.234500e+03 1e+10 s|ab\n"),
    ('BEGIN { printf "%*d|%-*d|%.*f\\n", 5, 42, 4, 7, 2, 3.14159 }', "", "   42|7   |3.14\n"),
    ('BEGIN { printf("%s-%s\\n", "a", "b") }', "", "a-b\n"),
    ('BEGIN { print (atan2(0, -1) > 3.14), exp(0), log(1), sqrt(16), sin(0), cos(0) }', "", "1 1 0 4 0 1\n"),
    # getline and output
    ('BEGIN { while (("echo a; echo b" | getline line) > 0) print "l", line }', "", "l a\nl b\n"),
    ('{ getline; print "got", $0 }', "1\n2\n3\n4\n", "got 2\ngot 4\n"),
    ('NR == 1 { getline x; print x, NR, $0 }', "1\n2\n", "2 2 1\n"),
    ('BEGIN { print "x" | "cat"; close("cat"); print "y" }', "", "x\ny\n"),
]

# The choices of this awk where others differ.
OWN = [
    ('BEGIN { print 2^3^2, 2**3, !x == 1 }', "", "512 8 1\n"),              # ^ right to left
    ('BEGIN { FS = "" } { print NF, $2 }', "abc\n", "3 b\n"),
    ('BEGIN { CONVFMT = "%d"; a[1.5] = 1; for (k in a) print k }', "", "1\n"),
    ('BEGIN { a[1]; a[2]; print length(a); delete a; print length(a) }', "", "2\n0\n"),
    ('BEGIN { print substr("hello", 0, 2), substr("hello", -1), substr("hello", -1, 3), substr("hello", 1.9, 2) }',
     "", "h hello h he\n"),
    ('BEGIN { print index("abc", "") }', "", "0\n"),
    ('BEGIN { print 1e16, 2^53 + 2 }', "", "1e+16 9.0072e+15\n"),                # the integer rule stops at 53 bits
    ('BEGIN { printf "%d %d %x\\n", 3000000000, -3000000000, 4294967296; print int(3e9) }', "",
     "3000000000 -3000000000 100000000\n3000000000\n"),
    # the unsigned conversions take all 64 bits: 2^63 and up is no longer signed
    ('BEGIN { printf "%x %X %o %u %x\\n", 2^63, 2^64 - 2^11, 2^63, 2^63 + 2^62, -1 }', "",
     "8000000000000000 FFFFFFFFFFFFF800 1000000000000000000000 13835058055282163712 ffffffffffffffff\n"),
    ('BEGIN { s = "abc"; gsub(/b*/, "-", s); print s; t = "hello"; gsub(/l*/, "X", t); print t }', "",
     "-a-c-\nXhXeXoX\n"),
    ('BEGIN { s = "abc"; gsub("", "-", s); print s }', "", "-a-b-c-\n"),
    ('BEGIN { printf "%s %s %s|\\n", "a", "b"; printf "%d|%c|\\n" }', "", "a b |\n0||\n"),
    ('BEGIN { print gensub(/(a)(b)/, "\\\\2\\\\1", "g", "abab"), gensub(/a/, "x", 2, "aaa"), gensub(/b/, "[\\\\0]", "g") }',
     "", "baba axa \n"),
    ('BEGIN { print "[" $0 "]", NF; print length }', "", "[] 0\n0\n"),
    ('{ $1++; print }', "5 x\n", "6 x\n"),
    ('BEGIN { print length }', "", "0\n"),
    ('function f (a) { return a + 1 } BEGIN { print f(2) }', "", "3\n"),
    ('function e() {} BEGIN { x = e(); print "[" x "]" }', "", "[]\n"),
    ('BEGIN { IGNORECASE = 1; print index("ABC", "b"), ("ABC" ~ /b/), ("ABC" == "abc") }', "", "2 1 1\n"),
    ('BEGIN { IGNORECASE = 1; FS = "x" } { print NF }', "aXbxc\n", "3\n"),
    ('BEGIN { print 1; next; print 2 } { print "main", $0 } END { print "end" }', "r\n", "1\nmain r\nend\n"),
    ('BEGIN { exit 3 } END { print "e" }', "", "e\n"),
    ('BEGIN { RS = ";" } { print NR ":" $0 ":" RT ":" }', "a;b;", "1:a:;:\n2:b:;:\n"),
    ('BEGIN { RS = ";" } { print $0 ":" RT ":" }', "a;b", "a:;:\nb::\n"),
    ('BEGIN { RS = "[0-9]+" } { print $0 ":" RT ":" }', "a12b3c", "a:12:\nb:3:\nc::\n"),
    ('BEGIN { RS = "" } { print NR ": " $0 "|" NF "|" $2 }', "\n\npara one\nline2\n\n\n\npara two\n",
     "1: para one\nline2|3|one\n2: para two|2|two\n"),
    ('BEGIN { RS = ""; FS = "," } { print NF, $2 }', "a,b\nc\n\nd\n", "3 b\n1 \n"),
    ('BEGIN { RS = "x" } END { print NR }', "axbxc", "3\n"),
    ('"echo a; echo b" | getline { print NR, $0 }', "in\n", "2 a\n"),          # cmd | getline counts NR
    ('BEGIN { print system(""), system("exit 3") }', "", "0 768\n"),
    ('BEGIN { print "b\\na" | "sort"; print close("sort"), close("never") }', "", "a\nb\n0 -1\n"),
    ('BEGIN { c = "cat >/dev/null; exit 2"; print "x" | c; print close(c) }', "", "512\n"),
    ('BEGIN { srand(); print srand(5), srand(), (rand() < 1) }', "", None),  # checked below
    ('BEGIN { getline l < "/nonexistent"; print (getline l < "/nonexistent") }', "", "-1\n"),
    ('BEGIN { i = 1; a[1]; a[2]; delete a[i++]; print length(a), i, (2 in a) }', "", "1 2 1\n"),
    ('BEGIN { s = "a b"; gsub(/x/, "y", $0) } { gsub(/x/, "y", $1); print }', "a  b\n", "a  b\n"),
    ('BEGIN { printf "%5c|%-3c|\\n", "x", 66 }', "", "    x|B  |\n"),
    # numbers past 64 bits where an integer is wanted
    ('BEGIN { x = 2^1024; print x, -x; printf "%d|%i|%c|\\n", x, -x, 65 + x * 0;'
     ' print gensub(/a/, "b", x, "aa"), substr("abc", 2, x), srand(x) >= 0 }', "", "inf -inf\ninf|-inf|\0|\naa bc 1\n"),
    ('BEGIN { print substr("abc", 2) > "/dev/stderr" }', "", ""),
    # a run of repetition operators means one (a long run compiles at once)
    ('/^a+?b$/ { print "1:" $0 } /^a??b$/ { print "2:" $0 } /^a++b$/ { print "3:" $0 }', "b\naab\n",
     "1:b\n2:b\n1:aab\n3:aab\n"),
    ('/^[0-9]' + '*' * 40 + '+$/', "123\nx\n", "123\n"),
    # a pattern that matches an empty line finds none after the last newline
    ('/^[0-9]*$/ { print NR ": " $0 } END { print NR }', "123\nx\n\n", "1: 123\n3: \n3\n"),
]


@pytest.mark.parametrize("prog,data,out", POSIX + OWN)
def test_programs(run, prog, data, out):
    r = run("awk", prog, input=data)
    assert r.stderr == "" or "/dev/stderr" in prog
    assert r.status == (3 if "exit 3" in prog and "system" not in prog else 0)
    if out is not None:
        assert r.stdout == out
    if "/dev/stderr" in prog:
        assert r.stderr == "bc\n"


def hash_order(keys):
    """The for-in order of a fresh array: a model of its table (61 buckets,
    the name hash h = h * 63 + byte, new names at the head of their chain,
    growing to the next size once the count exceeds 10 per bucket)."""
    sizes = [61, 251, 1021, 4093, 16381, 65521]
    step, buckets = 0, [[] for _ in range(61)]

    def h(key):
        v = 0
        for c in key.encode():
            v = (v * 63 + (c - 256 if c > 127 else c)) & 0xFFFFFFFF
        return v

    count = 0
    for key in keys:
        count += 1
        if count // sizes[step] > 10 and step < 5:
            step += 1
            grown = [[] for _ in range(sizes[step])]
            for chain in buckets:
                for k in chain:
                    grown[h(k) % sizes[step]].insert(0, k)
            buckets = grown
        buckets[h(key) % sizes[step]].insert(0, key)
    return [k for chain in buckets for k in chain]


@pytest.mark.parametrize("keys", [["x", "y", "z", "10", "9", "ab", "ba"],
                                  [str(i) for i in range(1, 701)]])
def test_for_in_order(run, keys):
    prog = 'BEGIN { n = split(K, k, " "); for (i = 1; i <= n; i++) a[k[i]]; for (x in a) print x }'
    r = run("awk", "-v", "K=" + " ".join(keys), prog)
    assert r.stdout.split() == hash_order(keys)


def test_srand_seeds(run):
    r = run("awk", 'BEGIN { print srand(5), srand(7), srand() }')
    assert r.stdout == "1 5 7\n"
    a = run("awk", 'BEGIN { srand(3); print rand(), rand() }').stdout
    b = run("awk", 'BEGIN { srand(3); print rand(), rand() }').stdout
    assert a == b and all(0 <= float(x) < 1 for x in a.split())


@pytest.mark.parametrize("peer", ["gawk", "original-awk"])
def test_posix_rows_against_peer(peer):
    """The same POSIX rows through a peer awk, when it is installed."""
    if not shutil.which(peer):
        pytest.skip(f"{peer} not installed")
    args = [peer, "--posix"] if peer == "gawk" else [peer]
    for prog, data, out in POSIX:
        r = subprocess.run(args + [prog], input=data.encode(), capture_output=True, timeout=10,
                           env={"LC_ALL": "C", "PATH": os.environ["PATH"]})
        assert r.stdout.decode() == out, prog


def test_options_and_operands(run, tmp_path):
    (tmp_path / "f1").write_text("l1\nl2\n")
    (tmp_path / "f2").write_text("m1\n")
    (tmp_path / "p1.awk").write_text("function twice(x) { return 2 * x }\n")
    (tmp_path / "p2.awk").write_text("{ print twice(NR), FILENAME, FNR, n }\n")
    f1, f2 = str(tmp_path / "f1"), str(tmp_path / "f2")
    r = run("awk", "-f", str(tmp_path / "p1.awk"), "-f", str(tmp_path / "p2.awk"), "n=1", f1, "n=2", f2)
    assert r.stdout == f"2 {f1} 1 1\n4 {f1} 2 1\n6 {f2} 1 2\n"
    assert run("awk", "-v", "x=a\\tb", "BEGIN { print x }").stdout == "a\tb\n"
    assert run("awk", "-F", "\\t", "{ print $2 }", input="a b\tc\n").stdout == "c\n"
    assert run("awk", "-F:", "{ print $2 }", input="a:b\n").stdout == "b\n"
    assert run("awk", "{ print n, $0 }", "n=1", input="s\n").stdout == "1 s\n"
    r = run("awk", "BEGIN { print ARGC, ARGV[0], ARGV[2]; ARGV[1] = \"\" } { print FILENAME, $0 }", f1, f2)
    assert r.stdout == f"3 awk {f2}\n{f2} m1\n"
    assert run("awk", "{ print FILENAME; nextfile }", f1, f2).stdout == f"{f1}\n{f2}\n"
    assert run("awk", "BEGIN { print ENVIRON[\"ZL_AWK\"] }", env={"ZL_AWK": "v=1"}).stdout == "v=1\n"
    r = run("awk", "-W", "lint", "BEGIN { print 1 }")
    assert r.stdout == "1\n" and r.stderr == "awk: Warning: unrecognized option '-W lint' ignored\n\n"
    # getline in BEGIN opens the main input; the main loop goes on from there
    r = run("awk", "BEGIN { getline; print \"b\", $0 } { print \"m\", $0 }", f1)
    assert r.stdout == "b l1\nm l2\n"
    # a plain getline loop reads on through every file
    r = run("awk", "BEGIN { while ((getline l) > 0) n++; print n, NR }", f1, f2)
    assert r.stdout == "3 3\n"


def test_output_files(run, tmp_path):
    out = tmp_path / "out"
    prog = f'{{ print $0 > "{out}" }} END {{ close("{out}"); print "more" >> "{out}"; close("{out}"); ' \
           f'while ((getline l < "{out}") > 0) print "read", l }}'
    r = run("awk", prog, input="a\nb\n")
    assert r.stdout == "read a\nread b\nread more\n"
    # output order across stdout, a pipe and system() follows the program
    r = run("awk", 'BEGIN { print "1"; print "2" | "cat"; close("cat"); system("echo 3"); print "4" }')
    assert r.stdout == "1\n2\n3\n4\n"
    assert run("awk", "BEGIN { printf \"x\"; fflush(); system(\"printf y\"); print \"\" }").stdout == "xy\n"


# (program, message, exit status)
ERRORS = [
    ('BEGIN { print 1 +* 2 }', "awk: cmd. line:1: Unexpected token\n", 1),
    ('BEGIN {\n x = 1\n print "abc\n}', "awk: cmd. line:3: Unexpected end of string\n", 1),
    ('BEGIN { print /abc }', "awk: cmd. line:1: Unexpected end of string\n", 1),
    ('BEGIN { in = 1 }', "awk: cmd. line:1: Unexpected token\n", 1),
    ('function f(a b) { }', "awk: cmd. line:1: Unexpected token\n", 1),
    ('BEGIN { print 1.2.3 }', "awk: cmd. line:1: Unexpected token\n", 1),
    ('BEGIN { x = () }', "awk: cmd. line:1: Unexpected token\n", 1),
    ('BEGIN { x = 1 \\\n + 2; y = (\n}', "awk: cmd. line:2: Unexpected end of string\n", 1),
    ('BEGIN {\n\n print 1 % 0 }', "awk: cmd. line:3: Division by zero\n", 1),
    ('BEGIN { x /= 0 }', "awk: cmd. line:1: Division by zero\n", 1),
    ('BEGIN { printf "%ld", 1 }', "awk: cmd. line:1: Invalid format specifier\n", 1),
    ('BEGIN { CONVFMT = "%s"; x = 0.5; y = x "" }', "awk: cmd. line:1: Invalid format specifier\n", 1),
    ('BEGIN { f() }', "awk: cmd. line:1: Call to undefined function\n", 1),
    ('BEGIN { x = 1; x[1] = 2 }', "awk: cmd. line:1: Not an array\n", 1),
    ('BEGIN { print substr("a") }', "awk: cmd. line:1: Too few arguments for builtin\n", 1),
    ('BEGIN {\n print $(-1) }', "awk: cmd. line:2: Trying to access out of range field\n", 2),
    ('function f(n) { return f(n + 1) }\nBEGIN { f(1) }', "awk: cmd. line:1: Function call nesting too deep\n", 1),
    ('BEGIN { x = "(" ; print "a" ~ x }', None, 1),
    ('BEGIN { exit 4 } END { exit }', "", 4),
    ('END { exit 5 }', "", 5),
]


@pytest.mark.parametrize("prog,err,status", ERRORS)
def test_errors(run, prog, err, status):
    r = run("awk", prog)
    assert r.status == status
    if err is not None:
        assert r.stderr == err
    else:
        assert r.stderr.startswith("awk: ")


def test_error_names_the_program_file(run, tmp_path):
    (tmp_path / "p.awk").write_text("BEGIN {\n  x = 1\n  y = x +\n}\n")
    r = run("awk", "-f", str(tmp_path / "p.awk"))
    assert r.status == 1 and r.stderr == f"awk: {tmp_path}/p.awk:4: Unexpected token\n"


def test_bad_invocations(run, tmp_path):
    assert run("awk").status == 1
    assert run("awk", "-v", "novalue", "BEGIN { }").status == 1
    r = run("awk", "{ print }", str(tmp_path / "missing"))
    assert r.status == 1 and "missing: No such file or directory" in r.stderr
    r = run("awk", "-f", str(tmp_path / "missing"))
    assert r.status == 1 and "No such file or directory" in r.stderr
    r = run("awk", "{ print }", str(tmp_path))
    assert r.status == 1 and "Is a directory" in r.stderr


def test_hostile_input(run):
    # a 10 MB line, split and measured
    big = "x" * (10 * 1024 * 1024)
    r = run("awk", "{ print length($0), NF, length($1) }", input=big + " y\n")
    assert r.stdout == f"{len(big) + 2} 2 {len(big)}\n"
    # NUL bytes travel through records and fields
    r = run("awk", "{ print length($0), $2 }", input=b"a\0b c\0d\n")
    assert r.out == b"7 c\0d\n"
    # a full device is an error, not a silent success
    r = subprocess.run(["sh", "-c", f'exec "$0" "$@" > /dev/full', *awk_command(run),
                        "BEGIN { for (i = 0; i < 100000; i++) print i }"], capture_output=True, timeout=30)
    assert r.returncode != 0 and b"No space left on device" in r.stderr
    # so is output redirected to one, also when the program goes on
    for program in ['BEGIN { printf "x" > "/dev/full" }', 'BEGIN { print "a" > "/dev/full"; print "b" }']:
        r = run("awk", program)
        assert (r.status, r.stderr) == (1, "awk: Write Error: No space left on device\n")
    # a reader that goes away ends the writer (SIGPIPE), without a hang
    r = subprocess.run(["sh", "-c", '"$0" "$@" | head -n 1', *awk_command(run),
                        "BEGIN { while (1) print \"y\" }"], capture_output=True, timeout=30)
    assert r.stdout == b"y\n"


def awk_command(run):
    from conftest import executable
    return [executable(), "awk"]
