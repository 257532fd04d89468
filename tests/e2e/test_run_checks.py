"""collection run-request as a CI step: --fail and --expect-status with their exit statuses, time
limits, variables and secrets from outside the saved environment, the JSON document and the curl
line. Local runs go to a target server on loopback that records what arrived."""

import json
import os
import shlex
import socket
import subprocess
import unittest

import harness
from harness import TargetTestCase

TOKEN = "tok-9f3a-secret"      # given through KELVAST_SECRET_apiToken
FILED = "filed-7c1d-secret"    # given through --secret-file
SAVED = "saved-2b8e-secret"    # saved with the environment as a secret


def free_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RunChecksTest(TargetTestCase):
    def setUp(self):
        super().setUp()
        self.env = self.service.add_environment(self.ws["_id"], "Local", variables=[
            ("base", self.target.url("").rstrip("/")), ("saved", SAVED, True),
            ("layer", "environment")])
        self.service.add_request(self.ws["_id"], name="Probe", url="{{base}}/probe",
                                 method="get", requestCollection="Shop")

    def run_request(self, *args, **kwargs):
        return self.run_cli("collection", "run-request", *args, **kwargs)

    def assertExit(self, result, status):
        self.assertEqual(result.returncode, status, str(result))

    def test_exit_status_says_what_the_checks_found(self):
        # (reply status, options, exit status, check lines on standard error)
        cases = [
            (500, (), 0, ""),
            (200, ("--fail",), 0, ""),
            (399, ("--fail",), 0, ""),
            (400, ("--fail",), 4, "check failed: status < 400 (actual 400)\n"),
            (503, ("--fail",), 4, "check failed: status < 400 (actual 503)\n"),
            (201, ("--expect-status", "200,201"), 0, ""),
            (206, ("--expect-status", "200, 2xx"), 0, ""),
            (202, ("--expect-status", "200,201,3xx"), 4,
             "check failed: status in 200,201,3xx (actual 202)\n"),
            (404, ("--expect-status", "4xx"), 0, ""),
            # Both must pass, each failure on its own line in the order given.
            (404, ("--expect-status", "200", "--fail"), 4,
             "check failed: status < 400 (actual 404)\ncheck failed: status in 200 "
             "(actual 404)\n"),
            (404, ("--expect-status", "404", "--fail"), 4,
             "check failed: status < 400 (actual 404)\n"),
        ]
        for status, options, exit_status, stderr in cases:
            with self.subTest(status=status, options=options):
                self.target.reset()
                self.target.script("/probe", status=status, body="answer")
                r = self.run_request("--name", "Probe", "--env", "Local", *options)
                self.assertExit(r, exit_status)
                self.assertEqual(r.stderr, stderr, str(r))
                # The output is the same whatever the checks.
                self.assertTrue(r.stdout.startswith(f"Status: {status} "), str(r))
                self.assertTrue(r.stdout.endswith("answer\n"), str(r))

    def test_no_answer_is_3_when_judged_and_1_otherwise(self):
        self.service.add_request(self.ws["_id"], name="Closed", method="get",
                                 url=f"http://127.0.0.1:{free_port()}/x", requestCollection="Shop")
        plain = self.run_request("--name", "Closed")
        self.assertFailedMatching(plain, r'Get "http://127\.0\.0\.1:\d+/x": connection refused')
        for options in (("--fail",), ("--expect-status", "200")):
            with self.subTest(options=options):
                r = self.run_request("--name", "Closed", *options)
                self.assertExit(r, 3)
                self.assertEqual(r.stderr, plain.stderr)
                self.assertEqual(r.stdout, "")

    def test_a_body_past_its_cap_is_no_answer(self):
        self.target.script("/probe", body="x" * 5000)
        r = self.run_request("--name", "Probe", "--env", "Local", "--fail",
                             env={"KELVAST_MAX_BODY": "1K"})
        self.assertExit(r, 3)
        self.assertIn("response body too large", r.stderr)

    def test_other_failures_stay_1_when_judged(self):
        cases = [
            (("--name", "Missing", "--fail"), "request not found"),
            (("--name", "Probe", "--env", "Nowhere", "--fail"), None),
            (("--name", "Probe", "--expect-status", "20"),
             'invalid --expect-status "20": "20" is not a status code from 100 to 599 or a class '
             'such as 4xx'),
            (("--name", "Probe", "--expect-status", "200,6xx"),
             'invalid --expect-status "200,6xx": "6xx" is not a status code from 100 to 599 or a '
             'class such as 4xx'),
            (("--name", "Probe", "--timeout", "soon"),
             'invalid --timeout "soon": use a number of seconds, or one with ms, s or m '
             '(500ms, 30s, 2m)'),
            (("--name", "Probe", "--timeout", "0"), "--timeout must be more than zero"),
            (("--name", "Probe", "--connect-timeout", "5h"),
             'invalid --connect-timeout "5h": use a number of seconds, or one with ms, s or m '
             '(500ms, 30s, 2m)'),
            (("--name", "Probe", "--var", "=x"), "--var takes NAME=VALUE"),
            (("--name", "Probe", "--var", "novalue"), "--var takes NAME=VALUE"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_request(*args)
                self.assertExit(r, 1)
                if message:
                    self.assertEqual(r.stderr, message + "\n")
        # A malformed option costs no request.
        self.assertEqual(self.target.requests(), [])

    def test_a_silent_target_is_ended_by_the_time_limit(self):
        self.target.script("/probe", delay_ms=20000)
        cases = [
            (("--timeout", "300ms"), {}, "300 ms", 1),
            (("--timeout", "1", "--fail"), {}, "1 s", 3),
            ((), {"KELVAST_TIMEOUT": "1s"}, "1 s", 1),
            # The option wins over the variable.
            (("--timeout", "400ms"), {"KELVAST_TIMEOUT": "1m"}, "400 ms", 1),
        ]
        url = self.target.url("/probe")
        for options, env, shown, status in cases:
            with self.subTest(options=options, env=env):
                r = self.run_request("--name", "Probe", "--env", "Local", *options, env=env)
                self.assertExit(r, status)
                self.assertEqual(
                    r.stderr,
                    f'Get "{url}": timed out after {shown} waiting for the response headers\n')

    def test_a_handshake_that_never_comes_is_waiting_for_the_connection(self):
        # The kernel accepts the connection; nobody ever answers the TLS hello.
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        url = f"https://127.0.0.1:{listener.getsockname()[1]}/x"
        self.service.add_request(self.ws["_id"], name="Mute", method="get", url=url,
                                 requestCollection="Shop")
        cases = [
            (("--connect-timeout", "300ms"), "300 ms", 1),
            (("--connect-timeout", "300ms", "--timeout", "1m", "--fail"), "300 ms", 3),
            (("--timeout", "400ms"), "400 ms", 1),
        ]
        for options, shown, status in cases:
            with self.subTest(options=options):
                r = self.run_request("--name", "Mute", *options)
                self.assertExit(r, status)
                self.assertEqual(
                    r.stderr, f'Get "{url}": timed out after {shown} waiting for the connection\n')

    def test_a_stalled_body_is_named_as_what_was_awaited(self):
        self.target.script("/probe", body="late", body_delay_ms=20000)
        r = self.run_request("--name", "Probe", "--env", "Local", "--timeout", "500ms")
        self.assertFailed(r, f'Get "{self.target.url("/probe")}": timed out after 500 ms '
                             "waiting for the body")

    def test_a_bad_time_limit_from_the_environment_names_the_variable(self):
        r = self.run_request("--name", "Probe", env={"KELVAST_TIMEOUT": "later"})
        self.assertFailed(r, 'invalid KELVAST_TIMEOUT "later": use a number of seconds, or one '
                             "with ms, s or m (500ms, 30s, 2m)")

    def test_remote_run_sends_the_time_limit(self):
        for options, env, sent in [((), {}, 0), (("--timeout", "2m"), {}, 120000),
                                   ((), {"KELVAST_TIMEOUT": "1500ms"}, 1500)]:
            with self.subTest(options=options, env=env):
                self.service.clear_log()
                r = self.run_request("--name", "Probe", "--env", "Local", "--run-remote",
                                     *options, env=env)
                self.assertExit(r, 0)
                [call] = self.service.requests_log("POST", "/api/run")
                self.assertEqual(json.loads(call.body)["timeoutMs"], sent)


class OutsideVariablesTest(TargetTestCase):
    """Variables and secrets from a file, the environment and the command line."""

    def setUp(self):
        super().setUp()
        self.env = self.service.add_environment(self.ws["_id"], "Local", variables=[
            ("base", self.target.url("").rstrip("/")), ("saved", SAVED, True),
            ("a", "env"), ("b", "env"), ("c", "env"), ("d", "env"), ("e", "env")])
        # Each placeholder is defined by one more layer than the one before it.
        self.service.add_request(self.ws["_id"], name="Layers", method="get",
                                 url="{{base}}/v?a={{a}}&b={{b}}&c={{c}}&d={{d}}&e={{e}}",
                                 requestCollection="Shop")
        self.service.add_request(
            self.ws["_id"], name="Secret", method="post", requestCollection="Shop",
            url="{{base}}/s/{{filed}}?key={{apiToken}}&plain={{saved}}",
            headers=[{"key": "Authorization", "value": "Bearer {{apiToken}}"},
                     {"key": "X-Note", "value": "{{filed}}"}],
            body='{"value": "{{filed}}", "other": "{{apiToken}}"}', bodyMode="raw",
            bodyType="json")

    def run_request(self, *args, **kwargs):
        return self.run_cli("collection", "run-request", *args, **kwargs)

    def secret_env(self):
        return {"KELVAST_SECRET_apiToken": TOKEN}

    def secret_file(self):
        return self.sandbox.write_file("secrets.env", f"# kept out of the command line\n\n"
                                                      f"filed={FILED}\r\n")

    def assertNoSecret(self, result):
        for secret in (TOKEN, FILED, SAVED):
            self.assertNotIn(secret, result.stdout, str(result))
            self.assertNotIn(secret, result.stderr, str(result))

    def test_precedence_from_the_environment_to_the_secrets(self):
        var_file = self.sandbox.write_file(
            "vars.env", "# lowest of the outside layers\nb=file\nc=file\r\nd=file\ne=file\n"
                        "  \n#e=commented\n")
        secret_file = self.sandbox.write_file("secret.env", "d=secretfile\ne=secretfile\n")
        r = self.run_request("--name", "Layers", "--env", "Local", "--var-file", var_file,
                             "--var", "e=ignored", "--var", "c=arg", "--var", "d=arg",
                             "--secret-file", secret_file,
                             env={"KELVAST_VAR_c": "envvar", "KELVAST_VAR_b": "envvar",
                                  "KELVAST_SECRET_e": "secretenv"})
        self.assertExit(r, 0)
        [got] = self.target.requests()
        self.assertEqual(got.target,
                         "/v?a=env&b=envvar&c=arg&d=secretfile&e=secretenv")
        # Secret values are masked in what is shown, whatever their length.
        self.assertEqual(r.stderr, "")

    def test_without_an_environment_outside_variables_still_fill_placeholders(self):
        r = self.run_request("--name", "Layers", "--var", "base=" +
                             self.target.url("").rstrip("/"), "--var", "a=1",
                             env={"KELVAST_VAR_b": "2"})
        self.assertExit(r, 0)
        [got] = self.target.requests()
        self.assertEqual(got.target, "/v?a=1&b=2&c=&d=&e=")

    def assertExit(self, result, status):
        self.assertEqual(result.returncode, status, str(result))

    def test_secrets_from_the_file_and_the_environment_are_masked_in_the_trace(self):
        r = self.run_request("--name", "Secret", "--env", "Local", "--trace",
                             "--secret-file", self.secret_file(), env=self.secret_env())
        self.assertExit(r, 0)
        [got] = self.target.requests()
        self.assertEqual(got.header("Authorization"), f"Bearer {TOKEN}")
        self.assertEqual(got.header("X-Note"), FILED)
        self.assertEqual(got.target, f"/s/{FILED}?key={TOKEN}&plain={SAVED}")
        self.assertIn('"value": "***"', r.stdout)
        self.assertNoSecret(r)

    def test_a_failed_run_masks_outside_secrets_in_its_message(self):
        self.service.add_request(self.ws["_id"], name="Closed", method="get",
                                 url=f"http://127.0.0.1:{free_port()}/{{{{filed}}}}",
                                 requestCollection="Shop")
        r = self.run_request("--name", "Closed", "--secret-file", self.secret_file())
        self.assertFailedMatching(r, r'Get "http://127\.0\.0\.1:\d+/\*\*\*": connection refused')

    def test_a_sensitive_looking_var_is_warned_about(self):
        r = self.run_request("--name", "Layers", "--env", "Local", "--var", "apiToken=abc12345",
                             "--var", "a=fine")
        self.assertExit(r, 0)
        self.assertEqual(r.stderr, "warning: --var apiToken looks secret: give it as "
                                   "KELVAST_SECRET_apiToken in the environment, or in "
                                   "--secret-file\n")
        self.assertNotIn("abc12345", r.stderr)

    def test_outside_variables_are_refused_for_a_remote_run(self):
        var_file = self.sandbox.write_file("vars.env", "a=1\n")
        cases = [("--var", "a=1"), ("--var-file", var_file), ("--secret-file", var_file)]
        for option, value in cases:
            with self.subTest(option=option):
                self.service.clear_log()
                r = self.run_request("--name", "Layers", "--env", "Local", "--run-remote",
                                     option, value)
                self.assertFailed(r, f"{option} applies to local runs; the service substitutes "
                                     "from the saved environment")
                self.assertEqual(self.service.requests_log("POST", "/api/run"), [])

    def test_a_remote_run_masks_environment_secrets_without_sending_them(self):
        self.service.override("POST", "/api/run", status=200, body={
            "status": 200, "statusText": "OK", "body": f"echo {TOKEN}", "durationMs": 1,
            "headers": {"X-Echo": TOKEN}})
        r = self.run_request("--name", "Secret", "--env", "Local", "--run-remote", "--trace",
                             env=self.secret_env())
        self.assertExit(r, 0)
        [call] = self.service.requests_log("POST", "/api/run")
        self.assertNotIn(TOKEN, call.body.decode())
        self.assertNoSecret(r)

    def test_variable_file_faults(self):
        bad = self.sandbox.write_file("bad.env", "a=1\nnot a pair\n")
        cases = [
            (("--var-file", bad), f"{bad} line 2: expected NAME=VALUE"),
            (("--secret-file", bad), f"{bad} line 2: expected NAME=VALUE"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFailed(self.run_request("--name", "Layers", *args), message)
        r = self.run_request("--name", "Layers", "--var-file", "missing.env")
        self.assertExit(r, 1)
        self.assertIn("missing.env", r.stderr)
        self.assertEqual(self.target.requests(), [])

    def test_json_document(self):
        self.target.script("/s/" + FILED, status=201, body=json.dumps({"echo": TOKEN, "n": 1}),
                           headers=[["X-B", "2"], ["X-A", "1"], ["X-B", "3"],
                                    ["X-Echo", f"id-{FILED}"]])
        r = self.run_request("--name", "Secret", "--env", "Local", "--json", "--fail",
                             "--expect-status", "200", "--secret-file", self.secret_file(),
                             env=self.secret_env())
        self.assertExit(r, 4)
        self.assertNoSecret(r)
        self.assertTrue(r.stdout.endswith("}\n"))
        self.assertTrue(r.stdout.startswith('{\n  "request": {\n    "method": "POST",'), r.stdout)
        doc = json.loads(r.stdout)
        self.assertEqual(list(doc), ["request", "response", "timings", "run", "checks", "error"])
        self.assertEqual(doc["request"]["url"], self.target.url("/s/***?key=***&plain=***"))
        self.assertIn({"name": "Authorization", "value": "***"}, doc["request"]["headers"])
        self.assertIn({"name": "X-Note", "value": "***"}, doc["request"]["headers"])
        self.assertEqual(json.loads(doc["request"]["body"]), {"other": "***", "value": "***"})
        response = doc["response"]
        self.assertEqual((response["status"], response["statusText"]), (201, "Created"))
        named = [h for h in response["headers"] if h["name"].startswith("X-")]
        # In arrival order, each field on its own.
        self.assertEqual(named, [{"name": "X-B", "value": "2"}, {"name": "X-A", "value": "1"},
                                 {"name": "X-B", "value": "3"},
                                 {"name": "X-Echo", "value": "id-***"}])
        self.assertEqual(json.loads(response["body"]), {"echo": "***", "n": 1})
        self.assertIsInstance(response["durationMs"], int)
        timings = doc["timings"]
        self.assertEqual(list(timings), ["dnsMs", "connectMs", "tlsMs", "firstByteMs", "totalMs"])
        steps = list(timings.values())
        self.assertEqual(steps, sorted(steps))
        self.assertEqual(doc["run"], {"mode": "local", "workspaceId": self.ws["_id"],
                                      "requestId": doc["run"]["requestId"],
                                      "environmentId": self.env["_id"], "path": "Shop/Secret"})
        self.assertTrue(doc["run"]["requestId"])
        self.assertEqual(doc["checks"], [
            {"expression": "status < 400", "passed": True, "actual": 201},
            {"expression": "status in 200", "passed": False, "actual": 201}])
        self.assertIsNone(doc["error"])
        self.assertEqual(r.stderr, "check failed: status in 200 (actual 201)\n")

    def test_json_document_of_a_failed_run(self):
        self.service.add_request(self.ws["_id"], name="Closed", method="get",
                                 url=f"http://127.0.0.1:{free_port()}/{{{{apiToken}}}}",
                                 requestCollection="Shop")
        r = self.run_request("--name", "Closed", "--json", "--fail", env=self.secret_env())
        self.assertExit(r, 3)
        self.assertNoSecret(r)
        doc = json.loads(r.stdout)
        self.assertIsNone(doc["response"])
        self.assertIsNone(doc["timings"])
        self.assertRegex(doc["error"], r'^Get "http://127\.0\.0\.1:\d+/\*\*\*": connection refused$')
        self.assertEqual(r.stderr, doc["error"] + "\n")

    def test_json_document_of_a_remote_run_has_no_timings(self):
        r = self.run_request("--name", "Layers", "--env", "Local", "--run-remote", "--json")
        self.assertExit(r, 0)
        doc = json.loads(r.stdout)
        self.assertEqual(list(doc), ["request", "response", "run", "checks", "error"])
        self.assertEqual(doc["run"]["mode"], "remote")

    def test_print_curl_sends_nothing_and_keeps_secrets_as_references(self):
        r = self.run_request("--name", "Secret", "--env", "Local", "--print-curl",
                             "--secret-file", self.secret_file(), env=self.secret_env())
        self.assertExit(r, 0)
        self.assertEqual(self.target.requests(), [])
        self.assertNoSecret(r)
        line = r.stdout
        # PowerShell in the Windows build, where "curl" names another command.
        ref, program = ("${env:%s}", "curl.exe ") if harness.WINDOWS else ("${%s}", "curl ")
        self.assertIn(f'-H "Authorization: Bearer {ref % "KELVAST_SECRET_apiToken"}"', line)
        self.assertIn(ref % "KELVAST_SECRET_filed", line)
        self.assertIn(ref % "KELVAST_SECRET_saved", line)
        self.assertTrue(line.startswith(program), line)
        self.assertTrue(line.endswith("\n") and line.count("\n") == 1, line)

    @harness.posix_only("the line is quoted for a POSIX shell")
    def test_the_curl_line_sends_what_a_run_sends(self):
        cases = [
            ("Secret", ()),
            # Quotes, a '!', a dollar and a backslash in a header and the body.
            ("Odd", ()),
            ("Form", ()),
            ("Head", ()),
        ]
        self.service.add_request(
            self.ws["_id"], name="Odd", method="put", requestCollection="Shop",
            url="{{base}}/odd?q=it's&x=[1]",
            headers=[{"key": "X-Odd", "value": "a 'b' \"c\" $HOME \\n !{{apiToken}}!"}],
            body="it's \"$HOME\" `x` \\ !", bodyMode="raw", bodyType="text")
        self.service.add_request(
            self.ws["_id"], name="Form", method="post", requestCollection="Shop",
            url="{{base}}/form", bodyMode="urlencoded",
            urlEncoded=[{"key": "k", "value": "{{apiToken}} & more"}])
        self.service.add_request(self.ws["_id"], name="Head", method="head",
                                 requestCollection="Shop", url="{{base}}/head")
        env = self.secret_env()
        env["KELVAST_SECRET_filed"] = FILED
        env["KELVAST_SECRET_saved"] = SAVED
        for name, options in cases:
            with self.subTest(name=name):
                self.target.reset()
                ran = self.run_request("--name", name, "--env", "Local", *options, env=env)
                self.assertExit(ran, 0)
                [sent] = self.target.requests()
                self.target.reset()
                printed = self.run_request("--name", name, "--env", "Local", "--print-curl",
                                           *options, env=env)
                self.assertExit(printed, 0)
                self.assertNoSecret(printed)
                done = subprocess.run(["sh", "-c", printed.stdout + " >/dev/null"],
                                      env={**os.environ, **env}, capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                [again] = self.target.requests()
                self.assertEqual((again.method, again.target, again.body),
                                 (sent.method, sent.target, sent.body))
                for header in ("Authorization", "X-Note", "X-Odd", "Content-Type"):
                    self.assertEqual(again.header(header), sent.header(header), header)


class AssertTest(TargetTestCase):
    """--assert and --assert-file against a real answer: every query and predicate."""

    BODY = json.dumps({"state": "ok", "items": [{"id": 1}, {"id": 2}, {"id": 3}],
                       "owner": {"name": "Ada", "tags": []}, "note": None, "n": 2.5})

    def setUp(self):
        super().setUp()
        self.service.add_request(self.ws["_id"], name="Items", method="get",
                                 url=self.target.url("/items"), requestCollection="Shop")
        self.target.script("/items", status=200, body=self.BODY,
                           headers=[["Content-Type", "application/json"], ["X-Trace", "abc-123"]])

    def run_request(self, *args, **kwargs):
        return self.run_cli("collection", "run-request", "--name", "Items", *args, **kwargs)

    PASSING = [
        "status == 200", "status < 300", "status >= 200", "status != 404", "status not > 200",
        'header "x-trace" == "abc-123"', 'header "X-TRACE" startsWith "abc"',
        'header "Content-Type" contains "json"', 'header "X-Missing" not exists',
        'body contains "\\"state\\""', 'body startsWith "{"', 'body endsWith "}"',
        'body matches "\\"id\\": [0-9]"',
        'jsonpath "$.state" == "ok"', 'jsonpath "$[\'state\']" != "error"',
        'jsonpath "$.items[0].id" == 1', 'jsonpath "$.items[-1].id" == 3',
        'jsonpath "$.items[*].id" count == 3', 'jsonpath "$..id" count >= 3',
        'jsonpath "$.items" count == 3', 'jsonpath "$.owner.name" count == 3',
        'jsonpath "$.owner.tags" isEmpty', 'jsonpath "$.note" == null',
        'jsonpath "$.n" > 2', 'jsonpath "$.n" <= 2.5', 'jsonpath "$.missing" not exists',
        'jsonpath "$.owner" exists', "duration < 20000", "duration >= 0",
        f"bytes count == {len(BODY)}", "bytes not isEmpty",
    ]

    def test_every_query_and_predicate_passes_where_it_should(self):
        args = [a for expression in self.PASSING for a in ("--assert", expression)]
        r = self.run_request("--fail", *args)
        self.assertEqual((r.returncode, r.stderr), (0, ""), str(r))

    def test_failures_are_reported_in_order_with_the_actual_value(self):
        failing = [
            ('jsonpath "$.state" == "error"', '"ok"'),
            ("status >= 400", "200"),
            ('header "X-Trace" endsWith "999"', '"abc-123"'),
            ('jsonpath "$.missing" == 1', "none"),
            ('jsonpath "$.items" count < 3', "3"),
            ('body matches "^\\\\["', None),
            ('jsonpath "$.owner.tags" not isEmpty', "[]"),
        ]
        args = [a for expression, _ in failing for a in ("--assert", expression)]
        r = self.run_request(*args)
        self.assertEqual(r.returncode, 4, str(r))
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), len(failing), r.stderr)
        for line, (expression, actual) in zip(lines, failing):
            self.assertTrue(line.startswith(f"check failed: {expression} (actual "), line)
            if actual is not None:
                self.assertEqual(line, f"check failed: {expression} (actual {actual})")
        # The output is the run's own.
        self.assertTrue(r.stdout.startswith("Status: 200 OK\n"), r.stdout)

    def test_actual_values_under_sensitive_names_are_masked(self):
        self.target.reset()
        self.target.script("/items", body=json.dumps({"user": {"password": "pw-clear-1"},
                                                      "list": ["a", "b"]}),
                           headers=[["X-Api-Key", "key-clear-2"]])
        checks = ['jsonpath "$.user.password" == "x"', 'header "x-api-key" == "x"',
                  'jsonpath "$.list" count == 1']
        args = [a for c in checks for a in ("--assert", c)]
        r = self.run_request(*args)
        self.assertEqual(r.returncode, 4, str(r))
        self.assertEqual(r.stderr, 'check failed: jsonpath "$.user.password" == "x" '
                                   '(actual "***")\n'
                                   'check failed: header "x-api-key" == "x" (actual "***")\n'
                                   'check failed: jsonpath "$.list" count == 1 (actual 2)\n')
        doc = json.loads(self.run_request("--json", *args).stdout)
        self.assertEqual([c["actual"] for c in doc["checks"]], ["***", "***", 2])
        self.assertNotIn("clear", json.dumps(doc))

    def test_a_check_file_and_a_check_that_does_not_parse(self):
        path = self.sandbox.write_file("checks.txt", "# the contract\n\nstatus == 200\n"
                                                     'jsonpath "$.state" == "ok"\n')
        self.assertEqual(self.run_request("--assert-file", path).returncode, 0)
        failing = self.sandbox.write_file("failing.txt", 'jsonpath "$.items" count == 2\n')
        r = self.run_request("--assert-file", failing)
        self.assertEqual((r.returncode, r.stderr),
                         (4, 'check failed: jsonpath "$.items" count == 2 (actual 3)\n'), str(r))
        self.target.reset()
        r = self.run_request("--assert", "status === 200")
        self.assertEqual(r.returncode, 1, str(r))
        self.assertTrue(r.stderr.startswith('invalid check "status === 200": '), r.stderr)
        self.assertEqual(self.target.requests(), [])
