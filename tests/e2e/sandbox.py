"""A disposable machine for running the real agent as root without touching this one.

The caller re-executes itself through enter() inside new mount, UTS and PID
namespaces. There a copy of /etc (on a private tmpfs) is bind-mounted over /etc, so
useradd and the real "passwd" PAM stack change accounts that exist only in the copy;
tmpfs covers /etc/marrowgrange, /var/log and the lock directory; the host name is the
sandbox's own. When the namespace's first process ends, the kernel kills every process
left in it, so no daemon started here can outlive a run, whatever happens to it.

Also here: the loopback HTTP server that plays the management server, the crypt(3)
check of a password against the shadow file, and the helpers that start, find and
stop agents (this process is made a child subreaper, so a detached daemon becomes
our child and its exit status can be read).
"""

import argparse
import ctypes
import ctypes.util
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SKIP = 77
INNER_ENV = "MG_SANDBOX_DIR"
HOSTNAME = "mg-sandbox-station"
SECRETS = {
    "seedBaseSecret": "000102030405060708090a0b0c0d0e0f",
    "passConSecret": "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f",
}
LOCK_PATH = "/var/lock/marrowgrange-agent"
LOG_PATH = "/var/log/marrowgrange-agent.log"
CONF_DIR = "/etc/marrowgrange"
IMPORT_PATH = CONF_DIR + "/marrowgrange-agent.properties"
CONFIG_PATH = CONF_DIR + "/marrowgrange.conf"
SEED_PATH = CONF_DIR + "/marrowgrange-seed.conf"
SECRETS_PATH = CONF_DIR + "/secrets"
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"

_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)


def enter(argv):
    """Runs argv (this script and its arguments) inside the sandbox and returns its
    exit status; returns None when already inside. Exits with SKIP, saying why, when
    the sandbox cannot be made."""
    if os.environ.get(INNER_ENV):
        return None
    if os.geteuid() != 0:
        print("SKIP: needs root for namespaces, a copy of /etc and the PAM stack")
        sys.exit(SKIP)
    if shutil.which("unshare") is None:
        print("SKIP: the unshare command (util-linux) is missing")
        sys.exit(SKIP)
    unshare = ["unshare", "--mount", "--propagation", "private", "--uts", "--pid",
               "--fork", "--kill-child", "--mount-proc"]
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: cannot create private namespaces here: " + probe.stderr.strip())
        sys.exit(SKIP)
    # The directory is created outside, so it can be removed outside once the tmpfs
    # mounted on it inside has gone with the namespace.
    root = tempfile.mkdtemp(prefix="mg-sandbox-")
    try:
        env = dict(os.environ, **{INNER_ENV: root})
        # A shell as the namespace's PID 1 (and not the test itself): a process
        # started by the test must see a parent ID other than 1, as on a real machine.
        cmd = unshare + ["/bin/sh", "-c", '"$0" "$@"; exit $?', sys.executable] + argv
        return subprocess.run(cmd, env=env).returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def harness(scenarios=None, add_arguments=None):
    """The command line every harness shares: --agent and --admin, --only SCENARIO...
    when there are scenarios, and what add_arguments(parser) adds; paths made absolute.
    Outside the sandbox, re-runs the script inside it and exits with its status; inside,
    sets the sandbox up and returns the parsed arguments."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True, type=os.path.abspath)
    parser.add_argument("--admin", required=True, type=os.path.abspath)
    if scenarios is not None:
        parser.add_argument("--only", nargs="*", choices=sorted(scenarios))
    if add_arguments is not None:
        add_arguments(parser)
    ctx = parser.parse_args()
    rc = enter([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    if rc is not None:
        sys.exit(rc)
    setup()
    return ctx


def setup():
    """Inside the namespaces: lays out the private /etc and the tmpfs directories."""
    root = os.environ[INNER_ENV]
    _run("mount", "-t", "tmpfs", "-o", "mode=0700", "mg-sandbox", root)
    _run("cp", "-a", "/etc", root + "/etc")
    _run("mount", "--bind", root + "/etc", "/etc")
    os.makedirs(CONF_DIR, exist_ok=True)
    _run("mount", "-t", "tmpfs", "-o", "mode=0755", "mg-conf", CONF_DIR)
    _run("mount", "-t", "tmpfs", "-o", "mode=0755", "mg-log", "/var/log")
    _run("mount", "-t", "tmpfs", "-o", "mode=1777", "mg-lock", "/run/lock")
    # PAM modules log through syslog: keep their lines away from the real journal.
    if os.path.exists("/dev/log"):
        open(root + "/no-syslog", "w").close()
        _run("mount", "--bind", root + "/no-syslog", "/dev/log")
    _libc.sethostname(HOSTNAME.encode(), len(HOSTNAME))
    if _libc.prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    write_secrets()


def write_secrets(path=SECRETS_PATH):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        for key, value in SECRETS.items():
            f.write("%s=%s\n" % (key, value))


def reset_state():
    """Between scenarios: no agent files, log, import file or lock file."""
    for name in os.listdir(CONF_DIR):
        if name != "secrets":
            os.unlink(os.path.join(CONF_DIR, name))
    for d in ("/var/log", "/run/lock"):
        for name in os.listdir(d):
            p = os.path.join(d, name)
            shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)


# ---- accounts ---------------------------------------------------------------------

def add_user(name):
    _run("useradd", "--no-create-home", "--no-user-group", "--shell", "/usr/sbin/nologin", name)


def add_group(name, members):
    """A group whose entry lists members verbatim, existing accounts or not."""
    _run("groupadd", name)
    set_group_members(name, members)


def set_group_members(name, members):
    """Rewrites the group's member list verbatim."""
    with open("/etc/group") as f:
        lines = f.read().splitlines()
    with open("/etc/group", "w") as f:
        for line in lines:
            fields = line.split(":")
            if fields[0] == name:
                line = ":".join(fields[:3] + [",".join(members)])
            f.write(line + "\n")


