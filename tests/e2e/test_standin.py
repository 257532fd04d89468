"""The stand-in service and the harness, checked on their own so the program's end-to-end
tests can trust them. These talk to the stand-in directly; the program is not needed."""

import http.client
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock
import urllib.error
import urllib.request

import harness
from harness import Sandbox, config_text, fixture
import standin
import target
from standin import REQUEST_KEYS, ENVIRONMENT_KEYS, USER_KEYS, StandIn, ApiError, parse_curl
from target import Target
from testca import make_ca


def call(service, method, path, body=None, token=None, headers=(), context=None):
    """One exchange without any client magic: headers go out exactly as given, no redirects.
    Returns (status, headers as [(name, value)], body bytes, body as JSON or None)."""
    if service.url.startswith("https"):
        conn = http.client.HTTPSConnection("127.0.0.1", service.port, timeout=10, context=context)
    else:
        conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)
        sent = list(headers)
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            sent.append(("Content-Type", "application/json"))
        elif isinstance(body, str):
            body = body.encode()
        if token:
            sent.append(("Authorization", "Bearer " + token))
        for name, value in sent:
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        resp = conn.getresponse()
        data = resp.read()
    finally:
        conn.close()
    try:
        parsed = json.loads(data)
    except ValueError:
        parsed = None
    return resp.status, resp.getheaders(), data, parsed


def multipart(fields, boundary="b0undary42"):
    """fields: [(name, filename or None, bytes)]."""
    out = b""
    for name, filename, content in fields:
        disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        out += f"--{boundary}\r\nContent-Disposition: {disposition}\r\n".encode()
        if filename:
            out += b"Content-Type: application/octet-stream\r\n"
        out += b"\r\n" + content + b"\r\n"
    return out + f"--{boundary}--\r\n".encode(), "multipart/form-data; boundary=" + boundary


class StandInCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = StandIn().start()
        cls.addClassCleanup(cls.service.stop)

    def setUp(self):
        self.service.reset()
        self.ada = self.service.add_user("ada@example.com", "pw-ada", "tok-ada", full_name="Ada")
        self.bob = self.service.add_user("bob@example.com", "pw-bob", "tok-bob")
        self.ws = self.service.add_workspace("Dev", self.ada["id"])

    def api(self, method, path, body=None, token="tok-ada", **kw):
        status, _, _, parsed = call(self.service, method, path, body, token, **kw)
        return status, parsed


