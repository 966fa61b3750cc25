"""A local update server for the real binary: HTTPS with a CA made at test time, a
minisign key made at test time, and the test build's update seams.

Seams of the test build (src/update/config.cpp):
  BRENVIK_TEST_UPDATE_URL        the version manifest URL
  BRENVIK_TEST_UPDATE_PUBKEY     Base64 of a minisign public-key file (the trusted key)
  BRENVIK_TEST_UPDATE_CA         a PEM file: the only TLS roots the update client trusts
  BRENVIK_TEST_UPDATE_DELAYS_MS  "first,period" of the periodic check
  BRENVIK_TEST_UPDATE_TIMEOUTS_MS "request,download": the manifest and release
                                 requests' time-out (20 s) and the download's (900 s)

Typical use:

    server = UpdateServer(tmp_path)
    server.publish("1.0.3", package_bytes)
    app = start_app(desktop, env=server.env())
"""
from __future__ import annotations

import base64
import hashlib
import json
import os
import shutil
import signal
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness import BIN, quiet_window, scaled


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class MinisignKey:
    """An Ed25519 key in minisign's formats, signing with openssl."""

    def __init__(self, folder: Path, key_id: bytes = b"\x21\x43\x65\x87\xa9\xcb\xed\x0f"):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.pem = self.folder / "ed25519.pem"
        _openssl("genpkey", "-algorithm", "ed25519", "-out", str(self.pem), cwd=self.folder)
        der = subprocess.run(["openssl", "pkey", "-in", str(self.pem), "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        self.public = der[-32:]
        self.key_id = key_id

    def _sign(self, message: bytes) -> bytes:
        msg = self.folder / "msg.bin"
        msg.write_bytes(message)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(self.pem),
                               "-in", str(msg)], check=True, capture_output=True).stdout

    def public_key_b64(self) -> str:
        line = base64.b64encode(b"Ed" + self.key_id + self.public).decode()
        text = f"untrusted comment: minisign public key {self.key_id[::-1].hex().upper()}\n{line}\n"
        return base64.b64encode(text.encode()).decode()

    def signature_b64(self, data: bytes, version: str | None, comment: str | None = None) -> str:
        """Base64 of a prehashed (BLAKE2b-512) minisign signature file over `data`,
        whose trusted comment names `version` as the updater requires (or, given,
        is `comment` as it stands)."""
        if comment is None:
            comment = "timestamp:1700000000\tfile:brenvik"
            if version is not None:
                comment += f"\tversion:{version}"
        sig = self._sign(hashlib.blake2b(data, digest_size=64).digest())
        glob = self._sign(sig + comment.encode())
        text = ("untrusted comment: signature from minisign secret key\n"
                + base64.b64encode(b"ED" + self.key_id + sig).decode() + "\n"
                + "trusted comment: " + comment + "\n"
                + base64.b64encode(glob).decode() + "\n")
        return base64.b64encode(text.encode()).decode()


