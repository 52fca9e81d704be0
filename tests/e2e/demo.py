#!/usr/bin/env python3
"""The demo behind scripts/demo: one full round of the real agent in the sandbox of
sandbox.py (a private copy of /etc, tmpfs for the agent's files, log and lock). A
demo account is configured through an import file written by marrowgrange-admin, the
daemon takes it over and sets the account's password through PAM, registers with a
loopback server, and the new password is proven with crypt(3) against what
marrowgrange-admin computes on its own, then by marrowgrange-admin check as a
monitoring system runs it. Everything started here is stopped here.

    demo.py --agent PATH --admin PATH
"""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402

USER = "mgdemo"
SEED_BASE = "demo seed base"


def step(text):
    print("\n== " + text, flush=True)


def run_check(admin, *args):
    """Runs marrowgrange-admin check as a monitoring system would; prints the command,
    its output and its exit status, and returns the status."""
    r = subprocess.run([admin, "check", *args], capture_output=True, text=True,
                       env=sb.agent_env(debug=False))
    print("$ marrowgrange-admin check%s" % "".join(" " + a for a in args))
    print(r.stdout + r.stderr, end="")
    print("(exit status %d)" % r.returncode)
    return r.returncode


def main():
    args = sb.harness()
    agent, admin = args.agent, args.admin
    print("sandbox: private copy of /etc, tmpfs on %s, /var/log and /run/lock, host name %s"
          % (sb.CONF_DIR, sb.HOSTNAME))

    step("demo account and secrets")
    sb.add_user(USER)
    print("account %s created in the sandbox's /etc (password locked: %s)"
          % (USER, sb.shadow_hash(USER).startswith("!")))
    print("secrets file %s, mode %o" % (sb.SECRETS_PATH,
                                         stat.S_IMODE(os.stat(sb.SECRETS_PATH).st_mode)))

    server = sb.LoopbackServer()
    agents = sb.Agents(agent)
    ok = True
    try:
        step("import file written by marrowgrange-admin import-file")
        sb.admin(admin, "import-file", "--user", USER, "--seed-base", SEED_BASE,
                 "--url", server.url(), "--output", sb.IMPORT_PATH)
        print("%s (%d bytes)" % (sb.IMPORT_PATH, os.path.getsize(sb.IMPORT_PATH)))

        step("start the daemon (MARROWGRANGE_AGENT_DEBUG=1)")
        code, pid = agents.start(sb.agent_env(debug=True))
        print("marrowgrange-agent returned %d; daemon PID %s" % (code, pid))
        status = agents.run("status")
        print("marrowgrange-agent status: %s (exit status %d)"
              % (status.stdout.strip(), status.returncode))
        if not pid:
            print("the daemon did not start")
            return 1

        changed_line = "[INFO] Changed password for user '%s'." % USER
        changed = sb.wait_until(
            lambda: [line for line in sb.log_lines() if line.endswith(changed_line)], 15)
        requests = sb.wait_until(server.recorded, 15)
        sb.wait_until(lambda: "INFO station registered" in sb.log_messages(), 5)

        step("the agent's log, %s" % sb.LOG_PATH)
        print(sb.read_text(sb.LOG_PATH), end="")

        step("what the loopback management server received")
        for path in requests or []:
            print("GET " + path)
        if not requests:
            print("no registration request arrived")
            ok = False

        step("the new password, checked with crypt(3)")
        print("import file taken over: %s" % (not os.path.exists(sb.IMPORT_PATH)))
        if changed:
            date = changed[0].split(" ")[0]  # the agent's local date (TZ=UTC) of the change
            password = sb.expected_password(admin, SEED_BASE, USER, date)
            matches = sb.password_matches(USER, password)
            print("marrowgrange-admin password --account %s --date %s: %s (%d characters)"
                  % (USER, date, "*" * len(password), len(password)))
            print("crypt(3) of it against %s's /etc/shadow entry: %s"
                  % (USER, "MATCH" if matches else "NO MATCH"))
            ok = ok and matches
        else:
            print("the password was not changed")
            ok = False

        step("what monitoring sees: marrowgrange-admin check")
        ok = run_check(admin, "--verbose") == 0 and ok

        step("stop the daemon")
        print("SIGTERM: exit status %s" % agents.stop(pid))
        status = agents.run("status")
        print("marrowgrange-agent status: %s (exit status %d)"
              % (status.stdout.strip(), status.returncode))
        ok = run_check(admin) == 1 and ok
    finally:
        agents.close()
        server.close()

    print("\ndemo %s" % ("succeeded" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
