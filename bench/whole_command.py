#!/usr/bin/env python3
"""Whole-command benchmark: the program started anew for every command, as a script or a CI job
starts it, against the stand-in service on loopback. Prints the medians as a Markdown table.

    bench/whole_command.py [--runs N] [--a PROGRAM] [--only CASE] [--callgrind] [B_PROGRAM]

A is the program under test (default build/release/kelvast); B, when given, is measured in the
same run, alternately with A (A B A B ...), so that the machine's drift falls on both alike.

  version        A (and B) against /bin/true
  run-request    a saved request for a small JSON reply over plain HTTP, run locally (the request
                 list from the service, then the request itself)
  team list      over HTTPS with the system's trusted roots: in a private mount namespace the
                 stand-in's test CA is installed as update-ca-certificates installs a local CA
                 (needs root; skipped otherwise)
  collection list
                 `collection list` of 10,000 and of 100,000 saved requests beside curl fetching
                 the same reply from the same stand-in (the reply is made once and served as it
                 stands, so the stand-in's own JSON writer is not timed), in two shapes: "plain",
                 requests as the stand-in stores them by default (no headers, no body, about 280
                 bytes each), and "full", with two headers, a URL and a raw JSON body (about 480
                 bytes); with --callgrind also the instructions per request under valgrind
                 --tool=callgrind: the difference between the two sizes divided by 90,000, which
                 leaves out start-up and the rest of the command

For each: median wall time and median CPU time (user + system) of the program alone.
"""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))

from standin import StandIn  # noqa: E402
from testca import make_ca  # noqa: E402

LIST_SIZES = (10_000, 100_000)
SMALL_JSON = json.dumps({"id": 17, "name": "small", "tags": ["a", "b"], "ok": True}).encode()
INSIDE = "KELVAST_BENCH_NAMESPACE"
SCRUBBED = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
            "all_proxy", "ALL_PROXY", "KELVAST_API_ENVIRONMENT", "SSL_CERT_FILE", "SSL_CERT_DIR",
            "CURL_CA_BUNDLE")

# Run inside the namespace, before anything else: a throw-away layer over /etc and an empty
# folder of local CAs, into which the test CA goes; then the system's tool links and bundles it.
INSTALL_CA = r"""
set -e
mount -t tmpfs kelvast-bench "$1"
mkdir "$1/upper" "$1/work" "$1/local"
mount -t overlay kelvast-etc -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc
mkdir -p /usr/local/share/ca-certificates
mount --bind "$1/local" /usr/local/share/ca-certificates
cp "$2" /usr/local/share/ca-certificates/kelvast-bench.crt
update-ca-certificates >/dev/null 2>&1
"""


class SmallJson(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # the body, a write of its own, goes out at once

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(SMALL_JSON)))
        self.end_headers()
        self.wfile.write(SMALL_JSON)

    def log_message(self, *args):
        pass


