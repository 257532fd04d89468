#!/usr/bin/env bash
# Whole-command benchmark of `collection run-request --trace` on a large JSON response: the
# program run with and without --trace, its output into a pipe, plain and in colour
# (CLICOLOR_FORCE=1), under /usr/bin/time -v. Prints the peak resident memory of each against
# the body, the median wall times (from the start of the program to its exit, /usr/bin/time
# included) and CPU times (user + system) and the trace's throughput: body bytes / (traced wall -
# untraced wall), and the same by CPU time. With --callgrind, also the instructions per body byte that the trace adds:
# (traced - untraced instructions under valgrind --tool=callgrind) / body bytes.
#
#   bench/trace_memory.sh [--runs N] [--callgrind] [--bin PROGRAM] [SIZE_MB]   (default 5 runs, 100 MB)
#
# Builds the release preset (unless --bin names a program), starts the stand-in and a target
# server on loopback that serves a generated JSON array of records of about SIZE_MB megabytes.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
callgrind=0
bin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --callgrind) callgrind=1; shift ;;
    --bin) bin=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
size_mb=${1:-100}

if [ -z "$bin" ]; then
  scripts/install-deps
  cmake --preset release >/dev/null
  cmake --build --preset release --target kelvast >/dev/null
  bin="$PWD/build/release/kelvast"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/body.json" "$size_mb" <<'PY'
import json, sys
path, size = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
with open(path, "w") as f:
    f.write("[")
    i = 0
    written = 1
    while written < size:
        rec = json.dumps({"id": i, "name": f"user {i}", "email": f"user{i}@example.com",
                          "token": "t" * 24, "score": i * 1.25, "active": i % 2 == 0,
                          "tags": ["a", "b", "<c>"], "profile": {"city": "Zürich",
                                                                 "password": "p" * 12}})
        f.write(("," if i else "") + rec)
        written += len(rec) + 1
        i += 1
    f.write("]")
PY
body_bytes=$(stat -c %s "$work/body.json")

python3 - "$work/body.json" "$work/target.port" <<'PY' &
import http.server, sys
body = open(sys.argv[1], "rb").read()
class Big(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Big)
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids+=($!)

python3 - "$work" <<'PY' &
import os, signal, sys, time
sys.path.insert(0, "tests/service")
from standin import StandIn
work = sys.argv[1]
while not os.path.exists(os.path.join(work, "target.port")) or \
        not open(os.path.join(work, "target.port")).read():
    time.sleep(0.05)
port = open(os.path.join(work, "target.port")).read()
service = StandIn().start()
user = service.add_user("bench@example.com", "pw", "bench-token")
ws = service.add_workspace("Bench", user["id"])
service.add_request(ws["_id"], name="Big", url=f"http://127.0.0.1:{port}/big", method="GET")
with open(os.path.join(work, "standin.url"), "w") as f:
    f.write(service.url)
signal.sigwait([signal.SIGTERM, signal.SIGINT])
PY
pids+=($!)
for _ in $(seq 200); do [ -s "$work/standin.url" ] && break; sleep 0.1; done

export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/kelvast-cli"
printf '{\n  "token": "bench-token",\n  "apiBase": "%s",\n  "lastWorkspaceId": "",\n  "lastEnvironment": ""\n}' \
  "$(cat "$work/standin.url")" >"$XDG_CONFIG_HOME/kelvast-cli/config.json"

python3 - "$bin" "$work" "$body_bytes" "$runs" "$callgrind" <<'PY'
import os, re, statistics, subprocess, sys, time
bin, work, body, runs, callgrind = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
command = [bin, "collection", "run-request", "--name", "Big"]

def run(trace, colour, tool=None):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    env.pop("CLICOLOR_FORCE", None)
    if colour:
        env["CLICOLOR_FORCE"] = "1"
    timing = os.path.join(work, "time.txt")
    out = os.path.join(work, "out.txt")
    prefix = tool or ["/usr/bin/time", "-v", "-o", timing]
    # The output goes into a pipe, read by cat.
    with open(out, "wb") as sink:
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=sink)
        start = time.perf_counter()
        p = subprocess.run(prefix + command + (["--trace"] if trace else []), env=env,
                           stdout=cat.stdin, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        cat.stdin.close()
        cat.wait()
    if p.returncode != 0:
        sys.exit(p.stderr.decode(errors="replace"))
    if tool:
        return None
    text = open(timing).read()
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) * 1024
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([\d.]+)", text).group(1))
              for kind in ("User", "System"))
    size = os.path.getsize(out)
    if trace:
        shown = re.sub(rb"\x1b\[[0-9;]*m", b"", open(out, "rb").read())
        if b'"password": "***"' not in shown:
            sys.exit("trace not masked")
    return peak, wall, size, cpu

print(f"body {body / 2**20:.1f} MiB, {runs} runs of each, alternating, medians")
print()
print("| output | untraced peak | traced peak | untraced wall (CPU) | traced wall (CPU) | trace written | throughput (by CPU) |")
print("|---|---|---|---|---|---|---|")
for colour in (False, True):
    results = {False: [], True: []}
    for _ in range(runs):
        for trace in (False, True):
            results[trace].append(run(trace, colour))
    peak = {t: max(r[0] for r in results[t]) for t in results}
    wall = {t: statistics.median(r[1] for r in results[t]) for t in results}
    cpu = {t: statistics.median(r[3] for r in results[t]) for t in results}
    written = results[True][0][2]
    rate = body / (wall[True] - wall[False]) / 1e6 if wall[True] > wall[False] else float("inf")
    cpuRate = body / (cpu[True] - cpu[False]) / 1e6 if cpu[True] > cpu[False] else float("inf")
    print(f"| {'CLICOLOR_FORCE=1' if colour else 'plain'} "
          f"| {peak[False] / body:.2f}x ({peak[False] / 2**20:.1f} MiB) "
          f"| {peak[True] / body:.2f}x ({peak[True] / 2**20:.1f} MiB) "
          f"| {wall[False] * 1000:.0f} ms ({cpu[False] * 1000:.0f}) "
          f"| {wall[True] * 1000:.0f} ms ({cpu[True] * 1000:.0f}) "
          f"| {written / 2**20:.1f} MiB | {rate:.0f} MB/s ({cpuRate:.0f}) |")

if callgrind:
    print()
    for colour in (False, True):
        counts = {}
        for trace in (False, True):
            log = os.path.join(work, "callgrind.out")
            run(trace, colour, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={log}"])
            total = 0
            for line in open(log):
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
            counts[trace] = total
            os.remove(log)
        print(f"{'CLICOLOR_FORCE=1' if colour else 'plain'}: "
              f"{(counts[True] - counts[False]) / body:.1f} instructions per body byte "
              f"(untraced {counts[False] / 1e6:.0f} M, traced {counts[True] / 1e6:.0f} M)")
PY
