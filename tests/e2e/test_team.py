"""kelvast team: list with the user's standing, create, delete, rename, invite and join; the
requests each sends and the order of its checks."""

import unittest

import harness


class TeamTestCase(harness.ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.user = self.login_user(id="u-ada")
        self.config_before = self.sandbox.read_config_text()
        self.addCleanup(self.assertConfigUnchanged)

    def assertConfigUnchanged(self):
        # No team command writes the configuration.
        self.assertEqual(self.sandbox.read_config_text(), self.config_before)

    def sent(self):
        """(method, path, body) of every request the stand-in received, in order."""
        return [(r.method, r.path, r.body) for r in self.service.requests_log()]

    def add(self, name, owner="u-ada", members=None):
        return self.service.add_team(name, owner, members=members)

    def url(self, path):
        return self.service.url.rstrip("/") + path

    def intercept(self, endpoint, wrapper):
        """Replaces one of the stand-in's endpoint methods for this test; wrapper gets the
        original and the call."""
        original = getattr(self.service, endpoint)
        setattr(self.service, endpoint, lambda call: wrapper(original, call))
        self.addCleanup(delattr, self.service, endpoint)


class TeamChecksTest(TeamTestCase):
    def test_command_required_comes_before_the_token_check(self):
        self.assertFailed(self.run_cli("team"), "team command required", stdout="")
        self.sandbox.write_config(apiBase=self.service.url)
        self.config_before = self.sandbox.read_config_text()
        self.assertFailed(self.run_cli("team"), "team command required", stdout="")
        self.assertEqual(self.sent(), [])

    def test_every_other_command_line_needs_a_stored_token(self):
        self.sandbox.write_config(apiBase=self.service.url)
        self.config_before = self.sandbox.read_config_text()
        for args in (["list"], ["help"], ["create"], ["invite"], ["List"]):
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("team", *args), "run `kelvast login` first",
                                  stdout="")
        self.assertEqual(self.sent(), [])

    def test_bad_command_lines_send_nothing(self):
        self.add("Core")
        name = "team name is required"
        names = "team name and --new-name are required"
        emails = "provide a comma-separated email list"
        join = "join requires --team and --token"
        cases = [
            (["create"], name),
            (["create", "--name", " \t\u3000"], name),
            # A misplaced option still runs as before, said so first.
            (["create", "--team", "Core"], "warning: unknown option --team ignored\n" + name),
            (["delete"], name),
            (["delete", "--name="], name),
            (["invite"], name),
            # The name is checked before the addresses.
            (["invite", "a@example.com"], name),
            (["invite", "--name", " ", "a@example.com"], name),
            (["invite", "--name", "Core"], emails),
            (["invite", "--name", "Core", " , ,, "], emails),
            (["invite", "--name", "Core", "--cc", "a@example.com"],
             "warning: unknown option --cc ignored\n" + emails),
            (["invite", "--name=Core", "--", "a@example.com"], emails),
            (["rename", "--name", "Core"], names),
            (["rename", "--new-name", "Platform"], names),
            (["rename", "--name", "Core", "--new-name", " ", "--newname", ""], names),
            (["rename", "--name", "Core", "--new_name", "Platform"],
             "warning: unknown option --new_name ignored (did you mean --new-name?)\n" + names),
            (["join"], join),
            (["join", "--team", "Core"], join),
            (["join", "--token", "key1"], join),
            (["join", "--team", " ", "--token", "key1"], join),
            (["join", "--name", "Core", "--token", "key1"],
             "warning: unknown option --name ignored\n" + join),
            (["List"], "unknown team command: List"),
            (["help"], "unknown team command: help"),
            (["members", "--name", "Core"], "unknown team command: members"),
            ([""], "unknown team command: "),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("team", *args), message, stdout="")
        self.assertEqual(self.sent(), [])


