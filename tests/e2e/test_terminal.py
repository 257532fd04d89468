"""On a terminal: colour where the stream is one (or colour is forced), never in a pipe or with
NO_COLOR / TERM=dumb; the coloured text is the plain output with escape sequences added; control
characters from the service or a target shown escaped, in a pipe left as they came; and a slow
run shows a waiting line on standard error that is gone from the final screen. The program
runs under pseudo-terminals (Python's pty module), with the terminal's output processing off so
the bytes arrive as written."""

import fcntl
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time

import harness
from harness import posix_only, TargetTestCase

SECRET = "s3cr3t-value"
# A name that sets the terminal's title and clears the screen, and how a terminal must show it.
HOSTILE = "\x1b]0;pwned\x07evil\x1b[2J"
HOSTILE_SHOWN = "\\x1b]0;pwned\\x07evil\\x1b[2J"
# Bytes that a terminal would act on: C0 controls but line feed, DEL, and the C1 CSI.
ACTIVE = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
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


class TerminalCase(TargetTestCase):
    """A target, a workspace with an environment and a saved request, and runs of the program
    on pseudo-terminals."""

    tls = False

    def setUp(self):
        super().setUp()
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

    def run_on(self, args, stdout_tty, stderr_tty, env=None, timeout=30, interrupt=None,
               ignored=()):
        """Runs the program with standard output and/or error on pseudo-terminals (the others
        on pipes); returns (exit status, stdout bytes, stderr bytes). interrupt: (key, signal,
        marker): once standard error holds marker, the key is typed on standard error's terminal
        (the program's controlling terminal, so Ctrl-C there interrupts it), or else the signal
        is sent. ignored: signals the program starts with ignored, as under nohup."""
        ends = {}
        for name, wanted in (("out", stdout_tty), ("err", stderr_tty)):
            if wanted:
                ends[name] = open_terminal()

        def start():
            # The test runner may have been started with these ignored; a shell would not.
            for number in (signal.SIGINT, signal.SIGTERM):
                signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)
            if interrupt and stderr_tty:
                os.setsid()
                fcntl.ioctl(2, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(
            [*harness.command(), *args], cwd=self.sandbox.root,
            env=self.sandbox.environment({"TERM": "xterm-256color", "NO_COLOR": None,
                                          "CLICOLOR_FORCE": None, **(env or {})}),
            stdin=subprocess.DEVNULL,
            stdout=ends["out"][1] if stdout_tty else subprocess.PIPE,
            stderr=ends["err"][1] if stderr_tty else subprocess.PIPE, preexec_fn=start)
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
            if interrupt and interrupt[2] in got["err"]:
                key, number, _ = interrupt
                if key:
                    os.write(ends["err"][0], key)
                else:
                    proc.send_signal(number)
                interrupt = None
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


@posix_only("pseudo-terminals")
class TerminalTest(TerminalCase):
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

    def test_waiting_line_of_a_folder_run_names_the_request_in_flight(self):
        self.service.add_request(self.ws["_id"], name="Slow", method="GET",
                                 url="{{base}}/slow", requestCollection="Batch", order=0)
        self.service.add_request(self.ws["_id"], name="Quick", method="GET",
                                 url="{{base}}/quick", requestCollection="Batch", order=1)
        self.target.script("/slow", status=200, body="late", delay_ms=1600)
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                code, out, err = self.run_on(("collection", "run", "--path", "Batch", "--env",
                                              "Local", "--jobs", jobs),
                                             stdout_tty=False, stderr_tty=True)
                self.assertEqual(code, 0, out + err)
                self.assertIn(b"\rwaiting for Batch/Slow \xe2\x80\xa6 1.", err)
                self.assertNotIn(b"Batch/Quick", err)
                self.assertEqual(final_screen(err), [], err)
                self.assertRegex(out.decode(), r"^\u2713 Batch/Slow  GET  200 OK  1\.\d s\n"
                                               r"\u2713 Batch/Quick  GET  200 OK  \d+ ms\n")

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


@posix_only("pseudo-terminals")
class ControlCharactersTest(TerminalCase):
    """Text from the service or a target server holding control characters: escaped on a
    terminal (whether colour is on or not), the same bytes as ever in a pipe."""

    def active(self, data):
        """The bytes of data a terminal would act on, colour sequences left out."""
        return ACTIVE.findall(strip(data))

    def test_names_and_values_from_the_service(self):
        self.service.add_workspace(HOSTILE, self.user["id"])
        self.service.add_team("Core\u009b2J", self.user["id"])
        self.service.add_environment(self.ws["_id"], "Odd\x07", variables=[
            {"key": "k\x1b[2J", "value": "v1\rFAKE", "type": "text", "isSecret": False,
             "isRevealed": False}])
        self.service.add_request(self.ws["_id"], name="Get\x07me", url="http://x/",
                                 method="GET", requestCollection="Shop\x1b[2J",
                                 folderPath=["Or\r\nders"])
        cases = [
            (("workspace", "list"), "| " + HOSTILE_SHOWN + " |", HOSTILE),
            (("team", "list"), "| Core\\u009b2J ", "Core\u009b2J"),
            (("environment", "list"), "| Odd\\x07 ", "Odd\x07"),
            (("environment", "list-key", "--env", "odd\x07"), "k\\x1b[2J\n", "k\x1b[2J\n"),
            (("environment", "get-value", "--env", "odd\x07", "--key", "k\x1b[2J"),
             "v1\\rFAKE\n", "v1\rFAKE\n"),
            (("collection", "list"),
             "Shop\\x1b[2J\n`-- Or\\r\\nders\n    `-- Get\\x07me\n",
             "Shop\x1b[2J\n`-- Or\r\nders\n    `-- Get\x07me\n"),
            (("collection", "find", "Get"), "| Shop\\x1b[2J/Or\\r\\nders/Get\\x07me |",
             "Shop\x1b[2J/Or\r\nders/Get\x07me"),
            (("collection", "find-request", "--name", "get\x07me"),
             "Shop\\x1b[2J/Or\\r\\nders/Get\\x07me\n", "Shop\x1b[2J/Or\r\nders/Get\x07me\n"),
        ]
        for args, shown, raw in cases:
            for colour in ({"NO_COLOR": "1"}, {}):
                with self.subTest(args=args, colour=colour):
                    code, out, err = self.run_on(args, stdout_tty=True, stderr_tty=False,
                                                 env=colour)
                    self.assertEqual((code, err), (0, b""), out)
                    self.assertIn(shown.encode(), strip(out))
                    self.assertEqual(self.active(out), [], out)
                    if out.startswith(b"+"):  # a table: its lines are as wide as its borders
                        widths = {len(l) for l in strip(out).decode().split("\n") if l}
                        self.assertEqual(len(widths), 1, out)
            with self.subTest(args=args, stream="pipe"):
                result = self.run_cli(*args)
                self.assertSucceeded(result)
                self.assertIn(raw.encode(), result.stdout_bytes)

    def test_run_status_line_and_body(self):
        # The body keeps its line feeds, its tabs and the CR of its CR LF; a piece boundary of
        # the output (64 KiB) falls inside a C1 control and between a CR and its line feed.
        body = ("a\tb\r\nc\x1b[2Jd\rX\n" + "." * 65521 + "\u009b" + "." * 65535
                + "\r\nend\x07")
        self.service.override("POST", "/api/run", status=200, body={
            "status": 200, "statusText": "OK\x1b]0;t\x07", "body": body, "durationMs": 1,
            "headers": {}})
        args = (*self.args, "--run-remote")
        shown = (b"Status: 200 OK\\x1b]0;t\\x07\na\tb\r\nc\\x1b[2Jd\\rX\n" + b"." * 65521
                 + b"\\u009b" + b"." * 65535 + b"\r\nend\\x07\n")
        for colour in ({"NO_COLOR": "1"}, {}):
            with self.subTest(colour=colour):
                code, out, err = self.run_on(args, stdout_tty=True, stderr_tty=False, env=colour)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(strip(out), shown)
        result = self.run_cli(*args)
        self.assertSucceeded(result)
        self.assertEqual(result.stdout_bytes,
                         ("Status: 200 OK\x1b]0;t\x07\n" + body + "\n").encode())

    def test_trace_shows_no_line_that_was_never_sent(self):
        self.service.add_request(
            self.ws["_id"], name="Odd", url="http://x.example/a\r\n  Method: DELETE",
            method="GET", headers=[{"key": "X-Note", "value": "n\x1b[2J"}])
        # A bare CR would put "X-Admin: yes" over the header line that was received.
        self.service.override("POST", "/api/run", status=200, body={
            "status": 200, "statusText": "OK", "body": "fine\x1b[31m\r\nnext\tcol",
            "durationMs": 0, "headers": {"X-Trick": "no\r    X-Admin: yes"}})
        args = ("collection", "run-request", "--name", "Odd", "--run-remote", "--trace")
        for colour in ({"NO_COLOR": "1"}, {}):
            with self.subTest(colour=colour):
                code, out, err = self.run_on(args, stdout_tty=True, stderr_tty=False, env=colour)
                self.assertEqual((code, err), (0, b""))
                # Only the CR LF and the tab of the body are left as they are.
                self.assertEqual(self.active(out), [b"\r", b"\t"], out)
                text = strip(out)
                for piece in [b"  URL: http://x.example/a\\r\\n  Method: DELETE\n",
                              b"    X-Note: n\\x1b[2J\n",
                              b"    X-Trick: no\\r    X-Admin: yes\n",
                              b"    fine\\x1b[31m\r\n    next\tcol\n"]:
                    self.assertIn(piece, text)
                self.assertEqual(text.count(b"Method:"), 2, text)
        result = self.run_cli(*args)
        self.assertSucceeded(result)
        self.assertIn(b"    X-Trick: no\r    X-Admin: yes\n", result.stdout_bytes)
        self.assertIn(b"  URL: http://x.example/a\r\n  Method: DELETE\n", result.stdout_bytes)

    def test_error_message_from_the_service(self):
        self.service.override("GET", "/api/workspaces", status=500,
                              body={"message": "down\x1b]0;pwned\x07\rok"})
        for colour in ({"NO_COLOR": "1"}, {}):
            with self.subTest(colour=colour):
                code, out, err = self.run_on(("workspace", "list"), stdout_tty=True,
                                             stderr_tty=True, env=colour)
                self.assertEqual((code, out), (1, b""))
                self.assertIn(b"down\\x1b]0;pwned\\x07\\rok", strip(err))
                self.assertEqual(self.active(err), [], err)
        result = self.run_cli("workspace", "list")
        self.assertEqual((result.returncode, result.stdout_bytes), (1, b""))
        self.assertIn(b"down\x1b]0;pwned\x07\rok\n", result.stderr_bytes)

    def test_waiting_line_shows_the_address_escaped(self):
        self.service.add_request(self.ws["_id"], name="Slow", url="http://x.example/\x1b[2J",
                                 method="GET")
        self.service.override("POST", "/api/run", status=200, delay=1.6, body={
            "status": 200, "statusText": "OK", "body": "", "durationMs": 0, "headers": {}})
        code, out, err = self.run_on(("collection", "run-request", "--name", "Slow",
                                      "--run-remote"), stdout_tty=False, stderr_tty=True)
        self.assertEqual(code, 0, err)
        self.assertIn(b"waiting for http://x.example/\\x1b[2J ", err)
        self.assertEqual(self.active(err), [b"\r"] * len(self.active(err)), err)


@posix_only("pseudo-terminals and signals")
class InterruptTest(TerminalCase):
    """Ctrl-C or a termination request during a slow run: the waiting line is erased and the
    program ends by that signal, so the shell sees it."""

    def setUp(self):
        super().setUp()
        self.target.reset()
        self.target.script("/items", status=200, body="late", delay_ms=2500)

    def test_waiting_line_erased_and_death_by_the_signal(self):
        shown = "\u2026 1.".encode()
        cases = [("Ctrl-C", b"\x03", signal.SIGINT), ("SIGINT", None, signal.SIGINT),
                 ("SIGTERM", None, signal.SIGTERM)]
        for name, key, number in cases:
            with self.subTest(name):
                code, out, err = self.run_on(self.args, stdout_tty=False, stderr_tty=True,
                                             interrupt=(key, number, shown))
                self.assertEqual(code, -number, err)
                self.assertEqual(out, b"")
                self.assertIn(b"\rwaiting for ", err)
                self.assertEqual(final_screen(err.replace(b"^C", b"")), [], err)

    def test_an_ignored_signal_stays_ignored(self):
        code, out, err = self.run_on(self.args, stdout_tty=False, stderr_tty=True,
                                     interrupt=(None, signal.SIGINT, "\u2026 1.".encode()),
                                     ignored=(signal.SIGINT,))
        self.assertEqual((code, out), (0, b"Status: 200 OK\nlate\n"))
        self.assertEqual(final_screen(err), [], err)