class LogAndAuthTest(StandInCase):
    def test_log_keeps_method_path_header_order_case_and_raw_bytes(self):
        raw = b'{"name":"Core","x":"\xc3\xa9"}'
        call(self.service, "POST", "/api/teams?trace=1", raw, "tok-ada",
             headers=[("x-lower", "1"), ("X-UPPER", "2"), ("Content-Type", "application/json"),
                      ("x-lower", "3")])
        (entry,) = self.service.requests_log()
        self.assertEqual((entry.method, entry.path, entry.body), ("POST", "/api/teams?trace=1", raw))
        names = [k for k, _ in entry.headers]
        self.assertEqual(names[names.index("x-lower"):],
                         ["x-lower", "X-UPPER", "Content-Type", "x-lower", "Authorization", "Content-Length"])
        self.assertEqual(entry.header_values("X-Lower"), ["1", "3"])
        self.assertEqual(entry.json()["x"], "é")
        self.assertEqual(len(self.service.requests_log(path="/api/teams")), 1)
        self.assertEqual(self.service.requests_log(path="/api/teams?other=1"), [])
        self.service.clear_log()
        self.assertEqual(self.service.requests_log(), [])

    def test_failure_convention_of_the_login_endpoints_and_the_rest(self):
        cases = [
            ("GET", "/api/teams", None, None, 401, "Unauthorized"),
            ("GET", "/api/teams", None, "nope", 401, "Unauthorized"),
            ("GET", "/api/auth/token-login", None, "nope", 401, "Invalid token"),
            ("GET", "/api/auth/token-login", None, None, 401, "Invalid token"),
            ("POST", "/api/auth/login", {"email": "ada@example.com", "password": "bad"}, None, 401,
             "Invalid email or password"),
            ("POST", "/api/auth/login", {"email": "ada@example.com"}, None, 400,
             "Email and password are required"),
            ("PUT", "/api/teams/000000000000000000000000", {"name": "x"}, "tok-ada", 404, "Team not found"),
            ("DELETE", "/api/workspaces/nope", None, "tok-ada", 404, "Workspace not found"),
            ("PUT", "/api/requests/nope", {}, "tok-ada", 404, "Request not found"),
            ("PUT", "/api/environments/nope", {"name": "x"}, "tok-ada", 404, "Environment not found"),
            ("GET", "/api/requests", None, "tok-ada", 400, "workspaceId is required"),
            ("GET", "/api/requests?workspaceId=nope", None, "tok-ada", 404, "Workspace not found"),
            ("POST", "/api/teams", {"name": "  "}, "tok-ada", 400, "Name is required"),
            ("POST", "/api/teams", {"name": 7}, "tok-ada", 400, "name must be a string"),
            ("GET", "//api/teams", None, "tok-ada", 404, "Not found"),
            ("PATCH", "/api/teams", None, "tok-ada", 405, "Method not allowed"),
        ]
        for method, path, body, token, status, message in cases:
            with self.subTest(method=method, path=path, body=body):
                self.assertEqual(self.api(method, path, body, token), (status, {"message": message}))

    def test_body_not_declared_json_is_not_read(self):
        status, _, _, parsed = call(self.service, "POST", "/api/teams", b'{"name":"Core"}', "tok-ada",
                                    headers=[("Content-Type", "text/plain")])
        self.assertEqual((status, parsed), (400, {"message": "Name is required"}))
        status, _, _, parsed = call(self.service, "POST", "/api/teams", b'{"name":', "tok-ada",
                                    headers=[("Content-Type", "application/json")])
        self.assertEqual((status, parsed), (400, {"message": "Invalid JSON body"}))

    def test_login_answers_token_user_and_scope(self):
        status, reply = self.api("POST", "/api/auth/login",
                                 {"email": "ADA@example.com", "password": "pw-ada"}, token=None)
        self.assertEqual(status, 200)
        self.assertEqual(reply["token"], "tok-ada")
        self.assertEqual(list(reply["user"]), list(USER_KEYS))
        self.assertEqual(reply["user"]["id"], self.ada["id"])
        self.assertIn("tokenScope", reply)
        status, reply = self.api("GET", "/api/auth/token-login", token="tok-bob")
        self.assertEqual((status, reply["user"]["email"]), (200, "bob@example.com"))


