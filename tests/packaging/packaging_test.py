#!/usr/bin/env python3
"""Checks of what the build ships: the manual pages, the systemd unit, the install tree
and the Debian package, installed and removed in a sandbox.

    packaging_test.py man SOURCE_DIR
    packaging_test.py unit UNIT_FILE
    packaging_test.py install BUILD_DIR
    packaging_test.py package BUILD_DIR OUT_DIR
    packaging_test.py deb-sandbox DEB_FILE

Prints one line per failed check and exits 0 when all passed, 1 otherwise, and 77
(skipped, saying why) when a tool or the root rights a check needs are missing.
"""

import ctypes
import ctypes.util
import glob
import gzip
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
UNIT = "marrowgrange-agent.service"
MAN_PAGES = ("marrowgrange-agent.8", "marrowgrange-admin.8")
# Path in the install tree (with prefix /usr) -> (kind, mode).
EXPECTED_TREE = {
    "usr/sbin/marrowgrange-agent": ("file", 0o755),
    "usr/sbin/marrowgrange-admin": ("file", 0o755),
    "lib/systemd/system/" + UNIT: ("file", 0o644),
    "usr/share/man/man8/marrowgrange-agent.8.gz": ("file", 0o644),
    "usr/share/man/man8/marrowgrange-admin.8.gz": ("file", 0o644),
    "usr/share/doc/marrowgrange-agent/secrets.example": ("file", 0o644),
    "usr/share/doc/marrowgrange-agent/copyright": ("file", 0o644),
    "usr/share/doc/marrowgrange-agent/changelog.gz": ("file", 0o644),
    "usr/share/lintian/overrides/marrowgrange-agent": ("file", 0o644),
    "etc/marrowgrange": ("dir", 0o700),
}

failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what)
        print("FAIL %s%s" % (what, (" -- " + str(detail)) if detail else ""), flush=True)
    return ok


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            skip("%s is not installed (scripts/test installs it)" % tool)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


# ---- manual pages -------------------------------------------------------------------

def check_man(source_dir):
    need("mandoc", "groff", "man")
    for name in MAN_PAGES:
        page = os.path.join(source_dir, "packaging", "man", name)
        r = run(["mandoc", "-Tlint", "-W", "all", page])
        check(r.returncode == 0 and not r.stdout and not r.stderr,
              "mandoc -Tlint is silent on " + name, r.stdout + r.stderr)
        r = run(["groff", "-ww", "-z", "-man", page])
        check(r.returncode == 0 and not r.stderr, "groff -ww -z is silent on " + name, r.stderr)
        r = run(["man", "-l", page], env=dict(os.environ, MANWIDTH="80", MANPAGER="cat",
                                              PAGER="cat"))
        check(r.returncode == 0 and "SYNOPSIS" in r.stdout and not r.stderr.strip(),
              "man -l renders " + name, r.stderr)
    agent = open(os.path.join(source_dir, "packaging", "man", MAN_PAGES[0])).read()
    for word in ("/etc/marrowgrange/secrets", "/var/lock/marrowgrange-agent",
                 "/var/log/marrowgrange-agent.log", "MARROWGRANGE_AGENT_DEBUG",
                 "MARROWGRANGE_AGENT_MAXLOGSIZE", "OLSONTZ", "SIGTERM", "EXIT STATUS", "0600"):
        check(word in agent.replace("\\-", "-"), "marrowgrange-agent(8) mentions " + word)
    admin = open(os.path.join(source_dir, "packaging", "man", MAN_PAGES[1])).read()
    for command in commands_of_admin_tool(source_dir):
        check(".SS " + command + "\n" in admin, "marrowgrange-admin(8) documents " + command)


def commands_of_admin_tool(source_dir):
    """The subcommands the admin tool's own usage lists."""
    build = os.environ.get("MG_ADMIN")
    if not build:
        return []
    out = run([build, "--help"]).stdout
    lines = out.split("commands:\n", 1)[-1].splitlines()
    # "  name  what it does"; a wrapped description is indented further.
    return [line.split()[0] for line in lines if re.match(r"  \S", line)]


# ---- systemd unit -------------------------------------------------------------------

