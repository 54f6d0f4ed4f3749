"""The markdown tables of the results: one per issue, each cell the median of the runs
with [min–max] where the runs differ."""

import statistics

from hostile.probes import GOAL_SECONDS


def spread(values, fmt="{:.0f}"):
    values = [v for v in values if v is not None]
    if not values:
        return "–"
    low, mid, high = min(values), statistics.median(values), max(values)
    if fmt.format(low) == fmt.format(high):
        return fmt.format(mid)
    return f"{fmt.format(mid)} [{fmt.format(low)}–{fmt.format(high)}]"


def _memory(runs, name, key):
    """Peak or after of one daemon: "MiB (+growth over the idle baseline)"."""
    values = [r[name][key] for r in runs if name in r and r[name][key] is not None]
    growth = [r[name][key] - r[name]["base"] for r in runs
              if name in r and r[name][key] is not None and r[name]["base"] is not None]
    if not values:
        return "–"
    return f"{spread(values)} ({spread(growth, '{:+.0f}')})"


def _latency(runs, path):
    worst = [r["probes"][path][0] for r in runs if "probes" in r]
    lost = sum(r["probes"][path][1] for r in runs if "probes" in r)
    if not worst:
        return "–"
    cell = spread(worst, "{:.2f}")
    if lost:
        cell += f" ({lost} lost)"
    return cell


def _goal(runs, paths):
    """"yes" when every probe of `paths` arrived within the goal in every run."""
    worst = [r["probes"][p][0] for r in runs if "probes" in r for p in paths]
    lost = sum(r["probes"][p][1] for r in runs if "probes" in r for p in paths)
    if not worst:
        return "–"
    return "yes" if max(worst) <= GOAL_SECONDS and not lost else "no"


def _join(runs):
    times = [r["join"]["joined"] for r in runs if r.get("join")]
    failed = sum(1 for t in times if t is None or t > GOAL_SECONDS)
    if not times:
        return "–"
    ok = [t for t in times if t is not None]
    cell = "yes" if not failed else ("no" if failed == len(times) else f"{len(times) - failed}/{len(times)}")
    return f"{cell} ({spread(ok, '{:.2f}')} s)" if ok else cell


def _notes(row, runs):
    keys = []
    for r in runs:
        keys += [k for k in r.get("notes", {}) if k not in keys]
    parts = []
    for key in keys:
        values = [r["notes"][key] for r in runs if key in r.get("notes", {})]
        if all(isinstance(v, (int, float)) for v in values):
            fmt = "{:,.1f}" if any(isinstance(v, float) for v in values) else "{:,.0f}"
            parts.append(f"{key}: {spread(values, fmt)}")
        else:
            parts.append(f"{key}: {' / '.join(dict.fromkeys(str(v) for v in values))}")
    for r in runs:
        for name, rss in r.get("killed", {}).items():
            parts.append(f"**{name} stopped by the watchdog at {rss:.0f} MiB**")
        for name, end in r.get("ends", {}).items():
            if name not in r.get("killed", {}):
                parts.append(f"**{name} {end}**")
        if r.get("error"):
            parts.append(f"error: {r['error']}")
    if row.expected:
        parts.append(f"expected: {row.expected}")
    return "; ".join(dict.fromkeys(parts))


def _row(cells):
    return "| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |"


def memory_table(rows):
    """rows: [(Row, [result, ...])] of issue 16."""
    lines = [_row(["row", "runs", "n1 VmHWM MiB (+growth)", "n1 VmRSS after (+growth)",
                   "n2 VmHWM MiB (+growth)", "n2 VmRSS after (+growth)", "worst s n3→n2",
                   "worst s n1→n2", f"both within {GOAL_SECONDS:.0f} s", "notes"]),
             _row(["---"] * 10)]
    for row, runs in rows:
        lines.append(_row([row.name, str(len(runs)), _memory(runs, "n1", "hwm"), _memory(runs, "n1", "after"),
                           _memory(runs, "n2", "hwm"), _memory(runs, "n2", "after"),
                           _latency(runs, "n3→n2"), _latency(runs, "n1→n2"), _goal(runs, ["n3→n2", "n1→n2"]),
                           _notes(row, runs)]))
    return "\n".join(lines)


def latency_table(rows):
    """rows: [(Row, [result, ...])] of issue 17."""
    lines = [_row(["row", "runs", "worst s n1 local", "worst s n1→n2", "worst s n3→n2",
                   f"within {GOAL_SECONDS:.0f} s", "n1 VmHWM MiB (+growth)", "n2 VmHWM MiB (+growth)",
                   "JOIN on n2 done", "notes"]),
             _row(["---"] * 10)]
    for row, runs in rows:
        lines.append(_row([row.name, str(len(runs)), _latency(runs, "n1 local"), _latency(runs, "n1→n2"),
                           _latency(runs, "n3→n2"), _goal(runs, ["n1 local", "n1→n2"]),
                           _memory(runs, "n1", "hwm"), _memory(runs, "n2", "hwm"), _join(runs),
                           _notes(row, runs)]))
    return "\n".join(lines)
