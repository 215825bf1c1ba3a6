"""wget and ftpget against lighttpd, tinyproxy and pyftpdlib on loopback,
with curl as the cross-check of what the servers send, and against
scripted servers for the answers no real server gives."""
import hashlib
import os
import random
import stat
import subprocess
import time

import pytest

from pty_driver import PtyReader, open_pty
from wget_support import HOST, Lighttpd, ScriptedFtp, ScriptedHttp, free_port, pyftpd, tinyproxy


def payload(size, seed=7):
    return random.Random(seed).randbytes(size)


@pytest.fixture(scope="module")
def http(tmp_path_factory):
    server = Lighttpd(tmp_path_factory.mktemp("lighttpd"))
    www = server.www
    for name, size in (("empty", 0), ("one", 1), ("big.bin", 3 << 20)):
        (www / name).write_bytes(payload(size))
    (www / "dir").mkdir()
    (www / "dir" / "index.html").write_text("directory index\n")
    (www / "a").mkdir()
    (www / "a" / "b.txt").write_text("bee\n")
    (www / "private" / "secret.txt").write_text("for user only\n")
    (www / "which.txt").write_text("default host\n")
    (server.vhost / "which.txt").write_text("virtual host localhost:port\n")
    with server.running():
        yield server


@pytest.fixture(scope="module")
def ftp(tmp_path_factory):
    root = tmp_path_factory.mktemp("ftproot")
    for name, size in (("empty", 0), ("one", 1), ("f.bin", 200000)):
        (root / name).write_bytes(payload(size))
    with pyftpd(root) as port:
        yield root, port


def curl(url):
    return subprocess.run(["curl", "-sf", "--max-time", "20", url], capture_output=True, check=True).stdout


def no_files(d):
    return sorted(os.listdir(d)) == []


# ------------------------------------------------------------------ HTTP