def check_unit(unit_file):
    need("systemd-analyze")
    # A copy named as installed: verify reads the unit type from the name.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, UNIT)
        shutil.copy(unit_file, path)
        r = run(["systemd-analyze", "verify", "--man=no", path])
        check(r.returncode == 0 and not r.stderr.strip() and not r.stdout.strip(),
              "systemd-analyze verify passes", r.stdout + r.stderr)
        r = run(["systemd-analyze", "security", "--offline=true", "--no-pager", path])
        summary = [line for line in r.stdout.splitlines() if "Overall exposure level" in line]
        check(r.returncode == 0 and summary, "systemd-analyze security runs", r.stderr)
        if summary:
            print(summary[0].strip())


# ---- install tree -------------------------------------------------------------------

def tree_of(root):
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            kind = "dir" if stat.S_ISDIR(st.st_mode) else "file" if stat.S_ISREG(
                st.st_mode) else "other"
            found[os.path.relpath(full, root)] = (kind, stat.S_IMODE(st.st_mode))
    return found


def check_tree(found, what):
    for path, want in EXPECTED_TREE.items():
        check(found.get(path) == want, "%s: %s is a %s with mode %o" % (what, path, *want),
              found.get(path))
    leaves = {p for p in found if found[p][0] != "dir"} | {"etc/marrowgrange"}
    extra = sorted(p for p in leaves if p not in EXPECTED_TREE)
    check(not extra, "%s: nothing else is installed" % what, extra)
    check(not any(p.startswith("etc/") and p != "etc/marrowgrange" for p in found),
          "%s: nothing in /etc but the empty configuration directory" % what)


def check_install(build_dir):
    with tempfile.TemporaryDirectory() as stage:
        r = run(["cmake", "--install", build_dir, "--prefix", "/usr"],
                env=dict(os.environ, DESTDIR=stage))
        if not check(r.returncode == 0, "cmake --install succeeds", r.stderr):
            return
        check_tree(tree_of(stage), "install tree")
        unit = open(os.path.join(stage, "lib/systemd/system", UNIT)).read()
        check("ExecStart=/bin/sh -c '/usr/sbin/marrowgrange-agent || exit 1'\n" in unit,
              "the installed unit starts the installed agent", unit)
        with gzip.open(os.path.join(stage, "usr/share/man/man8/marrowgrange-agent.8.gz")) as f:
            check(f.read().startswith(b".TH MARROWGRANGE-AGENT 8"), "the man page is gzip'd roff")
        example = open(os.path.join(stage, "usr/share/doc/marrowgrange-agent/secrets.example"))
        values = [line.split("=", 1)[1].strip() for line in example
                  if not line.startswith("#") and "=" in line]
        check(values and all(v.startswith("<") for v in values),
              "the example secrets hold placeholders only", values)


# ---- the Debian package -------------------------------------------------------------

def build_package(build_dir, out_dir):
    need("cpack", "dpkg-deb", "dpkg-shlibdeps")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    r = run(["cpack", "-G", "DEB", "-B", out_dir, "--config",
             os.path.join(build_dir, "CPackConfig.cmake")], cwd=build_dir)
    debs = glob.glob(os.path.join(out_dir, "*.deb"))
    if not check(r.returncode == 0 and len(debs) == 1, "cpack -G DEB builds one package",
                 r.stdout + r.stderr):
        return None
    shutil.rmtree(os.path.join(out_dir, "_CPack_Packages"), ignore_errors=True)
    os.rename(debs[0], os.path.join(out_dir, "marrowgrange-agent.deb"))
    return os.path.join(out_dir, "marrowgrange-agent.deb")


