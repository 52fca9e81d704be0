#!/usr/bin/env python3
"""A stand-in for the service manager: PID 1 of its own PID and mount namespaces, it
starts a service's ExecStart the way systemd starts a Type=forking service, never
booting anything.

    unit_init.py JSON

JSON holds "argv" (the ExecStart command, already split), "pid_file",
"read_write_paths" (the ReadWritePaths of ProtectSystem=strict: every other mount
turns read-only, as for the service), "private_tmp", "capabilities" (the
CapabilityBoundingSet, names as "CAP_CHOWN") and "no_new_privileges".

It reports on standard output, one JSON object a line:
  {"event": "started", "start_status": N, "main_pid": P or null, ...}
after the start command has ended and the PID file names a live process (or after
5 seconds without one); then it waits for a line "stop" on standard input, sends
SIGTERM to the main process as systemctl stop does, and reports
  {"event": "stopped", "exit_status": N or null}
where a death by a signal reads -signal. As PID 1 it inherits the detached daemon
and so reads its exit status, as systemd does.
"""

import json
import os
import signal
import subprocess
import sys
import time

import sandbox as sb


def mount_points():
    points = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            mp = line.split()[4]
            # mountinfo escapes blanks, tabs, newlines and backslashes in octal.
            points.append(mp.encode().decode("unicode_escape"))
    return points


def under(path, top):
    return path == top or path.startswith(top.rstrip("/") + "/")


def protect_system_strict(read_write):
    """Every mount read-only but the API file systems and the read-write paths."""
    writable = sorted({os.path.realpath(p) for p in read_write if os.path.exists(p)})
    points = mount_points()
    for p in writable:
        if p not in points:
            subprocess.run(["mount", "--rbind", p, p], check=True)
    for mp in mount_points():
        if any(under(mp, top) for top in ["/dev", "/proc", "/sys"] + writable):
            continue
        # Per mount in this namespace only: the file systems themselves stay writable.
        subprocess.run(["mount", "-o", "remount,bind,ro", mp], check=False,
                       stderr=subprocess.DEVNULL)


def private_tmp():
    for d in ("/tmp", "/var/tmp"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "private-tmp", d], check=True)


def read_pid(path):
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    return int(text) if text.endswith("\n") and text.strip().isdigit() else None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def report(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def main():
    plan = json.loads(sys.argv[1])
    if os.getpid() != 1:
        sys.exit("unit_init.py must be PID 1 of its own PID namespace")
    if plan.get("read_write_paths") is not None:
        protect_system_strict(plan["read_write_paths"])
    if plan.get("private_tmp"):
        private_tmp()

    argv = list(plan["argv"])
    wrapper = []
    if plan.get("capabilities") is not None:
        keep = ",".join("+" + c.lower().replace("cap_", "", 1) for c in plan["capabilities"])
        wrapper += ["--bounding-set", "-all" + ("," + keep if keep else "")]
    if plan.get("no_new_privileges"):
        wrapper += ["--no-new-privs"]
    if wrapper:
        argv = ["setpriv"] + wrapper + ["--"] + argv

    env = dict(os.environ)
    start = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL)
    start_status = start.wait(timeout=30)
    # The start command has ended: like systemd, read the PID file, waiting a little
    # for a daemon that writes it after its parent has left.
    deadline = time.monotonic() + 5
    main_pid = None
    while time.monotonic() < deadline:
        pid = read_pid(plan["pid_file"])
        if pid and alive(pid):
            main_pid = pid
            break
        time.sleep(0.05)
    ppid = None
    if main_pid:
        with open("/proc/%d/stat" % main_pid) as f:
            ppid = int(f.read().rsplit(")", 1)[1].split()[1])
    report(event="started", start_status=start_status, main_pid=main_pid, main_ppid=ppid)

    for line in sys.stdin:
        if line.strip() == "stop":
            break
    exit_status = None
    # Signalled only once it is known to be our child (its parent is us, PID 1).
    if main_pid and ppid == 1:
        os.kill(main_pid, signal.SIGTERM)
        exit_status = sb.Agents.wait(main_pid, 10)
    report(event="stopped", exit_status=exit_status)


if __name__ == "__main__":
    main()
