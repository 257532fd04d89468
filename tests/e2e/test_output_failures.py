"""Standard output that cannot take what the program writes: a full disk is an error with the
system's reason; a reader that went away ends the program by SIGPIPE, without a word (on Windows,
which has no such signal, with status 1, without a word)."""

import os
import signal
import subprocess
import unittest

import harness
from harness import posix_only

# Enough teams for the table to pass standard output's 64 KiB buffer, so writing fails while the
# command is still running, not only when the program flushes at the end.
TEAM_COUNT = 400
LONG_NAME = "x" * 200


@posix_only("/dev/full and signals")
class OutputFailureTest(harness.ServiceTestCase):
    tls = False

    def run_to(self, stdout, *args, preexec_fn=None):
        proc = subprocess.run([*harness.command(), *args], cwd=self.sandbox.root,
                              env=self.sandbox.environment(), stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=30,
                              preexec_fn=preexec_fn)
        return proc.returncode, proc.stderr.decode("utf-8", errors="replace")

    def add_many_teams(self):
        user = self.login_user()
        for i in range(TEAM_COUNT):
            self.service.add_team(f"team {i} {LONG_NAME}", user["id"])

    def test_full_disk_is_reported_once_with_the_reason(self):
        self.add_many_teams()
        cases = {"short output, written at the end": ("help",),
                 "long output, failing mid-command": ("team", "list")}
        for name, args in cases.items():
            with self.subTest(name), open("/dev/full", "wb") as full:
                self.assertEqual(self.run_to(full, *args),
                                 (1, "write error: no space left on device\n"))

    def test_closed_pipe_ends_by_sigpipe_in_silence(self):
        self.add_many_teams()
        ignore = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)  # noqa: E731
        cases = {"default disposition": None, "SIGPIPE ignored by the caller": ignore}
        for name, preexec_fn in cases.items():
            for args in (("help",), ("team", "list")):
                with self.subTest(name, args=args):
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                    try:
                        result = self.run_to(write_end, *args, preexec_fn=preexec_fn)
                    finally:
                        os.close(write_end)
                    self.assertEqual(result, (-signal.SIGPIPE, ""))


class EarlyClosingReaderTest(harness.ServiceTestCase):
    """`kelvast collection list | <a reader that stops after its first read>`, on every
    platform."""

    tls = False

    def test_ends_in_silence(self):
        user = self.login_user()
        ws = self.service.add_workspace("Main", user["id"])
        # Far more than standard output's buffer and a pipe's together, so the program is still
        # writing when the reader goes.
        for i in range(1500):
            self.service.add_request(ws["_id"], name=f"request {i:04} {LONG_NAME}",
                                     requestCollection="Big", url="http://x.example/")
        status = 1 if harness.WINDOWS else -signal.SIGPIPE
        with self.subTest("the reader stops after its first read"):
            proc = subprocess.Popen([*harness.command(), "collection", "list"],
                                    cwd=self.sandbox.root, env=self.sandbox.environment(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                first = os.read(proc.stdout.fileno(), 4096)
                proc.stdout.close()
                err = proc.stderr.read()
                code = proc.wait(30)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.stderr.close()
            self.assertTrue(first.startswith(b"Big\n"), first)
            self.assertEqual((code, err), (status, b""))
        with self.subTest("the reader is gone before the first write"):
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                proc = subprocess.run([*harness.command(), "help"], cwd=self.sandbox.root,
                                      env=self.sandbox.environment(), stdin=subprocess.DEVNULL,
                                      stdout=write_end, stderr=subprocess.PIPE, timeout=30)
            finally:
                os.close(write_end)
            self.assertEqual((proc.returncode, proc.stderr), (status, b""))

if __name__ == "__main__":
    unittest.main()
