// LD_PRELOAD test tool: watches one program's file-changing calls on files
// below a few folders, and either logs them or stops the program with SIGKILL
// at one of them. Never linked into the product.
//
// Environment (read once, in the process whose executable is
// LUMO_SHIM_PROGRAM; every other process, children included, stays untouched):
//   LUMO_SHIM_ROOTS    folders to watch, ':'-separated, absolute
//   LUMO_SHIM_LOG      one line per event, "<n>\t<call>\t<path>\t<detail>"
//   LUMO_SHIM_VERSIONS a folder: every content a watched name is given (by a
//                      rename or link into place, or at a close) is copied
//                      there as "<n>", and "<n>\t<path>" appended to its "index"
//   LUMO_SHIM_KILL_AT  kill mode: the 1-based event to stop at
//   LUMO_SHIM_SEED     kill mode: picks the torn-write length and before/after
//   LUMO_SHIM_REPORT   kill mode: where the event it stopped at is written first,
//                      "<n>\t<call>\t<before|after|torn>\t<path>\t<detail>"
//
// A write event that kills first writes a random prefix of its buffer (a torn
// write); any other event kills just before or just after the real call.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef O_TMPFILE
// Fallback for headers without O_TMPFILE. The value includes the O_DIRECTORY bits, so writeFlags,
// doOpen and modeArgument test it as a whole mask, (flags & O_TMPFILE) == O_TMPFILE; a plain
// directory open does not match.
#define O_TMPFILE (020000000 | O_DIRECTORY)
#endif

// kOff makes every wrapper pass straight through. kCount numbers and logs watched events. kKill
// does the same and also stops the program at event g_killAt. shimStart sets kCount for the chosen
// program even when no log is given.
enum { kOff = 0, kCount = 1, kKill = 2 };
// Roots past the eighth are ignored. Descriptors at or above kMaxFds are never tracked, so calls
// on them are never events.
enum { kMaxRoots = 8, kMaxFds = 4096 };

// Read by every wrapper without a lock. The fork handler sets it back to kOff in a child.
static int g_mode = kOff;
// The 1-based number of the event to stop at. 0, which is also what a non-numeric
// LUMO_SHIM_KILL_AT parses to, never matches, because event() numbers from 1.
static long g_killAt = 0;
// State of nextRandom. It is seeded only in kill mode, from LUMO_SHIM_SEED, or 1 when that is
// unset.
static uint64_t g_random = 0;
// Shared by all threads. event() takes the next number from it with one atomic add, so each event
// gets a distinct number. saveVersion reads the latest number to name its copy.
static atomic_long g_events = 0;
// -1 means no log.
static int g_logFd = -1;
// Empty means no report is written.
static char g_report[PATH_MAX];
// Empty disables saveVersion.
static char g_versions[PATH_MAX];
// Root prefixes with trailing slashes stripped; g_rootLengths holds each one's length so watched()
// need not call strlen.
static char g_roots[kMaxRoots][PATH_MAX];
static size_t g_rootLengths[kMaxRoots];
static int g_rootCount = 0;
// Heap copies of the path each tracked descriptor was opened with, indexed by descriptor number.
// Only the three fd helpers touch it, always under g_lock. NULL means the descriptor is not
// watched.
static char* g_fdPaths[kMaxFds];
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

