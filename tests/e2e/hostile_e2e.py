#!/usr/bin/env python3
"""Hostile input against the real marrowgrange-agent, run as root in the sandbox of
sandbox.py: import files that are empty, binary, at the size limit and beyond, with
NUL bytes, packed with keys or with character sets that are not UTF-8; a directory,
a FIFO, a symbolic link and a socket at every path the agent reads or writes; and a
management server that closes early, answers with what is not HTTP, with a body
without end, or hangs and drips. Every case must end in a clear line (or the silence
that is documented for it), without a hang or a crash, with the previous
configuration and seed in force; the daemon's peak resident memory is reported.

    hostile_e2e.py --agent PATH --admin PATH [--only SCENARIO ...]

The scenario "slow_server" (a server that never answers, one that drips a whole
answer and one that drips for ever, each until the answer or the child's own limits
end it: about four minutes) runs only when named.
Exit status: 0 when every check passed, 1 otherwise, 77 when the sandbox cannot be made.
"""

import hashlib
import os
import random
import shutil
import socket
import socketserver
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox as sb  # noqa: E402
from agent_e2e import expect_fatal_config_dir, run_scenarios, status_query, write_import  # noqa: E402

USER = "mghostile"
FOUND = "INFO Found new configuration file '%s'..." % sb.IMPORT_PATH
TAKEN = "INFO Configuration successfully updated."
NOT_VALID = "ERROR Failed to validate new configuration file!"
KINDS = ("directory", "fifo", "symlink", "socket")


