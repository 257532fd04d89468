#!/usr/bin/env bash
# Whole-command memory benchmark: `collection run-request --trace` of a large JSON response,
# measured with /usr/bin/time -v. Prints the body size, the peak resident memory and their ratio.
#
#   bench/trace_memory.sh [SIZE_MB]        (default 100)
#
# Builds the release preset, starts the stand-in and a target server on loopback that serves a
# generated JSON array of records of about SIZE_MB megabytes.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-100}

scripts/install-deps
cmake --preset release >/dev/null
cmake --build --preset release --target kelvast >/dev/null
bin="$PWD/build/release/kelvast"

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

/usr/bin/time -v "$bin" collection run-request --name Big --trace >"$work/trace.out" 2>"$work/time.txt" || {
  cat "$work/time.txt"; exit 1; }
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
trace_bytes=$(stat -c %s "$work/trace.out")
grep -q '"password": "\*\*\*"' "$work/trace.out" || { echo "trace not masked"; exit 1; }
python3 - "$body_bytes" "$peak_kb" "$trace_bytes" "$elapsed" <<'PY'
import sys
body, peak_kb, trace, elapsed = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
peak = peak_kb * 1024
print(f"body {body / 2**20:.1f} MiB, trace {trace / 2**20:.1f} MiB, "
      f"peak RSS {peak / 2**20:.1f} MiB = {peak / body:.2f}x the body, wall {elapsed}")
PY