def shadow_hash(name):
    with open("/etc/shadow") as f:
        for line in f:
            fields = line.split(":")
            if fields[0] == name:
                return fields[1]
    raise KeyError(name)


_libcrypt = ctypes.CDLL(ctypes.util.find_library("crypt") or "libcrypt.so.1")
_libcrypt.crypt.restype = ctypes.c_char_p
_libcrypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def password_matches(name, password):
    """True when crypt(3) of password with the account's stored hash gives that hash."""
    stored = shadow_hash(name)
    if not stored or stored[0] in "!*":
        return False
    got = _libcrypt.crypt(password.encode(), stored.encode())
    return got is not None and got.decode() == stored


# ---- the management server --------------------------------------------------------

class LoopbackServer:
    """An HTTP server on 127.0.0.1 that records each request's path; paths under
    /missing answer 404, all others 200; paths under /slow answer after 3 seconds."""

    def __init__(self):
        self.requests = []
        self._raw = []  # (request line, header block, body) of each request
        self._lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length > 0 else b""
                with outer._lock:
                    outer.requests.append(self.path)
                    outer._raw.append((self.requestline, str(self.headers), body))
                if self.path.startswith("/slow"):
                    time.sleep(3)
                code = 404 if self.path.startswith("/missing") else 200
                body = b"not here\n" if code == 404 else b"registered\n"
                self.send_response(code)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/register"):
        return "http://127.0.0.1:%d%s?v=1" % (self.port, path)

    def recorded(self):
        with self._lock:
            return list(self.requests)

    def received(self):
        """Everything each request brought: (request line, headers, body)."""
        with self._lock:
            return list(self._raw)

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def query_params(path):
    """The (name, value) pairs of a request path, in order."""
    return urllib.parse.parse_qsl(urllib.parse.urlsplit(path).query, keep_blank_values=True)


# ---- the agent --------------------------------------------------------------------

def as_nobody(*cmd):
    """The command line that runs cmd as the unprivileged user nobody."""
    return ["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", *cmd]


def agent_env(debug=True, extra=None, path="/usr/sbin:/usr/bin:/sbin:/bin"):
    """A small, explicit environment: nothing of the caller's leaks into the daemon."""
    env = {"PATH": path, "TZ": "UTC"}
    if debug:
        env["MARROWGRANGE_AGENT_DEBUG"] = "1"
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env.update(extra or {})
    return env


def faketime_env(start):
    """LD_PRELOAD of libfaketime with the clock starting at start ("YYYY-MM-DD HH:MM:SS")."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {
        "LD_PRELOAD": FAKETIME_LIB,
        "FAKETIME": "@" + start,
        # An ASan build refuses a library preloaded ahead of its runtime otherwise.
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
    }


def wait_until(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def read_text(path):
    """The file's text, "" when it is missing. Never blocks on a FIFO."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except FileNotFoundError:
        return ""
    chunks = []
    try:
        while True:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                break  # a FIFO whose writer has sent nothing (yet)
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(fd)
    return b"".join(chunks).decode()


