"""Servers for the wget and ftpget tests, each on a free loopback port and
stopped when its test ends: lighttpd, tinyproxy and pyftpdlib from
Debian, and scripted HTTP and FTP servers for the answers no real server
gives (bodies cut short, garbage, stalls)."""
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time
from contextlib import contextmanager

HOST = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what, timeout=10):
    """Waits until proc accepts on port; a process that died (a port taken
    between free_port and its bind) raises OSError."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise OSError(f"{what} exited with {proc.returncode}")
        try:
            socket.create_connection((HOST, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise OSError(f"{what} does not listen on {port}")


@contextmanager
def server_process(what, make_command, attempts=3):
    """Starts make_command(port) on a fresh free port until one binds (a
    port can be taken by another test between the choice and the bind)."""
    for attempt in range(attempts):
        port = free_port()
        proc = subprocess.Popen(make_command(port), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_listening(port, proc, what)
            break
        except OSError:
            proc.kill()
            err = proc.communicate()[1].decode(errors="replace")
            if attempt == attempts - 1:
                raise OSError(f"{what} did not start: {err}")
    try:
        yield port
    finally:
        proc.kill()
        proc.wait()
        proc.stderr.close()


CHUNK_CGI = """\
#!/usr/bin/python3
# Streams its parts with pauses, so the server sends them as chunks.
import sys, time
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\n")
sys.stdout.flush()
for i in range(4):
    sys.stdout.write("part %d " % i + "x" * 1000 * i + "\\n")
    sys.stdout.flush()
    time.sleep(0.05)
"""

ERROR_CGI = """\
#!/usr/bin/python3
print("Status: 500 Internal Server Error")
print("Content-Type: text/plain")
print()
print("broken")
"""


class Lighttpd:
    """lighttpd serving root/www: CGI scripts (chunked.cgi streams, error.cgi
    answers 500), redirections /rN/x -> /r(N-1)/x -> ... -> /x, basic
    authentication under /private/ (user "user", password "pass"), and a
    virtual host "localhost:PORT" with a root of its own (root/vhost)."""

    def __init__(self, root):
        self.root = root
        self.www = root / "www"
        self.vhost = root / "vhost"
        for d in (self.www, self.vhost, self.www / "private"):
            d.mkdir(parents=True, exist_ok=True)
        for name, text in (("chunked.cgi", CHUNK_CGI), ("error.cgi", ERROR_CGI)):
            (self.www / name).write_text(text)
            os.chmod(self.www / name, 0o755)
        (root / "users").write_text("user:pass\n")

    def config(self, port):
        redirects = ", ".join(f'"^/r{n}/(.*)$" => "/{"r%d/" % (n - 1) if n > 1 else ""}$1"' for n in range(1, 6))
        text = textwrap.dedent(f"""\
            server.document-root = "{self.www}"
            server.port = {port}
            server.bind = "{HOST}"
            server.modules = ("mod_auth", "mod_authn_file", "mod_redirect", "mod_cgi")
            server.errorlog = "{self.root}/error.log"
            server.stream-response-body = 2
            index-file.names = ("index.html")
            cgi.assign = (".cgi" => "")
            url.redirect = ({redirects})
            auth.backend = "plain"
            auth.backend.plain.userfile = "{self.root}/users"
            auth.require = ("/private/" => ("method" => "basic", "realm" => "test", "require" => "valid-user"))
            $HTTP["host"] == "localhost:{port}" {{
                server.document-root = "{self.vhost}"
            }}
            """)
        path = self.root / f"lighttpd-{port}.conf"
        path.write_text(text)
        return path

    @contextmanager
    def running(self):
        with server_process("lighttpd", lambda port: ["lighttpd", "-D", "-f", str(self.config(port))]) as port:
            self.port = port
            self.url = f"http://{HOST}:{port}"
            yield self


@contextmanager
def tinyproxy(root):
    """tinyproxy on loopback; yields (port, path of its log)."""
    log = root / "tinyproxy.log"

    def command(port):
        conf = root / f"tinyproxy-{port}.conf"
        conf.write_text(f"Port {port}\nListen {HOST}\nTimeout 30\nAllow {HOST}\n"
                        f"MaxClients 10\nLogLevel Info\nLogFile \"{log}\"\n")
        return ["tinyproxy", "-d", "-c", str(conf)]

    with server_process("tinyproxy", command) as port:
        yield port, log


FTP_SERVER = """\
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.CRITICAL)
root = sys.argv[1]
auth = DummyAuthorizer()
auth.add_anonymous(root)
auth.add_user("alice", "secret", root, perm="elr")
FTPHandler.authorizer = auth
FTPHandler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1], flush=True)
server.serve_forever()
"""


@contextmanager
def pyftpd(root):
    """pyftpdlib serving root to anonymous and to alice (password secret);
    yields its port."""
    proc = subprocess.Popen([sys.executable, "-c", FTP_SERVER, str(root)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(proc.stdout.readline())
        wait_listening(port, proc, "pyftpdlib")
        yield port
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


def read_head(conn):
    """The request head (up to the empty line), or what came before the end."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


class ScriptedHttp(threading.Thread):
    """Answers the n-th connection with answers[n] (the last one repeats):
    bytes sent as they are, or a function of (connection, request head)
    that does the talking. Every request head is kept in requests."""

    def __init__(self, *answers):
        super().__init__(daemon=True)
        self.answers = answers
        self.requests = []
        self.done = threading.Event()
        self.listener = socket.create_server((HOST, 0))
        self.port = self.listener.getsockname()[1]
        self.url = f"http://{HOST}:{self.port}"

    def run(self):
        self.listener.settimeout(0.2)
        while not self.done.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(10)
                try:
                    head = read_head(conn)
                    self.requests.append(head.decode(errors="replace"))
                    answer = self.answers[min(len(self.requests), len(self.answers)) - 1]
                    if callable(answer):
                        answer(conn, head)
                    else:
                        conn.sendall(answer)
                except OSError:
                    pass

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.join(10)
        self.listener.close()


class ScriptedFtp(threading.Thread):
    """An FTP server that answers each command word from replies (texts
    with their CR LF, multi-line ones included; "" is the greeting),
    "200 ok" otherwise. PASV opens a data port; RETR, unless scripted,
    sends data on it and then the final reply (replies["after"], default
    226). Every command line is kept in commands."""

    def __init__(self, replies, data=b""):
        super().__init__(daemon=True)
        self.replies = replies
        self.data = data
        self.commands = []
        self.listener = socket.create_server((HOST, 0))
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.data_listener = None

    def run(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            send = lambda text: conn.sendall(text.encode())
            send(self.replies.get("", "220 ready\r\n"))
            for line in conn.makefile("rb"):
                line = line.decode().rstrip("\r\n")
                self.commands.append(line)
                word = line.split(" ")[0].upper()
                if word in self.replies:
                    send(self.replies[word])
                elif word == "PASV":
                    self.data_listener = socket.create_server((HOST, 0))
                    p = self.data_listener.getsockname()[1]
                    send(f"227 Entering Passive Mode (127,0,0,1,{p >> 8},{p & 255})\r\n")
                elif word == "RETR":
                    send("150 sending\r\n")
                    self.data_listener.settimeout(10)
                    data_conn, _ = self.data_listener.accept()
                    with data_conn:
                        data_conn.sendall(self.data)
                    send(self.replies.get("after", "226 done\r\n"))
                elif word == "QUIT":
                    send("221 bye\r\n")
                    return
                else:
                    send("200 ok\r\n")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        if self.data_listener:
            self.data_listener.close()
        self.join(10)
