#!/usr/bin/env python3
"""The crash-consistency matrix of an import, with the real agent in the sandbox of
sandbox.py.

A configuration and seed are in force (from an earlier import, user mgold); a new
import (user mgnew, another seed base) is taken over by the agent while a preload
library of the tests' own (file_fault_preload.c) watches every file operation on the
agent's files. One clean run lists those operations; then, for each operation in
turn and each fault, the agent is run again with that fault:

    error       the operation fails (ENOSPC for a write, EIO otherwise); the agent
                handles it and is frozen right after the log line that follows (or
                before it opens the import file again), then killed
    kill        SIGKILL just before the operation
    kill after  SIGKILL just after it
    torn        (writes) half the bytes are written, then SIGKILL

After the fault the files on disk must be one of these states:

    old         previous configuration and seed, the import file still there
    mixed+imp   new configuration, previous seed, the import file still there
    new+imp     new configuration and seed, the import file still there
    new         new configuration and seed, the import file gone

(the import file being there, the next run takes it over again: the import is redone
as a whole). "+tmp" marks a temporary file left beside them. Then the agent is
restarted without a fault and must end with the new configuration and seed in force:
the files equal those of a clean import byte for byte, the import file is gone, no
other file is left in the directory, no ERROR line, and the account has the password
that the new seed gives (crypt(3) check against `marrowgrange-admin password`).

    crash_matrix.py --agent PATH --admin PATH --preload LIB --mode start|running|write
                    [--only FAULT ...]

Mode "start": the import file is there when the agent starts and is taken over
during start-up. Mode "running": the agent is held once start-up has loaded the
previous configuration and seed, the import file is dropped in, and the agent's first
pass takes it over, as any pass of a running agent does. Mode "write": the faults hit
`marrowgrange-admin import-file` writing the import file, with no agent running; the
agent started afterwards must end with the new configuration when the import file was
placed, else with the previous one, and with nothing stray either way.
Prints the matrix and exits 0 when every case ended consistently, 1 otherwise, 77
when the sandbox cannot be made.
"""

import base64
import hashlib
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402

OLD = {"user": "mgold", "seed_base": "Seed base in force before the crash"}
NEW = {"user": "mgnew", "seed_base": "Seed base of the import under test"}
STAGING = sb.CONF_DIR + "/staging"  # no name the preload library watches
WATCHED = sb.CONF_DIR + "/marrowgrange*:" + sb.CONF_DIR
ENOSPC, EIO = 28, 5
FAULTS = ("error", "kill", "kill after", "torn")
FAULT_MODES = {"error": "error", "kill": "stop", "kill after": "stop-after", "torn": "torn"}
ALLOWED = ("old", "mixed+imp", "new+imp", "new", "import", "no-import")


# ---- files --------------------------------------------------------------------------

