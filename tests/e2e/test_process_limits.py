"""The process at the edges of what it is given: standard streams closed by the caller, memory
running out, files to upload that are too large or are not files at all, and response bodies
without end."""

import json
import os
import resource
import socket
import subprocess
import tempfile
import threading
import unittest

import harness
from harness import Sandbox
from target import Target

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


class ResponseBodyLimitTest(harness.ServiceTestCase):
    """KELVAST_MAX_BODY at a small scale stands for the 1 GiB default: a body past it ends the
    command with the reason and nothing else, and memory stays bounded meanwhile."""

    # Far below what an endless body would take before the limit was there, far above what the
    # program needs with a 1 MB limit.
    ADDRESS_SPACE = 256 << 20
    PEAK_RSS = 64 << 20

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target().start()
        cls.addClassCleanup(cls.target.stop)

    def setUp(self):
        super().setUp()
        self.target.reset()
        user = self.login_user()
        self.ws = self.service.add_workspace("Dev", user["id"])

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