def check_package(build_dir, out_dir):
    deb = build_package(build_dir, out_dir)
    if deb is None:
        return
    fields = run(["dpkg-deb", "-f", deb, "Package", "Depends", "Section"]).stdout
    check("Package: marrowgrange-agent\n" in fields, "package name", fields)
    depends = fields.split("Depends:", 1)[-1].split("\n")[0]
    names = [d.strip().split(" ")[0] for d in depends.split(",")]
    for dep in ("libpam0g", "libpam-modules", "python3", "libc6"):
        check(dep in names, "the package depends on " + dep, depends)

    with tempfile.TemporaryDirectory() as tmp:
        r = run(["dpkg-deb", "-R", deb, tmp])
        if check(r.returncode == 0, "dpkg-deb unpacks the package", r.stderr):
            found = tree_of(tmp)
            control = {p: found.pop(p) for p in list(found) if p.split("/")[0] == "DEBIAN"}
            check_tree(found, "package")
            for script in ("postinst", "prerm", "postrm"):
                check(control.get("DEBIAN/" + script) == ("file", 0o755),
                      "maintainer script %s, mode 0755" % script, control.get("DEBIAN/" + script))
    listing = run(["dpkg-deb", "-c", deb]).stdout
    check(all(" root/root " in line for line in listing.splitlines()), "every file is root's")

    if shutil.which("lintian") is None:
        print("lintian is not installed: not run")
        return
    r = run(["lintian", "--fail-on", "error", deb])
    check(r.returncode == 0 and not any(l.startswith("E:") for l in r.stdout.splitlines()),
          "lintian reports no error", r.stdout + r.stderr)
    print(r.stdout.strip() or "lintian: no tags")


# ---- install and removal in a sandbox -----------------------------------------------

# Records a call that would reach a running systemd; systemctl's offline work on the
# unit files (--root=..., used by deb-systemd-helper) goes to the real one.
RECORDER = """#!/bin/sh
for arg; do
    case "$arg" in --root=*) exec %s "$@" ;; esac
done
echo "$(basename "$0") $*" >> %s
"""