class RecordsTest(StandInCase):
    def test_teams_are_scoped_and_joined_by_key_and_name(self):
        _, team = self.api("POST", "/api/teams", {"name": "Core"})
        self.assertEqual(team, {"_id": team["_id"], "name": "Core", "owner": self.ada["id"], "members": []})
        self.assertRegex(team["_id"], r"^[0-9a-f]{24}$")
        self.assertEqual(self.api("GET", "/api/teams", token="tok-bob"), (200, []))
        # Only the owner may change a team; bob cannot even see it yet.
        self.assertEqual(self.api("PUT", f"/api/teams/{team['_id']}", {"name": "x"}, token="tok-bob")[0], 404)

        status, _ = self.api("POST", f"/api/teams/{team['_id']}/members", {"email": "bob@example.com"})
        self.assertEqual(status, 200)
        key = self.service.state.teams[0]["members"][0]["joinKey"]
        self.assertEqual(self.api("POST", "/api/teams/join", {"joinKey": "wrong", "teamName": "core"},
                                  token="tok-bob"), (400, {"message": "Invalid join key"}))
        self.assertEqual(self.api("POST", "/api/teams/join", {"joinKey": key, "teamName": "core"},
                                  token="tok-bob")[0], 200)
        _, teams = self.api("GET", "/api/teams", token="tok-bob")
        self.assertEqual([t["name"] for t in teams], ["Core"])
        self.assertEqual(teams[0]["members"][0]["user"]["id"], self.bob["id"])
        self.assertEqual(self.api("DELETE", f"/api/teams/{team['_id']}", token="tok-bob")[0], 403)

        self.assertEqual(self.api("PUT", f"/api/teams/{team['_id']}", {"name": "Platform"})[1]["name"], "Platform")
        self.assertEqual(self.api("DELETE", f"/api/teams/{team['_id']}")[0], 200)
        self.assertEqual(self.service.state.teams, [])

    def test_workspaces_owned_or_shared_are_listed_in_stored_order(self):
        self.service.add_workspace("Other", self.bob["id"])
        shared = self.service.add_workspace("Shared", self.bob["id"], shared_with=[self.ada["id"]])
        _, listed = self.api("GET", "/api/workspaces")
        self.assertEqual([w["name"] for w in listed], ["Dev", "Shared"])
        self.assertEqual(listed[1], {"_id": shared["_id"], "name": "Shared", "owner": self.bob["id"],
                                     "sharedWith": [self.ada["id"]]})
        status, created = self.api("POST", "/api/workspaces", {"name": "New"})
        self.assertEqual((status, created["owner"]), (201, self.ada["id"]))

    def test_requests_are_written_with_every_key_and_updated_whole(self):
        status, req = self.api("POST", "/api/requests", {"workspace": self.ws["_id"], "name": "a",
                                                          "folderPath": None, "headers": None})
        self.assertEqual(status, 201)
        self.assertEqual(list(req), list(REQUEST_KEYS))
        self.assertEqual((req["folderPath"], req["headers"], req["formData"], req["order"]), ([], [], [], 0))
        whole = dict(req, requestCollection="Archive", headers=[{"key": "A", "value": "1"}])
        status, updated = self.api("PUT", f"/api/requests/{req['_id']}", whole)
        self.assertEqual((status, updated), (200, whole))
        self.assertEqual(self.service.state.requests, [whole])
        _, listed = self.api("GET", f"/api/requests?workspaceId={self.ws['_id']}")
        self.assertEqual(listed, [whole])
        self.assertEqual(self.api("GET", f"/api/requests?workspaceId={self.ws['_id']}", token="tok-bob")[0], 404)
        self.assertEqual(self.api("DELETE", f"/api/requests/{req['_id']}")[0], 200)
        self.assertEqual(self.service.state.requests, [])

    def test_environments_create_and_replace_variables(self):
        status, env = self.api("POST", "/api/environments",
                               {"_id": "", "workspace": self.ws["_id"], "name": "Dev", "owner": "",
                                "isPrivate": False, "sharedWith": None, "variables": None})
        self.assertEqual(status, 201)
        self.assertEqual(list(env), list(ENVIRONMENT_KEYS))
        self.assertEqual((env["variables"], env["sharedWith"], env["owner"]), ([], [], self.ada["id"]))
        env["variables"] = [{"key": "host", "value": "h", "type": "text", "isSecret": True, "isRevealed": False}]
        self.assertEqual(self.api("PUT", f"/api/environments/{env['_id']}", env), (200, env))
        _, listed = self.api("GET", f"/api/environments?workspaceId={self.ws['_id']}")
        self.assertEqual(listed, [env])

    def test_identifiers_never_equal_their_upper_case_form(self):
        for _ in range(1000):
            ident = StandIn().new_id()
            self.assertRegex(ident, r"^[0-9a-f]{24}$")
            self.assertNotEqual(ident.upper(), ident)

    def test_seeding_fills_defaults_and_keeps_explicit_nulls(self):
        req = self.service.add_request(self.ws["_id"], name="r", headers={"A": "1"}, folderPath=None)
        self.assertEqual(req["headers"], [{"key": "A", "value": "1"}])
        self.assertIsNone(req["folderPath"])
        env = self.service.add_environment(self.ws["_id"], "E", [("k", "v", True)], sharedWith=None)
        self.assertEqual(env["variables"], [{"key": "k", "value": "v", "type": "text", "isSecret": True,
                                             "isRevealed": False}])
        _, listed = self.api("GET", f"/api/environments?workspaceId={self.ws['_id']}")
        self.assertIsNone(listed[0]["sharedWith"])
        with self.assertRaises(TypeError):
            self.service.add_request(self.ws["_id"], nmae="typo")