def read_text_any(path):
    """sandbox.read_text for files that may hold any byte: the log writes bytes above
    0x7F as they come, and hostile imports bring them (unknown keys are named)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except (FileNotFoundError, OSError):  # missing, or a socket
        return ""
    if stat.S_ISDIR(os.fstat(fd).st_mode):
        os.close(fd)
        return ""
    with os.fdopen(fd, "rb") as f:
        return f.read().decode("utf-8", "backslashreplace")


# Every reader of the harness (the log of a failed scenario included) goes through it.
sb.read_text = read_text_any

# The largest VmHWM seen of any daemon, per scenario: printed at the end.
PEAKS = {}


def keyed_hex(value):
    """MD5(value || seedBaseSecret) in hexadecimal, as the management side writes it."""
    return hashlib.md5(value + bytes.fromhex(sb.SECRETS["seedBaseSecret"])).hexdigest()


def quoted(value):
    return b'"' + value.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def import_bytes(seed_base=b"hostile base", pattern=b"vccvdddcvccvdc", chars=(b"", b"", b""),
                 user=USER.encode(), url=b"", interval=b"1"):
    lines = [b"seedBase=" + quoted(seed_base), b"seedBaseDigest=" + keyed_hex(seed_base).encode(),
             b"pattern=" + quoted(pattern), b"patternDigest=" + keyed_hex(pattern).encode()]
    for i, c in enumerate(chars):
        lines.append(b"patternChars%d=" % (i + 1) + quoted(c))
    lines += [b"patternCharsDigest=" + keyed_hex(b"".join(chars)).encode(),
              b"passwordTarget=USER", b"adminUser=" + quoted(user),
              b"checkIntervalSeconds=" + interval, b"updateAlways=true"]
    if url:
        lines.append(b"registrationUrl=" + url)
    return b"\n".join(lines) + b"\n"


def in_sequence(msgs, wanted):
    """True when the wanted lines occur in msgs in this order, with nothing between
    them but DEBUG lines."""
    others = [m for m in msgs if not m.startswith("DEBUG")]
    return any(others[i:i + len(wanted)] == wanted for i in range(len(others)))


def put_import(content):
    """Writes the import file as the management side would: root's, mode 0600."""
    tmp = sb.IMPORT_PATH + ".new"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(content)
    os.rename(tmp, sb.IMPORT_PATH)


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def vm_hwm(pid):
    """The daemon's peak resident set in KiB (VmHWM), 0 when unknown."""
    for line in sb.read_text("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def note_peak(c, pid):
    PEAKS[c.scenario] = max(PEAKS.get(c.scenario, 0), vm_hwm(pid))


def wait_log(text, timeout=10, count=1):
    return sb.wait_until(lambda: sb.log_messages().count(text) >= count, timeout)


def wait_log_prefix(prefix, timeout=10):
    return sb.wait_until(lambda: [m for m in sb.log_messages() if m.startswith(prefix)], timeout)


def changes():
    return sb.log_messages().count("INFO Changed password for user '%s'." % USER)


def plant(kind, path, target=None):
    """Puts a special file of the kind at path; a symlink points at target."""
    if kind == "directory":
        os.mkdir(path, 0o700)
    elif kind == "fifo":
        os.mkfifo(path, 0o600)
    elif kind == "symlink":
        os.symlink(target or "/nonexistent", path)
    elif kind == "socket":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.close()
    else:
        raise ValueError(kind)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def configure(ctx, c, agents, url=None, env=None):
    """Starts a daemon and has it take over a valid import; returns its pid."""
    ensure_user()
    args = ["--user", USER, "--seed-base", "hostile base", "--interval", "1", "--update-always"]
    if url:
        args += ["--url", url]
    write_import(ctx, *args)
    rc, pid = agents.start(env)
    if not c.check(rc == 0 and pid, "the daemon starts", rc):
        return None
    c.check(sb.wait_until(lambda: changes() >= 1, 10), "the first import is taken over",
            sb.log_messages()[-5:])
    return pid


def ensure_user():
    with open("/etc/passwd") as f:
        if not any(line.startswith(USER + ":") for line in f):
            sb.add_user(USER)


def stop(c, agents, pid, what):
    note_peak(c, pid)
    c.equal(status_query(agents, "status"), ("RUNNING\n", 1), "%s: status answers" % what)
    c.equal(agents.stop(pid), 0, "%s: SIGTERM ends the daemon with 0" % what)


def old_password_in_force(ctx, c, what):
    """The account holds today's password of the first configuration."""
    want = sb.expected_password(ctx.admin, "hostile base", USER, time.strftime("%Y-%m-%d"))
    c.check(sb.wait_until(lambda: sb.password_matches(USER, want), 5),
            "%s: the previous configuration and seed are in force" % what)


# ---- import files -----------------------------------------------------------------

def scenario_import_files(ctx, c, agents):
    pid = configure(ctx, c, agents)
    if not pid:
        return
    config, seed = file_bytes(sb.CONFIG_PATH), file_bytes(sb.SEED_PATH)
    rng = random.Random(20261217)
    too_large = ("ERROR Refusing new configuration file '%s': is too large (more than 65536 bytes)"
                 % sb.IMPORT_PATH)
    valid = import_bytes(seed_base=b"second base")
    refused = [
        ("empty", b"", [FOUND, "ERROR seedBase digest check failed", NOT_VALID]),
        ("binary", bytes(rng.randrange(256) for _ in range(8192)),
         [FOUND, "ERROR seedBase digest check failed", NOT_VALID]),
        ("NUL bytes only", b"\0" * 4096, [FOUND, "ERROR seedBase digest check failed", NOT_VALID]),
        ("a NUL in the account name", import_bytes(user=b"mg\0hostile"),
         [FOUND, "ERROR Invalid password target: the name holds a control character", NOT_VALID]),
        ("one byte beyond the limit", valid + b"#" + b"x" * (65536 - len(valid)) + b"\n",
         [too_large]),
        ("a hundred thousand keys", b"k=1\n" * 100000, [too_large]),
    ]
    for what, content, lines in refused:
        before = len(sb.log_lines())
        put_import(content)
        c.check(sb.wait_until(lambda: in_sequence(sb.log_messages()[before:], lines), 10),
                "%s: refused with its lines" % what,
                [m for m in sb.log_messages()[before:] if not m.startswith("DEBUG")][:4])
        c.check(not any(m.startswith("INFO Saving") for m in sb.log_messages()[before:]),
                "%s: nothing is saved" % what)
        c.check(os.path.exists(sb.IMPORT_PATH), "%s: the import file stays" % what)
        c.check(file_bytes(sb.CONFIG_PATH) == config and file_bytes(sb.SEED_PATH) == seed,
                "%s: configuration and seed files unchanged" % what)
        old_password_in_force(ctx, c, what)
        os.unlink(sb.IMPORT_PATH)
    c.check(sb.Agents.wait(pid, 0) is None, "the daemon still runs after the refusals")

    # Accepted, as their digests say they should be: a file of exactly the largest
    # size, and character sets that end early because they are not UTF-8 (the same
    # conversion on the server's side gives the same passwords).
    chars = (b"ab\xffcd", b"\xc3", b"xy\xed\xa0\x80z")
    accepted = [
        ("exactly at the limit", valid + b"#" + b"x" * (65536 - len(valid) - 2) + b"\n",
         "second base", ()),
        ("character sets that are not UTF-8",
         import_bytes(seed_base=b"third base", pattern=b"1111122222333334444", chars=chars),
         "third base", chars),
    ]
    for what, content, seed_base, sets in accepted:
        c.check(len(content) <= 65536, "%s: fits" % what)
        done = sb.log_messages().count(TAKEN)
        put_import(content)
        c.check(wait_log(TAKEN, 10, done + 1), "%s: taken over" % what, sb.log_messages()[-4:])
        args = ["password", "--seed-base", seed_base, "--host", sb.HOSTNAME, "--account", USER,
                "--date", time.strftime("%Y-%m-%d")]
        if sets:
            args += ["--pattern", "1111122222333334444"]
            for i, s in enumerate(sets):
                args += ["--chars%d" % (i + 1), os.fsdecode(s)]
        want = admin_bytes(ctx, args)
        c.check(sb.wait_until(lambda: sb.password_matches(USER, want), 5),
                "%s: the account holds the password the server computes" % what, want)
        if sets:
            c.check(all(ch in "ab" for ch in want[:5]) and all(ch in "xy" for ch in want[10:15]),
                    "%s: each set ends at its first invalid byte" % what, want)
    stop(c, agents, pid, "import files")


def admin_bytes(ctx, args):
    """marrowgrange-admin with arguments that may hold any byte; its output line."""
    args = [os.fsencode(a) for a in args]
    i = args.index(b"--seed-base")
    seed_base = args[i + 1]
    args[i:i + 2] = [b"--seed-base-file", b"-"]
    r = subprocess.run([ctx.admin.encode()] + args, input=seed_base + b"\n", capture_output=True,
                       env=sb.agent_env(debug=False))
    if r.returncode != 0:
        raise RuntimeError("marrowgrange-admin failed: %r" % r.stderr)
    return r.stdout.decode().rstrip("\n")


# ---- special files ----------------------------------------------------------------

def victim_file():
    """A file outside the agent's directories that no link may lead the agent to change."""
    path = os.path.join(os.environ[sb.INNER_ENV], "victim")
    with open(path, "w") as f:
        f.write("precious\n")
    return path


def special_import(ctx, c, agents, kind, victim):
    pid = configure(ctx, c, agents)
    if not pid:
        return
    config, seed = file_bytes(sb.CONFIG_PATH), file_bytes(sb.SEED_PATH)
    # The link leads to a valid import of another seed base: links are not followed.
    shutil.copy(victim, victim + ".keep")
    with open(victim, "wb") as f:
        f.write(import_bytes(seed_base=b"linked base"))
    os.chmod(victim, 0o600)
    start = len(sb.log_lines())
    plant(kind, sb.IMPORT_PATH, victim)
    before = changes()
    c.check(sb.wait_until(lambda: changes() >= before + 2, 10),
            "import %s: passwords go on rotating" % kind)
    msgs = sb.log_messages()[start:]
    # Documented silence: what is not a regular file at the import path is no import.
    c.check(not any(m.startswith("ERROR") or m == FOUND for m in msgs),
            "import %s: passed over without a line" % kind, [m for m in msgs if "ERROR" in m])
    c.check(os.path.lexists(sb.IMPORT_PATH), "import %s: left where it is" % kind)
    c.check(file_bytes(sb.CONFIG_PATH) == config and file_bytes(sb.SEED_PATH) == seed,
            "import %s: configuration and seed unchanged" % kind)
    old_password_in_force(ctx, c, "import %s" % kind)
    stop(c, agents, pid, "import %s" % kind)
    remove(sb.IMPORT_PATH)
    shutil.move(victim + ".keep", victim)


# The configuration and seed files a first import left, kept for the cases that only
# need them in place.
AGENT_FILES = {}


def restore_agent_files(ctx, c, agents):
    """Puts the files of a configured agent in place (from the first import, made once)."""
    if not AGENT_FILES:
        pid = configure(ctx, c, agents)
        if not pid:
            return False
        agents.stop(pid)
        for path in (sb.CONFIG_PATH, sb.SEED_PATH):
            AGENT_FILES[path] = file_bytes(path)
        os.unlink(sb.LOG_PATH)
    ensure_user()
    for path, content in AGENT_FILES.items():
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(content)
    return True


def special_own_file(ctx, c, agents, kind, victim, path):
    """A special file at the configuration or seed path at start-up, then an import."""
    name = "configuration" if path == sb.CONFIG_PATH else "seed"
    if not restore_agent_files(ctx, c, agents):
        return
    kept = file_bytes(path)
    shutil.copy(path, victim)
    os.unlink(path)
    plant(kind, path, victim)
    reason = {"directory": "Is a directory", "fifo": "is not a regular file",
              "symlink": "is a symbolic link", "socket": "is not a regular file"}[kind]
    rc, pid = agents.start()
    if not c.check(rc == 0 and pid, "%s %s: the daemon starts" % (name, kind)):
        return
    if path == sb.CONFIG_PATH:
        line = "ERROR Failed to load configuration file: %s %s" % (path, reason)
        c.check(wait_log(line), "%s %s: one clear line" % (name, kind), sb.log_messages()[:6])
        c.check(wait_log("ERROR Password agent is not configured, put the intial configuration "
                         "file to " + sb.IMPORT_PATH), "%s %s: unconfigured" % (name, kind))
    else:
        line = "DEBUG Seed was not loaded: %s %s" % (path, reason)
        c.check(wait_log(line), "%s %s: the reason is logged" % (name, kind), sb.log_messages()[:8])
        c.check(wait_log("ERROR Failed to read password seed file, put the intial configuration "
                         "file to: " + sb.IMPORT_PATH), "%s %s: one clear line" % (name, kind))
    c.equal(changes(), 0, "%s %s: no password set from it" % (name, kind))
    c.equal(file_bytes(victim), kept, "%s %s: the link's target untouched" % (name, kind))

    # A new import replaces what is there; a directory cannot be replaced, and the
    # import then stays for the next pass.
    args = ["--user", USER, "--seed-base", "hostile base", "--interval", "1", "--update-always"]
    if path == sb.CONFIG_PATH and kind != "directory":
        # Unconfigured, the agent looks for an import every 5 seconds: a new start with
        # the import in place takes it over at once.
        stop(c, agents, pid, "%s %s" % (name, kind))
        write_import(ctx, *args)
        rc, pid = agents.start()
        if not c.check(rc == 0 and pid, "%s %s: the daemon starts again" % (name, kind)):
            return
    else:
        write_import(ctx, *args)
    if kind == "directory":
        failed = wait_log_prefix("ERROR Password update failed (rename ")
        c.check(failed and failed[0].endswith("to %s: Is a directory)!" % path),
                "%s %s: the import fails with a clear line" % (name, kind), failed[:1])
        c.check(os.path.exists(sb.IMPORT_PATH), "%s %s: the import stays" % (name, kind))
        c.equal(changes(), 0, "%s %s: nothing set" % (name, kind))
    else:
        c.check(sb.wait_until(lambda: changes() >= 1, 10),
                "%s %s: an import replaces it and passwords rotate" % (name, kind),
                sb.log_messages()[-4:])
        c.check(stat.S_ISREG(os.lstat(path).st_mode), "%s %s: a regular file again" % (name, kind))
        c.equal(file_bytes(victim), kept, "%s %s: the link's target still untouched" % (name, kind))
    stop(c, agents, pid, "%s %s" % (name, kind))
    remove(path)


def special_secrets(ctx, c, agents, kind, victim):
    kept = file_bytes(sb.SECRETS_PATH)
    # The link leads to a copy of the very secrets: links are not followed.
    shutil.copy(sb.SECRETS_PATH, victim)
    os.unlink(sb.SECRETS_PATH)
    plant(kind, sb.SECRETS_PATH, victim)
    try:
        rc, pid = agents.start()
        if c.check(pid, "secrets %s: the daemon starts" % kind):
            c.equal(agents.wait(pid, 10), 1, "secrets %s: it ends with status 1" % kind)
            agents.pids.discard(pid)
        msgs = sb.log_messages()
        c.check(len(msgs) >= 2 and msgs[1].startswith("ERROR Fatal error: secrets file '%s': "
                                                      % sb.SECRETS_PATH),
                "secrets %s: one Fatal error line naming the file" % kind, msgs[:3])
    finally:
        remove(sb.SECRETS_PATH)
        sb.write_secrets()
    c.equal(file_bytes(sb.SECRETS_PATH), kept, "secrets %s: the secrets kept" % kind)


def special_config_dir(ctx, c, agents, kind, victim):
    """The configuration directory itself replaced; the tmpfs over it comes back after."""
    subprocess.run(["umount", sb.CONF_DIR], check=True)
    try:
        os.rmdir(sb.CONF_DIR)
        if kind == "directory":
            # A directory that is not the agent's alone: others may write it.
            os.mkdir(sb.CONF_DIR)
            os.chmod(sb.CONF_DIR, 0o1777)
            problem = "permissions 1777 are too open"
        elif kind == "symlink":
            os.mkdir(victim + ".dir", 0o777)
            os.chmod(victim + ".dir", 0o777)
            plant(kind, sb.CONF_DIR, victim + ".dir")
            problem = "permissions 0777 are too open"
        else:
            plant(kind, sb.CONF_DIR)
            problem = "is not a directory"
        expect_fatal_config_dir(c, agents, "configuration directory %s" % kind, problem)
    finally:
        remove(sb.CONF_DIR)
        if os.path.isdir(victim + ".dir"):
            os.rmdir(victim + ".dir")
        os.mkdir(sb.CONF_DIR)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "mg-conf", sb.CONF_DIR],
                       check=True)
        sb.write_secrets()


