"""Shared pieces of the end-to-end tests: the program under test, a private home for each run,
and a test case base class with a stand-in service on HTTPS.

    class TeamTest(ServiceTestCase):
        def test_list(self):
            user = self.login_user()
            self.service.add_team("Core", user["id"])
            result = self.run_cli("team", "list")
            self.assertSucceeded(result)

The program is taken from the environment variable KELVAST_BINARY (ctest sets it); without it
the tests that run the program are skipped. KELVAST_RUNNER, when set, is the program that starts
it: /usr/lib/wine/wine64 for the Windows build (a KELVAST_BINARY ending in ".exe"). The tests
then give it its configuration folder through KELVAST_CONFIG_HOME, as Wine sets APPDATA from its
own profile, and reach the HTTPS stand-in as localhost, as Schannel checks DNS names only. Tests
about one platform alone carry @posix_only or @windows_only with the reason.
"""

import atexit
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))

from standin import StandIn  # noqa: E402
from target import Target  # noqa: E402
from testca import make_ca  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")

CONFIG_KEYS = ("token", "apiBase", "lastWorkspaceId", "lastEnvironment")

# Variables that would send the program's traffic elsewhere, pick another backend or another
# configuration folder.
SCRUBBED_ENV = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                "all_proxy", "ALL_PROXY", "KELVAST_API_ENVIRONMENT", "SSL_CERT_FILE",
                "SSL_CERT_DIR", "CURL_CA_BUNDLE", "KELVAST_CONFIG_HOME")


WINDOWS = os.environ.get("KELVAST_BINARY", "").lower().endswith(".exe")

# The host name in the stand-in's HTTPS addresses.
SERVICE_HOST = "localhost" if WINDOWS else "127.0.0.1"


# The system's own words for a missing file (Wine's, under Wine).
MISSING_FILE_TEXT = "file not found" if WINDOWS else "no such file or directory"
# ... and for a write beyond the file-size limit (ulimit -f), which Wine maps to no better code.
FILE_TOO_LARGE_TEXT = "general failure" if WINDOWS else "file too large"


def posix_only(reason):
    return unittest.skipIf(WINDOWS, f"POSIX only: {reason}")


def windows_only(reason):
    return unittest.skipUnless(WINDOWS, f"Windows only: {reason}")


def host_path(path):
    """The path as the program under test names it: under Wine, through the Z: drive that maps
    the Unix root."""
    if not WINDOWS:
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def temporary_of(path):
    """A pattern matching the temporary file a save of path writes and renames into place, as
    the program names it: the path, ".tmp-" and 16 random hexadecimal digits."""
    return re.escape(host_path(path)) + r"\.tmp-[0-9a-f]{16}"


def config_home_env(path):
    """Environment that makes path the user's configuration folder of a run."""
    if WINDOWS:
        return {"KELVAST_CONFIG_HOME": host_path(path)}
    return {"XDG_CONFIG_HOME": path}


def fixture(name):
    return os.path.normpath(os.path.join(FIXTURES, name))


STARTED_IN = os.getcwd()


def output_dir(name):
    """A folder for what a test keeps for people to look at after it ran (screenshots, the page
    it checked): name under KELVAST_TEST_OUTPUT, which ctest sets to the build's
    Testing/e2e-output beside its own logs, else under the system's temporary folder. Made when
    missing; never removed by the tests."""
    root = os.environ.get("KELVAST_TEST_OUTPUT") or os.path.join(tempfile.gettempdir(),
                                                                 "kelvast-e2e-output")
    path = os.path.join(STARTED_IN, root, name)
    os.makedirs(path, exist_ok=True)
    return path


def binary():
    """Path of the program under test; skips the calling test when it is not configured."""
    path = os.environ.get("KELVAST_BINARY")
    if not path:
        raise unittest.SkipTest("KELVAST_BINARY is not set: build the program and run the "
                                "end-to-end tests through ctest, or set it by hand")
    # Runs start in a sandbox folder: a relative path is taken from where the tests started.
    path = os.path.join(STARTED_IN, path)
    if not os.access(path, os.X_OK):
        raise AssertionError(f"KELVAST_BINARY={path} is not an executable file")
    return path


