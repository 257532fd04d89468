"""Which certificates the program trusts when SSL_CERT_FILE and SSL_CERT_DIR are not set: the
system's, wherever the distribution keeps them, for the service and for an HTTPS proxy; and the
TLS version it accepts whatever the machine's OpenSSL configuration says.

The layouts are made in a private mount namespace (`unshare -m`): /etc is overlaid with a
throw-away layer and the layout's folders are bind-mounted over /etc/ssl and /etc/pki, so the
machine's own files are never touched. That needs root; the tests say why they skip otherwise.
"""

import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest
import warnings

import harness
from harness import ServiceTestCase, binary, make_ca, shared_ca
from standin import StandIn

MOUNT_SCRIPT = r"""
set -e
mount -t tmpfs kelvast-roots "$1"
mkdir "$1/upper" "$1/work"
mount -t overlay kelvast-etc -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc
mkdir -p /etc/pki
mount --bind "$2/ssl" /etc/ssl
mount --bind "$2/pki" /etc/pki
shift 2
exec "$@"
"""


def namespace_unavailable():
    """Why the layouts cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "bind mounts over /etc need root"
    if shutil.which("unshare") is None:
        return "unshare is not installed"
    with tempfile.TemporaryDirectory() as scratch:
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                MOUNT_SCRIPT, "sh", scratch, "/etc", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        return "no private mount namespace with an overlay over /etc here: " + probe.stderr
    return None


NAMESPACE_UNAVAILABLE = namespace_unavailable()


def subject_hash(cert):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cert], check=True,
                          capture_output=True, text=True).stdout.strip()


def concatenate(path, *certs):
    with open(path, "w") as out:
        for cert in certs:
            with open(cert) as f:
                out.write(f.read())


class TlsProxy:
    """An HTTPS proxy on loopback that tunnels CONNECT requests to loopback targets. Calls to this
    machine never go through a proxy, so clients name the target under `.example`, which the
    proxy reaches on 127.0.0.1."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connects = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.listener.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(conn,), daemon=True).start()

    def _tunnel(self, conn):
        conn.settimeout(10)
        try:
            client = self.context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            method, target = head.split(b" ")[:2]
            host, _, port = target.decode().rpartition(":")
            if method != b"CONNECT" or not host.endswith(".example"):
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            self.connects.append(target.decode())
            with socket.create_connection(("127.0.0.1", int(port)), timeout=10) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self._pump(client, upstream)

    @staticmethod
    def _pump(a, b):
        peers = {a: b, b: a}
        while True:
            ready, _, _ = select.select([a, b], [], [], 10)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                peers[s].sendall(data)


@harness.posix_only("the certificate folders and bundles of Linux distributions; Windows "
                    "takes its store")
