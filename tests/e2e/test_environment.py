"""kelvast environment against the stand-in: the default environment in the configuration file,
the environment table, and creating and editing environments, with the exact requests the
service receives."""

import os
import resource
import subprocess
import unittest

import harness

USER_ID = "u-ada"
WS_DEV = "ws-dev"
WS_PROD = "ws-prod"

LIST_WS = ("GET", "/api/workspaces")


def list_envs(workspace_id):
    return ("GET", "/api/environments?workspaceId=" + workspace_id)


# Seeded into Dev, the first listed (and so the settled) workspace. Duplicate and case-varied
# keys, a non-ASCII key and padded and empty values make the lookups' exactness visible.
LOCAL_VARIABLES = [
    {"key": "baseUrl", "value": "http://127.0.0.1:1"},
    {"key": "token", "value": "s3cr3t", "type": "secret", "isSecret": True, "isRevealed": True},
    {"key": "Token", "value": "upper"},
    {"key": "token", "value": "shadowed"},
    {"key": "émoji", "value": "x"},
    {"key": "_under", "value": " padded "},
    {"key": "empty", "value": ""},
    {"key": "Zeta", "value": "z"},
]


class EnvironmentTest(harness.ServiceTestCase):

    def account(self, kind="account", lastWorkspaceId="", lastEnvironment="Local"):
        """none: no configuration at all; empty: logged in, no workspaces; account: logged in
        with Dev (Local, Staging) and Prod (Live)."""
        if kind == "none":
            return
        self.login_user(id=USER_ID, lastWorkspaceId=lastWorkspaceId,
                        lastEnvironment=lastEnvironment)
        if kind == "empty":
            return
        self.service.add_workspace("Dev", USER_ID, id=WS_DEV)
        self.service.add_workspace("Prod", USER_ID, id=WS_PROD)
        self.service.add_environment(WS_DEV, "Local", id="env-local", variables=LOCAL_VARIABLES,
                                     sharedWith=["u-bob"])
        self.service.add_environment(WS_DEV, "Staging", id="env-staging", variables=[])
        self.service.add_environment(WS_PROD, "Live", id="env-live", variables=None)

    def config_text(self, lastWorkspaceId="", lastEnvironment=""):
        return harness.config_text(self.sandbox.read_config()["token"], self.service.url,
                                   lastWorkspaceId, lastEnvironment)

    def seen(self):
        return [(r.method, r.path) for r in self.service.requests_log()]

    def read_config_or_none(self):
        return self.sandbox.read_config_text() if self.sandbox.config_exists() else None

    # -- failures -----------------------------------------------------------------------------

    def test_failures(self):
        # The workspace is settled before the command line is judged, so every message after
        # the token check follows the workspace list call, and nothing is written or changed.
        env_lookup = [LIST_WS, list_envs(WS_DEV)]
        cases = [
            # (args, account kind, message, requests the service sees)
            ([], "none", "environment command required", []),
            ([], "account", "environment command required", []),
            (["list"], "none", "run `kelvast login` first", []),
            (["--bogus"], "none", "run `kelvast login` first", []),
            (["--bogus", "--workspace", "Nope"], "account",
             "warning: unknown option --bogus ignored\nworkspace not found", [LIST_WS]),
            (["frobnicate", "--workspace", "Nope"], "account", "workspace not found", [LIST_WS]),
            (["--use", "Local", "--workspace", " nope "], "account", "workspace not found",
             [LIST_WS]),
            (["frobnicate"], "empty", "no workspaces available", [LIST_WS]),
            (["--unset-default"], "empty", "no workspaces available", [LIST_WS]),
            (["--use", "Local", "--unset-default"], "account",
             "use --use or --unset-default, not both", [LIST_WS]),
            (["--unset-default", "--use=Local"], "account",
             "use --use or --unset-default, not both", [LIST_WS]),
            (["--bogus"], "account",
             "warning: unknown option --bogus ignored\nunknown environment option", [LIST_WS]),
            (["--use", " \t"], "account", "unknown environment option", [LIST_WS]),
            (["--unset-default="], "account", "unknown environment option", [LIST_WS]),
            (["--workspace", "Dev"], "account", "unknown environment option", [LIST_WS]),
            (["create"], "account", "environment name is required", [LIST_WS]),
            (["create", "--name", "  "], "account", "environment name is required", [LIST_WS]),
            (["save", "--key", "k"], "account", "save requires --env and --key", [LIST_WS]),
            (["save", "--env", "Local"], "account", "save requires --env and --key", [LIST_WS]),
            (["save", "--env", " ", "--key", "k"], "account", "save requires --env and --key",
             [LIST_WS]),
            (["save", "--env", "Local", "--key", " ", "--value", "v"], "account",
             "save requires --env and --key", [LIST_WS]),
            (["list-key"], "account", "--env is required", [LIST_WS]),
            (["listKey", "--env="], "account", "--env is required", [LIST_WS]),
            (["get-value", "--env", "Local"], "account", "get-value requires --env and --key",
             [LIST_WS]),
            (["getValue", "--key", "token"], "account", "get-value requires --env and --key",
             [LIST_WS]),
            (["--use", "Nope"], "account", "environment not found", env_lookup),
            # Live lives in Prod; the lookup stays inside the settled workspace.
            (["--use", "Live"], "account", "environment not found", env_lookup),
            (["save", "--env", "Nope", "--key", "k"], "account", "environment not found",
             env_lookup),
            (["list-key", "--env", "ENV-LOCAL"], "account", "environment not found", env_lookup),
            (["get-value", "--envName", "Nope", "--key", "k"], "account",
             "environment not found", env_lookup),
            (["get-value", "--env", "Local", "--key", "TOKEN"], "account", "key not found",
             env_lookup),
            (["getValue", "--env", "Staging", "--key", "token"], "account", "key not found",
             env_lookup),
            (["get-value", "--env", "Live", "--key", "x", "--workspace", "prod"], "account",
             "key not found", [LIST_WS, list_envs(WS_PROD)]),
            (["frobnicate"], "account", "unknown environment command: frobnicate", [LIST_WS]),
            (["List"], "account", "unknown environment command: List", [LIST_WS]),
            (["list_key", "--env", "Local"], "account", "unknown environment command: list_key",
             [LIST_WS]),
            (["frobnicate", "--use", "Local"], "account",
             "unknown environment command: frobnicate", [LIST_WS]),
            ([""], "account", "unknown environment command: ", [LIST_WS]),
        ]
        for args, kind, message, requests in cases:
            with self.subTest(args=args, account=kind):
                self.service.reset()
                self.sandbox = harness.Sandbox(ca_file=self.ca.ca_cert)
                self.addCleanup(self.sandbox.cleanup)
                self.account(kind)
                before = self.read_config_or_none()

                result = self.run_cli("environment", *args)

                self.assertFailed(result, message, stdout="")
                self.assertEqual(self.seen(), requests)
                self.assertEqual(self.read_config_or_none(), before)

    def test_service_failures_end_with_the_service_message(self):
        cases = [
            # (args, overridden call, status, body, message, requests)
            (["list"], ("GET", "/api/workspaces"), 503, None, "API error (503)", [LIST_WS]),
            (["--use", "Local"], ("GET", "/api/environments"), 500, {"message": "list broke"},
             "list broke", [LIST_WS, list_envs(WS_DEV)]),
            (["create", "--name", "QA"], ("POST", "/api/environments"), 500, None,
             "API error (500)", [LIST_WS, ("POST", "/api/environments")]),
            (["save", "--env", "Local", "--key", "k"], ("PUT", "/api/environments/env-local"),
             409, {"message": "Environment changed"}, "Environment changed",
             [LIST_WS, list_envs(WS_DEV), ("PUT", "/api/environments/env-local")]),
        ]
        for args, (method, path), status, body, message, requests in cases:
            with self.subTest(args=args):
                self.service.reset()
                self.account(lastEnvironment="Staging")
                before = self.sandbox.read_config_text()
                self.service.override(method, path, status=status, body=body)

                result = self.run_cli("environment", *args)

                self.assertFailed(result, message, stdout="")
                self.assertEqual(self.seen(), requests)
                self.assertEqual(self.sandbox.read_config_text(), before)

    @harness.posix_only("the file-size limit comes from setrlimit")
    def test_failed_configuration_write_ends_with_its_error(self):
        self.account(lastEnvironment="Staging")
        before = self.sandbox.read_config_text()

        def small_files():
            # The configuration is longer than this; the write fails with EFBIG instead of
            # killing the program, as SIGXFSZ stays ignored (restore_signals=False).
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))

        for args in (["--use", "Local"], ["--unset-default"]):
            with self.subTest(args=args):
                proc = subprocess.run([harness.binary(), "environment", *args],
                                      cwd=self.sandbox.root, env=self.sandbox.environment(),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      preexec_fn=small_files, restore_signals=False, timeout=30)
                self.assertEqual(proc.returncode, 1, proc)
                self.assertEqual(proc.stdout, b"")
                stderr = proc.stderr.decode()
                self.assertRegex(
                    stderr, "^write " + harness.temporary_of(self.sandbox.config_path) + ": ")
                self.assertTrue(stderr.endswith("\n") and stderr.count("\n") == 1, stderr)
                self.assertEqual(self.sandbox.read_config_text(), before)
                self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])

    # -- the default environment --------------------------------------------------------------

    def test_use_stores_the_name_as_the_service_spells_it(self):
        cases = [
            # (args, default workspace, stored name, workspace searched)
            (["--use", "local"], "", "Local", WS_DEV),
            (["--use", "  LOCAL\t"], "", "Local", WS_DEV),
            (["--use=env-staging"], "", "Staging", WS_DEV),
            (["--use", "Live", "--workspace", " prod "], "", "Live", WS_PROD),
            (["--use", "live"], WS_PROD, "Live", WS_PROD),
            # First match in the service's order, by identifier (exactly) or by name.
            (["--use", "env-staging"], "", "Staging", WS_DEV),
            (["--use", "ENV-STAGING"], "", "env-staging", WS_DEV),
        ]
        for args, last_ws, name, ws in cases:
            with self.subTest(args=args, lastWorkspaceId=last_ws):
                self.service.reset()
                self.account(lastWorkspaceId=last_ws, lastEnvironment="Staging")
                self.service.add_environment(WS_DEV, "env-staging", id="env-x")

                result = self.run_cli("environment", *args)

                self.assertSucceeded(result, f"Default environment set to {name}.\n")
                self.assertEqual(self.sandbox.read_config_text(), self.config_text(last_ws, name))
                self.assertEqual(self.seen(), [LIST_WS, list_envs(ws)])

    def test_unset_default_clears_it_and_keeps_the_rest(self):
        for args in (["--unset-default"], ["--unset-default", "false"],
                     ["--unset-default=no", "--use="], ["--unset-default", "--workspace", "Prod"]):
            with self.subTest(args=args):
                self.service.reset()
                self.account(lastWorkspaceId=WS_PROD, lastEnvironment="Local")

                result = self.run_cli("environment", *args)

                self.assertSucceeded(result, "Default environment cleared.\n")
                self.assertEqual(self.sandbox.read_config_text(), self.config_text(WS_PROD, ""))
                self.assertEqual(self.seen(), [LIST_WS])

    # -- list ---------------------------------------------------------------------------------

    def test_list_marks_every_name_matching_the_default(self):
        self.account(lastEnvironment="local")
        self.service.add_environment(WS_DEV, "LOCAL", id="env-caps")

        result = self.run_cli("environment", "list")

        self.assertSucceeded(result, (
            "+-------------+-------------+---------+\n"
            "| Environment | ID          | Default |\n"
            "+-------------+-------------+---------+\n"
            "| Local       | env-local   | default |\n"
            "| Staging     | env-staging |         |\n"
            "| LOCAL       | env-caps    | default |\n"
            "+-------------+-------------+---------+\n"))
        self.assertEqual(self.seen(), [LIST_WS, list_envs(WS_DEV)])

    def test_list_without_a_default_marks_nothing(self):
        # An environment without a name must not count as the default when there is none.
        self.account(lastEnvironment="")
        self.service.add_raw_environment({"_id": "env-blank", "workspace": WS_PROD})

        result = self.run_cli("environment", "list", "--workspace", "ws-prod")

        self.assertSucceeded(result, (
            "+-------------+-----------+---------+\n"
            "| Environment | ID        | Default |\n"
            "+-------------+-----------+---------+\n"
            "| Live        | env-live  |         |\n"
            "|             | env-blank |         |\n"
            "+-------------+-----------+---------+\n"))
        self.assertEqual(self.seen(), [LIST_WS, list_envs(WS_PROD)])

    def test_list_of_no_environments_prints_only_the_titles(self):
        titles_only = ("+-------------+----+---------+\n"
                       "| Environment | ID | Default |\n"
                       "+-------------+----+---------+\n"
                       "+-------------+----+---------+\n")
        for reply in ([], None):
            with self.subTest(reply=reply):
                self.service.reset()
                self.account()
                self.service.override("GET", "/api/environments", status=200, body="null"
                                      if reply is None else "[]")
                result = self.run_cli("environment", "list")
                self.assertSucceeded(result, titles_only)

    # -- create -------------------------------------------------------------------------------

    def test_create_sends_a_record_with_only_workspace_and_name(self):
        cases = [
            (["create", "--name", "  QA <&> ü  "], WS_DEV, "QA \\u003c\\u0026\\u003e ü"),
            (["create", "--workspace", "PROD", "--name=Canary"], WS_PROD, "Canary"),
        ]
        for args, ws, name_json in cases:
            with self.subTest(args=args):
                self.service.reset()
                self.account(lastEnvironment="Local")
                before = self.sandbox.read_config_text()

                result = self.run_cli("environment", *args)

                self.assertSucceeded(result, "Environment created.\n")
                self.assertEqual(self.seen(), [LIST_WS, ("POST", "/api/environments")])
                body = self.service.requests_log("POST", "/api/environments")[0].body
                self.assertEqual(body.decode(), (
                    f'{{"_id":"","workspace":"{ws}","name":"{name_json}","owner":"",'
                    f'"isPrivate":false,"sharedWith":null,"variables":null}}'))
                self.assertEqual(self.sandbox.read_config_text(), before)

    # -- save ---------------------------------------------------------------------------------

    def test_save_sends_the_environment_back_with_one_variable_changed(self):
        def raw(**fields):
            return {"_id": "env-raw", "workspace": WS_DEV, "name": "Raw", **fields}

        secret_token = {"key": "token", "value": "old", "type": "secret", "isSecret": True,
                        "isRevealed": True}
        upper_token = {"key": "Token", "value": "T", "type": "text", "isSecret": False,
                       "isRevealed": False}
        later_token = {"key": "token", "value": "dup", "type": "", "isSecret": True,
                       "isRevealed": False}
        three = [secret_token, upper_token, later_token]
        prefix = '{"_id":"env-raw","workspace":"ws-dev","name":"Raw",'
        cases = [
            ("missing sharedWith goes back as null, [] variables gain one",
             raw(owner=USER_ID, isPrivate=True, variables=[]),
             ["--env", "raw", "--key", " apiKey ", "--value", " spaced "],
             prefix + '"owner":"u-ada","isPrivate":true,"sharedWith":null,"variables":['
             '{"key":"apiKey","value":" spaced ","type":"text","isSecret":false,'
             '"isRevealed":false}]}'),
            ("[] sharedWith stays [], --envName fallback, --password false, no --value",
             raw(sharedWith=[], variables=None),
             ["--env", " ", "--envName", "Raw", "--key", "k", "--password", "false"],
             prefix + '"owner":"","isPrivate":false,"sharedWith":[],"variables":['
             '{"key":"k","value":"","type":"text","isSecret":true,"isRevealed":false}]}'),
            ("existing key: value and mark replaced, type and revealed kept, later one untouched",
             raw(owner=USER_ID, isPrivate=True, sharedWith=["u-bob"], variables=three),
             ["--env", "env-raw", "--key", "token", "--value=-5"],
             prefix + '"owner":"u-ada","isPrivate":true,"sharedWith":["u-bob"],"variables":['
             '{"key":"token","value":"-5","type":"secret","isSecret":false,"isRevealed":true},'
             '{"key":"Token","value":"T","type":"text","isSecret":false,"isRevealed":false},'
             '{"key":"token","value":"dup","type":"","isSecret":true,"isRevealed":false}]}'),
            ("key in other case appended; a value after a space that begins with - reads true",
             raw(sharedWith=["u-bob"], variables=[upper_token]),
             ["--env", "RAW", "--key", "TOKEN", "--value", "-5", "--password"],
             prefix + '"owner":"","isPrivate":false,"sharedWith":["u-bob"],"variables":['
             '{"key":"Token","value":"T","type":"text","isSecret":false,"isRevealed":false},'
             '{"key":"TOKEN","value":"true","type":"text","isSecret":true,"isRevealed":false}]}'),
        ]
        for name, seed, args, body in cases:
            with self.subTest(name):
                self.service.reset()
                self.account(lastEnvironment="Local")
                self.service.add_raw_environment(seed)
                before = self.sandbox.read_config_text()

                result = self.run_cli("environment", "save", *args)

                # The value that was read as "true" is pointed out, and still stored as before.
                warnings = ('warning: unknown option -5 ignored (--value took "true"; write '
                            '--value=-5 for a value that begins with "-")\n'
                            if "-5" in args else "")
                self.assertSucceeded(result, "Environment updated.\n", stderr=warnings)
                put = ("PUT", "/api/environments/env-raw")
                self.assertEqual(self.seen(), [LIST_WS, list_envs(WS_DEV), put])
                self.assertEqual(self.service.requests_log(*put)[0].body.decode(), body)
                self.assertEqual(self.sandbox.read_config_text(), before)

    # -- list-key and get-value ---------------------------------------------------------------

    def test_list_key_prints_keys_in_byte_order(self):
        self.account()
        # Upper case before "_" before lower case before non-ASCII; duplicates kept.
        local_keys = "Token\nZeta\n_under\nbaseUrl\nempty\ntoken\ntoken\némoji\n"
        cases = [
            (["list-key", "--env", "local"], local_keys),
            (["listKey", "--envName", "env-local"], local_keys),
            (["list-key", "--env", "Staging"], ""),
            (["listKey", "--env", "Live", "--workspace", "Prod"], ""),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.assertSucceeded(self.run_cli("environment", *args), stdout)

    def test_get_value_prints_the_first_exact_key(self):
        self.account()
        cases = [
            (["get-value", "--env", "Local", "--key", "token"], "s3cr3t\n"),
            (["getValue", "--envName", "LOCAL", "--key", " Token "], "upper\n"),
            (["get-value", "--env", "env-local", "--key", "_under"], " padded \n"),
            (["get-value", "--env", "Local", "--key", "empty"], "\n"),
            (["get-value", "--env", "Local", "--key", "émoji"], "x\n"),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertSucceeded(self.run_cli("environment", *args), stdout)
                self.assertEqual(self.seen(), [LIST_WS, list_envs(WS_DEV)])


if __name__ == "__main__":
    unittest.main()
