"""The Windows program prints what the Linux program prints, byte for byte: the same session run
by both against the same stand-in and target server. Only under the Windows runner; the Linux
program is KELVAST_LINUX_BINARY (the dev preset's, which the test command builds first)."""

import os
import re
import unittest

import harness
from harness import Sandbox, ServiceTestCase
from target import Target

# What a trace may rightly print differently from one run to the next.
CLOCK_LINE = re.compile(rb"^ *(Time|Date): .*\n", re.M)


@harness.windows_only("compares the Windows program with the Linux one")
class SameOutputTest(ServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.linux = os.environ.get("KELVAST_LINUX_BINARY", "")
        if not os.access(cls.linux, os.X_OK):
            raise AssertionError(f"KELVAST_LINUX_BINARY={cls.linux!r} is not a program: build the "
                                 "dev preset's kelvast first")
        cls.target = Target().start()
        cls.addClassCleanup(cls.target.stop)

    def session(self, program):
        """Runs one session with program (an argument list) in a fresh sandbox against a freshly
        filled stand-in; returns every run's exit status, standard output and error."""
        self.service.reset()
        self.target.reset()
        self.target.script("/items", status=201, body='{"made": "b\u00fccher", "n": 1.50}\n',
                           headers=[["X-A", "1"], ["Content-Type", "application/json"]])
        user = self.service.add_user("ada@example.com", "pw", "tok-ada", id="u1",
                                     full_name="Ada Lovelace")
        ws = self.service.add_workspace("Dev", user["id"], id="w1")
        self.service.add_environment(ws["_id"], "Local", id="e1", variables=[
            {"key": "base", "value": self.target.url("").rstrip("/"), "type": "text",
             "isSecret": False, "isRevealed": False},
            {"key": "token", "value": "s3cr3t-value", "type": "text", "isSecret": True,
             "isRevealed": False},
        ])
        self.service.add_request(
            ws["_id"], id="r1", name="Make Items", url="{{base}}/items?token={{token}}",
            method="POST", requestCollection="Shop", folderPath=["Orders"],
            headers=[{"key": "Authorization", "value": "Bearer {{token}}"}],
            body='{"q": "\u00e9"}', bodyMode="raw", bodyType="json")
        with Sandbox(ca_file=self.ca.ca_cert) as box:
            box.write_config(apiBase=self.service.url)
            runs = [["version"], ["help"], ["login", "--token", "tok-ada"],
                    ["workspace", "--use", "Dev"],
                    ["collection", "run-request", "--name", "Make Items", "--env", "Local"],
                    ["collection", "run-request", "--name", "Make Items", "--env", "Local",
                     "--trace"],
                    ["collection", "run-request", "--name", "Make Items", "--env", "Local",
                     "--run-remote"]]
            results = []
            for args in runs:
                r = box.run_command([*program, *args])
                results.append((args, r.returncode, CLOCK_LINE.sub(b"", r.stdout_bytes),
                                r.stderr_bytes))
            return results

    def test_version_help_login_and_runs_print_the_same_bytes(self):
        linux = self.session([self.linux])
        windows = self.session(harness.command())
        for (args, *on_linux), (_, *on_windows) in zip(linux, windows):
            with self.subTest(args=args):
                self.assertEqual(on_windows, on_linux)
        # The comparison means something only if the runs did their work.
        self.assertEqual([code for _, code, _, _ in linux], [0] * len(linux), linux)
        self.assertIn(b"Status: 201 Created\n", linux[4][2])
        self.assertIn(b"Response:\n", linux[5][2])


if __name__ == "__main__":
    unittest.main()
