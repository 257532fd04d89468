"""collection run: which saved requests a path takes and in what order, the line per request and
the summary, the check file's sections, --bail, --jobs, --retry, the exit statuses, the JSON
document and the report files (JUnit merged over several runs, HAR), none of which shows a
secret. Local runs go to a target server on loopback that records what arrived."""

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import unittest
import urllib.parse
from xml.etree import ElementTree

import browser
import harness
from harness import TargetTestCase

SECRET = "s3cr/t+v\u00e4l ue\"x"   # given through KELVAST_SECRET_apiKey
SUMMARY = re.compile(r"^(\d+) requests?: .* \(\d+\.\d s\)$")


def free_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def secret_forms(value):
    """Every way a report could spell the value: plain, percent-encoded in upper and lower case,
    JSON-escaped (as Python and as a minimal writer escape it) and base64."""
    raw = value.encode()
    quoted = urllib.parse.quote(value, safe="")
    forms = {value, quoted, re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), quoted),
             urllib.parse.quote_plus(value, safe=""),
             # put into a query as it is, then read back as a server reads it and escaped again
             urllib.parse.quote_plus(urllib.parse.unquote_plus(value), safe=""),
             json.dumps(value)[1:-1], json.dumps(value, ensure_ascii=False)[1:-1],
             base64.b64encode(raw).decode().rstrip("="),
             base64.urlsafe_b64encode(raw).decode().rstrip("=")}
    return sorted(forms)


