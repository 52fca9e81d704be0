#!/usr/bin/env python3
"""End-to-end tests of `marrowgrange-admin check`, run as root in the sandbox of
sandbox.py with the real agent, the real PAM stack and real shadow hashes: every
state the check reports, its exit status, and that no password or hash ever shows.

    check_e2e.py --agent PATH --admin PATH [--only SCENARIO ...]

The agent and every check run under libfaketime from noon of a fixed day, so no run
can cross midnight. Prints one line per failed check and a summary line; exits 0
when every check passed, 1 otherwise, 77 when the sandbox cannot be made.
"""

import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402
from agent_e2e import changed_dates, run_scenarios, write_import  # noqa: E402

DAY, YESTERDAY = "2026-03-08", "2026-03-07"
NOON = DAY + " 12:00:00"
PAM_PASSWORD = "/etc/pam.d/common-password"


class Runner:
    """Runs check and keeps every text it printed, to prove later that none holds a
    secret."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.printed = []

    def check(self, *args, as_nobody=False):
        """(exit status, standard output) of `marrowgrange-admin check args`."""
        cmd = [self.ctx.admin, "check", *args]
        env = sb.agent_env(debug=False, extra=sb.faketime_env(NOON))
        if as_nobody:
            cmd = ["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups"] + cmd
            # Without libfaketime: its semaphore, made by setpriv as root, is closed to
            # nobody. The root test comes before any use of the date.
            env = sb.agent_env(debug=False)
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60, env=env)
        self.printed.append(r.stdout + r.stderr)
        return r.returncode, r.stdout

    def line(self, *args, **kw):
        """(exit status, the first line of the output)."""
        code, out = self.check(*args, **kw)
        return code, out.split("\n")[0]


def set_password(name, password):
    """Sets a password by hand, as an administrator would: chpasswd through PAM."""
    subprocess.run(["chpasswd"], input="%s:%s\n" % (name, password), text=True, check=True)


def derived(ctx, seed_base, account, date, group):
    return sb.expected_password(ctx.admin, seed_base, account, date, group=group)


def start_configured(ctx, c, agents, target_args, seed_base, accounts, extra_import=()):
    """Imports a configuration, starts the agent under faketime and waits until it has
    changed every account; returns the daemon's PID or None."""
    write_import(ctx, *target_args, "--seed-base", seed_base, *extra_import)
    rc, pid = agents.start(sb.agent_env(extra=sb.faketime_env(NOON)))
    if not c.check(rc == 0 and pid, "daemon started", rc):
        return None
    done = sb.wait_until(lambda: all(changed_dates(a) for a in accounts), 15)
    c.check(done, "the agent changed %s" % ", ".join(accounts), sb.log_messages()[-6:])
    return pid if done else None


def secrets_absent(c, run, secrets):
    text = "\n".join(run.printed)
    for what, value in secrets.items():
        c.check(value and value not in text, "no %s in any output of check" % what)


def hash_texts(names):
    """Each account's stored hash and, separately, its last field (the hash proper)."""
    out = {}
    for name in names:
        h = sb.shadow_hash(name)
        out["hash of " + name] = h
        out["hash field of " + name] = h.rsplit("$", 1)[-1]
    return out


# ---- scenarios --------------------------------------------------------------------

