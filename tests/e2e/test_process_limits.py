"""The process at the edges of what it is given: standard streams closed by the caller, memory
running out, a trace far larger than the body it shows, resource limits from the caller (core files,
file size, stack), files to upload that are too large or are not files at all, and response bodies
without end."""

import hashlib
import json
import os
import re
import resource
import socket
import subprocess
import tempfile
import threading
import unittest

import harness
from harness import Sandbox

# Enough teams for the table to pass standard output's 64 KiB buffer, so that part of it is
# written while the connection to the service is still open.
TEAMS = [{"_id": f"{i:024x}", "name": f"team {i} " + "x" * 200, "owner": "u1", "members": []}
         for i in range(400)]
REPLIES = {
    "/api/auth/token-login": {"token": "tok", "user": {"id": "u1"}},
    "/api/teams": TEAMS,
}


class RecordingService:
    """A service on loopback that answers the two calls of `team list` on one kept-alive
    connection and keeps whatever else arrives on it: bytes that are not a request. It holds
    back its first answer until released, so the program can be looked at mid-call."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/"
        self.stray = b""
        self.asked = threading.Event()
        self.release = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        with self.listener:
            self.listener.settimeout(30)
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
        with conn:
            conn.settimeout(30)
            pending = b""
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    return
                if not chunk:
                    self.stray += pending
                    return
                pending += chunk
                while b"\r\n\r\n" in pending:
                    head, pending = pending.split(b"\r\n\r\n", 1)
                    words = head.split(b" ", 2)
                    path = words[1].decode("latin-1") if len(words) > 2 else ""
                    if words[0] != b"GET" or path not in REPLIES:
                        self.stray += head + b"\r\n\r\n" + pending
                        return
                    self.asked.set()
                    self.release.wait(timeout=30)
                    body = json.dumps(REPLIES[path]).encode()
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def close(self):
        self.release.set()
        self.thread.join(timeout=30)


@harness.posix_only("a process started with file descriptor 0, 1 or 2 closed")
class ClosedStandardStreamsTest(unittest.TestCase):
    def test_closed_streams_are_the_null_device(self):
        for closed in ((1,), (0, 1), (0, 1, 2), (2,)):
            redirections = " ".join(f"{fd}>&-" for fd in closed)
            with self.subTest(redirections=redirections), Sandbox() as sandbox:
                service = RecordingService()
                self.addCleanup(service.close)
                sandbox.write_config(token="tok", apiBase=service.url)
                proc = subprocess.Popen(
                    ["sh", "-c", f'exec "$0" "$@" {redirections}', harness.binary(), "team",
                     "list"], cwd=sandbox.root, env=sandbox.environment(),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                # Mid-call, with the service's connection and whatever else the program
                # opened: each closed stream must be the null device, not one of those.
                self.assertTrue(service.asked.wait(timeout=30))
                streams = {fd: os.readlink(f"/proc/{proc.pid}/fd/{fd}") for fd in closed}
                service.release.set()
                self.assertEqual(proc.wait(timeout=30), 0)
                service.close()
                self.assertEqual(streams, {fd: "/dev/null" for fd in closed})
                self.assertEqual(service.stray, b"")


def limit_of(pid, name):
    """(soft, hard) of one limit of a running process, as /proc/<pid>/limits words them."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith(name):
                return tuple(line[len(name):].split()[:2])
    raise AssertionError(f"no {name!r} in /proc/{pid}/limits")


def with_limit(which, value):
    """A preexec_fn giving the program both limits of `which` at value."""
    return lambda: resource.setrlimit(which, (value, value))


