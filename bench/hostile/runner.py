"""One run of one row: a fresh line of daemons, the idle baseline, the attack beside
the probes, the memory after, and what became of the daemons."""

import shutil
import time
import traceback

from hostile.context import Context
from hostile.line import Line
from hostile.memory import MIB, Watchdog, rss_kib

# Idle time between the links carrying chat and the baseline sample.
SETTLE = 1.0
# Time the last probes get to arrive after the attack.
PROBE_GRACE = 5.0
# Time between the attack's end (its connections closed) and the "after" sample.
AFTER = 2.0


def _mib(kib):
    return None if kib is None else round(kib / MIB, 1)


def run_once(row, workdir, cap_kib, keep=False):
    result = {"row": row.name, "notes": {}, "ends": {}}
    line = Line(workdir, cap_kib, n1_limits=row.n1_limits)
    try:
        try:
            line.start()
        except Exception as failure:  # noqa: BLE001 (reported in the table)
            result["error"] = f"set-up failed: {failure}"
            return result
        time.sleep(SETTLE)
        base = {d.name: rss_kib(d) for d in line.daemons[:2]}
        watchdog = Watchdog(line.daemons, cap_kib).start()
        ctx = Context(line)
        line.probes.start()
        started = time.monotonic()
        try:
            row.attack(ctx)
        except Exception:  # noqa: BLE001 (a failed attack is reported, the run goes on)
            result["error"] = traceback.format_exc(limit=3).strip().splitlines()[-1]
        finally:
            ctx.wait_checks()
            ctx.close_all()
        result["attack seconds"] = round(time.monotonic() - started, 1)
        result["probes"] = line.probes.stop(PROBE_GRACE)
        time.sleep(AFTER)
        after = {d.name: rss_kib(d) for d in line.daemons[:2]}
        watchdog.stop()
        for name in ("n1", "n2"):
            result[name] = {"base": _mib(base[name]), "hwm": _mib(watchdog.hwm[name]), "after": _mib(after[name])}
        result["killed"] = {name: _mib(rss) for name, rss in watchdog.killed.items()}
        result["join"] = ctx.join
        result["notes"] = ctx.notes
    finally:
        result["ends"] = line.stop()
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
    return result