class TeamListTest(TeamTestCase):
    def test_table_shows_the_users_standing(self):
        self.add("Core")
        # Owner identifiers compare byte for byte.
        self.add("Ops", owner="U-ADA", members=[{"email": "ada@example.com",
                                                 "user": {"id": "u-ada"}}])
        self.add("Ünïcode Team", owner="u-other", members=[{"email": "ada@example.com",
                                                             "user": {"id": "u-ada"}}])
        self.add("Hidden", owner="u-other")
        self.assertSucceeded(self.run_cli("team", "list", "--name", "Core"),
                             stderr="warning: unknown option --name ignored\n", stdout=(
            "+----------------+-------------+\n"
            "| Team Name      | Your status |\n"
            "+----------------+-------------+\n"
            "| Core           | owner       |\n"
            "| Ops            | member      |\n"
            "| Ünïcode Team | member      |\n"
            "+----------------+-------------+\n"))
        self.assertEqual(self.sent(), [("GET", "/api/auth/token-login", b""),
                                       ("GET", "/api/teams", b"")])
        self.assertEqual(self.service.requests_log()[0].header("Authorization"),
                         "Bearer " + self.user["token"])

    def test_no_teams_prints_the_titles_only(self):
        empty = ("+-----------+-------------+\n"
                 "| Team Name | Your status |\n"
                 "+-----------+-------------+\n"
                 "+-----------+-------------+\n")
        self.assertSucceeded(self.run_cli("team", "list"), stdout=empty)
        self.service.override("GET", "/api/teams", body="null",
                              headers={"Content-Type": "application/json"})
        self.assertSucceeded(self.run_cli("team", "list"), stdout=empty)

    def test_a_failed_token_check_requests_no_list(self):
        self.service.override("GET", "/api/auth/token-login", status=401,
                              body={"message": "Invalid token"})
        self.assertFailed(self.run_cli("team", "list"), "Invalid token", stdout="")
        self.assertEqual(self.sent(), [("GET", "/api/auth/token-login", b"")])

    def test_a_failed_list(self):
        self.service.override("GET", "/api/teams", status=500, body="oops")
        self.assertFailed(self.run_cli("team", "list"), "API error (500)", stdout="")
        self.assertEqual([m for m, _, _ in self.sent()], ["GET", "GET"])


