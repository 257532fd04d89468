"""A scriptable HTTP(S) server for tests ("target") that records every request as it arrived.

It listens on 127.0.0.1 on a free port, answers each request on its own thread, and keeps every
request: method, request target, header lines in order with their original case, and the body,
both decoded and as the raw bytes read from the socket.

As a program:  python3 target.py [--tls CERT KEY] [--stop-on-stdin-eof] [--stop-on-output-removed]
    prints the chosen port as its first line on standard output, then serves until killed (or,
    with --stop-on-stdin-eof, until its standard input is closed; with --stop-on-output-removed,
    until the file its standard output goes to is removed, or ten minutes have passed).

From Python:
    with Target() as t:                       # Target(tls=(cert, key)) for HTTPS
        urllib.request.urlopen(t.url("/status/204"))
        t.requests()[0].header("User-Agent")
        t.script("/api/teams", status=500, body='{"message": "down"}')
        t.script("/odd", raw=b"HTTP/1.1 200 OK\r\nContent-Length: 3, 5\r\n\r\nhello")
        t.reset()

Control endpoints (never recorded):
    GET  /__log        recorded requests as a JSON list of objects with "method", "target",
                       "path", "headers" ([name, value] pairs), "body" (UTF-8, lossy),
                       "body_b64", "chunked", "proxied" and "peer_port"
    GET  /__log.raw    every recorded request as "<length> <client port>\\r\\n" followed by
                       <length> bytes exactly as read from the socket (request line, header
                       lines, body)
    POST /__reset      forgets recorded requests and scripts
    POST /__script     JSON {"path": "/p", "method": "GET" (optional), plus the reply fields
                       below}. Scripted replies for a path are used in the order set; the last
                       one keeps answering.

Reply fields (JSON for /__script, query parameters for /respond):
    status        status code (200)
    location      a Location field
    headers       [[name, value], ...] in JSON; in a query, header=Name:Value, repeatable
    body          body text
    gzip          1/true: gzip the body when the request accepts gzip
    repeat        the body is that many copies of the body text (1): a large body from a short
                  request; with gzip, a small answer that inflates to all of it
    endless       1/true: the body text over and over (gzipped as one endless stream with
                  gzip) in chunks, until the client goes away
    delay_ms      wait before answering (query: delay)
    body_delay_ms send the header block, then wait before the body (query: body_delay)
    early_hints   1/true: send an interim 103 response with a Link field first
    gather        hold the answer until that many requests for the path (its query aside) have
                  arrived since the last reset, this one included: proof that they were in
                  flight together. When they have not after gather_ms (10000), the answer is a
                  500 with body "not gathered" instead
    raw           bytes sent as the whole answer, exactly as given (status line, header
                  block, body, nothing added), after which the connection is closed; the other
                  fields but delay_ms are then ignored. In JSON a string whose characters
                  U+0000..U+00FF stand for the bytes, in a query percent-encoded bytes, from
                  Python bytes

Path conventions (any method):
    /status/<code>     that status, empty body
    /redirect/<n>      n > 0: redirect to redirect/<n-1>, the query string kept; the Location
                       is relative unless abs=1 (then absolute, to host=<name> when given,
                       same port); code=<status> picks the redirect status (302).
                       n == 0: 200 with body "done"
    /respond?...       the reply the query describes (fields above); also .../respond under
                       any folder, for relative redirects
    /cookies           three Set-Cookie fields in mixed case with another field between
    /peer              200 with the client's port as the body: equal on a reused connection
    anything else      200 with body "ok"

A request whose target is in absolute form ("GET http://localhost:8080/x HTTP/1.1") is taken as
meant for a forward proxy: it is recorded with proxied set, then passed on to its (loopback only)
destination, and the destination's answer is passed back. Names under the reserved domains
.example and .invalid stand for 127.0.0.1 there, so tests can use names that never reach a real
network.
"""

import base64
import gzip
import http.client
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from dataclasses import dataclass, field

