"""kelvast workspace: the option form (--use, --unset-default), the subcommands, the workspace
table, the configuration file they write, and how a workspace is picked out by name or
identifier."""

import os
import unittest

import harness
from harness import config_text

# Runs the program with a file-size limit of zero and SIGXFSZ ignored: reading the configuration
# still works, while writing it fails with EFBIG even for root (which permission bits do not stop).
NO_FILE_WRITES = 'trap "" XFSZ; ulimit -f 0; exec "$0" "$@"'


class WorkspaceTestCase(harness.ServiceTestCase):
    def sent(self):
        """(method, path, body) of every request the stand-in received, in order."""
        return [(r.method, r.path, r.body) for r in self.service.requests_log()]

    def login(self, lastWorkspaceId="", lastEnvironment="env-kept"):
        self.user = self.login_user(lastWorkspaceId=lastWorkspaceId,
                                    lastEnvironment=lastEnvironment)
        return self.user

    def config_with(self, lastWorkspaceId, lastEnvironment="env-kept"):
        """The configuration file as the program writes it for the logged-in user."""
        return config_text(token=self.user["token"], apiBase=self.service.url,
                           lastWorkspaceId=lastWorkspaceId, lastEnvironment=lastEnvironment)

    def add(self, name, id=None):
        return self.service.add_workspace(name, self.user["id"], id=id)

    def url(self, path):
        return self.service.url.rstrip("/") + path

    def run_without_file_writes(self, *args):
        return self.sandbox.run_command(
            ["/bin/sh", "-c", NO_FILE_WRITES, *harness.command(), *args])


class WorkspaceChecksTest(WorkspaceTestCase):
    """Failures that come before any service call: nothing is sent, nothing is written."""

    def test_command_required_comes_before_the_token_check(self):
        self.assertFailed(self.run_cli("workspace"), "workspace command required", stdout="")
        self.assertFalse(self.sandbox.config_exists())
        self.login()
        self.assertFailed(self.run_cli("workspace"), "workspace command required", stdout="")
        self.assertEqual(self.sent(), [])

    def test_every_other_command_line_needs_a_stored_token(self):
        cases = [["list"], ["--use", "Dev"], ["--unset-default"], ["--bogus"],
                 ["create", "--name", "X"], ["LIST"], ["--use", "a", "--unset-default"]]
        for args in cases:
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("workspace", *args), "run `kelvast login` first",
                                  stdout="")
        self.sandbox.write_config(apiBase=self.service.url, lastWorkspaceId="w1")
        before = self.sandbox.read_config_text()
        self.assertFailed(self.run_cli("workspace", "--unset-default"),
                          "run `kelvast login` first")
        self.assertEqual(self.sandbox.read_config_text(), before)
        self.assertEqual(self.sent(), [])

    def test_bad_command_lines(self):
        self.login(lastWorkspaceId="w-default")
        self.add("Dev")
        before = self.sandbox.read_config_text()
        both = "use --use or --unset-default, not both"
        option = "unknown workspace option"
        name = "workspace name is required"
        names = "workspace name and --new-name are required"
        cases = [
            (["--use", "Dev", "--unset-default"], both),
            (["--unset-default", "--use", "Dev"], both),
            (["--use=Dev", "--unset-default=no"], both),
            (["--unset-default="], option),
            (["--use="], option),
            (["--use", " \t\u00a0"], option),
            (["--name", "Dev"], "warning: unknown option --name ignored\n" + option),
            (["-x"], "warning: unknown option -x ignored\n" + option),
            (["--Use", "Dev"], "warning: unknown option --Use ignored (did you mean --use?)\n" +
             option),
            (["-", "list"], option),
            (["create"], name),
            (["create", "--name", " \u2003 "], name),
            (["create", "--Name", "Dev"],
             "warning: unknown option --Name ignored (did you mean --name?)\n" + name),
            (["delete"], name),
            (["delete", "--name="], name),
            (["rename", "--name", "Dev"], names),
            (["rename", "--new-name", "Prod"], names),
            (["rename", "--newname", "Prod"], names),
            (["rename", "--name", " ", "--new-name", "Prod"], names),
            (["rename", "--name", "Dev", "--new-name", " ", "--newname="], names),
            (["LIST"], "unknown workspace command: LIST"),
            (["use", "Dev"], "unknown workspace command: use"),
            ([" list"], "unknown workspace command:  list"),
            ([""], "unknown workspace command: "),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("workspace", *args), message, stdout="")
        self.assertEqual(self.sent(), [])
        self.assertEqual(self.sandbox.read_config_text(), before)


