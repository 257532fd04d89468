"""login, and the service client's conventions as seen through it: the failure convention, the
404 line, reply decoding, transport failures and trusted roots."""

import os
import subprocess
import time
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

    def test_refusals_that_quote_the_credential_do_not_show_it(self):
        token_path, password_path = "/api/auth/token-login", "/api/auth/login"
        user = ("--user", "ada@example.com")
        cases = [
            # path, arguments, standard input, the service's message, the message shown
            (token_path, ("--token", "tok-SECRET-123"), None,
             "token tok-SECRET-123 is invalid", "token *** is invalid"),
            (token_path, ("--with-token",), b" tok-SECRET-123\n",
             "tok-SECRET-123 expired; tok-SECRET-123 revoked", "*** expired; *** revoked"),
            (password_path, user + ("--password", "hunter2pw"), None,
             "password hunter2pw is wrong for ada@example.com",
             "password *** is wrong for ada@example.com"),
            # As a URL writer spells it, escapes in lower case.
            (password_path, user + ("--password-stdin",), b"p@ss word/1\n",
             "no user for ?pw=p%40ss%20word%2f1", "no user for ?pw=***"),
            # The user name is no secret; a message that does not quote the password stays.
            (password_path, user + ("--password", "hunter2pw"), None,
             "ada@example.com is locked", "ada@example.com is locked"),
        ]
        for path, args, data, said, shown in cases:
            with self.subTest(said=said):
                method = "GET" if path == token_path else "POST"
                self.service.override(method, path, status=401, body={"message": said})
                self.assertFailed(self.run_cli("login", *args, input=data), shown, stdout="")
        self.assertConfig("")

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


