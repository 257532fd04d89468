#!/usr/bin/env python3
"""A local stand-in for the hosted kelvast service, for end-to-end tests and the demo.

It serves the service's REST interface on 127.0.0.1 (plain HTTP, or HTTPS with a certificate
from testca), keeps users, teams, workspaces, saved requests and environments in memory, and
records every request it receives so tests can assert on exactly what the program sent.
Tests can also make any endpoint answer with a chosen status, body, delay or redirect.

    with StandIn(tls=make_ca(tmp)) as service:
        user = service.add_user("ada@example.com", "secret", "tok-ada")
        ws = service.add_workspace("Dev", user["id"])
        ... run the program against service.url ...
        assert service.requests_log()[-1].path == "/api/workspaces"

Run as a program it serves until SIGTERM or SIGINT; the first line on standard output is the
base address (and with --tls-dir the second is the CA certificate to trust).

Python 3 standard library only. Outgoing calls of /api/run go to loopback addresses only.
"""

import argparse
import base64
import copy
import http.client
import json
import os
import re
import secrets
import shlex
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

__all__ = ["StandIn", "LoggedRequest", "ApiError", "parse_collection", "parse_curl", "main"]


# ---------------------------------------------------------------------------------------------
# Records
# ---------------------------------------------------------------------------------------------

REQUEST_KEYS = ("_id", "workspace", "name", "url", "method", "requestCollection", "folderPath",
                "headers", "body", "bodyMode", "bodyType", "formData", "urlEncoded", "order")
ENVIRONMENT_KEYS = ("_id", "workspace", "name", "owner", "isPrivate", "sharedWith", "variables")
USER_KEYS = ("id", "email", "fullName", "isAdmin", "isBanned", "isEmailVerified")

# Any JSON value is allowed here; an object makes clients prove they hold it without a schema.
TOKEN_SCOPE = {"kind": "user", "permissions": ["read", "write"]}


