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
from harness import ServiceTestCase
from target import Target

TOKEN = "tok-9f3a-secret"      # given through KELVAST_SECRET_apiToken
FILED = "filed-7c1d-secret"    # given through --secret-file
SAVED = "saved-2b8e-secret"    # saved with the environment as a secret


def free_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RunChecksTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target().start()
        cls.addClassCleanup(cls.target.stop)

    def setUp(self):
        super().setUp()
        self.target.reset()
        self.user = self.login_user()
        self.ws = self.service.add_workspace("Dev", self.user["id"])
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
            (404, ("--expect-status", "4XX"), 0, ""),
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
             'invalid --expect-status "20": use status codes and classes such as 200,201,3xx'),
            (("--name", "Probe", "--expect-status", "200,6xx"),
             'invalid --expect-status "200,6xx": use status codes and classes such as 200,201,3xx'),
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
