/* A preload library for the crash-consistency tests: it sees the file operations a
 * process makes on chosen paths, numbers them, writes each to a trace file and, at a
 * chosen number, makes that one fail or stops the process there so the test can kill
 * it at exactly that point.
 *
 * Environment (read once, at the first intercepted call):
 *   MG_FAULT_PATHS  colon-separated paths to watch; an entry ending in '*' is a prefix
 *                   ("/etc/marrowgrange/marrowgrange*:/etc/marrowgrange")
 *   MG_FAULT_TRACE  file that receives one line per watched operation:
 *                   "<index> <operation> <path> <result>" (index "-" outside the window)
 *   MG_FAULT_ARM    optional path: numbering starts with the first successful open of
 *                   it and ends after its first successful unlink (the window of one
 *                   import); without it every watched operation is numbered
 *   MG_FAULT_AT     the number (from 1) of the operation to fault; 0 or unset: trace only
 *   MG_FAULT_MODE   error       the operation is not done; it fails with MG_FAULT_ERRNO
 *                               (close is done, then reports the error, as Linux does),
 *                               and the process stops once it has handled it (below)
 *                   stop        the process stops before the operation
 *                   stop-after  the operation is done, then the process stops
 *                   torn        a write writes the first half of its bytes, then the
 *                               process stops
 *   MG_FAULT_ERRNO  the error number for "error" (default EIO)
 *   MG_FAULT_HOLD   optional "<operation> <path>": the process stops once, right after the
 *                   first successful such operation (outside the numbering), so the test
 *                   can prepare the next step and let it go on with SIGCONT
 *   MG_FAULT_LOG    the process's log file: after an injected error the process stops
 *                   right after its next write to it (the line that reports the failure,
 *                   written once the failed step has cleaned up) or before it opens
 *                   MG_FAULT_ARM again (a retry), whichever comes first
 *
 * "Stops" is raise(SIGSTOP): every thread stops, nothing more reaches the disk, and the
 * test sees state T in /proc and sends SIGKILL. Descriptors are mapped to paths through
 * /proc/self/fd, so no table has to follow dup, fork or close.
 *
 * The calls intercepted are the C library symbols the agent imports for files: open,
 * open64, __open_2, __open64_2, openat, openat64, __openat_2, read, write, fsync,
 * fdatasync, fchmod, fstat, lstat, close, rename, renameat, renameat2, unlink and
 * unlinkat. Calls made inside the C library itself (opendir, fopen) are not seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum mode { mode_trace, mode_error, mode_stop, mode_stop_after, mode_torn };

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static char g_paths[4096];
static char g_trace[4096];
static char g_arm[4096];
static char g_log[4096];
static char g_hold[4096];
static int g_held;
static long g_at;
static enum mode g_mode = mode_trace;
static int g_errno = EIO;
/* Numbering state, under g_lock. */
static int g_armed;
static int g_window_closed;
static long g_count;
static int g_error_injected;

static void copy_env(char* dst, size_t size, const char* name) {
    const char* v = getenv(name);
    dst[0] = '\0';
    if (v != NULL && strlen(v) < size) strcpy(dst, v);
}

