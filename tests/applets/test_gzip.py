"""gzip: round trips of our members through the peers, the member
layout, file handling (names, modes, removal), refusals and failures."""
import os
import resource
import signal
import subprocess
import time

import pytest

from conftest import executable
from gzip_support import PEER_GUNZIPS, corpus, peer_gunzip, run_on_pty, sample_inputs  # noqa: F401


@pytest.fixture(scope="module")
def inputs(corpus):  # noqa: F811
    return sample_inputs(corpus, executable())


@pytest.mark.parametrize("name", [
    "corpus", "binary", "empty", "one byte", "32767", "32768", "32769", "65536", "65537",
    "incompressible", "one byte repeated", "text then noise",
])
def test_round_trip_through_peers(run, inputs, name):
    data = inputs[name]
    r = run("gzip", input=data, timeout=120)
    assert (r.status, r.err) == (0, b"")
    for peer in PEER_GUNZIPS:
        assert peer_gunzip(peer, r.out) == data, peer
    # and back through our own gunzip
    assert run("zcat", input=r.out, timeout=120).out == data


def test_sizes_against_gzip_9(run, inputs):
    """Maximum compression: within 0.5 % of gzip -9 on text, and stored
    blocks for noise cost little more than the data."""
    text = inputs["corpus"]
    ours = len(run("gzip", input=text, timeout=120).out)
    peer = len(subprocess.run(["gzip", "-9n"], input=text, capture_output=True, check=True).stdout)
    assert ours <= peer * 1.005
    noise = inputs["incompressible"]
    assert len(run("gzip", input=noise).out) < len(noise) * 1.001 + 30


def test_member_layout(run):
    r = run("gzip", input=b"")
    # header, one final fixed block holding only end-of-block, CRC 0, length 0
    assert r.out == bytes.fromhex("1f8b0800 00000000 0203 0300 00000000 00000000")
    r = run("gzip", "-", input=b"abc")
    assert r.out[:10] == bytes.fromhex("1f8b0800000000000203")


def test_output_does_not_depend_on_options_or_reads(run, bindir, tmp_path, inputs):
    """-1 and -9 are the same; a pipe fed in small pieces gives the same
    bytes as one whole read (reads are filled up before matching)."""
    data = inputs["text then noise"]
    whole = run("gzip", input=data).out
    assert run("gzip", "-1", input=data).out == whole
    assert run("gzip", "-9", "-q", input=data).out == whole
    out_path = tmp_path / "out"
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([str(bindir / "gzip")], stdin=subprocess.PIPE, stdout=out)
        for i in range(0, len(data), 1000):
            proc.stdin.write(data[i:i + 1000])
            proc.stdin.flush()
            if i % 50000 == 0:
                time.sleep(0.01)
        proc.stdin.close()
        assert proc.wait(timeout=60) == 0
    assert out_path.read_bytes() == whole


def test_gzip_file_replaces_it(run, tmp_path):
    f = tmp_path / "notes.txt"
    f.write_bytes(b"hello hello hello\n" * 100)
    os.chmod(f, 0o640)
    os.utime(f, (1000000000, 1234567890))
    r = run("gzip", str(f))
    assert (r.status, r.err) == (0, b"")
    gz = tmp_path / "notes.txt.gz"
    assert not f.exists()
    assert os.stat(gz).st_mode & 0o7777 == 0o640
    member = gz.read_bytes()
    assert member[4:8] == (1234567890).to_bytes(4, "little")
    assert member[3] == 0  # no name stored
    assert peer_gunzip("gzip", member) == b"hello hello hello\n" * 100


