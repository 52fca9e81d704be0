"""Looks for secrets where they must not be, after the agent has run in the sandbox.

A Secrets object holds what must never leave its place: the passwords set, the seed
bases, the station seeds and the two shared secrets, each in every form it could
take (text; raw bytes, Base64 and hexadecimal in both cases for byte values). It is
then matched against

  - every file under the agent's directories (configuration directory, /var/log and
    the lock directory), except the secrets file and a pending import file, which are
    the secrets' own homes, and the seed file, which may hold the seed it stores;
  - what the loopback server received (request line, headers, body);
  - anything else a caller collected (a child's command line, say);
  - a system-call trace of the daemon (strace -ff, see trace_command): every byte it
    or its children wrote to any file, socket or pipe, every program they started with
    its arguments and environment, and the modes of every file created or changed in
    the configuration directory (the seed and secrets files must never be open to
    group or others, not even as temporary files).
"""

import base64
import hashlib
import glob
import os
import re
import stat
import urllib.parse

import sandbox as sb

SCANNED_DIRS = (sb.CONF_DIR, "/var/log", "/run/lock")


class Secrets:
    def __init__(self):
        self._needles = []  # (what, bytes, kind)

    def _add(self, what, data, kind):
        if data and all(data != n[1] for n in self._needles):
            self._needles.append((what, data, kind))

    def text(self, what, value, kind=None):
        """A secret that exists as text (a password, a seed base); also URL-encoded."""
        raw = value.encode()
        self._add(what, raw, kind or what)
        self._add(what + " (URL-encoded)", urllib.parse.quote(raw, safe="").encode(), kind or what)
        self._add(what + " (URL-encoded, +)", urllib.parse.quote_plus(raw).encode(), kind or what)

    def raw(self, what, value, kind=None):
        """A secret made of bytes: raw, Base64 and hexadecimal in both cases."""
        kind = kind or what
        self._add(what + " (raw)", value, kind)
        self._add(what + " (Base64)", base64.b64encode(value), kind)
        self._add(what + " (hex)", value.hex().encode(), kind)
        self._add(what + " (HEX)", value.hex().upper().encode(), kind)

    def shared(self, secrets):
        """The two shared secrets, as the secrets file gives them (hexadecimal)."""
        for key, value in secrets.items():
            self.raw(key, bytes.fromhex(value), key)

    def find(self, data):
        """The secrets (by name) that occur in data, bytes or text."""
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        return [(what, kind) for what, needle, kind in self._needles if needle in data]

    def forms(self):
        return [(what, needle) for what, needle, _ in self._needles]


def _allowed(path, what, kind):
    """Only the seed file (and its temporary files while it is written) may hold a
    seed, and only in the file's own encoding."""
    in_seed_file = path is not None and (path == sb.SEED_PATH
                                         or path.startswith(sb.SEED_PATH + ".tmp."))
    return in_seed_file and kind == "seed" and what.endswith("(Base64)")


def report(c, where, data, secrets, path=None):
    found = [what for what, kind in secrets.find(data) if not _allowed(path, what, kind)]
    c.check(not found, "no secret in %s" % where, found)


def scan_files(c, secrets, extra_paths=()):
    """Every regular file under the agent's directories and at extra_paths, but the
    secrets file and a pending import file."""
    paths = set(p for p in extra_paths if os.path.isfile(p) and not os.path.islink(p))
    for top in SCANNED_DIRS:
        for root, _, names in os.walk(top):
            for name in names:
                path = os.path.join(root, name)
                if stat.S_ISREG(os.lstat(path).st_mode):
                    paths.add(path)
    paths -= {sb.SECRETS_PATH, sb.IMPORT_PATH}
    for path in sorted(paths):
        with open(path, "rb") as f:
            report(c, path, f.read(), secrets, path)
    c.check(os.path.exists(sb.LOG_PATH), "there is a log to scan")
    for path in (sb.SEED_PATH, sb.SECRETS_PATH):
        if os.path.exists(path):
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            c.check(mode & 0o077 == 0, "%s is open to nobody but its owner" % path, oct(mode))
    return sorted(paths)


def scan_server(c, secrets, server):
    """Everything the loopback server received."""
    for i, (line, headers, body) in enumerate(server.received()):
        report(c, "request %d the server received" % (i + 1),
                line.encode() + b"\n" + headers.encode() + b"\n" + body, secrets)


def scan_sandbox(c, secrets, server=None, extra_paths=()):
    """Files and, when given, what the server received. Returns the files scanned."""
    paths = scan_files(c, secrets, extra_paths)
    if server is not None:
        scan_server(c, secrets, server)
    return paths


def planted_are_found(c, secrets):
    """The scan itself works: each form of each secret is found inside other bytes."""
    missed = [what for what, needle in secrets.forms()
              if not secrets.find(b"before " + needle + b" after")]
    c.check(not missed, "the scanner finds every form it looks for", missed)


# ---- the system-call trace ------------------------------------------------------------

TRACED = ("open,openat,creat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,"
          "mkdir,mkdirat,mknod,mknodat,chmod,fchmod,fchmodat,truncate,ftruncate,execve,"
          "write,pwrite64,writev,pwritev,pwritev2,sendto,sendmsg,sendmmsg,memfd_create")


def trace_command(prefix, command):
    """command under strace, one trace file per thread (prefix.TID): every string in
    full and in hexadecimal, descriptors with their paths, environments of execve."""
    return ["strace", "-ff", "-qq", "-y", "-xx", "-v", "-s", "1048576", "-o", prefix,
            "-e", "trace=" + TRACED, *command]


_STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
_CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)")
_FD = re.compile(r"^(\d+)<(.*?)>(?:,|$)")


def _strings(args):
    return [bytes.fromhex(s.replace("\\x", "")) for s in _STRING.findall(args)]


def _fd_path(args):
    m = _FD.match(args)
    if not m:
        return None
    # -y writes the path with -xx escapes as well.
    p = m.group(2)
    return bytes.fromhex(p.replace("\\x", "")).decode(errors="replace") if "\\x" in p else p


class Trace:
    """What a strace -ff run recorded."""

    def __init__(self, prefix):
        """prefix: what was given to trace_command (a glob pattern may cover several
        runs)."""
        self.writes = []     # (pid, call, target path or "?", bytes) of every successful write
        self.execs = []      # (pid, [argument and environment strings])
        self.created = []    # (pid, path, requested mode) of opens with O_CREAT
        self.chmods = []     # (pid, path, mode)
        self.written_paths = set()  # paths opened for writing, created or renamed to
        self.lines = 0
        for name in sorted(glob.glob(prefix + ".*")):
            pid = name.rsplit(".", 1)[1]
            with open(name, errors="replace") as f:
                for line in f:
                    self.lines += 1
                    self._line(pid, line.rstrip("\n"))

    def _line(self, pid, line):
        m = _CALL.match(line)
        if not m:
            return
        call, args, result = m.group(1), m.group(2), int(m.group(3))
        if result < 0:
            return
        strings = _strings(args)
        if call in ("write", "pwrite64", "writev", "pwritev", "pwritev2", "sendto", "sendmsg",
                    "sendmmsg"):
            self.writes.append((pid, call, _fd_path(args) or "?", b"".join(strings)))
        elif call == "execve":
            self.execs.append((pid, strings))
        elif call in ("open", "openat", "creat"):
            path = strings[0].decode(errors="replace") if strings else "?"
            if call == "creat" or "O_CREAT" in args or "O_WRONLY" in args or "O_RDWR" in args:
                self.written_paths.add(path)
            if call == "creat" or "O_CREAT" in args:
                mode = re.search(r",\s*(0[0-7]*)\s*$", args)
                self.created.append((pid, path, int(mode.group(1), 8) if mode else None))
        elif call in ("chmod", "fchmodat"):
            mode = re.search(r",\s*(0[0-7]*)(?:,|\s*$)", args.split('"')[-1])
            self.chmods.append((pid, strings[0].decode(errors="replace") if strings else "?",
                                int(mode.group(1), 8) if mode else None))
        elif call == "fchmod":
            mode = re.search(r",\s*(0[0-7]*)\s*$", args)
            self.chmods.append((pid, _fd_path(args) or "?", int(mode.group(1), 8) if mode else None))
        elif call in ("rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
                      "mkdir", "mkdirat", "mknod", "mknodat", "truncate"):
            for s in strings:
                self.written_paths.add(s.decode(errors="replace"))


def _private(path):
    return (path == sb.SEED_PATH or path.startswith(sb.SEED_PATH + ".tmp.")
            or path == sb.SECRETS_PATH)


def scan_trace(c, secrets, trace):
    """Every byte written, every program started, and the modes of private files."""
    c.check(trace.lines > 0 and trace.writes, "the trace recorded the daemon's writes",
            trace.lines)
    leaks = {}
    for pid, call, target, data in trace.writes:
        for what, kind in secrets.find(data):
            if not _allowed(target, what, kind):
                leaks.setdefault("%s to %s" % (call, target), set()).add(what)
    c.check(not leaks, "no secret in anything the daemon or its children wrote",
            {k: sorted(v) for k, v in leaks.items()})
    for pid, strings in trace.execs:
        report(c, "the arguments and environment of a program started (pid %s, %r)"
                % (pid, strings[:1]), b"\0".join(strings), secrets)
    private_created = [(p, m) for _, p, m in trace.created if _private(p)]
    c.check(any(p.startswith(sb.SEED_PATH) for p, _ in private_created),
            "the trace saw the seed file being written", trace.created)
    for path, mode in private_created:
        c.check(mode is not None and mode & 0o077 == 0,
                "%s created open to its owner only" % path, None if mode is None else oct(mode))
    for _, path, mode in trace.chmods:
        if _private(path):
            c.check(mode is not None and mode & 0o077 == 0,
                    "%s never opened to group or others" % path,
                    None if mode is None else oct(mode))
    c.check(sb.SECRETS_PATH not in trace.written_paths, "the secrets file is never written")
    return sorted(p for p in trace.written_paths
                  if not p.startswith(("/proc/", "/dev/", "memfd:")) and p != "?")


def station_seed(seed_base, shared=None):
    """The station seed the agent derives from seed_base on the sandbox's host."""
    secret = bytes.fromhex((shared or sb.SECRETS)["seedBaseSecret"])
    return hashlib.md5(seed_base.encode() + sb.HOSTNAME.upper().encode() + secret).digest()


def check_scenario(c, seed_bases, passwords, server=None, shared=None):
    """After a scenario: none of its seed bases, their seeds, its passwords or the
    shared secrets in the agent's files (but the seed in the seed file) or in what the
    server received."""
    secrets = Secrets()
    secrets.shared(shared or sb.SECRETS)
    for base in seed_bases:
        secrets.text("seed base", base)
        secrets.raw("seed", station_seed(base, shared), "seed")
    for password in passwords:
        secrets.text("password", password)
    planted_are_found(c, secrets)
    return scan_sandbox(c, secrets, server)