def log_lines():
    return read_text(LOG_PATH).splitlines()


def log_messages():
    """Each log line without its timestamp: "LEVEL message"."""
    out = []
    for line in log_lines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[2].startswith("["):
            out.append(parts[2].strip("[]") + " " + parts[3])
    return out


def parent_of(pid):
    """The parent PID that /proc gives for pid, or None."""
    text = read_text("/proc/%d/stat" % pid)
    # "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    fields = text[text.rfind(")") + 1:].split()
    return int(fields[1]) if len(fields) > 1 else None


def is_own(pid):
    """True when pid is above 0 and this process is its parent or an ancestor: a process
    the test started, a daemon re-parented here, or one started below either."""
    if not isinstance(pid, int) or isinstance(pid, bool) or pid <= 0:
        return False
    me, seen = os.getpid(), set()
    while pid and pid not in seen:
        seen.add(pid)
        pid = parent_of(pid)
        if pid == me:
            return True
    return False


def signal_own(pid, sig):
    """Sends sig to pid only when is_own(pid). As root, os.kill(-1, ...) ends every
    process it may signal and os.kill(0, ...) the whole group: a PID from a failed
    look-up must never reach it. Raises ValueError when refused."""
    if not is_own(pid):
        raise ValueError("refused to send %s to %r: not a process of this test"
                         % (signal.Signals(sig).name, pid))
    os.kill(pid, sig)


class Agents:
    """Starts agents and guarantees that every daemon seen is stopped at close()."""

    def __init__(self, agent_path):
        self.agent_path = agent_path
        self.pids = set()

    def run(self, *args, env=None, timeout=10):
        """Runs the agent command itself (the part a shell would wait for)."""
        return subprocess.run([self.agent_path, *args], env=env or agent_env(),
                              capture_output=True, text=True, timeout=timeout)

    def start(self, env=None):
        """Starts a daemon; returns (command's exit status, daemon pid or None)."""
        result = self.run(env=env)
        pid = wait_until(self.lock_pid, 5)
        if pid:
            self.pids.add(pid)
        return result.returncode, pid

    @staticmethod
    def lock_pid():
        """The PID in the lock file once it names a daemon of this test, else None."""
        text = read_text(LOCK_PATH)
        if not (text.endswith("\n") and text.strip().isdigit()):
            return None
        pid = int(text)
        return pid if is_own(pid) else None

    def stop(self, pid, sig=signal.SIGTERM, timeout=10):
        """Signals the daemon (our child as subreaper) and returns its wait status."""
        signal_own(pid, sig)
        status = self.wait(pid, timeout)
        self.pids.discard(pid)
        return status

    @staticmethod
    def wait(pid, timeout=10):
        """The exit status of a child (or re-parented daemon) once it ends, else None;
        a death by signal is reported as -signal."""
        if not isinstance(pid, int) or pid <= 0:
            raise ValueError("refused to wait for %r: not a process" % (pid,))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        return None

    @staticmethod
    def reap_any(timeout=10):
        """(pid, exit status) of the next re-parented child to end, or (None, None)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return None, None
            if pid:
                return pid, os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        return None, None

    def close(self):
        for pid in list(self.pids):
            if not is_own(pid):
                continue  # already reaped: the PID is no longer ours
            try:
                signal_own(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        self.pids.clear()


def admin(admin_path, *args):
    """Runs marrowgrange-admin; returns its standard output, raising on failure.

    A "--seed-base TEXT" pair is handed over as "--seed-base-file -" with the text on
    standard input, as an administrator should, so the secret never shows in ps."""
    args = list(args)
    stdin_text = None
    if "--seed-base" in args:
        i = args.index("--seed-base")
        stdin_text = args[i + 1] + "\n"
        args[i:i + 2] = ["--seed-base-file", "-"]
    result = subprocess.run([admin_path, *args], capture_output=True, text=True,
                            input=stdin_text, env=agent_env(debug=False))
    if result.returncode != 0:
        raise RuntimeError("marrowgrange-admin %s failed (%d): %s"
                           % (args[0], result.returncode, result.stderr.strip()))
    return result.stdout


def expected_password(admin_path, seed_base, account, date, group=False):
    args = ["password", "--seed-base", seed_base, "--host", HOSTNAME, "--account", account,
            "--date", date]
    if group:
        args.append("--group")
    return admin(admin_path, *args).rstrip("\n")