class DefaultWorkspaceTest(WorkspaceTestCase):
    """workspace --use and --unset-default, and the configuration file they write."""

    def setUp(self):
        super().setUp()
        self.login()
        self.dev = self.add("Dev")
        self.kit = self.add("Kit")
        self.prod = self.add("Production")

    def test_use_stores_the_identifier_and_echoes_the_value_as_typed(self):
        cases = [
            (["--use", "dev"], self.dev, "dev", ""),
            (["--use", "  PRODUCTION\t"], self.prod, "PRODUCTION", ""),
            (["--use=" + self.kit["_id"]], self.kit, self.kit["_id"], ""),
            # The Kelvin sign folds to "k".
            (["--use", "\u212ait"], self.kit, "\u212ait", ""),
            (["-use", "Dev", "--other", "x"], self.dev, "Dev",
             "warning: unknown option --other ignored\n"),
        ]
        for args, workspace, shown, warnings in cases:
            with self.subTest(args=args):
                self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                          lastEnvironment="env-kept")
                self.service.clear_log()
                result = self.run_cli("workspace", *args)
                self.assertSucceeded(result, stdout=f"Default workspace set to {shown}.\n",
                                     stderr=warnings)
                self.assertEqual(self.sandbox.read_config_text(),
                                 self.config_with(workspace["_id"]))
                self.assertEqual(self.sent(), [("GET", "/api/workspaces", b"")])

    def test_a_bare_use_looks_for_true(self):
        self.assertFailed(self.run_cli("workspace", "--use"), "workspace not found", stdout="")
        truth = self.add("TRUE")
        self.assertSucceeded(self.run_cli("workspace", "--use"),
                             stdout="Default workspace set to true.\n")
        self.assertEqual(self.sandbox.read_config_text(), self.config_with(truth["_id"]))

    def test_an_earlier_name_match_beats_a_later_identifier_match(self):
        self.service.reset()
        self.login()
        named = self.add("alpha")
        self.add("Other", id="alpha")
        self.assertSucceeded(self.run_cli("workspace", "--use", "alpha"),
                             stdout="Default workspace set to alpha.\n")
        self.assertEqual(self.sandbox.read_config_text(), self.config_with(named["_id"]))

    def test_names_differing_in_case_select_the_first_listed(self):
        self.service.reset()
        self.login()
        first = self.add("Shop")
        self.add("SHOP")
        for typed in ("shop", "SHOP"):
            with self.subTest(typed=typed):
                self.assertSucceeded(self.run_cli("workspace", "--use", typed))
                self.assertEqual(self.sandbox.read_config_text(), self.config_with(first["_id"]))

    def test_unknown_name_or_identifier_case(self):
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId=self.dev["_id"], lastEnvironment="env-kept")
        before = self.sandbox.read_config_text()
        # Identifiers compare exactly, and the default plays no part once a name is given.
        for typed in ("Staging", self.prod["_id"].upper(), "Dev Team"):
            with self.subTest(typed=typed):
                self.service.clear_log()
                self.assertFailed(self.run_cli("workspace", "--use", typed),
                                  "workspace not found", stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces", b"")])
        self.assertEqual(self.sandbox.read_config_text(), before)

    def test_unset_default_clears_only_the_workspace_and_calls_nothing(self):
        for args in (["--unset-default"], ["--unset-default", "false"], ["--unset-default=no"],
                     ["--unset-default", "--use="]):
            with self.subTest(args=args):
                self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                          lastWorkspaceId=self.dev["_id"],
                                          lastEnvironment="env-kept")
                self.assertSucceeded(self.run_cli("workspace", *args),
                                     stdout="Default workspace cleared.\n")
                self.assertEqual(self.sandbox.read_config_text(), self.config_with(""))
        self.assertEqual(self.sent(), [])

    def test_use_failing_on_the_service_writes_nothing(self):
        before = self.sandbox.read_config_text()
        self.service.override("GET", "/api/workspaces", status=500, body={"message": "down"})
        self.assertFailed(self.run_cli("workspace", "--use", "Dev"), "down", stdout="")
        self.service.override("GET", "/api/workspaces", status=503, body="")
        self.assertFailed(self.run_cli("workspace", "--use", "Dev"), "API error (503)", stdout="")
        self.assertEqual(self.sandbox.read_config_text(), before)

    def test_a_failed_write_is_an_error(self):
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId="w-old", lastEnvironment="env-kept")
        before = self.sandbox.read_config_text()
        # The write that fails is the temporary file's, which the message names.
        message = (f"write {harness.temporary_of(self.sandbox.config_path)}: "
                   f"{harness.FILE_TOO_LARGE_TEXT}")
        for args in (["--use", "Dev"], ["--unset-default"]):
            with self.subTest(args=args):
                result = self.run_without_file_writes("workspace", *args)
                self.assertFailedMatching(result, message, stdout="")
                self.assertEqual(self.sandbox.read_config_text(), before)
                self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])


class WorkspaceListTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.login()

    def test_table_marks_the_default(self):
        self.add("Dev", id="a1")
        self.add("Production", id="b22")
        self.add("Ünïcode", id="c")
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId="a1", lastEnvironment="env-kept")
        before = self.sandbox.read_config_text()
        # Widths count bytes: "Ünïcode" takes 9 of the column's 10, so its line looks two short.
        self.assertSucceeded(self.run_cli("workspace", "list", "--name", "ignored"),
                             stderr="warning: unknown option --name ignored\n", stdout=(
            "+------------+-----+---------+\n"
            "| Workspace  | ID  | Default |\n"
            "+------------+-----+---------+\n"
            "| Dev        | a1  | default |\n"
            "| Production | b22 |         |\n"
            "| Ünïcode  | c   |         |\n"
            "+------------+-----+---------+\n"))
        self.assertEqual(self.sent(), [("GET", "/api/workspaces", b"")])
        self.assertEqual(self.sandbox.read_config_text(), before)

    def test_a_stale_or_empty_default_marks_no_row(self):
        self.add("Dev", id="a1")
        table = ("+-----------+----+---------+\n"
                 "| Workspace | ID | Default |\n"
                 "+-----------+----+---------+\n"
                 "| Dev       | a1 |         |\n"
                 "+-----------+----+---------+\n")
        for default in ("gone", "A1", ""):
            with self.subTest(default=default):
                self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                          lastWorkspaceId=default)
                self.assertSucceeded(self.run_cli("workspace", "list"), stdout=table)

    def test_no_workspaces_prints_the_titles_only(self):
        empty = ("+-----------+----+---------+\n"
                 "| Workspace | ID | Default |\n"
                 "+-----------+----+---------+\n"
                 "+-----------+----+---------+\n")
        self.assertSucceeded(self.run_cli("workspace", "list"), stdout=empty)
        self.service.override("GET", "/api/workspaces", body="null",
                              headers={"Content-Type": "application/json"})
        self.assertSucceeded(self.run_cli("workspace", "list"), stdout=empty)

    def test_service_failures(self):
        self.service.override("GET", "/api/workspaces", status=401,
                              body={"message": "Token expired"})
        self.assertFailed(self.run_cli("workspace", "list"), "Token expired", stdout="")
        self.service.override("GET", "/api/workspaces", status=404, body={})
        self.assertFailed(self.run_cli("workspace", "list"), "API error (404)",
                          stdout=f"Resource not found (404) ({self.url('/api/workspaces')})")


