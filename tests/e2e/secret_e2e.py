#!/usr/bin/env python3
"""Secret hygiene of the real agent, run as root in the sandbox of sandbox.py.

The daemon runs under strace with debug logging, a small log size (so the log
rotates), fresh random shared secrets, and goes through a single-account import whose
registration request the loopback server holds for a while, an invalid import left in
place for a few passes, and a group import; every pass changes the passwords again.
Afterwards secret_scan looks for every password set, the seed bases, the station
seeds and the two shared secrets (in every encoding) in every file the daemon wrote,
everything it and its children wrote anywhere, the programs they started, what the
server received and the registration child's command line as sampled while it ran;
and checks that the seed and secrets files were never open to group or others.

    secret_e2e.py --agent PATH --admin PATH [--only SCENARIO ...]

Prints one line per failed check and a summary line; exits 0 when every check passed,
1 otherwise, 77 when the sandbox cannot be made.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402
import secret_scan  # noqa: E402
from agent_e2e import children_of_any_thread, run_scenarios, write_import  # noqa: E402

def write_shared_secrets(shared):
    fd = os.open(sb.SECRETS_PATH + ".new", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        for key, value in shared.items():
            f.write("%s=%s\n" % (key, value))
    os.rename(sb.SECRETS_PATH + ".new", sb.SECRETS_PATH)


def invalid_import(ctx, seed_base, group):
    """An import file whose seed base does not match its digest."""
    text = sb.admin(ctx.admin, "import-file", "--group", group, "--seed-base", seed_base,
                    "--interval", "1", "--update-always")
    lines = [("seedBaseDigest=" + "0" * 32) if line.startswith("seedBaseDigest=") else line
             for line in text.splitlines()]
    fd = os.open(sb.IMPORT_PATH, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines) + "\n")


def hash_changes(names, times, timeout=30):
    """True once the shadow hash of every account has changed `times` times (every
    pass sets a new salt); reads the shadow file, not the log, which rotates."""
    seen = {n: [sb.shadow_hash(n)] for n in names}

    def changed():
        for n in names:
            h = sb.shadow_hash(n)
            if h != seen[n][-1]:
                seen[n].append(h)
        return all(len(seen[n]) > times for n in names)
    return sb.wait_until(changed, timeout, step=0.05)


def today():
    return time.strftime("%Y-%m-%d", time.gmtime())  # the agent runs with TZ=UTC


def sample_child(pid):
    """The registration child's command line as another user reads it, and its
    environment as root reads it; None when no child ran."""
    child = sb.wait_until(lambda: children_of_any_thread(pid), 15, step=0.05)
    if not child:
        return None
    seen = subprocess.run(sb.as_nobody("cat", "/proc/%d/cmdline" % child[0]),
                          capture_output=True)
    environ = sb.read_text("/proc/%d/environ" % child[0]).encode()
    return child[0], seen.stdout, environ


def scenario_secret_hygiene(ctx, c, agents):
    if shutil.which("strace") is None:
        c.check(False, "strace is installed (scripts/test installs it)")
        return
    shared = {"seedBaseSecret": os.urandom(16).hex(), "passConSecret": os.urandom(32).hex()}
    token = os.urandom(6).hex()
    bases = {"single": "hygiene single " + token, "refused": "hygiene refused " + token,
             "group": "hygiene group " + token}
    single, members, group = "mgsecret1", ["mgsecret2", "mgsecret3"], "mgsecrets"
    for name in [single] + members:
        sb.add_user(name)
    sb.add_group(group, members)
    write_shared_secrets(shared)
    server = sb.LoopbackServer()
    prefix = os.path.join(os.environ[sb.INNER_ENV], "trace")
    tracer = None
    try:
        env = sb.agent_env(extra={"MARROWGRANGE_AGENT_MAXLOGSIZE": "4000"})
        tracer = subprocess.Popen(secret_scan.trace_command(prefix, [ctx.agent]), env=env)
        pid = sb.wait_until(agents.lock_pid, 20)
        if not c.check(pid, "the daemon started under strace"):
            return
        agents.pids.add(pid)

        # A single account, its registration held by the server for 3 seconds.
        write_import(ctx, "--user", single, "--seed-base", bases["single"], "--interval", "1",
                     "--update-always", "--url", server.url("/slow"))
        dates = {today()}
        c.check(hash_changes([single], 2), "the single account changed on two passes",
                sb.log_messages()[-5:])
        samples = [("the daemon's command line", open("/proc/%d/cmdline" % pid, "rb").read())]
        child = sample_child(pid)
        if c.check(child, "the registration child was seen running"):
            samples += [("the registration child's command line", child[1]),
                        ("the registration child's environment", child[2])]
            c.check(child[1], "another user can read the child's command line (it was sampled)")
        c.check(sb.wait_until(server.recorded, 20), "the first request reached the server")

        # An import whose digest does not match sits there for a few passes.
        members_before = [sb.shadow_hash(m) for m in members]
        invalid_import(ctx, bases["refused"], group)
        c.check(hash_changes([single], 3),
                "the previous configuration stays in force beside an invalid import")
        c.check(sb.password_matches(single, sb.expected_password(
            ctx.admin, bases["single"], single, today())), "with the single account's password")
        c.equal([sb.shadow_hash(m) for m in members], members_before,
                "the invalid import is not taken: the group is left alone")
        c.check(os.path.exists(sb.IMPORT_PATH), "the invalid import is left in place")

        # Then the group, replacing the invalid import.
        write_import(ctx, "--group", group, "--seed-base", bases["group"], "--interval", "1",
                     "--update-always", "--url", server.url("/register"))
        c.check(hash_changes(members, 2), "both members changed on two passes",
                sb.log_messages()[-5:])
        c.check(os.path.exists(sb.LOG_PATH + ".1"), "the log was rotated")
        c.equal(agents.stop(pid), 0, "SIGTERM exit status")
        tracer.wait(timeout=60)

        # Started again, the agent reads its own files and registers with the group's
        # seed.
        tracer = subprocess.Popen(secret_scan.trace_command(prefix + "-restart", [ctx.agent]),
                                  env=env)
        pid = sb.wait_until(agents.lock_pid, 20)
        if not c.check(pid, "the daemon started again under strace"):
            return
        agents.pids.add(pid)
        c.check(sb.wait_until(lambda: len(server.recorded()) >= 2, 20)
                and sb.wait_until(lambda: "INFO station registered" in sb.log_messages(), 10),
                "a request with the group's seed was registered", sb.log_messages()[-5:])
        c.check(hash_changes(members, 1), "the members changed again after the restart")
        dates.add(today())
        c.equal(agents.stop(pid), 0, "SIGTERM exit status after the restart")
        tracer.wait(timeout=60)

        secrets = secret_scan.Secrets()
        secrets.shared(shared)
        for name, base in bases.items():
            secrets.text("seed base (%s)" % name, base, "seed base")
            secrets.raw("seed (%s)" % name, secret_scan.station_seed(base, shared),
                        "seed" if name != "refused" else "seed of the invalid import")
        for date in sorted(dates):
            secrets.text("password of %s" % single,
                         sb.expected_password(ctx.admin, bases["single"], single, date), "password")
            for m in members:
                for name in ("group", "refused"):
                    secrets.text("password of %s (%s)" % (m, name),
                                 sb.expected_password(ctx.admin, bases[name], m, date,
                                                      group=True), "password")
        c.check(all(sb.password_matches(m, sb.expected_password(
            ctx.admin, bases["group"], m, max(dates), group=True)) for m in members),
            "the members hold the group's passwords (the secrets scanned for are the real ones)")
        secret_scan.planted_are_found(c, secrets)

        trace = secret_scan.Trace(prefix + "*")
        written = secret_scan.scan_trace(c, secrets, trace)
        scanned = secret_scan.scan_sandbox(c, secrets, server, extra_paths=written)
        for where, data in samples:
            secret_scan.report(c, where, data, secrets)
        with open(sb.SEED_PATH, "rb") as f:
            c.check(secrets.find(f.read()) == [("seed (group) (Base64)", "seed")],
                    "the seed file holds the group's seed, in Base64, and nothing else secret")
        print("scanned %d files (%s), %d requests, %d writes, %d programs started"
              % (len(scanned), ", ".join(scanned), len(server.received()), len(trace.writes),
                 len(trace.execs)), flush=True)
        outside = [p for p in written if not p.startswith(secret_scan.SCANNED_DIRS)]
        print("written outside the agent's directories: %s" % (", ".join(outside) or "nothing"),
              flush=True)
    finally:
        server.close()
        if tracer is not None and tracer.poll() is None:
            agents.close()
            try:
                tracer.wait(timeout=30)
            except subprocess.TimeoutExpired:
                tracer.kill()
                tracer.wait()
        sb.write_secrets()


SCENARIOS = {"secret_hygiene": scenario_secret_hygiene}


def main():
    return run_scenarios(sb.harness(SCENARIOS), SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
