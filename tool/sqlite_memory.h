#pragma once

#include <sqlite3.h>

// SQLite's memory, recycled.
//
// This system's SQLite is built without its lookaside allocator, so each
// statement the tool prepares and finalizes costs hundreds of calls to malloc
// and free, of a few sizes, and a run prepares one per site. The recycler
// keeps the small blocks SQLite frees on a list per size and hands them out
// again; larger blocks go straight to malloc and free. Memory that runs out
// is reported to SQLite as it would be without the recycler (its
// SQLITE_NOMEM). Each thread keeps lists of its own, so the routines serve
// SQLite on any thread without a lock. Under valgrind, memcheck is told which
// blocks are in use and which are free.

// SQLite's allocation routines over the recycler.
const sqlite3_mem_methods& recyclingSqliteMemory();

// Makes SQLite take its memory through the recycler: only possible before
// SQLite initializes itself (at the first open). Returns sqlite3_config's
// result, SQLITE_MISUSE once SQLite has started. Under AddressSanitizer SQLite
// keeps its own allocation, so that every block it frees stays watched, and
// this does nothing but return SQLITE_OK.
int recycleSqliteMemory();
