"""What scripts and CI jobs lean on: --json on the lists (read back by python3 -m json.tool),
KELVAST_API_BASE in place of the stored address, and KELVAST_DEBUG's line per exchange."""

import json
import re
import subprocess
import sys
import unittest

import harness

STAGING_WARNING = "Warning: I will connect to Staging ... \n"
# Nothing listens here: a command that reached it would fail.
DEAD_BASE = "http://127.0.0.1:9/"


def json_tool(text):
    """The document as python3 -m json.tool reads it back, or the tool's complaint."""
    r = subprocess.run([sys.executable, "-m", "json.tool"], input=text, capture_output=True,
                       text=True, timeout=30)
    return r.returncode, r.stdout, r.stderr


class JSONListsTest(harness.ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.user = self.login_user(id="u-ada")
        self.ws = self.service.add_workspace("Main", "u-ada", id="w-main")
        self.service.add_team("Core", "u-ada", id="t-core",
                              members=[{"email": "bob@example.com", "joinKey": "jk-secret"}])
        self.service.add_request("w-main", id="r-list", name="List", method="GET",
                                 requestCollection="Shop", folderPath=["Orders"])
        self.service.add_request("w-main", id="r-ping", name="Ping", method="HEAD")
        self.service.add_environment("w-main", "Dev", id="e-dev",
                                     variables=[("API_KEY", "s3cr3t-value", True),
                                                ("host", "h.test")])
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId="w-main", lastEnvironment="dev")

    def test_every_list_is_one_document_json_tool_reads_back(self):
        cases = [
            (["team", "list"], [{"id": "t-core", "name": "Core", "owner": True}]),
            (["workspace", "list"], [{"id": "w-main", "name": "Main", "default": True}]),
            (["environment", "list"], [{"id": "e-dev", "name": "Dev", "default": True}]),
            (["environment", "list-key", "--env", "Dev"],
             [{"key": "API_KEY", "isSecret": True}, {"key": "host", "isSecret": False}]),
            (["environment", "get-value", "--env", "Dev", "--key", "host"],
             {"key": "host", "value": "h.test", "isSecret": False}),
            (["collection", "find", "--json", "Orders"],
             [{"path": "Shop/Orders/List", "id": "r-list"}]),
            (["collection", "find-request", "--name", "ping"],
             [{"path": "Requests/Ping", "id": "r-ping"}]),
            (["collection", "list"],
             {"collections": [
                 {"name": "Requests", "folders": [],
                  "requests": [{"id": "r-ping", "name": "Ping", "method": "HEAD",
                                "path": "Requests/Ping"}]},
                 {"name": "Shop",
                  "folders": [{"name": "Orders", "folders": [],
                               "requests": [{"id": "r-list", "name": "List", "method": "GET",
                                             "path": "Shop/Orders/List"}]}],
                  "requests": []}]}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                if "--json" not in args:
                    args = args + ["--json"]
                r = self.run_cli(*args)
                self.assertSucceeded(r)
                status, reread, complaint = json_tool(r.stdout)
                self.assertEqual(status, 0, complaint)
                self.assertEqual(json.loads(reread), expected)
                # Two-space indents and one final line feed, as json.tool writes with --indent 2.
                self.assertEqual(r.stdout, json.dumps(expected, indent=2) + "\n")
                for hidden in ("bob@example.com", "jk-secret", self.user["token"]):
                    self.assertNotIn(hidden, r.stdout)

    def test_the_lines_around_the_document_go_to_standard_error(self):
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId="w-main")
        r = self.run_cli("team", "list", "--json", env={"KELVAST_API_BASE": self.service.url})
        self.assertSucceeded(r)
        path = "/api/environments"
        self.service.override("GET", path + "?workspaceId=w-main", status=404,
                              body={"message": "No such thing"})
        url = self.service.url.rstrip("/") + path + "?workspaceId=w-main"
        r = self.run_cli("environment", "list", "--json")
        self.assertFailed(r, f"Resource not found (404) ({url})No such thing", stdout="")
        # Without --json the line stays where it always was.
        r = self.run_cli("environment", "list")
        self.assertFailed(r, "No such thing", stdout=f"Resource not found (404) ({url})")


class ServiceBaseTest(harness.ServiceTestCase):
    """KELVAST_API_BASE: the address for one command, ahead of the stored one, never saved."""

    def setUp(self):
        super().setUp()
        self.user = self.login_user(id="u-ada")
        self.service.add_workspace("CI", "u-ada", id="w-ci")
        # The stored address leads nowhere: only the variable can reach the stand-in.
        self.sandbox.write_config(token=self.user["token"], apiBase=DEAD_BASE)

    def test_used_instead_of_the_stored_address_and_never_saved(self):
        r = self.run_cli("workspace", "--use", "CI",
                         env={"KELVAST_API_BASE": "  " + self.service.url + "\n"})
        self.assertSucceeded(r, "Default workspace set to CI.\n")
        self.assertEqual([c.path for c in self.service.requests_log()], ["/api/workspaces"])
        config = self.sandbox.read_config()
        self.assertEqual((config["apiBase"], config["lastWorkspaceId"]), (DEAD_BASE, "w-ci"))
        self.assertNotIn(self.user["token"], r.stdout + r.stderr)

    def test_ahead_of_the_api_environment(self):
        # A file without an address would take the staging one from KELVAST_API_ENVIRONMENT.
        self.sandbox.write_config(token=self.user["token"])
        r = self.run_cli("workspace", "list", "--json",
                         env={"KELVAST_API_BASE": self.service.url,
                              "KELVAST_API_ENVIRONMENT": "staging"})
        self.assertSucceeded(r)
        self.assertEqual(json.loads(r.stdout), [{"id": "w-ci", "name": "CI", "default": False}])

    def test_blank_falls_back_to_the_stored_address(self):
        r = self.run_cli("workspace", "list", env={"KELVAST_API_BASE": " \t"})
        self.assertEqual(r.returncode, 1)
        self.assertIn("127.0.0.1:9", r.stderr)
        self.assertEqual(self.service.requests_log(), [])
        self.assertNotIn(self.user["token"], r.stdout + r.stderr)

    def test_a_staging_address_is_announced(self):
        staging = "https://api.staging.kelvast.dev/"
        for env, warned in [({"KELVAST_API_BASE": staging}, True),
                            ({"KELVAST_API_BASE": self.service.url}, False)]:
            with self.subTest(env=env):
                r = self.run_cli("version", env=env)
                self.assertEqual(r.stdout, (STAGING_WARNING if warned else "") + "1.2.0\n")
        # A stored staging address overridden by another is not announced.
        self.sandbox.write_config(token=self.user["token"], apiBase=staging)
        r = self.run_cli("version", env={"KELVAST_API_BASE": self.service.url})
        self.assertEqual(r.stdout, "1.2.0\n")
        # With --json the warning goes to standard error.
        r = self.run_cli("workspace", "list", "--json", env={"KELVAST_API_BASE": staging,
                                                             "HTTPS_PROXY": DEAD_BASE})
        self.assertEqual(r.stdout, "")
        self.assertTrue(r.stderr.startswith(STAGING_WARNING), r.stderr)



SECRET = "s3cr3t-value"
# 'GET "<url>": <status or error>, <n> ms, <n> bytes', the URL quoted as in error messages
DEBUG_LINE = re.compile(r'debug: (\S+) "(\S+)": (.+), (\d+) ms, (\d+) bytes?')


class DebugTest(harness.TargetTestCase):
    """KELVAST_DEBUG: one line per exchange on standard error, secrets and the token masked."""

    user_id = "u-ada"
    workspace_id = "w-dev"

    def setUp(self):
        super().setUp()
        self.service.add_environment("w-dev", "Local", variables=[
            ("base", self.target.url("").rstrip("/")), ("key", SECRET, True)])
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId="w-dev", lastEnvironment="Local")

    def add(self, name, url):
        # The secret in the URL (under a name that does not look sensitive), a header and the body.
        self.service.add_request("w-dev", name=name, url=url, method="POST",
                                 headers=[{"key": "X-Key", "value": "{{key}}"}],
                                 body='{"k": "{{key}}"}', bodyMode="raw", bodyType="json")

    def lines(self, stderr):
        found = [DEBUG_LINE.fullmatch(line) for line in stderr.splitlines()]
        self.assertTrue(all(found), stderr)
        return [m.groups() for m in found]

    def test_one_line_per_exchange_each_redirect_hop_one(self):
        self.add("Hop", "{{base}}/redirect/2?q={{key}}&code=307")
        plain = self.run_cli("collection", "run-request", "--name", "Hop")
        self.assertSucceeded(plain)
        self.target.reset()
        r = self.run_cli("collection", "run-request", "--name", "Hop", env={"KELVAST_DEBUG": "1"})
        self.assertEqual((r.returncode, r.stdout), (0, plain.stdout), str(r))
        lines = self.lines(r.stderr)
        service = self.service.url.rstrip("/")
        target = self.target.url("").rstrip("/")
        self.assertEqual([(m, u, st) for m, u, st, _, _ in lines], [
            ("GET", service + "/api/workspaces", "200"),
            ("GET", service + "/api/requests?workspaceId=w-dev", "200"),
            ("GET", service + "/api/environments?workspaceId=w-dev", "200"),
            ("POST", target + "/redirect/2?q=***&code=307", "307"),
            ("POST", target + "/redirect/1?q=***&code=307", "307"),
            ("POST", target + "/redirect/0?q=***&code=307", "200"),
        ])
        # The last hop's body is "done"; the service's are the JSON lists.
        self.assertEqual(lines[-1][4], "4")
        self.assertGreater(int(lines[1][4]), 2)
        self.assertEqual(len(self.target.requests()), 3)
        for hidden in (SECRET, self.user["token"]):
            self.assertNotIn(hidden, r.stderr)

    def test_an_exchange_without_an_answer_gives_its_error(self):
        self.add("Dead", "http://127.0.0.1:9/{{key}}")
        r = self.run_cli("collection", "run-request", "--name", "Dead", env={"KELVAST_DEBUG": "yes"})
        self.assertEqual(r.returncode, 1)
        debug, message = r.stderr.splitlines()[:-1], r.stderr.splitlines()[-1]
        self.assertEqual(self.lines("\n".join(debug))[-1][1:3],
                         ("http://127.0.0.1:9/***", "connection refused"))
        self.assertNotIn("debug:", message)
        for hidden in (SECRET, self.user["token"]):
            self.assertNotIn(hidden, r.stderr)

    def test_unset_or_blank_says_nothing(self):
        self.add("Hop", "{{base}}/redirect/1")
        for env in ({}, {"KELVAST_DEBUG": ""}, {"KELVAST_DEBUG": " "}):
            with self.subTest(env=env):
                self.assertSucceeded(self.run_cli("collection", "run-request", "--name", "Hop",
                                                  env=env))


if __name__ == "__main__":
    unittest.main()