def sanitized():
    """Whether the program under test is the AddressSanitizer build, whose start is several
    times slower and whose failed allocations abort instead of throwing."""
    with open(binary(), "rb") as f:
        return b"__asan_init" in f.read()


def memory_bound(megabytes):
    """A preexec_fn that limits the program's address space, so that a program reading without
    end fails a test instead of taking the machine's memory; None where that cannot be done
    (Windows, and the sanitizer build, which reserves terabytes of address space)."""
    if WINDOWS or sanitized():
        return None

    def bound():
        limit = megabytes << 20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return bound


def command():
    """The command line that starts the program under test (runner first, if any)."""
    runner = os.environ.get("KELVAST_RUNNER")
    return ([runner] if runner else []) + [binary()]


def json_string(text):
    """A string as the program writes it: <, >, & and U+2028/9 escaped, other non-ASCII as is,
    control characters as \\u00xx except \\n, \\r and \\t; lone surrogates (undecodable bytes)
    as \\ufffd."""
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
        elif code < 0x20 or ch in "<>&" or code in (0x2028, 0x2029):
            out.append(f"\\u{code:04x}")
        elif 0xD800 <= code <= 0xDFFF:
            out.append("\\ufffd")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def config_text(token="", apiBase="", lastWorkspaceId="", lastEnvironment=""):
    """The exact bytes (as text) of a configuration file written by the program."""
    values = (token, apiBase, lastWorkspaceId, lastEnvironment)
    lines = [f"  {json_string(k)}: {json_string(v)}" for k, v in zip(CONFIG_KEYS, values)]
    return "{\n" + ",\n".join(lines) + "\n}"


@dataclass
class Result:
    args: list
    returncode: int
    stdout_bytes: bytes
    stderr_bytes: bytes

    @property
    def stdout(self):
        return self.stdout_bytes.decode("utf-8", errors="replace")

    @property
    def stderr(self):
        return self.stderr_bytes.decode("utf-8", errors="replace")

    def __str__(self):
        return (f"{self.args} -> exit {self.returncode}\n--- stdout ---\n{self.stdout}"
                f"\n--- stderr ---\n{self.stderr}")


class Sandbox:
    """A private HOME and XDG_CONFIG_HOME for the program, removed again by cleanup()."""

    def __init__(self, ca_file=None):
        self.root = tempfile.mkdtemp(prefix="kelvast-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config_home = os.path.join(self.root, "config")
        os.makedirs(self.home)
        os.makedirs(self.config_home)
        self.config_dir = os.path.join(self.config_home, "kelvast-cli")
        self.config_path = os.path.join(self.config_dir, "config.json")
        self.ca_file = ca_file

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    # -- configuration file -------------------------------------------------------------------

    def write_config(self, token="", apiBase="", lastWorkspaceId="", lastEnvironment=""):
        self.write_config_raw(config_text(token, apiBase, lastWorkspaceId, lastEnvironment))

    def write_config_raw(self, content):
        """Any content, str or bytes, e.g. a broken file."""
        os.makedirs(self.config_dir, mode=0o700, exist_ok=True)
        data = content.encode() if isinstance(content, str) else content
        with open(self.config_path, "wb") as f:
            f.write(data)

    def config_exists(self):
        return os.path.exists(self.config_path)

    def read_config_text(self):
        with open(self.config_path, encoding="utf-8") as f:
            return f.read()

    def read_config(self):
        return json.loads(self.read_config_text())

    # -- files for commands that read them ----------------------------------------------------

    def write_file(self, name, content):
        """Writes a file under the sandbox (the program's working folder) and returns its path."""
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        return path

    # -- running ------------------------------------------------------------------------------

    def environment(self, env=None):
        """The process environment of a run: the caller's, minus proxies, backend choice and
        trusted-root settings, with the sandbox's folders; then `env` on top (None removes)."""
        result = {k: v for k, v in os.environ.items() if k not in SCRUBBED_ENV}
        result["HOME"] = self.home
        result["XDG_CONFIG_HOME"] = self.config_home
        if WINDOWS:
            result["KELVAST_CONFIG_HOME"] = host_path(self.config_home)
        if self.ca_file:
            result["SSL_CERT_FILE"] = self.ca_file
        for key, value in (env or {}).items():
            if value is None:
                result.pop(key, None)
            else:
                result[key] = value
        return result

    def run(self, *args, env=None, timeout=30, input=None, preexec_fn=None):
        """Runs the program with these arguments in the sandbox. preexec_fn runs in the child
        before the program starts (POSIX only), e.g. to set a resource limit."""
        return self.run_command([*command(), *args], env=env, timeout=timeout, input=input,
                                preexec_fn=preexec_fn)

    def run_command(self, argv, env=None, timeout=30, input=None, preexec_fn=None):
        try:
            proc = subprocess.run(argv, cwd=self.root, env=self.environment(env), input=input,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                                  preexec_fn=preexec_fn)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"{argv} did not finish within {timeout} s; stdout so far: "
                                 f"{e.stdout!r}, stderr: {e.stderr!r}") from None
        return Result(list(argv), proc.returncode, proc.stdout, proc.stderr)