def scenario_special_own_files(ctx, c, agents):
    victim = victim_file()
    for kind in KINDS:
        for run in (lambda: special_import(ctx, c, agents, kind, victim),
                    lambda: special_own_file(ctx, c, agents, kind, victim, sb.CONFIG_PATH),
                    lambda: special_own_file(ctx, c, agents, kind, victim, sb.SEED_PATH),
                    lambda: special_secrets(ctx, c, agents, kind, victim),
                    lambda: special_config_dir(ctx, c, agents, kind, victim)):
            sb.reset_state()
            agents.close()
            with open(victim, "w") as f:
                f.write("precious\n")
            run()
    os.unlink(victim)


def special_log(ctx, c, agents, kind, victim, rotated):
    """A special file at the log path or at its rotated generation's."""
    path = sb.LOG_PATH + (".1" if rotated else "")
    what = "%s %s" % ("rotated log" if rotated else "log", kind)
    plant(kind, path, victim)
    env = sb.agent_env(extra={"MARROWGRANGE_AGENT_MAXLOGSIZE": "1000"} if rotated else None)
    pid = configure(ctx, c, agents, env=env) if rotated else None
    if not rotated:
        ensure_user()
        write_import(ctx, "--user", USER, "--seed-base", "hostile base", "--interval", "1",
                     "--update-always")
        rc, pid = agents.start(env)
        if not c.check(rc == 0 and pid, "%s: the daemon starts" % what):
            return
        c.check(sb.wait_until(lambda: not os.path.exists(sb.IMPORT_PATH), 10),
                "%s: start-up completes and takes the import over" % what)
        time.sleep(1)
        c.check(sb.Agents.wait(pid, 0) is None, "%s: the daemon runs" % what)
        # Once the path is free, the lines kept meanwhile arrive with the new ones.
        remove(path)
        c.check(sb.wait_until(lambda: changes() >= 2, 10),
                "%s: once removed, the kept lines and new ones are written" % what,
                sb.log_messages()[:3])
        msgs = sb.log_messages()
        c.check(msgs and msgs[0].startswith("INFO marrowgrange-agent 1.2 started [PID:%d]" % pid),
                "%s: the banner was kept" % what, msgs[:2])
    elif pid:
        # Rotation goes on in spite of what is at the rotated path (a directory stays,
        # and the log then grows past the limit, as documented).
        if kind != "directory":
            c.check(sb.wait_until(lambda: stat.S_ISREG(os.lstat(path).st_mode), 15),
                    "%s: rotation replaces it with the old log" % what)
        else:
            c.check(sb.wait_until(lambda: os.path.getsize(sb.LOG_PATH) > 2000, 15),
                    "%s: the log grows past the limit instead" % what)
            c.check(os.path.isdir(path), "%s: the directory stays" % what)
    if not pid:
        return
    c.equal(sb.read_text(victim), "precious\n", "%s: the link's target untouched" % what)
    stop(c, agents, pid, what)