@unittest.skipIf(NAMESPACE_UNAVAILABLE, NAMESPACE_UNAVAILABLE)
class SystemRootsTest(ServiceTestCase):
    """The program inside a private mount namespace with one distribution's layout of roots."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other = make_ca(tempfile.mkdtemp(prefix="kelvast-other-ca-"), name="someone else")
        cls.addClassCleanup(shutil.rmtree, os.path.dirname(cls.other.ca_cert), True)

    def setUp(self):
        super().setUp()
        self.sandbox.ca_file = None  # no SSL_CERT_FILE: the system's roots decide
        self.service.add_user("a@b", "pw", "tok")
        self.sandbox.write_config(apiBase=self.service.url)

    def layout(self, files):
        """A tree with ssl/ and pki/ from {relative path: source file, or "->target" for a
        link}, as it will appear below /etc."""
        root = os.path.join(self.sandbox.root, "layout")
        for sub in ("ssl", "pki", "scratch"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        for path, source in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if source.startswith("->"):
                os.symlink(source[2:], full)
            else:
                shutil.copy(source, full)
        return root

    def run_in(self, root, *args, env=None):
        argv = ["unshare", "-m", "--propagation", "private", "sh", "-c", MOUNT_SCRIPT, "sh",
                os.path.join(root, "scratch"), root, os.path.abspath(binary()), *args]
        return self.sandbox.run_command(argv, env=env)

    def debian(self, ca):
        """update-ca-certificates' result: a link per certificate, its hash link, the bundle.
        Here the bundle holds only the unrelated CA, so success shows the folder was used."""
        return {
            "ssl/certs/kelvast-test.pem": ca,
            f"ssl/certs/{subject_hash(ca)}.0": "->kelvast-test.pem",
            "ssl/certs/ca-certificates.crt": self.other.ca_cert,
        }

    def test_each_layout_reaches_the_service(self):
        bundle = os.path.join(self.sandbox.root, "bundle.pem")
        concatenate(bundle, self.other.ca_cert, self.ca.ca_cert)
        layouts = {
            "Debian": self.debian(self.ca.ca_cert),
            "Fedora": {"pki/tls/certs/ca-bundle.crt": bundle,
                       "pki/ca-trust/extracted/pem/tls-ca-bundle.pem": bundle,
                       "ssl/certs": "->../pki/tls/certs"},
            "bundle only": {"ssl/cert.pem": bundle},
        }
        for name, files in layouts.items():
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.sandbox.root, "layout"), ignore_errors=True)
                self.sandbox.write_config(apiBase=self.service.url)
                r = self.run_in(self.layout(files), "login", "--token", "tok")
                self.assertSucceeded(r)
                self.assertEqual(self.sandbox.read_config()["token"], "tok")

    def test_no_roots_is_a_clear_error_before_anything_is_sent(self):
        r = self.run_in(self.layout({"ssl/private/.keep": self.other.ca_cert}),
                        "login", "--token", "tok")
        self.assertEqual(r.returncode, 1, str(r))
        prefix = 'Get "%sapi/auth/token-login": no trusted root certificates found: ' % (
            self.service.url)
        self.assertTrue(r.stderr.startswith(prefix), r.stderr)
        for looked_for in ("/etc/ssl/certs ", "/etc/pki/tls/certs/ca-bundle.crt",
                           "/etc/ssl/cert.pem", "set SSL_CERT_FILE"):
            self.assertIn(looked_for, r.stderr)
        self.assertEqual(self.service.requests_log(), [])

    def test_untrusted_server_is_refused_before_any_request_byte(self):
        r = self.run_in(self.layout(self.debian(self.other.ca_cert)), "login", "--token", "tok")
        self.assertEqual(r.returncode, 1, str(r))
        self.assertTrue(r.stderr.startswith('Get "%sapi/auth/token-login": ' % self.service.url),
                        r.stderr)
        self.assertEqual(r.stderr, 'Get "%sapi/auth/token-login": the server\'s certificate is not '
                         "trusted (SSL_CERT_FILE / SSL_CERT_DIR name the trusted authorities)\n"
                         % self.service.url)
        self.assertEqual(self.service.requests_log(), [])
        self.assertEqual(self.sandbox.read_config()["token"], "")

    def test_https_proxy_is_verified_with_the_same_roots(self):
        root = self.layout(self.debian(self.ca.ca_cert))
        for name, issuer, trusted in (("trusted proxy", self.ca, True),
                                      ("proxy of another CA", self.other, False)):
            with self.subTest(name):
                self.service.reset()
                self.service.add_user("a@b", "pw", "tok")
                # A name the test CA's certificate carries, so the call goes through the proxy.
                base = self.service.url.replace("127.0.0.1", "standin.example")
                self.sandbox.write_config(apiBase=base)
                proxy = TlsProxy(issuer.server_cert, issuer.server_key)
                self.addCleanup(proxy.close)
                r = self.run_in(root, "login", "--token", "tok",
                                env={"HTTPS_PROXY": f"https://localhost:{proxy.port}"})
                if trusted:
                    self.assertSucceeded(r)
                    self.assertEqual(proxy.connects, [base.split("/")[2]])
                else:
                    self.assertEqual(r.returncode, 1, str(r))
                    self.assertEqual(r.stderr, f'Get "{base}api/auth/token-login": the proxy\'s '
                                     "certificate is not trusted (SSL_CERT_FILE / SSL_CERT_DIR "
                                     "name the trusted authorities)\n")
                    self.assertEqual(proxy.connects, [])
                    self.assertEqual(self.service.requests_log(), [])


class TlsFloorTest(ServiceTestCase):
    """TLS 1.2 at least, even where the machine's OpenSSL configuration would allow less."""

    @classmethod
    def setUpClass(cls):
        # The stand-in of this class speaks TLS 1.0 and 1.1 only.
        cls.ca = shared_ca()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cls.ca.server_cert, cls.ca.server_key)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        cls.service = StandIn(tls=context).start()
        cls.addClassCleanup(cls.service.stop)

    def setUp(self):
        super().setUp()
        # What a machine with an old or missing configuration allows: any version, any cipher.
        self.lax = self.sandbox.write_file(
            "openssl-lax.cnf",
            "openssl_conf = lax\n[lax]\nssl_conf = lax_ssl\n[lax_ssl]\n"
            "system_default = lax_default\n[lax_default]\nMinProtocol = TLSv1\n"
            "CipherString = DEFAULT:@SECLEVEL=0\n")

    def test_a_server_offering_only_tls_1_1_is_refused(self):
        self.service.add_user("a@b", "pw", "tok")
        self.sandbox.write_config(apiBase=self.service.url)
        r = self.run_cli("login", "--token", "tok", env={"OPENSSL_CONF": self.lax})
        self.assertEqual(r.returncode, 1, str(r))
        # Wine's TLS library writes its own reason on standard error first.
        stderr = r.stderr
        if harness.WINDOWS and stderr.startswith("GnuTLS error:"):
            stderr = stderr.split("\n", 1)[1]
        self.assertTrue(stderr.startswith('Get "%sapi/auth/token-login": ' % self.service.url),
                        r.stderr)
        # Wine's Schannel reports no more than an internal error.
        if not harness.WINDOWS:
            self.assertEqual(stderr, 'Get "%sapi/auth/token-login": the server does not offer '
                             "TLS 1.2 or later\n" % self.service.url)
        self.assertEqual(self.service.requests_log(), [])


if __name__ == "__main__":
    unittest.main()