def make_tls(folder: Path):
    """A CA and a server certificate for 127.0.0.1 signed by it: (ca.pem, cert, key)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Brenvik test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
             cwd=folder)
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    (folder / "ext.cnf").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf", cwd=folder)
    return folder / "ca.pem", folder / "server.pem", folder / "server.key"


class Stream:
    """A route's body made while it is sent, never held whole: `chunks` (an iterable
    of bytes) with `delay` seconds before each, then the connection closes. Without
    `length` the body runs to the close. `sent` counts the bytes that went out."""

    def __init__(self, chunks, delay=0.0, length: int | None = None, headers=None):
        self.chunks, self.delay, self.length, self.headers = chunks, delay, length, headers or {}
        self.sent = 0


def huge_manifest(size=100 * 1024 * 1024, announce=False) -> Stream:
    """A release description of `size` bytes (a valid start, then an endless notes
    text), made as it is sent; `size` is its size, `length` only if announced."""
    head = b'{"version": "1.0.3", "notes": "'
    step = 64 * 1024

    def chunks():
        yield head
        for _ in range((size - len(head)) // step):
            yield b"x" * step

    s = Stream(chunks(), length=size if announce else None)
    s.size = size
    return s


def huge_package(size: int, announce=False) -> Stream:
    """A package of `size` zero bytes made as it is sent (announced only if asked)."""
    step = 256 * 1024

    def chunks():
        for _ in range(size // step):
            yield bytes(step)

    s = Stream(chunks(), length=size if announce else None)
    s.size = size
    return s


class UpdateServer:
    """HTTPS on 127.0.0.1 (plain HTTP with tls=False): "/version.json" and "/brenvik"
    by default, any route replaceable, a route's body a `Stream` too; every request is
    recorded as (path, headers)."""

    def __init__(self, tmp: Path, tls=True):
        self.dir = Path(tmp) / ("update-server" if tls else "update-server-plain")
        self.tls = tls
        if tls:
            self.ca, cert, key = make_tls(self.dir / "tls")
        self.key = MinisignKey(self.dir / "key")
        self.routes: dict[str, tuple[int, dict, bytes | Stream]] = {}
        self.requests: list[tuple[str, dict]] = []
        self._lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                with server._lock:
                    server.requests.append((self.path, dict(self.headers)))
                    status, headers, body = server.routes.get(self.path, (404, {}, b"not here"))
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if isinstance(body, Stream):
                    self._stream(body)
                    return
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def _stream(self, stream: Stream):
                import time

                for k, v in stream.headers.items():
                    self.send_header(k, v)
                if stream.length is not None:
                    self.send_header("Content-Length", str(stream.length))
                self.send_header("Connection", "close")
                self.close_connection = True
                try:
                    self.end_headers()
                    self.wfile.flush()
                    for chunk in stream.chunks:
                        if stream.delay:
                            time.sleep(stream.delay)
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        with server._lock:
                            stream.sent += len(chunk)
                except OSError:  # the client went away (or TLS said so)
                    pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path="/version.json") -> str:
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}{path}"

    def route(self, path: str, body: bytes | str | dict | Stream, status=200, headers=None):
        if isinstance(body, dict):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        with self._lock:
            self.routes[path] = (status, headers or {}, body)

    def redirect(self, path: str, location: str, status=302):
        self.route(path, b"", status=status, headers={"Location": location})

    def manifest(self, version: str, package: bytes | None = None, signature: str | None = None) -> dict:
        """A release description naming `version`, with this platform's package
        signed as that version unless `signature` is given."""
        m = {"version": version, "notes": "Test release", "pub_date": "2026-12-01T00:00:00Z"}
        if package is not None:
            sig = signature if signature is not None else self.key.signature_b64(package, version)
            m["platforms"] = {"linux-x86_64": {"url": self.url("/brenvik"), "signature": sig}}
        return m

    def publish(self, version: str, package: bytes | None = None, signature: str | None = None):
        self.route("/version.json", self.manifest(version, package, signature))
        if package is not None:
            self.route("/brenvik", package, headers={"Content-Type": "application/octet-stream"})

    def requested(self, path="/version.json") -> list[dict]:
        with self._lock:
            return [h for p, h in self.requests if p == path]

    def env(self, **extra) -> dict:
        assert self.tls, "the program only trusts the HTTPS server"
        e = {
            "BRENVIK_TEST_UPDATE_URL": self.url(),
            "BRENVIK_TEST_UPDATE_PUBKEY": self.key.public_key_b64(),
            "BRENVIK_TEST_UPDATE_CA": str(self.ca),
            # No background check unless a test asks for one.
            "BRENVIK_TEST_UPDATE_DELAYS_MS": "3600000,3600000",
        }
        e.update(extra)
        return e

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def program_copy(folder: Path) -> Path:
    """A copy of the test build's program that an install may replace, with the
    web-process extension beside it where the shell looks for it."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    exe = folder / "brenvik"
    shutil.copy2(BIN, exe)
    os.symlink(Path(BIN).parent / "webext", folder / "webext")
    return exe


def statuses(events: list[dict]) -> list[dict]:
    """The "update:status" payloads among emitted events, in order."""
    return [e["payload"] for e in events if e["event"] == "update:status"]


def collect_statuses(app, count: int, timeout=10.0) -> list[dict]:
    """The "update:status" payloads emitted from now on, once at least `count` have
    arrived (events are posted to the UI thread, so they may trail an answer), plus
    any that follow within a short grace period."""
    import time

    got: list[dict] = []
    deadline = time.monotonic() + scaled(timeout)
    while len(got) < count and time.monotonic() < deadline:
        got += statuses(app.control.emitted())
        time.sleep(0.05)
    quiet_window(0.3)
    return got + statuses(app.control.emitted())


def end_restarted(app, group: int) -> None:
    """Closes the control socket and ends the program's process group: a program
    restarted by an install stays in the group the test started."""
    app.control.close()
    try:
        os.killpg(group, signal.SIGTERM)
    except ProcessLookupError:
        pass


def answers(app) -> bool:
    """Whether the program (restarted after an install) answers on its control
    socket; a closed socket is dropped so the next try connects afresh."""
    try:
        app.control.invoke("main", "update_status")
        return True
    except OSError:
        app.control.close()
        return False