// The real functions, found on first use.
#define REAL(name) real_##name
// Declares a function-pointer type and a static pointer for one intercepted call. The pointer
// stays NULL until RESOLVE fills it.
#define DECLARE_REAL(ret, name, ...)   \
  typedef ret (*name##_fn)(__VA_ARGS__); \
  static name##_fn REAL(name) = NULL;
// Finds the next definition after this library with dlsym(RTLD_NEXT) the first time it is needed.
// Each wrapper, and each helper that calls a real function, runs RESOLVE before using the pointer.
#define RESOLVE(name) \
  if (!REAL(name)) REAL(name) = (name##_fn)dlsym(RTLD_NEXT, #name)

// One pointer for each call that is replaced below.
DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t)
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int)
DECLARE_REAL(ssize_t, pwritev, int, const struct iovec*, int, off_t)
DECLARE_REAL(ssize_t, pwritev64, int, const struct iovec*, int, off64_t)
DECLARE_REAL(ssize_t, sendfile, int, int, off_t*, size_t)
DECLARE_REAL(ssize_t, sendfile64, int, int, off64_t*, size_t)
DECLARE_REAL(ssize_t, copy_file_range, int, off64_t*, int, off64_t*, size_t, unsigned int)
DECLARE_REAL(int, ftruncate, int, off_t)
DECLARE_REAL(int, ftruncate64, int, off64_t)
DECLARE_REAL(int, truncate, const char*, off_t)
DECLARE_REAL(int, truncate64, const char*, off64_t)
DECLARE_REAL(int, fsync, int)
DECLARE_REAL(int, fdatasync, int)
DECLARE_REAL(int, close, int)
DECLARE_REAL(int, rename, const char*, const char*)
DECLARE_REAL(int, renameat, int, const char*, int, const char*)
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned int)
DECLARE_REAL(int, link, const char*, const char*)
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int)
DECLARE_REAL(int, unlink, const char*)
DECLARE_REAL(int, unlinkat, int, const char*, int)
DECLARE_REAL(int, remove, const char*)

// --- set-up ----------------------------------------------------------------