def scenario_states(ctx, c, agents):
    """A group target through every state, OK first."""
    seed_base, group = "check seed base", "mgcheck"
    m1, m2, ghost = "mgcheck1", "mgcheck2", "mgcheckghost"
    for name in (m1, m2):
        sb.add_user(name)
    sb.add_group(group, [m1, m2])
    run = Runner(ctx)
    pid = start_configured(ctx, c, agents, ["--group", group], seed_base, [m1, m2])
    if not pid:
        return
    c.equal(changed_dates(m1), [DAY], "the agent changed the password on the fixed day")
    today = {n: derived(ctx, seed_base, n, DAY, True) for n in (m1, m2)}
    before = {n: derived(ctx, seed_base, n, YESTERDAY, True) for n in (m1, m2)}
    rotated_hashes = hash_texts([m1, m2])

    c.equal(run.line(), (0, "OK - 2 accounts hold today's password"), "after the rotation")
    c.equal(run.check("--verbose"),
            (0, "OK - 2 accounts hold today's password\n"
                "mgcheck1: today's password\nmgcheck2: today's password\n"), "--verbose")
    code, out = run.check("--json")
    try:
        doc = json.loads(out)
    except ValueError as e:
        doc = {"unparsable": str(e)}
    c.equal(code, 0, "--json exit status")
    c.equal(doc, {"status": "OK", "exit_status": 0,
                  "summary": "OK - 2 accounts hold today's password", "date": DAY,
                  "target": group, "group": True, "agent_running": True,
                  "accounts": [{"name": m1, "state": "today"}, {"name": m2, "state": "today"}]},
            "--json object")
    c.check(out.endswith("}\n") and out.count("\n") == 1, "--json is one line", out)

    # The same hashes seen from other days.
    c.equal(run.line("--date", "2026-03-09"),
            (1, "WARNING - yesterday's password: mgcheck1, mgcheck2; "
                "0 of 2 accounts hold today's password"), "checked as of the next day")
    c.equal(run.line("--date", "2026-03-10"),
            (2, "CRITICAL - neither today's nor yesterday's password: mgcheck1, mgcheck2; "
                "0 of 2 accounts hold today's password"), "checked two days later")

    hand_picked = "Hand-picked 4 the console"
    set_password(m1, hand_picked)
    c.equal(run.line(), (2, "CRITICAL - neither today's nor yesterday's password: mgcheck1; "
                            "1 of 2 accounts hold today's password"), "a password set by hand")
    set_password(m1, before[m1])
    c.equal(run.line(), (1, "WARNING - yesterday's password: mgcheck1; "
                            "1 of 2 accounts hold today's password"), "yesterday's password")
    set_password(m1, today[m1])
    c.equal(run.line(), (0, "OK - 2 accounts hold today's password"), "today's, set by hand")

    subprocess.run(["usermod", "--lock", m2], check=True)
    c.equal(run.line(), (2, "CRITICAL - no usable password hash: mgcheck2; "
                            "1 of 2 accounts hold today's password"), "a locked account")
    subprocess.run(["usermod", "--unlock", m2], check=True)

    sb.set_group_members(group, [m1, ghost, m2])
    c.equal(run.line(), (2, "CRITICAL - not in the password database: mgcheckghost; "
                            "2 of 3 accounts hold today's password"), "a member without account")
    set_password(m2, before[m2])
    c.equal(run.line("--verbose"),
            (2, "CRITICAL - not in the password database: mgcheckghost; yesterday's password: "
                "mgcheck2; 1 of 3 accounts hold today's password"), "the worst state leads")
    set_password(m2, today[m2])
    sb.set_group_members(group, [])
    c.equal(run.line(), (1, "WARNING - group 'mgcheck' lists no members"), "an empty group")
    sb.set_group_members(group, [m1, m2])

    c.equal(agents.stop(pid), 0, "SIGTERM exit status")
    c.equal(run.line(), (1, "WARNING - agent not running; 2 accounts hold today's password"),
            "the agent stopped")

    subprocess.run(["groupdel", group], check=True)
    code, line = run.line()
    c.check(code == 2 and line.startswith(
        "CRITICAL - cannot list the members of group 'mgcheck': unable to list group (mgcheck)"),
        "the target group removed", (code, line))

    secrets = {"today's password of " + n: p for n, p in today.items()}
    secrets.update({"yesterday's password of " + n: p for n, p in before.items()})
    secrets["hand-picked password"] = hand_picked
    secrets["seed base"] = seed_base
    secrets.update(rotated_hashes)
    secrets.update(hash_texts([m1, m2]))
    secrets_absent(c, run, secrets)


