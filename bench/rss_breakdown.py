#!/usr/bin/python3
"""Where a running process's resident memory is: /proc/PID/smaps summed by mapping.

Groups: each shared library and the executable (file-backed pages, split into code,
read-only data and written data), the main heap, thread stacks, and anonymous
mappings by size (large ones are single allocations that malloc placed in a
mapping of their own; the arenas of worker threads are 64 MiB reservations of
which only the touched part is resident).

    bench/rss_breakdown.py PID [PID ...]
"""

import argparse
import re
from collections import defaultdict
from pathlib import Path

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
# An anonymous mapping at least this large holds one allocation (glibc's mmap threshold).
SINGLE_ALLOCATION_KIB = 128
# glibc places the heaps of its per-thread arenas at multiples of their 64 MiB maximum.
ARENA_ALIGNMENT = 64 * 1024 * 1024


def mappings(pid):
    found = []
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        header = HEADER.match(line)
        if header:
            start, end = int(header.group(1), 16), int(header.group(2), 16)
            found.append({"start": start, "size": (end - start) // 1024, "perms": header.group(3),
                          "name": header.group(4), "rss": 0})
        elif found and line.startswith("Rss:"):
            found[-1]["rss"] = int(line.split()[1])
    return found


def group(mapping):
    name, perms = mapping["name"], mapping["perms"]
    if name == "[heap]":
        return "heap (main arena)"
    if name == "[stack]":
        return "main thread stack"
    if name.startswith("/"):
        kind = "code" if "x" in perms else "written data" if "w" in perms else "read-only data"
        return f"{Path(name).name}: {kind}"
    if name:
        return name
    if mapping["size"] == 8192 and "w" in perms:
        return "thread stacks (8 MiB each)"
    if mapping["start"] % ARENA_ALIGNMENT == 0 or "w" not in perms:
        return "malloc arenas of threads (touched part; guard and reserve have none)"
    if mapping["size"] >= SINGLE_ALLOCATION_KIB and mapping["rss"] * 10 >= mapping["size"] * 9:
        return f"anonymous {mapping['size']} KiB (one allocation, fully touched)"
    return "anonymous, other"


def report(pid):
    totals = defaultdict(lambda: [0, 0])
    for m in mappings(pid):
        entry = totals[group(m)]
        entry[0] += m["rss"]
        entry[1] += 1
    whole = sum(rss for rss, _ in totals.values())
    print(f"\nPID {pid}: {whole / 1024:.1f} MiB resident")
    print("| what | resident KiB | share | mappings |\n|---|---|---|---|")
    for name, (rss, count) in sorted(totals.items(), key=lambda kv: -kv[1][0]):
        if rss:
            print(f"| {name} | {rss} | {rss * 100 / whole:.1f}% | {count} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pids", nargs="+", type=int)
    for pid in parser.parse_args().pids:
        report(pid)


if __name__ == "__main__":
    main()