CONTROL_PREFIX = "/__"
LOOPBACK_NAMES = {"127.0.0.1", "localhost", "::1"}
STAND_IN_DOMAINS = (".example", ".invalid")
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization",
              "proxy-authenticate", "te", "trailer", "transfer-encoding", "upgrade"}


@dataclass
class Recorded:
    method: str
    target: str                 # as in the request line: "/p?q", or absolute when proxied
    path: str                   # the target without scheme and authority
    headers: list               # [(name, value)] in arrival order, names as sent
    body: bytes                 # de-chunked when sent in chunks
    raw: bytes                  # everything read from the socket for this request
    chunked: bool = False
    proxied: bool = False
    peer_port: int = 0          # the client's port: equal on a reused connection
    arrived: float = field(default_factory=time.monotonic)  # when its head had been read

    def header(self, name):
        """The first value of a header field (name matched ignoring case), or None."""
        return next((v for n, v in self.headers if n.lower() == name.lower()), None)

    def header_names(self):
        return [n for n, _ in self.headers]

    def to_json(self):
        return {"method": self.method, "target": self.target, "path": self.path,
                "headers": [list(h) for h in self.headers],
                "body": self.body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(self.body).decode("ascii"),
                "chunked": self.chunked, "proxied": self.proxied, "peer_port": self.peer_port}


@dataclass
class Reply:
    status: int = 200
    headers: list = field(default_factory=list)
    body: bytes = b""
    gzip: bool = False
    repeat: int = 1
    endless: bool = False
    delay_ms: int = 0
    body_delay_ms: int = 0
    early_hints: bool = False
    gather: int = 0
    gather_ms: int = 10000
    raw: bytes = None

    @classmethod
    def from_json(cls, fields):
        headers = [(n, v) for n, v in fields.get("headers", [])]
        if fields.get("location") is not None:
            headers.append(("Location", fields["location"]))
        return cls(status=int(fields.get("status", 200)), headers=headers,
                   body=fields.get("body", "").encode("utf-8"), gzip=bool(fields.get("gzip")),
                   repeat=int(fields.get("repeat", 1)), endless=bool(fields.get("endless")),
                   delay_ms=int(fields.get("delay_ms", 0)),
                   body_delay_ms=int(fields.get("body_delay_ms", 0)),
                   early_hints=bool(fields.get("early_hints")),
                   gather=int(fields.get("gather", 0)),
                   gather_ms=int(fields.get("gather_ms", 10000)),
                   raw=_raw_bytes(fields.get("raw")))

    @classmethod
    def from_query(cls, query):
        q = urllib.parse.parse_qs(query, keep_blank_values=True)
        one = lambda key, default="": q.get(key, [default])[-1]
        headers = [tuple(h.split(":", 1)) for h in q.get("header", []) if ":" in h]
        if "location" in q:
            headers.append(("Location", one("location")))
        return cls(status=int(one("status", "200")), headers=headers,
                   body=one("body").encode("utf-8"), gzip=one("gzip") in ("1", "true"),
                   repeat=int(one("repeat", "1")), endless=one("endless") in ("1", "true"),
                   delay_ms=int(one("delay", "0")), body_delay_ms=int(one("body_delay", "0")),
                   early_hints=one("early_hints") in ("1", "true"),
                   gather=int(one("gather", "0")), gather_ms=int(one("gather_ms", "10000")),
                   raw=_raw_bytes(_query_bytes(query, "raw")))


def _raw_bytes(value):
    if value is None or isinstance(value, bytes):
        return value
    return value.encode("latin-1")


def _query_bytes(query, key):
    """The last value of key in a query string as bytes, percent escapes decoded byte for byte."""
    found = None
    for pair in query.split("&"):
        name, _, value = pair.partition("=")
        if name == key:
            found = urllib.parse.unquote_to_bytes(value.replace("+", " "))
    return found