class ApiError(Exception):
    """A failure answer: status code and the "message" of the error body."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _user_view(user):
    return {key: user[key] for key in USER_KEYS}


def _key_values(items, what):
    """Normalises [{key, value}] from JSON, or from (key, value) pairs and dicts when seeding."""
    if items is None:
        return []
    if isinstance(items, dict) and what == "seed":
        return [{"key": k, "value": v} for k, v in items.items()]
    if not isinstance(items, list):
        raise ApiError(400, f"{what} must be an array")
    result = []
    for item in items:
        if isinstance(item, (tuple, list)) and what == "seed":
            key, value = item
        elif isinstance(item, dict):
            key, value = item.get("key", ""), item.get("value", "")
            key = "" if key is None else key
            value = "" if value is None else value
        else:
            raise ApiError(400, f"{what} must hold objects with key and value")
        if not isinstance(key, str) or not isinstance(value, str):
            raise ApiError(400, f"{what} keys and values must be strings")
        result.append({"key": key, "value": value})
    return result


def _variable(item, what="variables"):
    if isinstance(item, (tuple, list)):
        item = dict(zip(("key", "value", "isSecret"), item))
    if not isinstance(item, dict):
        raise ApiError(400, f"{what} must hold objects")
    var = {
        "key": _str(item, "key"),
        "value": _str(item, "value"),
        "type": _str(item, "type", "text"),
        "isSecret": _bool(item, "isSecret"),
        "isRevealed": _bool(item, "isRevealed"),
    }
    return var


def _str(obj, key, default=""):
    value = obj.get(key)
    if value is None:
        return default
    if not isinstance(value, str):
        raise ApiError(400, f"{key} must be a string")
    return value


def _bool(obj, key):
    value = obj.get(key)
    if value is None:
        return False
    if not isinstance(value, bool):
        raise ApiError(400, f"{key} must be a boolean")
    return value


def _str_list(obj, key):
    value = obj.get(key)
    if value is None:
        return []
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise ApiError(400, f"{key} must be an array of strings")
    return list(value)


def _request_fields(body):
    """The client-supplied part of a Request record, every key present, lists as arrays."""
    return {
        "name": _str(body, "name"),
        "url": _str(body, "url"),
        "method": _str(body, "method"),
        "requestCollection": _str(body, "requestCollection"),
        "folderPath": _str_list(body, "folderPath"),
        "headers": _key_values(body.get("headers"), "headers"),
        "body": _str(body, "body"),
        "bodyMode": _str(body, "bodyMode"),
        "bodyType": _str(body, "bodyType"),
        "formData": _key_values(body.get("formData"), "formData"),
        "urlEncoded": _key_values(body.get("urlEncoded"), "urlEncoded"),
    }


def _now():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


# ---------------------------------------------------------------------------------------------
# Collection files and curl commands, the two import formats
# ---------------------------------------------------------------------------------------------

def parse_collection(data):
    """Reads a collection file in the common v2.1 collection JSON format.

    Returns (collection name, [request fields]) with folders flattened into folderPath.
    Raises ApiError(400) for anything that is not such a collection.
    """
    try:
        doc = json.loads(data.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError):
        raise ApiError(400, "Invalid collection file: not JSON")
    if not isinstance(doc, dict) or not isinstance(doc.get("info"), dict):
        raise ApiError(400, "Invalid collection file: info is missing")
    if not isinstance(doc.get("item"), list):
        raise ApiError(400, "Invalid collection file: item is missing")
    name = doc["info"].get("name")
    if not isinstance(name, str) or not name.strip():
        raise ApiError(400, "Invalid collection file: info.name is missing")
    requests = []
    _collect_items(doc["item"], [], requests)
    return name, requests


def _collect_items(items, folders, out):
    for item in items:
        if not isinstance(item, dict):
            raise ApiError(400, "Invalid collection file: item must hold objects")
        name = item.get("name") if isinstance(item.get("name"), str) else ""
        if isinstance(item.get("item"), list):
            _collect_items(item["item"], folders + [name], out)
        elif "request" in item:
            out.append(_collection_request(item["request"], name, folders))


def _collection_request(req, name, folders):
    if isinstance(req, str):
        req = {"url": req}
    if not isinstance(req, dict):
        raise ApiError(400, "Invalid collection file: request must be an object")
    url = req.get("url", "")
    if isinstance(url, dict):
        url = url.get("raw") or _url_from_parts(url)
    if not isinstance(url, str):
        raise ApiError(400, "Invalid collection file: request.url")
    headers = [h for h in (req.get("header") or []) if isinstance(h, dict) and not h.get("disabled")]
    record = {
        "name": name or url,
        "url": url,
        "method": (req.get("method") or "GET").upper(),
        "requestCollection": "",
        "folderPath": list(folders),
        "headers": _key_values(headers, "header"),
        "body": "",
        "bodyMode": "none",
        "bodyType": "json",
        "formData": [],
        "urlEncoded": [],
    }
    body = req.get("body")
    if isinstance(body, dict):
        mode = body.get("mode")
        if mode == "raw":
            record["bodyMode"] = "raw"
            record["body"] = body.get("raw") or ""
            language = (((body.get("options") or {}).get("raw") or {}).get("language"))
            record["bodyType"] = language if isinstance(language, str) and language else "text"
        elif mode == "urlencoded":
            fields = [f for f in body.get("urlencoded") or [] if not f.get("disabled")]
            record["bodyMode"] = "x-www-form-urlencoded"
            record["urlEncoded"] = _key_values(fields, "urlencoded")
        elif mode == "formdata":
            fields = [{"key": f.get("key", ""), "value": f.get("value", "") if f.get("type") != "file" else ""}
                      for f in body.get("formdata") or [] if not f.get("disabled")]
            record["bodyMode"] = "form-data"
            record["formData"] = _key_values(fields, "formdata")
    return record


def _url_from_parts(url):
    host = url.get("host") or []
    path = url.get("path") or []
    host = ".".join(host) if isinstance(host, list) else str(host)
    path = "/".join(p if isinstance(p, str) else "" for p in path) if isinstance(path, list) else str(path)
    text = (url.get("protocol") + "://" if url.get("protocol") else "") + host
    if url.get("port"):
        text += ":" + str(url["port"])
    return text + ("/" + path if path else "")


# Options of curl that take a value but mean nothing for a saved request; their values must
# not be mistaken for the URL.
_CURL_IGNORED_WITH_VALUE = {
    "-o", "--output", "-m", "--max-time", "--connect-timeout", "-x", "--proxy", "-w",
    "--write-out", "--cacert", "--capath", "-E", "--cert", "--key", "--retry", "--resolve",
    "-c", "--cookie-jar", "-T", "--upload-file", "-r", "--range", "--max-redirs", "-U",
    "--proxy-user", "-K", "--config", "--limit-rate", "-y", "-Y", "-z",
}
_CURL_DATA = {"-d", "--data", "--data-raw", "--data-binary", "--data-ascii", "--data-urlencode",
              "--json"}


def parse_curl(text):
    """Turns the text of a curl command into the fields of a saved request.

    Understands the URL, -X/--request, -H/--header, the -d/--data family, -F/--form, -u, -A,
    -b and -e, single and double quotes and backslash-newline continuations. Raises
    ApiError(400) when the text is not a curl command with a URL.
    """
    joined = re.sub(r"\\\r?\n", " ", text)
    try:
        tokens = shlex.split(joined)
    except ValueError as e:
        raise ApiError(400, f"Invalid curl command: {e}")
    if not tokens or os.path.basename(tokens[0]) not in ("curl", "curl.exe"):
        raise ApiError(400, "Invalid curl command: it must start with curl")
    method, url, head = "", "", False
    headers, data, form = [], [], []
    tokens = tokens[1:]
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        i += 1
        value = None
        if tok.startswith("--") and "=" in tok:
            tok, value = tok.split("=", 1)
        elif tok.startswith("-X") and len(tok) > 2:
            tok, value = "-X", tok[2:]
        elif tok.startswith("-H") and len(tok) > 2:
            tok, value = "-H", tok[2:]
        elif tok.startswith("-d") and len(tok) > 2:
            tok, value = "-d", tok[2:]

        def take():
            nonlocal i
            if value is not None:
                return value
            if i >= len(tokens):
                raise ApiError(400, f"Invalid curl command: {tok} needs a value")
            i += 1
            return tokens[i - 1]

        if tok in ("-X", "--request"):
            method = take().upper()
        elif tok in ("-H", "--header"):
            line = take()
            name, _, val = line.partition(":")
            headers.append({"key": name.strip().rstrip(";"), "value": val.strip()})
        elif tok in _CURL_DATA:
            data.append(take())
            if tok == "--json":
                headers.append({"key": "Content-Type", "value": "application/json"})
        elif tok in ("-F", "--form"):
            name, _, val = take().partition("=")
            form.append({"key": name, "value": val})
        elif tok in ("-u", "--user"):
            creds = base64.b64encode(take().encode()).decode()
            headers.append({"key": "Authorization", "value": "Basic " + creds})
        elif tok in ("-A", "--user-agent"):
            headers.append({"key": "User-Agent", "value": take()})
        elif tok in ("-b", "--cookie"):
            headers.append({"key": "Cookie", "value": take()})
        elif tok in ("-e", "--referer"):
            headers.append({"key": "Referer", "value": take()})
        elif tok == "--url":
            url = take()
        elif tok in ("-I", "--head"):
            head = True
        elif tok in _CURL_IGNORED_WITH_VALUE:
            take()
        elif tok.startswith("-") and tok != "-":
            pass  # flags such as -s, -L, -k, --compressed
        elif not url:
            url = tok
    if not url:
        raise ApiError(400, "Invalid curl command: no URL")
    if not method:
        method = "HEAD" if head else ("POST" if data or form else "GET")

    record = {"url": url, "method": method, "headers": headers, "body": "", "bodyMode": "none",
              "bodyType": "json", "formData": [], "urlEncoded": []}
    content_type = next((h["value"].lower() for h in headers if h["key"].lower() == "content-type"), "")
    if form:
        record.update(bodyMode="form-data", formData=form)
    elif data:
        body = "&".join(data)
        looks_json = body.lstrip().startswith(("{", "["))
        if "x-www-form-urlencoded" in content_type or (not content_type and not looks_json):
            pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
            record.update(bodyMode="x-www-form-urlencoded",
                          urlEncoded=[{"key": k, "value": v} for k, v in pairs])
        else:
            record.update(bodyMode="raw", body=body, bodyType=_body_type_of(content_type))
    return record


def _body_type_of(content_type):
    for word, kind in (("json", "json"), ("xml", "xml"), ("html", "html"),
                       ("javascript", "javascript"), ("text/", "text")):
        if word in content_type:
            return kind
    return "json" if not content_type else "text"


# ---------------------------------------------------------------------------------------------
# Running a request on behalf of the user (/api/run)
# ---------------------------------------------------------------------------------------------

PLACEHOLDER = re.compile(r"\{\{[ \t\n\f\r]*([A-Za-z0-9_-]+)[ \t\n\f\r]*\}\}")
_TOKEN_CHARS = re.compile(r"^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$")
_LOOPBACK = ("127.0.0.1", "localhost", "::1")
_BODY_METHODS = ("POST", "PUT", "PATCH", "DELETE")
_METHODS = ("GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS")
_CREDENTIAL_HEADERS = ("authorization", "proxy-authorization", "cookie", "cookie2",
                       "www-authenticate", "proxy-authenticate")


def variables_map(variables):
    result = {}
    for var in variables or []:
        name = var.get("key", "").strip()
        if name:
            result[name] = var.get("value", "")
    return result


def substitute(text, variables):
    if not text or not variables:
        return text
    return PLACEHOLDER.sub(lambda m: variables.get(m.group(1), ""), text)


def _canonical(name):
    if not _TOKEN_CHARS.match(name):
        return name
    return "-".join(part[:1].upper() + part[1:].lower() for part in name.split("-"))


def _form_data(fields, variables):
    boundary = secrets.token_hex(30)
    out = bytearray()
    for f in fields:
        name = substitute(f["key"], variables)
        if not name.strip():
            continue
        escaped = name.replace("\\", "\\\\").replace('"', '\\"')
        out += (b"\r\n" if out else b"") + f"--{boundary}\r\n".encode()
        out += f'Content-Disposition: form-data; name="{escaped}"\r\n\r\n'.encode()
        out += substitute(f["value"], variables).encode()
    out += f"\r\n--{boundary}--\r\n".encode()
    return bytes(out), "multipart/form-data; boundary=" + boundary


def _url_encoded(fields, variables):
    grouped = {}
    for f in fields:
        name = substitute(f["key"], variables)
        if name.strip():
            grouped.setdefault(name, []).append(substitute(f["value"], variables))
    pairs = [(n, v) for n in sorted(grouped, key=lambda s: s.encode()) for v in grouped[n]]
    text = "&".join(urllib.parse.quote_plus(n, safe="") + "=" + urllib.parse.quote_plus(v, safe="")
                    for n, v in pairs)
    return text.encode(), "application/x-www-form-urlencoded"


def _raw_content_type(body_type):
    return {"html": "text/html", "text": "text/plain", "javascript": "application/javascript",
            "xml": "application/xml"}.get(body_type.strip().lower(), "application/json")


def perform_run(payload, variables, default_timeout=30.0):
    """Sends the request a RunPayload describes and returns a RunResponse dict.

    Transport failures come back as status 0 with "error" set, never as an exception.
    """
    url = substitute(payload["url"], variables)
    if not url.strip():
        raise ApiError(400, "url is required")
    method = payload["method"].strip().upper()
    method = method if method in _METHODS else "GET"
    headers = {}
    for h in payload["headers"]:
        name = substitute(h["key"], variables)
        if name.strip():
            headers[name] = substitute(h["value"], variables)
    body, content_type = None, None
    mode = payload["bodyMode"].strip() or "raw"
    if method in _BODY_METHODS:
        if mode == "form-data":
            body, content_type = _form_data(payload["formData"], variables)
        elif mode == "x-www-form-urlencoded":
            body, content_type = _url_encoded(payload["urlEncoded"], variables)
        elif mode != "none":
            body = substitute(payload["body"], variables).encode()
            content_type = _raw_content_type(payload["bodyType"])
    sent = [(_canonical(k), v) for k, v in headers.items()]
    if content_type and not any(k.lower() == "content-type" for k, _ in sent):
        sent.append(("Content-Type", content_type))
    if not any(k.lower() == "user-agent" for k, _ in sent):
        sent.append(("User-Agent", "kelvast-standin/1"))
    timeout = payload["timeoutMs"] / 1000.0 if payload["timeoutMs"] > 0 else default_timeout

    start = time.monotonic()
    try:
        status, reason, resp_headers, data = _exchange(method, url, sent, body, timeout)
    except (OSError, http.client.HTTPException, ValueError) as e:
        return {"status": 0, "statusText": "", "headers": {}, "body": "",
                "durationMs": int((time.monotonic() - start) * 1000), "error": str(e) or type(e).__name__}
    grouped = {}
    for name, value in resp_headers:
        grouped.setdefault(_canonical(name), []).append(value)
    return {
        "status": status,
        "statusText": reason,
        "headers": {k: v[0] if len(v) == 1 else v for k, v in grouped.items()},
        "body": data.decode("utf-8", errors="replace"),
        "durationMs": int((time.monotonic() - start) * 1000),
        "error": "",
    }


def _exchange(method, url, headers, body, timeout):
    """One request with redirects followed the way browsers and curl-like clients do."""
    first_host = urllib.parse.urlsplit(url).hostname or ""
    foreign = False
    for hop in range(11):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("http", "https"):
            raise ValueError(f"unsupported protocol scheme {parts.scheme!r}")
        host = parts.hostname or ""
        if host not in _LOOPBACK and not host.startswith("127."):
            raise ValueError(f"the stand-in only calls loopback addresses, not {host!r}")
        if host != first_host and not host.endswith("." + first_host):
            foreign = True
        if foreign:
            headers = [(k, v) for k, v in headers if k.lower() not in _CREDENTIAL_HEADERS]
        if parts.scheme == "https":
            conn = http.client.HTTPSConnection(host, parts.port, timeout=timeout,
                                               context=ssl.create_default_context())
        else:
            conn = http.client.HTTPConnection(host, parts.port, timeout=timeout)
        try:
            target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
            conn.putrequest(method, target, skip_accept_encoding=True)
            for name, value in headers:
                conn.putheader(name, value)
            if body is not None:
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders(body)
            resp = conn.getresponse()
            data = resp.read()
        finally:
            conn.close()
        location = resp.getheader("Location")
        if resp.status not in (301, 302, 303, 307, 308) or not location:
            return resp.status, resp.reason, resp.getheaders(), data
        if hop == 10:
            raise ValueError("stopped after 10 redirects")
        url = urllib.parse.urljoin(url, location)
        if resp.status in (301, 302, 303) and method != "HEAD":
            method, body = "GET", None
            headers = [(k, v) for k, v in headers if k.lower() not in ("content-type", "content-length")]
    raise AssertionError("unreachable")


# ---------------------------------------------------------------------------------------------
# Multipart bodies (the collection upload)
# ---------------------------------------------------------------------------------------------

def _multipart_boundary(content_type):
    kind, _, params = content_type.partition(";")
    if kind.strip().lower() != "multipart/form-data":
        return None
    match = re.search(r'boundary=(?:"([^"]+)"|([^;\s]+))', params)
    return (match.group(1) or match.group(2)).encode() if match else None


def parse_multipart(body, boundary):
    """Returns [(name, filename or None, headers {lower name: value}, content bytes)].

    Strict on purpose: a missing closing delimiter or a part without Content-Disposition is a
    ValueError, so a malformed upload shows up as a 400 instead of a silently partial import.
    """
    delimiter = b"\r\n--" + boundary
    sections = (b"\r\n" + body).split(delimiter)
    if len(sections) < 2 or sections[0] != b"":
        raise ValueError("body does not start with the boundary")
    parts = []
    for section in sections[1:]:
        if section.startswith(b"--"):
            return parts
        if not section:
            break
        if not section.startswith(b"\r\n"):
            raise ValueError("boundary line is not followed by CRLF")
        head, sep, content = section[2:].partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without header end")
        headers = {}
        for line in head.decode("utf-8", errors="replace").split("\r\n"):
            name, colon, value = line.partition(":")
            if not colon:
                raise ValueError(f"bad part header line {line!r}")
            headers[name.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        if not disposition.lower().startswith("form-data"):
            raise ValueError("part without form-data Content-Disposition")
        params = dict((k.lower(), v.replace('\\"', '"').replace("\\\\", "\\")) for k, v in
                      re.findall(r';\s*([\w*-]+)="((?:[^"\\]|\\.)*)"', disposition))
        parts.append((params.get("name"), params.get("filename"), headers, content))
    raise ValueError("closing boundary is missing")


# ---------------------------------------------------------------------------------------------
# The service
# ---------------------------------------------------------------------------------------------

@dataclass
class LoggedRequest:
    method: str
    path: str                      # as sent, query included
    headers: list                  # [(name, value)] in arrival order, original case
    body: bytes

    def header(self, name):
        """First value of a header, ignoring the case of its name; None when absent."""
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)

    def header_values(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def json(self):
        return json.loads(self.body)

    @property
    def path_only(self):
        return self.path.split("?", 1)[0]


@dataclass
class State:
    users: list = field(default_factory=list)
    teams: list = field(default_factory=list)
    workspaces: list = field(default_factory=list)
    requests: list = field(default_factory=list)
    environments: list = field(default_factory=list)


@dataclass
class _Override:
    method: str
    path: str
    status: int
    body: bytes
    headers: list
    delay: float
    answers: bool                  # False: only delay, then the normal handling
    times: int


@dataclass
class _Call:
    method: str
    path: str
    query: dict
    headers: object
    body: bytes
    params: dict
    user: dict = None

    def json(self):
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        # Like common web frameworks: a body that is not declared JSON is not read as JSON.
        if content_type != "application/json":
            return {}
        try:
            value = json.loads(self.body.decode("utf-8")) if self.body else None
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "Invalid JSON body")
        if not isinstance(value, dict):
            raise ApiError(400, "Request body must be a JSON object")
        return value


class StandIn:
    """The stand-in service. See the module text for an example."""

    def __init__(self, tls=None, prefix="", host="127.0.0.1"):
        """tls: None for HTTP, else an object with server_cert and server_key (testca.TestCA),
        a (cert, key) pair or an ssl.SSLContext. prefix: a path such as "/prefix" under which
        the API lives instead of the root. host: the name in url ("localhost" for clients that
        check DNS names only); the service listens on 127.0.0.1 either way."""
        self._ssl = _server_context(tls)
        self.host = host
        self.prefix = prefix.rstrip("/")
        self.state = State()
        self._log = []
        self._overrides = []
        self._lock = threading.RLock()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None
        # Identifiers are 24 hex digits, as the service's are. The first is a letter, so no
        # identifier equals its upper-case form, which tests type as a value that must not match.
        self._id_base = secrets.choice("abcdef") + secrets.token_hex(4)[1:]
        self._id_counter = 0

    # -- lifecycle ----------------------------------------------------------------------------

    def start(self, port=0):
        self._stopping.clear()
        handler = type("Handler", (_Handler,), {"service": self})
        self._server = _Server(("127.0.0.1", port), handler, self._ssl)
        self._thread = threading.Thread(target=self._server.serve_forever, name="standin",
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        """Base address with a final "/", as the built-in ones are written."""
        scheme = "https" if self._ssl else "http"
        return f"{scheme}://{self.host}:{self.port}{self.prefix}/"

    def reset(self):
        """Forgets all records, the log and the overrides; keeps serving."""
        with self._lock:
            self.state = State()
            self._log.clear()
            self._overrides.clear()

    # -- log and overrides --------------------------------------------------------------------

    def requests_log(self, method=None, path=None):
        """Every request received, in order; optionally only one method and/or path (the path
        is compared without the query unless it holds one)."""
        with self._lock:
            entries = list(self._log)
        if method:
            entries = [e for e in entries if e.method == method]
        if path:
            entries = [e for e in entries if (e.path if "?" in path else e.path_only) == path]
        return entries

    def clear_log(self):
        with self._lock:
            self._log.clear()

    def override(self, method, path, status=None, body=None, headers=None, delay=0.0,
                 redirect_to=None, times=None):
        """Answers method+path (the path may hold a query; method "*" for any) with a chosen
        answer. Only delay: wait, then handle normally. redirect_to: a 302 (or the given 3xx)
        with that Location. times: only the next N calls. Replaces an earlier override of the
        same method and path."""
        header_list = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            if not any(k.lower() == "content-type" for k, _ in header_list):
                header_list.append(("Content-Type", "application/json"))
        elif isinstance(body, str):
            body = body.encode()
        if redirect_to is not None:
            status = status or 302
            header_list.append(("Location", redirect_to))
        answers = status is not None or body is not None
        entry = _Override(method.upper(), path, status or 200, body or b"", header_list, delay,
                          answers, times)
        with self._lock:
            self._overrides = [o for o in self._overrides if (o.method, o.path) != (entry.method, path)]
            self._overrides.append(entry)

    def clear_overrides(self):
        with self._lock:
            self._overrides.clear()

    def _take_override(self, method, raw_path, route_path):
        with self._lock:
            for o in self._overrides:
                if o.method not in ("*", method):
                    continue
                candidates = (raw_path, route_path) if "?" in o.path else \
                    (raw_path.split("?")[0], route_path.split("?")[0])
                if o.path in candidates:
                    if o.times is not None:
                        o.times -= 1
                        if o.times <= 0:
                            self._overrides.remove(o)
                    return o
        return None

    # -- seeding ------------------------------------------------------------------------------

    def new_id(self):
        with self._lock:
            self._id_counter += 1
            return f"{self._id_base}{self._id_counter:016x}"

    def add_user(self, email, password="", token=None, id=None, full_name="", is_admin=False,
                 is_banned=False, is_email_verified=True):
        user = {"id": id or self.new_id(), "email": email, "fullName": full_name,
                "isAdmin": is_admin, "isBanned": is_banned, "isEmailVerified": is_email_verified,
                "password": password, "token": token or "tok-" + secrets.token_hex(16)}
        with self._lock:
            self.state.users.append(user)
        return user

    def add_team(self, name, owner_id, members=None, id=None):
        """members: e-mail addresses (invited, not joined) or TeamMember dicts."""
        team = {"_id": id or self.new_id(), "name": name, "owner": owner_id,
                "members": [self._member(m) for m in members or []]}
        with self._lock:
            self.state.teams.append(team)
        return team

    def add_workspace(self, name, owner_id, shared_with=None, id=None):
        ws = {"_id": id or self.new_id(), "name": name, "owner": owner_id,
              "sharedWith": list(shared_with or [])}
        with self._lock:
            self.state.workspaces.append(ws)
        return ws

    def add_request(self, workspace_id, id=None, **fields):
        """fields by their JSON keys; headers/formData/urlEncoded may be dicts or pairs.
        A key given as None is stored as null, to imitate a service that sends null."""
        unknown = set(fields) - set(REQUEST_KEYS)
        if unknown:
            raise TypeError(f"unknown request fields: {sorted(unknown)}")
        with self._lock:
            order = sum(1 for r in self.state.requests if r["workspace"] == workspace_id)
            req = {"_id": fields.pop("_id", None) or id or self.new_id(), "workspace": workspace_id,
                   "name": "Request", "url": "", "method": "GET", "requestCollection": "",
                   "folderPath": [], "headers": [], "body": "", "bodyMode": "raw",
                   "bodyType": "json", "formData": [], "urlEncoded": [], "order": order}
            for key, value in fields.items():
                if key in ("headers", "formData", "urlEncoded") and value is not None:
                    value = _key_values(value, "seed")
                req[key] = value
            self.state.requests.append(req)
        return req

    def add_environment(self, workspace_id, name, variables=(), id=None, **fields):
        """variables: dicts (missing keys take defaults) or (key, value[, isSecret]) tuples;
        None stores null. Other fields by their JSON keys; the owner defaults to the
        workspace's owner."""
        unknown = set(fields) - set(ENVIRONMENT_KEYS)
        if unknown:
            raise TypeError(f"unknown environment fields: {sorted(unknown)}")
        with self._lock:
            ws = next((w for w in self.state.workspaces if w["_id"] == workspace_id), None)
            env = {"_id": fields.pop("_id", None) or id or self.new_id(), "workspace": workspace_id,
                   "name": name, "owner": ws["owner"] if ws else "", "isPrivate": False,
                   "sharedWith": [],
                   "variables": None if variables is None else [_variable(v) for v in variables]}
            env.update(fields)
            self.state.environments.append(env)
        return env

    def add_raw_environment(self, record):
        """Stores an environment exactly as given and lists it that way, to imitate a service
        that leaves fields out (say "sharedWith") or sends extra ones. It needs "_id" and
        "workspace"; an update through the API fills in the missing fields."""
        if not isinstance(record.get("_id"), str) or not isinstance(record.get("workspace"), str):
            raise TypeError("a raw environment needs string _id and workspace")
        with self._lock:
            self.state.environments.append(record)
        return record

    def _member(self, m):
        if isinstance(m, str):
            return {"email": m, "joinKey": secrets.token_hex(8), "user": None, "joinedAt": ""}
        return {"email": m.get("email", ""), "joinKey": m.get("joinKey") or secrets.token_hex(8),
                "user": m.get("user"), "joinedAt": m.get("joinedAt", "")}

    # -- lookups ------------------------------------------------------------------------------

    def user_by_token(self, token):
        return next((u for u in self.state.users if u["token"] == token), None)

    def _visible_teams(self, user):
        uid = user["id"]
        return [t for t in self.state.teams
                if t["owner"] == uid or any((m.get("user") or {}).get("id") == uid for m in t["members"])]

    def _visible_workspaces(self, user):
        return [w for w in self.state.workspaces if w["owner"] == user["id"] or user["id"] in w["sharedWith"]]

    def _team(self, call):
        team = next((t for t in self._visible_teams(call.user) if t["_id"] == call.params["id"]), None)
        if team is None:
            raise ApiError(404, "Team not found")
        return team

    def _owned_team(self, call):
        team = self._team(call)
        if team["owner"] != call.user["id"]:
            raise ApiError(403, "Only the team owner can do that")
        return team

    def _workspace(self, call, workspace_id):
        ws = next((w for w in self._visible_workspaces(call.user) if w["_id"] == workspace_id), None)
        if ws is None:
            raise ApiError(404, "Workspace not found")
        return ws

    def _query_workspace(self, call):
        ids = call.query.get("workspaceId")
        if not ids or not ids[0]:
            raise ApiError(400, "workspaceId is required")
        return self._workspace(call, ids[0])

    def _saved_request(self, call):
        visible = {w["_id"] for w in self._visible_workspaces(call.user)}
        req = next((r for r in self.state.requests
                    if r["_id"] == call.params["id"] and r["workspace"] in visible), None)
        if req is None:
            raise ApiError(404, "Request not found")
        return req

    def _environment(self, call, env_id):
        visible = {w["_id"] for w in self._visible_workspaces(call.user)}
        env = next((e for e in self.state.environments
                    if e["_id"] == env_id and e["workspace"] in visible), None)
        if env is None:
            raise ApiError(404, "Environment not found")
        return env

    @staticmethod
    def _name(body):
        name = _str(body, "name")
        if not name.strip():
            raise ApiError(400, "Name is required")
        return name

    # -- endpoints ----------------------------------------------------------------------------

    def login(self, call):
        body = call.json()
        email, password = _str(body, "email"), _str(body, "password")
        if not email or not password:
            raise ApiError(400, "Email and password are required")
        user = next((u for u in self.state.users
                     if u["email"].lower() == email.lower() and u["password"] == password), None)
        if user is None or not user["password"]:
            raise ApiError(401, "Invalid email or password")
        if user["isBanned"]:
            raise ApiError(403, "Account suspended")
        return 200, {"token": user["token"], "user": _user_view(user), "tokenScope": TOKEN_SCOPE}

    def token_login(self, call):
        if call.user is None:
            raise ApiError(401, "Invalid token")
        return 200, {"token": call.user["token"], "user": _user_view(call.user), "tokenScope": TOKEN_SCOPE}

    def list_teams(self, call):
        return 200, self._visible_teams(call.user)

    def create_team(self, call):
        team = {"_id": self.new_id(), "name": self._name(call.json()), "owner": call.user["id"],
                "members": []}
        self.state.teams.append(team)
        return 201, team

    def rename_team(self, call):
        team = self._owned_team(call)
        team["name"] = self._name(call.json())
        return 200, team

    def delete_team(self, call):
        team = self._owned_team(call)
        self.state.teams.remove(team)
        return 200, {"message": "Team deleted"}

    def invite_member(self, call):
        team = self._owned_team(call)
        email = _str(call.json(), "email")
        if not email.strip():
            raise ApiError(400, "Email is required")
        team["members"].append(self._member(email))
        return 200, team

    def join_team(self, call):
        body = call.json()
        key, name = _str(body, "joinKey"), _str(body, "teamName")
        if not key or not name:
            raise ApiError(400, "joinKey and teamName are required")
        teams = [t for t in self.state.teams if t["name"].casefold() == name.casefold()]
        if not teams:
            raise ApiError(404, "Team not found")
        for team in teams:
            for member in team["members"]:
                if member["joinKey"] == key:
                    member["user"] = _user_view(call.user)
                    member["joinedAt"] = _now()
                    return 200, team
        raise ApiError(400, "Invalid join key")

    def list_workspaces(self, call):
        return 200, self._visible_workspaces(call.user)

    def create_workspace(self, call):
        ws = {"_id": self.new_id(), "name": self._name(call.json()), "owner": call.user["id"],
              "sharedWith": []}
        self.state.workspaces.append(ws)
        return 201, ws

    def rename_workspace(self, call):
        ws = self._workspace(call, call.params["id"])
        ws["name"] = self._name(call.json())
        return 200, ws

    def delete_workspace(self, call):
        ws = self._workspace(call, call.params["id"])
        if ws["owner"] != call.user["id"]:
            raise ApiError(403, "Only the workspace owner can delete it")
        self.state.workspaces.remove(ws)
        self.state.requests = [r for r in self.state.requests if r["workspace"] != ws["_id"]]
        self.state.environments = [e for e in self.state.environments if e["workspace"] != ws["_id"]]
        return 200, {"message": "Workspace deleted"}

    def list_requests(self, call):
        ws = self._query_workspace(call)
        return 200, [r for r in self.state.requests if r["workspace"] == ws["_id"]]

    def _store_request(self, workspace_id, fields):
        order = sum(1 for r in self.state.requests if r["workspace"] == workspace_id)
        req = {"_id": self.new_id(), "workspace": workspace_id, **fields, "order": order}
        req = {key: req[key] for key in REQUEST_KEYS}
        self.state.requests.append(req)
        return req

    def create_request(self, call):
        body = call.json()
        ws = self._workspace(call, _str(body, "workspace"))
        return 201, self._store_request(ws["_id"], _request_fields(body))

    def update_request(self, call):
        req = self._saved_request(call)
        req.update(_request_fields(call.json()))
        return 200, req

    def delete_request(self, call):
        req = self._saved_request(call)
        self.state.requests.remove(req)
        return 200, {"message": "Request deleted"}

    def import_collection(self, call):
        boundary = _multipart_boundary(call.headers.get("Content-Type") or "")
        if boundary is None:
            raise ApiError(400, "Expected a multipart/form-data upload")
        try:
            parts = parse_multipart(call.body, boundary)
        except ValueError as e:
            raise ApiError(400, f"Malformed multipart body: {e}")
        fields = {name: (filename, content) for name, filename, _, content in parts}
        if "workspace" not in fields or not fields["workspace"][1]:
            raise ApiError(400, "workspace is required")
        if "file" not in fields:
            raise ApiError(400, "file is required")
        ws = self._workspace(call, fields["workspace"][1].decode("utf-8", errors="replace"))
        name, requests = parse_collection(fields["file"][1])
        for req in requests:
            req["requestCollection"] = name
            self._store_request(ws["_id"], req)
        return 201, {"imported": len(requests), "collectionName": name}

    def import_curl(self, call):
        body = call.json()
        ws = self._workspace(call, _str(body, "workspace"))
        text = _str(body, "curlText")
        if not text.strip():
            raise ApiError(400, "curlText is required")
        parsed = parse_curl(text)
        name = _str(body, "name").strip()
        if not name:
            name = urllib.parse.urlsplit(parsed["url"]).path or parsed["url"]
        fields = {"name": name, "requestCollection": _str(body, "requestCollection"),
                  "folderPath": _str_list(body, "folderPath"), **parsed}
        return 201, self._store_request(ws["_id"], fields)

    def list_environments(self, call):
        ws = self._query_workspace(call)
        return 200, [e for e in self.state.environments if e["workspace"] == ws["_id"]]

    def _environment_fields(self, body):
        variables = body.get("variables")
        if variables is not None and not isinstance(variables, list):
            raise ApiError(400, "variables must be an array")
        return {"name": self._name(body), "isPrivate": _bool(body, "isPrivate"),
                "sharedWith": _str_list(body, "sharedWith"),
                "variables": [_variable(v) for v in variables or []]}

    def create_environment(self, call):
        body = call.json()
        ws = self._workspace(call, _str(body, "workspace"))
        env = {"_id": self.new_id(), "workspace": ws["_id"], "owner": call.user["id"],
               **self._environment_fields(body)}
        env = {key: env[key] for key in ENVIRONMENT_KEYS}
        self.state.environments.append(env)
        return 201, env

    def update_environment(self, call):
        env = self._environment(call, call.params["id"])
        env.update(self._environment_fields(call.json()))
        return 200, env

    def run(self, call):
        # Called without the lock held: the target may well be this very server.
        with self._lock:
            body = call.json()
            payload = {
                "url": _str(body, "url"), "method": _str(body, "method"),
                "headers": _key_values(body.get("headers"), "headers"),
                "body": _str(body, "body"), "bodyMode": _str(body, "bodyMode"),
                "bodyType": _str(body, "bodyType"),
                "formData": _key_values(body.get("formData"), "formData"),
                "urlEncoded": _key_values(body.get("urlEncoded"), "urlEncoded"),
                "timeoutMs": body.get("timeoutMs") or 0,
            }
            if not isinstance(payload["timeoutMs"], int):
                raise ApiError(400, "timeoutMs must be an integer")
            if _str(body, "workspaceId"):
                self._workspace(call, body["workspaceId"])
            variables = None
            if _str(body, "environmentId"):
                variables = variables_map(self._environment(call, body["environmentId"])["variables"])
        return 200, perform_run(payload, variables)


