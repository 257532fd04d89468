"""The entry point: help texts, version, cleanup, unknown commands and the configuration file,
as a user sees them from the shell."""

import os
import stat
import unittest

import harness
from harness import Sandbox

STAGING_WARNING = "Warning: I will connect to Staging ... \n"


class CliTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.cleanup)
        self.main_help = self.sandbox.run("help").stdout

    def run_cli(self, *args, **kwargs):
        return self.sandbox.run(*args, **kwargs)

    def test_main_help_for_every_way_of_asking(self):
        self.assertTrue(self.main_help.startswith("Kelvast CLI\n\nUsage:\n"))
        for args in [(), ("help",), ("--help",), ("-h",), ("help", "extra", "words"),
                     ("help", "team")]:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, self.main_help, ""))

    def test_group_help_needs_no_token_and_wins_anywhere_after_the_group(self):
        cases = [
            (("login", "-h"), "Login\n\nUsage:\n"),
            (("team", "create", "--name", "-h"), "Team commands\n\nUsage:\n"),
            (("workspace", "--help"), "Workspace commands\n\nUsage:\n"),
            (("collection", "-h"), "Collection commands\n\nUsage:\n"),
            (("environment", "list", "--help"), "Environment commands\n\nUsage:\n"),
        ]
        for args, start in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual((r.returncode, r.stderr), (0, ""), str(r))
                self.assertTrue(r.stdout.startswith(start), r.stdout)
                self.assertTrue(r.stdout.endswith("\n") and not r.stdout.endswith("\n\n"))
        self.assertFalse(self.sandbox.config_exists())

    def test_help_spelled_otherwise_is_handed_to_the_group(self):
        for args in [("team", "help"), ("team", "--help=yes"), ("team", "-H")]:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual((r.returncode, r.stderr), (1, "run `kelvast login` first\n"))

    def test_version_ignores_further_arguments(self):
        for args in [("version",), ("version", "anything", "--help")]:
            r = self.run_cli(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "1.2.0\n", ""))

    def test_unknown_command_words(self):
        for word in ["Team", "VERSION", "--version", "-v", "", "teams"]:
            with self.subTest(word=word):
                r = self.run_cli(word, "list")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, f"Unknown command: {word}\n\n")
                self.assertEqual(r.stdout, self.main_help)

    def test_group_without_subcommand(self):
        cases = {
            "login": "provide --token or --user and --password",
            "team": "team command required",
            "workspace": "workspace command required",
            "collection": "collection command required",
            "environment": "environment command required",
        }
        for group, message in cases.items():
            with self.subTest(group=group):
                r = self.run_cli(group)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", message + "\n"))

    def test_token_is_required_before_anything_else(self):
        for args in [("team", "list"), ("workspace", "--use", "x"), ("collection", "list"),
                     ("environment", "nonsense")]:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual((r.returncode, r.stderr), (1, "run `kelvast login` first\n"))

    def test_cleanup_removes_the_folder_and_succeeds_without_one(self):
        r = self.run_cli("cleanup")
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, "Info: All Data Cleaned, Please Login Again.\n", ""))
        self.sandbox.write_config(token="t")
        self.sandbox.write_file("config/kelvast-cli/other.txt", "x")
        r = self.run_cli("cleanup", "ignored")
        self.assertEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(self.sandbox.config_dir))

    def test_cleanup_asked_for_help_shows_it_and_removes_nothing(self):
        for args in [("-h",), ("--help",), ("help",), ("help", "now")]:
            with self.subTest(args=args):
                self.sandbox.write_config(token="t")
                r = self.run_cli("cleanup", *args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, self.main_help, ""))
                self.assertTrue(self.sandbox.config_exists())
        # Only the first word asks; help further on is an argument like any other.
        r = self.run_cli("cleanup", "now", "help")
        self.assertEqual((r.returncode, r.stdout),
                         (0, "Info: All Data Cleaned, Please Login Again.\n"))
        self.assertFalse(self.sandbox.config_exists())

    @harness.posix_only("on Windows a folder below a file does not exist, so nothing fails")
    def test_cleanup_failure_is_reported(self):
        # The configuration folder is a file inside a read-only parent: removal must fail even
        # for root, so put a file where a folder's parent should be.
        blocker = self.sandbox.write_file("blocker", "not a folder")
        r = self.run_cli("cleanup", env=harness.config_home_env(blocker + "/sub"))
        self.assertEqual(r.returncode, 1, str(r))
        self.assertNotEqual(r.stderr, "")
        self.assertNotIn("Info: All Data Cleaned", r.stdout)


    @harness.windows_only("a read-only file cannot be deleted there")
    def test_cleanup_failure_is_reported_on_windows(self):
        path = self.sandbox.write_file("config/kelvast-cli/locked.txt", "x")
        os.chmod(path, 0o444)  # Wine shows a file without write permission as read-only
        r = self.run_cli("cleanup")
        self.assertEqual(r.returncode, 1, str(r))
        self.assertTrue(r.stderr.startswith(
            "remove " + harness.host_path(self.sandbox.config_dir) + ": "), str(r))
        self.assertNotIn("Info: All Data Cleaned", r.stdout)


class ConfigurationFileTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.cleanup)

    def test_broken_files_fail_every_command_and_stay_untouched(self):
        cases = {
            "empty": b"",
            "invalid": b"{\"token\": ",
            "bom": b"\xef\xbb\xbf{}",
            "array": b"[]",
            "token number": b'{"token": 5}',
            "trailing text": b'{"token": "a"} x',
        }
        for name, content in cases.items():
            self.sandbox.write_config_raw(content)
            for args in [("help",), ("version",), ("cleanup",), ("team", "list")]:
                with self.subTest(case=name, args=args):
                    r = self.sandbox.run(*args)
                    self.assertEqual(r.returncode, 1, str(r))
                    self.assertEqual(r.stdout, "")
                    self.assertTrue(r.stderr.endswith("\n") and len(r.stderr) > 1, str(r))
                    with open(self.sandbox.config_path, "rb") as f:
                        self.assertEqual(f.read(), content)

    def test_undecodable_configuration_names_the_path_for_every_command(self):
        self.sandbox.write_config_raw(b"{x")
        for args in [("version",), ("cleanup",), ("cleanup", "--help")]:
            with self.subTest(args=args):
                r = self.sandbox.run(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (
                    1, "", harness.host_path(self.sandbox.config_path) +
                    ": invalid JSON: expected a member name at offset 1"
                    " (repair or delete the file)\n"))
        self.assertTrue(self.sandbox.config_exists())

    def test_unreadable_configuration_names_the_path(self):
        os.makedirs(self.sandbox.config_path)  # a folder where the file should be
        r = self.sandbox.run("version")
        self.assertEqual(r.returncode, 1)
        self.assertIn(harness.host_path(self.sandbox.config_path), r.stderr)
        if not harness.WINDOWS:  # Windows' message for this is "access is denied"
            self.assertIn("directory", r.stderr)

    def test_staging_warning_comes_first_on_every_command(self):
        self.sandbox.write_config(apiBase="https://api.staging.kelvast.dev/")
        r = self.sandbox.run("version")
        self.assertEqual(r.stdout, STAGING_WARNING + "1.2.0\n")
        r = self.sandbox.run("help")
        self.assertTrue(r.stdout.startswith(STAGING_WARNING + "Kelvast CLI\n"))
        r = self.sandbox.run("Nope")
        self.assertTrue(r.stdout.startswith(STAGING_WARNING))

    def test_environment_variable_picks_the_backend_only_while_none_is_stored(self):
        # No file: staging is chosen silently.
        r = self.sandbox.run("version", env={"KELVAST_API_ENVIRONMENT": "staging"})
        self.assertEqual(r.stdout, "1.2.0\n")
        self.assertFalse(self.sandbox.config_exists())
        # A file without a base address: staging is chosen and announced.
        self.sandbox.write_config(token="t")
        for value, warned in [("staging", True), ("production", False), ("", False),
                              ("Production", True)]:
            with self.subTest(value=value):
                r = self.sandbox.run("version", env={"KELVAST_API_ENVIRONMENT": value})
                self.assertEqual(r.stdout.startswith(STAGING_WARNING), warned, r.stdout)
        # A stored production address wins over the variable.
        self.sandbox.write_config(token="t", apiBase="https://api.kelvast.dev/")
        r = self.sandbox.run("version", env={"KELVAST_API_ENVIRONMENT": "staging"})
        self.assertEqual(r.stdout, "1.2.0\n")

    def test_built_in_addresses_reach_the_file(self):
        for variable, address, warned in [("production", "https://api.kelvast.dev/", False),
                                          ("staging", "https://api.staging.kelvast.dev/", True)]:
            with self.subTest(variable=variable):
                self.sandbox.write_config(token="t", lastWorkspaceId="w")
                r = self.sandbox.run("workspace", "--unset-default",
                                     env={"KELVAST_API_ENVIRONMENT": variable})
                self.assertEqual(r.returncode, 0, str(r))
                self.assertEqual(self.sandbox.read_config_text(),
                                 harness.config_text(token="t", apiBase=address))
                # The staging domain is what marks a stored address as staging.
                r = self.sandbox.run("version")
                self.assertEqual(r.stdout.startswith(STAGING_WARNING), warned, r.stdout)
        for address in ("https://api.kelvast-staging.io/", "https://kelvast.dev/staging/"):
            with self.subTest(address=address):
                self.sandbox.write_config(apiBase=address)
                self.assertEqual(self.sandbox.run("version").stdout, "1.2.0\n")

    def test_configuration_folder_from_the_environment(self):
        # Each run finds a file holding the staging address only in the folder it should use.
        own = os.path.join(self.sandbox.root, "own")
        home_file = os.path.join(self.sandbox.home, ".config", "kelvast-cli", "config.json")
        own_file = os.path.join(own, "kelvast-cli", "config.json")
        missing = "neither $XDG_CONFIG_HOME nor $HOME are defined\n"
        cases = [
            ({"XDG_CONFIG_HOME": "relative"}, home_file, ""),
            ({"XDG_CONFIG_HOME": ""}, home_file, ""),
            ({"XDG_CONFIG_HOME": "relative", "HOME": "rel"}, None, missing),
            ({"XDG_CONFIG_HOME": None, "HOME": None}, None, missing),
            ({"KELVAST_CONFIG_HOME": own}, own_file, ""),
            ({"KELVAST_CONFIG_HOME": own, "XDG_CONFIG_HOME": None, "HOME": None}, own_file, ""),
            ({"KELVAST_CONFIG_HOME": "own"}, self.sandbox.config_path, ""),
        ]
        if harness.WINDOWS:
            # XDG and HOME mean nothing there, and without a usable KELVAST_CONFIG_HOME the folder
            # is Wine's own %AppData%: the chosen folder, as the program names it.
            cases = [({"KELVAST_CONFIG_HOME": harness.host_path(own)}, own_file, ""),
                     ({"KELVAST_CONFIG_HOME": harness.host_path(own), "XDG_CONFIG_HOME": None,
                       "HOME": None}, own_file, "")]
        for env, used, stderr in cases:
            with self.subTest(env=env):
                for path in (home_file, own_file, self.sandbox.config_path):
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write(harness.config_text(
                            apiBase="https://api.staging.kelvast.dev/" if path == used else ""))
                r = self.sandbox.run("version", env=env)
                self.assertEqual((r.returncode, r.stderr), (1 if stderr else 0, stderr), str(r))
                self.assertEqual(r.stdout, "" if stderr else STAGING_WARNING + "1.2.0\n")

    def test_cleanup_of_a_chosen_folder_removes_only_its_kelvast_folder(self):
        own = os.path.join(self.sandbox.root, "own")
        self.sandbox.write_config(token="t")
        self.sandbox.write_file("own/kelvast-cli/config.json", harness.config_text(token="o"))
        self.sandbox.write_file("own/other.txt", "x")
        r = self.sandbox.run("cleanup", env={"KELVAST_CONFIG_HOME": harness.host_path(own)})
        self.assertEqual((r.returncode, r.stderr), (0, ""), str(r))
        self.assertEqual(sorted(os.listdir(own)), ["other.txt"])
        self.assertTrue(self.sandbox.config_exists())

    def test_null_file_and_case_insensitive_keys_load(self):
        self.sandbox.write_config_raw("null")
        self.assertEqual(self.sandbox.run("version").returncode, 0)
        self.sandbox.write_config_raw('{"TOKEN": "", "APIBASE": "https://api.staging.kelvast.dev/"}')
        r = self.sandbox.run("version")
        self.assertEqual(r.stdout, STAGING_WARNING + "1.2.0\n")


if __name__ == "__main__":
    unittest.main()