class _ReadRecorder:
    """Stands in for the socket reader while the header block is parsed, keeping the bytes."""

    def __init__(self, reader):
        self.reader = reader
        self.data = bytearray()

    def readline(self, *args):
        line = self.reader.readline(*args)
        self.data += line
        return line

    def read(self, *args):
        chunk = self.reader.read(*args)
        self.data += chunk
        return chunk


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"   # keeps connections open, so clients can reuse them
    disable_nagle_algorithm = True  # header block and body go out as separate writes

    def version_string(self):
        return "target"

    def setup(self):
        if self.server.tls_context is not None:
            self.request.settimeout(10)
            self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        super().setup()

    def log_message(self, format, *args):
        pass

    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
            if not self.raw_requestline:
                self.close_connection = True
                return
            recorder = _ReadRecorder(self.rfile)
            real_rfile, self.rfile = self.rfile, recorder
            try:
                ok = self.parse_request()
            finally:
                self.rfile = real_rfile
            if not ok:
                return
            self._dispatch(bytes(self.raw_requestline) + bytes(recorder.data))
            self.wfile.flush()
        except (ConnectionError, TimeoutError, ssl.SSLError):
            self.close_connection = True

    # -- reading --------------------------------------------------------------------------

    def _read_body(self):
        """Returns (body, wire bytes, chunked)."""
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            recorder = _ReadRecorder(self.rfile)
            body = bytearray()
            while True:
                size = int(recorder.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while recorder.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                body += recorder.read(size)
                recorder.readline()
            return bytes(body), bytes(recorder.data), True
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        return body, body, False

    # -- answering ------------------------------------------------------------------------

    def _dispatch(self, head):
        body, wire, chunked = self._read_body()
        target = self.path
        proxied = target.startswith(("http://", "https://"))
        path = target
        if proxied:
            parts = urllib.parse.urlsplit(target)
            path = parts.path + ("?" + parts.query if parts.query else "")
        if path.startswith(CONTROL_PREFIX) and not proxied:
            return self._control(path, body)
        headers = []
        for line in head.split(b"\r\n")[1:]:
            if line:
                name, _, value = line.decode("latin-1").partition(":")
                headers.append((name, value.strip(" \t")))
        self.server.target.record(Recorded(
            method=self.command, target=target, path=path, headers=headers, body=body,
            raw=head + wire, chunked=chunked, proxied=proxied,
            peer_port=self.client_address[1]))
        if proxied:
            return self._proxy(target, body)
        reply = self._reply_for(path)
        if reply.gather and not self.server.target.gather(path.partition("?")[0], reply.gather,
                                                          reply.gather_ms / 1000):
            reply = Reply(status=500, body=b"not gathered")
        self._send(reply)

    def _reply_for(self, target):
        path, _, query = target.partition("?")
        scripted = self.server.target.scripted(self.command, path)
        if scripted is not None:
            return scripted
        segments = path.strip("/").split("/")
        if segments[0] == "status" and len(segments) == 2 and segments[1].isdigit():
            return Reply(status=int(segments[1]))
        if segments[0] == "redirect" and len(segments) == 2 and segments[1].isdigit():
            return self._redirect(int(segments[1]), query)
        if path.endswith("/respond"):
            return Reply.from_query(query)
        if path == "/peer":
            return Reply(body=str(self.client_address[1]).encode("ascii"))
        if path == "/cookies":
            return Reply(headers=[("Set-Cookie", "a=1"), ("X-Mid", "m"), ("set-cookie", "b=2"),
                                  ("SET-COOKIE", "c=3")], body=b"cookies")
        return Reply(body=b"ok")

    def _redirect(self, n, query):
        if n == 0:
            return Reply(body=b"done")
        q = urllib.parse.parse_qs(query)
        suffix = f"{n - 1}" + (f"?{query}" if query else "")
        location = suffix
        if q.get("abs", ["0"])[-1] == "1":
            scheme = "https" if self.server.tls_context is not None else "http"
            host = q.get("host", ["127.0.0.1"])[-1]
            location = f"{scheme}://{host}:{self.server.server_address[1]}/redirect/{suffix}"
        return Reply(status=int(q.get("code", ["302"])[-1]), headers=[("Location", location)],
                     body=b"moved")

    def _send(self, reply):
        if reply.delay_ms:
            time.sleep(reply.delay_ms / 1000)
        if reply.raw is not None:
            # Whatever framing the bytes claim, the answer ends where they end.
            self.wfile.write(reply.raw)
            self.wfile.flush()
            self.close_connection = True
            return
        body = reply.body * reply.repeat
        encoding = None
        accepts = (self.headers.get("Accept-Encoding") or "").lower()
        if reply.gzip and "gzip" in accepts:
            encoding = "gzip"
            if not reply.endless:
                body = gzip.compress(body)
        if reply.endless:
            return self._send_endless(reply, encoding)
        if reply.early_hints:
            self.send_response_only(103)
            self.send_header("Link", "</hint.css>; rel=preload")
            self.end_headers()
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        no_body = self.command == "HEAD" or reply.status in (204, 304) or reply.status < 200
        if reply.status not in (204, 304) and reply.status >= 200:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if reply.body_delay_ms:
            self.wfile.flush()
            time.sleep(reply.body_delay_ms / 1000)
        if not no_body:
            self.wfile.write(body)

    def _send_endless(self, reply, encoding):
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        coder = zlib.compressobj(wbits=31) if encoding else None
        # A megabyte at a time when compressed: its few hundred bytes make a bomb.
        size = 1 << 20 if coder else 1 << 16
        piece = (reply.body or b"x") * max(1, size // max(1, len(reply.body)))
        # Ends when the client closes the connection: the write fails, and handle_one_request
        # takes the error for the end of the exchange.
        while True:
            data = coder.compress(piece) + coder.flush(zlib.Z_SYNC_FLUSH) if coder else piece
            if data:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

    def _control(self, path, body):
        target = self.server.target
        if path == "/__log" and self.command == "GET":
            out = json.dumps([r.to_json() for r in target.requests()]).encode("utf-8")
            return self._send(Reply(headers=[("Content-Type", "application/json")], body=out))
        if path == "/__log.raw" and self.command == "GET":
            out = b"".join(b"%d %d\r\n" % (len(r.raw), r.peer_port) + r.raw
                           for r in target.requests())
            return self._send(Reply(headers=[("Content-Type", "application/octet-stream")],
                                    body=out))
        if path == "/__reset" and self.command == "POST":
            target.reset()
            return self._send(Reply(status=204))
        if path == "/__script" and self.command == "POST":
            fields = json.loads(body or b"{}")
            target.add_script(fields.get("path", "/"), fields.get("method"), Reply.from_json(fields))
            return self._send(Reply(status=204))
        self._send(Reply(status=404, body=b"unknown control endpoint"))

    def _proxy(self, target, body):
        parts = urllib.parse.urlsplit(target)
        host = parts.hostname
        if host is not None and host.endswith(STAND_IN_DOMAINS):
            host = "127.0.0.1"
        if parts.scheme != "http" or host not in LOOPBACK_NAMES:
            return self._send(Reply(status=502, body=b"target proxies only to loopback http"))
        conn = http.client.HTTPConnection(host, parts.port or 80, timeout=30)
        try:
            path = (parts.path or "/") + ("?" + parts.query if parts.query else "")
            conn.putrequest(self.command, path, skip_host=True, skip_accept_encoding=True)
            for name, value in self.headers.items():
                if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                    conn.putheader(name, value)
            if body or self.command in ("POST", "PUT", "PATCH"):
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders(body or None)
            answer = conn.getresponse()
            data = answer.read()
            # Content-Length is set again for the relayed body, Server and Date by _send.
            own = HOP_BY_HOP | {"content-length", "server", "date"}
            headers = [(n, v) for n, v in answer.getheaders() if n.lower() not in own]
            self._send(Reply(status=answer.status, headers=headers, body=data))
        except OSError as e:
            self._send(Reply(status=502, body=str(e).encode("utf-8")))
        finally:
            conn.close()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients that open many connections at once (a folder run with --jobs) would otherwise
    # overflow the default backlog of 5 and wait a second for their connect to be retried.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # Clients that give up (timeouts, refused certificates) are part of the tests.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


class Target:
    """The server and its record. start() serves on a background thread; stop() ends it."""

    def __init__(self, tls=None):
        self._lock = threading.Lock()
        self._arrived = threading.Condition(self._lock)
        self._requests = []
        self._scripts = {}
        self._arrivals = {}
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.target = self
        self._server.tls_context = None
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
            context.set_alpn_protocols(["http/1.1"])
            self._server.tls_context = context
        self._thread = None

    @property
    def port(self):
        return self._server.server_address[1]

    def url(self, path="/", host="127.0.0.1"):
        scheme = "https" if self._server.tls_context is not None else "http"
        return f"{scheme}://{host}:{self.port}{path}"

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def serve_forever(self):
        self._server.serve_forever()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def record(self, request):
        with self._lock:
            self._requests.append(request)

    def requests(self):
        with self._lock:
            return list(self._requests)

    def reset(self):
        with self._lock:
            self._requests.clear()
            self._scripts.clear()
            self._arrivals.clear()

    def gather(self, path, count, timeout):
        """Counts a request for path; True once count of them have arrived, False when they
        have not within timeout seconds."""
        with self._arrived:
            self._arrivals[path] = self._arrivals.get(path, 0) + 1
            self._arrived.notify_all()
            return self._arrived.wait_for(lambda: self._arrivals.get(path, 0) >= count, timeout)

    def script(self, path, method=None, **reply):
        """Answers requests for path (and method, when given) with the reply described."""
        self.add_script(path, method, Reply.from_json(reply))

    def add_script(self, path, method, reply):
        with self._lock:
            self._scripts.setdefault((method, path), []).append(reply)

    def scripted(self, method, path):
        with self._lock:
            for key in ((method, path), (None, path)):
                queue = self._scripts.get(key)
                if queue:
                    return queue.pop(0) if len(queue) > 1 else queue[0]
        return None


USAGE = "usage: target.py [--tls CERT KEY] [--stop-on-stdin-eof] [--stop-on-output-removed]"


def _exit_on_eof():
    sys.stdin.buffer.read()
    os._exit(0)


def _exit_when_output_removed(lifetime=600):
    deadline = time.monotonic() + lifetime
    while os.fstat(sys.stdout.fileno()).st_nlink > 0 and time.monotonic() < deadline:
        time.sleep(0.1)
    os._exit(0)


def main(argv):
    tls = None
    watch_stdin = False
    watch_output = False
    while argv:
        if argv[0] == "--tls" and len(argv) >= 3:
            tls, argv = (argv[1], argv[2]), argv[3:]
        elif argv[0] == "--stop-on-stdin-eof":
            watch_stdin, argv = True, argv[1:]
        elif argv[0] == "--stop-on-output-removed":
            watch_output, argv = True, argv[1:]
        else:
            sys.exit(USAGE)
    target = Target(tls=tls)
    if watch_stdin:
        # A test that starts the server keeps its standard input open; when the test dies, even
        # without cleaning up, the server goes too.
        threading.Thread(target=_exit_on_eof, daemon=True).start()
    if watch_output:
        # Where no pipe can reach the server (a Windows test under Wine starts it with a file as
        # its standard output, and gets no handle to it), removing that file ends it; a test that
        # dies without removing it leaves it running for ten minutes at most.
        threading.Thread(target=_exit_when_output_removed, daemon=True).start()
    print(target.port, flush=True)
    try:
        target.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv[1:])