def run_once(argv, env):
    """Wall and CPU seconds of one run, and its exit status; output goes to /dev/null."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(devnull)
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def check_output(argv, env, expected):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or expected not in r.stdout:
        sys.exit(f"{' '.join(argv)} failed (exit {r.returncode}): {r.stdout[:300]}{r.stderr}")


def measure(case, programs, args, env, runs, expected=None):
    """Runs each program `runs` times, alternating; returns rows (case, label, wall, cpu)."""
    for label, program in programs:
        if expected is not None:
            check_output([program, *args], env, expected)
        run_once([program, *args], env)  # warm the page cache
    samples = {label: ([], []) for label, _ in programs}
    for _ in range(runs):
        for label, program in programs:
            wall, cpu, code = run_once([program, *args], env)
            if code != 0:
                sys.exit(f"{label} {' '.join(args)} exited with {code}")
            samples[label][0].append(wall * 1000)
            samples[label][1].append(cpu * 1000)
    return [(case, label, statistics.median(w), statistics.median(c))
            for label, (w, c) in samples.items()]


def configure(work, base_url, token):
    env = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
    env["HOME"] = os.path.join(work, "home")
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.makedirs(env["HOME"], exist_ok=True)
    folder = os.path.join(env["XDG_CONFIG_HOME"], "kelvast-cli")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"token": token, "apiBase": base_url, "lastWorkspaceId": "",
                   "lastEnvironment": ""}, f, indent=2)
    return env


def seed(service, target_url):
    user = service.add_user("bench@example.com", "pw", "bench-token")
    ws = service.add_workspace("Bench", user["id"])
    service.add_team("Core", user["id"])
    service.add_request(ws["_id"], name="Small", url=target_url, method="GET")
    return user["token"]


def request_list(workspace_id, count, shape="full"):
    """The request list reply of a workspace of `count` saved requests, as compact as the service
    writes it: 40 collections, up to three levels of folders; one name in 16 has a non-ASCII
    letter and one in 200 an escape. Full requests have two headers, a URL and a raw JSON body;
    plain ones leave them empty, as the stand-in does."""
    words = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
             "juliett", "kilo", "lima", "mike", "novémber", "oscar", "papa")
    requests = []
    for i in range(count):
        w = words[(i * 7) % len(words)]
        name = f"Get {w} {i}"
        if i % 200 == 0:
            name += ' "quoted"'
        folders = [f"v{i % 3}", words[(i * 5) % len(words)], f"part {i % 11}"][:i % 4]
        requests.append({
            "_id": f"65f0c0ffee{i:08x}", "workspace": workspace_id, "name": name,
            "url": f"{{{{baseUrl}}}}/api/v1/{w}/{i}?expand=true", "method": "GET",
            "requestCollection": f"Collection {(i * 13) % 40}", "folderPath": folders,
            "headers": [{"key": "Accept", "value": "application/json"},
                        {"key": "Authorization", "value": "Bearer {{token}}"}],
            "body": json.dumps({"query": f"select * from t where id = {i}", "limit": 50}),
            "bodyMode": "raw", "bodyType": "json", "formData": [], "urlEncoded": [],
            "order": i})
        if shape == "plain":
            requests[-1].update(url="", headers=[], body="")
    return json.dumps(requests, ensure_ascii=False, separators=(",", ":")).encode()


def seed_list(service, count, shape):
    """A workspace whose request list the stand-in answers with `count` requests; returns the
    token and the list's path."""
    user = service.add_user(f"list{count}@example.com", "pw", f"list-token-{count}")
    ws = service.add_workspace("Lists", user["id"])
    path = f"/api/requests?workspaceId={ws['_id']}"
    service.override("GET", path, body=request_list(ws["_id"], count, shape),
                     headers=[("Content-Type", "application/json; charset=utf-8")])
    return user["token"], path


def callgrind_instructions(argv, env, work):
    """Instructions of one run under callgrind, the program's own and its libraries'."""
    out = os.path.join(work, "callgrind.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv],
                       env=env, capture_output=True, text=True, timeout=1200)
    if r.returncode != 0:
        sys.exit(f"callgrind of {' '.join(argv)} failed: {r.stderr[-500:]}")
    with open(out) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit("callgrind wrote no summary")


def measure_lists(programs, work, runs, with_callgrind):
    rows, counts = [], {}
    curl = shutil.which("curl")
    for shape, count in [(shape, count) for shape in ("plain", "full") for count in LIST_SIZES]:
        with StandIn() as service:
            token, path = seed_list(service, count, shape)
            env = configure(work, service.url, token)
            listed = [programs[0][1], "collection", "list"]
            check_output(listed, env, "Collection 0")
            case = f"collection list, {count:,} {shape} requests"
            fetch = [curl, "-s", "-o", "/dev/null", "-H", f"Authorization: Bearer {token}",
                     service.url.rstrip("/") + path] if curl else None
            others = [("curl", fetch)] if fetch else []
            for label, program in programs + others:
                argv = program if isinstance(program, list) else [program, "collection", "list"]
                run_once(argv, env)
            samples = {label: ([], []) for label, _ in programs + others}
            for _ in range(runs):
                for label, program in programs + others:
                    argv = program if isinstance(program, list) else [program, "collection",
                                                                      "list"]
                    wall, cpu, code = run_once(argv, env)
                    if code != 0:
                        sys.exit(f"{label} {' '.join(argv)} exited with {code}")
                    samples[label][0].append(wall * 1000)
                    samples[label][1].append(cpu * 1000)
            rows += [(case, label, statistics.median(w), statistics.median(c))
                     for label, (w, c) in samples.items()]
            if with_callgrind:
                for label, program in programs:
                    counts[(label, shape, count)] = callgrind_instructions(
                        [program, "collection", "list"], env, work)
    if not curl:
        print("curl not found: scripts/install-deps --bench", file=sys.stderr)
    return rows, counts