class CollectionRunTest(TargetTestCase):
    def setUp(self):
        super().setUp()
        self.env = self.service.add_environment(self.ws["_id"], "Local", variables=[
            ("base", self.target.url("").rstrip("/"))])

    def add(self, name, path, folders=(), method="GET", collection="Shop", order=None, **fields):
        if order is not None:
            fields["order"] = order
        return self.service.add_request(self.ws["_id"], name=name, url="{{base}}" + path,
                                        method=method, requestCollection=collection,
                                        folderPath=list(folders), **fields)

    def run_folder(self, *args, env=None, **kwargs):
        return self.run_cli("collection", "run", "--env", "Local", *args, env=env, **kwargs)

    def arrived(self):
        """The paths of the requests that reached the target, in order, without their query."""
        return [r.path.split("?")[0] for r in self.target.requests()]

    def assertExit(self, result, status):
        self.assertEqual(result.returncode, status, str(result))

    def lines(self, result):
        return result.stdout.splitlines()

    # -- which requests, in what order -------------------------------------------------------

    def test_runs_what_the_path_takes_in_the_services_order(self):
        self.add("Create", "/create", ["Orders"], method="POST", order=3)
        self.add("List", "/list", ["Orders"], order=1)
        self.add("Archive", "/archive", ["Orders", "Old"], order=2)
        self.add("Tie", "/tie", ["Orders"], order=1)   # same order as List: list order decides
        self.add("Users", "/users", ["People"], order=0)
        self.add("Orders", "/orders-request", [], order=5)  # a request named like the folder
        self.add("Elsewhere", "/elsewhere", [], collection="Other", order=0)
        self.add("Default", "/default", [], collection="", order=0)
        cases = [
            ("Shop/Orders", ["/list", "/tie", "/archive", "/create", "/orders-request"]),
            (" Shop / Orders / Old ", ["/archive"]),
            ("shop/Orders/list", ["/list"]),
            ("Shop", ["/users", "/list", "/tie", "/archive", "/create", "/orders-request"]),
            ("/", ["/default"]),
            ("Requests", ["/default"]),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                self.target.reset()
                r = self.run_folder("--path", path)
                self.assertExit(r, 0)
                self.assertEqual(self.arrived(), want)
                self.assertEqual(len(self.lines(r)), len(want) + 1, r.stdout)

    def test_a_path_without_requests_fails_before_anything_runs(self):
        self.add("List", "/list", ["Orders"])
        for path in ("Shop/Nothing", "Shop/Orders/Lis", "Nope"):
            with self.subTest(path=path):
                r = self.run_folder("--path", f" {path} ")
                self.assertFailed(r, f'no saved request under "{path}"', stdout="")
        self.assertFailed(self.run_folder(), "path is required", stdout="")
        self.assertEqual(self.arrived(), [])

    def test_body_and_header_belong_to_run_request(self):
        self.add("List", "/list")
        for option, value in (("--body", '{"a": 1}'), ("--header", "A: 1")):
            with self.subTest(option=option):
                r = self.run_folder("--path", "Shop", option, value)
                self.assertFailed(r, f"{option} applies to run-request only", stdout="")
        r = self.run_folder("--path", "Shop", "--jobs", "0")
        self.assertFailed(r, '--jobs takes a whole number from 1 to 64, not "0"', stdout="")
        self.assertEqual(self.arrived(), [])

    # -- lines, summary and exit statuses ---------------------------------------------------

    def test_a_line_per_request_then_the_summary(self):
        self.add("Fine", "/status/200", order=0)
        self.add("Broken", "/status/500", order=1)
        self.service.add_request(self.ws["_id"], name="Gone", url=f"http://127.0.0.1:{free_port()}/",
                                 method="GET", requestCollection="Shop", order=2)
        self.add("Created", "/status/201", method="POST", order=3)
        r = self.run_folder("--path", "Shop")
        self.assertExit(r, 3)   # no answer wins over a failed check
        lines = self.lines(r)
        self.assertEqual(len(lines), 5, r.stdout)
        self.assertRegex(lines[0], r"^\u2713 Shop/Fine  GET  200 OK  \d+ ms$")
        self.assertRegex(lines[1], r"^\u2717 Shop/Broken  GET  500 Internal Server Error  \d+ ms"
                                   r"  check failed: status < 400 \(actual 500\)$")
        self.assertRegex(lines[2], r"^! Shop/Gone  GET  no answer  \d+ ms  Get \"http://127\.0\.0\.1:"
                                   r"\d+/\": .*$")
        self.assertRegex(lines[3], r"^\u2713 Shop/Created  POST  201 Created  \d+ ms$")
        self.assertRegex(lines[4], r"^4 requests: 2 passed, 1 failed, 1 without an answer "
                                   r"\(\d+\.\d s\)$")
        self.assertEqual(r.stderr, "")

    def test_marks_and_statuses_take_colour_when_asked(self):
        self.add("Fine", "/status/200", order=0)
        self.add("Broken", "/status/500", order=1)
        plain = self.run_folder("--path", "Shop")
        coloured = self.run_folder("--path", "Shop", env={"CLICOLOR_FORCE": "1"})
        fine, broken, _ = self.lines(coloured)
        self.assertRegex(fine, r"^\x1b\[[0-9;]*m\u2713\x1b\[m Shop/Fine  GET  "
                               r"\x1b\[[0-9;]*m200 OK\x1b\[m  ")
        self.assertRegex(broken, r"^\x1b\[[0-9;]*m\u2717\x1b\[m ")
        self.assertNotEqual(fine.split("\u2713")[0], broken.split("\u2717")[0])
        strip = lambda text: re.sub(r"\x1b\[[0-9;]*m", "", text)
        self.assertEqual([strip(l).split("  ")[:3] for l in self.lines(coloured)],
                         [l.split("  ")[:3] for l in self.lines(plain)])

    def test_exit_status_says_how_the_run_went(self):
        self.add("Fine", "/status/200", order=0)
        self.add("Missing", "/status/404", order=1)
        cases = [
            (("--path", "Shop/Fine"), 0, "1 request: 1 passed"),
            (("--path", "Shop"), 4, "2 requests: 1 passed, 1 failed"),
            (("--path", "Shop", "--expect-status", "200,404"), 0, "2 requests: 2 passed"),
            (("--path", "Shop", "--assert", "status == 404"), 4, "2 requests: 1 passed, 1 failed"),
            (("--path", "Shop/Fine", "--assert", "body contains \"nothing\""), 4,
             "1 request: 1 failed"),
        ]
        for args, status, summary in cases:
            with self.subTest(args=args):
                r = self.run_folder(*args)
                self.assertExit(r, status)
                self.assertTrue(self.lines(r)[-1].startswith(summary + " ("), r.stdout)

    def test_a_request_that_cannot_be_sent_fails_the_command(self):
        self.service.add_request(self.ws["_id"], name="Blank", url="", method="GET",
                                 requestCollection="Shop", order=0)
        self.add("Fine", "/status/200", order=1)
        r = self.run_folder("--path", "Shop")
        self.assertEqual((r.returncode, r.stderr), (1, "1 request could not be run\n"), str(r))
        self.assertRegex(self.lines(r)[0], r"^\u2717 Shop/Blank  GET  no answer  \d+ ms  url is required$")
        self.assertEqual(self.arrived(), ["/status/200"])

    # -- the check file's sections -------------------------------------------------------------

    def test_sections_add_checks_and_a_status_check_replaces_the_others(self):
        self.add("List", "/respond?body=%7B%22items%22%3A%5B1%5D%7D", ["Orders"], order=0)
        self.add("Missing", "/status/404", ["Orders"], order=1)
        self.add("Broken", "/status/500", ["Orders"], order=2)
        checks = self.sandbox.write_file("checks.txt", "\n".join([
            "duration < 60000",
            "[Shop/Orders/Missing]",
            "status == 404",
            "[Shop/Orders/List]",
            "jsonpath \"$.items\" count == 1",
            "[Shop/Orders]",
            "duration >= 0",
        ]) + "\n")
        r = self.run_folder("--path", "Shop/Orders", "--assert-file", checks, "--json")
        self.assertExit(r, 4)
        doc = json.loads(r.stdout)
        by_path = {res["run"]["path"]: [c["expression"] for c in res["checks"]]
                   for res in doc["results"]}
        self.assertEqual(by_path, {
            "Shop/Orders/List": ["status < 400", "duration < 60000",
                                 "jsonpath \"$.items\" count == 1", "duration >= 0"],
            # The section's status check replaced the default one: the negative test passes.
            "Shop/Orders/Missing": ["duration < 60000", "status == 404", "duration >= 0"],
            "Shop/Orders/Broken": ["status < 400", "duration < 60000", "duration >= 0"],
        })
        self.assertEqual(doc["summary"]["passed"], 2, json.dumps(doc["results"][0]["checks"]))
        self.assertEqual(doc["summary"]["failed"], 1)
        # --fail and --expect-status are status checks too: the section replaces them as well.
        r = self.run_folder("--path", "Shop/Orders/Missing", "--assert-file", checks, "--fail",
                            "--expect-status", "200")
        self.assertExit(r, 0)

    # -- --bail, --jobs, --retry -----------------------------------------------------------------

    def test_bail_stops_after_the_first_failure(self):
        for i, status in enumerate((200, 503, 200, 200)):
            self.add(f"R{i}", f"/status/{status}?n={i}", order=i)
        r = self.run_folder("--path", "Shop", "--bail")
        self.assertExit(r, 4)
        self.assertEqual(self.arrived(), ["/status/200", "/status/503"])
        self.assertRegex(self.lines(r)[-1], r"^4 requests: 1 passed, 1 failed, 2 not run \(")
        report = os.path.join(self.sandbox.root, "junit.xml")
        doc = json.loads(self.run_folder("--path", "Shop", "--bail", "--json",
                                         "--report-junit", report).stdout)
        self.assertEqual(doc["summary"]["notRun"], 2)
        self.assertEqual(len(doc["results"]), 2)
        # The requests not run are cases too, skipped.
        suite = ElementTree.parse(report).getroot().find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("skipped")),
                         ("4", "1", "2"))
        self.assertEqual([c.get("name") for c in suite.iter("testcase")
                          if c.find("skipped") is not None], ["R2", "R3"])

    def test_jobs_overlap_and_keep_the_run_order(self):
        # The first request is the slowest: with four at once it still comes first.
        delays = (600, 400, 200, 0)
        for i, delay in enumerate(delays):
            self.add(f"R{i}", f"/respond?delay={delay}&body=r{i}", order=i)
        r = self.run_folder("--path", "Shop", "--jobs", "4", "--json")
        self.assertExit(r, 0)
        doc = json.loads(r.stdout)
        self.assertEqual([res["response"]["body"] for res in doc["results"]],
                         ["r0", "r1", "r2", "r3"])
        # The requests were in flight together: the run took less than their durations added.
        took = sum(res["response"]["durationMs"] for res in doc["results"])
        self.assertLess(doc["summary"]["durationMs"], took)
        self.assertEqual(sorted(self.arrived()), ["/respond"] * 4)
        lines = self.lines(self.run_folder("--path", "Shop", "--jobs", "3"))
        self.assertEqual([l.split()[1] for l in lines[:-1]], ["Shop/R0", "Shop/R1", "Shop/R2",
                                                              "Shop/R3"])

    def test_retry_follows_retry_after_and_only_for_safe_methods(self):
        self.add("Flaky", "/flaky", order=0)
        self.target.script("/flaky", status=503, headers=[["Retry-After", "1"]], body="busy")
        self.target.script("/flaky", status=200, body="fine")
        r = self.run_folder("--path", "Shop", "--retry", "2", "--retry-delay", "10ms", "--json")
        self.assertExit(r, 0)
        [result] = json.loads(r.stdout)["results"]
        self.assertEqual(result["response"]["status"], 200)
        self.assertEqual([a.get("status") for a in result["attempts"]], [503])
        first, second = self.target.requests()
        # Retry-After's second replaced the 10 ms delay.
        self.assertGreaterEqual(second.arrived - first.arrived, 0.9)

        self.target.reset()
        self.target.script("/post", status=503, body="busy")
        self.add("Post", "/post", method="POST", order=1)
        r = self.run_folder("--path", "Shop/Post", "--retry", "3", "--retry-delay", "10ms")
        self.assertExit(r, 4)
        self.assertEqual(self.arrived(), ["/post"])

        self.target.reset()
        self.target.script("/down", status=502, body="bad gateway")
        self.add("Down", "/down", order=2)
        r = self.run_folder("--path", "Shop/Down", "--retry", "2", "--retry-delay", "10ms")
        self.assertExit(r, 4)
        self.assertEqual(self.arrived(), ["/down"] * 3)
        self.assertIn("(3 attempts)", self.lines(r)[0])

    def test_runs_on_the_service_one_at_a_time_or_together(self):
        for i in range(3):
            self.add(f"R{i}", f"/respond?body=r{i}", order=i)
        self.add("Missing", "/status/404", order=3)
        report = os.path.join(self.sandbox.root, "junit.xml")
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                self.target.reset()
                r = self.run_folder("--path", "Shop", "--run-remote", "--jobs", jobs, "--json",
                                    "--report-junit", report)
                self.assertExit(r, 4)
                doc = json.loads(r.stdout)
                self.assertEqual([res["response"]["body"] for res in doc["results"][:3]],
                                 ["r0", "r1", "r2"])
                self.assertEqual({res["run"]["mode"] for res in doc["results"]}, {"remote"})
                self.assertEqual(doc["summary"]["failed"], 1)
                self.assertEqual(len(self.target.requests()), 4)
        with open(report, encoding="utf-8") as f:
            self.assertEqual(f.read().count('<property name="mode" value="remote"/>'), 2)

    # -- reports ---------------------------------------------------------------------------------

    def test_junit_report_merges_three_runs(self):
        self.add("List", "/status/200", ["Orders"], order=0)
        self.add("List", "/status/500", ["Orders", "Old"], order=1)
        report = os.path.join(self.sandbox.root, "junit.xml")
        for _ in range(2):
            self.assertExit(self.run_folder("--path", "Shop/Orders", "--report-junit", report), 4)
        r = self.run_cli("collection", "run-request", "--env", "Local", "--path",
                         "Shop/Orders/List", "--report-junit", report)
        self.assertExit(r, 0)
        with open(report, encoding="utf-8") as f:
            xml = f.read()
        if shutil.which("xmllint"):
            lint = subprocess.run(["xmllint", "--noout", "--schema", harness.fixture("junit.xsd"),
                                   report], capture_output=True, text=True)
            self.assertEqual(lint.returncode, 0, lint.stderr)
        suites = re.findall(r"<testsuite ", xml)
        cases = re.findall(r'<testcase classname="([^"]*)" name="([^"]*)"', xml)
        self.assertEqual(len(suites), 3)
        self.assertEqual(len(cases), 5)
        self.assertEqual(sorted(c[1] for c in cases),
                         ["List", "List (2)", "List (3)", "List (4)", "List (5)"])
        self.assertEqual(sorted({c[0] for c in cases}), ["Shop.Orders", "Shop.Orders.Old"])
        self.assertEqual(len(re.findall(r"<failure ", xml)), 2)
        # Every count equals the elements it counts, in each suite and in the whole.
        root = ElementTree.fromstring(xml)
        for suite in [root, *root.iter("testsuite")]:
            cases_in = list(suite.iter("testcase"))
            self.assertEqual(int(suite.get("tests")), len(cases_in))
            for what in ("failure", "error", "skipped"):
                counted = sum(1 for c in cases_in if c.find(what) is not None)
                attribute = {"failure": "failures", "error": "errors", "skipped": "skipped"}[what]
                self.assertEqual(int(suite.get(attribute) or 0), counted, (suite.tag, what))
        self.assertEqual((root.get("tests"), root.get("failures")), ("5", "2"))
        self.assertIn('<property name="environment" value="Local"/>', xml)
        self.assertIn('<property name="mode" value="local"/>', xml)

    def test_har_has_every_required_member_and_an_entry_per_attempt(self):
        self.add("Flaky", "/flaky", order=0)
        self.target.script("/flaky", status=503, body="busy")
        self.target.script("/flaky", status=200, body="fine")
        self.service.add_request(self.ws["_id"], name="Gone", url=f"http://127.0.0.1:{free_port()}/",
                                 method="GET", requestCollection="Shop", order=1)
        har = os.path.join(self.sandbox.root, "run.har")
        r = self.run_folder("--path", "Shop", "--retry", "1", "--retry-delay", "10ms", "--har", har)
        self.assertExit(r, 3)
        with open(har, encoding="utf-8") as f:
            log = json.load(f)["log"]
        self.assertEqual(log["version"], "1.2")
        self.assertIn("masked", log["comment"])
        self.assertEqual(set(log["creator"]), {"name", "version"})
        self.assertEqual([e["response"]["status"] for e in log["entries"]], [503, 200, 0, 0])
        for entry in log["entries"]:
            for member in ("startedDateTime", "time", "request", "response", "cache", "timings"):
                self.assertIn(member, entry)
            for member in ("method", "url", "httpVersion", "cookies", "headers", "queryString",
                           "headersSize", "bodySize"):
                self.assertIn(member, entry["request"])
            for member in ("status", "statusText", "httpVersion", "cookies", "headers", "content",
                           "redirectURL", "headersSize", "bodySize"):
                self.assertIn(member, entry["response"])
            for member in ("send", "wait", "receive"):
                self.assertGreaterEqual(entry["timings"][member], 0)
        self.assertIn("comment", log["entries"][2])

    @unittest.skipIf(harness.WINDOWS, "Linux only: the browser runs on the build machine")
    def test_html_report_in_a_browser(self):
        browser.chromium()
        self.add("List", "/respond?body=%7B%22ok%22%3Atrue%7D", ["Orders"], order=0,
                 headers=[("X-Key", "{{apiKey}}")])
        self.add("Broken", "/status/500?key={{apiKey}}", ["Orders"], order=1)
        self.service.add_request(self.ws["_id"], name="Gone", url=f"http://127.0.0.1:{free_port()}/",
                                 method="GET", requestCollection="Shop", order=2)
        out = harness.output_dir("test_collection_run")
        page = os.path.join(out, "run.html")
        r = self.run_folder("--path", "Shop", "--report-html", page, "--bail", "--jobs", "1",
                            env={"KELVAST_SECRET_apiKey": SECRET})
        self.assertExit(r, 4)
        dom, visible = browser.render(page, os.path.join(out, "run.png"))
        shown = {key: browser.text_of(dom, key) for key in
                 ("count-requests", "count-passed", "count-failed", "count-no-answer",
                  "count-not-run")}
        self.assertEqual(shown, {"count-requests": "3", "count-passed": "1", "count-failed": "1",
                                 "count-no-answer": "0", "count-not-run": "1"})
        self.assertEqual(dom.count('<rect class="bar'), 2)   # the request not run has no bar
        # The failed request comes first and open, its check on the screen.
        self.assertIn("status < 400", visible)
        self.assertLess(visible.index("Shop/Orders/Broken"), visible.index("Shop/Orders/List"))
        with open(page, encoding="utf-8") as f:
            source = f.read()
        for form in secret_forms(SECRET):
            for name, text in (("source", source), ("dom", dom), ("visible", visible)):
                with self.subTest(output=name, form=form):
                    self.assertNotIn(form, text)
        self.assertIn("***", source)

    def test_no_secret_in_any_output(self):
        self.add("Echo", "/respond?body=echo&header=X-Echo:{{apiKey}}", order=0,
                 headers=[("Authorization", "Bearer {{apiKey}}"), ("X-Key", "{{apiKey}}")])
        self.add("Query", "/status/500?key={{apiKey}}", order=1)
        env = {"KELVAST_SECRET_apiKey": SECRET}
        files = {name: os.path.join(self.sandbox.root, name)
                 for name in ("junit.xml", "run.har", "run.html")}
        r = self.run_folder("--path", "Shop", "--report-junit", files["junit.xml"],
                            "--har", files["run.har"], "--report-html", files["run.html"],
                            "--trace", env=env)
        self.assertExit(r, 4)
        self.assertIn("X-Key", self.target.requests()[0].header_names())
        # Header values arrive as bytes, read as Latin-1.
        self.assertEqual(self.target.requests()[0].header("X-Key").encode("latin-1"),
                         SECRET.encode())
        outputs = {"stdout": r.stdout, "stderr": r.stderr}
        r = self.run_folder("--path", "Shop", "--json", env=env)
        outputs["json"] = r.stdout
        for name, path in files.items():
            with open(path, encoding="utf-8") as f:
                outputs[name] = f.read()
        for name, text in outputs.items():
            for form in secret_forms(SECRET):
                with self.subTest(output=name, form=form):
                    self.assertNotIn(form, text)
        self.assertIn("***", outputs["run.har"])


if __name__ == "__main__":
    unittest.main()
