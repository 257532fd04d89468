#!/usr/bin/env python3
"""Whole-command benchmark: the program started anew for every command, as a script or a CI job
starts it, against the stand-in service on loopback. Prints the medians as a Markdown table.

    bench/whole_command.py [--runs N] [--a PROGRAM] [--only CASE]... [--start-up] [--callgrind] [B_PROGRAM]
    bench/whole_command.py [--runs N] --windows A.exe [B.exe] [--dlls]

A is the program under test (default build/release/kelvast); B, when given, is measured in the
same run, alternately with A (A B A B ...), so that the machine's drift falls on both alike.
--only picks cases (version, run-request, team-list); --start-up adds, for each program, what
its start costs whatever the load: the instructions of one `version` counted by callgrind, the
relative relocations the loader applies, the shared libraries it loads and its size stripped.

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

With --windows the Windows programs run under Wine instead, in a prefix of their own with one
persistent wineserver started with setsid (without it every run would start Wine anew and every
ratio would read 1), each case measured as a ratio to the same program's own `version`, all of
them interleaved in one loop:

  version          the floor
  run-request      as above: the request list (one request), then a local run over plain HTTP
  collection list  the tree of a workspace holding 1,000 saved requests, over plain HTTP
  ... set          each of the two again with SSL_CERT_FILE and SSL_CERT_DIR naming the system's
                   bundle and folder, as on a machine that sets them for every program

--dlls prints, for each program, the DLLs a plain-HTTP `workspace list` loads beyond those
`version` loads (WINEDEBUG=+loaddll).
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

CASES = ["version", "run-request", "team-list", "lists"]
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


def start_up_costs(program):
    """Instructions of one `version` (callgrind), relocations, libraries and stripped size."""
    with tempfile.TemporaryDirectory() as scratch:
        counts = os.path.join(scratch, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={counts}",
                        program, "version"], check=True, capture_output=True)
        with open(counts) as f:
            instructions = next(int(line.split()[1]) for line in f if line.startswith("summary:"))
        stripped = os.path.join(scratch, "stripped")
        subprocess.run(["strip", "-o", stripped, program], check=True)
        size = os.path.getsize(stripped)
    dynamic = subprocess.run(["readelf", "-d", "-W", program], check=True, capture_output=True,
                             text=True).stdout
    relative = sum(int(line.split()[-1]) for line in dynamic.splitlines() if "(RELACOUNT)" in line)
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    return instructions, relative, needed, size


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


WINE = "/usr/lib/wine/wine64"  # /usr/bin/wine prints a hint about wine32 on every start
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def seed_big_workspace(service, owner_id, count=1000):
    """A workspace of `count` saved requests over ten collections, each in one of seven
    folders, with a header and a body: what `collection list` draws as a tree."""
    ws = service.add_workspace("Big", owner_id)
    for i in range(count):
        service.add_request(ws["_id"], name=f"Request {i:04d}", method="POST",
                            url=f"{{{{base}}}}/api/items/{i}?page=1",
                            requestCollection=f"Collection {i % 10}",
                            folderPath=[f"Folder {i % 7}"],
                            headers=[("Content-Type", "application/json")],
                            body='{"id": %d, "name": "item %d"}' % (i, i))
    return ws


def windows_config(work, name, base_url, token, workspace_id=""):
    """A configuration folder for the Windows program; returns the KELVAST_CONFIG_HOME value."""
    home = os.path.join(work, name)
    folder = os.path.join(home, "kelvast-cli")
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"token": token, "apiBase": base_url, "lastWorkspaceId": workspace_id,
                   "lastEnvironment": ""}, f, indent=2)
    return "Z:" + home.replace("/", "\\")


def start_wine(work):
    """A private prefix and one persistent wineserver for it, detached from this script's
    output (a server holding the pipes open stalls every run). Returns the base environment."""
    env = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
    env.update(WINE_ENV)
    env["WINEPREFIX"] = os.path.join(work, "wine")
    devnull = subprocess.DEVNULL
    subprocess.run(["setsid", "-f", "wineserver", "-p"], env=env, stdin=devnull, stdout=devnull,
                   stderr=devnull, check=True)
    subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=devnull, stdout=devnull,
                   stderr=devnull, check=True)
    return env, wineserver_of(env["WINEPREFIX"])


def wineserver_of(prefix):
    """The process id of the wineserver serving prefix: its CPU time is the program's too, as
    every system call Wine cannot make alone is a request to it."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    sys.exit(f"no wineserver found for {prefix}")


def cpu_seconds(pid):
    """The time a running process has spent on a CPU so far, to the nanosecond."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def loaded_dlls(program, args, env):
    """The DLLs a run loads, in order, as Wine's loader reports them."""
    r = subprocess.run([WINE, program, *args], env=dict(env, WINEDEBUG="+loaddll"),
                       capture_output=True, text=True, timeout=60)
    names = []
    for line in r.stderr.splitlines():
        if "Loaded L" in line and "system32" in line:
            name = line.split('"')[1].rsplit("\\", 1)[-1].lower()
            if name not in names:
                names.append(name)
    return names


