#!/usr/bin/env python3
"""The configured daemon's footprint, sampled from /proc, in the end-to-end sandbox
(tests/e2e/sandbox.py: private namespaces over a copy of /etc; run as root).

    footprint.py --agent PATH --admin PATH [--duration S] [--days N] [--days-duration S]
                 [--interval S] [--breakdown]

Run 1 (wall clock): the agent takes over an import file for one account, changes its
password through the real PAM stack, registers with a loopback server, and is then
sampled once a second for --duration seconds: resident memory (steady and peak),
threads, descriptors and CPU time.

Run 2 (simulated days, skipped with --days 0): the same under libfaketime with the
clock running fast enough to pass --days days in --days-duration seconds; the resident
memory right after each day's password change gives day 1 against the last day.

--breakdown prints where the resident memory of run 1 sits, by mapping (binary, each
library, heap, stacks, other anonymous memory), from /proc/PID/smaps.

Exits 0 when both runs completed, 1 when the daemon did not behave, 77 when the sandbox
cannot be made.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import sandbox as sb  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
USER = "mgfootprint"
SEED_BASE = "footprint seed base"


def status_kib(pid, field):
    for line in sb.read_text("/proc/%d/status" % pid).splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return None


def sample(pid):
    """One look at the daemon, or None once it has gone."""
    try:
        stat = sb.read_text("/proc/%d/stat" % pid)
        fields = stat[stat.rindex(")") + 2:].split()
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except (ValueError, FileNotFoundError, ProcessLookupError):
        return None
    rss = status_kib(pid, "VmRSS")
    if rss is None:
        return None
    return {
        "t": time.monotonic(),
        "rss": rss,
        "hwm": status_kib(pid, "VmHWM"),
        "threads": status_kib(pid, "Threads"),
        "fds": fds,
        # utime and stime, fields 14 and 15 of stat (11 and 12 after the name).
        "cpu": (int(fields[11]) + int(fields[12])) / CLOCK_TICKS,
    }


def changed_count():
    line = "[INFO] Changed password for user '%s'." % USER
    return sum(1 for x in sb.log_lines() if x.endswith(line))


def write_import(admin, server, interval):
    sb.admin(admin, "import-file", "--user", USER, "--seed-base", SEED_BASE,
             "--url", server.url(), "--interval", str(interval), "--output", sb.IMPORT_PATH)


def breakdown(pid):
    """(resident KiB, private dirty KiB, name) by mapping name, largest first, from smaps."""
    sizes = {}
    name = None
    for line in sb.read_text("/proc/%d/smaps" % pid).splitlines():
        head = line.split()
        if head and "-" in head[0] and ":" not in head[0]:
            name = head[5] if len(head) > 5 else None
            if name is None:
                # Anonymous memory, told apart by the size of its mapping: thread
                # stacks (8 MiB), malloc arenas (up to 64 MiB), small ones.
                start, end = (int(x, 16) for x in head[0].split("-"))
                name = "[anonymous, %d KiB mapping]" % ((end - start) // 1024)
            elif name.startswith("/"):
                name = os.path.basename(name)
            sizes.setdefault(name, [0, 0])
        elif name is not None and head and head[0] in ("Rss:", "Private_Dirty:"):
            sizes[name][0 if head[0] == "Rss:" else 1] += int(head[1])
    return sorted(((r, d, n) for n, (r, d) in sizes.items() if r), reverse=True)


def smaps_rollup(pid):
    """The KiB figures of /proc/PID/smaps_rollup by name."""
    out = {}
    for line in sb.read_text("/proc/%d/smaps_rollup" % pid).splitlines():
        head = line.split()
        if len(head) == 3 and head[2] == "kB":
            out[head[0].rstrip(":")] = int(head[1])
    return out


def summarize(samples, skip):
    """Steady figures over the samples after the first `skip` seconds."""
    steady = [s for s in samples if s["t"] - samples[0]["t"] >= skip] or samples
    rss = [s["rss"] for s in steady]
    return {
        "rss_median": statistics.median(rss),
        "rss_min": min(rss),
        "rss_max": max(rss),
        "rss_first": rss[0],
        "rss_last": rss[-1],
        "peak": max(s["hwm"] for s in samples),
        "threads": sorted({s["threads"] for s in steady}),
        "fds": sorted({s["fds"] for s in steady}),
        "cpu": steady[-1]["cpu"] - steady[0]["cpu"],
        "span": steady[-1]["t"] - steady[0]["t"],
    }


def run_wall_clock(args, agents, server):
    write_import(args.admin, server, args.interval)
    rc, pid = agents.start(sb.agent_env(debug=False))
    if rc != 0 or not pid:
        print("the daemon did not start (exit status %s)" % rc)
        return False
    if not sb.wait_until(lambda: changed_count() >= 1, 30):
        print("no password change within 30 s:\n" + sb.read_text(sb.LOG_PATH))
        return False
    sb.wait_until(lambda: server.recorded(), 15)
    samples = []
    deadline = time.monotonic() + args.duration
    while time.monotonic() < deadline:
        s = sample(pid)
        if s is None:
            print("the daemon ended during the run")
            return False
        samples.append(s)
        time.sleep(1)
    parts = breakdown(pid) if args.breakdown else []
    rollup = smaps_rollup(pid)
    agents.stop(pid)

    # The first interval after the change still settles (the registration child).
    f = summarize(samples, min(2 * args.interval, args.duration / 4))
    print("run 1: %d s on the wall clock, %d s check interval, %d samples"
          % (round(samples[-1]["t"] - samples[0]["t"]), args.interval, len(samples)))
    print("  resident, steady   median %d KiB (min %d, max %d; first %d, last %d: %+d KiB)"
          % (f["rss_median"], f["rss_min"], f["rss_max"], f["rss_first"], f["rss_last"],
             f["rss_last"] - f["rss_first"]))
    print("  resident, peak     %d KiB (VmHWM: the PAM password change at takeover)" % f["peak"])
    print("  at the end         proportional %d KiB, private %d KiB (shared library pages"
          " count in full in resident memory)" % (rollup.get("Pss", 0),
                                                   rollup.get("Private_Clean", 0)
                                                   + rollup.get("Private_Dirty", 0)))
    print("  threads            %s" % ", ".join(map(str, f["threads"])))
    print("  descriptors        %s" % ", ".join(map(str, f["fds"])))
    print("  CPU time           %.2f s over %d s (%.3f %%)"
          % (f["cpu"], f["span"], 100.0 * f["cpu"] / max(f["span"], 1)))
    if parts:
        print("  where the resident memory sits (smaps: resident, of it private dirty):")
        for rss, dirty, name in parts:
            print("    %6d KiB %6d KiB  %s" % (rss, dirty, name))
        print("    %6d KiB %6d KiB  in all" % (sum(p[0] for p in parts), sum(p[1] for p in parts)))
    return True


def run_simulated_days(args, agents, server):
    speed = args.days * 86400.0 / args.days_duration
    write_import(args.admin, server, args.interval)
    env = sb.agent_env(debug=False, extra=sb.faketime_env("2026-03-01 00:00:00"))
    env["FAKETIME"] += " x%g" % speed
    rc, pid = agents.start(env)
    if rc != 0 or not pid:
        print("the daemon did not start under libfaketime (exit status %s)" % rc)
        return False
    per_day = []  # resident KiB after each day's change
    seen = 0
    deadline = time.monotonic() + args.days_duration * 1.5 + 30
    first = None
    while seen < args.days and time.monotonic() < deadline:
        n = changed_count()
        s = sample(pid)
        if s is None:
            print("the daemon ended during the simulated days")
            return False
        if first is None and n >= 1:
            first = s
        if n > seen:
            # Let the change settle (the PAM child memory is the daemon's own).
            time.sleep(0.2)
            s = sample(pid) or s
            per_day.extend([s] * (n - seen))
            seen = n
        time.sleep(0.1)
    last = sample(pid)
    agents.stop(pid)
    if len(per_day) < 2:
        print("fewer than two daily changes under libfaketime (%d)" % len(per_day))
        return False
    print("run 2: %d simulated days in %d s (clock x%g), %d s check interval"
          % (len(per_day), args.days_duration, speed, args.interval))
    print("  resident after the change of day 1   %d KiB" % per_day[0]["rss"])
    print("  resident after the change of day %-3d %d KiB (%+d KiB)"
          % (len(per_day), per_day[-1]["rss"], per_day[-1]["rss"] - per_day[0]["rss"]))
    print("  resident, smallest / largest day     %d / %d KiB"
          % (min(s["rss"] for s in per_day), max(s["rss"] for s in per_day)))
    steps = ["day %d: %d" % (i + 1, s["rss"]) for i, s in enumerate(per_day)
             if i == 0 or s["rss"] != per_day[i - 1]["rss"]]
    print("  resident KiB where it changed        " + ", ".join(steps))
    print("  CPU time per daily change            %.2f s"
          % ((per_day[-1]["cpu"] - per_day[0]["cpu"]) / max(len(per_day) - 1, 1)))
    print("  threads %d, descriptors %d at the end; CPU time %.2f s"
          % (last["threads"], last["fds"], last["cpu"]))
    return len(per_day) >= args.days


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--admin", required=True)
    parser.add_argument("--duration", type=float, default=600, help="run 1, seconds")
    parser.add_argument("--days", type=int, default=30, help="run 2, simulated days (0: skip)")
    parser.add_argument("--days-duration", type=float, default=300, help="run 2, seconds")
    parser.add_argument("--interval", type=int, default=5, help="the agent's check interval")
    parser.add_argument("--breakdown", action="store_true")
    args = parser.parse_args()
    args.agent, args.admin = os.path.abspath(args.agent), os.path.abspath(args.admin)

    rc = sb.enter([os.path.abspath(__file__)] + sys.argv[1:])
    if rc is not None:
        return rc
    sb.setup()
    sb.add_user(USER)
    server = sb.LoopbackServer()
    ok = True
    try:
        for run in ([run_wall_clock] + ([run_simulated_days] if args.days > 0 else [])):
            sb.reset_state()
            agents = sb.Agents(args.agent)
            try:
                ok = run(args, agents, server) and ok
            finally:
                agents.close()
    finally:
        server.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
