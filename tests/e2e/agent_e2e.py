#!/usr/bin/env python3
"""End-to-end tests of the real marrowgrange-agent binary, run as root in a sandbox
(see sandbox.py): process control, import takeover with a real PAM password change,
group targets, registration against a loopback server, the daily change across
midnight under libfaketime, starts under PID 1, and the systemd unit's start command
run as systemd runs it.

    agent_e2e.py --agent PATH --admin PATH [--unit SERVICE_FILE] [--only SCENARIO ...]

Prints one line per check that failed, a summary line, and exits 0 when every check
passed, 1 otherwise, 77 when the sandbox cannot be made.
"""

import base64
import hashlib
import json
import os
import re
import signal
import shlex
import shutil
import stat
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402
import secret_scan  # noqa: E402

NOT_CONFIGURED = ("ERROR Password agent is not configured, put the intial configuration "
                  "file to " + sb.IMPORT_PATH)
UNREGISTERED = "DEBUG configuration not loaded"
NO_URL = "DEBUG registration skipped - no registrationURL configured"


def run_scenarios(ctx, scenarios, default_names=None):
    """Inside the sandbox: runs the scenarios ctx.only names (else default_names, else
    all), each from a clean state, and prints the log of any that failed; returns the
    exit status."""
    c = Checks()
    for name in ctx.only or default_names or list(scenarios):
        c.scenario = name
        sb.reset_state()
        agents = sb.Agents(ctx.agent)
        print("-- %s" % name, flush=True)
        try:
            scenarios[name](ctx, c, agents)
        except Exception:
            c.check(False, "raised", traceback.format_exc())
        finally:
            agents.close()
        if any(f.startswith(name + ":") for f in c.failed):
            print("---- log of %s ----\n%s" % (name, sb.read_text(sb.LOG_PATH)), flush=True)
    print("%d passed, %d failed" % (c.passed, len(c.failed)))
    return 0 if not c.failed else 1


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = []
        self.scenario = ""

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed.append("%s: %s%s" % (self.scenario, what, (" -- " + str(detail)) if detail else ""))
            print("FAIL %s: %s %s" % (self.scenario, what, detail), flush=True)
        return ok

    def equal(self, got, want, what):
        return self.check(got == want, what, "got %r, want %r" % (got, want))


def expect_fatal_config_dir(c, agents, what, problem):
    """The daemon starts, ends with status 1, and its second line is the Fatal error
    naming the configuration directory and the problem."""
    rc, pid = agents.start()
    if c.check(pid, "%s: the daemon starts" % what):
        c.equal(agents.wait(pid, 10), 1, "%s: status 1" % what)
        agents.pids.discard(pid)
    msgs = sb.log_messages()
    c.check(len(msgs) >= 2 and msgs[1].startswith(
                "ERROR Fatal error: configuration directory '%s': " % sb.CONF_DIR)
            and problem in msgs[1], "%s: one Fatal error line" % what, msgs[:3])


def status_query(agents, *args):
    r = agents.run(*args)
    return r.stdout, r.returncode


def in_order(lines, wanted):
    """True when every wanted prefix starts some line, in this order."""
    pos = 0
    for w in wanted:
        while pos < len(lines) and not lines[pos].startswith(w):
            pos += 1
        if pos == len(lines):
            return False
        pos += 1
    return True


def count(lines, prefix):
    return sum(1 for line in lines if line.startswith(prefix))


def changed_dates(user):
    """The log dates (YYYY-MM-DD) of each "Changed password" line for user."""
    return [line.split(" ")[0] for line in sb.log_lines()
            if line.endswith("[INFO] Changed password for user '%s'." % user)]


def write_import(ctx, *args):
    sb.admin(ctx.admin, "import-file", *args, "--output", sb.IMPORT_PATH)


def station_seed(seed_base):
    secret = bytes.fromhex(sb.SECRETS["seedBaseSecret"])
    return hashlib.md5(seed_base.encode() + sb.HOSTNAME.upper().encode() + secret).digest()


def proc_status(pid, field):
    for line in sb.read_text("/proc/%d/status" % pid).splitlines():
        if line.startswith(field + ":"):
            return line.split(":", 1)[1].strip()
    return None


def catches(pid, sig):
    mask = proc_status(pid, "SigCgt")
    return mask is not None and bool(int(mask, 16) & (1 << (sig - 1)))


def children(pid):
    text = sb.read_text("/proc/%d/task/%d/children" % (pid, pid))
    return [int(p) for p in text.split()]