class StdinLoginTest(LoginTest):
    """Credentials read from standard input instead of the command line."""

    def test_token_from_standard_input(self):
        for data in [b"tok-ada", b"  tok-ada\r\n\n", b"\ttok-ada\n"]:
            with self.subTest(data=data):
                self.service.clear_log()
                r = self.run_cli("login", "--with-token", input=data)
                self.assertSucceeded(r, "Token saved.\n")
                self.assertConfig("tok-ada")
                [call] = self.service.requests_log()
                self.assertEqual(call.path, "/api/auth/token-login")
                self.assertEqual(call.header("Authorization"), "Bearer tok-ada")

    def test_password_from_standard_input(self):
        r = self.run_cli("login", "--user", "ada@example.com", "--password-stdin",
                         input=b" correct horse \n")
        self.assertSucceeded(r, "Login successful.\n")
        self.assertConfig("tok-ada")
        [call] = self.service.requests_log()
        self.assertEqual(call.json(), {"email": "ada@example.com", "password": "correct horse"})

    def test_refused_credentials_from_standard_input_store_nothing(self):
        self.assertFailed(self.run_cli("login", "--with-token", input=b"nope"), "Invalid token")
        self.assertFailed(self.run_cli("login", "--user", "ada@example.com", "--password-stdin",
                                       input=b"wrong"), "Invalid email or password")
        self.assertConfig("")

    def test_empty_too_long_and_conflicting_input(self):
        limit = 64 * 1024
        cases = [
            (("--with-token",), b"", "no token on standard input"),
            (("--with-token",), b" \n\t\r\n", "no token on standard input"),
            (("--user", "ada@example.com", "--password-stdin"), b"\n",
             "no password on standard input"),
            (("--with-token",), b"t" * (limit + 1),
             "token on standard input is longer than 64 KB"),
            (("--user", "a", "--password-stdin"), b"p" * (limit + 1),
             "password on standard input is longer than 64 KB"),
            (("--with-token", "--token", "tok-ada"), b"tok-ada",
             "use either --token or --with-token"),
            (("--user", "a", "--password", "x", "--password-stdin"), b"x",
             "use either --password or --password-stdin"),
            # Without a user there is nothing to log in as; the input is not read.
            (("--password-stdin",), b"correct horse", "provide --token or --user and --password"),
        ]
        for args, data, message in cases:
            with self.subTest(args=args, size=len(data)):
                self.assertFailed(self.run_cli("login", *args, input=data), message, stdout="")
        self.assertEqual(self.service.requests_log(), [])
        self.assertConfig("")

    def test_exactly_64_kb_is_read(self):
        data = b" " * (64 * 1024 - len(b"tok-ada\n")) + b"tok-ada\n"
        self.assertSucceeded(self.run_cli("login", "--with-token", input=data), "Token saved.\n")
        self.assertConfig("tok-ada")

    def test_a_token_wins_and_standard_input_stays_unread(self):
        r = self.run_cli("login", "--token", "tok-ada", "--user", "ada@example.com",
                         "--password-stdin", input=b"")
        self.assertSucceeded(r, "Token saved.\n")

    @harness.posix_only("the argument lists of /proc")
    def test_token_is_not_in_the_argument_list_of_a_waiting_run(self):
        argv = [harness.binary(), "login", "--with-token"]
        proc = subprocess.Popen(argv, cwd=self.sandbox.root, env=self.sandbox.environment(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            cmdline = self.arguments_once_waiting(proc.pid)
            out, err = proc.communicate(b"tok-ada\n", timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(cmdline.split(b"\0")[1:3], [b"login", b"--with-token"])
        self.assertNotIn(b"tok-ada", cmdline)
        self.assertEqual((proc.returncode, out, err), (0, b"Token saved.\n", b""))
        self.assertConfig("tok-ada")


    @staticmethod
    def arguments_once_waiting(pid):
        """The argument list of a process once it sleeps (on its input), polled for at most
        ten seconds: right after starting, the list can still be empty."""
        deadline = time.monotonic() + 10
        while True:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{pid}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
            if (cmdline and state == b"S") or time.monotonic() > deadline:
                return cmdline
            time.sleep(0.01)


class EnvironmentTokenTest(ServiceTestCase):
    """KELVAST_TOKEN: sent instead of the stored token, never written to the file."""

    def setUp(self):
        super().setUp()
        self.stored = self.login_user()
        self.ci = self.service.add_user("ci@example.com", "pw", "tok-ci")
        self.service.add_workspace("CI", self.ci["id"])

    def test_used_instead_of_the_stored_token_and_never_saved(self):
        r = self.run_cli("workspace", "--use", "CI", env={"KELVAST_TOKEN": "tok-ci"})
        self.assertSucceeded(r)
        self.assertEqual({c.header("Authorization") for c in self.service.requests_log()},
                         {"Bearer tok-ci"})
        config = self.sandbox.read_config()
        self.assertEqual(config["token"], self.stored["token"])
        self.assertTrue(config["lastWorkspaceId"])

    def test_a_token_beyond_ascii_arrives_intact(self):
        # Read through a code page (Windows' narrow environment), the CJK letters would turn
        # into "?".
        token = "tok-zo\u00eb-\u65e5\u672c"
        self.run_cli("workspace", "list", env={"KELVAST_TOKEN": token})
        sent = {c.header("Authorization") for c in self.service.requests_log()}
        # The stand-in reads header fields as Latin-1, one character per byte.
        self.assertEqual({s.encode("latin-1") for s in sent}, {("Bearer " + token).encode()})

    def test_no_stored_token_needed(self):
        self.sandbox.write_config(apiBase=self.service.url)
        self.assertSucceeded(self.run_cli("workspace", "--use", "CI",
                                          env={"KELVAST_TOKEN": " tok-ci\n"}))
        self.assertEqual(self.sandbox.read_config()["token"], "")
        self.assertFailed(self.run_cli("workspace", "list"), "run `kelvast login` first")

    def test_blank_falls_back_to_the_stored_token(self):
        self.assertSucceeded(self.run_cli("workspace", "list", env={"KELVAST_TOKEN": "  "}))
        self.assertEqual(self.service.requests_log()[-1].header("Authorization"),
                         "Bearer " + self.stored["token"])

    def test_login_saves_the_token_it_was_given(self):
        self.service.add_user("new@example.com", "pw", "tok-new")
        r = self.run_cli("login", "--token", "tok-new", env={"KELVAST_TOKEN": "tok-ci"})
        self.assertSucceeded(r, "Token saved.\n")
        self.assertEqual(self.service.requests_log()[-1].header("Authorization"), "Bearer tok-new")
        self.assertEqual(self.sandbox.read_config()["token"], "tok-new")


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
