"""ls: the long format pinned on one file of each type, the date cut-offs,
marks, hidden names, every sort key, -R, columns on pseudo-terminals of
several widths, failures, and GNU ls as the peer where the formats agree."""
import os
import threading
import time

import pytest

from ls_support import (FIXED, HALF_YEAR, UTC, build_dates, build_types, gnu_ls, make_file,
                        run_on_pty, unnamed_id, wait_for_next_second)
from scratch import open_tmp, run_unprivileged  # noqa: F401 (open_tmp is a fixture)


@pytest.fixture(scope="module")
def types(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("ls") / "types")
    build_types(root)
    return root


@pytest.fixture
def ls(run):
    def _ls(*args, cwd):
        return run("ls", *args, cwd=cwd, env=UTC)
    return _ls


def line(mode, owners, size, name, nlink=1, date="Feb  3  2001"):
    """One long-format line: mode, links, owners, size or device, date, name."""
    if isinstance(size, tuple):
        size = f"{size[0]:4}, {size[1]:3}"
    return f"{mode:<10} {nlink:4} {owners}{size:>9} {date} {name}\n"


ROOT = "root     root    "


def directory(types, name):
    """Size, name and link count of a directory: the numbers differ between
    file systems."""
    st = os.lstat(f"{types}/{name}")
    return st.st_size, name, st.st_nlink


def long_lines(types, owners):
    """The long listing of the types tree; owners "names", "numbers" or "none"."""
    orphan = f"{unnamed_id('user'):<8} {unnamed_id('group'):<8}"
    o = {"names": ROOT, "numbers": f"{0:<8} {0:<8}", "none": ""}[owners]
    rows = [
        ("-rw-r--r--", o, 5 << 30, "big"),
        ("brw-r-----", o, (259, 70000), "blk"),
        ("crw-r--r--", o, (1, 3), "chr"),
        ("lrwxrwxrwx", o, 7, "dangling -> nowhere"),
        ("drwxr-xr-x", o, *directory(types, "dir")),
        ("-rwxr-xr-x", o, 10, "exec"),
        ("prw-r--r--", o, 0, "fifo"),
        ("lrwxrwxrwx", o, 3, "link_dir -> dir"),
        ("lrwxrwxrwx", o, 5, "link_file -> plain"),
        ("-rw-r--r--", orphan if o else "", 0, "orphan"),
        ("-rw-r--r--", o, 5, "plain"),
        ("-rw-r-Sr--", o, 0, "sgid"),
        ("srwxr-xr-x", o, 0, "sock"),
        ("drwxrwxrwt", o, *directory(types, "sticky")),
        ("drwxrwx--T", o, *directory(types, "sticky_closed")),
        ("-rwsr-xr-x", o, 0, "suid"),
    ]
    return "".join(line(*row) for row in rows)


def test_long_format_pinned(ls, types):
    r = ls("-l", cwd=types)
    assert (r.status, r.stderr) == (0, "")
    assert r.stdout == long_lines(types, "names")
    assert ls("-ln", cwd=types).stdout == long_lines(types, "numbers")
    # -l1 and -1l: the single-column style keeps the long fields but the owners
    for args in (["-l1"], ["-1", "-l"]):
        assert ls(*args, cwd=types).stdout == long_lines(types, "none")


@pytest.mark.parametrize(
    "args, name, expect",
    [
        (["-le"], "plain", line("-rw-r--r--", ROOT, 5, "plain", date="Sat Feb  3 04:05:06 2001")),
        (["-lh"], "big", line("-rw-r--r--", ROOT, "5.0G", "big")),
        (["-lh"], "plain", line("-rw-r--r--", ROOT, 5, "plain")),
        (["-lF"], "link_dir", line("lrwxrwxrwx", ROOT, 3, "link_dir -> dir/")),
        (["-lF"], "link_file", line("lrwxrwxrwx", ROOT, 5, "link_file -> plain")),
        (["-lF"], "dangling", line("lrwxrwxrwx", ROOT, 7, "dangling -> nowhere@")),
        (["-lF"], "exec", line("-rwxr-xr-x", ROOT, 10, "exec*")),
        (["-l1e"], "plain", line("-rw-r--r--", "", 5, "plain")),
        (["-lu"], "plain", line("-rw-r--r--", ROOT, 5, "plain")),
        (["-e"], "plain", "plain\n"),
        (["-n"], "plain", "plain\n"),
    ],
)
def test_long_fields(ls, types, args, name, expect):
    r = ls(*args, name, cwd=types)
    assert (r.status, r.stderr, r.stdout) == (0, "", expect)