def label(path):
    """A short name for one of the agent's paths."""
    names = {sb.IMPORT_PATH: "import", sb.CONFIG_PATH: "conf", sb.SEED_PATH: "seed",
             sb.CONF_DIR: "directory"}
    if path in names:
        return names[path]
    for full, short in ((sb.CONFIG_PATH, "conf"), (sb.SEED_PATH, "seed"),
                        (sb.IMPORT_PATH, "import")):
        if path.startswith(full + ".tmp."):
            return short + ".tmp"
    return path


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write_private(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def agent_files():
    return sorted(n for n in os.listdir(sb.CONF_DIR) if n != "secrets")


def station_seed(seed_base):
    secret = bytes.fromhex(sb.SECRETS["seedBaseSecret"])
    return hashlib.md5(seed_base.encode() + sb.HOSTNAME.upper().encode() + secret).digest()


def secret_texts():
    """Every form in which a secret of either configuration could show in a file."""
    out = {}
    for cfg in (OLD, NEW):
        seed = station_seed(cfg["seed_base"])
        out[cfg["seed_base"]] = cfg["seed_base"].encode()
        out["seed of " + cfg["user"]] = seed
        out["seed (base64) of " + cfg["user"]] = base64.b64encode(seed)
        out["seed (hex) of " + cfg["user"]] = seed.hex().encode()
    return out


def set_shadow_hash(name, value):
    """Puts a hash (or a lock mark) into the account's shadow entry directly."""
    with open("/etc/shadow") as f:
        lines = f.read().splitlines()
    with open("/etc/shadow", "w") as f:
        for line in lines:
            fields = line.split(":")
            if fields[0] == name:
                fields[1] = value
                line = ":".join(fields)
            f.write(line + "\n")


# ---- the agent ----------------------------------------------------------------------

def process_state(pid):
    text = sb.read_text("/proc/%d/stat" % pid)
    fields = text[text.rfind(")") + 1:].split()
    return fields[0] if fields else None


def kill_and_reap(agents, pid):
    """SIGKILL to our daemon and its exit status."""
    sb.signal_own(pid, signal.SIGKILL)
    status = agents.wait(pid, 10)
    agents.pids.discard(pid)
    return status


def trace_path():
    """In the sandbox's own private directory."""
    return os.path.join(os.environ[sb.INNER_ENV], "fault-trace")


def fault_env(preload, at=0, mode="", err=EIO, hold=""):
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = {
        "LD_PRELOAD": preload,
        "MG_FAULT_PATHS": WATCHED,
        "MG_FAULT_TRACE": trace_path(),
        "MG_FAULT_ARM": sb.IMPORT_PATH,
        "MG_FAULT_LOG": sb.LOG_PATH,
        "MG_FAULT_AT": str(at),
        "MG_FAULT_MODE": mode,
        "MG_FAULT_ERRNO": str(err),
        "MG_FAULT_HOLD": hold,
        # An ASan build refuses a library preloaded ahead of its runtime otherwise.
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
    }
    return sb.agent_env(debug=False, extra=env)


def start(agents, env):
    """Agents.start, polling more often: a case starts the agent twice."""
    result = agents.run(env=env)
    pid = sb.wait_until(agents.lock_pid, 5, step=0.01)
    if pid:
        agents.pids.add(pid)
    return result.returncode, pid


def changed(user):
    return "INFO Changed password for user '%s'." % user in sb.log_messages()


def read_trace():
    """The numbered operations of the trace: [(index, operation, path, result)]."""
    ops = []
    for line in sb.read_text(trace_path()).splitlines():
        parts = line.split(" ")
        if len(parts) >= 4 and parts[0].isdigit():
            ops.append((int(parts[0]), parts[1], parts[2], " ".join(parts[3:])))
    return ops


class Matrix:
    """The run: baseline files, the list of operations and one outcome per case."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.old = {}
        self.new = {}
        self.import_file = b""
        self.passwords = {}
        self.failures = []
        self.outcomes = {}  # (index, fault) -> cell text

    # -- baseline --

    def clean_import(self, agents, cfg):
        """Imports cfg with no fault and returns the files it left."""
        sb.admin(self.ctx.admin, "import-file", "--user", cfg["user"], "--seed-base",
                 cfg["seed_base"], "--interval", "1", "--output", sb.IMPORT_PATH)
        imported = read_bytes(sb.IMPORT_PATH)
        rc, pid = start(agents, sb.agent_env(debug=False))
        if not (rc == 0 and pid and sb.wait_until(lambda: changed(cfg["user"]), 15)):
            raise RuntimeError("the clean import of %s failed: %s"
                               % (cfg["user"], sb.log_messages()))
        kill_and_reap(agents, pid)
        files = {"conf": read_bytes(sb.CONFIG_PATH), "seed": read_bytes(sb.SEED_PATH)}
        if os.path.exists(sb.IMPORT_PATH) or None in files.values():
            raise RuntimeError("the clean import left %s" % agent_files())
        return files, imported

    def baseline(self, agents):
        sb.reset_state()
        self.old, _ = self.clean_import(agents, OLD)
        self.new, self.import_file = self.clean_import(agents, NEW)
        # The new files are what the admin tool accepts as this machine's configuration.
        shown = sb.admin(self.ctx.admin, "show")
        if "\ntarget: user %s\n" % NEW["user"] not in shown:
            raise RuntimeError("show does not accept the clean import: " + shown)

    def expected_password(self, cfg, date):
        key = (cfg["user"], date)
        if key not in self.passwords:
            self.passwords[key] = sb.expected_password(self.ctx.admin, cfg["seed_base"],
                                                       cfg["user"], date)
        return self.passwords[key]

    # -- one run --

    def prepare(self):
        """The state before each case: the old configuration in force, the new user's
        password unset, no log, no trace."""
        for name in agent_files():
            os.unlink(os.path.join(sb.CONF_DIR, name))
        write_private(sb.CONFIG_PATH, self.old["conf"])
        write_private(sb.SEED_PATH, self.old["seed"])
        for path in (sb.LOG_PATH, sb.LOG_PATH + ".1", trace_path()):
            if os.path.exists(path):
                os.unlink(path)
        for cfg in (OLD, NEW):
            set_shadow_hash(cfg["user"], "!")

    def drop_import(self):
        """Puts the import file in place in one step (a rename by this process)."""
        write_private(STAGING, self.import_file)
        os.rename(STAGING, sb.IMPORT_PATH)

    def run_with_fault(self, agents, at=0, fault=None, op=None):
        """Phase 1: the agent takes the import over with the fault. Returns (problem or
        None, log messages of the run)."""
        mode = FAULT_MODES.get(fault, "")
        err = ENOSPC if op == "write" else EIO
        if self.ctx.mode == "write":
            return self.write_with_fault(at, fault, mode, err)
        if self.ctx.mode == "start":
            self.drop_import()
        # Start-up reads the seed file last.
        hold = "close " + sb.SEED_PATH if self.ctx.mode == "running" else ""
        rc, pid = start(agents, fault_env(self.ctx.preload, at, mode, err, hold))
        if not (rc == 0 and pid):
            return "the agent did not start (%s)" % rc, sb.log_messages()
        if self.ctx.mode == "running":
            # Held once start-up has loaded the old configuration and seed: the import
            # dropped now is taken over by the first pass, as by any later one.
            if not sb.wait_until(lambda: process_state(pid) == "T", 10, step=0.01):
                kill_and_reap(agents, pid)
                return "the agent was not held after start-up", sb.log_messages()
            self.drop_import()
            sb.signal_own(pid, signal.SIGCONT)
        problem = None
        if fault is None:
            if not sb.wait_until(lambda: changed(NEW["user"]), 10, step=0.02):
                problem = "the clean run did not change %s" % NEW["user"]
        else:
            # A stop is where the fault froze the agent; after an error the agent is frozen
            # at its next file operation, if it makes one within the wait.
            stopped = sb.wait_until(lambda: process_state(pid) in ("T", "t", "Z", None),
                                    4 if fault == "error" else 10, step=0.02)
            if process_state(pid) in ("Z", None):
                problem = "the agent died at the fault"
            elif not stopped and fault != "error":
                problem = "the agent never reached operation %d" % at
        msgs = sb.log_messages()
        status = kill_and_reap(agents, pid)
        if status is None:
            problem = problem or "the agent did not end on SIGKILL"
        return problem, msgs

    def write_with_fault(self, at, fault, mode, err):
        """Phase 1 of mode "write": marrowgrange-admin writes the import file with the
        fault; no agent runs."""
        env = fault_env(self.ctx.preload, at, mode, err)
        env["MG_FAULT_ARM"] = ""  # every operation of the tool is numbered
        cmd = [self.ctx.admin, "import-file", "--user", NEW["user"], "--seed-base-file", "-",
               "--interval", "1", "--output", sb.IMPORT_PATH]
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        proc.stdin.write(NEW["seed_base"] + "\n")
        proc.stdin.close()
        sb.wait_until(lambda: proc.poll() is not None or process_state(proc.pid) == "T", 10,
                      step=0.01)
        if proc.poll() is None:
            sb.signal_own(proc.pid, signal.SIGKILL)
        status = proc.wait(10)
        message = proc.stderr.read().strip()
        problem = None
        if fault is None and status != 0:
            problem = "the clean run failed: " + message
        elif fault == "error" and status != 0 and not message:
            problem = "the tool failed without saying why"
        elif fault in ("kill", "kill after", "torn") and status != -signal.SIGKILL:
            problem = "the tool was not stopped at the operation (status %s)" % status
        return problem, [message] if message else []

    def restart(self, agents):
        """Phase 2: the agent restarted without a fault. Returns its log messages."""
        for path in (sb.LOG_PATH, sb.LOG_PATH + ".1"):
            if os.path.exists(path):
                os.unlink(path)
        rc, pid = start(agents, sb.agent_env(debug=False))
        if not (rc == 0 and pid):
            return ["(the agent did not restart: %s)" % rc]
        sb.wait_until(lambda: changed(OLD["user"]) or changed(NEW["user"]) or any(
            m.startswith("ERROR") for m in sb.log_messages()), 10, step=0.02)
        msgs = sb.log_messages()
        kill_and_reap(agents, pid)
        return msgs

    # -- classification --

    def disk_state(self):
        """The state the fault left: one of ALLOWED (+tmp), or a description of what is
        wrong."""
        conf, seed = read_bytes(sb.CONFIG_PATH), read_bytes(sb.SEED_PATH)
        pending = os.path.exists(sb.IMPORT_PATH)
        if pending and read_bytes(sb.IMPORT_PATH) != self.import_file:
            return "import file changed"
        which = {self.old["conf"]: "old", self.new["conf"]: "new"}.get(conf, "torn/missing")
        seed_which = {self.old["seed"]: "old", self.new["seed"]: "new"}.get(seed, "torn/missing")
        states = {("old", "old", True): "old", ("new", "old", True): "mixed+imp",
                  ("new", "new", True): "new+imp", ("new", "new", False): "new"}
        if self.ctx.mode == "write":
            states = {("old", "old", True): "import", ("old", "old", False): "no-import"}
        state = states.get(
                     (which, seed_which, pending),
                     "INCONSISTENT conf=%s seed=%s import=%s" % (
                         which, seed_which, "there" if pending else "gone"))
        others = [n for n in agent_files()
                  if n not in ("marrowgrange.conf", "marrowgrange-seed.conf",
                               "marrowgrange-agent.properties")]
        temps = [n for n in others if ".tmp." in n]
        if temps:
            state += "+tmp"
        if len(temps) != len(others):
            state += " STRAY %s" % [n for n in others if n not in temps]
        return state

    def check_restart(self, msgs, pending):
        """Problems after the restart, [] when the expected configuration is in force:
        the new one, or the old one when no import file was ever placed."""
        problems = []
        cfg, files, which = NEW, self.new, "new"
        if self.ctx.mode == "write" and not pending:
            cfg, files, which = OLD, self.old, "old"
        if read_bytes(sb.CONFIG_PATH) != files["conf"]:
            problems.append("configuration file is not the %s one" % which)
        if read_bytes(sb.SEED_PATH) != files["seed"]:
            problems.append("seed file is not the %s one" % which)
        if os.path.exists(sb.IMPORT_PATH):
            problems.append("the import file is still there")
        strays = [n for n in agent_files()
                  if n not in ("marrowgrange.conf", "marrowgrange-seed.conf")]
        for name in strays:
            data = read_bytes(os.path.join(sb.CONF_DIR, name)) or b""
            held = [what for what, text in secret_texts().items() if text in data]
            problems.append("stray file %s%s" % (name, " holding " + ", ".join(held)
                                                  if held else ""))
        errors = [m for m in msgs if m.startswith("ERROR")]
        if errors:
            problems.append("ERROR lines: %s" % errors)
        took_over = "INFO Configuration successfully updated." in msgs
        if pending and not took_over:
            problems.append("the pending import was not taken over")
        if not pending and took_over:
            problems.append("an import was taken over with no import file")
        dates = [line.split(" ")[0] for line in sb.log_lines()
                 if line.endswith("[INFO] Changed password for user '%s'." % cfg["user"])]
        if not dates:
            problems.append("%s's password was not changed" % cfg["user"])
        elif not sb.password_matches(cfg["user"], self.expected_password(cfg, dates[-1])):
            problems.append("%s's password is not the one the %s seed gives"
                            % (cfg["user"], which))
        return problems

    # -- the cases --

    def trace_operations(self, agents):
        self.prepare()
        problem, msgs = self.run_with_fault(agents)
        if problem:
            raise RuntimeError("%s: %s" % (problem, msgs))
        ops = read_trace()
        if self.ctx.mode == "write":
            if ("rename", sb.IMPORT_PATH) not in [op[1:3] for op in ops] or \
                    read_bytes(sb.IMPORT_PATH) != self.import_file:
                raise RuntimeError("the tool did not write the import file: %s" % ops)
        elif not ops or ops[-1][1:3] != ("unlink", sb.IMPORT_PATH):
            raise RuntimeError("the trace does not end with the import's deletion: %s" % ops)
        bad = [op for op in ops if not op[3].startswith("ok:")]
        if bad:
            raise RuntimeError("operations failed in the clean run: %s" % bad)
        return [(i, op, path) for i, op, path, _ in ops]

    def run_case(self, agents, index, op, path, fault):
        self.prepare()
        problem, msgs1 = self.run_with_fault(agents, index, fault, op)
        faulted = [t for t in read_trace() if t[0] == index]
        seen = (faulted[0][1], label(faulted[0][2])) if faulted else None
        if not problem and seen != (op, label(path)):
            # A numbering that drifted would test another operation than the row says.
            problem = "operation %d is not %s %s in this run: %s" % (index, op, path, faulted)
        state = self.disk_state()
        pending = os.path.exists(sb.IMPORT_PATH)
        msgs2 = self.restart(agents)
        problems = ([problem] if problem else []) + self.check_restart(msgs2, pending)
        base = state.split(" ")[0].replace("+tmp", "")
        if base not in ALLOWED:
            problems.insert(0, "after the fault: " + state)
        reported = [m for m in msgs1 if m.startswith("ERROR") or self.ctx.mode == "write"]
        if problems:
            self.failures.append((index, op, label(path), fault, problems, msgs1, msgs2))
            self.outcomes[(index, fault)] = "FAIL " + state
        else:
            self.outcomes[(index, fault)] = state
        return reported

    def run(self, agents, only=None):
        self.baseline(agents)
        operations = self.trace_operations(agents)
        started = time.monotonic()
        reports = {}
        for index, op, path in operations:
            for fault in FAULTS:
                if fault == "torn" and op != "write":
                    continue
                if only and fault not in only:
                    continue
                reports[(index, fault)] = self.run_case(agents, index, op, path, fault)
        self.print_matrix(operations, reports, time.monotonic() - started)
        return 0 if not self.failures else 1

    def print_matrix(self, operations, reports, seconds):
        what = {"start": "the import taken over at start-up",
                "running": "the import taken over by a running agent",
                "write": "the import file written by marrowgrange-admin import-file"}
        print("\nCrash-consistency matrix, mode %s: %s" % (self.ctx.mode, what[self.ctx.mode]))
        header = "%3s  %-6s %-10s" % ("#", "op", "file") + "".join(
            "  %-14s" % f for f in FAULTS)
        print(header)
        print("-" * len(header))
        for index, op, path in operations:
            cells = [self.outcomes.get((index, f), "-") for f in FAULTS]
            print("%3d  %-6s %-10s" % (index, op, label(path))
                  + "".join("  %-14s" % c for c in cells))
        cases = len(self.outcomes)
        counts = {}
        for cell in self.outcomes.values():
            counts[cell] = counts.get(cell, 0) + 1
        print("\n%d operations, %d cases in %.0f s; after the fault: %s"
              % (len(operations), cases, seconds,
                 ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
        print("after the restart: %d of %d cases with the %s configuration and seed in force,"
              " nothing stray" % (cases - len(self.failures), cases,
                                  "expected" if self.ctx.mode == "write" else "new"))
        print("what the %s said of each injected error:"
              % ("tool" if self.ctx.mode == "write" else "agent"))
        for index, op, path in operations:
            said = reports.get((index, "error"))
            if said is not None:
                print("%3d  %-6s %-10s  %s" % (index, op, label(path),
                                              " / ".join(said) or "(nothing)"))
        for index, op, where, fault, problems, msgs1, msgs2 in self.failures:
            print("\nFAIL #%d %s %s, %s:" % (index, op, where, fault))
            for p in problems:
                print("  " + p)
            print("  log with the fault: %s" % msgs1[-8:])
            print("  log after the restart: %s" % msgs2[-8:])


def main():
    def add_arguments(parser):
        parser.add_argument("--preload", required=True, type=os.path.abspath)
        parser.add_argument("--mode", choices=("start", "running", "write"), required=True)
        parser.add_argument("--only", nargs="*", choices=FAULTS, help="run only these faults")

    ctx = sb.harness(add_arguments=add_arguments)
    for cfg in (OLD, NEW):
        sb.add_user(cfg["user"])
    agents = sb.Agents(ctx.agent)
    try:
        return Matrix(ctx).run(agents, ctx.only)
    finally:
        agents.close()


if __name__ == "__main__":
    sys.exit(main())