def deb_sandbox(deb):
    """Re-runs itself in a private mount namespace where /usr, /etc and /var are
    overlays whose changes land on a tmpfs, and /run is a tmpfs of its own."""
    if os.environ.get("MG_DEB_SANDBOX"):
        return deb_sandbox_inside(deb)
    if os.geteuid() != 0:
        skip("needs root for a private mount namespace and dpkg")
    need("unshare", "dpkg")
    probe = run(["unshare", "--mount", "--propagation", "private", "true"])
    if probe.returncode != 0:
        skip("cannot create a private mount namespace: " + probe.stderr.strip())
    root = tempfile.mkdtemp(prefix="mg-deb-sandbox-")
    try:
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                            "--kill-child", "--mount-proc", sys.executable,
                            os.path.abspath(__file__), "deb-sandbox", os.path.abspath(deb)],
                           env=dict(os.environ, MG_DEB_SANDBOX=root))
        return r.returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def deb_sandbox_inside(deb):
    root = os.environ["MG_DEB_SANDBOX"]
    mount("-t", "tmpfs", "-o", "mode=0700", "mg-deb", root)
    for d in ("usr", "etc", "var"):
        upper, work = os.path.join(root, d + ".upper"), os.path.join(root, d + ".work")
        os.makedirs(upper)
        os.makedirs(work)
        mount("-t", "overlay", "overlay", "-o",
              "lowerdir=/%s,upperdir=%s,workdir=%s" % (d, upper, work), "/" + d)
    mount("-t", "tmpfs", "-o", "mode=0755", "mg-run", "/run")
    os.makedirs("/run/lock", mode=0o1777)
    # Syslog lines of the package tools stay out of the machine's log.
    if os.path.exists("/dev/log"):
        open(os.path.join(root, "no-syslog"), "w").close()
        mount("--bind", os.path.join(root, "no-syslog"), "/dev/log")
    # Stand-ins that record what the maintainer scripts ask of systemd.
    calls = os.path.join(root, "systemd-calls")
    for tool in ("systemctl", "deb-systemd-invoke"):
        path = shutil.which(tool) or "/usr/bin/" + tool
        real = path + ".real"
        if os.path.exists(path):
            os.rename(path, real)
        with open(path, "w") as f:
            f.write(RECORDER % (real, calls))
        os.chmod(path, 0o755)

    def recorded():
        text = open(calls).read() if os.path.exists(calls) else ""
        open(calls, "w").close()
        return text.splitlines()

    def dpkg(*args):
        r = run(["dpkg", *args], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        check(r.returncode == 0, "dpkg %s" % " ".join(args[:1]), r.stdout + r.stderr)
        return r

    wants = "/etc/systemd/system/multi-user.target.wants/" + UNIT
    secrets = "/etc/marrowgrange/secrets"

    # 1. systemd not running: install and purge work, nothing asks for systemctl.
    dpkg("-i", deb)
    check(os.path.exists("/usr/sbin/marrowgrange-agent"), "the agent is installed")
    check(os.path.islink(wants), "the service is enabled without systemd running")
    check(recorded() == [], "no systemctl call when systemd does not run")
    dpkg("--purge", "marrowgrange-agent")
    check(not os.path.lexists(wants), "purge disables the service")
    recorded()

    # 2. systemd running (as far as the scripts can tell).
    os.makedirs("/run/systemd/system")
    dpkg("-i", deb)
    st = os.stat("/etc/marrowgrange")
    check(stat.S_IMODE(st.st_mode) == 0o700 and st.st_uid == 0,
          "/etc/marrowgrange is root's with mode 0700", oct(st.st_mode))
    check(os.path.isfile("/lib/systemd/system/" + UNIT), "the unit is where systemd looks")
    check(os.path.islink(wants) and os.readlink(wants).endswith("/" + UNIT),
          "the service is enabled", wants)
    calls_made = recorded()
    check("systemctl --system daemon-reload" in calls_made, "postinst reloads systemd", calls_made)
    check(not any(c.startswith("deb-systemd-invoke start") or "restart" in c for c in calls_made),
          "without secrets the service is not started", calls_made)
    r = run(["man", "-w", "marrowgrange-admin"])
    check(r.stdout.strip() == "/usr/share/man/man8/marrowgrange-admin.8.gz",
          "man finds marrowgrange-admin(8)", r.stdout + r.stderr)

    # As the README says: the example with its placeholders replaced.
    values = {"seedBaseSecret": "000102030405060708090a0b0c0d0e0f",
              "passConSecret": "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"}
    example = open("/usr/share/doc/marrowgrange-agent/secrets.example").read().splitlines()
    with open(secrets, "w") as f:
        for line in example:
            key = line.split("=", 1)[0]
            f.write((key + "=" + values[key] if key in values else line) + "\n")
    os.chmod(secrets, 0o600)
    dpkg("-i", deb)
    calls_made = recorded()
    check("deb-systemd-invoke restart %s" % UNIT in calls_made,
          "with secrets an upgrade restarts the service", calls_made)

    run_installed_service()

    dpkg("-r", "marrowgrange-agent")
    calls_made = recorded()
    check("deb-systemd-invoke stop %s" % UNIT in calls_made, "removal stops the service",
          calls_made)
    check(not os.path.exists("/usr/sbin/marrowgrange-agent")
          and not os.path.exists("/lib/systemd/system/" + UNIT), "removal removes the files")
    check(os.path.exists(secrets), "removal keeps the secrets")

    for log in ("/var/log/marrowgrange-agent.log", "/var/log/marrowgrange-agent.log.1"):
        open(log, "w").close()
    dpkg("--purge", "marrowgrange-agent")
    leftovers = [p for p in ("/etc/marrowgrange", wants, "/etc/systemd/system/" + UNIT,
                             "/var/log/marrowgrange-agent.log",
                             "/var/log/marrowgrange-agent.log.1",
                             "/var/lib/systemd/deb-systemd-helper-enabled/" + UNIT,
                             "/usr/share/doc/marrowgrange-agent")
                 if os.path.lexists(p)]
    check(not leftovers, "purge leaves nothing behind", leftovers)
    r = run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "marrowgrange-agent"])
    check(r.stdout in ("", "not-installed"), "dpkg knows the package no more", r.stdout)
    r = run(["dpkg", "--audit"])
    check(r.returncode == 0 and not r.stdout.strip(), "dpkg --audit is clean", r.stdout)
    return 0


