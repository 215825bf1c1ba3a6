"""gunzip and zcat: peers' members decoded, names and options, header
fields, several members, and bad input: every failure reported, the
partial output removed and the input kept."""
import os
import subprocess

import pytest

from gzip_support import (PEER_GZIPS, corpus, lzw_compress, member, noise, peer_gzip,  # noqa: F401
                          raw_deflate, run_on_pty)

TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 300


def gz(data):
    return member(raw_deflate(data), data)


@pytest.mark.parametrize("peer", PEER_GZIPS)
def test_peer_members(run, tmp_path, corpus, peer):  # noqa: F811
    packed = peer_gzip(peer, corpus)
    r = run("zcat", input=packed, timeout=120)
    assert (r.status, r.err) == (0, b"")
    assert r.out == open(corpus, "rb").read()


@pytest.mark.parametrize("name, out_name", [("a.gz", "a"), ("a.tgz", "a.tar"), ("a.Z", "a"), ("x.y.gz", "x.y")])
def test_gunzip_replaces_the_file(run, tmp_path, name, out_name):
    f = tmp_path / name
    data = subprocess.run(["compress", "-c"] if name.endswith(".Z") else ["gzip", "-c"],
                          input=TEXT, capture_output=True, check=True).stdout
    f.write_bytes(data)
    os.chmod(f, 0o604)
    r = run("gunzip", name, cwd=tmp_path)
    assert (r.status, r.err) == (0, b"")
    out = tmp_path / out_name
    assert out.read_bytes() == TEXT
    assert os.stat(out).st_mode & 0o7777 == 0o604
    assert not f.exists()


@pytest.mark.parametrize("name", ["a.txt", "a", "a.gzip"])
def test_invalid_extension(run, tmp_path, name):
    (tmp_path / name).write_bytes(gz(TEXT))
    r = run("gunzip", name, cwd=tmp_path)
    assert (r.status, r.stderr) == (1, "gunzip: Invalid extension\n")
    assert (tmp_path / name).exists()


def test_c_zcat_and_t_keep_the_input(run, tmp_path):
    f = tmp_path / "a.gz"
    f.write_bytes(gz(TEXT))
    for applet, args, out in [("gunzip", ["-c"], TEXT), ("zcat", [], TEXT), ("gunzip", ["-t"], b""),
                              ("gzip", ["-dc"], TEXT)]:
        r = run(applet, *args, "a.gz", cwd=tmp_path)
        assert (r.status, r.out, r.err) == (0, out, b""), applet
    assert sorted(os.listdir(tmp_path)) == ["a.gz"]
    r = run("zcat", "a.gz", "-", "a.gz", input=gz(b"middle\n"), cwd=tmp_path)
    assert r.out == TEXT + b"middle\n" + TEXT


def test_terminal_input_refused(bindir):
    r = run_on_pty(bindir, "gunzip", stdin_tty=True)
    assert (r.status, r.err) == (1, b"gunzip: compressed data not read from terminal.  Use -f to force it.\n")


def test_header_fields_are_skipped(run):
    deflated = raw_deflate(TEXT)
    plain = run("zcat", input=member(deflated, TEXT))
    every = member(deflated, TEXT, flags=1 | 2 | 4 | 8 | 16, extra=b"AB\x02\x00xy", name=b"name.txt",
                   comment=b"a comment")
    assert run("zcat", input=every).out == plain.out == TEXT


@pytest.mark.parametrize("data, err", [
    (member(raw_deflate(TEXT), TEXT, method=7), "Unknown compression method 7"),
    (member(raw_deflate(TEXT), TEXT, flags=0x20), "Unknown header flags 0x20"),
    (member(raw_deflate(TEXT), TEXT, crc=1), "crc error\nzcat: Error inflating"),
    (member(raw_deflate(TEXT), TEXT, size=5), "Incorrect length\nzcat: Error inflating"),
    (member(raw_deflate(TEXT), TEXT, crc=1, size=5), "crc error\nzcat: Incorrect length\nzcat: Error inflating"),
    (b"", "Invalid magic"),
    (b"\x1f", "Invalid magic"),
    (b"\x1e\x8b", "Invalid magic"),
    (b"\x1f\x8c\x08", "Invalid magic"),
    (b"\x1f\x8b\x08\x00", "Short read"),
    (gz(TEXT)[:-3], "Short read"),
    (gz(TEXT) + b"junk", "trailing garbage after the compressed data"),
    (gz(TEXT) + b"\x1f\x8b\x08", "Short read"),
    (member(bytes([1, 5, 0, 5, 0]) + b"hello", b"hello"), "inflate error 1"),
    (member(bytes([0x07, 0, 0]), b""), "bad block type 3"),
    (member(bytes.fromhex("4b044200"), b"aa"), "corrupted data: distance before the start of the data"),
    (member(raw_deflate(TEXT)[:20], TEXT), "corrupted data: unexpected end of input"),
])
def test_bad_gzip_input(run, data, err):
    r = run("zcat", input=data)
    assert r.status == 1
    assert r.stderr == f"zcat: {err}\n"


def test_multiple_members(run, tmp_path):
    """cat a.gz b.gz, and members from several peers back to back."""
    parts = [TEXT, b"", noise(70000), b"last\n"]
    packed = b"".join(gz(p) for p in parts)
    f = tmp_path / "m.gz"
    f.write_bytes(packed)
    r = run("gunzip", "m.gz", cwd=tmp_path)
    assert (r.status, r.err) == (0, b"")
    assert (tmp_path / "m").read_bytes() == b"".join(parts)