_ca = None


def shared_ca():
    """One private CA per test process; made on first use, removed at exit."""
    global _ca
    if _ca is None:
        directory = tempfile.mkdtemp(prefix="kelvast-ca-")
        atexit.register(shutil.rmtree, directory, True)
        _ca = make_ca(directory)
    return _ca


class ServiceTestCase(unittest.TestCase):
    """One stand-in service per test class (HTTPS unless tls = False), emptied before every
    test, and a fresh sandbox per test whose runs trust the stand-in's CA."""

    tls = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ca = shared_ca() if cls.tls else None
        cls.service = StandIn(tls=cls.ca, host=SERVICE_HOST).start()
        cls.addClassCleanup(cls.service.stop)

    def setUp(self):
        super().setUp()
        self.service.reset()
        self.sandbox = Sandbox(ca_file=self.ca.ca_cert if self.ca else None)
        self.addCleanup(self.sandbox.cleanup)

    def run_cli(self, *args, **kwargs):
        return self.sandbox.run(*args, **kwargs)

    def login_user(self, email="ada@example.com", password="correct horse", token=None,
                   full_name="Ada Lovelace", lastWorkspaceId="", lastEnvironment="", **user_fields):
        """Adds a user to the stand-in and writes a configuration logged in as that user,
        pointing at the stand-in. Returns the stored user record (it holds "token")."""
        user = self.service.add_user(email, password, token, full_name=full_name, **user_fields)
        self.sandbox.write_config(token=user["token"], apiBase=self.service.url,
                                  lastWorkspaceId=lastWorkspaceId, lastEnvironment=lastEnvironment)
        return user

    def assertSucceeded(self, result, stdout=None, stderr=""):
        """Exit status 0 and exactly `stderr` (by default nothing) on standard error; and
        exactly `stdout` when given."""
        self.assertEqual((result.returncode, result.stderr), (0, stderr), str(result))
        if stdout is not None:
            self.assertEqual(result.stdout, stdout, str(result))

    def assertFailed(self, result, message, stdout=None):
        """Exit status 1 with exactly `message` and a line feed on standard error."""
        self.assertEqual((result.returncode, result.stderr), (1, message + "\n"), str(result))
        if stdout is not None:
            self.assertEqual(result.stdout, stdout, str(result))

    def assertFailedMatching(self, result, pattern, stdout=None):
        """Exit status 1 with one line on standard error that the regular expression `pattern`
        matches as a whole."""
        self.assertEqual(result.returncode, 1, str(result))
        self.assertRegex(result.stderr, "^" + pattern + "\n\\Z", str(result))
        if stdout is not None:
            self.assertEqual(result.stdout, stdout, str(result))


class TargetTestCase(ServiceTestCase):
    """A ServiceTestCase with a target server on loopback for local runs to reach
    (tests/service/target.py: it records what arrived), started once per class and emptied before
    every test, and a logged-in user owning the workspace "Dev": self.target, self.user, self.ws.
    """

    # Fixed identifiers of the user and the workspace, for tests that name them.
    user_id = None
    workspace_id = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target().start()
        cls.addClassCleanup(cls.target.stop)

    def setUp(self):
        super().setUp()
        self.target.reset()
        self.user = self.login_user(id=self.user_id)
        self.ws = self.service.add_workspace("Dev", self.user["id"], id=self.workspace_id)