def run_installed_service():
    """The README's first steps on the installed files: the unit's start command run
    as systemd runs it (this process is PID 1 here), a first import file, the status
    query and the log, the password the admin tool computes, and SIGTERM."""
    unit = open("/lib/systemd/system/" + UNIT).read()
    exec_start = [l.split("=", 1)[1] for l in unit.splitlines() if l.startswith("ExecStart=")]
    check(exec_start, "the unit has a start command")
    if not exec_start or os.getpid() != 1:
        return
    subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "mgadmin"],
                   check=True)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TZ": "UTC"}
    r = subprocess.run(shlex.split(exec_start[0]), env=env, timeout=30)
    check(r.returncode == 0, "the start command succeeds", r.returncode)
    lock = "/var/lock/marrowgrange-agent"
    pid = None
    deadline = time.monotonic() + 5
    while pid is None and time.monotonic() < deadline:
        text = open(lock).read() if os.path.exists(lock) else ""
        pid = int(text) if text.endswith("\n") and text.strip().isdigit() else None
        time.sleep(0.05)
    if not check(pid, "the agent holds its lock file"):
        return
    try:
        r = run(["marrowgrange-agent", "status"], env=env)
        check((r.stdout, r.returncode) == ("RUNNING\n", 1), "status says RUNNING", r.stdout)
        seed_base = os.path.join(os.environ["MG_DEB_SANDBOX"], "seed-base")
        with open(seed_base, "w") as f:
            f.write("readme seed base\n")
        r = run(["marrowgrange-admin", "import-file", "--user", "mgadmin", "--seed-base-file",
                 seed_base, "--output", "/etc/marrowgrange/marrowgrange-agent.properties"],
                env=env)
        check(r.returncode == 0, "marrowgrange-admin import-file", r.stderr)
        log = "/var/log/marrowgrange-agent.log"
        line = "[INFO] Changed password for user 'mgadmin'."
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and line not in (open(log).read()
                                                            if os.path.exists(log) else ""):
            time.sleep(0.2)
        text = open(log).read() if os.path.exists(log) else ""
        if check(line in text, "the log shows the changed password", text):
            day = [l for l in text.splitlines() if l.endswith(line)][0].split(" ")[0]
            r = run(["marrowgrange-admin", "password", "--seed-base-file", seed_base, "--host",
                     os.uname().nodename, "--account", "mgadmin", "--date", day], env=env)
            stored = [l.split(":")[1] for l in open("/etc/shadow") if l.startswith("mgadmin:")]
            check(r.returncode == 0 and stored and crypt_matches(r.stdout.strip(), stored[0]),
                  "the admin tool's password is the account's", r.stderr)
            r = run(["marrowgrange-admin", "password", "--local", "--account", "mgadmin",
                     "--date", day], env=env)
            check(r.returncode == 0 and stored and crypt_matches(r.stdout.strip(), stored[0]),
                  "password --local is the account's", r.stderr)
            r = run(["marrowgrange-admin", "show"], env=env)
            check(r.returncode == 0 and "\ntarget: user mgadmin\n" in r.stdout,
                  "show prints the configuration", r.stdout + r.stderr)
    finally:
        # Signalled only once known to be our child: re-parented to this PID 1.
        if check(pid > 1 and parent_of(pid) == os.getpid(), "the daemon is PID 1's child"):
            os.kill(pid, signal.SIGTERM)
            _, status = os.waitpid(pid, 0)
            check(os.waitstatus_to_exitcode(status) == 0, "SIGTERM ends the agent with status 0")


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def crypt_matches(password, stored):
    libcrypt = ctypes.CDLL(ctypes.util.find_library("crypt") or "libcrypt.so.1")
    libcrypt.crypt.restype = ctypes.c_char_p
    libcrypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    got = libcrypt.crypt(password.encode(), stored.encode())
    return got is not None and got.decode() == stored


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "man":
        check_man(*args)
    elif mode == "unit":
        check_unit(*args)
    elif mode == "install":
        check_install(*args)
    elif mode == "package":
        check_package(*args)
    elif mode == "deb-sandbox":
        if not os.environ.get("MG_DEB_SANDBOX"):
            return deb_sandbox(*args)  # the run inside reports
        deb_sandbox(*args)
    else:
        sys.exit(__doc__)
    print("%s: %s" % (mode, "all checks passed" if not failures else
                      "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