class TeamChangesTest(TeamTestCase):
    def test_create(self):
        self.assertSucceeded(self.run_cli("team", "create", "--name", "  Core & Co\t"),
                             stdout="Team created.\n")
        self.assertEqual(self.sent(), [("POST", "/api/teams", b'{"name":"Core \\u0026 Co"}')])
        self.assertEqual(self.service.requests_log()[0].header("Content-Type"),
                         "application/json")
        self.assertEqual([t["name"] for t in self.service.state.teams], ["Core & Co"])

    def test_create_failing(self):
        self.service.override("POST", "/api/teams", status=409, body={"message": "Name taken"})
        self.assertFailed(self.run_cli("team", "create", "--name", "Core"), "Name taken",
                          stdout="")

    def test_delete_takes_the_first_name_match_ignoring_case(self):
        cases = [
            ("core", "Core"),
            (" CORE ", "Core"),
            # The Kelvin sign folds to "k".
            ("\u212ait", "kit"),
        ]
        for typed, deleted in cases:
            with self.subTest(typed=typed):
                self.service.state.teams.clear()
                self.service.clear_log()
                self.add("Other")
                first = self.add(deleted)
                self.add(deleted.upper())
                self.assertSucceeded(self.run_cli("team", "delete", "--name", typed),
                                     stdout="Team deleted.\n")
                self.assertEqual(self.sent(), [("GET", "/api/teams", b""),
                                               ("DELETE", f"/api/teams/{first['_id']}", b"")])
                self.assertEqual([t["name"] for t in self.service.state.teams],
                                 ["Other", deleted.upper()])

    def test_unknown_team_sends_only_the_list(self):
        core = self.add("Core")
        cases = [
            ["delete", "--name", "Platform"],
            # Teams are found by name only.
            ["delete", "--name", core["_id"]],
            ["rename", "--name", "Core Team", "--new-name", "X"],
            ["invite", "--name", "Cor", "a@example.com"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertFailed(self.run_cli("team", *args), "team not found", stdout="")
                self.assertEqual(self.sent(), [("GET", "/api/teams", b"")])

    def test_rename(self):
        core = self.add("Core")
        path = f"/api/teams/{core['_id']}"
        cases = [
            (["--name", "core", "--new-name", " Platform "], b'{"name":"Platform"}'),
            (["--name", "Platform", "--newname", "Infra"], b'{"name":"Infra"}'),
            (["--newname", "ignored", "--new-name", "Web", "--name", "INFRA"], b'{"name":"Web"}'),
            (["--name", "web", "--new-name=", "--newname", "Mobile"], b'{"name":"Mobile"}'),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.assertSucceeded(self.run_cli("team", "rename", *args),
                                     stdout="Team renamed.\n")
                self.assertEqual(self.sent(), [("GET", "/api/teams", b""), ("PUT", path, body)])
        self.assertEqual(core["name"], "Mobile")

    def test_service_failures_after_the_lookup(self):
        core = self.add("Core")
        path = f"/api/teams/{core['_id']}"
        self.service.override("DELETE", path, status=404, body={"message": "Team not found"})
        self.assertFailed(self.run_cli("team", "delete", "--name", "Core"), "Team not found",
                          stdout=f"Resource not found (404) ({self.url(path)})")
        self.add("Theirs", owner="u-other", members=[{"email": "ada@example.com",
                                                      "user": {"id": "u-ada"}}])
        self.assertFailed(self.run_cli("team", "rename", "--name", "theirs", "--new-name", "X"),
                          "Only the team owner can do that", stdout="")
        self.service.override("GET", "/api/teams", status=502, body={})
        self.assertFailed(self.run_cli("team", "delete", "--name", "Core"), "API error (502)",
                          stdout="")
        self.assertEqual([t["name"] for t in self.service.state.teams], ["Core", "Theirs"])


class TeamInviteTest(TeamTestCase):
    def setUp(self):
        super().setUp()
        self.add("Other")
        self.core = self.add("Core")
        self.members = f"/api/teams/{self.core['_id']}/members"

    def invited(self):
        return [m["email"] for m in self.core["members"]]

    def test_one_invitation_per_address_in_order(self):
        cases = [
            (["--name", "core", "a@example.com, ,b@example.com,,\tc@example.com ",
              "d@example.com"], ["a@example.com", "b@example.com", "c@example.com"], ""),
            # Separate arguments: only the first is read.
            (["--name", "Core", "a@example.com,", "b@example.com"], ["a@example.com"], ""),
            (["a@example.com", "--name", "CORE"], ["a@example.com"], ""),
            (["--name=Core", "--note", "hello", "b@example.com"], ["b@example.com"],
             "warning: unknown option --note ignored (did you mean --name?)\n"),
        ]
        for args, addresses, warnings in cases:
            with self.subTest(args=args):
                self.service.clear_log()
                self.core["members"].clear()
                self.assertSucceeded(self.run_cli("team", "invite", *args),
                                     stdout="Invites sent.\n", stderr=warnings)
                self.assertEqual(self.sent(), [("GET", "/api/teams", b"")] + [
                    ("POST", self.members, b'{"email":"' + a.encode() + b'"}')
                    for a in addresses])
                self.assertEqual(self.invited(), addresses)

    def test_the_first_failure_stops_the_rest(self):
        def then_fail_the_next(original, call):
            # Overrides answer before the endpoint runs, so this one catches the second call.
            self.service.override("POST", self.members, status=422, times=1,
                                  body={"message": "Mailbox unavailable"})
            return original(call)

        self.intercept("invite_member", then_fail_the_next)
        result = self.run_cli("team", "invite", "--name", "Core",
                              "a@example.com,b@example.com,c@example.com")
        self.assertFailed(result, "Mailbox unavailable", stdout="")
        self.assertEqual(self.sent(), [
            ("GET", "/api/teams", b""),
            ("POST", self.members, b'{"email":"a@example.com"}'),
            ("POST", self.members, b'{"email":"b@example.com"}'),
        ])
        # What was sent stays sent.
        self.assertEqual(self.invited(), ["a@example.com"])

    def test_a_404_on_the_first_invitation(self):
        self.service.override("POST", self.members, status=404, body={"message": "No team"})
        self.assertFailed(self.run_cli("team", "invite", "--name", "Core", "a@x.io,b@x.io"),
                          "No team", stdout=f"Resource not found (404) ({self.url(self.members)})")
        self.assertEqual(len(self.service.requests_log("POST")), 1)


class TeamJoinTest(TeamTestCase):
    def setUp(self):
        super().setUp()
        self.team = self.add("Core", owner="u-other",
                             members=[{"email": "ada@example.com", "joinKey": "key-1"}])

    def test_join_sends_key_and_name_trimmed_without_a_lookup(self):
        result = self.run_cli("team", "join", "--team", " core ", "--token", "\tkey-1 ")
        self.assertSucceeded(result, stdout="Joined team.\n")
        self.assertEqual(self.sent(), [("POST", "/api/teams/join",
                                        b'{"joinKey":"key-1","teamName":"core"}')])
        self.assertEqual(self.team["members"][0]["user"]["id"], "u-ada")

    def test_join_failures_carry_the_service_message(self):
        cases = [
            (["--team", "Core", "--token", "wrong"], "Invalid join key", ""),
            (["--team", "Nope", "--token", "key-1"], "Team not found",
             f"Resource not found (404) ({self.url('/api/teams/join')})"),
        ]
        for args, message, stdout in cases:
            with self.subTest(args=args):
                self.assertFailed(self.run_cli("team", "join", *args), message, stdout=stdout)
        self.assertIsNone(self.team["members"][0]["user"])


if __name__ == "__main__":
    unittest.main()