static void init(void) {
    copy_env(g_paths, sizeof g_paths, "MG_FAULT_PATHS");
    copy_env(g_trace, sizeof g_trace, "MG_FAULT_TRACE");
    copy_env(g_arm, sizeof g_arm, "MG_FAULT_ARM");
    copy_env(g_log, sizeof g_log, "MG_FAULT_LOG");
    copy_env(g_hold, sizeof g_hold, "MG_FAULT_HOLD");
    const char* at = getenv("MG_FAULT_AT");
    g_at = at ? strtol(at, NULL, 10) : 0;
    const char* m = getenv("MG_FAULT_MODE");
    if (m != NULL && g_at > 0) {
        if (strcmp(m, "error") == 0) g_mode = mode_error;
        if (strcmp(m, "stop") == 0) g_mode = mode_stop;
        if (strcmp(m, "stop-after") == 0) g_mode = mode_stop_after;
        if (strcmp(m, "torn") == 0) g_mode = mode_torn;
    }
    const char* e = getenv("MG_FAULT_ERRNO");
    if (e != NULL) g_errno = (int)strtol(e, NULL, 10);
    g_armed = g_arm[0] == '\0';
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int watched(const char* path) {
    if (path == NULL || g_paths[0] == '\0') return 0;
    const char* p = g_paths;
    while (*p != '\0') {
        const char* end = strchr(p, ':');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > 0 && p[len - 1] == '*') {
            if (strncmp(path, p, len - 1) == 0) return 1;
        } else if (len > 0 && strlen(path) == len && strncmp(path, p, len) == 0) {
            return 1;
        }
        if (end == NULL) break;
        p = end + 1;
    }
    return 0;
}

/* The absolute path of `path` relative to `dirfd`, or of the descriptor itself when
 * path is NULL; "" when unknown. */
static void resolve(int dirfd, const char* path, char* out, size_t size) {
    out[0] = '\0';
    if (path != NULL && path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[2048];
    if (dirfd == AT_FDCWD) {
        if (getcwd(base, sizeof base) == NULL) return;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        if (n < 0) return;
        base[n] = '\0';
    }
    if (path == NULL) {
        snprintf(out, size, "%s", base);
    } else {
        snprintf(out, size, "%s/%s", strcmp(base, "/") == 0 ? "" : base, path);
    }
}

static void fd_path(int fd, char* out, size_t size) { resolve(fd, NULL, out, size); }

static void trace_line(const char* text) {
    if (g_trace[0] == '\0') return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, g_trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          0600);
    if (fd < 0) return;
    syscall(SYS_write, fd, text, strlen(text));
    syscall(SYS_close, fd);
}

static void stop_here(void) { raise(SIGSTOP); }

static int error_injected(void) {
    pthread_mutex_lock(&g_lock);
    const int injected = g_error_injected;
    pthread_mutex_unlock(&g_lock);
    return injected;
}

/* After an injected error: freezes the process before it opens MG_FAULT_ARM again. */
static void stop_before_retry(const char* name, const char* path) {
    if (strcmp(name, "open") != 0 || g_arm[0] == '\0' || strcmp(path, g_arm) != 0) return;
    if (!error_injected()) return;
    trace_line("stopped at the retry after the error\n");
    stop_here();
}

/* After an injected error: freezes the process once it has written a line to its log. */
static void stop_after_log_line(const char* path) {
    if (g_log[0] == '\0' || strcmp(path, g_log) != 0 || !error_injected()) return;
    trace_line("stopped after the log line that followed the error\n");
    stop_here();
}

/* What to do with one operation. */
enum action { act_pass, act_fail, act_stop_before, act_stop_after, act_torn };

struct op {
    const char* name;
    char path[4096];
    int watched;
    const char* via; /* the symbol called, when the operation has several */
    long index;      /* 0: not numbered */
    enum action action;
};

/* Decides, before the call, what happens to it. */
static void begin(struct op* o, const char* name, const char* path) {
    pthread_once(&g_once, init);
    stop_before_retry(name, path);
    o->name = name;
    o->via = NULL;
    o->path[0] = '\0';
    o->index = 0;
    o->action = act_pass;
    o->watched = watched(path);
    if (!o->watched) return;
    snprintf(o->path, sizeof o->path, "%s", path);
    pthread_mutex_lock(&g_lock);
    /* Armed by the open that will find the file: an open that fails because no file
     * is there yet (an agent looking for an import) is not part of the window. */
    if (!g_armed && strcmp(name, "open") == 0 && strcmp(path, g_arm) == 0 &&
        access(path, F_OK) == 0) {
        g_armed = 1;
    }
    if (g_armed && !g_window_closed) {
        o->index = ++g_count;
        if (o->index == g_at) {
            switch (g_mode) {
                case mode_error:
                    o->action = act_fail;
                    break;
                case mode_stop:
                    o->action = act_stop_before;
                    break;
                case mode_stop_after:
                    o->action = act_stop_after;
                    break;
                case mode_torn:
                    o->action = act_torn;
                    break;
                default:
                    break;
            }
        }
    }
    pthread_mutex_unlock(&g_lock);
    if (o->action == act_stop_before) {
        char line[4300];
        snprintf(line, sizeof line, "%ld %s %s stopped-before\n", o->index, name, path);
        trace_line(line);
        stop_here();
    }
}

