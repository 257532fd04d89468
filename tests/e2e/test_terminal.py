"""On a terminal: colour where the stream is one (or colour is forced), never in a pipe or with
NO_COLOR / TERM=dumb; the coloured text is the plain output with escape sequences added; and a
slow run shows a waiting line on standard error that is gone from the final screen. The program
runs under pseudo-terminals (Python's pty module), with the terminal's output processing off so
the bytes arrive as written."""

import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time

import harness
from harness import ServiceTestCase, posix_only
from target import Target

SECRET = "s3cr3t-value"
ESCAPE = re.compile(rb"\x1b\[[0-9;]*m")
RED = b"\x1b[0;31m"
GREEN = b"\x1b[0;32m"
RESET = b"\x1b[m"


def strip(data):
    return ESCAPE.sub(b"", data)


def open_terminal(columns=120):
    """A pseudo-terminal pair with output processing off (no LF to CR LF) and a known width."""
    main, side = pty.openpty()
    attrs = termios.tcgetattr(side)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(side, termios.TCSANOW, attrs)
    fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
    return main, side


def final_screen(data):
    """The lines a terminal shows after data: a carriage return goes back to the start of the
    line, later characters overwrite earlier ones, trailing blanks do not show."""
    lines, line, col = [], [], 0
    for ch in data.decode("utf-8", errors="replace"):
        if ch == "\n":
            lines.append("".join(line).rstrip())
            line, col = [], 0
        elif ch == "\r":
            col = 0
        else:
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
    if line:
        lines.append("".join(line).rstrip())
    return [l for l in lines if l]


