"""What the operating system hands the program and takes from it: folders with non-ASCII names,
the bytes of its output and of its file, and on Windows the AppData folder."""

import os
import pty
import pwd
import re
import select
import shutil
import subprocess
import time
import unittest

import harness
from harness import Sandbox, ServiceTestCase


class PlatformTest(ServiceTestCase):
    def test_configuration_folder_with_non_ascii_letters(self):
        self.service.add_user("zoe@example.com", "pw", "tok-zoe")
        home = os.path.join(self.sandbox.root, "Zoë 日本")
        os.makedirs(home)
        env = harness.config_home_env(home)
        os.makedirs(os.path.join(home, "kelvast-cli"))
        with open(os.path.join(home, "kelvast-cli", "config.json"), "w") as f:
            f.write('{"apiBase": "%s"}' % self.service.url)

        self.assertSucceeded(self.run_cli("login", "--token", "tok-zoe", env=env),
                             "Token saved.\n")
        with open(os.path.join(home, "kelvast-cli", "config.json"), "rb") as f:
            self.assertEqual(f.read().decode(), harness.config_text(token="tok-zoe",
                                                                    apiBase=self.service.url))
        self.assertSucceeded(self.run_cli("cleanup", env=env),
                             "Info: All Data Cleaned, Please Login Again.\n")
        self.assertFalse(os.path.exists(os.path.join(home, "kelvast-cli")))
        self.assertTrue(os.path.isdir(home))

    def test_line_feeds_only_in_output_and_file(self):
        self.login_user()
        for args in (["help"], ["team", "-h"], ["workspace", "--use", "nowhere"]):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertNotIn(b"\r", r.stdout_bytes + r.stderr_bytes)
                self.assertIn(b"\n", r.stdout_bytes + r.stderr_bytes)
        self.assertSucceeded(self.run_cli("workspace", "--unset-default"))
        with open(self.sandbox.config_path, "rb") as f:
            content = f.read()
        self.assertNotIn(b"\r", content)
        self.assertEqual(content.count(b"\n"), 5)


@harness.windows_only("the folder comes from %AppData%")
class AppDataTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        user = pwd.getpwuid(os.getuid()).pw_name
        self.folder = os.path.join(prefix, "drive_c", "users", user, "AppData", "Roaming",
                                   "kelvast-cli")
        shutil.rmtree(self.folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_without_a_chosen_folder_the_file_lives_under_appdata(self):
        self.service.add_user("a@b", "pw", "tok-a")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "config.json"), "w") as f:
            f.write('{"apiBase": "%s"}' % self.service.url)
        env = {"KELVAST_CONFIG_HOME": None}

        self.assertSucceeded(self.run_cli("login", "--token", "tok-a", env=env), "Token saved.\n")
        with open(os.path.join(self.folder, "config.json"), "rb") as f:
            self.assertEqual(f.read().decode(), harness.config_text(token="tok-a",
                                                                    apiBase=self.service.url))
        self.assertFalse(self.sandbox.config_exists())
        self.assertSucceeded(self.run_cli("cleanup", env=env),
                             "Info: All Data Cleaned, Please Login Again.\n")
        self.assertFalse(os.path.exists(self.folder))


@harness.windows_only("a console window takes UTF-16 text, where a pipe takes bytes")
class ConsoleTest(unittest.TestCase):
    def run_on_a_terminal(self, *args):
        """Everything the program shows on a terminal (Wine makes it a console), with the
        terminal's control sequences and carriage returns taken out."""
        with Sandbox() as box:
            controller, terminal = pty.openpty()
            proc = subprocess.Popen([*harness.command(), *args], cwd=box.root,
                                    env=box.environment(), stdin=terminal, stdout=terminal,
                                    stderr=terminal)
            os.close(terminal)
            shown = b""
            deadline = time.monotonic() + 120
            try:
                while time.monotonic() < deadline:
                    ready, _, _ = select.select([controller], [], [], 5)
                    if not ready:
                        if proc.poll() is not None:
                            break
                        continue
                    try:
                        chunk = os.read(controller, 65536)
                    except OSError:  # the terminal closed with the program
                        break
                    if not chunk:
                        break
                    shown += chunk
            finally:
                os.close(controller)
                proc.kill()
                proc.wait()
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r", b"")

    def test_non_ascii_text_shows_as_written(self):
        shown = self.run_on_a_terminal("Zoë")
        self.assertIn("Unknown command: Zoë\n".encode(), shown)


if __name__ == "__main__":
    unittest.main()