def special_lock(ctx, c, agents, kind, victim):
    """Planted by an unprivileged user in the shared lock directory."""
    if kind == "directory":
        cmd = ["sh", "-c", 'mkdir "$0" && touch "$0/x"', sb.LOCK_PATH]
    elif kind == "fifo":
        cmd = ["mkfifo", sb.LOCK_PATH]
    elif kind == "symlink":
        cmd = ["ln", "-s", victim, sb.LOCK_PATH]
    else:
        cmd = ["python3", "-c", "import socket,sys; socket.socket(socket.AF_UNIX)"
                                ".bind(sys.argv[1])", sb.LOCK_PATH]
    subprocess.run(sb.as_nobody(*cmd), check=True)
    try:
        c.equal(status_query(agents, "status"), ("STOPPED\n", 0), "lock %s: status" % kind)
    except subprocess.TimeoutExpired:
        c.check(False, "lock %s: the status query hangs" % kind)
    rc, pid = agents.start()
    if not c.check(rc == 0 and pid, "lock %s: the daemon starts and holds the lock" % kind,
                   (rc, sb.log_messages()[:2])):
        return
    st = os.lstat(sb.LOCK_PATH)
    c.check(stat.S_ISREG(st.st_mode) and st.st_uid == 0, "lock %s: the lock file is root's" % kind)
    if kind == "directory":
        aside = sb.LOCK_PATH + ".foreign.%d.0" % pid
        c.check(os.path.exists(aside + "/x"), "lock directory: moved aside whole", aside)
    c.equal(sb.read_text(victim), "precious\n", "lock %s: the link's target untouched" % kind)
    stop(c, agents, pid, "lock %s" % kind)