@posix_only("pseudo-terminals")
class TerminalTest(ServiceTestCase):
    tls = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target().start()
        cls.addClassCleanup(cls.target.stop)

    def setUp(self):
        super().setUp()
        self.target.reset()
        self.user = self.login_user()
        self.ws = self.service.add_workspace("Dev", self.user["id"])
        self.service.add_environment(self.ws["_id"], "Local", variables=[
            {"key": "base", "value": self.target.url("").rstrip("/"), "type": "text",
             "isSecret": False, "isRevealed": False},
            {"key": "token", "value": SECRET, "type": "text", "isSecret": True,
             "isRevealed": False},
        ])
        self.service.add_request(
            self.ws["_id"], name="Items", url="{{base}}/items?token={{token}}&page=2",
            method="POST", headers=[{"key": "Authorization", "value": "Bearer {{token}}"}],
            body='{"q": "say \\"{{token}}\\"", "n": [1, 2.5, true, null]}', bodyMode="raw",
            bodyType="json")
        body = json.dumps({"echo": SECRET, "password": "x", "nested": {"list": [1, -2e-7, False],
                           "quote": 'a "b" \\ c'}, "stars": "a ** b *** c"})
        self.target.script("/items", status=200, body=body, headers=[["X-Id", "7"]])
        self.args = ("collection", "run-request", "--name", "Items", "--env", "Local")
        # The trace of a remote run is the same bytes every time: the answer is fixed here.
        self.service.override("POST", "/api/run", status=200, body={
            "status": 200, "statusText": "OK", "body": body, "durationMs": 12,
            "headers": {"X-Id": "7", "Set-Cookie": f"s={SECRET}"}})
        self.trace_args = (*self.args, "--run-remote", "--trace")

    def run_on(self, args, stdout_tty, stderr_tty, env=None, timeout=30):
        """Runs the program with standard output and/or error on pseudo-terminals (the others
        on pipes); returns (exit status, stdout bytes, stderr bytes)."""
        ends = {}
        for name, wanted in (("out", stdout_tty), ("err", stderr_tty)):
            if wanted:
                ends[name] = open_terminal()
        proc = subprocess.Popen(
            [*harness.command(), *args], cwd=self.sandbox.root,
            env=self.sandbox.environment({"TERM": "xterm-256color", "NO_COLOR": None,
                                          "CLICOLOR_FORCE": None, **(env or {})}),
            stdin=subprocess.DEVNULL,
            stdout=ends["out"][1] if stdout_tty else subprocess.PIPE,
            stderr=ends["err"][1] if stderr_tty else subprocess.PIPE)
        for main, side in ends.values():
            os.close(side)
        readers = {}
        if stdout_tty:
            readers[ends["out"][0]] = "out"
        else:
            readers[proc.stdout.fileno()] = "out"
        if stderr_tty:
            readers[ends["err"][0]] = "err"
        else:
            readers[proc.stderr.fileno()] = "err"
        got = {"out": b"", "err": b""}
        deadline = time.monotonic() + timeout
        while readers:
            left = deadline - time.monotonic()
            if left <= 0:
                proc.kill()
                raise AssertionError(f"{args} did not finish within {timeout} s: {got}")
            ready, _, _ = select.select(list(readers), [], [], left)
            for fd in ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # a pseudo-terminal whose other end is closed
                    chunk = b""
                if chunk:
                    got[readers[fd]] += chunk
                else:
                    del readers[fd]
        proc.wait(timeout)
        for main, side in ends.values():
            os.close(main)
        if proc.stdout:
            proc.stdout.close()
        if proc.stderr:
            proc.stderr.close()
        return proc.returncode, got["out"], got["err"]

    def plain(self, *args):
        result = self.run_cli(*args, env={"NO_COLOR": None, "CLICOLOR_FORCE": None})
        self.assertEqual(result.returncode, 0, str(result))
        return result.stdout_bytes

    def test_trace_in_colour_is_the_plain_trace_with_escapes(self):
        args = self.trace_args
        plain = self.plain(*args)
        code, out, err = self.run_on(args, stdout_tty=True, stderr_tty=False)
        self.assertEqual((code, err), (0, b""))
        self.assertNotIn(SECRET.encode(), out)
        self.assertEqual(strip(out), plain)
        for piece in [b"\x1b[0;1mRequest:" + RESET + b"\n",
                      b"  \x1b[0;1mURL:" + RESET,
                      b"token=\x1b[0;7m%2A%2A%2A" + RESET,
                      b"    \x1b[2mAuthorization:" + RESET + b" \x1b[7m***" + RESET + b"\n",
                      b"  " + GREEN + b"Status: 200 OK" + RESET + b"\n",
                      b"\x1b[1;34m\"echo\"" + RESET + b": \x1b[32m\"\x1b[0;7m***\x1b[0;32m\"",
                      b"\x1b[36m-2e-7",
                      b"\x1b[35mfalse",
                      b"\"a ** b \x1b[0;7m***\x1b[0;32m c\""]:
            with self.subTest(piece=piece):
                self.assertIn(piece, out)

    def test_plain_run_and_error_in_colour(self):
        code, out, err = self.run_on(self.args, stdout_tty=True, stderr_tty=True)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.startswith(GREEN + b"Status: 200 OK" + RESET + b"\n"), out)
        self.assertEqual(strip(out), self.plain(*self.args))

        self.target.reset()
        self.target.script("/items", status=503, body="down")
        code, out, err = self.run_on(self.args, stdout_tty=True, stderr_tty=False)
        self.assertEqual(out, RED + b"Status: 503 Service Unavailable" + RESET + b"\ndown\n")

        code, out, err = self.run_on(("collection", "run-request", "--name", "nothing"),
                                     stdout_tty=True, stderr_tty=True)
        self.assertEqual((code, out, err), (1, b"", RED + b"request not found" + RESET + b"\n"))

    def test_no_colour_where_it_is_off(self):
        args = self.trace_args
        plain = self.plain(*args)
        cases = [
            ("NO_COLOR", {"NO_COLOR": "1"}, True),
            ("NO_COLOR beats CLICOLOR_FORCE", {"NO_COLOR": "1", "CLICOLOR_FORCE": "1"}, True),
            ("TERM=dumb", {"TERM": "dumb"}, True),
            ("a pipe", {}, False),
            ("CLICOLOR_FORCE=0 in a pipe", {"CLICOLOR_FORCE": "0"}, False),
        ]
        for name, env, tty in cases:
            with self.subTest(name):
                code, out, err = self.run_on(args, stdout_tty=tty, stderr_tty=tty, env=env)
                self.assertEqual((code, out, err), (0, plain, b""))
        with self.subTest("error on a terminal with NO_COLOR"):
            code, out, err = self.run_on(("collection", "run-request", "--name", "nothing"),
                                         stdout_tty=True, stderr_tty=True, env={"NO_COLOR": "x"})
            self.assertEqual((code, out, err), (1, b"", b"request not found\n"))

    def test_forced_colour_in_a_pipe(self):
        args = self.trace_args
        code, out, err = self.run_on(args, stdout_tty=False, stderr_tty=False,
                                     env={"CLICOLOR_FORCE": "1"})
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"\x1b[", out)
        self.assertEqual(strip(out), self.plain(*args))

    def test_waiting_line_for_a_slow_run(self):
        self.target.reset()
        self.target.script("/items", status=200, body="late", delay_ms=2500)
        code, out, err = self.run_on(self.args, stdout_tty=False, stderr_tty=True)
        self.assertEqual((code, out), (0, b"Status: 200 OK\nlate\n"))
        url = self.target.url("/items?token=***&page=2").encode()
        self.assertIn(b"\rwaiting for " + url + " \u2026 1.".encode(), err)
        self.assertNotIn(SECRET.encode(), err)
        self.assertEqual(final_screen(err), [], err)
        # The same run with standard error in a pipe shows nothing of it.
        result = self.run_cli(*self.args)
        self.assertSucceeded(result, "Status: 200 OK\nlate\n")

    def test_waiting_line_masks_a_token_in_the_fragment(self):
        self.service.add_request(self.ws["_id"], name="Callback", method="GET",
                                 url="{{base}}/cb#access_token=tok123456&state=1")
        self.target.script("/cb", status=200, body="late", delay_ms=1600)
        code, out, err = self.run_on(("collection", "run-request", "--name", "Callback", "--env",
                                      "Local"), stdout_tty=False, stderr_tty=True)
        self.assertEqual((code, out), (0, b"Status: 200 OK\nlate\n"))
        url = self.target.url("/cb#access_token=***&state=1").encode()
        self.assertIn(b"\rwaiting for " + url + " \u2026 1.".encode(), err)
        self.assertNotIn(b"tok123456", err)

    def test_no_waiting_line_for_a_quick_run(self):
        code, out, err = self.run_on(self.args, stdout_tty=False, stderr_tty=True)
        self.assertEqual((code, err), (0, b""))

    def test_waiting_line_of_a_remote_run_is_erased_before_the_error(self):
        self.service.override("POST", "/api/run", status=502, body={"message": "upstream down"},
                              delay=2.5)
        code, out, err = self.run_on((*self.args, "--run-remote"), stdout_tty=False,
                                     stderr_tty=True)
        self.assertEqual((code, out), (1, b""))
        self.assertIn(b"waiting for ", err)
        self.assertEqual(final_screen(err), [RED.decode() + "upstream down" + RESET.decode()],
                         err)