def measure_windows(programs, runs, show_dlls):
    work = tempfile.mkdtemp(prefix="kelvast-bench-wine-")
    rows = []
    wine_env = None
    try:
        wine_env, server = start_wine(work)
        target = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SmallJson)
        threading.Thread(target=target.serve_forever, daemon=True).start()
        with StandIn() as service:
            token = seed(service, f"http://127.0.0.1:{target.server_address[1]}/small")
            bench = service.state.workspaces[0]
            big_ws = seed_big_workspace(service, bench["owner"])
            small_home = windows_config(work, "small", service.url, token, bench["_id"])
            big_home = windows_config(work, "big", service.url, token, big_ws["_id"])
            certificates = {"SSL_CERT_FILE": "/etc/ssl/certs/ca-certificates.crt",
                            "SSL_CERT_DIR": "/etc/ssl/certs"}
            small = {"KELVAST_CONFIG_HOME": small_home}
            big = {"KELVAST_CONFIG_HOME": big_home}
            run_small = ["collection", "run-request", "--name", "Small"]
            cases = [("version", ["version"], small, None)]
            for suffix, variables in (("", {}), (", SSL_CERT_FILE / _DIR set", certificates)):
                cases += [
                    ("run-request, small JSON over HTTP" + suffix, run_small,
                     dict(small, **variables), "Status: 200"),
                    ("collection list, 1,000 requests" + suffix, ["collection", "list"],
                     dict(big, **variables), "Request 0999"),
                ]
            # The same requests by curl on Linux, one process reusing its connection as the
            # program does: what the servers and the loopback take, beneath any client.
            auth = ["-H", f"Authorization: Bearer {token}"]
            lists = [f"{service.url}api/workspaces",
                     f"{service.url}api/requests?workspaceId="]
            floors = [
                ("curl: run-request's three requests",
                 ["curl", "-sf", *auth, lists[0], lists[1] + bench["_id"],
                  f"http://127.0.0.1:{target.server_address[1]}/small"]),
                ("curl: collection list's two requests",
                 ["curl", "-sf", *auth, lists[0], lists[1] + big_ws["_id"]]),
            ]
            curl = shutil.which("curl")
            if curl is None:
                print("the curl floors skipped: curl is missing (scripts/install-deps --bench)",
                      file=sys.stderr)
                floors = []
            floors = [(case, [curl, *argv[1:]]) for case, argv in floors]
            if show_dlls:
                for label, program in programs:
                    env = dict(wine_env, KELVAST_CONFIG_HOME=small_home)
                    floor = loaded_dlls(program, ["version"], env)
                    plain = loaded_dlls(program, ["workspace", "list"], env)
                    extra = [name for name in plain if name not in floor]
                    print(f"{label}: version loads {', '.join(floor)}")
                    print(f"{label}: a plain-HTTP workspace list loads besides: "
                          f"{', '.join(extra) or '(nothing)'}")
            for label, program in programs:
                for _, args, extra, expected in cases:
                    env = dict(wine_env, **extra)
                    if expected is not None:
                        check_output([WINE, program, *args], env, expected)
                    run_once([WINE, program, *args], env)  # warm the page cache
            samples = {(case, label): ([], []) for case, *_ in cases for label, _ in programs}
            for _ in range(runs):
                for case, args, extra, _ in cases:
                    for label, program in programs:
                        served = cpu_seconds(server)
                        wall, cpu, code = run_once([WINE, program, *args], dict(wine_env, **extra))
                        served = cpu_seconds(server) - served
                        if code != 0:
                            sys.exit(f"{label} {' '.join(args)} exited with {code}")
                        samples[(case, label)][0].append(wall * 1000)
                        samples[(case, label)][1].append((cpu + served) * 1000)
                for case, argv in floors:
                    wall, cpu, code = run_once(argv, wine_env)
                    if code != 0:
                        sys.exit(f"{' '.join(argv)} exited with {code}")
                    samples.setdefault((case, "curl"), ([], []))
                    samples[(case, "curl")][0].append(wall * 1000)
                    samples[(case, "curl")][1].append(cpu * 1000)
            for (case, label), (walls, cpus) in samples.items():
                rows.append((case, label, statistics.median(walls), statistics.median(cpus)))
        target.shutdown()
    finally:
        if wine_env is not None:
            subprocess.run(["wineserver", "-k"], env=wine_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)

    load = os.getloadavg()[0]
    print(f"Under Wine: {runs} runs of each, every case and program interleaved; medians; load "
          f"average {load:.1f} at the end. "
          + ", ".join(f"{label} = {program}" for label, program in programs))
    print()
    print("CPU: the program's (user + system) and its wineserver's.")
    print()
    print("| case | program | wall ms | wall / its own `version` | CPU ms | CPU / `version`'s |")
    print("|---|---|---|---|---|---|")
    floor = {label: (wall, cpu) for case, label, wall, cpu in rows if case == "version"}
    for case, label, wall, cpu in rows:
        if label not in floor:  # curl: its own figures only
            print(f"| {case} | {label} | {wall:.1f} | - | {cpu:.1f} | - |")
            continue
        print(f"| {case} | {label} | {wall:.1f} | {wall / floor[label][0]:.2f} | {cpu:.0f} | "
              f"{cpu / floor[label][1]:.2f} |")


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
    parser.add_argument("--only", action="append", choices=CASES,
                        help="run only this case (may be given more than once)")
    parser.add_argument("--start-up", action="store_true",
                        help="also count instructions, relocations, libraries and size")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count the instructions per listed request (valgrind)")
    parser.add_argument("b", nargs="?", help="a second program, measured alternately with A")
    parser.add_argument("--windows", nargs="+", metavar="EXE",
                        help="measure these Windows programs (one or two) under Wine instead")
    parser.add_argument("--dlls", action="store_true",
                        help="with --windows: list the DLLs a plain-HTTP command loads")
    args = parser.parse_args()
    if args.windows:
        if len(args.windows) > 2:
            sys.exit("--windows takes one or two programs")
        for program in args.windows:
            if not os.path.isfile(program):
                sys.exit(f"{program} is not a file; build it first (scripts/build-windows)")
        measure_windows([(label, os.path.abspath(program))
                         for label, program in zip("AB", args.windows)], args.runs, args.dlls)
        return
    cases = args.only or CASES
    for program in filter(None, (args.a, args.b)):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not an executable; build it first "
                     "(scripts/build-deps && cmake --preset release && "
                     "cmake --build --preset release --target kelvast)")
    if args.start_up:
        for tool in ("valgrind", "strip", "readelf"):
            if shutil.which(tool) is None:
                sys.exit(f"--start-up needs {tool}: run scripts/install-deps --bench")
    in_namespace()

    programs = [("A", os.path.abspath(args.a))]
    if args.b:
        programs.append(("B", os.path.abspath(args.b)))
    work = tempfile.mkdtemp(prefix="kelvast-bench-")
    rows, counts = [], {}
    try:
        env = configure(work, "http://127.0.0.1:1/", "")
        if "version" in cases:
            rows += measure("version", programs + [("/bin/true", "/bin/true")], ["version"], env,
                            args.runs)

        if "run-request" in cases:
            target = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SmallJson)
            threading.Thread(target=target.serve_forever, daemon=True).start()
            with StandIn() as service:
                token = seed(service, f"http://127.0.0.1:{target.server_address[1]}/small")
                env = configure(work, service.url, token)
                rows += measure("run-request, small JSON over HTTP", programs,
                                ["collection", "run-request", "--name", "Small"], env, args.runs,
                                expected="Status: 200")
            target.shutdown()

        if "lists" in cases:
            list_rows, counts = measure_lists(programs, work, args.runs, args.callgrind)
            rows += list_rows

        if "team-list" in cases and os.environ.get(INSIDE):
            ca = make_ca(os.path.join(work, "ca"))
            scratch = os.path.join(work, "ns")
            os.makedirs(scratch)
            subprocess.run(["sh", "-c", INSTALL_CA, "sh", scratch, ca.ca_cert], check=True)
            with StandIn(tls=ca) as service:
                token = seed(service, "http://127.0.0.1:1/")
                env = configure(work, service.url, token)
                rows += measure("team list over HTTPS, system roots", programs, ["team", "list"],
                                env, args.runs, expected="Core")
        elif "team-list" in cases:
            print("team list over HTTPS skipped: it needs root and unshare", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.start_up:
        print("| program | instructions of `version` | relative relocations | libraries loaded"
              " | stripped size |")
        print("|---|---|---|---|---|")
        for label, program in programs:
            instructions, relative, needed, size = start_up_costs(program)
            print(f"| {label} | {instructions:,} | {relative:,} | {', '.join(needed)} |"
                  f" {size:,} bytes |")
        print()

    print(f"{args.runs} runs of each, alternating; medians. A = {programs[0][1]}"
          + (f", B = {programs[1][1]}" if args.b else ""))
    print()
    print("| case | program | wall ms | CPU ms | A / this, wall | A / this, CPU |")
    print("|---|---|---|---|---|---|")
    measured_a = {case: (wall, cpu) for case, label, wall, cpu in rows if label == "A"}
    for case, label, wall, cpu in rows:
        a_wall, a_cpu = measured_a[case]
        ratio_cpu = f"{a_cpu / cpu:.2f}" if cpu > 0 else "-"
        print(f"| {case} | {label} | {wall:.2f} | {cpu:.2f} | {a_wall / wall:.2f} | {ratio_cpu} |")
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