@pytest.mark.parametrize("args, name", [(["-ld"], "dir"), (["-ldR"], "dir"), (["-ldL"], "link_dir")])
def test_directory_itself(ls, types, args, name):
    size, _, nlink = directory(types, "dir")
    r = ls(*args, name, cwd=types)
    assert (r.status, r.stderr, r.stdout) == (0, "", line("drwxr-xr-x", ROOT, size, name, nlink))


def test_change_time_shown_with_c(ls, types):
    ctime = int(os.lstat(f"{types}/plain").st_ctime)
    expect = time.strftime("%b %e %H:%M", time.gmtime(ctime))
    if ctime <= time.time() - HALF_YEAR:
        expect = time.strftime("%b %e  %Y", time.gmtime(ctime))
    assert ls("-lc", "plain", cwd=types).stdout.endswith(f" {expect} plain\n")


def test_dates_around_the_cut_offs(ls, tmp_path):
    now = int(time.time())
    dates = build_dates(str(tmp_path / "dates"), now)
    r = ls("-l", cwd=tmp_path / "dates")
    assert r.status == 0
    shown = {line.split()[-1]: line[43:56] for line in r.stdout.splitlines()}
    year = {"past200", "half_year_more_hour", "tomorrow"}
    for name, t in dates.items():
        tm = time.gmtime(t)
        tail = time.strftime("  %Y ", tm) if name in year else time.strftime(" %H:%M ", tm)
        assert shown[name] == time.strftime("%b %e", tm) + tail, name


@pytest.mark.parametrize(
    "args, expect",
    [
        (["-F"], "big blk chr dangling@ dir/ exec* fifo| link_dir@ link_file@ orphan plain sgid "
                 "sock= sticky/ sticky_closed/ suid*"),
        (["-p"], "big blk chr dangling@ dir/ exec* fifo| link_dir@ link_file@ orphan plain sgid "
                 "sock= sticky/ sticky_closed/ suid*"),
        (["-px"], "big blk chr dangling@ dir/ exec fifo| link_dir@ link_file@ orphan plain sgid "
                  "sock= sticky/ sticky_closed/ suid"),
        (["-a"], ". .. .hidden big blk chr dangling dir exec fifo link_dir link_file orphan plain "
                 "sgid sock sticky sticky_closed suid"),
        (["-A"], ".hidden big blk chr dangling dir exec fifo link_dir link_file orphan plain "
                 "sgid sock sticky sticky_closed suid"),
        (["-ax"], "big blk chr dangling dir exec fifo link_dir link_file orphan plain "
                  "sgid sock sticky sticky_closed suid"),
        (["-Ax"], ".hidden big blk chr dangling dir exec fifo link_dir link_file orphan plain "
                  "sgid sock sticky sticky_closed suid"),
        (["-d"], "."),
        (["-dR"], "."),
        (["-d", "dir", "plain"], "dir plain"),
        (["link_dir"], "link_dir"),
        (["-L", "link_dir"], "inner"),
        (["-F", "dir/"], "inner"),
    ],
)
def test_names_marks_and_hidden(ls, types, args, expect):
    r = ls(*args, cwd=types)
    assert (r.status, r.stderr) == (0, "")
    assert r.stdout == "".join(n + "\n" for n in expect.split())


def test_odd_names_printed_as_they_are(ls, tmp_path):
    names = [b"with blank", b"new\nline", b"ctl\x01\x1b[31m", b"bad\xff\xfe", b"-dash"]
    for n in names:
        make_file(os.path.join(bytes(tmp_path), n))
    r = ls(cwd=tmp_path)
    assert (r.status, r.err) == (0, b"")
    assert r.out == b"".join(n + b"\n" for n in sorted(names))
    r = ls("-l", cwd=tmp_path)
    assert r.status == 0 and r.out.count(b" Feb  3  2001 ") == len(names)
    assert b" Feb  3  2001 new\nline\n" in r.out


