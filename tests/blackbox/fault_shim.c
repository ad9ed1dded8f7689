/* Faults for the black-box tests that no real set-up can arrange, preloaded
 * into the real binary (LD_PRELOAD). Each is off unless its variable is set:
 *
 *   SHIM_FAIL_MALLOC=SIZE:N   the Nth malloc of exactly SIZE bytes that the
 *                             program itself makes returns NULL (SQLite's
 *                             blocks, which the program's recycler takes,
 *                             are always a multiple of 16 bytes)
 *   SHIM_STICKY_OOM=1         after that failure, every allocation fails
 *   SHIM_SQL_FROM, SHIM_SQL_TO  sqlite3_prepare_v2 is given SHIM_SQL_TO where
 *                             the program passes SHIM_SQL_FROM
 *   SHIM_MARK_CLOSE=1         sqlite3_close_v2 writes "[sqlite3_close_v2]\n"
 *                             on standard output before it closes
 *   SHIM_COARSE_CLOCK_LAG=S   time() and CLOCK_REALTIME_COARSE run S seconds
 *                             behind the real-time clock
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);
static void (*real_free)(void *);

/* dlsym may allocate while the real functions are being looked up. */
static _Alignas(16) char bootstrap[8192];
static size_t bootstrap_used;
static int resolving;

static void *bootstrap_alloc(size_t size) {
  size = (size + 15) & ~(size_t)15;
  if (bootstrap_used + size > sizeof bootstrap) return NULL;
  void *block = bootstrap + bootstrap_used;
  bootstrap_used += size;
  return block;
}

static int from_bootstrap(const void *block) {
  return (const char *)block >= bootstrap && (const char *)block < bootstrap + sizeof bootstrap;
}

static int resolve(void) {
  if (real_malloc) return 1;
  if (resolving) return 0;
  resolving = 1;
  real_malloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
  real_calloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
  real_realloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
  real_free = (void (*)(void *))dlsym(RTLD_NEXT, "free");
  resolving = 0;
  return 1;
}

/* ---- allocation failures ---- */

static int config_read;
static size_t fail_size;
static long fail_nth;
static int sticky;
static int out_of_memory;
static const void *program_base;

extern char **environ;

static void read_config(void) {
  if (config_read || !environ) return;
  config_read = 1;
  const char *fail = getenv("SHIM_FAIL_MALLOC");
  if (fail) {
    char *rest = NULL;
    fail_size = strtoul(fail, &rest, 10);
    fail_nth = rest && *rest == ':' ? strtol(rest + 1, NULL, 10) : 1;
  }
  sticky = getenv("SHIM_STICKY_OOM") != NULL;
  Dl_info info;
  if (dladdr((void *)getauxval(AT_ENTRY), &info)) program_base = info.dli_fbase;
}

static int made_by_program(const void *caller) {
  Dl_info info;
  return program_base && dladdr(caller, &info) && info.dli_fbase == program_base;
}

static int should_fail(size_t size, const void *caller) {
  if (out_of_memory) return 1;
  read_config();
  if (fail_nth <= 0 || size != fail_size || !made_by_program(caller)) return 0;
  if (--fail_nth > 0) return 0;
  out_of_memory = sticky;
  return 1;
}

void *malloc(size_t size) {
  if (!resolve()) return bootstrap_alloc(size);
  if (should_fail(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return real_malloc(size);
}

void *calloc(size_t count, size_t size) {
  if (!resolve()) return bootstrap_alloc(count * size); /* static memory is zero */
  if (out_of_memory) {
    errno = ENOMEM;
    return NULL;
  }
  return real_calloc(count, size);
}

void *realloc(void *block, size_t size) {
  if (!resolve()) return NULL;
  if (out_of_memory) {
    errno = ENOMEM;
    return NULL;
  }
  return real_realloc(block, size);
}

void free(void *block) {
  if (!block || from_bootstrap(block)) return;
  if (resolve()) real_free(block);
}

/* ---- SQLite ---- */

int sqlite3_prepare_v2(sqlite3 *connection, const char *sql, int length, sqlite3_stmt **statement,
                       const char **tail) {
  static int (*real)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **);
  if (!real) real = (int (*)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **))dlsym(RTLD_NEXT, "sqlite3_prepare_v2");
  const char *from = getenv("SHIM_SQL_FROM");
  const char *to = getenv("SHIM_SQL_TO");
  if (from && to && sql && strcmp(sql, from) == 0) return real(connection, to, -1, statement, tail);
  return real(connection, sql, length, statement, tail);
}

int sqlite3_close_v2(sqlite3 *connection) {
  static int (*real)(sqlite3 *);
  if (!real) real = (int (*)(sqlite3 *))dlsym(RTLD_NEXT, "sqlite3_close_v2");
  if (getenv("SHIM_MARK_CLOSE")) {
    static const char mark[] = "[sqlite3_close_v2]\n";
    (void)!write(STDOUT_FILENO, mark, sizeof mark - 1);
  }
  return real(connection);
}

/* ---- a coarse clock that lags ---- */

static long coarse_lag(void) {
  const char *lag = getenv("SHIM_COARSE_CLOCK_LAG");
  return lag ? strtol(lag, NULL, 10) : 0;
}

int clock_gettime(clockid_t clock, struct timespec *now) {
  static int (*real)(clockid_t, struct timespec *);
  if (!real) real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME_COARSE) now->tv_sec -= coarse_lag();
  return result;
}

time_t time(time_t *out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