ROUTES = [
    # method, path pattern, handler name, needs a user, runs under the state lock
    ("POST", r"/api/auth/login", "login", False, True),
    ("GET", r"/api/auth/token-login", "token_login", False, True),
    ("GET", r"/api/teams", "list_teams", True, True),
    ("POST", r"/api/teams", "create_team", True, True),
    ("POST", r"/api/teams/join", "join_team", True, True),
    ("PUT", r"/api/teams/(?P<id>[^/]+)", "rename_team", True, True),
    ("DELETE", r"/api/teams/(?P<id>[^/]+)", "delete_team", True, True),
    ("POST", r"/api/teams/(?P<id>[^/]+)/members", "invite_member", True, True),
    ("GET", r"/api/workspaces", "list_workspaces", True, True),
    ("POST", r"/api/workspaces", "create_workspace", True, True),
    ("PUT", r"/api/workspaces/(?P<id>[^/]+)", "rename_workspace", True, True),
    ("DELETE", r"/api/workspaces/(?P<id>[^/]+)", "delete_workspace", True, True),
    ("GET", r"/api/requests", "list_requests", True, True),
    ("POST", r"/api/requests", "create_request", True, True),
    ("POST", r"/api/requests/import/collection", "import_collection", True, True),
    ("POST", r"/api/requests/import/curl", "import_curl", True, True),
    ("PUT", r"/api/requests/(?P<id>[^/]+)", "update_request", True, True),
    ("DELETE", r"/api/requests/(?P<id>[^/]+)", "delete_request", True, True),
    ("GET", r"/api/environments", "list_environments", True, True),
    ("POST", r"/api/environments", "create_environment", True, True),
    ("PUT", r"/api/environments/(?P<id>[^/]+)", "update_environment", True, True),
    ("POST", r"/api/run", "run", True, False),
]
_COMPILED_ROUTES = [(m, re.compile(p + r"\Z"), *rest) for m, p, *rest in ROUTES]