static uint64_t nextRandom(void) {
  // splitmix64: small, and the same sequence for the same seed.
  uint64_t z = (g_random += 0x9e3779b97f4a7c15ull);
  // Each call advances the state once. A kill draws once: in event() to choose before or after, or
  // in tearAndDie for the prefix length. So the same seed and kill point repeat the same outcome.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Kept apart from leaveNoTrace so each setting removed there reads as one call.
static void dropVariable(const char* name) { unsetenv(name); }

// Takes the shim's settings out of the environment, and itself out of
// LD_PRELOAD, so that no child process counts or kills.
static void leaveNoTrace(void) {
  // Rebuilds LD_PRELOAD without any entry containing "lumo_kill_shim". Entries may be separated by
  // ':' or ' ' and are rejoined with ':'. The fixed 4096-byte buffers cut off longer values.
  const char* preload = getenv("LD_PRELOAD");
  if (preload) {
    char kept[4096] = "";
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", preload);
    char* save = NULL;
    for (char* item = strtok_r(copy, ": ", &save); item; item = strtok_r(NULL, ": ", &save)) {
      if (strstr(item, "lumo_kill_shim")) continue;
      // The separator goes only between kept entries, so "a lumo_kill_shim.so b" becomes "a:b".
      if (kept[0]) strncat(kept, ":", sizeof kept - strlen(kept) - 1);
      strncat(kept, item, sizeof kept - strlen(kept) - 1);
    }
    // When no entry is left, the variable is removed rather than set to an empty string.
    if (kept[0]) setenv("LD_PRELOAD", kept, 1);
    else unsetenv("LD_PRELOAD");
  }
  // Without these variables, the constructor in an exec'd child finds no program and returns while
  // still in kOff.
  dropVariable("LUMO_SHIM_PROGRAM");
  dropVariable("LUMO_SHIM_ROOTS");
  dropVariable("LUMO_SHIM_LOG");
  dropVariable("LUMO_SHIM_KILL_AT");
  dropVariable("LUMO_SHIM_SEED");
  dropVariable("LUMO_SHIM_REPORT");
  dropVariable("LUMO_SHIM_VERSIONS");
}

// Registered as the atfork child handler. In kOff, watched() and fdPath() return 0, so a forked
// child's calls go straight to the real functions.
static void shimOffInChild(void) { g_mode = kOff; }

// Runs when the library loads, before the program's main, so the settings are read once.
__attribute__((constructor)) static void shimStart(void) {
  const char* program = getenv("LUMO_SHIM_PROGRAM");
  const char* roots = getenv("LUMO_SHIM_ROOTS");
  // Missing settings: the environment is cleaned and the shim stays kOff.
  if (!program || !roots) {
    leaveNoTrace();
    return;
  }
  char exe[PATH_MAX];
  // readlink does not add a terminating NUL; sizeof - 1 leaves room for the one written below.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return;
  exe[length] = '\0';
  char wanted[PATH_MAX];
  // Compares the canonical form of LUMO_SHIM_PROGRAM with the running executable. On a mismatch,
  // and on the readlink failure above, the environment is left as it is, so a later exec of the
  // wanted program still finds its settings.
  if (!realpath(program, wanted) || strcmp(exe, wanted) != 0) return;  // another program: stay passive

  char copy[8192];
  snprintf(copy, sizeof copy, "%s", roots);
  char* save = NULL;
  // strtok_r skips empty items, so "::/a" yields only "/a". The loop stops once kMaxRoots roots
  // are stored.
  for (char* item = strtok_r(copy, ":", &save); item && g_rootCount < kMaxRoots; item = strtok_r(NULL, ":", &save)) {
    snprintf(g_roots[g_rootCount], PATH_MAX, "%s", item);
    size_t n = strlen(g_roots[g_rootCount]);
    while (n > 1 && g_roots[g_rootCount][n - 1] == '/') g_roots[g_rootCount][--n] = '\0';
    g_rootLengths[g_rootCount++] = n;
  }

  const char* killAt = getenv("LUMO_SHIM_KILL_AT");
  const char* log = getenv("LUMO_SHIM_LOG");
  const char* versions = getenv("LUMO_SHIM_VERSIONS");
  RESOLVE(open);
  // From here on, every watched call in this process is numbered.
  g_mode = kCount;
  // A child forked from the program is not the program: it neither counts nor kills.
  pthread_atfork(NULL, NULL, shimOffInChild);
  // An unset or empty LUMO_SHIM_KILL_AT means count-and-log only.
  if (killAt && *killAt) {
    g_mode = kKill;
    g_killAt = strtol(killAt, NULL, 10);
    const char* seed = getenv("LUMO_SHIM_SEED");
    g_random = seed ? strtoull(seed, NULL, 10) : 1;
    const char* report = getenv("LUMO_SHIM_REPORT");
    snprintf(g_report, sizeof g_report, "%s", report ? report : "");
  }
  // The log is opened through the real open, so the shim's own log is never an event. O_APPEND
  // keeps lines from several runs. O_CLOEXEC keeps the descriptor out of exec'd children.
  if (log && *log) g_logFd = REAL(open)(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  snprintf(g_versions, sizeof g_versions, "%s", versions ? versions : "");
  // Runs last, because every setting above must be read before it is removed.
  leaveNoTrace();
}

// --- paths -----------------------------------------------------------------

// `path` as seen from `dirfd`, made absolute (no link resolution: the program
// names its files by the same roots the harness gives).
static void absolutePath(int dirfd, const char* path, char* out, size_t size) {
  // A NULL path becomes "", which watched() rejects.
  if (!path) {
    out[0] = '\0';
    return;
  }
  // Absolute paths are copied as given. "." and ".." are not collapsed, and watched() compares
  // prefixes only.
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX];
  // Relative to the working directory: "a/b" from "/w" becomes "/w/a/b". If getcwd fails, the base
  // is empty and the result is "/a/b".
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) base[0] = '\0';
  } else {
    // The directory descriptor is turned into a path through its /proc link. This base is
    // therefore link-resolved, unlike path itself.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    // If readlink fails, n is -1 and the base becomes empty.
    base[n > 0 ? n : 0] = '\0';
  }
  snprintf(out, size, "%s/%s", base, path);
}

// Always false in kOff, so the wrappers skip all bookkeeping.
static int watched(const char* path) {
  if (g_mode == kOff || !path || !path[0]) return 0;
  for (int i = 0; i < g_rootCount; ++i) {
    const size_t n = g_rootLengths[i];
    // The root must end at a path boundary: root "/data" matches "/data" and "/data/x" but not
    // "/database".
    if (strncmp(path, g_roots[i], n) == 0 && (path[n] == '/' || path[n] == '\0')) return 1;
  }
  return 0;
}

// Replaces whatever an earlier open left under a reused number. strdup runs outside the lock. If
// it returns NULL, the descriptor is stored as unwatched.
static void rememberFd(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFds) return;
  char* copy = strdup(path);
  pthread_mutex_lock(&g_lock);
  free(g_fdPaths[fd]);
  g_fdPaths[fd] = copy;
  pthread_mutex_unlock(&g_lock);
}

