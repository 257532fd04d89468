#!/usr/bin/env python3
"""Folder-run benchmark: `collection run` of 200 saved requests against a target on loopback that
answers each one after 50 ms, one at a time and ten at once. Prints the medians as Markdown.

    bench/collection_run.py [--runs N] [--requests N] [--delay-ms N] [PROGRAM]

PROGRAM is the program under test (default build/release/kelvast). For each form: the median
wall time of the whole command (the stand-in's request list and environment included), and what
that is beyond the ideal — for one at a time, the overhead per request beyond the target's delay;
for ten at once, the ratio to requests × delay ÷ 10. The target is a Python threaded server, whose
own cost per request (about a millisecond) counts as overhead here too; `--delay-ms 0` shows it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))

from standin import StandIn  # noqa: E402
from target import Target  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build/release/kelvast"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--delay-ms", type=int, default=50)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kelvast-bench-") as root, \
            StandIn() as service, Target() as target:
        user = service.add_user("bench@example.com", "pw")
        ws = service.add_workspace("Bench", user["id"])
        for i in range(args.requests):
            service.add_request(ws["_id"], name=f"R{i:03}", requestCollection="Bench",
                                url=target.url(f"/respond?delay={args.delay_ms}&body=r{i}"))
        config = os.path.join(root, "kelvast-cli")
        os.makedirs(config)
        with open(os.path.join(config, "config.json"), "w") as f:
            f.write('{"token": "%s", "apiBase": "%s", "lastWorkspaceId": "%s"}'
                    % (user["token"], service.url, ws["_id"]))
        env = dict(os.environ, KELVAST_CONFIG_HOME=root)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env.pop(name, None)

        def wall(*extra):
            start = time.perf_counter()
            r = subprocess.run([args.program, "collection", "run", "--path", "Bench", *extra],
                               env=env, capture_output=True, text=True)
            took = time.perf_counter() - start
            if r.returncode != 0:
                sys.exit(f"run failed ({r.returncode}): {r.stderr or r.stdout[-500:]}")
            return took

        forms = [("one at a time", ()), ("--jobs 10", ("--jobs", "10"))]
        times = {name: [] for name, _ in forms}
        wall()  # warm the caches
        for _ in range(args.runs):
            for name, extra in forms:   # interleaved, so that drift falls on both
                target.reset()
                times[name].append(wall(*extra))

    ideal_each = args.delay_ms / 1000
    print(f"{args.requests} requests, target delay {args.delay_ms} ms, "
          f"median of {args.runs} runs\n")
    print("| form | wall | beyond the ideal |")
    print("|---|---|---|")
    seq = statistics.median(times["one at a time"])
    print(f"| one at a time | {seq:.2f} s | "
          f"{(seq / args.requests - ideal_each) * 1000:.2f} ms per request |")
    par = statistics.median(times["--jobs 10"])
    ideal = args.requests * ideal_each / 10
    ratio = f"{par / ideal:.2f}× the ideal {ideal:.1f} s" if ideal > 0 else "—"
    print(f"| --jobs 10 | {par:.2f} s | {ratio} |")


if __name__ == "__main__":
    main()