def _dispatch(service, method, raw_path, headers, body):
    path, _, query = raw_path.partition("?")
    if service.prefix:
        if not (path == service.prefix or path.startswith(service.prefix + "/")):
            raise ApiError(404, "Not found")
        path = path[len(service.prefix):]
    matches = [(route, m) for route in _COMPILED_ROUTES if (m := route[1].match(path))]
    if not matches:
        raise ApiError(404, "Not found")
    chosen = next(((route, m) for route, m in matches if route[0] == method), None)
    if chosen is None:
        raise ApiError(405, "Method not allowed")
    (_, _, name, needs_user, locked), match = chosen
    call = _Call(method, path, urllib.parse.parse_qs(query, keep_blank_values=True), headers, body,
                 match.groupdict())
    with service._lock:
        call.user = service.user_by_token(_bearer(headers))
        if needs_user and call.user is None:
            raise ApiError(401, "Unauthorized")
        if locked:
            status, result = getattr(service, name)(call)
            return status, copy.deepcopy(result)
    return getattr(service, name)(call)


def _bearer(headers):
    value = headers.get("Authorization") or ""
    scheme, _, token = value.partition(" ")
    return token.strip() if scheme.lower() == "bearer" and token.strip() else None


# ---------------------------------------------------------------------------------------------
# HTTP plumbing
# ---------------------------------------------------------------------------------------------