class WorkspaceChangesTest(WorkspaceTestCase):
    """create, delete and rename: the requests sent and what becomes of the default."""

    def setUp(self):
        super().setUp()
        self.login(lastWorkspaceId="w-before")

    def test_create_makes_the_new_workspace_the_default(self):
        self.add("Dev", id="a1")
        result = self.run_cli("workspace", "create", "--name", "  New <Space> \t")
        self.assertSucceeded(result, stdout="Workspace created.\n")
        created = self.service.state.workspaces[-1]
        self.assertEqual(created["name"], "New <Space>")
        self.assertEqual(self.sent(), [("POST", "/api/workspaces",
                                        b'{"name":"New \\u003cSpace\\u003e"}')])
        self.assertEqual(self.service.requests_log()[0].header("Content-Type"),
                         "application/json")
        self.assertEqual(self.sandbox.read_config_text(), self.config_with(created["_id"]))

        self.assertSucceeded(self.run_cli("workspace", "list"), stdout=(
            "+-------------+--------------------------+---------+\n"
            "| Workspace   | ID                       | Default |\n"
            "+-------------+--------------------------+---------+\n"
            "| Dev         | a1                       |         |\n"
            f"| New <Space> | {created['_id']} | default |\n"
            "+-------------+--------------------------+---------+\n"))

    def test_create_failing_on_the_service_keeps_the_default(self):
        before = self.sandbox.read_config_text()
        self.service.override("POST", "/api/workspaces", status=409,
                              body={"message": "Workspace name taken"})
        self.assertFailed(self.run_cli("workspace", "create", "--name", "Dev"),
                          "Workspace name taken", stdout="")
        self.assertEqual(self.sandbox.read_config_text(), before)

    def test_create_that_cannot_write_the_configuration(self):
        # The workspace exists on the service; the user learns that, and that it is not the
        # default.
        before = self.sandbox.read_config_text()
        result = self.run_without_file_writes("workspace", "create", "--name", "Dev")
        message = (f"write {harness.temporary_of(self.sandbox.config_path)}: "
                   f"{harness.FILE_TOO_LARGE_TEXT}")
        self.assertFailedMatching(result, message, stdout="Workspace created.\n")
        self.assertEqual([w["name"] for w in self.service.state.workspaces], ["Dev"])
        self.assertEqual(self.sandbox.read_config_text(), before)
        self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])

    def test_delete_by_name_ignoring_case_leaves_the_default(self):
        first = self.add("Shop")
        second = self.add("SHOP")
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId=first["_id"], lastEnvironment="env-kept")
        before = self.sandbox.read_config_text()
        self.assertSucceeded(self.run_cli("workspace", "delete", "--name", " shop "),
                             stdout="Workspace deleted.\n")
        self.assertEqual(self.sent(), [("GET", "/api/workspaces", b""),
                                       ("DELETE", f"/api/workspaces/{first['_id']}", b"")])
        self.assertEqual(self.service.state.workspaces, [second])
        self.assertEqual(self.sandbox.read_config_text(), before)
        # The stale default marks no row.
        self.assertSucceeded(self.run_cli("workspace", "list"), stdout=(
            "+-----------+--------------------------+---------+\n"
            "| Workspace | ID                       | Default |\n"
            "+-----------+--------------------------+---------+\n"
            f"| SHOP      | {second['_id']} |         |\n"
            "+-----------+--------------------------+---------+\n"))

    def test_delete_by_identifier(self):
        dev = self.add("Dev")
        self.assertSucceeded(self.run_cli("workspace", "delete", f"--name={dev['_id']}"),
                             stdout="Workspace deleted.\n")
        self.assertEqual(self.service.state.workspaces, [])

    def test_rename(self):
        dev = self.add("Dev")
        before = self.sandbox.read_config_text()
        path = f"/api/workspaces/{dev['_id']}"
        cases = [
            (["--name", "dev", "--new-name", "  Dev 2 "], b'{"name":"Dev 2"}'),
            (["--name", "Dev 2", "--newname", "Dev 3"], b'{"name":"Dev 3"}'),
            (["--newname", "ignored", "--new-name", "Dev 4", "--name", dev["_id"]],
             b'{"name":"Dev 4"}'),
            (["--name", "DEV 4", "--new-name", " ", "--newname", "Dev 5"], b'{"name":"Dev 5"}'),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertSucceeded(self.run_cli("workspace", "rename", *args),
                                     stdout="Workspace renamed.\n")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces", b""),
                                               ("PUT", path, body)])
        self.assertEqual(dev["name"], "Dev 5")
        self.assertEqual(self.sandbox.read_config_text(), before)

    def test_unknown_workspace_sends_only_the_list(self):
        self.add("Dev")
        for args in (["delete", "--name", "Prod"],
                     ["rename", "--name", "Prod", "--new-name", "X"]):
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertFailed(self.run_cli("workspace", *args), "workspace not found",
                                  stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces", b"")])

    def test_service_failures_after_the_lookup(self):
        dev = self.add("Dev")
        path = f"/api/workspaces/{dev['_id']}"
        self.service.override("DELETE", path, status=404, body={"message": "Workspace gone"})
        self.assertFailed(self.run_cli("workspace", "delete", "--name", "Dev"), "Workspace gone",
                          stdout=f"Resource not found (404) ({self.url(path)})")
        self.service.override("PUT", path, status=403, body={"message": "Not yours"})
        self.assertFailed(self.run_cli("workspace", "rename", "--name", "Dev", "--new-name", "X"),
                          "Not yours", stdout="")
        self.assertEqual(dev["name"], "Dev")


class WorkspaceSelectionTest(WorkspaceTestCase):
    """The workspace a workspace-scoped command acts on, seen through `collection list`: the
    identifier it asks the service about."""

    def selected(self, *options, default=""):
        self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                  lastWorkspaceId=default)
        self.service.clear_log()
        result = self.run_cli("collection", "list", *options)
        self.assertEqual((result.returncode, result.stderr), (0, ""), str(result))
        sent = self.sent()
        self.assertEqual(sent[0], ("GET", "/api/workspaces", b""))
        self.assertEqual(len(sent), 2, sent)
        prefix = "/api/requests?workspaceId="
        self.assertTrue(sent[1][1].startswith(prefix), sent)
        return sent[1][1][len(prefix):]

    def test_named_then_default_then_first(self):
        self.login()
        first = self.add("First")
        second = self.add("Second")
        cases = [
            ((), "", first),
            ((), second["_id"], second),
            # A stale default is passed over without a word.
            ((), "deleted-long-ago", first),
            ((), second["_id"].upper(), first),
            # A name given wins over the default; a blank one counts as none.
            (("--workspace", "first"), second["_id"], first),
            (("--workspace", " \t"), second["_id"], second),
        ]
        for options, default, expected in cases:
            with self.subTest(options=options, default=default):
                self.assertEqual(self.selected(*options, default=default), expected["_id"])

    def test_no_workspaces_available(self):
        self.login()
        for default in ("", "deleted-long-ago"):
            with self.subTest(default=default):
                self.sandbox.write_config(token=self.user["token"], apiBase=self.service.url,
                                          lastWorkspaceId=default)
                self.service.clear_log()
                self.assertFailed(self.run_cli("collection", "list"), "no workspaces available",
                                  stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/workspaces", b"")])
        self.assertFailed(self.run_cli("collection", "list", "--workspace", "Dev"),
                          "workspace not found", stdout="")


if __name__ == "__main__":
    unittest.main()
