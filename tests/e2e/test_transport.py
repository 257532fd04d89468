"""The way to a server: URLs that must not be sent at all, and connections that fail, each with
the cause said plainly (a proxy that refuses, running out of file descriptors, trusted
certificates that cannot be read or do not cover the server, a server too old for TLS 1.2)."""

import os
import resource
import shutil
import socket
import subprocess
import tempfile
import unittest

import harness
from harness import ServiceTestCase, make_ca, TargetTestCase

SECRET = "s3cr3t-value"


class ControlCharactersInURLsTest(TargetTestCase):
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


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ConnectionFailuresTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other = make_ca(tempfile.mkdtemp(prefix="kelvast-other-ca-"), name="someone else")
        cls.addClassCleanup(shutil.rmtree, os.path.dirname(cls.other.ca_cert), True)

    def setUp(self):
        super().setUp()
        self.service.add_user("a@b", "pw", "tok")
        self.sandbox.write_config(apiBase=self.service.url)
        self.login = f"{self.service.url}api/auth/token-login"

    def test_a_proxy_that_refuses_is_named(self):
        port = closed_port()
        # Calls to this machine never take the proxy: the service is named under .example.
        base = f"https://api.example:{self.service.port}/"
        self.sandbox.write_config(apiBase=base)
        for variable, setting in (("HTTPS_PROXY", f"http://127.0.0.1:{port}"),
                                  ("https_proxy", f"http://user:pa55word@127.0.0.1:{port}/")):
            with self.subTest(setting):
                r = self.run_cli("login", "--token", "tok", env={variable: setting})
                self.assertFailed(r, f'Get "{base}api/auth/token-login": proxy 127.0.0.1:{port} '
                                  "refused the connection", stdout="")
        self.assertEqual(self.service.requests_log(), [])

    def test_trusted_certificates_that_cannot_be_read_say_why(self):
        missing = os.path.join(self.sandbox.root, "no-such-ca.pem")
        r = self.run_cli("login", "--token", "tok", env={"SSL_CERT_FILE": missing})
        self.assertFailed(r, f'Get "{self.login}": cannot read trusted certificates from '
                          f"{missing}: {harness.MISSING_FILE_TEXT}", stdout="")

    def test_an_untrusted_server_names_the_variables_that_choose_the_authorities(self):
        r = self.run_cli("login", "--token", "tok", env={"SSL_CERT_FILE": self.other.ca_cert})
        self.assertFailed(r, f'Get "{self.login}": the server\'s certificate is not trusted '
                          "(SSL_CERT_FILE / SSL_CERT_DIR name the trusted authorities)", stdout="")
        self.assertEqual(self.service.requests_log(), [])

    @harness.posix_only("the limit on open files comes from setrlimit")
    def test_running_out_of_file_descriptors_is_said(self):
        if harness.sanitized():
            # Its type checks probe memory through a pipe: without descriptors they report
            # objects of the program's own classes as broken.
            self.skipTest("the sanitizer runtime needs file descriptors of its own")
        # Which step runs out first depends on the limit and the build: reading the
        # configuration, the trusted certificates or connecting. Each must say so.
        said = []
        for limit in range(4, 17):
            def few_files(limit=limit):
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            proc = subprocess.run([*harness.command(), "login", "--token", "tok"], cwd=self.sandbox.root,
                                  env=self.sandbox.environment(), stdin=subprocess.DEVNULL,
                                  capture_output=True, preexec_fn=few_files, timeout=30)
            if proc.returncode == 0:
                continue
            stderr = proc.stderr.decode()
            with self.subTest(limit=limit):
                self.assertEqual(proc.returncode, 1, stderr)
                self.assertTrue(stderr.endswith(": too many open files\n"), stderr)
                said.append(stderr)
        self.assertIn(f'Get "{self.login}": too many open files\n', said)


class TrustOnlyForTLSTest(TargetTestCase):
    """Trusted certificates are read for TLS alone: with SSL_CERT_FILE naming a file that is not
    there, plain exchanges (the service's and a local run's) still go through."""

    tls = False

    def test_a_plain_run_never_reads_them_and_a_tls_one_says_it_cannot(self):
        missing = os.path.join(self.sandbox.root, "no-such-ca.pem")
        ws = self.ws
        secure = f"https://localhost:{closed_port()}/items"
        self.service.add_request(ws["_id"], name="Plain", method="GET",
                                 url=self.target.url("/items"))
        self.service.add_request(ws["_id"], name="Secure", method="GET", url=secure)
        cases = [
            ("Plain", 0, "Status: 200 OK\nok\n", ""),
            ("Secure", 1, "", f'Get "{secure}": cannot read trusted certificates from '
                              f"{missing}: {harness.MISSING_FILE_TEXT}\n"),
        ]
        for name, status, stdout, stderr in cases:
            with self.subTest(name):
                r = self.run_cli("collection", "run-request", "--name", name,
                                 env={"SSL_CERT_FILE": missing})
                self.assertEqual((r.returncode, r.stdout, r.stderr), (status, stdout, stderr),
                                 str(r))
        self.assertEqual([r.path for r in self.target.requests()], ["/items"])


if __name__ == "__main__":
    unittest.main()
