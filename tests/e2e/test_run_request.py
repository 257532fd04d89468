"""collection run-request: lookup, environment, overrides, local and remote runs, the plain
output and the masked trace. Local runs go to a target server on loopback that records exactly
what arrived."""

import base64
import gzip
import json
import re
import unittest

import harness
from harness import ServiceTestCase
from target import Target

SECRET = "s3cr3t-value"
# A secret with a space, a quote and a non-ASCII letter: spelled differently in a query, in JSON
# and as JSON-escaped ASCII.
PHRASE = 'open "s\u00e9same"'


class RunRequestTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target().start()
        cls.addClassCleanup(cls.target.stop)
        cls.tls_target = Target(tls=(cls.ca.server_cert, cls.ca.server_key)).start()
        cls.addClassCleanup(cls.tls_target.stop)

    def setUp(self):
        super().setUp()
        self.target.reset()
        self.tls_target.reset()
        self.user = self.login_user()
        self.ws = self.service.add_workspace("Dev", self.user["id"])
        self.env = self.service.add_environment(self.ws["_id"], "Local", variables=[
            {"key": "base", "value": self.target.url("").rstrip("/"), "type": "text",
             "isSecret": False, "isRevealed": False},
            {"key": "token", "value": SECRET, "type": "text", "isSecret": True,
             "isRevealed": False},
        ])
        self.saved = self.service.add_request(
            self.ws["_id"], name="Get Items", url="{{base}}/items?token={{token}}&b=2&a=1",
            method="get", requestCollection="Shop", folderPath=["Orders"],
            headers=[{"key": "Authorization", "value": "Bearer {{token}}"},
                     {"key": "x-request-ID", "value": "r-1"}],
            body='{"q": 1}', bodyMode="raw", bodyType="json")

    def run_request(self, *args, **kwargs):
        return self.run_cli("collection", "run-request", *args, **kwargs)

    def test_local_run_by_name_substitutes_and_prints_status_and_body(self):
        self.target.script("/items", status=201, body="created\n", headers=[["X-A", "1"]])
        r = self.run_request("--name", "get items", "--env", "local")
        self.assertSucceeded(r, "Status: 201 Created\ncreated\n\n")
        [got] = self.target.requests()
        self.assertEqual(got.method, "GET")
        self.assertEqual(got.target, f"/items?token={SECRET}&b=2&a=1")
        self.assertEqual(got.header("Authorization"), f"Bearer {SECRET}")
        self.assertIn("X-Request-Id", got.header_names())  # sent in canonical form
        self.assertEqual(got.body, b"")  # GET carries no body
        self.assertIsNone(got.header("Content-Type"))

    def test_lookup_by_path_and_its_failures(self):
        self.target.script("/items", body="ok")
        self.assertSucceeded(self.run_request("--path", " shop / Orders / GET ITEMS ",
                                              "--env", "Local", "--name", "ignored"))
        cases = [
            (("--path", "Shop"), "path must include collection and request name"),
            (("--path", "///", "--name", "Get Items"),
             "path must include collection and request name"),
            (("--path", "Shop/Get Items"), "request not found"),  # it sits inside a folder
            (("--path", "Shop/orders/Get Items"), "request not found"),  # folders are exact
            (("--path", "   "), "request name is required"),
            ((), "request name is required"),
            (("--name", "nothing"), "request not found"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertFailed(self.run_request(*args), message, stdout="")
                # The workspaces and the requests are listed before any of these checks.
                self.assertEqual([c.path_only for c in self.service.requests_log()],
                                 ["/api/workspaces", "/api/requests"])

    def test_by_identifier(self):
        self.target.script("/items", body="ok")
        r = self.run_request("--name", self.saved["_id"], "--env", "Local")
        self.assertSucceeded(r, "Status: 200 OK\nok\n")

    def test_default_environment_and_its_absence(self):
        self.target.script("/items", body="ok")
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastEnvironment="LOCAL")
        self.assertSucceeded(self.run_request("--name", "Get Items", "--env", "   "))
        self.assertEqual(self.target.requests()[-1].header("Authorization"), f"Bearer {SECRET}")

        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastEnvironment="Gone")
        self.assertFailed(self.run_request("--name", "Get Items"), "environment not found")

    def test_a_mistyped_option_is_warned_about_and_the_run_goes_on_as_before(self):
        self.target.script("/items", body="ok")
        self.service.add_environment(self.ws["_id"], "Prod", variables=[
            {"key": "base", "value": "http://127.0.0.1:1", "type": "text"}])
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastEnvironment="Local")
        plain = self.run_request("--name", "Get Items")
        self.assertSucceeded(plain, "Status: 200 OK\nok\n")
        r = self.run_request("--name", "Get Items", "--evn", "Prod", "--zzzz")
        # Against the default environment, as before: the typo is only pointed out.
        self.assertEqual((r.returncode, r.stdout), (0, plain.stdout))
        self.assertEqual(r.stderr, "warning: unknown option --evn ignored (did you mean --env?)\n"
                                   "warning: unknown option --zzzz ignored\n")
        self.assertEqual(len(self.target.requests()), 2)
        # The warnings come before the command's own complaint.
        self.assertFailed(self.run_request("--nmae", "Get Items", "--trace", "--tarce"),
                          "warning: unknown option --nmae ignored (did you mean --name?)\n"
                          "warning: unknown option --tarce ignored (did you mean --trace?)\n"
                          "request name is required", stdout="")

    def test_without_environment_placeholders_stay(self):
        self.service.add_request(self.ws["_id"], name="Plain",
                                 url=self.target.url("/p?x={{nothing}}"), method="POST",
                                 body="{{ keep }}", bodyMode="raw", bodyType="text")
        self.assertSucceeded(self.run_request("--name", "Plain"), "Status: 200 OK\nok\n")
        got = self.target.requests()[-1]
        self.assertEqual(got.target, "/p?x={{nothing}}")
        self.assertEqual(got.body, b"{{ keep }}")
        self.assertEqual(got.header("Content-Type"), "text/plain")

    def test_body_and_header_overrides(self):
        self.service.add_request(self.ws["_id"], name="Post", url="{{base}}/post", method="Post",
                                 headers=[{"key": "X-Old", "value": "1"}], body="old",
                                 bodyMode="raw", bodyType="")
        r = self.run_request("--name", "Post", "--env", "Local", "--body", '  {"new": "{{token}}"} ',
                             "--header", " X-New: {{token}}, bad, Accept: text/plain ")
        self.assertSucceeded(r)
        got = self.target.requests()[-1]
        self.assertEqual(got.body, ('{"new": "%s"}' % SECRET).encode())
        self.assertEqual(got.header("X-New"), SECRET)
        self.assertEqual(got.header("Accept"), "text/plain")
        self.assertIsNone(got.header("X-Old"))
        self.assertEqual(got.header("Content-Type"), "application/json")
        # A header list with no valid pair still drops every saved header.
        self.run_request("--name", "Post", "--env", "Local", "--header", "garbage")
        got = self.target.requests()[-1]
        self.assertIsNone(got.header("X-Old"))

    def test_status_text_comes_from_the_table(self):
        for status, line in [(200, "Status: 200 OK\n"), (299, "Status: 299 \n"),
                             (418, "Status: 418 I'm a teapot\n"), (404, "Status: 404 Not Found\n")]:
            with self.subTest(status=status):
                self.target.reset()
                self.target.script("/items", status=status, body="")
                r = self.run_request("--name", "Get Items", "--env", "Local")
                self.assertSucceeded(r, line + "\n")

    def test_https_target_with_the_test_ca(self):
        self.service.add_request(self.ws["_id"], name="Secure",
                                 url=self.tls_target.url("/s", host=harness.SERVICE_HOST), method="GET")
        self.assertSucceeded(self.run_request("--name", "Secure"), "Status: 200 OK\nok\n")
        self.assertEqual(self.tls_target.requests()[-1].path, "/s")

    def test_local_failures(self):
        self.service.add_request(self.ws["_id"], name="Blank", url="  {{nothing}} ",
                                 method="GET")
        self.assertFailed(self.run_request("--name", "Blank", "--env", "Local"), "url is required",
                          stdout="")
        self.service.add_request(self.ws["_id"], name="Refused", url="http://127.0.0.1:1/x",
                                 method="GET")
        r = self.run_request("--name", "Refused", "--trace")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertTrue(r.stderr.startswith('Get "http://127.0.0.1:1/x": '), r.stderr)
        self.service.add_request(self.ws["_id"], name="Injected", url="{{base}}/inj",
                                 method="GET",
                                 headers=[{"key": "X-A", "value": "v\r\nX-Evil: 1"}])
        r = self.run_request("--name", "Injected", "--env", "Local")
        self.assertEqual(r.returncode, 1, str(r))
        self.assertEqual([t.path for t in self.target.requests()], [])

    def test_typed_urls_with_spaces_are_sent_percent_encoded(self):
        self.service.add_environment(self.ws["_id"], "People", [
            ("base", self.target.url("").rstrip("/")), ("name", "Jane Doe"), ("q", "hello world")])
        self.service.add_request(self.ws["_id"], name="User", url="{{base}}/users/{{name}}?q={{q}}",
                                 method="GET")
        self.assertSucceeded(self.run_request("--name", "User", "--env", "People"),
                             "Status: 200 OK\nok\n")
        self.assertEqual(self.target.requests()[-1].target, "/users/Jane%20Doe?q=hello%20world")

    def test_calls_to_this_machine_bypass_the_proxy(self):
        # Both the calls to the service and the local run go to loopback addresses; a proxy
        # that nobody answers on would fail them all.
        dead = "http://127.0.0.1:1"
        r = self.run_request("--name", "Get Items", "--env", "Local",
                             env={"HTTP_PROXY": dead, "https_proxy": dead, "NO_PROXY": "x.example"})
        self.assertSucceeded(r, "Status: 200 OK\nok\n")
        self.assertEqual(self.target.requests()[-1].path, f"/items?token={SECRET}&b=2&a=1")

    def test_a_proxy_setting_beyond_ascii_arrives_intact(self):
        # Read through a code page (Windows' narrow environment), the CJK letters would turn
        # into "?" and the proxy would be sent other credentials.
        port = self.target.port
        self.service.add_request(self.ws["_id"], name="Shelf", url=f"http://shelf.example:{port}/s",
                                 method="GET")
        r = self.run_request("--name", "Shelf",
                             env={"HTTP_PROXY": f"http://zo\u00eb:\u65e5\u672c@127.0.0.1:{port}"})
        self.assertSucceeded(r, "Status: 200 OK\nok\n")
        proxied, _ = self.target.requests()
        credentials = base64.b64encode("zo\u00eb:\u65e5\u672c".encode()).decode()
        self.assertEqual(proxied.header("Proxy-Authorization"), "Basic " + credentials)

    def test_host_names_beyond_ascii_are_sent_in_punycode(self):
        # The target as a proxy takes names under .example to itself; the trace keeps the name
        # as saved (its URL writer escapes it), only the wire carries the ASCII form.
        port = self.target.port
        self.service.add_request(self.ws["_id"], name="Books",
                                 url=f"http://b\u00fccher.example:{port}/shelf", method="GET")
        r = self.run_request("--name", "Books", "--trace",
                             env={"HTTP_PROXY": self.target.url("").rstrip("/")})
        self.assertSucceeded(r)
        self.assertIn(f"  URL: http://b%C3%BCcher.example:{port}/shelf\n", r.stdout)
        self.assertNotIn("xn--", r.stdout)
        proxied, forwarded = self.target.requests()
        self.assertEqual(proxied.target, f"http://xn--bcher-kva.example:{port}/shelf")
        self.assertEqual(forwarded.header("Host"), f"xn--bcher-kva.example:{port}")

        invalid = [("-b\u00fccher.example", "string start/ends with forbidden hyphen")]
        if not harness.WINDOWS:  # Windows' older rules take symbols such as the snowman
            invalid.append(("\u2603.example", "string contains a disallowed character"))
        for number, (host, reason) in enumerate(invalid):
            with self.subTest(host=host):
                self.service.add_request(self.ws["_id"], name=f"Bad{number}",
                                         url=f"http://{host}/", method="GET")
                self.assertFailed(self.run_request("--name", f"Bad{number}"),
                                  f'Get "http://{host}/": invalid host name "{host}": {reason}',
                                  stdout="")

    def test_trace_masks_every_secret(self):
        body = json.dumps({"token": SECRET, "data": {"password": {"deep": SECRET}, "n": 1.50,
                                                     "list": [{"apiKey": SECRET, "ok": "<b>"}]}})
        self.target.script("/items", status=200, body=body,
                           headers=[["Set-Cookie", f"session={SECRET}"],
                                    ["Set-Cookie", f"other={SECRET}"],
                                    ["X-Trace", "t-1"]])
        r = self.run_request("--name", "Get Items", "--env", "Local", "--trace")
        self.assertSucceeded(r)
        self.assertNotIn(SECRET, r.stdout)
        port = self.target.port
        request_half = (
            "Request:\n"
            f"  URL: http://127.0.0.1:{port}/items?a=1&b=2&token=%2A%2A%2A\n"
            "  Method: GET\n"
            "  Headers:\n"
            "    Authorization: ***\n"
            "    x-request-ID: r-1\n"
            "  Body:\n"
            "    (empty)\n"
            "Response:\n"
            "  Status: 200 OK\n")
        self.assertTrue(r.stdout.startswith(request_half), r.stdout)
        self.assertRegex(r.stdout, r"\n  Headers:\n(    .*\n)*    Set-Cookie: \*\*\*\n")
        self.assertIn("    X-Trace: t-1\n", r.stdout)
        self.assertIn("  Cookies:\n    Set-Cookie: ***\n", r.stdout)
        self.assertTrue(r.stdout.endswith(
            "  Body:\n"
            "    {\n"
            "      \"data\": {\n"
            "        \"list\": [\n"
            "          {\n"
            "            \"apiKey\": \"***\",\n"
            "            \"ok\": \"\\u003cb\\u003e\"\n"
            "          }\n"
            "        ],\n"
            "        \"n\": 1.5,\n"
            "        \"password\": \"***\"\n"
            "      },\n"
            "      \"token\": \"***\"\n"
            "    }\n"), r.stdout)

    def test_trace_of_form_and_text_bodies(self):
        self.service.add_request(
            self.ws["_id"], name="Form", url="{{base}}/form", method="POST", bodyMode="form-data",
            formData=[{"key": "user", "value": "ada"}, {"key": "password", "value": "{{token}}"}])
        self.target.script("/form", body=f"access_token={SECRET}&user=x")
        r = self.run_request("--name", "Form", "--env", "Local", "--trace")
        self.assertSucceeded(r)
        self.assertNotIn(SECRET, r.stdout)
        self.assertIn("    Content-Type: multipart/form-data\n", r.stdout)
        self.assertIn("  Body:\n    user=ada\n    password=***\nResponse:\n", r.stdout)
        self.assertTrue(r.stdout.endswith("  Body:\n    access_token=***&user=x\n"), r.stdout)
        # What went over the wire is the real form, secrets included.
        got = self.target.requests()[-1]
        self.assertIn(SECRET.encode(), got.body)
        self.assertTrue(got.header("Content-Type").startswith("multipart/form-data; boundary="))

    def test_trace_of_bodies_that_are_almost_json_or_multipart(self):
        self.service.add_request(self.ws["_id"], name="Odd", url="{{base}}/odd", method="GET")
        multipart = ('--XyZ\nContent-Disposition: form-data; name="user"\n\nann\n'
                     '--XyZ\nContent-Disposition: form-data; name="password"\n\n'
                     'hunter2pw\n--XyZ--')
        for name, body, shown in [
                ("two documents", '{"password":"hunter2pw"}{"n":1}', '{"password":"***"}{"n":1}'),
                ("trailing comma", '{"password": "hunter2pw",}', '{"password": "***",}'),
                ("NaN", '{"n": NaN, "api_key": [1, "hunter2pw"]}',
                 '{"n": NaN, "api_key": "***"}'),
                ("JSONP", 'cb({"token":"hunter2pw"})', 'cb({"token":"***"})'),
                ("comment", '{"a": 1 /* " */, "secret": hunter2pw}',
                 '{"a": 1 /* " */, "secret": "***"}'),
                ("multipart", multipart, multipart.replace("hunter2pw", "***"))]:
            with self.subTest(name):
                self.target.reset()
                self.target.script("/odd", body=body,
                                   headers=[["Content-Type", "application/json"]])
                r = self.run_request("--name", "Odd", "--env", "Local", "--trace")
                self.assertSucceeded(r)
                self.assertNotIn("hunter2pw", r.stdout)
                shown_lines = shown.replace("\n", "\n    ")
                self.assertTrue(r.stdout.endswith("  Body:\n    " + shown_lines + "\n"),
                                r.stdout)

    def test_trace_of_a_chunked_reply_shows_neither_framing_nor_trailers(self):
        self.service.add_request(self.ws["_id"], name="Chunked", url=self.target.url("/chunked"),
                                 method="GET")
        head = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                b"Trailer: X-Sum, Set-Cookie\r\nX-Kept: yes\r\n\r\n")
        trailers = b"X-Sum: 1\r\nSet-Cookie: late=1\r\n\r\n"
        for chunks, body in [(b"5\r\nhello\r\n0\r\n", "hello"), (b"0\r\n", "(empty)")]:
            with self.subTest(body=body):
                self.target.reset()
                self.target.script("/chunked", raw=head + chunks + trailers)
                r = self.run_request("--name", "Chunked", "--trace")
                self.assertSucceeded(r)
                response = r.stdout[r.stdout.index("Response:\n"):]
                self.assertRegex(response, r"\AResponse:\n  Status: 200 OK\n(  Time: \d+ms\n)?"
                                           r"  Headers:\n    X-Kept: yes\n"
                                           r"  Body:\n    " + re.escape(body) + r"\n\Z")

    def test_reply_codings_gzip_decoded_whole_others_as_received(self):
        url = self.target.url("/coded")
        self.service.add_request(self.ws["_id"], name="Coded", url=url, method="GET")
        full = gzip.compress(b"hello gzip " * 200)

        def answer(coding, body):
            return (b"HTTP/1.1 200 OK\r\nContent-Encoding: %s\r\nContent-Length: %d\r\n\r\n"
                    % (coding, len(body)) + body)

        for name, coding, body, stdout in [
                ("whole gzip", b"gzip", full, "Status: 200 OK\n" + "hello gzip " * 200 + "\n"),
                ("a label that is no coding", b"utf-8", b"plain", "Status: 200 OK\nplain\n")]:
            with self.subTest(name):
                self.target.reset()
                self.target.script("/coded", raw=answer(coding, body))
                self.assertSucceeded(self.run_request("--name", "Coded"), stdout)
        # The length matches the bytes sent; the gzip stream in them stops half-way.
        self.target.reset()
        self.target.script("/coded", raw=answer(b"gzip", full[:len(full) // 2]))
        self.assertFailed(self.run_request("--name", "Coded", "--trace"),
                          f'Get "{url}": gzip body is truncated', stdout="")

    def add_secret_environment(self):
        """An environment whose secrets stand under names the trace does not know."""
        return self.service.add_environment(self.ws["_id"], "Secrets", variables=[
            {"key": "base", "value": self.target.url("").rstrip("/")},
            {"key": "apiToken", "value": SECRET, "isSecret": True},
            {"key": "phrase", "value": PHRASE, "isSecret": True},
            {"key": "pin", "value": "123", "isSecret": True},
            {"key": "slashed", "value": "k3y/with:colon", "isSecret": True},
            {"key": "visible", "value": "not-hidden"},
        ])

    def test_trace_masks_credentials_that_the_reply_hands_back(self):
        # Values that are no variable's, so only the rules for these headers can hide them.
        issued = "issued-7f3a9c"
        remote = {"Location": [f"/orders/7?access_token={issued}"],
                  "WWW-Authenticate": f'Bearer realm="shop", token="{issued}"'}
        cases = [
            ("a created resource", 201, [["Location", f"/orders/7?b=1&access_token={issued}"]],
             ["    Location: /orders/7?access_token=%2A%2A%2A&b=1\n"]),
            ("its content's address", 200, [["Content-Location", f"/o/7?api_key={issued}"]],
             ["    Content-Location: /o/7?api_key=%2A%2A%2A\n"]),
            ("a refresh", 200, [["Refresh", f"0; url=https://shop.example/?password={issued}"]],
             ["    Refresh: 0; url=https://shop.example/?password=%2A%2A%2A\n"]),
            ("challenges", 401,
             [["WWW-Authenticate", f'Bearer realm="shop", error="invalid_token", token="{issued}"'],
              ["Proxy-Authenticate", f"Basic realm=proxy, secret={issued}"]],
             ['    Www-Authenticate: Bearer realm="shop", error="invalid_token", token="***"\n',
              "    Proxy-Authenticate: Basic realm=proxy, secret=***\n"]),
        ]
        for name, status, headers, shown in cases:
            with self.subTest(name):
                self.target.reset()
                self.target.script("/items", status=status, body="", headers=headers)
                r = self.run_request("--name", "Get Items", "--env", "Local", "--trace")
                self.assertSucceeded(r)
                self.assertNotIn(issued, r.stdout)
                for line in shown:
                    self.assertIn(line, r.stdout)
        self.service.override("POST", "/api/run", status=200, body={
            "status": 201, "statusText": "Created", "body": "", "durationMs": 0,
            "headers": remote})
        r = self.run_request("--name", "Get Items", "--run-remote", "--trace")
        self.assertSucceeded(r)
        self.assertNotIn(issued, r.stdout)
        self.assertIn("    Location: [/orders/7?access_token=%2A%2A%2A]\n", r.stdout)
        self.assertIn('    WWW-Authenticate: Bearer realm="shop", token="***"\n', r.stdout)

    def test_trace_masks_secret_values_under_any_name(self):
        self.add_secret_environment()
        self.service.add_request(
            self.ws["_id"], name="Echo", method="POST",
            url="{{base}}/users/{{apiToken}}/items?q={{slashed}}&pin={{pin}}&v={{visible}}",
            headers=[{"key": "X-Custom", "value": "{{apiToken}}"},
                     {"key": "X-Pin", "value": "{{pin}}"}],
            body='{"note": "{{apiToken}}", "msg": "say {{slashed}} now"}',
            bodyMode="raw", bodyType="json")
        self.target.script(f"/users/{SECRET}/items", body=json.dumps({"echo": PHRASE}),
                           headers=[["X-Echo", f"id-{SECRET}"]])
        r = self.run_request("--name", "Echo", "--env", "Secrets", "--trace")
        self.assertSucceeded(r)
        # What went out carries the values; the report shows none of them.
        got = self.target.requests()[-1]
        self.assertEqual(got.header("X-Custom"), SECRET)
        for value in (SECRET, "s3cr3t", "k3y", "open", "\u00e9"):
            self.assertNotIn(value, r.stdout)
        port = self.target.port
        self.assertTrue(r.stdout.startswith(
            "Request:\n"
            f"  URL: http://127.0.0.1:{port}/users/***/items?pin=123&q=***&v=not-hidden\n"
            "  Method: POST\n"
            "  Headers:\n"
            "    Content-Type: application/json\n"
            "    X-Custom: ***\n"
            "    X-Pin: 123\n"
            "  Body:\n"
            "    {\n"
            "      \"msg\": \"say *** now\",\n"
            "      \"note\": \"***\"\n"
            "    }\n"), r.stdout)
        self.assertIn("    X-Echo: id-***\n", r.stdout)
        self.assertTrue(r.stdout.endswith('  Body:\n    {\n      "echo": "***"\n    }\n'),
                        r.stdout)

    def test_remote_trace_masks_what_the_response_echoes(self):
        self.add_secret_environment()
        # The service's answer carries the values JSON-escaped, inside a body that is not JSON
        # as a whole and inside one that is.
        escaped = json.dumps(PHRASE)[1:-1]
        for body, shown in [
            (f"got {escaped} and x{SECRET}x", "    got *** and x***x\n"),
            (json.dumps({"got": [PHRASE, SECRET]}),
             '    {\n      "got": [\n        "***",\n        "***"\n      ]\n    }\n'),
        ]:
            with self.subTest(body=body):
                self.service.override("POST", "/api/run", status=200, body={
                    "status": 200, "statusText": "OK", "body": body, "durationMs": 0,
                    "headers": {"X-Echo": [SECRET, "123"]}})
                r = self.run_request("--name", "Get Items", "--env", "Secrets", "--run-remote",
                                     "--trace")
                self.assertSucceeded(r)
                self.assertIn("    X-Echo: [*** 123]\n", r.stdout)
                self.assertTrue(r.stdout.endswith("  Body:\n" + shown), r.stdout)

    def test_errors_hide_secret_values(self):
        self.add_secret_environment()
        self.service.add_request(self.ws["_id"], name="Down",
                                 url="http://127.0.0.1:1/u/{{apiToken}}?pin={{pin}}",
                                 method="GET")
        r = self.run_request("--name", "Down", "--env", "Secrets")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertTrue(r.stderr.startswith('Get "http://127.0.0.1:1/u/***?pin=123": '), r.stderr)

        self.service.override("POST", "/api/run", status=502,
                              body={"message": f"upstream refused {SECRET}"})
        self.assertFailed(self.run_request("--name", "Down", "--env", "Secrets", "--run-remote"),
                          "upstream refused ***", stdout="")

    def test_sensitive_fragment_parameters_are_masked_wherever_the_url_shows(self):
        # An authorisation answered into the address carries its token in the fragment.
        port = self.target.port
        for name, path, shown in [
                ("Callback", "/cb#access_token=tok123456&state=1", "/cb#access_token=***&state=1"),
                ("Routed", "/app#/done?id_token=tok123456;scope=a%20b",
                 "/app#/done?id_token=***;scope=a%20b"),
                ("Anchor", "/doc#section-2", "/doc#section-2"),
                ("Pairs", "/doc#page=2&sort=a%2Cb", "/doc#page=2&sort=a%2Cb")]:
            with self.subTest(name):
                self.service.add_request(self.ws["_id"], name=name, method="GET",
                                         url="{{base}}" + path)
                r = self.run_request("--name", name, "--env", "Local", "--trace")
                self.assertSucceeded(r)
                self.assertIn(f"  URL: http://127.0.0.1:{port}{shown}\n", r.stdout)
                self.assertNotIn("tok123456", r.stdout)
                # The fragment stays on this side.
                self.assertNotIn("#", self.target.requests()[-1].target)

        with self.subTest("transport error"):
            self.service.add_request(self.ws["_id"], name="Down", method="GET",
                                     url="http://127.0.0.1:1/cb#access_token=tok123456&state=1")
            r = self.run_request("--name", "Down")
            self.assertEqual((r.returncode, r.stdout), (1, ""))
            self.assertTrue(r.stderr.startswith(
                'Get "http://127.0.0.1:1/cb#access_token=***&state=1": '), r.stderr)

        with self.subTest("redirect loop"):
            self.target.script("/loop", status=302,
                               headers=[["Location", "/loop#access_token=tok123456&state=1"]])
            self.service.add_request(self.ws["_id"], name="Loop", method="GET",
                                     url="{{base}}/loop")
            self.assertFailed(
                self.run_request("--name", "Loop", "--env", "Local"),
                f'Get "http://127.0.0.1:{port}/loop#access_token=***&state=1": '
                "stopped after 10 redirects", stdout="")

    def test_percent_escapes_in_lower_case_are_masked_too(self):
        self.add_secret_environment()
        self.service.add_request(self.ws["_id"], name="Echo", method="GET",
                                 url="{{base}}/echo?q={{slashed}}")
        # A server that escapes as it likes: lower case, and both cases in one value.
        self.target.script("/echo", body="moved from /files/k3y%2fwith%3acolon",
                           headers=[["X-Echo", "q=k3y%2Fwith%3acolon"]])
        r = self.run_request("--name", "Echo", "--env", "Secrets", "--trace")
        self.assertSucceeded(r)
        self.assertNotIn("with", r.stdout)
        self.assertIn("    X-Echo: q=***\n", r.stdout)
        self.assertTrue(r.stdout.endswith("  Body:\n    moved from /files/***\n"), r.stdout)

        self.service.override("POST", "/api/run", status=502,
                              body={"message": "no file k3y%2fwith%3acolon upstream"})
        self.assertFailed(self.run_request("--name", "Echo", "--env", "Secrets", "--run-remote"),
                          "no file *** upstream", stdout="")

    def test_remote_run_sends_the_payload_and_prints_the_answer(self):
        self.target.script("/items", status=202, body="remote body")
        r = self.run_request("--name", "Get Items", "--env", "Local", "--run-remote", "false")
        self.assertSucceeded(r, "Status: 202 Accepted\nremote body\n")
        [call] = self.service.requests_log(method="POST", path="/api/run")
        saved = self.saved
        expected = {
            "url": saved["url"], "method": "get", "headers": saved["headers"],
            "body": saved["body"], "bodyMode": "raw", "bodyType": "json",
            "formData": [], "urlEncoded": [], "timeoutMs": 0, "teamId": "",
            "workspaceId": self.ws["_id"], "environmentId": self.env["_id"],
            "requestId": saved["_id"],
        }
        self.assertEqual(list(call.json().keys()), list(expected.keys()))
        self.assertEqual(call.json(), expected)
        # The service substituted the placeholders itself.
        self.assertEqual(self.target.requests()[-1].header("Authorization"), f"Bearer {SECRET}")

    def test_remote_trace_shows_header_values_of_any_type(self):
        self.service.override("POST", "/api/run", status=200, body={
            "status": 200, "statusText": "OK", "body": "fine", "durationMs": 0,
            "headers": {"X-Num": 1000000, "Set-Cookie": ["a=1", "b=2"], "X-List": ["a=1", "b=2"],
                        "X-Obj": {"b": True, "a": None}, "X-Small": 0.00001}})
        r = self.run_request("--name", "Get Items", "--run-remote", "--trace")
        self.assertSucceeded(r)
        self.assertIn(f"  URL: %7B%7Bbase%7D%7D/items?a=1&b=2&token=%2A%2A%2A\n", r.stdout)
        self.assertIn("  Status: 200 OK\n  Headers:\n", r.stdout)
        self.assertNotIn("Time:", r.stdout)
        for line in ["    Set-Cookie: ***\n", "    X-List: [a=1 b=2]\n", "    X-Num: 1e+06\n",
                     "    X-Obj: map[a:<nil> b:true]\n", "    X-Small: 1e-05\n",
                     "  Cookies:\n    Set-Cookie: ***\n"]:
            self.assertIn(line, r.stdout)

    def test_remote_answer_with_only_an_error_is_a_failure(self):
        self.service.override("POST", "/api/run", status=200, body={"error": "boom"})
        for extra in [[], ["--trace"]]:
            with self.subTest(extra=extra):
                self.assertFailed(self.run_request("--name", "Get Items", "--run-remote", *extra),
                                  "remote run failed: boom", stdout="")

    def test_remote_run_that_could_not_reach_the_target_fails_with_the_reason_masked(self):
        self.add_secret_environment()
        # The service itself reports the failure it met, status 0 and the reason.
        self.service.add_request(self.ws["_id"], name="Down", method="GET",
                                 url="http://127.0.0.1:1/u/{{apiToken}}")
        r = self.run_request("--name", "Down", "--env", "Secrets", "--run-remote")
        self.assertEqual((r.returncode, r.stdout), (1, ""), str(r))
        self.assertTrue(r.stderr.startswith("remote run failed: "), r.stderr)
        self.assertGreater(len(r.stderr), len("remote run failed: \n"), r.stderr)

        self.service.override("POST", "/api/run", status=200, body={
            "status": 0, "error": f"dial {SECRET}: refused", "durationMs": 3})
        self.assertFailed(
            self.run_request("--name", "Down", "--env", "Secrets", "--run-remote", "--trace"),
            "remote run failed: dial ***: refused", stdout="")

    def test_remote_answer_with_a_status_and_an_error_prints_the_answer(self):
        # Only a missing status makes the error the outcome.
        self.service.override("POST", "/api/run", status=200, body={
            "status": 502, "statusText": "Bad Gateway", "body": "upstream", "error": "slow"})
        self.assertSucceeded(self.run_request("--name", "Get Items", "--run-remote"),
                             "Status: 502 Bad Gateway\nupstream\n")

    def test_remote_failure_is_the_service_message(self):
        self.service.override("POST", "/api/run", status=502, body={"message": "upstream down"})
        self.assertFailed(self.run_request("--name", "Get Items", "--run-remote", "--trace"),
                          "upstream down", stdout="")


if __name__ == "__main__":
    unittest.main()