class OverrideTest(StandInCase):
    def test_override_answers_chosen_status_body_and_headers_then_expires(self):
        self.service.override("GET", "/api/teams", status=500, body="<html>oops</html>",
                              headers={"X-Why": "test"}, times=1)
        status, headers, data, _ = call(self.service, "GET", "/api/teams", token="tok-ada")
        self.assertEqual((status, data, dict(headers)["X-Why"]), (500, b"<html>oops</html>", "test"))
        self.assertEqual(self.api("GET", "/api/teams"), (200, []))
        self.assertEqual(len(self.service.requests_log()), 2)

    def test_override_with_query_matches_only_that_query(self):
        path = f"/api/requests?workspaceId={self.ws['_id']}"
        self.service.override("GET", path, status=201, body=b"")
        self.assertEqual(self.api("GET", path), (201, None))
        self.assertEqual(self.api("GET", path + "x")[0], 404)

    def test_override_of_method_any_and_json_body(self):
        self.service.override("*", "/anything", status=404, body={"message": "Team not found"})
        status, headers, _, parsed = call(self.service, "DELETE", "/anything")
        self.assertEqual((status, parsed), (404, {"message": "Team not found"}))
        self.assertEqual(dict(headers)["Content-Type"], "application/json")

    def test_delay_only_then_normal_answer(self):
        self.service.override("GET", "/api/teams", delay=0.3)
        started = time.monotonic()
        self.assertEqual(self.api("GET", "/api/teams"), (200, []))
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

    def test_redirect_is_followed_by_an_ordinary_client(self):
        self.service.override("GET", "/old", redirect_to=self.service.url + "api/workspaces")
        req = urllib.request.Request(self.service.url + "old", headers={"Authorization": "Bearer tok-ada"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as resp:
            self.assertEqual(json.load(resp)[0]["name"], "Dev")
        self.assertEqual([e.path for e in self.service.requests_log()], ["/old", "/api/workspaces"])


class ImportTest(StandInCase):
    def upload(self, fields, **kw):
        body, content_type = multipart(fields, **kw)
        status, _, _, parsed = call(self.service, "POST", "/api/requests/import/collection", body,
                                    "tok-ada", headers=[("Content-Type", content_type)])
        return status, parsed

    def test_collection_file_becomes_requests_with_folder_paths(self):
        with open(fixture("sample_collection.json"), "rb") as f:
            data = f.read()
        status, reply = self.upload([("workspace", None, self.ws["_id"].encode()),
                                     ("file", "sample_collection.json", data)])
        self.assertEqual((status, reply), (201, {"imported": 4, "collectionName": "Shop API"}))
        got = {r["name"]: r for r in self.service.state.requests}
        self.assertEqual([(r["name"], r["folderPath"]) for r in self.service.state.requests],
                         [("List orders", ["Orders"]), ("Create draft", ["Orders", "Drafts"]),
                          ("Login form", ["Auth"]), ("Health", [])])
        self.assertTrue(all(r["requestCollection"] == "Shop API" for r in got.values()))
        self.assertEqual(got["List orders"]["url"], "{{baseUrl}}/orders?status=open")
        self.assertEqual(got["List orders"]["headers"], [{"key": "Accept", "value": "application/json"}])
        draft = got["Create draft"]
        self.assertEqual((draft["method"], draft["bodyMode"], draft["bodyType"]), ("POST", "raw", "json"))
        self.assertEqual(json.loads(draft["body"]), {"item": "book", "quantity": 2})
        self.assertEqual(got["Login form"]["bodyMode"], "x-www-form-urlencoded")
        self.assertEqual(got["Login form"]["urlEncoded"], [{"key": "username", "value": "ada"},
                                                            {"key": "password", "value": "{{password}}"}])
        self.assertEqual((got["Health"]["url"], got["Health"]["bodyMode"]), ("{{baseUrl}}/health", "none"))
        self.assertEqual([r["order"] for r in self.service.state.requests], [0, 1, 2, 3])

    def test_invalid_uploads_are_400_with_a_message(self):
        ws = self.ws["_id"].encode()
        cases = [
            ([("workspace", None, ws), ("file", "x.json", b"not json")], 400),
            ([("workspace", None, ws), ("file", "x.json", b'{"info":{"name":"x"}}')], 400),
            ([("workspace", None, ws), ("file", "x.json", b"[]")], 400),
            ([("file", "x.json", b'{"info":{"name":"x"},"item":[]}')], 400),
            ([("workspace", None, ws)], 400),
            ([("workspace", None, b"nope"), ("file", "x.json", b'{"info":{"name":"x"},"item":[]}')], 404),
        ]
        for fields, status in cases:
            with self.subTest(fields=fields):
                got, reply = self.upload(fields)
                self.assertEqual(got, status)
                self.assertTrue(reply["message"])
        body, content_type = multipart([("workspace", None, ws)])
        status, _, _, reply = call(self.service, "POST", "/api/requests/import/collection",
                                   body[:-len("--\r\n")], "tok-ada", headers=[("Content-Type", content_type)])
        self.assertEqual((status, reply["message"]), (400, "Malformed multipart body: closing boundary is missing"))
        self.assertEqual(self.service.state.requests, [])

    def test_curl_file_becomes_one_request(self):
        with open(fixture("sample_curl.txt")) as f:
            text = f.read()
        status, req = self.api("POST", "/api/requests/import/curl",
                               {"curlText": text, "folderPath": None, "requestCollection": "Requests",
                                "workspace": self.ws["_id"]})
        self.assertEqual(status, 201)
        self.assertEqual(list(req), list(REQUEST_KEYS))
        self.assertEqual(req["name"], "/api/v1/orders")
        self.assertEqual((req["method"], req["url"]), ("POST", "http://127.0.0.1:8080/api/v1/orders?source=cli"))
        self.assertEqual(req["headers"], [{"key": "Content-Type", "value": "application/json"},
                                          {"key": "Authorization", "value": "Bearer {{token}}"}])
        self.assertEqual((req["bodyMode"], req["bodyType"]), ("raw", "json"))
        self.assertEqual(json.loads(req["body"])["note"], "gift wrap")
        self.assertEqual((req["requestCollection"], req["folderPath"]), ("Requests", []))
        self.assertEqual(self.service.state.requests, [req])

        status, named = self.api("POST", "/api/requests/import/curl",
                                 {"curlText": "curl http://127.0.0.1/x", "folderPath": ["A", "B"],
                                  "name": "Mine", "requestCollection": "C", "workspace": self.ws["_id"]})
        self.assertEqual((named["name"], named["folderPath"], named["method"]), ("Mine", ["A", "B"], "GET"))
        status, reply = self.api("POST", "/api/requests/import/curl",
                                 {"curlText": "wget http://x", "workspace": self.ws["_id"]})
        self.assertEqual(status, 400)

    def test_curl_parsing_variants(self):
        cases = [
            ('curl "http://h/a" -d "a=1&b=two words"',
             {"method": "POST", "bodyMode": "x-www-form-urlencoded",
              "urlEncoded": [{"key": "a", "value": "1"}, {"key": "b", "value": "two words"}]}),
            ("curl -XPUT --url http://h/b -H 'X-A:1' --data '{\"a\": 1}'",
             {"method": "PUT", "url": "http://h/b", "bodyMode": "raw", "bodyType": "json",
              "body": '{"a": 1}', "headers": [{"key": "X-A", "value": "1"}]}),
            ("curl -s -L -o out.txt -u ada:pw http://h/c",
             {"method": "GET", "url": "http://h/c", "bodyMode": "none",
              "headers": [{"key": "Authorization", "value": "Basic YWRhOnB3"}]}),
            ("curl -F a=1 -F b=2 http://h/d",
             {"method": "POST", "bodyMode": "form-data",
              "formData": [{"key": "a", "value": "1"}, {"key": "b", "value": "2"}]}),
            ("curl -H 'Content-Type: text/xml' -d '<a/>' \\\r\n  http://h/e",
             {"url": "http://h/e", "bodyType": "xml", "body": "<a/>"}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                got = parse_curl(text)
                self.assertEqual({k: got[k] for k in expected}, expected)
        for bad in ("curl -X POST", "curl 'unclosed", "", "http://h"):
            with self.subTest(bad=bad), self.assertRaises(ApiError):
                parse_curl(bad)


class _Target(http.server.BaseHTTPRequestHandler):
    """Echoes what it received; /redirect/<code> redirects to /echo."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/redirect/"):
            self.send_response(int(self.path.rsplit("/", 1)[1]))
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = json.dumps({"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                           "body": body.decode()}).encode()
        self.send_response(418 if self.path.startswith("/teapot") else 200, "Fine")
        self.send_header("Set-Cookie", "a=1")
        self.send_header("Set-Cookie", "b=2")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_POST = do_PUT = do_DELETE = do_GET


class RunTest(StandInCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Target)
        threading.Thread(target=cls.target.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.target.server_close)
        cls.addClassCleanup(cls.target.shutdown)
        cls.base = f"http://127.0.0.1:{cls.target.server_address[1]}"

    def payload(self, **fields):
        base = {"url": "", "method": "GET", "headers": None, "body": "", "bodyMode": "raw", "bodyType": "json",
                "formData": None, "urlEncoded": None, "timeoutMs": 0, "teamId": "",
                "workspaceId": self.ws["_id"], "environmentId": "", "requestId": ""}
        base.update(fields)
        return base

    def test_run_substitutes_environment_and_reports_the_response(self):
        env = self.service.add_environment(self.ws["_id"], "Local", [("path", "echo"), (" tok ", "secret")])
        status, reply = self.api("POST", "/api/run", self.payload(
            url=self.base + "/{{ path }}?q={{missing}}", method="post",
            headers=[{"key": "x-token", "value": "{{tok}}"}], body='{"n":"{{tok}}"}',
            environmentId=env["_id"]))
        self.assertEqual(status, 200)
        self.assertEqual((reply["status"], reply["statusText"], reply["error"]), (200, "Fine", ""))
        self.assertEqual(reply["headers"]["Set-Cookie"], ["a=1", "b=2"])
        self.assertIsInstance(reply["headers"]["Content-Length"], str)
        self.assertIsInstance(reply["durationMs"], int)
        echoed = json.loads(reply["body"])
        self.assertEqual((echoed["method"], echoed["path"], echoed["body"]), ("POST", "/echo?q=", '{"n":"secret"}'))
        headers = dict(echoed["headers"])
        self.assertEqual((headers["X-Token"], headers["Content-Type"]), ("secret", "application/json"))

    def test_without_environment_placeholders_stay_and_forms_are_encoded(self):
        _, reply = self.api("POST", "/api/run", self.payload(
            url=self.base + "/echo", method="PUT", bodyMode="x-www-form-urlencoded",
            urlEncoded=[{"key": "b", "value": "2"}, {"key": "a", "value": "x &{{v}}"}, {"key": "b", "value": "3"}]))
        echoed = json.loads(reply["body"])
        self.assertEqual(echoed["body"], "a=x+%26%7B%7Bv%7D%7D&b=2&b=3")
        self.assertEqual(dict(echoed["headers"])["Content-Type"], "application/x-www-form-urlencoded")

    def test_redirects_follow_the_usual_method_rules(self):
        for code, method in ((303, "GET"), (307, "POST"), (308, "POST")):
            with self.subTest(code=code):
                _, reply = self.api("POST", "/api/run", self.payload(
                    url=f"{self.base}/redirect/{code}", method="POST", body="data"))
                echoed = json.loads(reply["body"])
                self.assertEqual((echoed["method"], echoed["body"]), (method, "data" if method == "POST" else ""))

    def test_failures(self):
        _, reply = self.api("POST", "/api/run", self.payload(url="http://127.0.0.1:1/"))
        self.assertEqual((reply["status"], reply["statusText"]), (0, ""))
        self.assertTrue(reply["error"])
        _, reply = self.api("POST", "/api/run", self.payload(url="http://192.0.2.1/"))
        self.assertIn("loopback", reply["error"])
        self.assertEqual(self.api("POST", "/api/run", self.payload(url=self.base, environmentId="nope")),
                         (404, {"message": "Environment not found"}))
        self.assertEqual(self.api("POST", "/api/run", self.payload(url=" ")), (400, {"message": "url is required"}))
        _, reply = self.api("POST", "/api/run", self.payload(url=self.base + "/teapot"))
        self.assertEqual(reply["status"], 418)


class TransportTest(unittest.TestCase):
    def test_https_with_the_test_ca_and_a_path_prefix(self):
        with tempfile.TemporaryDirectory() as tmp:
            ca = make_ca(tmp)
            with StandIn(tls=ca, prefix="/prefix") as service:
                service.add_user("a@example.com", "pw", "tok")
                self.assertRegex(service.url, r"^https://127\.0\.0\.1:\d+/prefix/$")
                context = ssl.create_default_context(cafile=ca.ca_cert)
                status, _, _, reply = call(service, "GET", "/prefix/api/auth/token-login", token="tok",
                                           context=context)
                self.assertEqual((status, reply["user"]["email"]), (200, "a@example.com"))
                self.assertEqual(call(service, "GET", "/api/auth/token-login", token="tok", context=context)[0], 404)
                with self.assertRaises(ssl.SSLError):
                    call(service, "GET", "/prefix/api/teams", context=ssl.create_default_context())

    def test_replies_leave_without_waiting_for_the_clients_acknowledgement(self):
        # Both servers write a reply's header block and body apart: with Nagle's algorithm on,
        # every small reply of every end-to-end test would wait for a delayed acknowledgement.
        with tempfile.TemporaryDirectory() as tmp:
            ca = make_ca(tmp)
            context = ssl.create_default_context(cafile=ca.ca_cert)
            servers = (("stand-in", standin._Handler, lambda: StandIn()),
                       ("stand-in over TLS", standin._Handler, lambda: StandIn(tls=ca)),
                       ("target", target._Handler, lambda: Target()),
                       ("target over TLS", target._Handler,
                        lambda: Target(tls=(ca.server_cert, ca.server_key))))
            for name, handler, make in servers:
                with self.subTest(server=name):
                    seen = []
                    handle = handler.handle

                    def recording(self_, handle=handle, seen=seen):
                        seen.append(self_.connection.getsockopt(socket.IPPROTO_TCP,
                                                                socket.TCP_NODELAY))
                        handle(self_)

                    with unittest.mock.patch.object(handler, "handle", recording):
                        server = make().start()
                        try:
                            opener = urllib.request.build_opener(
                                urllib.request.ProxyHandler({}),
                                urllib.request.HTTPSHandler(context=context))
                            url = server.url("/x") if isinstance(server, Target) else server.url
                            try:
                                opener.open(url, timeout=10).close()
                            except urllib.error.HTTPError as e:
                                e.close()  # the stand-in's root is no endpoint: any answer will do
                        finally:
                            server.stop()
                    self.assertEqual(len(seen), 1)
                    self.assertNotEqual(seen[0], 0)

    def test_standalone_prints_its_address_and_stops_on_sigterm(self):
        script = os.path.join(os.path.dirname(harness.__file__), "..", "service", "standin.py")
        with tempfile.TemporaryDirectory() as tmp:
            proc = subprocess.Popen([sys.executable, script, "--tls-dir", tmp, "--seed-user", "a@example.com",
                                     "pw", "tok", "--seed-workspace", "Demo"],
                                    stdout=subprocess.PIPE, text=True)
            try:
                url = proc.stdout.readline().strip()
                ca_path = proc.stdout.readline().strip()
                self.assertEqual(ca_path, os.path.join(tmp, "ca.pem"))
                context = ssl.create_default_context(cafile=ca_path)
                req = urllib.request.Request(url + "api/workspaces", headers={"Authorization": "Bearer tok"})
                opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                     urllib.request.HTTPSHandler(context=context))
                with opener.open(req, timeout=10) as resp:
                    self.assertEqual([w["name"] for w in json.load(resp)], ["Demo"])
            finally:
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=10), 0)
                proc.stdout.close()


class HarnessTest(unittest.TestCase):
    def test_config_text_is_the_program_file_format(self):
        self.assertEqual(config_text(token="t", apiBase="https://h/"),
                         '{\n  "token": "t",\n  "apiBase": "https://h/",\n  "lastWorkspaceId": "",\n'
                         '  "lastEnvironment": ""\n}')
        self.assertEqual(harness.json_string('a<b>&"\\\n\x08\x1f\u2028é'),
                         '"a\\u003cb\\u003e\\u0026\\"\\\\\\n\\u0008\\u001f\\u2028é"')

    def test_sandbox_config_round_trip_and_cleanup(self):
        with Sandbox() as box:
            self.assertFalse(box.config_exists())
            box.write_config(token="t", lastEnvironment="Dev & Co")
            self.assertEqual(box.read_config(), {"token": "t", "apiBase": "", "lastWorkspaceId": "",
                                                 "lastEnvironment": "Dev & Co"})
            self.assertTrue(box.read_config_text().endswith('"\n}'))
            self.assertEqual(box.config_path, os.path.join(box.config_home, "kelvast-cli", "config.json"))
        self.assertFalse(os.path.exists(box.root))

    def test_runs_get_a_private_home_and_no_proxy_or_backend_choice(self):
        show = [sys.executable, "-c", "import json, os; print(json.dumps(dict(os.environ)))"]
        saved = dict(os.environ)
        os.environ.update(HTTPS_PROXY="http://proxy:1", no_proxy="x", KELVAST_API_ENVIRONMENT="staging",
                          KELVAST_CONFIG_HOME="/elsewhere")
        try:
            with Sandbox(ca_file="/tmp/ca.pem") as box:
                env = json.loads(box.run_command(show).stdout)
                self.assertEqual((env["HOME"], env["XDG_CONFIG_HOME"], env["SSL_CERT_FILE"]),
                                 (box.home, box.config_home, "/tmp/ca.pem"))
                self.assertEqual(env["PATH"], os.environ["PATH"])
                for name in ("HTTPS_PROXY", "no_proxy", "KELVAST_API_ENVIRONMENT"):
                    self.assertNotIn(name, env)
                # Under Wine the sandbox's own folder, as the program names it.
                if harness.WINDOWS:
                    self.assertEqual(env["KELVAST_CONFIG_HOME"], harness.host_path(box.config_home))
                else:
                    self.assertNotIn("KELVAST_CONFIG_HOME", env)
                env = json.loads(box.run_command(show, env={"KELVAST_API_ENVIRONMENT": "dev",
                                                            "PATH": None}).stdout)
                self.assertEqual(env["KELVAST_API_ENVIRONMENT"], "dev")
                self.assertNotIn("PATH", env)
        finally:
            os.environ.clear()
            os.environ.update(saved)


class ServiceTestCaseTest(harness.ServiceTestCase):
    def test_logged_in_user_config_points_at_the_https_stand_in_trusted_by_runs(self):
        user = self.login_user(lastWorkspaceId="w1")
        self.assertTrue(self.service.url.startswith(f"https://{harness.SERVICE_HOST}:"))
        self.assertEqual(self.sandbox.read_config_text(),
                         config_text(token=user["token"], apiBase=self.service.url, lastWorkspaceId="w1"))
        # A child process that trusts only SSL_CERT_FILE reaches the stand-in with the token.
        fetch = ("import json, os, urllib.request as u; cfg = json.load(open(os.environ['XDG_CONFIG_HOME']"
                 " + '/kelvast-cli/config.json')); r = u.Request(cfg['apiBase'] + 'api/auth/token-login',"
                 " headers={'Authorization': 'Bearer ' + cfg['token']}); print(json.load(u.urlopen(r))['user']['id'])")
        result = self.sandbox.run_command([sys.executable, "-c", fetch])
        self.assertEqual(result.stdout.strip(), user["id"], str(result))
        self.assertEqual(self.service.requests_log()[0].header("Authorization"), "Bearer " + user["token"])

    def test_each_test_starts_with_an_empty_service(self):
        self.assertEqual((self.service.state.users, self.service.requests_log()), ([], []))
        self.service.add_user("leftover@example.com")


if __name__ == "__main__":
    unittest.main()