// The path a watched descriptor was opened with, copied into `out`; 0 when it is not watched.
static int fdPath(int fd, char* out, size_t size) {
  // The path is copied out under the lock, so the caller's copy survives a close on another
  // thread.
  if (g_mode == kOff || fd < 0 || fd >= kMaxFds) return 0;
  pthread_mutex_lock(&g_lock);
  const int known = g_fdPaths[fd] != NULL;
  if (known) snprintf(out, size, "%s", g_fdPaths[fd]);
  pthread_mutex_unlock(&g_lock);
  return known;
}

// Called after a real close, and after any open of an unwatched file, so a reused number never
// carries an old path.
static void forgetFd(int fd) {
  if (fd < 0 || fd >= kMaxFds) return;
  pthread_mutex_lock(&g_lock);
  free(g_fdPaths[fd]);
  g_fdPaths[fd] = NULL;
  pthread_mutex_unlock(&g_lock);
}

// --- events ----------------------------------------------------------------

static void writeAll(int fd, const char* text, size_t length) {
  // Uses the real write, so the shim's own output is never counted. It retries short writes and
  // gives up silently on an error or a zero-byte write.
  RESOLVE(write);
  while (length > 0) {
    const ssize_t n = REAL(write)(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= (size_t)n;
  }
}

// Copies what `path` holds now into the versions folder, under the number of the event that made it.
static void saveVersion(const char* path) {
  // Called only after a successful close or rename/link. The copy therefore shows the content the
  // watched name holds right after that event.
  if (!g_versions[0]) return;
  RESOLVE(open);
  RESOLVE(close);
  // Opened through the real open, so the copy is not an event. The copy loop below uses read,
  // which is not wrapped.
  const int source = REAL(open)(path, O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  // The latest event number: the close or rename that just happened, unless another thread counted
  // an event in between.
  const long n = atomic_load(&g_events);
  char target[PATH_MAX + 32];
  snprintf(target, sizeof target, "%s/%ld", g_versions, n);
  // O_TRUNC lets a repeated number overwrite the earlier copy.
  const int copy = REAL(open)(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (copy >= 0) {
    char buffer[65536];
    ssize_t got;
    while ((got = read(source, buffer, sizeof buffer)) > 0) writeAll(copy, buffer, (size_t)got);
    REAL(close)(copy);
    snprintf(target, sizeof target, "%s/index", g_versions);
    const int index = REAL(open)(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (index >= 0) {
      char line[PATH_MAX + 32];
      const int length = snprintf(line, sizeof line, "%ld\t%s\n", n, path);
      // A line too long for the buffer is left out of the index, not cut short.
      if (length > 0 && (size_t)length < sizeof line) writeAll(index, line, (size_t)length);
      REAL(close)(index);
    }
  }
  REAL(close)(source);
}

static void die(void) {
  // SIGKILL cannot be caught, so no handler or exit code in the program runs. The pause loop makes
  // sure die() never returns.
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

// What the event at hand should do: nothing special, or stop the program.
enum Action { kGoOn, kKillBefore, kKillAfter, kTearWrite, kNotWatched };

static enum Action event(const char* call, const char* path, const char* detail, int isWrite) {
  // Numbers start at 1, so the first watched call is event 1.
  const long n = atomic_fetch_add(&g_events, 1) + 1;
  char line[2 * PATH_MAX + 128];
  if (g_logFd >= 0) {
    // A line longer than the buffer is cut to sizeof line - 1 bytes and loses its newline.
    const int length = snprintf(line, sizeof line, "%ld\t%s\t%s\t%s\n", n, call, path, detail ? detail : "");
    if (length > 0) writeAll(g_logFd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
  }
  // Every event other than the chosen one only logs.
  if (g_mode != kKill || n != g_killAt) return kGoOn;
  // Writes are always torn. Any other call is stopped before or after by one random bit.
  enum Action action = isWrite ? kTearWrite : ((nextRandom() & 1) ? kKillAfter : kKillBefore);
  const char* when = action == kTearWrite ? "torn" : action == kKillAfter ? "after" : "before";
  // Written before the stop, with O_TRUNC, so the report holds only the event the program died at.
  if (g_report[0]) {
    RESOLVE(open);
    const int fd = REAL(open)(g_report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const int length = snprintf(line, sizeof line, "%ld\t%s\t%s\t%s\t%s\n", n, call, when, path,
                                  detail ? detail : "");
      if (length > 0) writeAll(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
      RESOLVE(close);
      REAL(close)(fd);
    }
  }
  // kKillBefore never returns from here. The caller handles kKillAfter after the real call, and
  // kTearWrite by tearing the write.
  if (action == kKillBefore) die();
  return action;
}

static int writeFlags(int flags) {
  // O_RDONLY is 0, so a read-only open matches no bit here. It never becomes an event and is never
  // tracked.
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static int doOpen(const char* call, int dirfd, const char* path, int flags, mode_t mode,
                  int (*really)(int, const char*, int, mode_t)) {
  char full[PATH_MAX];
  // The path is worked out only for opens that can change a file, which spares getcwd and readlink
  // on every read-only open.
  if (g_mode != kOff && writeFlags(flags)) absolutePath(dirfd, path, full, sizeof full);
  else full[0] = '\0';
  if (!watched(full)) {
    const int fd = really(dirfd, path, flags, mode);
    // A descriptor number reused for an unwatched or read-only file must not keep a watched path
    // from an earlier open.
    if (fd >= 0 && g_mode != kOff) forgetFd(fd);  // a descriptor number reused for an unwatched file
    return fd;
  }
  // With O_TMPFILE, path names the directory, so the event is shown as "<dir>/<unnamed>".
  const int tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
  char shown[PATH_MAX + 32];
  snprintf(shown, sizeof shown, "%s%s", full, tmpfile ? "/<unnamed>" : "");
  // "truncate" wins when both flags are present.
  const char* detail = (flags & O_TRUNC) ? "truncate" : tmpfile ? "O_TMPFILE" : NULL;
  // The event comes before the real open, so a kKillBefore leaves the file unopened, and uncreated
  // when O_CREAT is set.
  const enum Action action = event(call, shown, detail, 0);
  const int fd = really(dirfd, path, flags, mode);
  if (fd >= 0) {
    char named[PATH_MAX + 48];
    // The unnamed name includes the descriptor number. close() skips saveVersion for it through
    // the "/<unnamed" test, and linkat from /proc/self/fd/N finds it through fdPath.
    if (tmpfile) snprintf(named, sizeof named, "%s/<unnamed fd %d>", full, fd);
    else snprintf(named, sizeof named, "%s", full);
    rememberFd(fd, named);
  }
  // A kill after the open leaves the descriptor open and any O_CREAT or O_TRUNC already done.
  if (action == kKillAfter) die();
  return fd;
}

// Every open variant, open and creat included, reaches the real openat with AT_FDCWD or the given
// directory.
static int callOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  RESOLVE(openat);
  return REAL(openat)(dirfd, path, flags, mode);
}

static mode_t modeArgument(int flags, va_list args) {
  // The mode is read only when the flags say one was passed, and it is read as int because
  // variadic arguments are promoted.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

// open and open64 give the same call name, so logs and kill numbers treat them alike.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return doOpen("open", AT_FDCWD, path, flags, mode, callOpenat);
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return doOpen("open", AT_FDCWD, path, flags, mode, callOpenat);
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return doOpen("openat", dirfd, path, flags, mode, callOpenat);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return doOpen("openat", dirfd, path, flags, mode, callOpenat);
}
// These take no mode argument, so 0 is passed on.
int __open_2(const char* path, int flags) { return doOpen("open", AT_FDCWD, path, flags, 0, callOpenat); }
int __open64_2(const char* path, int flags) { return doOpen("open", AT_FDCWD, path, flags, 0, callOpenat); }
int __openat_2(int dirfd, const char* path, int flags) { return doOpen("openat", dirfd, path, flags, 0, callOpenat); }
int __openat64_2(int dirfd, const char* path, int flags) { return doOpen("openat", dirfd, path, flags, 0, callOpenat); }
// Handled as open with O_CREAT | O_WRONLY | O_TRUNC, so it is logged as a truncate.
int creat(const char* path, mode_t mode) {
  return doOpen("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, callOpenat);
}
int creat64(const char* path, mode_t mode) {
  return doOpen("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, callOpenat);
}

// A torn write: a random prefix of what was asked reaches the file, then the program stops.
static void tearAndDie(int fd, const void* buffer, size_t length, int positioned, off64_t offset) {
  if (length > 0) {
    // The prefix is in [0, length - 1], so the whole buffer never lands. For length 10 it is 0 to
    // 9 bytes, and 0 writes nothing.
    const size_t prefix = (size_t)(nextRandom() % length);
    if (prefix > 0) {
      // A positioned write goes to the caller's offset. Otherwise the prefix goes to the
      // descriptor's current position.
      if (positioned) {
        RESOLVE(pwrite64);
        (void)REAL(pwrite64)(fd, buffer, prefix, offset);
      } else {
        writeAll(fd, buffer, prefix);
      }
    }
  }
  // Also reached when length is 0, so a torn zero-length write just stops.
  die();
}

// Joins the buffers so the torn prefix can end inside any iovec. If malloc fails, the program
// stops without writing.
static void tearVectorAndDie(int fd, const struct iovec* iov, int count, int positioned, off64_t offset) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  // malloc(1) for an all-empty vector keeps a NULL return meaning failure only.
  char* joined = malloc(total ? total : 1);
  if (joined) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      memcpy(joined + at, iov[i].iov_base, iov[i].iov_len);
      at += iov[i].iov_len;
    }
    tearAndDie(fd, joined, total, positioned, offset);
  }
  die();
}

// An untracked descriptor is not counted and goes on. Because isWrite is 1, a tracked one gets
// only kGoOn or kTearWrite.
static enum Action writeEvent(const char* call, int fd, size_t length) {
  char path[PATH_MAX + 48];
  if (!fdPath(fd, path, sizeof path)) return kGoOn;
  char detail[48];
  snprintf(detail, sizeof detail, "%zu bytes", length);
  return event(call, path, detail, 1);
}

ssize_t write(int fd, const void* buffer, size_t length) {
  RESOLVE(write);
  // Nothing else needs handling here: a write event is never kKillBefore or kKillAfter.
  if (writeEvent("write", fd, length) == kTearWrite) tearAndDie(fd, buffer, length, 0, 0);
  return REAL(write)(fd, buffer, length);
}
ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  RESOLVE(pwrite);
  if (writeEvent("pwrite", fd, length) == kTearWrite) tearAndDie(fd, buffer, length, 1, offset);
  return REAL(pwrite)(fd, buffer, length, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t offset) {
  RESOLVE(pwrite64);
  if (writeEvent("pwrite", fd, length) == kTearWrite) tearAndDie(fd, buffer, length, 1, offset);
  return REAL(pwrite64)(fd, buffer, length, offset);
}
// Also computed for untracked descriptors, since writeEvent needs the length before it knows.
static size_t vectorLength(const struct iovec* iov, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  return total;
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  RESOLVE(writev);
  if (writeEvent("writev", fd, vectorLength(iov, count)) == kTearWrite) tearVectorAndDie(fd, iov, count, 0, 0);
  return REAL(writev)(fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  RESOLVE(pwritev);
  if (writeEvent("pwritev", fd, vectorLength(iov, count)) == kTearWrite) tearVectorAndDie(fd, iov, count, 1, offset);
  return REAL(pwritev)(fd, iov, count, offset);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
  RESOLVE(pwritev64);
  if (writeEvent("pwritev", fd, vectorLength(iov, count)) == kTearWrite) tearVectorAndDie(fd, iov, count, 1, offset);
  return REAL(pwritev64)(fd, iov, count, offset);
}

// Copies the kernel makes for us: stopped before any byte moves.
static enum Action copyEvent(const char* call, int fd, size_t length) {
  char path[PATH_MAX + 48];
  if (!fdPath(fd, path, sizeof path)) return kGoOn;
  char detail[48];
  snprintf(detail, sizeof detail, "%zu bytes", length);
  const enum Action action = event(call, path, detail, 0);
  // kKillBefore already died inside event(). A kKillAfter also stops here, before the real copy.
  if (action != kGoOn) die();
  return action;
}
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  RESOLVE(sendfile);
  // Only the output descriptor is looked up; reading from a watched file is never an event.
  copyEvent("sendfile", out, count);
  return REAL(sendfile)(out, in, offset, count);
}
ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
  RESOLVE(sendfile64);
  copyEvent("sendfile", out, count);
  return REAL(sendfile64)(out, in, offset, count);
}
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned int flags) {
  RESOLVE(copy_file_range);
  copyEvent("copy_file_range", out, length);
  return REAL(copy_file_range)(in, inOffset, out, outOffset, length, flags);
}

// Leaves *action unchanged for an untracked descriptor, so callers start it at kGoOn.
static int fdEvent(const char* call, int fd, const char* detail, enum Action* action) {
  char path[PATH_MAX + 48];
  if (!fdPath(fd, path, sizeof path)) return 0;
  *action = event(call, path, detail, 0);
  return 1;
}

// The event runs before the real call, so a kill-before happens first. On kill-after the result is
// discarded. The macro returns from the enclosing wrapper.
#define FD_CALL(call, fd, detail, expression)                               \
  do {                                                                      \
    enum Action action_ = kGoOn;                                            \
    fdEvent(call, fd, detail, &action_);                                    \
    __typeof__(expression) result_ = (expression);                          \
    if (action_ == kKillAfter) die();                                       \
    return result_;                                                         \
  } while (0)

int ftruncate(int fd, off_t length) {
  RESOLVE(ftruncate);
  char detail[48];
  // The new length goes into the log detail, e.g. "to 0".
  snprintf(detail, sizeof detail, "to %lld", (long long)length);
  FD_CALL("ftruncate", fd, detail, REAL(ftruncate)(fd, length));
}
int ftruncate64(int fd, off64_t length) {
  RESOLVE(ftruncate64);
  char detail[48];
  snprintf(detail, sizeof detail, "to %lld", (long long)length);
  FD_CALL("ftruncate", fd, detail, REAL(ftruncate64)(fd, length));
}
int fsync(int fd) {
  RESOLVE(fsync);
  FD_CALL("fsync", fd, NULL, REAL(fsync)(fd));
}
int fdatasync(int fd) {
  RESOLVE(fdatasync);
  FD_CALL("fdatasync", fd, NULL, REAL(fdatasync)(fd));
}
// The path is copied before the real close, because forgetFd drops it afterwards.
int close(int fd) {
  RESOLVE(close);
  enum Action action = kGoOn;
  char path[PATH_MAX + 48];
  const int known = fdPath(fd, path, sizeof path);
  if (known) action = event("close", path, NULL, 0);
  const int result = REAL(close)(fd);
  if (known) {
    forgetFd(fd);
    // Only a successful close of a named file saves a version. An O_TMPFILE file is saved once
    // linkat gives it a name.
    if (result == 0 && !strstr(path, "/<unnamed")) saveVersion(path);
  }
  if (action == kKillAfter) die();
  return result;
}

// `*procFd`: the descriptor when `from` is /proc/self/fd/N of a watched one, else -1.
static int pathEvent2(const char* call, int fromDir, const char* from, int toDir, const char* to, enum Action* action,
                      int* procFd, char* toFull) {
  *procFd = -1;
  // In kOff, toFull is left unwritten. PATH2_CALL uses it only when this function has set procFd
  // or an action.
  if (g_mode == kOff) return 0;
  char fromFull[PATH_MAX];
  absolutePath(fromDir, from, fromFull, sizeof fromFull);
  // toFull is the caller's PATH_MAX buffer, which PATH2_CALL later uses for rememberFd and
  // saveVersion.
  absolutePath(toDir, to, toFull, PATH_MAX);
  // A link from /proc/self/fd/N names an unnamed file.
  char shownFrom[PATH_MAX + 48];
  snprintf(shownFrom, sizeof shownFrom, "%s", fromFull);
  int fd = -1;
  // For example, linkat(AT_FDCWD, "/proc/self/fd/7", …) with fd 7 tracked as "/r/d/<unnamed fd 7>"
  // shows that name and sets *procFd to 7. PATH2_CALL then renames fd 7 to the new path after a
  // successful link.
  if (sscanf(fromFull, "/proc/self/fd/%d", &fd) == 1) {
    char known[PATH_MAX + 48];
    if (fdPath(fd, known, sizeof known)) {
      snprintf(shownFrom, sizeof shownFrom, "%s", known);
      *procFd = fd;
    }
  }
  // It is an event when either side is watched, or when the source is a watched unnamed file. It
  // is logged under the destination, with the source as detail.
  if (!watched(toFull) && !watched(fromFull) && !watched(shownFrom)) return 0;
  char detail[PATH_MAX + 64];
  snprintf(detail, sizeof detail, "from %s", shownFrom);
  *action = event(call, toFull, detail, 0);
  return 1;
}

// Once an unnamed file has a name, its later events carry that name.
#define PATH2_CALL(call, fromDir, from, toDir, to, expression)                   \
  do {                                                                           \
    enum Action action_ = kNotWatched;                                           \
    int procFd_ = -1;                                                            \
    char toFull_[PATH_MAX];                                                      \
    pathEvent2(call, fromDir, from, toDir, to, &action_, &procFd_, toFull_);     \
    __typeof__(expression) result_ = (expression);                               \
    if (result_ == 0 && procFd_ >= 0) rememberFd(procFd_, toFull_);              \
    if (result_ == 0 && action_ != kNotWatched) saveVersion(toFull_);           \
    if (action_ == kKillAfter) die();                                            \
    return result_;                                                              \
  } while (0)

// rename and renameat give different call names, unlike the open family.
int rename(const char* from, const char* to) {
  RESOLVE(rename);
  PATH2_CALL("rename", AT_FDCWD, from, AT_FDCWD, to, REAL(rename)(from, to));
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  RESOLVE(renameat);
  PATH2_CALL("renameat", fromDir, from, toDir, to, REAL(renameat)(fromDir, from, toDir, to));
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  RESOLVE(renameat2);
  PATH2_CALL("renameat2", fromDir, from, toDir, to, REAL(renameat2)(fromDir, from, toDir, to, flags));
}
int link(const char* from, const char* to) {
  RESOLVE(link);
  PATH2_CALL("link", AT_FDCWD, from, AT_FDCWD, to, REAL(link)(from, to));
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  RESOLVE(linkat);
  PATH2_CALL("linkat", fromDir, from, toDir, to, REAL(linkat)(fromDir, from, toDir, to, flags));
}

// Single-path counterpart of pathEvent2: no /proc handling and no saved version.
static int pathEvent(const char* call, int dir, const char* path, const char* detail, enum Action* action) {
  if (g_mode == kOff) return 0;
  char full[PATH_MAX];
  absolutePath(dir, path, full, sizeof full);
  if (!watched(full)) return 0;
  *action = event(call, full, detail, 0);
  return 1;
}

// Same order as FD_CALL: event, real call, then a stop if the chosen action is after.
#define PATH_CALL(call, dir, path, detail, expression)       \
  do {                                                       \
    enum Action action_ = kGoOn;                             \
    pathEvent(call, dir, path, detail, &action_);            \
    __typeof__(expression) result_ = (expression);           \
    if (action_ == kKillAfter) die();                        \
    return result_;                                          \
  } while (0)

int unlink(const char* path) {
  RESOLVE(unlink);
  PATH_CALL("unlink", AT_FDCWD, path, NULL, REAL(unlink)(path));
}
int unlinkat(int dir, const char* path, int flags) {
  RESOLVE(unlinkat);
  // A directory removal is marked "folder" in the log.
  PATH_CALL("unlinkat", dir, path, (flags & AT_REMOVEDIR) ? "folder" : NULL, REAL(unlinkat)(dir, path, flags));
}
int remove(const char* path) {
  RESOLVE(remove);
  PATH_CALL("remove", AT_FDCWD, path, NULL, REAL(remove)(path));
}
int truncate(const char* path, off_t length) {
  RESOLVE(truncate);
  // The target length is not put in the detail, unlike ftruncate.
  PATH_CALL("truncate", AT_FDCWD, path, NULL, REAL(truncate)(path, length));
}
int truncate64(const char* path, off64_t length) {
  RESOLVE(truncate64);
  PATH_CALL("truncate", AT_FDCWD, path, NULL, REAL(truncate64)(path, length));
}