@pytest.mark.parametrize("path, args, saved", [
    ("empty", [], "empty"),
    ("one", [], "one"),
    ("big.bin", [], "big.bin"),
    ("dir/", [], "index.html"),
    ("a/b.txt", [], "b.txt"),
    ("a/b.txt", ["-P", "sub"], "sub/b.txt"),
    ("a/b.txt", ["-O", "other.name"], "other.name"),
    ("a/b.txt", ["--output-document=long.opt"], "long.opt"),
])
def test_http_download_matches_curl(run, http, tmp_path, path, args, saved):
    (tmp_path / "sub").mkdir()
    r = run("wget", *args, f"{http.url}/{path}", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert r.stdout == f"Connecting to {HOST}[{HOST}]:{http.port}\n"
    assert (tmp_path / saved).read_bytes() == curl(f"{http.url}/{path}")
    assert "100%" in r.stderr and r.stderr.endswith("\n")


def test_standard_output_and_quiet(run, http, tmp_path):
    r = run("wget", "-O", "-", f"{http.url}/big.bin", cwd=tmp_path)
    assert (r.status, r.err) == (0, b"")
    assert r.out == (http.www / "big.bin").read_bytes()
    r = run("wget", "-q", f"{http.url}/a/b.txt", cwd=tmp_path)
    assert (r.status, r.out, r.err) == (0, b"", b"")
    assert (tmp_path / "b.txt").read_text() == "bee\n"


def test_chunked_body_from_cgi(run, http, tmp_path):
    raw = subprocess.run(["curl", "-s", "--raw", "-i", f"{http.url}/chunked.cgi"],
                         capture_output=True, check=True).stdout
    assert b"Transfer-Encoding: chunked" in raw
    r = run("wget", "-q", f"{http.url}/chunked.cgi", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / "chunked.cgi").read_bytes() == curl(f"{http.url}/chunked.cgi")


@pytest.mark.parametrize("path, status, reason", [
    ("missing", 404, "Not Found"),
    ("error.cgi", 500, "Internal Server Error"),
    ("private/secret.txt", 401, "Unauthorized"),
])
def test_http_error_status_leaves_no_file(run, http, tmp_path, path, status, reason):
    r = run("wget", f"{http.url}/{path}", cwd=tmp_path)
    assert r.status == 1
    assert f"wget: server returned error {status}: HTTP/1.1 {status} {reason}\n" in r.stderr
    assert no_files(tmp_path)


def test_basic_authentication(run, http, tmp_path):
    r = run("wget", "-q", f"http://user:pass@{HOST}:{http.port}/private/secret.txt", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / "secret.txt").read_text() == "for user only\n"


def test_host_header_carries_the_port(run, http, tmp_path):
    r = run("wget", "-q", "-O", "-", f"http://localhost:{http.port}/which.txt")
    assert (r.status, r.stdout) == (0, "virtual host localhost:port\n")


@pytest.mark.parametrize("hops, ok", [(1, True), (3, True), (4, False)])
def test_redirections_up_to_three(run, http, tmp_path, hops, ok):
    r = run("wget", "-q", f"{http.url}/r{hops}/a/b.txt", cwd=tmp_path)
    if ok:
        assert r.status == 0, r.stderr
        assert (tmp_path / "b.txt").read_text() == "bee\n"
    else:
        assert (r.status, r.stderr) == (1, "wget: too many redirections\n")
        assert no_files(tmp_path)


def test_resume_with_range(run, http, tmp_path):
    whole = (http.www / "big.bin").read_bytes()
    (tmp_path / "big.bin").write_bytes(whole[:123457])
    r = run("wget", "-c", "-q", f"{http.url}/big.bin", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / "big.bin").read_bytes() == whole


def test_through_tinyproxy_and_proxy_off(run, http, tmp_path):
    with tinyproxy(tmp_path) as (port, log):
        env = {"http_proxy": f"http://{HOST}:{port}/"}
        r = run("wget", f"{http.url}/a/b.txt", env=env, cwd=tmp_path)
        assert r.status == 0, r.stderr
        assert r.stdout.startswith(f"Connecting to {HOST}[{HOST}]:{port}\n")
        assert (tmp_path / "b.txt").read_text() == "bee\n"
        assert f"{HOST}:{http.port}" in log.read_text()
    # the proxy is gone: -Y off must not try it
    (tmp_path / "b.txt").unlink()
    r = run("wget", "-q", "-Y", "off", f"{http.url}/a/b.txt", env=env, cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / "b.txt").read_text() == "bee\n"


@pytest.mark.skipif(not os.environ.get("ZELKOVA_WGET_BIG"), reason="by hand: ZELKOVA_WGET_BIG=1 (100 MB)")
def test_hundred_megabytes(run, http, tmp_path):
    data = payload(100 << 20, seed=3)
    (http.www / "huge.bin").write_bytes(data)
    r = run("wget", "-q", f"{http.url}/huge.bin", cwd=tmp_path, timeout=600)
    assert r.status == 0, r.stderr
    got = tmp_path / "huge.bin"
    assert hashlib.sha256(got.read_bytes()).digest() == hashlib.sha256(data).digest()


# ------------------------------------------- what the request looks like


OK_HELLO = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"


def test_request_header_order(run, tmp_path):
    with ScriptedHttp(OK_HELLO) as srv:
        r = run("wget", "-q", "-c", "--header", "X-First: 1", "--header", "X-Second: 2",
                f"http://me:pw@{HOST}:{srv.port}/p/q.txt", cwd=tmp_path)
    assert r.status == 0, r.stderr
    # -c with no file yet asks for no range
    assert srv.requests[0] == (
        f"GET /p/q.txt HTTP/1.1\r\nHost: {HOST}:{srv.port}\r\nUser-Agent: Wget\r\n"
        "Authorization: Basic bWU6cHc=\r\nX-First: 1\r\nX-Second: 2\r\nConnection: close\r\n\r\n")


def test_proxy_request_line(run, tmp_path):
    with ScriptedHttp(OK_HELLO) as proxy:
        env = {"http_proxy": f"http://pu:pp@{HOST}:{proxy.port}", "ftp_proxy": f"http://{HOST}:{proxy.port}"}
        assert run("wget", "-q", "-O", "-", "http://far.example:8080/x", env=env).status == 0
        assert run("wget", "-q", "-O", "-", "ftp://files.example/pub/y", env=env).status == 0
    assert proxy.requests[0] == (
        "GET http://far.example:8080/x HTTP/1.1\r\nHost: far.example:8080\r\nUser-Agent: Wget\r\n"
        "Proxy-Authorization: Basic cHU6cHA=\r\nConnection: close\r\n\r\n")
    assert proxy.requests[1].startswith("GET ftp://files.example:21/pub/y HTTP/1.1\r\nHost: files.example\r\n")


def test_resume_answered_with_200_rewrites(run, tmp_path):
    (tmp_path / "f").write_bytes(b"old data")
    with ScriptedHttp(OK_HELLO) as srv:
        r = run("wget", "-q", "-c", f"{srv.url}/f", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert "Range: bytes=8-\r\n" in srv.requests[0]
    assert (tmp_path / "f").read_bytes() == b"hello"


# ------------------------------------------ answers no real server gives


def chunked(*pieces):
    return b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"".join(pieces)


@pytest.mark.parametrize("answer, body", [
    (chunked(b"5\r\nhello\r\n0\r\n\r\n"), b"hello"),
    (chunked(b"3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n"), b"abc0123456789"),
    (b"HTTP/1.1 100 Continue\r\n\r\n" + OK_HELLO, b"hello"),
    (b"HTTP/1.1 200 " + b"x" * 2000 + b"\r\nX-Long: " + b"y" * 3000 + b"\r\nContent-Length: 2\r\n\r\nok", b"ok"),
    (b"HTTP/1.1 200 OK\r\n\r\nto the end", b"to the end"),
    (b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", b""),
])
def test_scripted_bodies(run, tmp_path, answer, body):
    with ScriptedHttp(answer) as srv:
        r = run("wget", "-q", "-O", "out", f"{srv.url}/x", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / "out").read_bytes() == body


def location(target):
    return b"HTTP/1.1 302 Found\r\nLocation: " + target + b"\r\n\r\n"


@pytest.mark.parametrize("answer, message", [
    (b"", "no response from server"),
    (b"garbage without a status\r\n", "no response from server"),
    (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "connection closed after 3 of 10 bytes"),
    (b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nabc",
     "connection closed after 3 of 1000000000000 bytes"),
    (chunked(b"5\r\nhello\r\n"), "connection closed before the last chunk"),
    (chunked(b"5\r\nhel"), "connection closed before the last chunk"),
    (chunked(b"5\r\nhelloEXTRA\r\n0\r\n\r\n"), "chunk longer than its size"),
    (chunked(b"zz\r\n"), "chunk size zz is garbage"),
    (chunked(b"fffffffffffffffffff\r\nx"), "chunk size fffffffffffffffffff is garbage"),
    (b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", "content-length -5 is garbage"),
    (b"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", "content-length 0x10 is garbage"),
    (b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
     "content-length 99999999999999999999 is garbage"),
    (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "server wants to do gzip transfer encoding"),
    (b"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", "bad header line: No colon here"),
    (b"HTTP/1.1 206 Partial Content\r\n\r\n", "server returned error 206: HTTP/1.1 206 Partial Content"),
    (b"HTTP/1.1 302 Found\r\nLocation: http://h/" + b"x" * 600 + b"\r\n\r\n", "bad header line: location: http://h/xxx"),
    (location(b"/again"), "too many redirections"),
    (location(b"gopher://h/"), "not an http or ftp url: gopher://h/"),
])
def test_bad_answers_fail_and_leave_no_file(run, tmp_path, answer, message):
    with ScriptedHttp(answer) as srv:
        r = run("wget", f"{srv.url}/x", cwd=tmp_path)
    assert r.status == 1
    assert f"\nwget: {message}" in "\n" + r.stderr  # on a line of its own, after any bar
    assert no_files(tmp_path)


def stall_after(data):
    def talk(conn, head):
        conn.sendall(data)
        conn.recv(1)  # silent until the client gives up
    return talk


def test_stalled_server_times_out(run, tmp_path):
    with ScriptedHttp(stall_after(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")) as srv:
        start = time.monotonic()
        r = run("wget", "-q", f"{srv.url}/x", env={"TMOUT": "1"}, cwd=tmp_path)
        assert time.monotonic() - start < 8  # the server would hold on for 10 s
    assert (r.status, r.stderr) == (1, "wget: network read error: Connection timed out\n")
    assert no_files(tmp_path)


def test_cut_short_is_kept_for_continue_and_on_standard_output(run, tmp_path):
    cut = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"
    with ScriptedHttp(cut, b"HTTP/1.1 206 Partial Content\r\nContent-Length: 7\r\n\r\ndefghij") as srv:
        r = run("wget", "-q", "-c", f"{srv.url}/f", cwd=tmp_path)
        assert r.status == 1
        assert (tmp_path / "f").read_bytes() == b"abc"
        r = run("wget", "-q", "-c", f"{srv.url}/f", cwd=tmp_path)
        assert r.status == 0, r.stderr
        assert "Range: bytes=3-\r\n" in srv.requests[1]
    assert (tmp_path / "f").read_bytes() == b"abcdefghij"
    with ScriptedHttp(cut) as srv:
        r = run("wget", "-O", "-", f"{srv.url}/f")
    assert (r.status, r.out) == (1, b"abc")


# ------------------------------------------------------------ bad input


def test_command_line_and_local_failures(run, tmp_path):
    closed = free_port()
    with ScriptedHttp(OK_HELLO) as srv:
        cases = [
            ([], None),
            (["http://a/", "http://b/"], None),
            (["https://x/"], "wget: not an http or ftp url: https://x/\n"),
            ([f"http://{HOST}:99999/"], f"wget: bad port in url: http://{HOST}:99999/\n"),
            (["http:///x"], "wget: no host in url: http:///x\n"),
            (["http://no-such-host.invalid/x"], "wget: no-such-host.invalid: "),
            ([f"http://{HOST}:{closed}/x"], f"wget: Unable to connect to remote host ({HOST}): Connection refused\n"),
            (["-P", "no/such/dir", f"{srv.url}/x"], "wget: no/such/dir/x: No such file or directory\n"),
            (["-O", "/dev/full", f"{srv.url}/x"], "wget: write error: No space left on device\n"),
            (["--header", "X: " + "h" * 1019, f"{srv.url}/x"], "wget: extra_headers buffer too small(need 2)\n"),
        ]
        for args, message in cases:
            r = run("wget", "-q", *args, cwd=tmp_path, env={"RES_OPTIONS": "timeout:1 attempts:1"})
            assert r.status == 1, args
            if message is None:
                assert "Usage: wget" in r.stderr, args
            else:
                assert r.stderr.startswith(message), (args, r.stderr)
    assert no_files(tmp_path)
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode)  # a failed output that is no file stays


# ------------------------------------------------------------------- FTP


@pytest.mark.parametrize("userinfo, name", [("", "f.bin"), ("alice:secret@", "f.bin"), ("", "one"), ("", "empty")])
def test_ftp_download(run, ftp, tmp_path, userinfo, name):
    root, port = ftp
    r = run("wget", f"ftp://{userinfo}{HOST}:{port}/{name}", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / name).read_bytes() == (root / name).read_bytes()
    assert (tmp_path / name).read_bytes() == curl(f"ftp://{userinfo}{HOST}:{port}/{name}")


def test_ftp_resume_with_rest(run, ftp, tmp_path):
    root, port = ftp
    whole = (root / "f.bin").read_bytes()
    (tmp_path / "f.bin").write_bytes(whole[:77777])
    r = run("wget", "-q", "-c", "--passive-ftp", f"ftp://{HOST}:{port}/f.bin", cwd=tmp_path)
    assert r.status == 0, r.stderr
    assert (tmp_path / "f.bin").read_bytes() == whole


@pytest.mark.parametrize("url, message", [
    ("ftp://{host}:{port}/missing", "wget: RETR: "),
    ("ftp://alice:wrong@{host}:{port}/f.bin", "wget: ftp login: "),
])
def test_ftp_failures(run, ftp, tmp_path, url, message):
    r = run("wget", "-q", url.format(host=HOST, port=ftp[1]), cwd=tmp_path)
    assert r.status == 1
    assert r.stderr.startswith(message), r.stderr
    assert no_files(tmp_path)


@pytest.mark.parametrize("replies, data, message", [
    # multi-line replies whose inner lines look like codes, and a SIZE to check the data against
    ({"": "220-hello\r\n230 not the end\r\n220 ready\r\n", "USER": "331-more\r\n331 pass\r\n",
      "PASS": "230 in\r\n", "SIZE": "213 5\r\n"}, b"hello", None),
    ({"USER": "150 out of order\r\n"}, b"", "ftp login: out of order"),
    ({"": "421 go away\r\n"}, b"", "go away"),
    ({"USER": "230 in\r\n", "SIZE": "213 12x\r\n"}, b"", "SIZE value is garbage"),
    ({"USER": "230 in\r\n", "PASV": "227 no numbers\r\n"}, b"", "PASV: no numbers"),
    ({"USER": "230 in\r\n", "SIZE": "213 10\r\n"}, b"short", "connection closed after 5 of 10 bytes"),
    ({"USER": "230 in\r\n", "after": "426 aborted\r\n"}, b"data", "ftp error: aborted"),
])
def test_ftp_scripted_replies(run, tmp_path, replies, data, message):
    with ScriptedFtp(replies, data) as srv:
        r = run("wget", "-q", f"ftp://{HOST}:{srv.port}/dir/f", cwd=tmp_path)
    if message is None:
        assert r.status == 0, r.stderr
        assert (tmp_path / "f").read_bytes() == data
        assert srv.commands[:6] == ["USER anonymous", "PASS nobody7@", "CDUP", "TYPE I", "SIZE /dir/f", "PASV"]
        assert srv.commands[6:] == ["RETR /dir/f", "QUIT"]
    else:
        assert r.status == 1
        assert r.stderr == f"wget: {message}\n"
        assert no_files(tmp_path)


# ---------------------------------------------------------------- ftpget


def test_ftpget(run, ftp, tmp_path):
    root, port = ftp
    whole = (root / "f.bin").read_bytes()
    r = run("ftpget", "-P", str(port), HOST, "got", "f.bin", cwd=tmp_path)
    assert (r.status, r.out, r.err) == (0, b"", b"")
    assert (tmp_path / "got").read_bytes() == whole
    r = run("ftpget", "-v", "-u", "alice", "-p", "secret", "-P", str(port), HOST, "-", "one")
    assert (r.status, r.out) == (0, (root / "one").read_bytes())
    assert r.stderr.startswith("220") and "\n230 " in r.stderr and "\n226 " in r.stderr

    (tmp_path / "keep").write_text("local data\n")
    for args, message in [
        (["-P", str(port), HOST, "keep", "missing"], "ftpget: RETR: "),
        (["-u", "alice", "-p", "bad", "-P", str(port), HOST, "keep", "f.bin"], "ftpget: ftp login: "),
        (["-P", str(free_port()), HOST, "keep", "f.bin"], "ftpget: Unable to connect to remote host"),
        ([HOST, "keep"], "Usage: ftpget"),
        (["-P", "0", HOST, "keep", "f.bin"], "Usage: ftpget"),
    ]:
        r = run("ftpget", *args, cwd=tmp_path)
        assert r.status == 1, args
        assert message in r.stderr, (args, r.stderr)
    assert (tmp_path / "keep").read_text() == "local data\n"


def test_ftpget_cut_short_leaves_no_file(run, tmp_path):
    with ScriptedFtp({"USER": "230 in\r\n", "SIZE": "213 10\r\n"}, b"short") as srv:
        r = run("ftpget", "-P", str(srv.port), HOST, "out", "f", cwd=tmp_path)
    assert (r.status, r.stderr) == (1, "ftpget: connection closed after 5 of 10 bytes\n")
    assert srv.commands == ["USER anonymous", "TYPE I", "SIZE f", "PASV", "RETR f"]
    assert no_files(tmp_path)


# ----------------------------------------------------------- progress bar


def slow_body(conn, head):
    # 2 s in all: the bar is drawn at the start, at least once a second
    # later, and at the end
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n")
    for _ in range(4):
        conn.sendall(b"x" * 750)
        time.sleep(0.5)


@pytest.mark.parametrize("columns", [50, 100])
def test_progress_bar_on_a_terminal(bindir, tmp_path, columns):
    master, slave = open_pty(columns, 24)
    with ScriptedHttp(slow_body) as srv:
        proc = subprocess.Popen([str(bindir / "wget"), "-O", "f.bin", f"{srv.url}/x"], cwd=tmp_path,
                                stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                                env={k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        os.close(slave)
        out = PtyReader(master).read_to_end()
        assert proc.wait(30) == 0
    os.close(master)
    text = out.decode()
    assert text.endswith("\r\n")
    lines = text[:-2].split("\r")[1:]
    assert len(lines) >= 3
    bar = columns - 51
    for line in lines:
        assert line.startswith("f.bin                ")
        # a bar fills the line up to the last column; without one it is 48 wide
        assert len(line) == (columns - 1 if bar > 0 else 48), repr(line)
    assert lines[0][21:26] == "  0% "
    last = lines[-1]
    assert last[21:26] == "100% "
    if bar > 0:
        assert last[26:26 + bar + 2] == "|" + "*" * bar + "|"
    else:
        assert "|" not in last
    assert last[-22:-12] == "  3000    " and last.endswith(" ETA")
