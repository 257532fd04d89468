"""The way to a server: URLs that must not be sent at all, and connections that fail, each with
the cause said plainly (a proxy that refuses, running out of file descriptors, trusted
certificates that cannot be read or do not cover the server, a server too old for TLS 1.2)."""

import harness
from harness import ServiceTestCase
from target import Target

SECRET = "s3cr3t-value"


class ControlCharactersInURLsTest(ServiceTestCase):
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

    def test_a_local_run_with_one_after_substitution_sends_nothing(self):
        base = self.target.url("").rstrip("/")
        cases = [
            ("line break", "items\r\nX-Injected: 1", "items\\r\\nX-Injected: 1"),
            ("terminal sequence", "items\x1b[2J", "items\\x1b[2J"),
            ("tab", "a\tb", "a\\tb"),
            ("NUL", "a\x00b", "a\\x00b"),
            ("DEL", "a\x7f", "a\\x7f"),
        ]
        for name, value, shown in cases:
            self.service.add_environment(self.ws["_id"], name, [
                ("base", base), ("path", value), ("token", SECRET, True)])
        self.service.add_request(self.ws["_id"], name="Get", method="GET",
                                 url="{{base}}/{{path}}?token={{token}}&q=1")
        for name, value, shown in cases:
            for trace in ((), ("--trace",)):
                with self.subTest(name, trace=bool(trace)):
                    r = self.run_cli("collection", "run-request", "--name", "Get", "--env", name,
                                     *trace)
                    # The secret is masked, the control character shown escaped.
                    self.assertFailed(
                        r, f'invalid URL "{base}/{shown}?token=***&q=1": control character',
                        stdout="")
        self.assertEqual(self.target.requests(), [])

    def test_spaces_and_letters_beyond_ascii_are_still_sent_percent_encoded(self):
        self.service.add_request(self.ws["_id"], name="Get", method="GET",
                                 url=self.target.url("/b\u00fccher shelf?q=a b"))
        r = self.run_cli("collection", "run-request", "--name", "Get")
        self.assertSucceeded(r, "Status: 200 OK\nok\n")
        self.assertEqual(self.target.requests()[-1].target, "/b%C3%BCcher%20shelf?q=a%20b")

    def test_a_service_address_holding_one_sends_nothing(self):
        for base, shown in ((self.service.url + "\r\n", self.service.url + "\\r\\n"),
                            (self.service.url.replace("://", "://\t"),
                             self.service.url.replace("://", "://\\t"))):
            with self.subTest(shown):
                self.service.clear_log()
                self.sandbox.write_config(token=self.user["token"], apiBase=base)
                # Every command starts by checking the session.
                for command in (("team", "list"), ("login", "--token", "tok")):
                    r = self.run_cli(*command)
                    self.assertFailed(r, f'invalid URL "{shown.rstrip("/")}/api/auth/token-login"'
                                      ": control character", stdout="")
                self.assertEqual(self.service.requests_log(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
