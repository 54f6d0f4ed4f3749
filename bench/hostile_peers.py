#!/usr/bin/python3
"""Hostile peers and clients against a line of three real daemons n1-n2-n3.

Each row attacks n1 (its neighbour is n2) on a fresh line, and reports the
resident memory of n1 and n2 (VmHWM during, VmRSS after, growth over the idle
baseline), the worst latency of honest probe messages written during the
attack (local on n1, n1 to n2, n3 to n2), and whether a JOIN on n2 is still
done within 2 s (the PONG to a PING sent right after the JOIN, since the
daemon answers a JOIN without a 366). A daemon whose resident memory passes the cap is killed and
its row says so; a row whose attack kills a daemon reports how it ended.

    bench/hostile_peers.py [VEYD] [--rows NAME ...] [--runs N] [--json FILE]

VEYD is the daemon binary (default build/release/veyd); `--list` names the rows.
Each row runs three times (the rows of about a minute twice, graph-cap once),
about 20 minutes in all. Everything listens on loopback addresses only and
stops by itself.
"""

import argparse
import json
import os
import resource
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
sys.path.insert(0, str(SOURCE_DIR / "bench"))

from hostile import attacks_latency, attacks_memory  # noqa: E402
from hostile.runner import run_once  # noqa: E402
from hostile.table import latency_table, memory_table  # noqa: E402

ROWS = attacks_memory.ROWS + attacks_latency.ROWS
# Resident memory at which the watchdog kills a daemon.
DEFAULT_CAP_MIB = 4096


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("veyd", nargs="?", default=str(SOURCE_DIR / "build" / "release" / "veyd"))
    parser.add_argument("--rows", nargs="+", metavar="NAME", help="rows to run (default: all)")
    parser.add_argument("--runs", type=int,
                        help="runs per row (default: 3; 2 for the rows of about a minute, 1 for graph-cap)")
    parser.add_argument("--cap-mib", type=int, default=DEFAULT_CAP_MIB, help="watchdog cap per daemon")
    parser.add_argument("--json", type=Path, help="write every run's raw results here")
    parser.add_argument("--workdir", type=Path, help="parent of the daemons' homes (default: a temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the daemons' homes and logs")
    parser.add_argument("--list", action="store_true", help="name the rows and stop")
    return parser.parse_args()


def main():
    args = arguments()
    if args.list:
        for row in ROWS:
            print(f"{row.name:<20} issue {row.issue}: {row.summary}")
            if row.expected:
                print(f"{'':<20} expected: {row.expected}")
        return 0
    chosen = ROWS
    if args.rows:
        known = {row.name: row for row in ROWS}
        unknown = [n for n in args.rows if n not in known]
        if unknown:
            print(f"unknown rows: {', '.join(unknown)} (see --list)", file=sys.stderr)
            return 2
        chosen = [known[n] for n in args.rows]
    veyd = Path(args.veyd).resolve()
    if not os.access(veyd, os.X_OK):
        print(f"no executable daemon at {veyd}", file=sys.stderr)
        return 2
    os.environ["VEYD_BINARY"] = str(veyd)
    # Thousands of attacking sockets live in this process.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    workroot = Path(tempfile.mkdtemp(prefix="hostile-", dir=args.workdir))
    results, raw = [], []
    began = time.monotonic()
    print(f"veyd: {veyd}; watchdog cap {args.cap_mib} MiB; work folder {workroot}", flush=True)
    for row in chosen:
        runs = []
        for i in range(args.runs or row.runs):
            t = time.monotonic()
            result = run_once(row, workroot / f"{row.name}-{i}", args.cap_mib * 1024, keep=args.keep)
            runs.append(result)
            raw.append(result)
            summary = ", ".join(f"{k}: {v}" for k, v in result.get("notes", {}).items())
            trouble = result.get("error") or result.get("ends") or ""
            print(f"  {row.name} run {i + 1}: {time.monotonic() - t:.0f} s {summary} {trouble}", flush=True)
        results.append((row, runs))
    if args.json:
        args.json.write_text(json.dumps(raw, indent=1, default=str))
    if not args.keep:
        try:
            workroot.rmdir()
        except OSError:
            pass
    print(f"\n{len(chosen)} rows in {(time.monotonic() - began) / 60:.1f} min; cells: median [min–max] "
          "of the runs; memory in MiB; latency in seconds (a lost probe counts until the end of its row)\n")
    for issue, table in ((16, memory_table), (17, latency_table)):
        picked = [(row, runs) for row, runs in results if row.issue == issue]
        if picked:
            print(f"### Issue {issue}\n")
            print(table(picked))
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