def test_failure_removes_output_and_keeps_input(run, tmp_path):
    """A member that fails at its end, after its output is written."""
    good = gz(noise(200000))
    bad = member(raw_deflate(TEXT), TEXT, crc=0)
    for name, data in [("crc.gz", good + bad), ("trunc.gz", good[:-100]), ("garbage.gz", good + b"\0")]:
        (tmp_path / name).write_bytes(data)
        r = run("gunzip", name, cwd=tmp_path)
        assert r.status == 1, name
        assert (tmp_path / name).read_bytes() == data
        assert not (tmp_path / name[:-3]).exists(), name


def test_truncated_everywhere(run, tmp_path):
    """Every cut of a small file fails, and never leaves output behind."""
    data = gz(b"tiny file, cut everywhere " * 4)
    for n in range(len(data)):
        f = tmp_path / "t.gz"
        f.write_bytes(data[:n])
        r = run("gunzip", "t.gz", cwd=tmp_path)
        assert r.status == 1, n
        assert sorted(os.listdir(tmp_path)) == ["t.gz"], n


def test_write_errors(bindir, tmp_path):
    (tmp_path / "a.gz").write_bytes(gz(noise(100000)))
    (tmp_path / "a.Z").write_bytes(subprocess.run(["compress", "-c"], input=noise(100000),
                                                  capture_output=True).stdout)
    with open("/dev/full", "wb") as full:
        for name, status in [("a.gz", 1), ("a.Z", 255)]:
            proc = subprocess.run([str(bindir / "zcat"), name], stdout=full, stderr=subprocess.PIPE,
                                  cwd=tmp_path)
            assert proc.returncode == status, name
            assert proc.stderr.startswith(b"zcat: write: No space left on device\n"), name


def test_unreadable_input(run, tmp_path):
    r = run("gunzip", "missing.gz", cwd=tmp_path)
    assert (r.status, r.stderr) == (1, "gunzip: missing.gz: No such file or directory\n")
    (tmp_path / "d.gz").mkdir()
    r = run("gunzip", "d.gz", cwd=tmp_path)
    assert r.status == 1
    assert r.stderr == "gunzip: Read error: Is a directory\n"
    assert not (tmp_path / "d").exists()


# .Z files


def ncompress(data, *opts):
    return subprocess.run(["compress", "-c", *opts], input=data, capture_output=True).stdout


def lzw_sample(n=400000):
    """Text, then noise (the table fills and compress clears it), then text."""
    text = (TEXT * (n // len(TEXT) + 1))[: n // 2]
    return text + noise(n // 4) + bytes(range(256)) * 64 + text


@pytest.mark.parametrize("bits", range(10, 17))
def test_lzw_every_width(run, bits):
    data = lzw_sample()
    packed = ncompress(data, f"-b{bits}")
    assert packed[2] == 0x80 | bits
    r = run("zcat", input=packed)
    assert (r.status, r.err) == (0, b"")
    assert r.out == data


# ncompress -b9 writes code 512 in 9 bits once its table is full (its own
# decoder rejects such files too), so only input that never fills it.
@pytest.mark.parametrize("data", [b"", b"a", b"ab" * 60, b"a" * 1000, TEXT[:200], b"abcabcabcabcabcd"])
def test_lzw_small_and_self_referring(run, data):
    for packed in (ncompress(data), ncompress(data, "-b9"), lzw_compress(data, 12)):
        r = run("zcat", input=packed)
        assert (r.status, r.out) == (0, data)


@pytest.mark.parametrize("bits", [9, 12, 16])
def test_lzw_without_block_mode(run, bits):
    data = lzw_sample(100000)
    r = run("zcat", input=lzw_compress(data, bits))
    assert (r.status, r.err) == (0, b"")
    assert r.out == data


def test_lzw_magic_wins_over_the_name(run, tmp_path):
    (tmp_path / "x.gz").write_bytes(ncompress(TEXT))
    r = run("gunzip", "x.gz", cwd=tmp_path)
    assert (r.status, r.err) == (0, b"")
    assert (tmp_path / "x").read_bytes() == TEXT


@pytest.mark.parametrize("header, err", [
    (0x91, "compressed with 17 bits, can only handle 16 bits"),
    # Below the 9 bits codes start with: the width grew without end.
    (0x88, "uncompress: corrupt input"),
    (0x00, "uncompress: corrupt input"),
])
def test_lzw_unsupported_width(run, tmp_path, header, err):
    (tmp_path / "w.Z").write_bytes(b"\x1f\x9d" + bytes([header]) + b"\xff" * 50)
    r = run("gunzip", "w.Z", cwd=tmp_path)
    assert r.status == 255
    assert r.stderr == f"gunzip: {err}\n"
    assert sorted(os.listdir(tmp_path)) == ["w.Z"]


def test_lzw_corrupt_code(run, tmp_path):
    # 'a' (97), then 300 while the next free code is 257
    codes = [97, 300]
    bits = sum(c << (9 * i) for i, c in enumerate(codes))
    (tmp_path / "c.Z").write_bytes(b"\x1f\x9d\x90" + bits.to_bytes(3, "little"))
    r = run("gunzip", "c.Z", cwd=tmp_path)
    assert r.status == 255
    assert r.stderr == ("gunzip: insize:3 posbits:9 inbuf:61 58 02 00 00 (1)\n"
                        "gunzip: uncompress: corrupt input\n")
    assert sorted(os.listdir(tmp_path)) == ["c.Z"]