/* Records the call's result; stops after it when asked to. */
static void end(struct op* o, long result, int err) {
    if (!o->watched) return;
    char index[32];
    if (o->index > 0) {
        snprintf(index, sizeof index, "%ld", o->index);
    } else {
        snprintf(index, sizeof index, "-");
    }
    char res[64];
    if (o->action == act_fail) {
        snprintf(res, sizeof res, "injected-error:%d", err);
    } else if (result < 0) {
        snprintf(res, sizeof res, "error:%d", err);
    } else {
        snprintf(res, sizeof res, "ok:%ld", result);
    }
    char line[4400];
    snprintf(line, sizeof line, "%s %s %s %s%s%s%s\n", index, o->name, o->path, res,
             o->action == act_stop_after ? " stopped-after"
             : o->action == act_torn     ? " torn"
                                         : "",
             o->via ? " via=" : "", o->via ? o->via : "");
    trace_line(line);
    if (o->action == act_fail) {
        pthread_mutex_lock(&g_lock);
        g_error_injected = 1;
        pthread_mutex_unlock(&g_lock);
    }
    if (result >= 0 && g_arm[0] != '\0' && strcmp(o->name, "unlink") == 0 &&
        strcmp(o->path, g_arm) == 0) {
        pthread_mutex_lock(&g_lock);
        if (g_armed) g_window_closed = 1;
        pthread_mutex_unlock(&g_lock);
    }
    if (o->action == act_stop_after || o->action == act_torn) stop_here();
    if (result >= 0 && g_hold[0] != '\0') {
        char what[4200];
        snprintf(what, sizeof what, "%s %s", o->name, o->path);
        pthread_mutex_lock(&g_lock);
        const int hold = !g_held && strcmp(what, g_hold) == 0;
        if (hold) g_held = 1;
        pthread_mutex_unlock(&g_lock);
        if (hold) {
            trace_line("held\n");
            stop_here();
        }
    }
}

static long fail_with(struct op* o) {
    end(o, -1, g_errno);
    errno = g_errno;
    return -1;
}

/* ---- opening ---------------------------------------------------------------------- */

static int do_openat(const char* sym, int dirfd, const char* path, int flags, mode_t mode) {
    typedef int (*openat_fn)(int, const char*, int, ...);
    static openat_fn real;
    if (real == NULL) real = (openat_fn)next("openat");
    char full[4096];
    resolve(dirfd, path, full, sizeof full);
    struct op o;
    begin(&o, "open", full);
    o.via = sym;
    if (o.action == act_fail) return (int)fail_with(&o);
    int r = real(dirfd, path, flags, mode);
    int err = errno;
    end(&o, r, err);
    errno = err;
    return r;
}

static mode_t mode_arg(int flags, va_list ap) {
    const int creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_openat("open", AT_FDCWD, path, flags, m);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_openat("open64", AT_FDCWD, path, flags, m);
}

