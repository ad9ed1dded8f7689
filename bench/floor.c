/* The least a run can cost with this design: the same statements (one fresh
 * prepared statement per site), the same JSON bytes in sites.json, the same
 * line on stdout. No record types, no conversions, no checks, no log. */

#include <fcntl.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Printed once on stdout after sites.json is fully written; sizeof kLine counts the closing NUL,
   so the final write sends sizeof kLine - 1 bytes. */
static const char kLine[] =
    "请把生成的 sites.json 文件替换到 Openresty 目录下 例如 "
    "/opt/tarvix/apps/openresty/openresty/zunfo/data/conf\n";

/* Growable output buffer in which the whole JSON document is built before the single file write:
   size bytes are in use out of cap allocated. */
typedef struct {
  char *data;
  size_t size, cap;
} Buf;

/* Makes room for `more` bytes past size: capacity starts at 4096 and doubles until it fits, e.g.
   size 4000 plus 200 more grows to 8192. */
static void reserve(Buf *b, size_t more) {
  if (b->size + more <= b->cap) return;
  size_t cap = b->cap ? b->cap : 4096;
  while (cap < b->size + more) cap *= 2;
  b->data = realloc(b->data, cap);
  b->cap = cap;
}

static void put(Buf *b, const char *s, size_t n) {
  reserve(b, n);
  memcpy(b->data + b->size, s, n);
  b->size += n;
}

/* Length of the well-formed UTF-8 sequence at s (first byte >= 0x80), or 0. */
static int seqlen(const unsigned char *s, size_t n) {
  /* lo and hi narrow the second byte. E0 needs A0..BF, which excludes overlong forms. ED stops at
     9F, which excludes surrogates. F0 needs 90 or more and F4 stops at 8F, which keeps the value
     within U+10FFFF. */
  unsigned c = s[0];
  unsigned lo = 0x80, hi = 0xBF;
  int len;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 0;
  /* n < len rejects a sequence cut off by the end of the input. */
  if (n < (size_t)len || s[1] < lo || s[1] > hi) return 0;
  for (int i = 2; i < len; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return len;
}

static void put_string(Buf *b, const unsigned char *s, size_t n) {
  static const char hex[] = "0123456789abcdef";
  reserve(b, 2 + 6 * n);
  char *o = b->data + b->size;
  *o++ = '"';
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    if (c < 0x80) {
      i++;
      if (c == '"' || c == '\\') { *o++ = '\\'; *o++ = (char)c; }
      else if (c == '\n') { *o++ = '\\'; *o++ = 'n'; }
      else if (c == '\r') { *o++ = '\\'; *o++ = 'r'; }
      else if (c == '\t') { *o++ = '\\'; *o++ = 't'; }
      else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        memcpy(o, "\\u00", 4);
        o[4] = hex[c >> 4];
        o[5] = hex[c & 15];
        o += 6;
      } else *o++ = (char)c;
      continue;
    }
    int len = seqlen(s + i, n - i);
    if (len == 0) {
      memcpy(o, "\\ufffd", 6);
      o += 6;
      i++;
    } else if (len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
      memcpy(o, s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      o += 6;
      i += 3;
    } else {
      memcpy(o, s + i, (size_t)len);
      o += len;
      i += (size_t)len;
    }
  }
  *o++ = '"';
  /* size is taken from the write pointer because the output length depends on which escapes were
     chosen. */
  b->size = (size_t)(o - b->data);
}

/* Finds a result column by exact name, so SELECT * works whatever the column order; returns -1
   when no column has that name. */
static int column_named(sqlite3_stmt *st, const char *name) {
  int n = sqlite3_column_count(st);
  for (int i = 0; i < n; i++)
    if (strcmp(sqlite3_column_name(st, i), name) == 0) return i;
  return -1;
}

/* Prepares, steps once and finalizes, ignoring the result and any error. */
static void run_once(sqlite3 *db, const char *sql) {
  sqlite3_stmt *st;
  if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK) {
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
}