def test_gzip_c_keeps_the_file_and_concatenates(run, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.write_bytes(b"first\n")
    b.write_bytes(b"second\n")
    r = run("gzip", "-c", str(a), str(b))
    assert (r.status, r.err) == (0, b"")
    assert a.exists() and b.exists()
    assert peer_gunzip("gzip", r.out) == b"first\nsecond\n"
    assert run("zcat", input=r.out).out == b"first\nsecond\n"


def test_gzip_d_is_gunzip(run, tmp_path):
    f = tmp_path / "d.gz"
    f.write_bytes(subprocess.run(["gzip", "-c"], input=b"decompressed\n", capture_output=True).stdout)
    r = run("gzip", "-d", str(f))
    assert (r.status, r.err) == (0, b"")
    assert (tmp_path / "d").read_bytes() == b"decompressed\n"
    assert not f.exists()
    r = run("gzip", "-dc", input=run("gzip", input=b"x").out)
    assert r.out == b"x"


def test_refusals(run, tmp_path):
    """An existing NAME.gz and a directory are skipped with a message, the
    other files are done, and the status says something failed."""
    (tmp_path / "f").write_bytes(b"keep me")
    (tmp_path / "f.gz").write_bytes(b"old")
    (tmp_path / "g").write_bytes(b"fine")
    (tmp_path / "d").mkdir()
    r = run("gzip", "f", "d", "g", cwd=tmp_path)
    assert r.status == 1
    assert r.stderr == "gzip: f.gz: File exists\ngzip: d: is a directory\n"
    assert (tmp_path / "f").read_bytes() == b"keep me"
    assert (tmp_path / "f.gz").read_bytes() == b"old"
    assert not (tmp_path / "d.gz").exists()
    assert not (tmp_path / "g").exists() and (tmp_path / "g.gz").exists()


def test_existing_symlink_as_output_is_not_followed(run, tmp_path):
    (tmp_path / "f").write_bytes(b"data")
    target = tmp_path / "target"
    target.write_bytes(b"untouched")
    os.symlink(target, tmp_path / "f.gz")
    r = run("gzip", "f", cwd=tmp_path)
    assert r.status == 1
    assert target.read_bytes() == b"untouched"
    assert (tmp_path / "f").exists()


def test_missing_file_dies(run, tmp_path):
    r = run("gzip", "nothere", cwd=tmp_path)
    assert (r.status, r.stderr) == (1, "gzip: nothere: No such file or directory\n")


def test_terminal_output_refused(bindir, tmp_path):
    f = tmp_path / "f"
    f.write_bytes(b"data")
    for args in (["-c", str(f)], ["-"]):
        r = run_on_pty(bindir, "gzip", *args, stdout_tty=True)
        assert r.status == 1, args
        assert r.err == b"gzip: compressed data not written to a terminal. Use -f to force compression.\n"
    r = run_on_pty(bindir, "gzip", "-cf", str(f), stdout_tty=True)
    assert (r.status, r.err) == (0, b"")
    assert f.exists()


def test_write_error_is_fatal(bindir, tmp_path):
    f = tmp_path / "f"
    f.write_bytes(os.urandom(100000))
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([str(bindir / "gzip"), "-c", str(f)], stdout=full, stderr=subprocess.PIPE)
    assert proc.returncode == 1
    assert proc.stderr == b"\ngzip: No space left on device\n"
    assert f.exists()


@pytest.mark.needs_native_kernel(reason="reads /proc/self/mem, which the emulator serves itself")
def test_read_error_keeps_input_and_removes_output(run, tmp_path):
    """An input that fails to read is reported; neither is the input
    removed nor a partial NAME.gz left."""
    os.symlink("/proc/self/mem", tmp_path / "f")
    r = run("gzip", "f", cwd=tmp_path)
    assert r.status == 1
    assert r.stderr == "gzip: f: Input/output error\n"
    assert os.path.islink(tmp_path / "f")
    assert not (tmp_path / "f.gz").exists()


def test_signal_removes_partial_output(bindir, tmp_path):
    fifo = tmp_path / "f"
    os.mkfifo(fifo)
    proc = subprocess.Popen([str(bindir / "gzip"), str(fifo)], stderr=subprocess.PIPE)
    with open(fifo, "wb") as w:
        w.write(b"partial input " * 1000)
        w.flush()
        deadline = time.time() + 20
        while not (tmp_path / "f.gz").exists() and time.time() < deadline:
            time.sleep(0.01)
        assert (tmp_path / "f.gz").exists()
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=20) == 1
    assert not (tmp_path / "f.gz").exists()
    assert fifo.exists()


def limited_file_size(limit):
    """Writes past limit bytes fail with EFBIG (SIGXFSZ ignored)."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


@pytest.mark.parametrize("applet, name, out_name", [("gzip", "f", "f.gz"), ("gunzip", "f.gz", "f")])
def test_failed_write_removes_partial_file(bindir, tmp_path, applet, name, out_name):
    data = os.urandom(200000)
    if applet == "gunzip":
        data = subprocess.run(["gzip", "-1"], input=data, capture_output=True).stdout
    (tmp_path / name).write_bytes(data)
    proc = subprocess.run([str(bindir / applet), name], cwd=tmp_path, stderr=subprocess.PIPE,
                          preexec_fn=limited_file_size(50000))
    assert proc.returncode == 1
    expect = {"gzip": b"\ngzip: File too large\n",
              "gunzip": b"gunzip: write: File too large\ngunzip: Error inflating\n"}[applet]
    assert proc.stderr == expect
    assert (tmp_path / name).read_bytes() == data
    assert not (tmp_path / out_name).exists()
