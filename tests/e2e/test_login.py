"""login, and the service client's conventions as seen through it: the failure convention, the
404 line, reply decoding, transport failures and trusted roots."""

import os
import unittest

import harness
from harness import ServiceTestCase, Sandbox, shared_ca
from testca import make_ca


class LoginTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.user = self.service.add_user("ada@example.com", "correct horse", "tok-ada",
                                          full_name="Ada")
        self.sandbox.write_config(apiBase=self.service.url, lastWorkspaceId="w1",
                                  lastEnvironment="dev")

    def assertConfig(self, token):
        self.assertEqual(self.sandbox.read_config(),
                         {"token": token, "apiBase": self.service.url, "lastWorkspaceId": "w1",
                          "lastEnvironment": "dev"})

    def test_token_login_checks_the_token_then_stores_it(self):
        for args in [("--token", "  tok-ada  "), ("--token=tok-ada",), ("-token", "tok-ada")]:
            with self.subTest(args=args):
                self.service.clear_log()
                r = self.run_cli("login", *args)
                self.assertSucceeded(r, "Token saved.\n")
                self.assertConfig("tok-ada")
                [call] = self.service.requests_log()
                self.assertEqual((call.method, call.path), ("GET", "/api/auth/token-login"))
                self.assertEqual(call.header("Authorization"), "Bearer tok-ada")
                self.assertIsNone(call.header("Content-Type"))
                self.assertEqual(call.body, b"")

    def test_token_wins_over_user_and_password(self):
        r = self.run_cli("login", "--user", "ada@example.com", "--password", "x",
                         "--token", "tok-ada")
        self.assertSucceeded(r, "Token saved.\n")
        self.assertEqual([c.path for c in self.service.requests_log()], ["/api/auth/token-login"])

    def test_password_login_sends_trimmed_credentials_and_stores_the_answer(self):
        r = self.run_cli("login", "--user", " ada@example.com ", "--password", " correct horse ",
                         "--token", "   ")
        self.assertSucceeded(r, "Login successful.\n")
        self.assertConfig("tok-ada")
        [call] = self.service.requests_log()
        self.assertEqual((call.method, call.path), ("POST", "/api/auth/login"))
        self.assertEqual(call.body, b'{"email":"ada@example.com","password":"correct horse"}')
        self.assertEqual(call.header("Content-Type"), "application/json")
        self.assertIsNone(call.header("Authorization"))
        self.assertEqual(call.header("User-Agent"), "kelvast/1.2.0")

    def test_password_login_without_token_in_answer_stores_empty_token(self):
        self.service.override("POST", "/api/auth/login", status=200,
                              body={"user": {"id": "u"}})
        r = self.run_cli("login", "--user", "a", "--password", "b")
        self.assertSucceeded(r, "Login successful.\n")
        self.assertConfig("")
        self.assertFailed(self.run_cli("team", "list"), "run `kelvast login` first")

    def test_bare_password_option_sends_true(self):
        self.run_cli("login", "--user", "ada@example.com", "--password")
        self.assertEqual(self.service.requests_log()[0].json()["password"], "true")

    def test_missing_credentials(self):
        for args in [(), ("--user", "a"), ("--password", "b"), ("--user", " ", "--password", "b"),
                     ("--token=",)]:
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("login", *args),
                                  "provide --token or --user and --password", stdout="")
        self.assertEqual(self.service.requests_log(), [])
        self.assertConfig("")

    def test_rejections_store_nothing(self):
        self.sandbox.write_config(token="old", apiBase=self.service.url, lastWorkspaceId="w1",
                                  lastEnvironment="dev")
        self.assertFailed(self.run_cli("login", "--token", "nope"), "Invalid token")
        self.assertFailed(self.run_cli("login", "--user", "ada@example.com", "--password", "no"),
                          "Invalid email or password")
        self.assertConfig("old")

    def test_first_login_writes_the_base_address_into_a_new_file(self):
        os.remove(self.sandbox.config_path)
        # Without a file the built-in address would be used; point the run at the stand-in
        # through a file holding only the address, then check the whole file afterwards.
        self.sandbox.write_config_raw('{"apiBase": "%s"}' % self.service.url)
        self.assertSucceeded(self.run_cli("login", "--token", "tok-ada"), "Token saved.\n")
        self.assertEqual(self.sandbox.read_config_text(),
                         '{\n  "token": "tok-ada",\n  "apiBase": "%s",\n  "lastWorkspaceId": "",'
                         '\n  "lastEnvironment": ""\n}' % self.service.url)
        # The file existed (with the address); its permissions are the user's business.
        self.assertEqual(os.stat(self.sandbox.config_path).st_mode & 0o777, 0o644)

    def test_unwritable_configuration_is_reported(self):
        os.remove(self.sandbox.config_path)
        os.makedirs(self.sandbox.config_path)  # a folder where the file goes: unreadable too
        r = self.run_cli("login", "--token", "tok-ada")
        self.assertEqual(r.returncode, 1)
        self.assertIn(harness.host_path(self.sandbox.config_path), r.stderr)