def test_against_gnu_ls_modes_inodes_and_blocks(ls, types):
    ours = ls("-lis", cwd=types).stdout.splitlines()
    theirs = gnu_ls("-lis", cwd=types).stdout.splitlines()[1:]  # past "total"
    assert len(ours) == len(theirs) == 16
    for a, b in zip(ours, theirs):
        a, b = a.split(), b.split()
        # inode, blocks, mode (GNU may add an ACL or context mark), name
        assert a[:2] == b[:2] and a[2] == b[2][:10] and a[-1] == b[-1]


@pytest.fixture(scope="module")
def sortable(tmp_path_factory):
    """Files whose sizes, modification, access and change times order them
    differently from their names and from each other."""
    root = tmp_path_factory.mktemp("sortable")
    early = {"b": (30, 3000), "d": (10, 1000), "a": (20, 1000)}
    late = {"c": (20, 2000), "e": (0, 5000)}
    for group in (early, late):
        for name, (size, mtime) in group.items():
            make_file(root / name, b"x" * size, mtime=FIXED + mtime, atime=FIXED - mtime)
        if group is early:
            wait_for_next_second()
    return root


def order_by(root, key, reverse=False):
    """Larger keys first and equal keys by name, or all of it inverted."""
    entries = [(key(os.lstat(root / n)), n) for n in os.listdir(root)]
    entries.sort(key=lambda e: (-e[0], e[1]))
    names = [n for _, n in entries]
    return names[::-1] if reverse else names


SIZE = lambda s: s.st_size
MTIME = lambda s: int(s.st_mtime)
ATIME = lambda s: int(s.st_atime)
CTIME = lambda s: int(s.st_ctime)
NAME = lambda s: 0


@pytest.mark.parametrize(
    "args, key, reverse",
    [
        ([], NAME, False),
        (["-r"], NAME, True),
        (["-S"], SIZE, False),
        (["-lS"], SIZE, False),
        (["-lSr"], SIZE, True),
        (["-t"], MTIME, False),
        (["-tr"], MTIME, True),
        (["-u"], ATIME, False),
        (["-ltu"], ATIME, False),
        (["-c"], CTIME, False),
        (["-lcS"], CTIME, False),
        (["-Sc"], CTIME, False),
        (["-cr"], CTIME, True),
        # the option table's order decides, not the command line's
        (["-St"], SIZE, False),
        (["-tS"], SIZE, False),
        (["-ut"], ATIME, False),
        (["-X"], NAME, False),
        (["-v"], NAME, False),
        (["-Xr"], NAME, True),
        (["-tX"], NAME, False),
    ],
)
def test_sort_orders(ls, sortable, args, key, reverse):
    r = ls(*args, cwd=sortable)
    assert (r.status, r.stderr) == (0, "")
    assert [line.split()[-1] for line in r.stdout.splitlines()] == order_by(sortable, key, reverse)


def test_sort_keys_differ_in_the_fixture(sortable):
    orders = {tuple(order_by(sortable, k)) for k in (NAME, SIZE, MTIME, ATIME, CTIME)}
    assert len(orders) == 5


# GNU ls orders equal seconds by nanoseconds, so not by change time here
@pytest.mark.parametrize("args", [["-S"], ["-Sr"], ["-t"], ["-tr"], ["-u"], ["-ur"]])
def test_sort_against_gnu_ls(ls, sortable, args):
    assert ls("-1", *args, cwd=sortable).stdout == gnu_ls("-1", *args, cwd=sortable).stdout


@pytest.fixture
def nested(tmp_path):
    for d in ("top/d1/d2", "top/d3", "top/d1/.hid"):
        os.makedirs(tmp_path / d)
    for f in ("top/f", "top/d1/g", "top/d1/.hid/h", "top/d3/z y"):
        make_file(tmp_path / f)
    os.symlink("..", tmp_path / "top/d1/up")
    return tmp_path