/* One websites row: the id that selects its domains, and a private copy of the alias bytes, since
   text from sqlite3_column_text is valid only until the next step. */
typedef struct {
  int64_t id;
  char *alias;
  size_t alias_len;
} Site;

int main(void) {
  sqlite3 *db;
#ifdef FLOOR_MEMSTATUS_OFF
  /* Only for the reference build floor-nostats: what SQLite's switch alone
   * is worth. The floor itself stays on SQLite's defaults. */
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#endif
  /* Opens read-write, creating the file if needed; on failure the process exits 2 before
     sites.json is touched. */
  if (sqlite3_open_v2("/opt/tarvix/db/Tarvix.db", &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI,
                      NULL) != SQLITE_OK)
    return 2;
  sqlite3_extended_result_codes(db, 1);
  run_once(db, "pragma BUSY_TIMEOUT(5000)");
  run_once(db, "select sqlite_version()");
  run_once(db, "select 1");

  Site *sites = NULL;
  size_t count = 0, cap = 0;
  sqlite3_stmt *st;
  if (sqlite3_prepare_v2(db, "SELECT * FROM `websites`", -1, &st, NULL) == SQLITE_OK) {
    int id_col = column_named(st, "id"), alias_col = column_named(st, "alias");
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (count == cap) {
        /* The sites array starts at 64 entries and doubles whenever it is full. */
        cap = cap ? cap * 2 : 64;
        sites = realloc(sites, cap * sizeof *sites);
      }
      Site *s = &sites[count++];
      s->id = sqlite3_column_int64(st, id_col);
      const unsigned char *a = sqlite3_column_text(st, alias_col);
      s->alias_len = (size_t)sqlite3_column_bytes(st, alias_col);
      /* alias_len + 1 keeps the malloc size nonzero for an empty alias. A NULL alias reads as zero
         bytes, so the copy is skipped. */
      s->alias = malloc(s->alias_len + 1);
      if (s->alias_len) memcpy(s->alias, a, s->alias_len);
    }
    sqlite3_finalize(st);
  }

  Buf out = {0};
  /* With no sites the whole document is the literal null, not an empty array. */
  if (count == 0) put(&out, "null", 4);
  else put(&out, "[", 1);
  for (size_t i = 0; i < count; i++) {
    if (i) put(&out, ",", 1);
    put(&out, "{\"key\":", 7);
    put_string(&out, (const unsigned char *)sites[i].alias, sites[i].alias_len);
    put(&out, ",\"domains\":", 11);
    /* any records whether a domain row has been written. The first row opens the array with "["
       and later rows add ",". With no rows, or a failed prepare, domains is written as null. */
    int any = 0;
    if (sqlite3_prepare_v2(db, "SELECT * FROM `website_domains` WHERE website_id = ?", -1, &st, NULL) ==
        SQLITE_OK) {
      sqlite3_bind_int64(st, 1, sites[i].id);
      int dom_col = column_named(st, "domain");
      while (sqlite3_step(st) == SQLITE_ROW) {
        put(&out, any ? "," : "[", 1);
        any = 1;
        put_string(&out, sqlite3_column_text(st, dom_col), (size_t)sqlite3_column_bytes(st, dom_col));
      }
      sqlite3_finalize(st);
    }
    if (any) put(&out, "],\"host\":null}", 14);
    else put(&out, "null,\"host\":null}", 17);
  }
  if (count) put(&out, "]", 1);

  /* The mode 0666 is reduced by the process umask. O_TRUNC empties an earlier file only here,
     after every database read has finished. */
  int fd = open("sites.json", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 2;
  /* write may accept fewer bytes than asked, so it loops until out.size bytes are written; a zero
     or negative return exits 2. */
  for (size_t done = 0; done < out.size;) {
    ssize_t n = write(fd, out.data + done, out.size - done);
    if (n <= 0) return 2;
    done += (size_t)n;
  }
  (void)!write(1, kLine, sizeof kLine - 1);
  return 0;
}
