"""The HTML run report in a real browser: the page of a known run, written by the report's own
writer (the unit test HtmlReport.WritesTheKnownRunsPage), loaded in headless Chromium. The
counts it shows, failed requests open and passed ones closed, and no trace of the secret the
run masked; the screenshots stay in the test output folder for people to look at."""

import os
import subprocess
import unittest

import browser
from harness import WINDOWS, output_dir

# What HtmlReport.WritesTheKnownRunsPage in tests/unit/html_report_test.cpp puts on the page.
SECRET = "s3cr3t-T0ken-9f8e7d"
COUNTS = {"count-requests": "5", "count-passed": "2", "count-failed": "1",
          "count-no-answer": "1", "count-not-run": "1", "duration": "1.234 s"}


def unit_tests():
    path = os.environ.get("KELVAST_UNIT_TESTS")
    if not path:
        raise unittest.SkipTest("KELVAST_UNIT_TESTS is not set: run the end-to-end tests "
                                "through ctest, or name the built unit_tests by hand")
    return path


@unittest.skipIf(WINDOWS, "Linux only: the browser runs on the build machine, not under Wine")
class HtmlReportInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        browser.chromium()
        cls.out = output_dir("test_html_report")
        cls.page = os.path.join(cls.out, "known-run.html")
        proc = subprocess.run(
            [unit_tests(), "--gtest_filter=HtmlReport.WritesTheKnownRunsPage"],
            env={**os.environ, "KELVAST_HTML_REPORT_PAGE": cls.page},
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if proc.returncode != 0 or b"[  PASSED  ] 1 test." not in proc.stdout:
            raise AssertionError(proc.stdout.decode("utf-8", errors="replace"))
        with open(cls.page, "rb") as f:
            cls.source = f.read()
        cls.dom, cls.visible = browser.render(cls.page, os.path.join(cls.out, "known-run.png"))

    def test_counts_shown(self):
        shown = {key: browser.text_of(self.dom, key) for key in COUNTS}
        self.assertEqual(shown, COUNTS)
        self.assertEqual(self.dom.count('<rect class="bar'), 4)

    def test_failed_open_passed_closed(self):
        # The failed request's checks are on the screen; the passed one's only in the document.
        self.assertIn("\u2717 fail status == 201 actual 500", self.visible)
        self.assertIn("\u2717 fail $.id exists actual none", self.visible)
        self.assertIn("connect to 127.0.0.1 port 9: connection refused", self.visible)
        self.assertNotIn("status == 200", self.visible)
        self.assertIn("status == 200", self.dom)
        self.assertLess(self.visible.index("Shop/Orders/Create"),
                        self.visible.index("Shop/Orders/List"))

    def test_secret_nowhere(self):
        for where, text in (("source", self.source.decode("utf-8")), ("DOM", self.dom),
                            ("visible text", self.visible)):
            self.assertNotIn(SECRET, text, where)
        self.assertIn("Authorization: Bearer ***", self.visible)

    def test_narrow_window(self):
        picture = os.path.join(self.out, "known-run-narrow.png")
        browser.screenshot(self.page, picture, window=(390, 844))
        self.assertGreater(os.path.getsize(picture), 1000)


class VisibleTextTest(unittest.TestCase):
    """What browser.visible_text counts as on the screen, on documents as Chromium serializes
    them."""

    def test_visible_text(self):
        rows = [
            ("head and tooltips", "<html><head><title>T</title><style>p{}</style></head><body>"
             "<p>a</p><svg><rect><title>tip</title></rect></svg></body></html>", "\na"),
            ("closed details: the summary only",
             "<details><summary>s</summary><p>hidden</p>loose</details>", "\n\ns"),
            ("open details: everything",
             "<details open=\"\"><summary>s</summary><p>shown</p></details>", "\n\ns\nshown"),
            ("closed inside open", "<details open><summary>a</summary><details><summary>b"
             "</summary><pre>x</pre></details></details>", "\n\na\n\nb"),
            ("references", "<p>&lt;b&gt; &amp; &#39;</p>", "\n<b> & '"),
        ]
        for what, dom, visible in rows:
            with self.subTest(what):
                self.assertEqual(browser.visible_text(dom), visible)

    def test_text_of(self):
        dom = '<dl><div><dt>Passed</dt><dd id="count-passed"> 2 </dd></div></dl><p id="e"></p>'
        self.assertEqual(browser.text_of(dom, "count-passed"), "2")
        self.assertEqual(browser.text_of(dom, "e"), "")
        self.assertIsNone(browser.text_of(dom, "count-failed"))


if __name__ == "__main__":
    unittest.main()