@pytest.mark.parametrize(
    "args, expect",
    [
        (["-R", "top"], "top:\nd1\nd3\nf\n\ntop/d1:\nd2\ng\nup\n\ntop/d1/d2:\n\ntop/d3:\nz y\n"),
        (["-RA", "top/d1"], "top/d1:\n.hid\nd2\ng\nup\n\ntop/d1/.hid:\nh\n\ntop/d1/d2:\n"),
        (["-Ra", "top/d3"], "top/d3:\n.\n..\nz y\n"),
        (["-Rr", "top/d1/"], "top/d1/:\nup\ng\nd2\n\ntop/d1/d2:\n"),
        (["top/f", "top/d3", "top/d1/d2"], "top/f\n\ntop/d1/d2:\n\ntop/d3:\nz y\n"),
        (["top/d3", "top/f"], "top/f\n\ntop/d3:\nz y\n"),
        (["-R", "top/f"], "top/f\n"),
    ],
)
def test_recursive_and_headers(ls, nested, args, expect):
    r = ls(*args, cwd=nested)
    assert (r.status, r.stderr, r.stdout) == (0, "", expect)


def test_recursive_following_a_loop_stops(ls, nested):
    r = ls("-RL", "top/d1", cwd=nested)
    assert r.status == 1
    assert r.stderr == "ls: top/d1/up/d1: not listing already-listed directory\n"
    assert r.stdout == ("top/d1:\nd2\ng\nup\n\ntop/d1/d2:\n\ntop/d1/up:\nd1\nd3\nf\n\n"
                        "top/d1/up/d3:\nz y\n")


@pytest.mark.parametrize(
    "args, out, err",
    [
        (["missing", "top/f"], "top/f\n", "ls: missing: No such file or directory\n"),
        (["top/d3", "missing"], "top/d3:\nz y\n", "ls: missing: No such file or directory\n"),
        (["-l", "top/d1/nope/x"], "", "ls: top/d1/nope/x: No such file or directory\n"),
        (["-L", "top/d1/bad"], "", "ls: top/d1/bad: No such file or directory\n"),
        (["-lL", "top/d1"], None, "ls: top/d1/bad: No such file or directory\n"),
    ],
)
def test_missing_operands_and_entries(ls, nested, args, out, err):
    os.symlink("nowhere", nested / "top/d1/bad")
    r = ls(*args, cwd=nested)
    assert (r.status, r.stderr) == (1, err)
    if out is not None:
        assert r.stdout == out
    else:
        assert " g\n" in r.stdout and "bad" not in r.stdout


def test_unreadable_directories_reported_as_the_walk_goes_on(ls, open_tmp):
    for d in ("t/closed", "t/noread", "t/nosearch", "t/z"):
        os.makedirs(f"{open_tmp}/{d}")
    make_file(f"{open_tmp}/t/nosearch/inside")
    make_file(f"{open_tmp}/t/z/last")
    os.chmod(f"{open_tmp}/t/closed", 0)
    os.chmod(f"{open_tmp}/t/noread", 0o311)
    os.chmod(f"{open_tmp}/t/nosearch", 0o444)
    r = run_unprivileged("ls", "-R", "t", cwd=open_tmp)
    assert r.status == 1
    assert r.stdout == ("t:\nclosed\nnoread\nnosearch\nz\n\nt/closed:\n\nt/noread:\n\n"
                        "t/nosearch:\n\nt/z:\nlast\n")
    assert r.stderr == ("ls: t/closed: Permission denied\nls: t/noread: Permission denied\n"
                        "ls: t/nosearch/inside: Permission denied\n")


COLUMN_NAMES = ["a", "bb", "ccc", "dddd", "eeeee", "f", "g"]


@pytest.fixture
def columns(tmp_path):
    for n in COLUMN_NAMES:
        if n == "eeeee":
            os.mkdir(tmp_path / n)
        else:
            make_file(tmp_path / n)
    return tmp_path


