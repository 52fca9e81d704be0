#!/usr/bin/env python3
"""A group of many members rotated in one update cycle through the real PAM stack,
against chpasswd setting as many passwords on the same copy of /etc, in the end-to-end
sandbox (tests/e2e/sandbox.py: private namespaces over a copy of /etc; run as root).

    group_rotation.py --agent PATH --admin PATH [--members N] [--rounds R]
                      [--profile strace|perf]

Each round the agent takes over an import file for the group and changes every
member's password (timed from the takeover, when it writes its configuration file
right after the "Loaded new configuration" line, to the last "Changed password" line,
by the files' modification times), and chpasswd sets one password for every member
(timed around the process). Rounds alternate which goes first. CPU time is the
daemon's (from /proc) or chpasswd's (from wait4).

--profile runs one more agent rotation under `strace -c -f` (system calls by count
and time) or `perf record` (where the CPU time goes, by function), and prints it.

Exits 0 when every rotation changed every member, 1 otherwise, 77 when the sandbox
cannot be made.
"""

import argparse
import os
import random
import shutil
import signal
import statistics
import string
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import sandbox as sb  # noqa: E402

GROUP = "mgrotation"


def member(i):
    return "mgr%04d" % i


def add_members(n):
    """Appends n accounts and the group straight to the copies of the files: useradd
    would take minutes for a thousand. Every account starts with a locked password."""
    first_id = 62000
    with open("/etc/passwd", "a") as f:
        for i in range(n):
            f.write("%s:x:%d:%d::/nonexistent:/usr/sbin/nologin\n"
                    % (member(i), first_id + i, first_id))
    with open("/etc/shadow", "a") as f:
        for i in range(n):
            f.write("%s:!:20000:0:99999:7:::\n" % member(i))
    with open("/etc/group", "a") as f:
        f.write("%s:x:%d:%s\n" % (GROUP, first_id, ",".join(member(i) for i in range(n))))


def rotation_status(members):
    """(done, changed, failed, end): whether every member has its line, the counts, and
    the log's modification time in ns when its last line is the last member's line.

    Read rarely and timed by file times: a poller waking every few milliseconds would
    preempt the hashing on a 2-core machine and slow down the side it watches."""
    try:
        st = os.stat(sb.LOG_PATH)
        with open(sb.LOG_PATH, "rb") as f:
            text = f.read(st.st_size).decode("utf-8", "replace")
    except FileNotFoundError:
        return False, 0, 0, None
    lines = text.splitlines()
    changed = sum("[INFO] Changed password for user '" in x for x in lines)
    failed = sum("[ERROR] Failed to change password for '" in x for x in lines)
    done = changed + failed >= members
    last_is_member = bool(lines) and ("Changed password for user" in lines[-1]
                                      or "Failed to change password for" in lines[-1])
    return done, changed, failed, st.st_mtime_ns if done and last_is_member else None


def cpu_seconds(pid):
    """utime + stime of a process (and its reaped children, which it has none)."""
    stat = sb.read_text("/proc/%d/stat" % pid)
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_import(admin, seed_base):
    sb.admin(admin, "import-file", "--group", GROUP, "--seed-base", seed_base,
             "--url", "http://127.0.0.1:9/register", "--interval", "1", "--output",
             sb.IMPORT_PATH)