def in_namespace():
    """Re-runs this script in a private mount namespace with the test CA installed, when root."""
    if os.environ.get(INSIDE) or os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    os.environ[INSIDE] = "1"
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__), *sys.argv[1:]])
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=31, help="runs of each program per case")
    parser.add_argument("--a", default=os.path.join(ROOT, "build", "release", "kelvast"),
                        help="the program under test (default: the release build)")
    parser.add_argument("--only", choices=("version", "run-request", "team-list", "lists"),
                        help="measure one case only")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count the instructions per listed request (valgrind)")
    parser.add_argument("b", nargs="?", help="a second program, measured alternately with A")
    args = parser.parse_args()
    for program in filter(None, (args.a, args.b)):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not an executable; build it first "
                     "(scripts/build-deps && cmake --preset release && "
                     "cmake --build --preset release --target kelvast)")
    in_namespace()

    programs = [("A", os.path.abspath(args.a))]
    if args.b:
        programs.append(("B", os.path.abspath(args.b)))
    work = tempfile.mkdtemp(prefix="kelvast-bench-")
    rows, counts = [], {}
    wanted = lambda case: args.only in (None, case)  # noqa: E731
    try:
        if wanted("version"):
            env = configure(work, "http://127.0.0.1:1/", "")
            rows += measure("version", programs + [("/bin/true", "/bin/true")], ["version"], env,
                            args.runs)

        if wanted("run-request"):
            target = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SmallJson)
            threading.Thread(target=target.serve_forever, daemon=True).start()
            with StandIn() as service:
                token = seed(service, f"http://127.0.0.1:{target.server_address[1]}/small")
                env = configure(work, service.url, token)
                rows += measure("run-request, small JSON over HTTP", programs,
                                ["collection", "run-request", "--name", "Small"], env, args.runs,
                                expected="Status: 200")
            target.shutdown()

        if wanted("lists"):
            list_rows, counts = measure_lists(programs, work, args.runs, args.callgrind)
            rows += list_rows

        if wanted("team-list") and os.environ.get(INSIDE):
            ca = make_ca(os.path.join(work, "ca"))
            scratch = os.path.join(work, "ns")
            os.makedirs(scratch)
            subprocess.run(["sh", "-c", INSTALL_CA, "sh", scratch, ca.ca_cert], check=True)
            with StandIn(tls=ca) as service:
                token = seed(service, "http://127.0.0.1:1/")
                env = configure(work, service.url, token)
                rows += measure("team list over HTTPS, system roots", programs, ["team", "list"],
                                env, args.runs, expected="Core")
        elif wanted("team-list"):
            print("team list over HTTPS skipped: it needs root and unshare", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{args.runs} runs of each, alternating; medians. A = {programs[0][1]}"
          + (f", B = {programs[1][1]}" if args.b else ""))
    print()
    print("| case | program | wall ms | CPU ms | A / this, wall | A / this, CPU |")
    print("|---|---|---|---|---|---|")
    measured_a = {case: (wall, cpu) for case, label, wall, cpu in rows if label == "A"}
    for case, label, wall, cpu in rows:
        a_wall, a_cpu = measured_a[case]
        ratio_cpu = f"{a_cpu / cpu:.2f}" if cpu > 0 else "-"
        print(f"| {case} | {label} | {wall:.1f} | {cpu:.1f} | {a_wall / wall:.2f} | {ratio_cpu} |")
    if counts:
        small, large = LIST_SIZES
        print()
        print("| requests | program | instructions, 10,000 | 100,000 | per request |")
        print("|---|---|---|---|---|")
        for shape in ("plain", "full"):
            for label, _ in programs:
                a, b = counts[(label, shape, small)], counts[(label, shape, large)]
                print(f"| {shape} | {label} | {a:,} | {b:,} | {(b - a) / (large - small):,.0f} |")

if __name__ == "__main__":
    main()