@pytest.mark.parametrize(
    "cols, args, expect",
    [
        # the screen is one narrower than the terminal; a column is the
        # longest name plus the tab stop, here 7
        (15, [], "a      eeeee\nbb     f\nccc    g\ndddd\n"),
        (22, [], "a      dddd   g\nbb     eeeee\nccc    f\n"),
        (22, ["-x"], "a      bb     ccc\ndddd   eeeee  f\ng\n"),
        (80, [], "a      bb     ccc    dddd   eeeee  f      g\n"),
        (80, ["-w", "15"], "a      eeeee\nbb     f\nccc    g\ndddd\n"),
        (80, ["-w", "0"], "a\nbb\nccc\ndddd\neeeee\nf\ng\n"),
        (0, [], "a      bb     ccc    dddd   eeeee  f      g\n"),
        (10000, [], "a      bb     ccc    dddd   eeeee  f      g\n"),
        # entries as wide as their column or wider still get one blank after them
        (80, ["-T", "0", "-F"], "a    bb   ccc  dddd eeeee/ f  g\n"),
        (80, ["-T", "1", "-F", "-w", "12"], "a     eeeee/\nbb    f\nccc   g\ndddd\n"),
        (80, ["-T", "4"], "a        bb       ccc      dddd     eeeee    f        g\n"),
        (80, ["-1"], "a\nbb\nccc\ndddd\neeeee\nf\ng\n"),
        (80, ["-C", "-1"], "a\nbb\nccc\ndddd\neeeee\nf\ng\n"),
    ],
)
def test_columns_on_a_terminal(bindir, columns, cols, args, expect):
    r = run_on_pty(str(bindir / "ls"), *args, cols=cols, cwd=columns)
    assert (r.status, r.stderr) == (0, "")
    assert r.stdout == expect
    width = int(args[args.index("-w") + 1]) if "-w" in args else (cols if cols >= 2 else 80) - 1
    assert all(not line.endswith(" ") and (len(line) <= width or " " not in line)
               for line in r.stdout.splitlines())


def test_columns_with_inode_and_blocks(bindir, columns):
    ino = {n: os.lstat(columns / n).st_ino for n in COLUMN_NAMES}
    r = run_on_pty(str(bindir / "ls"), "-i", "-w", "31", cols=80, cwd=columns)
    cells = [f"{ino[n]:7} {n}" for n in COLUMN_NAMES]
    # a column is 5 + 8 + 2 = 15 wide; an inode of more than seven digits
    # makes a cell wider, and one blank still follows it
    rows = [cells[i::4] for i in range(4)]
    lines = []
    for row in rows:
        line = ""
        for k, cell in enumerate(row):
            if k:
                line += " " * max(1, 15 * k - len(line))
            line += cell
        lines.append(line + "\n")
    assert r.stdout == "".join(lines)
    r = run_on_pty(str(bindir / "ls"), "-C", "-s", cols=80, cwd=columns)
    words = r.stdout.split()
    assert sorted(zip(words[1::2], words[::2])) == [
        (n, str(os.lstat(columns / n).st_blocks // 2)) for n in COLUMN_NAMES]


def test_one_per_line_when_not_a_terminal(ls, columns):
    assert ls(cwd=columns).stdout == "a\nbb\nccc\ndddd\neeeee\nf\ng\n"
    assert ls("-C", "-w", "22", cwd=columns).stdout == "a      dddd   g\nbb     eeeee\nccc    f\n"


def test_directory_changing_while_listed(ls, tmp_path):
    d = tmp_path / "busy"
    os.makedirs(d / "sub")
    stop = threading.Event()

    def churn():
        i = 0
        while not stop.is_set():
            p = d / f"f{i % 50}"
            sub = d / "sub" / f"s{i % 20}"
            for path in (p, sub):
                try:
                    if path.exists():
                        path.unlink()
                    else:
                        path.write_bytes(b"x")
                except FileNotFoundError:
                    pass
            i += 1

    t = threading.Thread(target=churn)
    t.start()
    try:
        for args in (["-lR"], ["-R"], ["-lSi"]):
            for _ in range(5):
                r = ls(*args, str(d), cwd=tmp_path)
                assert r.status in (0, 1)
                assert all(line.endswith("No such file or directory")
                           for line in r.stderr.splitlines())
    finally:
        stop.set()
        t.join()


def test_usage(ls, tmp_path):
    r = ls("-Z", cwd=tmp_path)
    assert r.status == 1 and r.stdout == ""
    assert "Usage: ls [-1AacCdeFilnpLRrSsTtuvwxXhk] [filenames...]\n\nList directory contents\n" in r.stderr
    assert "\t-X\tsort the listing by extension\n" in r.stderr
    assert r.stderr.endswith("\t-h\tprint sizes in human readable format (e.g., 1K 243M 2G )\n\n\n")
    r = ls("-w", cwd=tmp_path)
    assert r.status == 1 and "Usage: ls " in r.stderr
