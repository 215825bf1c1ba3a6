"""Fixtures for the gzip, gunzip and zcat tests: a mixed corpus, peer
programs, gzip members with chosen header fields, and runs on a pty."""
import os
import pty
import random
import subprocess
import zlib
from pathlib import Path

import pytest

from conftest import Result

from gzip_corpus import CORPUS_MB, build_corpus


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    return build_corpus(tmp_path_factory.mktemp("corpus") / "corpus", int(CORPUS_MB * 1024 * 1024))


def noise(n, seed=1):
    return random.Random(seed).randbytes(n)


# Inputs of the round trips, by name: (name, bytes or a callable of the corpus path)
def sample_inputs(corpus_path, executable_path):
    text = Path(corpus_path).read_bytes()
    return {
        "corpus": text,
        "binary": Path(executable_path).read_bytes()[:1500000],
        "empty": b"",
        "one byte": b"x",
        "32767": text[:32767],
        "32768": text[:32768],
        "32769": text[:32769],
        "65536": text[:65536],
        "65537": text[:65537],
        "incompressible": noise(300000),
        "one byte repeated": b"\0" * 700000,
        "text then noise": text[:200000] + noise(100000) + text[:200000],
    }


def peer_gunzip(name, member):
    """Decompress with a peer; returns the bytes."""
    if name == "python zlib":
        d = zlib.decompressobj(31)
        out = d.decompress(member) + d.flush()
        assert d.eof and not d.unused_data
        return out
    cmd = {"gzip": ["gzip", "-dc"], "pigz": ["pigz", "-dc"], "libdeflate": ["libdeflate-gunzip", "-c"]}[name]
    proc = subprocess.run(cmd, input=member, capture_output=True, check=True)
    return proc.stdout


PEER_GUNZIPS = ("gzip", "pigz", "libdeflate", "python zlib")


def zlib_gzip(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, 31, 9, strategy)
    return c.compress(data) + c.flush()


def peer_gzip(name, path):
    """Compress the file with a peer; returns the member(s)."""
    if name.startswith("python zlib"):
        level, strategy = {
            "python zlib 1": (1, zlib.Z_DEFAULT_STRATEGY),
            "python zlib 9": (9, zlib.Z_DEFAULT_STRATEGY),
            "python zlib huffman only": (9, zlib.Z_HUFFMAN_ONLY),
            "python zlib rle": (9, zlib.Z_RLE),
            "python zlib fixed": (9, zlib.Z_FIXED),
        }[name]
        return zlib_gzip(Path(path).read_bytes(), level, strategy)
    cmd = {
        "gzip -9": ["gzip", "-9c"],
        "gzip -1": ["gzip", "-1c"],
        "pigz": ["pigz", "-c"],
        "pigz independent": ["pigz", "-ic", "-b", "32"],
        "libdeflate -12": ["libdeflate-gzip", "-12", "-c"],
        "libdeflate -1": ["libdeflate-gzip", "-1", "-c"],
    }[name]
    return subprocess.run(cmd + [str(path)], capture_output=True, check=True).stdout


PEER_GZIPS = (
    "gzip -9", "gzip -1", "pigz", "pigz independent", "libdeflate -12", "libdeflate -1",
    "python zlib 1", "python zlib 9", "python zlib huffman only", "python zlib rle", "python zlib fixed",
)


def member(deflate_data, data, flags=0, extra=b"", name=b"", comment=b"", method=8, crc=None, size=None):
    """A gzip member around raw deflate data, with the chosen header fields."""
    head = bytes([0x1F, 0x8B, method, flags]) + b"\0\0\0\0" + b"\2\3"
    if flags & 4:
        head += len(extra).to_bytes(2, "little") + extra
    if flags & 8:
        head += name + b"\0"
    if flags & 16:
        head += comment + b"\0"
    if flags & 2:
        head += (zlib.crc32(head) & 0xFFFF).to_bytes(2, "little")
    crc = zlib.crc32(data) if crc is None else crc
    size = len(data) if size is None else size
    return head + deflate_data + crc.to_bytes(4, "little") + (size & 0xFFFFFFFF).to_bytes(4, "little")


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def run_on_pty(bindir, applet, *args, stdin_tty=False, stdout_tty=False, cwd=None):
    """Run an applet with standard input or output on a pseudo-terminal."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.run(
            [str(bindir / applet), *args],
            stdin=slave if stdin_tty else subprocess.DEVNULL,
            stdout=slave if stdout_tty else subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=cwd,
            env={"PATH": f"{bindir}:/usr/bin:/bin", "LC_ALL": "C",
                 **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}},
            timeout=30,
        )
    finally:
        os.close(slave)
        os.close(master)
    return Result(proc.returncode, proc.stdout or b"", proc.stderr)


def lzw_compress(data, maxbits=16):
    """A .Z file without block mode (new entries from 256, no clear code),
    which ncompress cannot write: its -C output numbers entries from 257.
    Widths follow the reader: a code is as wide as the reader's next free
    code needs, and a width change first pads to a group of eight codes."""
    table = {bytes([i]): i for i in range(256)}
    codes, w, free = [], b"", 256
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        codes.append(table[w])
        if free < 1 << maxbits:
            table[wc] = free
            free += 1
        w = bytes([c])
    if w:
        codes.append(table[w])
    acc = nbits = seg_start = 0
    width, reader_free = 9, 256
    for i, code in enumerate(codes):
        if i > 1 and reader_free < 1 << maxbits:
            reader_free += 1
        while reader_free > ((1 << width) - 1 if width < maxbits else 1 << maxbits):
            group = width * 8
            nbits = seg_start + (nbits - seg_start + group - 1) // group * group
            seg_start = nbits
            width += 1
        acc |= code << nbits
        nbits += width
    return b"\x1f\x9d" + bytes([maxbits]) + acc.to_bytes((nbits + 7) // 8, "little")