def rotate_with_agent(args, seed_base, attach=None):
    """One takeover and update cycle; returns seconds from takeover to the last change,
    or None. `attach(pid)` gives a profiler's command, attached to the daemon before the
    import file is written and interrupted once the last change is logged."""
    sb.reset_state()
    agents = sb.Agents(args.agent)
    profiler = None
    try:
        rc, pid = agents.start(sb.agent_env(debug=False))
        if rc != 0 or not pid:
            print("the daemon did not start (exit status %s)" % rc)
            return None
        if attach:
            profiler = subprocess.Popen(attach(pid), stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
            time.sleep(1)  # let it attach
        cpu_before = cpu_seconds(pid)
        write_import(args.admin, seed_base)
        deadline = time.monotonic() + args.timeout
        done = False
        while not done and time.monotonic() < deadline:
            time.sleep(0.25)
            done, changed, failed, end_ns = rotation_status(args.members)
        if profiler:
            profiler.send_signal(signal.SIGINT)
            print(profiler.communicate(timeout=120)[0])
            profiler = None
        if failed or changed < args.members:
            print("agent: %d changed, %d failed of %d" % (changed, failed, args.members))
            return None
        if end_ns is None:
            print("agent: another line followed the last change before it was seen")
            return None
        # The takeover writes the configuration file right after its log line.
        start_ns = os.stat(sb.CONFIG_PATH).st_mtime_ns
        args.last_cpu = cpu_seconds(pid) - cpu_before
        agents.stop(pid)
        return (end_ns - start_ns) / 1e9
    finally:
        if profiler:
            profiler.kill()
            profiler.wait()
        agents.close()


def rotate_with_chpasswd(args, wrap=()):
    rng = random.Random(args.members)
    alphabet = string.ascii_letters + string.digits
    lines = "".join("%s:%s\n" % (member(i), "".join(rng.choice(alphabet) for _ in range(14)))
                    for i in range(args.members))
    start = time.monotonic()
    proc = subprocess.Popen([*wrap, "chpasswd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, env=sb.agent_env(debug=False))
    proc.stdin.write(lines)
    proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        print("chpasswd failed (%d): %s" % (proc.returncode, proc.stderr.read().strip()))
        return None
    args.last_cpu = usage.ru_utime + usage.ru_stime
    return elapsed


def hash_scheme():
    """The scheme of the first member's stored hash, e.g. "$y$" for yescrypt."""
    stored = sb.shadow_hash(member(0))
    return stored[:stored.index("$", 1) + 1] if stored.startswith("$") else stored[:2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--admin", required=True)
    parser.add_argument("--members", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=900, help="seconds per rotation")
    parser.add_argument("--profile", choices=["strace", "perf"])
    args = parser.parse_args()
    args.agent, args.admin = os.path.abspath(args.agent), os.path.abspath(args.admin)

    rc = sb.enter([os.path.abspath(__file__)] + sys.argv[1:])
    if rc is not None:
        return rc
    sb.setup()
    add_members(args.members)

    agent_times, chpasswd_times = [], []
    ok = True
    for r in range(args.rounds):
        order = ["agent", "chpasswd"] if r % 2 == 0 else ["chpasswd", "agent"]
        for who in order:
            if who == "agent":
                t = rotate_with_agent(args, "rotation seed base %d" % r)
                times = agent_times
            else:
                t = rotate_with_chpasswd(args)
                times = chpasswd_times
            if t is None:
                ok = False
                continue
            times.append(t)
            print("round %d %-8s %7.2f s  %7.1f passwords/s  CPU %6.2f s  (hash %s)"
                  % (r + 1, who, t, args.members / t, args.last_cpu, hash_scheme()), flush=True)
    if agent_times and chpasswd_times:
        a, c = statistics.median(agent_times), statistics.median(chpasswd_times)
        print("median over %d rounds, %d members: agent %.1f passwords/s, chpasswd %.1f "
              "passwords/s, agent/chpasswd %.3f"
              % (args.rounds, args.members, args.members / a, args.members / c, c / a))

    if args.profile and not shutil.which(args.profile):
        print("--profile %s: %s is not installed" % (args.profile, args.profile))
        ok = False
    elif args.profile == "strace":
        print("---- system calls of one agent rotation (strace -c -f) ----", flush=True)
        rotate_with_agent(args, "profile seed base",
                          lambda pid: ["strace", "-c", "-f", "-p", str(pid)])
    elif args.profile == "perf":
        data = os.path.join(os.environ[sb.INNER_ENV], "perf.data")
        print("---- CPU profile of one agent rotation (perf, cpu-clock) ----", flush=True)
        rotate_with_agent(args, "profile seed base",
                          lambda pid: ["perf", "record", "-q", "-e", "cpu-clock", "-F", "1000",
                                       "-g", "-o", data, "-p", str(pid)])
        def report(path, *extra):
            out = subprocess.run(["perf", "report", "-i", path, "--stdio", "--no-children",
                                  "-g", "none", "--percent-limit", "0.5", *extra],
                                 capture_output=True, text=True).stdout
            return "\n".join(line for line in out.splitlines()
                             if line.strip() and not line.startswith("#"))
        print("by library (the kernel's share is mostly page faults of the hash's memory):")
        print(report(data, "--sort", "dso"))
        print("inside the agent's own code, by function:")
        print(report(data, "--sort", "symbol", "--dsos", os.path.basename(args.agent)))
        peer = os.path.join(os.environ[sb.INNER_ENV], "perf-chpasswd.data")
        rotate_with_chpasswd(args, ["perf", "record", "-q", "-e", "cpu-clock", "-F", "1000",
                                    "-o", peer, "--"])
        print("---- CPU profile of chpasswd setting as many passwords, by library ----")
        print(report(peer, "--sort", "dso"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