def _server_context(tls):
    if tls is None or isinstance(tls, ssl.SSLContext):
        return tls
    cert, key = (tls.server_cert, tls.server_key) if hasattr(tls, "server_cert") else tls
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    # A client may hold a keep-alive connection open; stopping must not wait for it.
    block_on_close = False
    allow_reuse_address = True
    # A folder run on the service with --jobs opens several connections at once; the default
    # backlog of 5 would leave some waiting a second for their connect to be retried.
    request_queue_size = 128

    def __init__(self, address, handler, ssl_context):
        self.ssl_context = ssl_context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so one slow or broken
        # client cannot hold up the accept loop.
        if self.ssl_context is not None:
            request.settimeout(10)
            try:
                request = self.ssl_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            if self.ssl_context is not None:
                request.close()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply goes out as two writes, the header block and the body; with Nagle's algorithm the
    # second waits for the client's delayed acknowledgement, some 40 ms per call.
    disable_nagle_algorithm = True
    server_version = "kelvast-standin/1"
    timeout = 60
    service = None  # set by StandIn.start

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self._handle()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        service = self.service
        # http.server folds a leading "//" into "/"; the raw target is what the client sent,
        # and a doubled slash from a badly joined base address must not go unnoticed.
        target = self.requestline.split(" ")[1]
        body = self._read_body()
        with service._lock:
            service._log.append(LoggedRequest(self.command, target, list(self.headers.items()), body))
        route_path = target
        if service.prefix and route_path.startswith(service.prefix + "/"):
            route_path = route_path[len(service.prefix):]
        override = service._take_override(self.command, target, route_path)
        if override is not None:
            if override.delay:
                service._stopping.wait(override.delay)
            if override.answers:
                self._send(override.status, override.body, override.headers)
                return
        try:
            status, result = _dispatch(service, self.command, target, self.headers, body)
        except ApiError as e:
            status, result = e.status, {"message": e.message}
        except Exception as e:  # a bug in the stand-in should be loud but not kill the test run
            status, result = 500, {"message": f"stand-in failure: {type(e).__name__}: {e}"}
        data = json.dumps(result).encode()
        self._send(status, data, [("Content-Type", "application/json; charset=utf-8")])

    def _send(self, status, data, headers):
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            if status not in (204, 304) and status >= 200:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD" and status not in (204, 304):
                self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            self.close_connection = True


# ---------------------------------------------------------------------------------------------
# Standalone use (the demo)
# ---------------------------------------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in for the kelvast service.")
    parser.add_argument("--tls-dir", help="make a test CA in this folder and serve HTTPS")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: any free)")
    parser.add_argument("--seed-user", nargs=3, action="append", default=[],
                        metavar=("EMAIL", "PASSWORD", "TOKEN"), help="add a user (repeatable)")
    parser.add_argument("--seed-workspace", action="append", default=[], metavar="NAME",
                        help="add a workspace owned by the first seeded user (repeatable)")
    args = parser.parse_args(argv)

    tls = ca_path = None
    if args.tls_dir:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from testca import make_ca
        tls = make_ca(os.path.abspath(args.tls_dir))  # openssl runs inside that folder
        ca_path = tls.ca_cert
    service = StandIn(tls=tls)
    users = [service.add_user(email, password, token) for email, password, token in args.seed_user]
    for name in args.seed_workspace:
        if not users:
            parser.error("--seed-workspace needs a --seed-user")
        service.add_workspace(name, users[0]["id"])

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    service.start(args.port)
    print(service.url, flush=True)
    if ca_path:
        print(ca_path, flush=True)
    while not done.wait(0.5):
        pass
    service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