int __open_2(const char* path, int flags) {
    return do_openat("__open_2", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return do_openat("__open64_2", AT_FDCWD, path, flags, 0);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_openat("openat", dirfd, path, flags, m);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return do_openat("openat64", dirfd, path, flags, m);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return do_openat("__openat_2", dirfd, path, flags, 0);
}

/* ---- descriptor operations --------------------------------------------------------- */

ssize_t read(int fd, void* buf, size_t count) {
    typedef ssize_t (*fn)(int, void*, size_t);
    static fn real;
    if (real == NULL) real = (fn)next("read");
    char path[4096];
    fd_path(fd, path, sizeof path);
    struct op o;
    begin(&o, "read", path);
    if (o.action == act_fail) return fail_with(&o);
    ssize_t r = real(fd, buf, count);
    int err = errno;
    end(&o, r, err);
    errno = err;
    return r;
}

ssize_t write(int fd, const void* buf, size_t count) {
    typedef ssize_t (*fn)(int, const void*, size_t);
    static fn real;
    if (real == NULL) real = (fn)next("write");
    char path[4096];
    fd_path(fd, path, sizeof path);
    struct op o;
    begin(&o, "write", path);
    if (o.action == act_fail) return fail_with(&o);
    ssize_t r = real(fd, buf, o.action == act_torn ? count / 2 : count);
    int err = errno;
    end(&o, r, err);
    stop_after_log_line(path);
    errno = err;
    return r;
}

#define FD_OP(sym, params, args)                       \
    int sym params {                                   \
        typedef int(*fn) params;                       \
        static fn real;                                \
        if (real == NULL) real = (fn)next(#sym);       \
        char path[4096];                               \
        fd_path(fd, path, sizeof path);                \
        struct op o;                                   \
        begin(&o, #sym, path);                         \
        if (o.action == act_fail) {                    \
            if (strcmp(#sym, "close") == 0) real args; \
            return (int)fail_with(&o);                 \
        }                                              \
        int r = real args;                             \
        int err = errno;                               \
        end(&o, r, err);                               \
        errno = err;                                   \
        return r;                                      \
    }

FD_OP(fsync, (int fd), (fd))
FD_OP(fdatasync, (int fd), (fd))
FD_OP(fchmod, (int fd, mode_t mode), (fd, mode))
FD_OP(fstat, (int fd, struct stat* st), (fd, st))
FD_OP(close, (int fd), (fd))

/* ---- path operations --------------------------------------------------------------- */

int lstat(const char* path, struct stat* st) {
    typedef int (*fn)(const char*, struct stat*);
    static fn real;
    if (real == NULL) real = (fn)next("lstat");
    char full[4096];
    resolve(AT_FDCWD, path, full, sizeof full);
    struct op o;
    begin(&o, "lstat", full);
    if (o.action == act_fail) return (int)fail_with(&o);
    int r = real(path, st);
    int err = errno;
    end(&o, r, err);
    errno = err;
    return r;
}

static int do_unlinkat(int dirfd, const char* path, int flags) {
    typedef int (*fn)(int, const char*, int);
    static fn real;
    if (real == NULL) real = (fn)next("unlinkat");
    char full[4096];
    resolve(dirfd, path, full, sizeof full);
    struct op o;
    begin(&o, "unlink", full);
    if (o.action == act_fail) return (int)fail_with(&o);
    int r = real(dirfd, path, flags);
    int err = errno;
    end(&o, r, err);
    errno = err;
    return r;
}

int unlink(const char* path) { return do_unlinkat(AT_FDCWD, path, 0); }

int unlinkat(int dirfd, const char* path, int flags) { return do_unlinkat(dirfd, path, flags); }

/* A rename is watched when either name is; the trace names the target. */
static int do_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                        unsigned flags) {
    typedef int (*fn)(int, const char*, int, const char*, unsigned);
    static fn real;
    if (real == NULL) real = (fn)next("renameat2");
    char from[4096], to[4096];
    resolve(olddirfd, oldpath, from, sizeof from);
    resolve(newdirfd, newpath, to, sizeof to);
    struct op o;
    begin(&o, "rename", watched(to) ? to : from);
    if (o.action == act_fail) return (int)fail_with(&o);
    int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
    int err = errno;
    end(&o, r, err);
    errno = err;
    return r;
}

int rename(const char* oldpath, const char* newpath) {
    return do_renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    return do_renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned flags) {
    return do_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