def children_of_any_thread(pid):
    """The children of every thread of pid (the registration child is the second
    thread's)."""
    found = []
    for tid in os.listdir("/proc/%d/task" % pid):
        found += [int(p) for p in sb.read_text("/proc/%d/task/%s/children" % (pid, tid)).split()]
    return found


# ---- scenarios --------------------------------------------------------------------

def scenario_process_control(ctx, c, agents):
    c.equal(status_query(agents, "status"), ("STOPPED\n", 0), "status with no lock file")

    # Asking for help or the version answers and starts nothing.
    for arg, want in (("--help", "usage: marrowgrange-agent [status | --help | --version]\n"),
                      ("--version", "marrowgrange-agent 1.2\n")):
        r = agents.run(arg)
        c.check(r.returncode == 0 and r.stdout.startswith(want) and r.stderr == "",
                "%s answers on standard output with status 0" % arg, (r.returncode, r.stdout))
        # A daemon would take the lock and log within milliseconds of the command's end.
        c.check(not sb.wait_until(lambda: os.path.lexists(sb.LOCK_PATH)
                                  or os.path.lexists(sb.LOG_PATH), 1),
                "%s starts no daemon: no lock file, no log" % arg)
    for name in ("MARROWGRANGE_AGENT_DEBUG", "MARROWGRANGE_AGENT_MAXLOGSIZE", "OLSONTZ",
                 sb.SECRETS_PATH, sb.LOCK_PATH, sb.LOG_PATH, "status"):
        c.check(name in agents.run("--help").stdout, "--help names " + name)

    popen = subprocess.Popen([ctx.agent], env=sb.agent_env())
    c.equal(popen.wait(timeout=10), 0, "the starting command's exit status")
    pid = sb.wait_until(agents.lock_pid, 5)
    if not c.check(pid, "a daemon holds the lock file"):
        return
    agents.pids.add(pid)
    c.check(pid != popen.pid, "the daemon is a forked child, not the started process")
    c.check(sb.wait_until(lambda: any("[PID:%d]" % pid in line for line in sb.log_lines()), 5),
            "the banner carries the daemon's PID", sb.log_lines()[:1])
    c.equal(sb.read_text(sb.LOCK_PATH), "%d\n" % pid, "lock file content")
    c.equal(stat.S_IMODE(os.stat(sb.LOCK_PATH).st_mode), 0o640, "lock file mode")
    c.equal(os.readlink("/proc/%d/cwd" % pid), "/", "working directory")
    c.equal(proc_status(pid, "Umask"), "0027", "file-creation mask")
    for fd in (0, 1, 2):
        c.equal(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null", "descriptor %d" % fd)
    c.equal(status_query(agents, "status"), ("RUNNING\n", 1), "status while running")

    # None of these is the status query: each is a second start, which ends silently.
    for args in (["STATUS"], ["status "], ["status", "x"], ["--help", "x"], ["--HELP"], []):
        r = agents.run(*args)
        c.equal((r.returncode, r.stdout), (0, ""), "second start %r: command" % args)
        second, code = agents.reap_any(10)
        c.check(second is not None and second != pid and code == 0,
                "second start %r: the second daemon leaves with 0" % args, (second, code))
        c.equal(agents.lock_pid(), pid, "second start %r: the first keeps the lock" % args)
    c.check(sb.Agents.wait(pid, 0) is None, "the first daemon still runs")

    sb.signal_own(pid, signal.SIGHUP)
    c.check(agents.wait(pid, 1) is None, "SIGHUP leaves the daemon running")
    c.equal(agents.stop(pid, signal.SIGTERM), 0, "SIGTERM exit status")
    c.check(os.path.exists(sb.LOCK_PATH), "the lock file stays behind")
    c.equal(status_query(agents, "status"), ("STOPPED\n", 0), "status with a stale lock file")

    for sig, want in ((signal.SIGABRT, 1), (signal.SIGSEGV, 2)):
        sb.reset_state()
        rc, pid = agents.start(sb.agent_env(debug=False))
        if c.check(rc == 0 and pid, "restart before %s" % sig.name, rc):
            # The lock is taken before the logger exists: wait for start-up to log.
            sb.wait_until(lambda: "ERROR Failed to load configuration file: " in sb.read_text(
                sb.LOG_PATH), 10)
            c.equal(agents.stop(pid, sig), want, "%s exit status" % sig.name)
            msgs = sb.log_messages()
            c.check(msgs and msgs[0].startswith("INFO marrowgrange-agent 1.2 started")
                    and not any(m.startswith("DEBUG ") for m in msgs),
                    "without debug logging no DEBUG line is written", msgs[:3])

    # Not root: warned right after the banner, and start-up goes on (here to the
    # configuration directory, which is root's, so it ends there).
    sb.reset_state()
    os.chmod("/var/log", 0o1777)
    try:
        r = subprocess.run(["setpriv", "--reuid", "nobody", "--regid", "nogroup",
                            "--clear-groups", ctx.agent], env=sb.agent_env(),
                           capture_output=True, timeout=10)
        c.equal(r.returncode, 0, "start as nobody: command")
        orphan, code = agents.reap_any(10)
        c.equal(code, 1, "start as nobody ends at the configuration directory")
        msgs = sb.log_messages()
        c.check(len(msgs) >= 3 and msgs[0].startswith("INFO marrowgrange-agent 1.2 started")
                and msgs[1] == "ERROR This process is not running under root user. "
                               "It may not work correctly."
                and msgs[2].startswith("ERROR Fatal error: "),
                "banner, root warning, then the secrets failure", msgs)
    finally:
        os.chmod("/var/log", 0o755)


    # A configuration directory others may write is no place for the agent's files.
    for mode, problem in ((0o777, "permissions 0777 are too open"),
                          (0o775, "permissions 0775 are too open")):
        sb.reset_state()
        os.chmod(sb.CONF_DIR, mode)
        try:
            expect_fatal_config_dir(c, agents, "configuration directory %o" % mode, problem)
        finally:
            os.chmod(sb.CONF_DIR, 0o755)

    # Without the secrets nothing can be derived: start-up fails loudly.
    sb.reset_state()
    os.rename(sb.SECRETS_PATH, sb.SECRETS_PATH + ".away")
    try:
        rc, pid = agents.start()
        if c.check(pid, "daemon started without secrets"):
            c.equal(agents.wait(pid, 10), 1, "exit status without a secrets file")
            agents.pids.discard(pid)
        msgs = sb.log_messages()
        c.check(len(msgs) >= 2 and msgs[0].startswith("INFO marrowgrange-agent 1.2 started [PID:")
                and msgs[1].startswith("ERROR Fatal error: ") and sb.SECRETS_PATH in msgs[1],
                "banner, then one Fatal error line naming the secrets file", msgs)
    finally:
        os.rename(sb.SECRETS_PATH + ".away", sb.SECRETS_PATH)


# The status query and the start with something of another user's at the lock path.
_HOLDER = """import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
os.write(fd, b"mine\\n")
if sys.argv[2] == "lock":
    fcntl.lockf(fd, fcntl.LOCK_EX)
print("ready", flush=True)
sys.stdin.read()
os.lseek(fd, 0, 0)
print(os.read(fd, 100).decode(), end="")
"""


def scenario_hostile_lock(ctx, c, agents):
    # Outside the directories that reset_state empties.
    victim = os.path.join(os.environ[sb.INNER_ENV], "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    for what in ("locked file", "unlocked file", "symlink", "fifo"):
        sb.reset_state()
        holder = None
        if what in ("locked file", "unlocked file"):
            holder = subprocess.Popen(
                sb.as_nobody("/usr/bin/python3", "-c", _HOLDER, sb.LOCK_PATH,
                             "lock" if what == "locked file" else "open"),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            c.equal(holder.stdout.readline(), "ready\n", "%s: planted by nobody" % what)
        else:
            plant = ["ln", "-s", victim, sb.LOCK_PATH] if what == "symlink" else [
                "mkfifo", sb.LOCK_PATH]
            subprocess.run(sb.as_nobody(*plant), check=True)
        try:
            try:
                c.equal(status_query(agents, "status"), ("STOPPED\n", 0),
                        "%s: status before any agent" % what)
            except subprocess.TimeoutExpired:
                c.check(False, "%s: the status query hangs" % what)
            rc, pid = agents.start()
            if not c.check(rc == 0 and pid, "%s: the agent starts and holds the lock" % what,
                           (rc, sb.read_text(sb.LOCK_PATH) if what != "fifo" else "")):
                continue
            st = os.lstat(sb.LOCK_PATH)
            c.check(stat.S_ISREG(st.st_mode) and st.st_uid == 0
                    and stat.S_IMODE(st.st_mode) == 0o640,
                    "%s: the lock file is root's own, mode 0640" % what, st)
            c.equal(status_query(agents, "status"), ("RUNNING\n", 1),
                    "%s: status while running" % what)
            c.equal(agents.stop(pid), 0, "%s: SIGTERM exit status" % what)
        finally:
            if holder is not None:
                out, _ = holder.communicate("", timeout=10)
                c.equal(out, "mine\n", "%s: the user's file did not get the PID" % what)
    c.equal(sb.read_text(victim), "precious\n", "the link's target is untouched")
    os.unlink(victim)


def scenario_hostile_files(ctx, c, agents):
    # A FIFO at the log path and at the time zone files, control characters in a
    # group member's name and in the host name, and a look at the registration
    # child's arguments while it waits for a slow server.
    os.mkfifo(sb.LOG_PATH)
    with open("/etc/timezone") as f:
        system_timezone = f.read()
    os.unlink("/etc/timezone")
    os.mkfifo("/etc/timezone")
    settings = sb.CONF_DIR + "/settings"
    os.mkfifo(settings)
    hostile_host = "mg-host\nforged"
    sb._libc.sethostname(hostile_host.encode(), len(hostile_host))
    sb.add_user("mghostile1")
    forged_member = "mg\x1b[2K\rforged"
    sb.add_group("mghostile", ["mghostile1", forged_member])
    server = sb.LoopbackServer()
    try:
        write_import(ctx, "--group", "mghostile", "--seed-base", "hostile", "--interval", "2",
                     "--url", server.url("/slow"))
        rc, pid = agents.start(sb.agent_env(extra={"OLSONTZ": "Etc/Hostile"}))
        if not c.check(rc == 0 and pid, "the agent starts with a FIFO at the log path", rc):
            return
        c.equal(status_query(agents, "status"), ("RUNNING\n", 1), "status while running")
        c.check(sb.wait_until(lambda: not os.path.exists(sb.IMPORT_PATH), 10),
                "the import is taken over: start-up did not block on the log")

        # While the server holds the request, the child's arguments are on view to
        # every user; the proof must not be among them, and its input is root's.
        child = sb.wait_until(lambda: children_of_any_thread(pid), 12, step=0.05)
        if c.check(child, "the registration child runs"):
            cmdline = open("/proc/%d/cmdline" % child[0], "rb").read()
            c.check(b"nonce=" not in cmdline and b"digest=" not in cmdline
                    and b"/slow" not in cmdline, "no part of the URL in the child's arguments",
                    cmdline[-80:])
            peek = subprocess.run(sb.as_nobody("cat", "/proc/%d/fd/0" % child[0]),
                                  capture_output=True)
            c.check(peek.returncode != 0 and b"nonce=" not in peek.stdout,
                    "another user cannot read the child's input")
        requests = sb.wait_until(server.recorded, 15)
        if c.check(requests, "the request reached the server"):
            values = dict(sb.query_params(requests[0]))
            c.equal(values.get("timezone"), "Etc/Hostile",
                    "FIFOs at the time zone files are passed over")
            c.equal(values.get("stationName"), hostile_host, "the station name as it is")
        c.check(stat.S_ISFIFO(os.lstat(sb.LOG_PATH).st_mode), "the FIFO was left alone")

        # Once the path is free, the kept lines and the new ones reach a real file.
        os.unlink(sb.LOG_PATH)
        write_import(ctx, "--group", "mghostile", "--seed-base", "hostile", "--interval", "2",
                     "--url", server.url("/slow"))
        done = "INFO Configuration successfully updated."
        c.check(sb.wait_until(lambda: sb.log_messages().count(done) == 2, 15),
                "lines kept while the log was a FIFO are written with the new ones",
                sb.log_messages())
        msgs = sb.log_messages()
        c.check(msgs and msgs[0].startswith("INFO marrowgrange-agent 1.2 started [PID:%d]" % pid),
                "the banner comes first", msgs[:2])
        c.check("DEBUG host name = mg-host\\x0aforged" in msgs, "the host name's line feed is escaped",
                [m for m in msgs if "host name" in m])
        c.check(any(m.startswith("ERROR Failed to change password for "
                                 "'mg\\x1b[2K\\x0dforged'") for m in msgs),
                "the member's ESC and CR are escaped",
                [m for m in msgs if "Failed to change" in m])
        lines = sb.log_lines()
        c.check(lines and all(len(line.split(" ", 3)) == 4 and line.split(" ", 3)[2].startswith("[")
                              for line in lines), "every physical line is a whole log line",
                [line for line in lines if not line[:4].isdigit()][:3])
        c.equal(agents.stop(pid), 0, "SIGTERM exit status")
    finally:
        server.close()
        sb._libc.sethostname(sb.HOSTNAME.encode(), len(sb.HOSTNAME))
        for path in ("/etc/timezone", settings):
            if os.path.lexists(path):
                os.unlink(path)
        with open("/etc/timezone", "w") as f:
            f.write(system_timezone)


def scenario_import(ctx, c, agents):
    user, seed_base = "mgimport", "Seed Base of the e2e run"
    sb.add_user(user)
    before = sb.shadow_hash(user)
    server = sb.LoopbackServer()
    try:
        rc, pid = agents.start()
        if not c.check(rc == 0 and pid, "daemon started", rc):
            return
        # The registration loop says so every 5 seconds while unconfigured, beside the
        # agent's own passes: its third line comes after at least two agent passes.
        c.check(sb.wait_until(lambda: count(sb.log_messages(), UNREGISTERED) >= 3, 20),
                "three unconfigured registration passes", sb.log_messages()[-5:])
        msgs = sb.log_messages()
        c.equal(msgs.count(NOT_CONFIGURED), 1, "the not-configured line is logged once")
        c.check(in_order(msgs, ["INFO marrowgrange-agent 1.2 started [PID:%d]" % pid,
                                "DEBUG Before object created",
                                "ERROR Failed to load configuration file: " + sb.CONFIG_PATH + " ",
                                "DEBUG Agent object created",
                                "DEBUG new thread started"]),
                "start-up lines in order", msgs[:12])
        c.check(not any(m.startswith("ERROR This process is not running under root") for m in msgs),
                "no root warning when run as root")

        write_import(ctx, "--user", user, "--seed-base", seed_base, "--url", server.url())
        taken = sb.wait_until(lambda: not os.path.exists(sb.IMPORT_PATH), 7)
        c.check(taken, "the import file is taken over within about 5 seconds")
        changed = sb.wait_until(lambda: changed_dates(user), 5)
        c.check(changed, "the password was changed")
        c.check(os.path.exists(sb.CONFIG_PATH) and os.path.exists(sb.SEED_PATH),
                "configuration and seed files written")
        c.check(in_order(sb.log_messages(), [
            "INFO Loaded new configuration from '%s'..." % sb.IMPORT_PATH,
            "INFO Saving new configuration to '%s'..." % sb.CONFIG_PATH,
            "INFO Updating seed base...",
            "INFO Configuration successfully updated.",
            "DEBUG single user target username=" + user,
            "INFO Changed password for user '%s'." % user]), "import lines in order",
            sb.log_messages())
        password = ""
        if changed:
            password = sb.expected_password(ctx.admin, seed_base, user, changed[0])
            c.check(sb.shadow_hash(user) != before, "the shadow entry changed")
            c.check(sb.password_matches(user, password),
                    "crypt(3) of the server's password matches the account")
            # The admin tool reads the agent's own files to the same password and shows
            # the configuration in effect.
            c.equal(sb.admin(ctx.admin, "password", "--local", "--date", changed[0]).rstrip("\n"),
                    password, "password --local is the agent's password")
            shown = sb.admin(ctx.admin, "show")
            c.check("\ntarget: user %s\n" % user in shown
                    and "\nhost name: %s\n" % sb.HOSTNAME in shown
                    and "\nregistration address: %s\n" % server.url() in shown,
                    "show prints the configuration in effect", shown)

        requests = sb.wait_until(server.recorded, 12)
        if c.check(requests, "the registration request reached the server"):
            params = sb.query_params(requests[0])
            c.equal([k for k, _ in params], ["v", "stationName", "timezone", "nonce", "digest"],
                    "request parameters and their order")
            values = dict(params)
            c.equal(values.get("stationName"), sb.HOSTNAME, "station name")
            seed = station_seed(seed_base)
            want = hashlib.md5(seed + values.get("nonce", "").upper().encode()).hexdigest().upper()
            c.equal(values.get("digest"), want, "the digest is keyed by the station seed")
            request = "http://127.0.0.1:%d%s" % (server.port, requests[0])
            c.check(sb.admin(ctx.admin, "verify-registration", "--seed-base", seed_base,
                             request).startswith("verified: "),
                    "verify-registration accepts the agent's request")
            c.check(sb.wait_until(lambda: "INFO station registered" in sb.log_messages(), 5),
                    "registration logged")

            log = sb.read_text(sb.LOG_PATH)
            secrets = {"password": password, "seed base": seed_base,
                       "seed (hex)": seed.hex(), "seed (HEX)": seed.hex().upper(),
                       "seed (base64)": base64.b64encode(seed).decode()}
            for what, value in secrets.items():
                c.check(value and value not in log, "no %s in the log" % what)
            c.check(seed not in open(sb.LOG_PATH, "rb").read(), "no raw seed in the log")
        c.equal(agents.stop(pid), 0, "SIGTERM exit status")
        secret_scan.check_scenario(c, [seed_base], [password] if password else [], server)
    finally:
        server.close()


def scenario_group(ctx, c, agents):
    seed_base = "group seed base"
    for name in ("mgmember1", "mgmember3"):
        sb.add_user(name)
    sb.add_group("mgops", ["mgmember1", "mgghost", "mgmember3"])
    server = sb.LoopbackServer()
    try:
        write_import(ctx, "--group", "mgops", "--seed-base", seed_base,
                     "--url", server.url("/missing"))
        rc, pid = agents.start()
        if not c.check(rc == 0 and pid, "daemon started", rc):
            return
        done = sb.wait_until(lambda: changed_dates("mgmember3"), 10)
        msgs = sb.log_messages()
        c.check(done and in_order(msgs, [
            "DEBUG loaded users from group=mgops count=3",
            "INFO Changed password for user 'mgmember1'.",
            "ERROR Failed to change password for 'mgghost' (invalid user name: ",
            "INFO Changed password for user 'mgmember3'."]),
            "two members changed, the one without an account fails between them", msgs)
        c.equal(sum("invalid user name: " in m for m in msgs), 1, "one invalid user name line")
        c.check(not any(m.startswith("ERROR Password update failed") for m in msgs),
                "the cycle completes")
        log = sb.read_text(sb.LOG_PATH)
        passwords = []
        for name in ("mgmember1", "mgmember3"):
            dates = changed_dates(name)
            if c.check(dates, "%s changed" % name):
                pw = sb.expected_password(ctx.admin, seed_base, name, dates[0], group=True)
                c.check(sb.password_matches(name, pw), "%s has the server's password" % name)
                c.check(pw not in log, "no password of %s in the log" % name)
                passwords.append(pw)
                c.equal(sb.admin(ctx.admin, "password", "--local", "--account", name,
                                 "--date", dates[0]).rstrip("\n"), pw,
                        "password --local for %s" % name)
        outsider = subprocess.run([ctx.admin, "password", "--local", "--account", "mgimport"],
                                  capture_output=True, text=True, env=sb.agent_env(debug=False))
        c.check(outsider.returncode == 1 and "not a member of group 'mgops'" in outsider.stderr,
                "password --local refuses an account outside the group", outsider.stderr)
        failed = "ERROR station registration failed - exit status = 1"
        c.check(sb.wait_until(lambda: failed in sb.log_messages(), 12),
                "a 404 answer gives exit status 1")
        c.check(any(p.startswith("/missing?") for p in server.recorded()),
                "the request reached the server")
        c.equal(agents.stop(pid), 0, "SIGTERM exit status")
        secret_scan.check_scenario(c, [seed_base], passwords, server)
    finally:
        server.close()


def scenario_no_interpreter(ctx, c, agents):
    sb.add_user("mgnopython")
    server = sb.LoopbackServer()
    try:
        write_import(ctx, "--user", "mgnopython", "--seed-base", "base", "--url", server.url())
        # A search path without any interpreter: the request cannot be started.
        empty_dir = os.path.join(os.environ[sb.INNER_ENV], "empty-bin")
        os.makedirs(empty_dir, exist_ok=True)
        rc, pid = agents.start(sb.agent_env(path=empty_dir))
        if not c.check(rc == 0 and pid, "daemon started", rc):
            return
        failed = "ERROR station registration failed - exit status = 127"
        c.check(sb.wait_until(lambda: failed in sb.log_messages(), 12),
                "no interpreter gives exit status 127", sb.log_messages()[-5:])
        c.check(sb.wait_until(lambda: changed_dates("mgnopython"), 10),
                "the password is still changed")
        c.equal(server.recorded(), [], "nothing reached the server")
        c.equal(agents.stop(pid), 0, "SIGTERM exit status")
    finally:
        server.close()


def scenario_midnight(ctx, c, agents):
    user, seed_base = "mgmidnight", "midnight seed base"
    sb.add_user(user)
    write_import(ctx, "--user", user, "--seed-base", seed_base, "--interval", "2")
    env = sb.agent_env(extra=sb.faketime_env("2026-03-08 23:59:52"))
    rc, pid = agents.start(env)
    if not c.check(rc == 0 and pid, "daemon started under faketime", rc):
        return
    first = sb.wait_until(lambda: changed_dates(user), 8)
    if c.check(first == ["2026-03-08"], "changed once on the 8th", first):
        pw8 = sb.expected_password(ctx.admin, seed_base, user, "2026-03-08")
        c.check(sb.password_matches(user, pw8), "the account has the password of the 8th")
    both = sb.wait_until(lambda: len(changed_dates(user)) >= 2, 20)
    # More passes on the 9th must change nothing. Those passes log nothing, but the
    # registration loop (no URL here) logs a line every 5 seconds: two more of its
    # lines span more than two 2-second passes.
    skipped = count(sb.log_messages(), NO_URL)
    c.check(sb.wait_until(lambda: count(sb.log_messages(), NO_URL) >= skipped + 2, 15),
            "the registration loop went on", sb.log_messages()[-5:])
    c.equal(changed_dates(user), ["2026-03-08", "2026-03-09"], "one change per date")
    if both:
        pw9 = sb.expected_password(ctx.admin, seed_base, user, "2026-03-09")
        c.check(sb.password_matches(user, pw9), "the account has the password of the 9th")
    c.equal(agents.stop(pid), 0, "SIGTERM exit status")


def scenario_pid1(ctx, c, agents):
    # Parent ID 1: a shell that is PID 1 of a new PID namespace starts the agent.
    wrapper = subprocess.Popen(
        ["unshare", "--pid", "--fork", "--kill-child", "/bin/sh", "-c", '"$0"; exit $?',
         ctx.agent], env=sb.agent_env(), stderr=subprocess.DEVNULL)
    try:
        shell = sb.wait_until(lambda: children(wrapper.pid), 5)
        agent = sb.wait_until(lambda: shell and children(shell[0]), 5)
        # The first pass logs after start-up is complete, long after any fork.
        started = sb.wait_until(lambda: NOT_CONFIGURED in sb.log_messages(), 10)
        if c.check(agent and started, "agent started under a PID 1 parent"):
            a = agent[0]
            c.equal(children(shell[0]), [a], "no fork: the shell's child is still the agent")
            c.check(any(m.startswith("INFO marrowgrange-agent 1.2 started [PID:2]")
                        for m in sb.log_messages()), "banner PID is the shell's first child")
            c.check(not os.path.lexists(sb.LOCK_PATH), "no lock file")
            c.equal(status_query(agents, "status"), ("STOPPED\n", 0), "status query")
            c.check(not catches(a, signal.SIGTERM) and not catches(a, signal.SIGHUP),
                    "no signal handlers", proc_status(a, "SigCgt"))
            sb.signal_own(a, signal.SIGTERM)
            c.equal(wrapper.wait(timeout=10), 128 + signal.SIGTERM,
                    "SIGTERM ends it by the default action")
    finally:
        if wrapper.poll() is None:
            wrapper.kill()
            wrapper.wait()

    # PID 1 itself: init of its own PID namespace.
    sb.reset_state()
    wrapper = subprocess.Popen(["unshare", "--pid", "--fork", "--kill-child", ctx.agent],
                               env=sb.agent_env())
    try:
        agent = sb.wait_until(lambda: children(wrapper.pid), 5)
        started = sb.wait_until(
            lambda: any(m.startswith("INFO marrowgrange-agent 1.2 started [PID:1]")
                        for m in sb.log_messages()), 5)
        # The first pass logs after start-up is complete, long after any fork.
        passed = sb.wait_until(lambda: NOT_CONFIGURED in sb.log_messages(), 10)
        if c.check(agent and started and passed, "agent started as PID 1",
                   sb.log_messages()[:2]):
            c.check(wrapper.poll() is None, "no fork: the namespace lives on")
            c.equal(children(wrapper.pid), agent, "the agent stays in the foreground")
            c.check(not os.path.lexists(sb.LOCK_PATH), "no lock file")
            c.check(catches(agent[0], signal.SIGTERM), "a SIGTERM handler is installed")
            sb.signal_own(agent[0], signal.SIGTERM)
            c.equal(wrapper.wait(timeout=10), 0, "SIGTERM ends PID 1 with status 0")
    finally:
        if wrapper.poll() is None:
            wrapper.kill()
            wrapper.wait()


def unit_service_settings(path):
    """The [Service] settings of a unit file: name -> list of values, in order."""
    settings, section = {}, None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def scenario_unit(ctx, c, agents):
    if not ctx.unit:
        c.check(False, "--unit names the service file to test")
        return
    unit = unit_service_settings(ctx.unit)
    c.equal(unit.get("Type"), ["forking"], "a forking service")
    exec_start = unit.get("ExecStart", [""])[0].lstrip("-@:+!")
    # The built agent at an installed path (a tmpfs of the sandbox's own): the unit's
    # private /tmp would hide a build tree under /tmp.
    installed = "/usr/local/sbin/marrowgrange-agent"
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "mg-sbin",
                    os.path.dirname(installed)], check=True)
    shutil.copy2(ctx.agent, installed)
    argv = [re.sub(r"(?<!\S)/\S*/marrowgrange-agent(?!\S)", installed, a)
            for a in shlex.split(exec_start)]
    c.check(installed in " ".join(argv), "ExecStart runs the agent", exec_start)
    pid_file = unit.get("PIDFile", [""])[0]
    c.check(os.path.realpath(pid_file) == os.path.realpath(sb.LOCK_PATH),
            "PIDFile is the agent's lock file", pid_file)
    strict = unit.get("ProtectSystem") == ["strict"]
    # A leading "-" only makes a missing path no error.
    read_write = [p.lstrip("-") for p in " ".join(unit.get("ReadWritePaths", [])).split()]
    plan = {
        "argv": argv,
        "pid_file": pid_file,
        "read_write_paths": read_write if strict else None,
        "private_tmp": unit.get("PrivateTmp") == ["yes"],
        "capabilities": (" ".join(unit["CapabilityBoundingSet"]).split()
                         if "CapabilityBoundingSet" in unit else None),
        "no_new_privileges": unit.get("NoNewPrivileges") == ["yes"],
    }

    user, seed_base = "mgunit", "unit seed base"
    sb.add_user(user)
    server = sb.LoopbackServer()
    init = subprocess.Popen(
        ["unshare", "--pid", "--fork", "--kill-child", "--mount", "--propagation", "private",
         "--mount-proc", sys.executable, os.path.join(os.path.dirname(__file__), "unit_init.py"),
         json.dumps(plan)],
        env=sb.agent_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        started = json.loads(init.stdout.readline() or "{}")
        c.equal(started.get("start_status"), 0, "the start command succeeds")
        main_pid = started.get("main_pid")
        if not c.check(main_pid, "the PID file names a live process", started):
            return
        c.check(main_pid not in (1, 2), "the agent forked away from the start command", started)
        c.equal(started.get("main_ppid"), 1, "the service manager inherited the daemon")
        c.equal(sb.read_text(sb.LOCK_PATH), "%d\n" % main_pid, "the lock file holds its PID")
        c.equal(status_query(agents, "status"), ("RUNNING\n", 1), "status while it runs")

        # Under the unit's restrictions the agent still takes over an import, changes
        # a password through the real PAM stack, and python3 sends the registration.
        write_import(ctx, "--user", user, "--seed-base", seed_base, "--url", server.url())
        changed = sb.wait_until(lambda: changed_dates(user), 15)
        if c.check(changed, "the password was changed", sb.log_messages()):
            password = sb.expected_password(ctx.admin, seed_base, user, changed[0])
            c.check(sb.password_matches(user, password), "crypt(3) of the password matches")
        c.check(sb.wait_until(lambda: "INFO station registered" in sb.log_messages(), 15),
                "the registration request was sent", server.recorded())
        c.check(not any(m.startswith("ERROR") and "configuration file" not in m
                        for m in sb.log_messages()), "no other ERROR line", sb.log_messages())

        init.stdin.write("stop\n")
        init.stdin.flush()
        stopped = json.loads(init.stdout.readline() or "{}")
        c.equal(stopped.get("exit_status"), 0, "SIGTERM ends the service with status 0")
        c.equal(status_query(agents, "status"), ("STOPPED\n", 0), "status once stopped")
    finally:
        server.close()
        init.stdin.close()
        try:
            init.wait(timeout=15)
        except subprocess.TimeoutExpired:
            init.kill()
            init.wait()


SCENARIOS = {
    "process_control": scenario_process_control,
    "import": scenario_import,
    "group": scenario_group,
    "no_interpreter": scenario_no_interpreter,
    "midnight": scenario_midnight,
    "pid1": scenario_pid1,
    "unit": scenario_unit,
    "hostile_lock": scenario_hostile_lock,
    "hostile_files": scenario_hostile_files,
}


def main():
    ctx = sb.harness(SCENARIOS, lambda parser: parser.add_argument(
        "--unit", help="the systemd service file the unit scenario starts"))
    return run_scenarios(ctx, SCENARIOS, [n for n in SCENARIOS if n != "unit" or ctx.unit])


if __name__ == "__main__":
    sys.exit(main())