def special_timezone(ctx, c, agents, kind, victim, path, server):
    """A special file at one time zone source; the others absent but OLSONTZ."""
    linked = {"/etc/sysconfig/clock": "ZONE=Europe/Vienna\n", "/etc/TIMEZONE": "TZ=Europe/Vienna\n",
              sb.CONF_DIR + "/settings": "MARROWGRANGE_AGENT_TIMEZONE=Europe/Vienna\n"}
    with open(victim, "w") as f:
        f.write(linked.get(path, "Europe/Vienna\n"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    plant(kind, path, victim)
    try:
        pid = configure(ctx, c, agents, url=server.url(), env=sb.agent_env(
            extra={"OLSONTZ": "Etc/Hostile"}))
        if not pid:
            return
        what = "%s %s" % (path, kind)
        # The system's files may be links (they often are); the agent's own may not.
        want = "Europe/Vienna" if kind == "symlink" and not path.startswith(sb.CONF_DIR) \
            else "Etc/Hostile"
        got = sb.wait_until(server.recorded, 10)
        if c.check(got, "%s: the registration request is sent" % what):
            c.equal(dict(sb.query_params(got[-1])).get("timezone"), want, "%s: time zone" % what)
        stop(c, agents, pid, what)
    finally:
        remove(path)
        with open(victim, "w") as f:
            f.write("precious\n")


def special_localtime(ctx, c, agents, kind, victim):
    """The C library's own time zone file, read at the first time conversion (TZ
    unset); a link leads to a FIFO."""
    kept = os.readlink("/etc/localtime") if os.path.islink("/etc/localtime") else None
    fifo = victim + ".fifo"
    try:
        os.unlink("/etc/localtime")
        if kind == "symlink":
            os.mkfifo(fifo)
        plant(kind, "/etc/localtime", fifo)
        env = sb.agent_env()
        del env["TZ"]
        try:
            rc, pid = agents.start(env)
        except subprocess.TimeoutExpired:
            rc, pid = None, None
        if not c.check(rc == 0 and pid, "localtime %s: the daemon starts" % kind, rc):
            return
        line = ("ERROR Time zone file '/etc/localtime' is not a regular file: local time is "
                "taken as UTC")
        c.check(wait_log(line), "localtime %s: one clear line, and start-up goes on" % kind,
                sb.log_messages()[:3])
        c.check(wait_log_prefix("ERROR Password agent is not configured"),
                "localtime %s: the agent's passes run" % kind)
        stop(c, agents, pid, "localtime %s" % kind)
    finally:
        remove("/etc/localtime")
        if kept:
            os.symlink(kept, "/etc/localtime")
        if os.path.lexists(fifo):
            os.unlink(fifo)


def scenario_special_system_files(ctx, c, agents):
    victim = victim_file()
    with open("/etc/timezone") as f:
        system_timezone = f.read()
    os.unlink("/etc/timezone")
    server = sb.LoopbackServer()
    try:
        for kind in KINDS:
            runs = [lambda: special_log(ctx, c, agents, kind, victim, False),
                    lambda: special_log(ctx, c, agents, kind, victim, True),
                    lambda: special_lock(ctx, c, agents, kind, victim),
                    lambda: special_localtime(ctx, c, agents, kind, victim)]
            for path in ("/etc/timezone", "/etc/sysconfig/clock", "/etc/TIMEZONE",
                         sb.CONF_DIR + "/settings"):
                runs.append(lambda path=path: special_timezone(ctx, c, agents, kind, victim, path,
                                                               server))
            for run in runs:
                sb.reset_state()
                agents.close()
                server.requests.clear()
                run()
    finally:
        server.close()
        with open("/etc/timezone", "w") as f:
            f.write(system_timezone)
    os.unlink(victim)


# ---- the management server --------------------------------------------------------

class HostileServer:
    """A loopback server whose answer the request path chooses: /close-status,
    /close-headers, /close-body, /not-http, /reset, /huge-body (100 MiB announced and
    sent while read), /endless-header, /hang (never answers), /drip (a whole answer
    one byte a second) and /drip-endless (a header line one byte a second, for ever)."""

    def __init__(self):
        self.requests = []
        self.sent = 0
        self._stop = threading.Event()
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = self.request.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                path = data.split(b" ")[1].decode()
                outer.requests.append(path)
                outer.serve(self.request, path.split("?")[0])

        socketserver.ThreadingTCPServer.daemon_threads = True
        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self._server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def send(self, sock, data):
        try:
            sock.sendall(data)
            self.sent += len(data)
            return True
        except OSError:
            return False

    def serve(self, sock, path):
        answer = b"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nregistered\n"
        if path == "/close-status":
            self.send(sock, b"HTTP/1.1 2")
        elif path == "/close-headers":
            self.send(sock, b"HTTP/1.1 200 OK\r\nContent-Le")
        elif path == "/close-body":
            self.send(sock, b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 100)
        elif path == "/not-http":
            self.send(sock, bytes((i * 131 + 7) & 0xff for i in range(4096)))
        elif path == "/reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        elif path in ("/huge-body", "/endless-header"):
            head = (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (100 << 20)
                    if path == "/huge-body" else b"HTTP/1.1 200 OK\r\nX-Endless: ")
            chunk = b"x" * (1 << 20)
            if self.send(sock, head):
                for _ in range(100):
                    if self._stop.is_set() or not self.send(sock, chunk):
                        break
        elif path == "/hang":
            while not self._stop.wait(0.5):
                pass
        elif path == "/drip":
            for i in range(len(answer)):
                if self._stop.wait(1.0) or not self.send(sock, answer[i:i + 1]):
                    break
        elif path == "/drip-endless":
            if self.send(sock, b"HTTP/1.1 200 OK\r\nX-Slow: "):
                while not self._stop.wait(1.0) and self.send(sock, b"s"):
                    pass

    def url(self, path):
        return "http://127.0.0.1:%d%s?v=1" % (self.port, path)

    def close(self):
        self._stop.set()
        self._server.shutdown()
        self._server.server_close()


FAILED = "ERROR station registration failed - exit status = 1"
REGISTERED = "INFO station registered"
KILLED = "ERROR station registration failed - abnormal termination, signal = 9"


def one_server_case(ctx, c, agents, server, path, line, timeout):
    sb.reset_state()
    agents.close()
    what = "server %s" % path
    pid = configure(ctx, c, agents, url=server.url(path))
    if not pid:
        return
    started = time.monotonic()
    base = vm_hwm(pid)
    # While the request is out, the password agent's passes go on.
    rotated = changes()
    c.check(sb.wait_until(lambda: changes() >= rotated + 2, 10),
            "%s: passwords rotate while the request is out" % what)
    got = sb.wait_until(lambda: [m for m in sb.log_messages() if m.startswith(
        "ERROR station registration failed") or m == "INFO station registered"], timeout)
    c.check(got and got[0] == line, "%s: %s" % (what, line), got)
    took = time.monotonic() - started
    peak = vm_hwm(pid)
    c.check(server.requests and server.requests[-1].startswith(path),
            "%s: the request reached the server" % what)
    # The child reads the answer, never the daemon: the daemon's peak stays small.
    c.check(peak - base < 16 * 1024, "%s: the daemon's memory stays bounded" % what,
            (base, peak))
    print("   %-16s %-70s after %5.1f s, daemon VmHWM %d KiB (%d before the request)"
          % (path, line, took, peak, base), flush=True)
    stop(c, agents, pid, what)


def scenario_server(ctx, c, agents):
    server = HostileServer()
    try:
        # The line follows the status line: once a whole one of 200 has come, the
        # server has taken the request, and the body is not examined.
        for path, line in (("/close-status", FAILED), ("/close-headers", REGISTERED),
                           ("/close-body", REGISTERED), ("/not-http", FAILED), ("/reset", FAILED),
                           ("/endless-header", FAILED),
                           ("/huge-body", REGISTERED)):
            one_server_case(ctx, c, agents, server, path, line, 30)
        # The server would have sent 100 MiB; the child stopped reading long before.
        print("   the servers sent %d bytes in all" % server.sent, flush=True)

        # A server that never answers holds the request, never the daemon: the passes
        # go on, the status query answers and SIGTERM ends the daemon at once.
        sb.reset_state()
        agents.close()
        pid = configure(ctx, c, agents, url=server.url("/hang"))
        if pid:
            c.check(sb.wait_until(lambda: server.requests and server.requests[-1].startswith(
                "/hang"), 10), "hang: the request is out")
            rotated = changes()
            c.check(sb.wait_until(lambda: changes() >= rotated + 3, 10),
                    "hang: passwords rotate while the server says nothing")
            begin = time.monotonic()
            stop(c, agents, pid, "hang")
            c.check(time.monotonic() - begin < 5, "hang: the daemon ends at once")
    finally:
        server.close()


def scenario_slow_server(ctx, c, agents):
    """The whole bound: the child's read time-out ends a silent server's request, a
    slow but finite answer is waited for, and the runner's limit ends a server that
    drips for ever."""
    server = HostileServer()
    try:
        one_server_case(ctx, c, agents, server, "/hang", FAILED, 90)
        one_server_case(ctx, c, agents, server, "/drip", REGISTERED, 90)
        one_server_case(ctx, c, agents, server, "/drip-endless", KILLED, 150)
    finally:
        server.close()


SCENARIOS = {
    "import_files": scenario_import_files,
    "special_own_files": scenario_special_own_files,
    "special_system_files": scenario_special_system_files,
    "server": scenario_server,
    "slow_server": scenario_slow_server,
}


def main():
    ctx = sb.harness(SCENARIOS)
    rc = run_scenarios(ctx, SCENARIOS, [n for n in SCENARIOS if n != "slow_server"])
    for name, peak in PEAKS.items():
        print("peak resident memory of the daemon (VmHWM) in %s: %d KiB" % (name, peak))
    return rc


if __name__ == "__main__":
    sys.exit(main())