class ClientConventionsTest(ServiceTestCase):
    """The failure convention and reply decoding of every service call, shown through login."""

    def setUp(self):
        super().setUp()
        self.service.add_user("ada@example.com", "pw", "tok-ada")
        self.sandbox.write_config(apiBase=self.service.url)

    def login(self):
        return self.run_cli("login", "--token", "tok-ada")

    def test_failure_replies(self):
        path = "/api/auth/token-login"
        url = self.service.url.rstrip("/") + path
        cases = [
            # status, body, expected message, expected stdout
            (404, {"message": "Team not found"}, "Team not found",
             f"Resource not found (404) ({url})"),
            (404, "", "API error (404)", f"Resource not found (404) ({url})"),
            (500, "<html><body>Oops</body></html>", "API error (500)", ""),
            (500, "", "API error (500)", ""),
            (400, {"message": "100% wrong"}, "100% wrong", ""),
            (400, {"Message": "case folded"}, "case folded", ""),
            (400, {"message": 5}, "API error (400)", ""),
            (400, ["message"], "API error (400)", ""),
            (302, "", "API error (302)", ""),  # a redirect without Location is not followed
        ]
        for status, body, message, stdout in cases:
            with self.subTest(status=status, body=body):
                self.service.override("GET", path, status=status, body=body)
                self.assertFailed(self.login(), message, stdout=stdout)
                self.assertFalse(self.sandbox.read_config()["token"])

    def test_success_replies_that_do_not_decode(self):
        path = "/api/auth/token-login"
        cases = [
            (201, "", "invalid JSON: unexpected end of input"),
            (200, "<html></html>", "invalid JSON: invalid character '<' at offset 0"),
            (200, [1, 2], "cannot decode JSON value: expected an object, found an array"),
            (200, {"token": 7},
             'cannot decode JSON member "token": expected a string, found a number'),
        ]
        for status, body, message in cases:
            with self.subTest(body=body):
                self.service.override("GET", path, status=status, body=body)
                self.assertFailed(self.login(), message, stdout="")

    def test_base_address_trailing_slashes_and_path_prefix(self):
        self.sandbox.write_config(apiBase=self.service.url + "//")
        self.assertSucceeded(self.login())
        self.assertEqual(self.service.requests_log()[-1].path, "/api/auth/token-login")

    def test_redirect_loop_fails(self):
        self.service.override("GET", "/api/auth/token-login",
                              redirect_to=self.service.url + "api/auth/token-login")
        r = self.login()
        self.assertEqual(r.returncode, 1)
        self.assertIn('Get "%sapi/auth/token-login": ' % self.service.url, r.stderr)
        self.assertEqual(len(self.service.requests_log()), 11)

    def test_token_never_printed(self):
        self.service.override("GET", "/api/auth/token-login", status=500, body="tok-ada")
        r = self.login()
        self.assertNotIn("tok-ada", r.stdout + r.stderr)


class PrefixTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.service.stop()
        from standin import StandIn
        cls.service = StandIn(tls=cls.ca, prefix="/prefix", host=harness.SERVICE_HOST).start()
        cls.addClassCleanup(cls.service.stop)

    def test_requests_go_below_the_stored_path(self):
        self.service.add_user("a@b", "pw", "tok")
        self.sandbox.write_config(apiBase=self.service.url)
        self.assertSucceeded(self.run_cli("login", "--token", "tok"), "Token saved.\n")
        self.assertEqual(self.service.requests_log()[-1].path, "/prefix/api/auth/token-login")


class TransportTest(ServiceTestCase):
    def test_untrusted_certificate_fails(self):
        other = make_ca(os.path.join(self.sandbox.root, "other-ca"), name="someone else")
        self.service.add_user("a@b", "pw", "tok")
        self.sandbox.write_config(apiBase=self.service.url)
        r = self.run_cli("login", "--token", "tok", env={"SSL_CERT_FILE": other.ca_cert})
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith('Get "%sapi/auth/token-login": ' % self.service.url),
                        r.stderr)
        self.assertEqual(self.service.requests_log(), [])
        self.assertEqual(self.sandbox.read_config()["token"], "")

    def test_refused_connection(self):
        self.sandbox.write_config(apiBase="https://127.0.0.1:1/")
        r = self.run_cli("login", "--user", "a", "--password", "b")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith('Post "https://127.0.0.1:1/api/auth/login": '),
                        r.stderr)


if __name__ == "__main__":
    unittest.main()