@harness.posix_only("setrlimit and /proc")
class CallersLimitsTest(unittest.TestCase):
    """Limits the caller sets, kept or overruled by the program. subprocess puts SIGXFSZ back to
    its default before the program starts, so only the program's own handling counts."""

    SAVE = ("workspace", "--unset-default")
    CONFIG = harness.config_text(token="tok", apiBase="https://api.kelvast.dev/",
                                 lastWorkspaceId="ws-old")

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.cleanup)

    def test_no_core_file_whatever_the_caller_allows(self):
        service = RecordingService()
        self.addCleanup(service.close)
        self.sandbox.write_config(token="tok", apiBase=service.url)
        unlimited = with_limit(resource.RLIMIT_CORE, resource.RLIM_INFINITY)
        proc = subprocess.Popen([harness.binary(), "team", "list"], cwd=self.sandbox.root,
                                env=self.sandbox.environment(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=unlimited)
        # Mid-call, the token in memory: a crash now must not write it to a core file. The hard
        # limit stays, so whoever wants a core in a debugger can raise the soft one again.
        self.assertTrue(service.asked.wait(timeout=30))
        core = limit_of(proc.pid, "Max core file size")
        service.release.set()
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertEqual(core, ("0", "unlimited"))

    def test_save_past_the_file_size_limit_fails_with_its_reason(self):
        self.sandbox.write_config_raw(self.CONFIG)
        r = self.sandbox.run(*self.SAVE, preexec_fn=with_limit(resource.RLIMIT_FSIZE, 0))
        self.assertEqual((r.returncode, r.stdout), (1, ""), str(r))
        self.assertRegex(r.stderr, f"^write {harness.temporary_of(self.sandbox.config_path)}: "
                                   "file too large\n\\Z")
        self.assertEqual(self.sandbox.read_config_text(), self.CONFIG)
        self.assertEqual(os.listdir(self.sandbox.config_dir), ["config.json"])

    def test_commands_run_on_a_small_stack(self):
        if harness.sanitized():
            self.skipTest("the sanitizer build's frames are several times larger")
        small = with_limit(resource.RLIMIT_STACK, 64 << 10)
        self.sandbox.write_config_raw(self.CONFIG)
        for args in (("version",), ("help",), self.SAVE):
            with self.subTest(args=args):
                r = self.sandbox.run(*args, preexec_fn=small)
                self.assertEqual((r.returncode, r.stderr), (0, ""), str(r))
                self.assertNotEqual(r.stdout, "")
        self.assertEqual(self.sandbox.read_config()["lastWorkspaceId"], "")


class UploadLimitsTest(harness.ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.user = self.login_user()
        self.service.add_workspace("Dev", self.user["id"])

    def uploads(self):
        return self.service.requests_log("POST", "/api/requests/import/collection")

    @harness.posix_only("the address-space limit comes from setrlimit")
    def test_out_of_memory_ends_with_a_message(self):
        if harness.sanitized():
            self.skipTest("the sanitizer build aborts on a failed allocation by design")
        limit = 192 << 20

        def small_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        proc = subprocess.run([harness.binary(), "collection", "import", "--file", "/dev/zero"],
                              cwd=self.sandbox.root, env=self.sandbox.environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=small_memory, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, b"", b"out of memory\n"))
        self.assertEqual(self.uploads(), [])

    def test_too_large_files_fail_before_the_upload(self):
        sparse = self.sandbox.write_file("big.json", b"")
        os.truncate(sparse, (256 << 20) + 1)
        for path in ("/dev/zero", sparse):
            with self.subTest(path=path):
                r = self.run_cli("collection", "import", "--file", path, timeout=60)
                self.assertFailed(r, f"read {path}: file too large (more than 256 MB)", stdout="")
                self.assertEqual(self.uploads(), [])

    @harness.posix_only("named pipes (mkfifo) and /dev/stdin")
    def test_pipes_are_read_to_their_end(self):
        with open(harness.fixture("sample_collection.json"), "rb") as f:
            content = f.read()
        fifo = os.path.join(self.sandbox.root, "fifo")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.write(content)

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        r = self.run_cli("collection", "import", "--file", fifo)
        writer.join(timeout=30)
        self.assertSucceeded(r, "Imported 4 request(s) into Shop API.\n")
        r = self.run_cli("collection", "import", "--file", "/dev/stdin", input=content)
        self.assertSucceeded(r, "Imported 4 request(s) into Shop API.\n")
        r = self.sandbox.run_command(
            ["bash", "-c", f'exec "$0" "$@" --file <(cat {harness.fixture("sample_collection.json")})',
             harness.binary(), "collection", "import"])
        self.assertSucceeded(r, "Imported 4 request(s) into Shop API.\n")
        self.assertEqual(len(self.uploads()), 3)
        self.assertTrue(all(content in call.body for call in self.uploads()))


class DeepTraceTest(harness.TargetTestCase):
    """An indented JSON body grows with the square of its nesting: the trace must be written as
    it is produced, in memory bounded by the body, not by what is printed."""

    # 20 KB of [[[...]]] indent to about 200 MB, more than the whole address space allowed.
    DEPTH = 10_000
    DEEP = "[" * DEPTH + "]" * DEPTH
    LIMIT = 192 << 20
    SECRET = "s3cr3t-value"
    # A line of the indented body; no other line of the report is only brackets.
    BRACKETS = re.compile(rb"    ( *)(\[\]?|\])\n")

    def setUp(self):
        super().setUp()
        ws = self.ws
        self.service.add_environment(ws["_id"], "Secrets", variables=[
            {"key": "token", "value": self.SECRET, "type": "text", "isSecret": True,
             "isRevealed": False}])
        self.service.add_request(ws["_id"], name="Deep reply", url=self.target.url("/deep"),
                                 method="GET",
                                 headers=[{"key": "X-Note", "value": "{{token}}"}])
        self.service.add_request(ws["_id"], name="Deep request", url=self.target.url("/ok"),
                                 method="POST", body=self.DEEP, bodyMode="raw", bodyType="json")
        self.target.script("/deep", body=self.DEEP, headers=[["Content-Type", "application/json"]])

    def expected_body(self):
        """The hash and the number of the body's lines in the report."""
        digest = hashlib.sha256()
        lines = [(depth, "[") for depth in range(self.DEPTH - 1)]
        lines.append((self.DEPTH - 1, "[]"))
        lines += [(depth, "]") for depth in reversed(range(self.DEPTH - 1))]
        for depth, text in lines:
            digest.update(("    " + "  " * depth + text + "\n").encode())
        return (digest.hexdigest(), len(lines))

    def traced(self, *args, env=None):
        """Exit status, standard error and the report's lines with their colour taken out, each
        run of body lines in one (hash, number of lines), read as they come: the whole report
        would not fit in this process either."""

        def small_memory():
            resource.setrlimit(resource.RLIMIT_AS, (self.LIMIT, self.LIMIT))

        proc = subprocess.Popen([*harness.command(), "collection", "run-request", *args,
                                 "--trace"], cwd=self.sandbox.root,
                                env=self.sandbox.environment(env), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=small_memory)
        shown = []
        run = None
        for line in proc.stdout:
            if self.BRACKETS.fullmatch(line):
                if run is None:
                    run = [hashlib.sha256(), 0]
                    shown.append(run)
                run[0].update(line)
                run[1] += 1
            else:
                run = None
                shown.append(re.sub(rb"\x1b\[[0-9;]*m", b"", line).decode())
        stderr = proc.stderr.read()
        code = proc.wait(timeout=120)
        return code, stderr, [(x[0].hexdigest(), x[1]) if isinstance(x, list) else x
                              for x in shown]

    @harness.posix_only("the address-space limit comes from setrlimit")
    def test_deeply_nested_bodies_are_traced_in_bounded_memory(self):
        if harness.sanitized():
            self.skipTest("the sanitizer build reserves more address space than the limit")
        body = self.expected_body()
        reply_url = self.target.url("/deep")
        request_url = self.target.url("/ok")
        cases = [
            ("the reply's body", ["--name", "Deep reply"], None,
             ["Request:\n", f"  URL: {reply_url}\n", "  Method: GET\n", "  Headers:\n",
              "    X-Note: {{token}}\n", "  Body:\n", "    (empty)\n", "Response:\n"],
             ["  Body:\n", body]),
            # In colour the masker writes the body coloured, and with a secret value every
            # window of lines is searched for it.
            ("the reply's body in colour, with a secret value",
             ["--name", "Deep reply", "--env", "Secrets"], {"CLICOLOR_FORCE": "1"},
             ["Request:\n", f"  URL: {reply_url}\n", "  Method: GET\n", "  Headers:\n",
              "    X-Note: ***\n", "  Body:\n", "    (empty)\n", "Response:\n"],
             ["  Body:\n", body]),
            ("the request's body", ["--name", "Deep request", "--env", "Secrets"], None,
             ["Request:\n", f"  URL: {request_url}\n", "  Method: POST\n", "  Headers:\n",
              "    Content-Type: application/json\n", "  Body:\n", body, "Response:\n",
              "  Status: 200 OK\n"],
             ["  Body:\n", "    ok\n"]),
        ]
        for name, args, env, head, tail in cases:
            with self.subTest(name):
                code, stderr, shown = self.traced(*args, env=env)
                self.assertEqual((code, stderr), (0, b""), shown[:20])
                self.assertEqual(shown[:len(head)], head)
                self.assertEqual(shown[-len(tail):], tail)
                self.assertNotIn(self.SECRET, "".join(str(line) for line in shown))


class ResponseBodyLimitTest(harness.TargetTestCase):
    """KELVAST_MAX_BODY at a small scale stands for the 1 GiB default: a body past it ends the
    command with the reason and nothing else, and memory stays bounded meanwhile."""

    # Far below what an endless body would take before the limit was there, far above what the
    # program needs with a 1 MB limit.
    ADDRESS_SPACE = 256 << 20
    PEAK_RSS = 64 << 20

    def run_bounded(self, *args, env=None):
        """Runs the program with an address-space limit where one can be set; returns the
        result and the peak resident size in bytes (None where it cannot be measured)."""
        bounded = not harness.WINDOWS and not harness.sanitized()

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (self.ADDRESS_SPACE, self.ADDRESS_SPACE))

        if not bounded:
            return self.run_cli(*args, env=env, timeout=60), None
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([*harness.command(), *args], cwd=self.sandbox.root,
                                    env=self.sandbox.environment(env), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, preexec_fn=limit)
            timer = threading.Timer(60, proc.kill)
            timer.start()
            try:
                _, status, usage = os.wait4(proc.pid, 0)
            finally:
                timer.cancel()
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            result = harness.Result(list(args), proc.returncode, out.read(), err.read())
        return result, usage.ru_maxrss * 1024

    def test_a_local_run_stops_at_the_limit(self):
        # 256 bytes a time: endless, endless in gzip, and a finite gzip bomb of 40 MB whose
        # compressed size is below the limit.
        text = "z" * 256
        cases = [("endless", "endless=1"), ("endless gzip", "endless=1&gzip=1"),
                 ("gzip bomb", "gzip=1&repeat=163840")]
        for name, query in cases:
            url = self.target.url(f"/respond?body={text}&{query}")
            self.service.add_request(self.ws["_id"], name=name, url=url, method="GET")
            for trace in ((), ("--trace",)):
                with self.subTest(name, trace=bool(trace)):
                    r, peak = self.run_bounded("collection", "run-request", "--name", name,
                                               *trace, env={"KELVAST_MAX_BODY": "1M"})
                    self.assertFailed(r, f'Get "{url}": response body too large (more than 1 MB)',
                                      stdout="")
                    if peak is not None:
                        self.assertLess(peak, self.PEAK_RSS)

    def test_service_answers_are_limited_too(self):
        self.service.override("GET", "/api/teams", body=b"[" + b" " * (600 << 10) + b"]")
        r, _ = self.run_bounded("team", "list", env={"KELVAST_MAX_BODY": "512K"})
        self.assertFailed(r, f'Get "{self.service.url}api/teams": response body too large '
                          "(more than 512 KB)", stdout="")
        # The same answer within the limit is read as ever.
        r, _ = self.run_bounded("team", "list", env={"KELVAST_MAX_BODY": "1m"})
        self.assertEqual(r.returncode, 0, str(r))

    def test_a_limit_that_is_not_a_size_is_refused_before_anything_is_sent(self):
        for value in ("lots", "1.5G", "1T", "-1"):
            with self.subTest(value):
                self.service.clear_log()
                r = self.run_cli("team", "list", env={"KELVAST_MAX_BODY": value})
                self.assertFailed(r, f'KELVAST_MAX_BODY is not a size: "{value}" (give a number of '
                                  "bytes, or one followed by K, M or G, such as 512M)", stdout="")
                self.assertEqual(self.service.requests_log(), [])


if __name__ == "__main__":
    unittest.main()
