#!/usr/bin/env python3
"""A group of many members rotated in one update cycle through the real PAM stack,
against chpasswd setting as many passwords on the same copy of /etc, in the end-to-end
sandbox (tests/e2e/sandbox.py: private namespaces over a copy of /etc; run as root).

    group_rotation.py --agent PATH --admin PATH [--members N] [--rounds R]
                      [--profile strace|perf]

Each round the agent takes over an import file for the group and changes every
member's password (timed from the takeover line, "Loaded new configuration", to the
last "Changed password" line, by watching the log), and chpasswd sets one password
for every member (timed around the process). Rounds alternate which goes first.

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
TAKEOVER = "[INFO] Loaded new configuration from '%s'..." % sb.IMPORT_PATH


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


class LogWatch:
    """Follows the agent's log from its start; notes the monotonic time at which the
    takeover line and each change line were first seen."""

    def __init__(self):
        self.offset = 0
        self.partial = ""
        self.takeover = None
        self.changes = []
        self.failures = 0

    def poll(self):
        try:
            with open(sb.LOG_PATH) as f:
                f.seek(self.offset)
                data = f.read()
                self.offset = f.tell()
        except FileNotFoundError:
            return
        now = time.monotonic()
        lines = (self.partial + data).split("\n")
        self.partial = lines.pop()
        for line in lines:
            if line.endswith(TAKEOVER):
                self.takeover = now
            elif "[INFO] Changed password for user '" in line:
                self.changes.append(now)
            elif "[ERROR] Failed to change password for '" in line:
                self.failures += 1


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
        watch = LogWatch()
        write_import(args.admin, seed_base)
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            watch.poll()
            if len(watch.changes) + watch.failures >= args.members:
                break
            time.sleep(0.005)
        if profiler:
            profiler.send_signal(signal.SIGINT)
            print(profiler.communicate(timeout=120)[0])
            profiler = None
        if watch.failures or len(watch.changes) < args.members or watch.takeover is None:
            print("agent: %d changed, %d failed of %d" % (len(watch.changes), watch.failures,
                                                          args.members))
            return None
        agents.stop(pid)
        return watch.changes[-1] - watch.takeover
    finally:
        if profiler:
            profiler.kill()
            profiler.wait()
        agents.close()


def rotate_with_chpasswd(args):
    rng = random.Random(args.members)
    alphabet = string.ascii_letters + string.digits
    lines = "".join("%s:%s\n" % (member(i), "".join(rng.choice(alphabet) for _ in range(14)))
                    for i in range(args.members))
    start = time.monotonic()
    result = subprocess.run(["chpasswd"], input=lines, text=True, capture_output=True,
                            env=sb.agent_env(debug=False))
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        print("chpasswd failed (%d): %s" % (result.returncode, result.stderr.strip()))
        return None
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
            print("round %d %-8s %7.2f s  %7.1f passwords/s  (hash %s)"
                  % (r + 1, who, t, args.members / t, hash_scheme()), flush=True)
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
        def report(*extra):
            out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                  "-g", "none", "--percent-limit", "0.5", *extra],
                                 capture_output=True, text=True).stdout
            return "\n".join(line for line in out.splitlines()
                             if line.strip() and not line.startswith("#"))
        print("by library (the kernel's share is mostly page faults of the hash's memory):")
        print(report("--sort", "dso"))
        print("inside the agent's own code, by function:")
        print(report("--sort", "symbol", "--dsos", os.path.basename(args.agent)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