def scenario_unknown(ctx, c, agents):
    """Every way the check cannot be made is UNKNOWN with 3, and names its reason."""
    run = Runner(ctx)
    code, line = run.line()
    c.check(code == 3 and line.startswith(
        "UNKNOWN - configuration file '%s': " % sb.CONFIG_PATH), "no configuration",
        (code, line))

    user, seed_base = "mgcheckone", "unknown seed base"
    sb.add_user(user)
    pid = start_configured(ctx, c, agents, ["--user", user], seed_base, [user])
    if not pid:
        return
    c.equal(agents.stop(pid), 0, "SIGTERM exit status")
    c.equal(run.line(), (1, "WARNING - agent not running; 1 account holds today's password"),
            "configured, agent stopped")

    # The agent's files elsewhere: --config-dir reads the same names there.
    copy = os.path.join(os.environ[sb.INNER_ENV], "conf-copy")
    os.makedirs(copy, exist_ok=True)
    for path in (sb.CONFIG_PATH, sb.SEED_PATH):
        shutil.copy2(path, copy)
    os.rename(sb.SEED_PATH, sb.SEED_PATH + ".away")
    code, line = run.line()
    c.check(code == 3 and line.startswith("UNKNOWN - seed file '%s': " % sb.SEED_PATH),
            "no seed file", (code, line))
    c.equal(run.line("--config-dir", copy),
            (1, "WARNING - agent not running; 1 account holds today's password"),
            "--config-dir with the files")
    os.rename(sb.SEED_PATH + ".away", sb.SEED_PATH)

    with open(sb.CONFIG_PATH) as f:
        text = f.read()
    tampered = re.sub(r"(?m)^pattern=.*$", "pattern=vccv", text, count=1)
    c.check(tampered != text, "the configuration file has a pattern line to change")
    with open(sb.CONFIG_PATH, "w") as f:
        f.write(tampered)
    code, line = run.line()
    c.check(code == 3 and line.startswith("UNKNOWN - configuration file '%s': " % sb.CONFIG_PATH)
            and "digest" in line, "a tampered configuration file", (code, line))
    with open(sb.CONFIG_PATH, "w") as f:
        f.write(text)

    os.rename(sb.SECRETS_PATH, sb.SECRETS_PATH + ".away")
    code, line = run.line()
    c.check(code == 3 and line.startswith("UNKNOWN - secrets file '%s': " % sb.SECRETS_PATH),
            "no secrets file", (code, line))
    os.rename(sb.SECRETS_PATH + ".away", sb.SECRETS_PATH)
    code, line = run.line("--secrets", "/nonexistent/secrets")
    c.check(code == 3 and line.startswith("UNKNOWN - secrets file '/nonexistent/secrets': "),
            "--secrets names another file", (code, line))

    c.equal(run.line(as_nobody=True),
            (3, "UNKNOWN - not running as root (the password hashes are root's)"), "not root")
    for args in (["--bogus"], ["--date", "2026-02-30"], ["--date"], ["extra"]):
        code, out = run.check(*args)
        c.check(code == 3 and out.startswith("UNKNOWN - usage: ") and out.count("\n") == 1,
                "bad usage %r is UNKNOWN in one line" % args, (code, out))
    code, out = run.check("--json", "--secrets", "/nonexistent/secrets")
    c.check(code == 3 and json.loads(out).get("status") == "UNKNOWN", "UNKNOWN as JSON",
            (code, out))
    c.equal(run.line(), (1, "WARNING - agent not running; 1 account holds today's password"),
            "everything put back")
    secrets_absent(c, run, {"seed base": seed_base,
                            "today's password": derived(ctx, seed_base, user, DAY, False)})


def pam_method_lines(method):
    """The common-password file with pam_unix set to hash with `method`, or None when
    no pam_unix line is there to set."""
    methods = r"(md5|bigcrypt|sha256|sha512|blowfish|gost_yescrypt|yescrypt)"
    with open(PAM_PASSWORD) as f:
        lines = f.read().splitlines()
    found = False
    for i, line in enumerate(lines):
        if not line.lstrip().startswith("#") and "pam_unix.so" in line:
            found = True
            line = re.sub(r"(?<=\s)%s(?=\s|$)" % methods, "", line).rstrip()
            lines[i] = line + " " + method
    return "\n".join(lines) + "\n" if found else None


# pam_unix's method option, and the form of the hashes it writes (bigcrypt: DES
# blocks of 13 and 11 characters for the 14 characters of the default pattern).
PAM_METHODS = [("yescrypt", r"\$y\$"), ("sha512", r"\$6\$"), ("gost_yescrypt", r"\$gy\$"),
               ("sha256", r"\$5\$"), ("blowfish", r"\$2[aby]\$"), ("md5", r"\$1\$"),
               ("bigcrypt", r"[./0-9A-Za-z]{24}$")]


def scenario_hash_methods(ctx, c, agents):
    """Every hash method pam_unix can write and crypt(3) can check verifies: the
    agent rewrites the password on every pass while the PAM configuration changes."""
    user, seed_base = "mgcheckhash", "hash seed base"
    sb.add_user(user)
    if pam_method_lines("yescrypt") is None:
        print("SKIP hash_methods: no pam_unix line in " + PAM_PASSWORD)
        return
    with open(PAM_PASSWORD) as f:
        original = f.read()
    run = Runner(ctx)
    try:
        pid = start_configured(ctx, c, agents, ["--user", user], seed_base, [user],
                               ["--update-always", "--interval", "1"])
        if not pid:
            return
        for method, form in PAM_METHODS:
            text = pam_method_lines(method)
            with open(PAM_PASSWORD, "w") as f:
                f.write(text)
            written = sb.wait_until(lambda: re.match(form, sb.shadow_hash(user)), 10)
            if c.check(written, "PAM wrote a %s hash" % method, sb.shadow_hash(user)[:8]):
                c.equal(run.line(), (0, "OK - 1 account holds today's password"),
                        "a %s hash verifies" % method)
        c.equal(agents.stop(pid), 0, "SIGTERM exit status")
    finally:
        with open(PAM_PASSWORD, "w") as f:
            f.write(original)
    secrets_absent(c, run, {"today's password": derived(ctx, seed_base, user, DAY, False)})


SCENARIOS = {
    "states": scenario_states,
    "unknown": scenario_unknown,
    "hash_methods": scenario_hash_methods,
}


def main():
    if not os.path.exists(sb.FAKETIME_LIB):
        print("SKIP: libfaketime is missing (" + sb.FAKETIME_LIB + ")")
        return sb.SKIP
    return run_scenarios(sb.harness(SCENARIOS), SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
