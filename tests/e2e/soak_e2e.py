#!/usr/bin/env python3
"""A soak of the real agent, run as root in the sandbox of sandbox.py.

The daemon runs with a 1-second interval and updateAlways, so it changes the
passwords on every pass. Every IMPORT_EVERY seconds a new valid import arrives
(alternately a single account and a group of two, each with its own seed base); half
way to the next one, an import whose digest does not match is dropped at the same
path and stays there until the next valid one replaces it, so that the agent spends
half its time beside an invalid import, keeping the previous configuration. SIGHUP
arrives every few seconds. Throughout, the daemon's resident memory, threads and open
descriptors are sampled from /proc once a second, and every password change seen in
the shadow file is checked with crypt(3) against what `marrowgrange-admin password`
derives for the configuration in force.

    soak_e2e.py --agent PATH --admin PATH [--duration SECONDS] [--import-every SECONDS]
                [--json FILE]

Prints the figures (and writes them as JSON to FILE); exits 0 when every check
passed, 1 otherwise, 77 when the sandbox cannot be made.
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402
from agent_e2e import Checks, write_import  # noqa: E402

UPDATED = "INFO Configuration successfully updated."
CHANGED = "INFO Changed password for user "
# What an import with a wrong digest logs at every pass it is found.
REFUSED = ("INFO Found new configuration file '%s'..." % sb.IMPORT_PATH,
           "ERROR seedBase digest check failed",
           "ERROR Failed to validate new configuration file!")
SINGLE, MEMBERS, GROUP = "mgsoak1", ["mgsoak1", "mgsoak2"], "mgsoak"


def proc_sample(pid):
    """(resident KiB, threads, open descriptors) of pid, or None once it is gone."""
    status = sb.read_text("/proc/%d/status" % pid)
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    try:
        rss = int(fields["VmRSS"].split()[0])
        threads = int(fields["Threads"])
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except (KeyError, ValueError, FileNotFoundError):
        return None
    return rss, threads, fds


def zombie_children(pid):
    """The children of any thread of pid that have ended and wait to be reaped."""
    found = set()
    for tid in os.listdir("/proc/%d/task" % pid):
        for child in sb.read_text("/proc/%d/task/%s/children" % (pid, tid)).split():
            stat = sb.read_text("/proc/%s/stat" % child)
            if stat[stat.rfind(")") + 1:].split()[:1] == ["Z"]:
                found.add(int(child))
    return found


def today():
    return time.strftime("%Y-%m-%d", time.gmtime())  # the agent runs with TZ=UTC


class Imports:
    """The valid imports written so far and the passwords they give."""

    def __init__(self, ctx, token):
        self.ctx, self.token = ctx, token
        self.written = []  # (seed base, group?)
        self._passwords = {}

    def write_valid(self, url):
        k = len(self.written)
        group = k % 2 == 1
        seed_base = "soak %d %s" % (k, self.token)
        target = ["--group", GROUP] if group else ["--user", SINGLE]
        write_import(self.ctx, *target, "--seed-base", seed_base, "--interval", "1",
                     "--update-always", "--url", url)
        self.written.append((seed_base, group))

    def write_invalid(self):
        text = sb.admin(self.ctx.admin, "import-file", "--group", GROUP, "--seed-base",
                        "soak refused " + self.token, "--interval", "1", "--update-always")
        text = "".join(("seedBaseDigest=" + "0" * 32 + "\n")
                       if line.startswith("seedBaseDigest=") else line
                       for line in text.splitlines(True))
        fd = os.open(sb.IMPORT_PATH + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.rename(sb.IMPORT_PATH + ".new", sb.IMPORT_PATH)

    def password(self, k, account, date):
        """The password import k gives account on date, or None when k does not
        rotate it."""
        seed_base, group = self.written[k]
        if not group and account != SINGLE:
            return None
        key = (k, account, date)
        if key not in self._passwords:
            self._passwords[key] = sb.expected_password(self.ctx.admin, seed_base, account,
                                                        date, group=group)
        return self._passwords[key]


def soak(ctx, c, agents):
    for name in MEMBERS:
        sb.add_user(name)
    sb.add_group(GROUP, MEMBERS)
    server = sb.LoopbackServer()
    imports = Imports(ctx, os.urandom(4).hex())
    figures = {"duration_s": ctx.duration, "import_every_s": ctx.import_every}
    try:
        imports.write_valid(server.url())
        rc, pid = agents.start(sb.agent_env(debug=False))
        if not c.check(rc == 0 and pid, "daemon started", rc):
            return figures

        # Sampling starts once start-up is over: the registration thread runs and the
        # first import has been taken.
        c.check(sb.wait_until(lambda: (proc_sample(pid) or (0, 0))[1] >= 2
                              and UPDATED in sb.log_messages(), 20),
                "start-up is complete", sb.log_messages()[-5:])
        samples = []
        zombies, lasting_zombies = set(), set()
        hashes = {n: sb.shadow_hash(n) for n in MEMBERS}
        verified, mismatched, unexplained = 0, [], 0
        in_force = {0}        # the imports whose passwords a change may show
        taken = 0             # "successfully updated" lines seen
        invalid_written = 0
        invalid_since = None  # when the invalid import now in place was written
        refused_passes = 0
        start = time.monotonic()
        next_import = start + ctx.import_every
        next_invalid = start + ctx.import_every / 2
        next_sample = start
        next_hup = start + 7
        while time.monotonic() - start < ctx.duration:
            now = time.monotonic()
            if now >= next_sample:
                sample = proc_sample(pid)
                if not c.check(sample, "the daemon is alive after %.0f s" % (now - start)):
                    break
                samples.append(sample)
                # A child may be caught between its end and its reaping, but not twice
                # a second apart.
                now_zombies = zombie_children(pid)
                lasting_zombies |= zombies & now_zombies
                zombies = now_zombies
                next_sample += 1
            if now >= next_hup:
                sb.signal_own(pid, signal.SIGHUP)
                next_hup += 7
            messages = sb.log_messages()
            taken_now = messages.count(UPDATED)
            if taken_now != taken:
                taken = taken_now
                # Import number taken-1 is now the one in force, alone.
                in_force = {taken - 1}
            if now >= next_invalid:
                imports.write_invalid()
                invalid_written += 1
                invalid_since = now
                next_invalid += ctx.import_every
            if now >= next_import:
                # The invalid import must have sat there for several passes, untaken.
                if invalid_since is not None:
                    refused_passes += 1
                    c.check(os.path.exists(sb.IMPORT_PATH),
                            "invalid import %d is still in place" % invalid_written)
                    c.equal(taken, len(imports.written),
                            "invalid import %d was not taken" % invalid_written)
                imports.write_valid(server.url())
                in_force = {k for k in (taken - 1, len(imports.written) - 1) if k >= 0}
                invalid_since = None
                next_import += ctx.import_every
            for name in MEMBERS:
                h = sb.shadow_hash(name)
                if h == hashes[name]:
                    continue
                hashes[name] = h
                date = today()
                wanted = [imports.password(k, name, date) for k in sorted(in_force)]
                if any(p is not None and sb.password_matches(name, p) for p in wanted):
                    verified += 1
                elif all(p is None for p in wanted):
                    unexplained += 1
                    c.check(False, "%s changed while no import in force rotates it" % name)
                else:
                    mismatched.append((name, sorted(in_force), round(now - start, 1)))
            time.sleep(0.05)

        messages = sb.log_messages()
        rotations = sum(1 for m in messages if m.startswith(CHANGED))
        errors = sorted(set(m for m in messages if m.startswith("ERROR")))
        c.equal(agents.stop(pid), 0, "SIGTERM exit status at the end")
        c.check(not mismatched, "every password change matches the configuration in force",
                mismatched[:5])
        c.equal(messages.count(UPDATED), len(imports.written), "every valid import was taken")
        c.check(all(m in REFUSED for m in errors),
                "no ERROR line but those of the invalid import", errors)
        c.check(any(m == REFUSED[1] for m in messages) or invalid_written == 0,
                "the invalid import was refused")
        c.check(server.recorded(), "the registration request reached the server")
        c.check(not lasting_zombies, "no child of the daemon stays a zombie",
                sorted(lasting_zombies))
        rss = [s[0] for s in samples]
        threads = [s[1] for s in samples]
        fds = [s[2] for s in samples]
        tenth = max(1, len(samples) // 10)
        third = max(1, len(samples) // 3)
        tenths = [samples[i:i + tenth] for i in range(0, len(samples), tenth)]
        figures.update({
            "samples": len(samples),
            "rss_kib": [min(rss or [0]), max(rss or [0])],
            # Each tenth of the run: [lowest, highest]. The lowest is the daemon at
            # rest between passes; the highest, PAM hashing a password.
            "rss_kib_by_tenth": [[min(s[0] for s in t), max(s[0] for s in t)] for t in tenths],
            "threads": [min(threads or [0]), max(threads or [0])],
            "fds": [min(fds or [0]), max(fds or [0])],
            "fds_by_tenth": [[min(s[2] for s in t), max(s[2] for s in t)] for t in tenths],
            "fds_first_third_min": min(fds[:third] or [0]),
            "fds_last_third_min": min(fds[-third:] or [0]),
            "rotations_logged": rotations,
            "rotations_verified": verified,
            "rotations_mismatched": len(mismatched),
            "imports_taken": messages.count(UPDATED),
            "imports_written": len(imports.written),
            "invalid_imports_written": invalid_written,
            "invalid_import_passes_refused": messages.count(REFUSED[1]),
            "registrations": len(server.recorded()),
        })
        # Nothing may pile up: the quiet minimum of descriptors (a pass opens a few for
        # a moment) and the thread count are the same at the end as at the start.
        if samples:
            c.equal(figures["fds_last_third_min"], figures["fds_first_third_min"],
                    "open descriptors at rest, first and last third of the run")
            c.equal(min(threads), max(threads), "the thread count never changes")
        # Polling can miss a change that a second one follows within 50 ms; nearly all
        # are seen.
        c.check(verified >= 0.9 * rotations and verified > 0,
                "password changes verified (%d of %d logged)" % (verified, rotations))
    finally:
        server.close()
    return figures


def main():
    def add_arguments(parser):
        parser.add_argument("--duration", type=float, default=600)
        parser.add_argument("--import-every", type=float, default=6)
        parser.add_argument("--json", type=os.path.abspath,
                            help="also write the figures to this file")

    ctx = sb.harness(add_arguments=add_arguments)

    c = Checks()
    c.scenario = "soak"
    sb.reset_state()
    agents = sb.Agents(ctx.agent)
    figures = {}
    try:
        figures = soak(ctx, c, agents)
    except Exception:
        import traceback
        c.check(False, "raised", traceback.format_exc())
    finally:
        agents.close()
    if c.failed:
        print("---- log (last 40 lines) ----\n%s"
              % "\n".join(sb.log_lines()[-40:]), flush=True)
    print(json.dumps(figures, indent=1))
    if ctx.json:
        with open(ctx.json, "w") as f:
            json.dump(figures, f, indent=1)
    print("%d passed, %d failed" % (c.passed, len(c.failed)))
    return 0 if not c.failed else 1


if __name__ == "__main__":
    sys.exit(main())
