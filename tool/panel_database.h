#pragma once

#include <string_view>
#include <variant>

#include "call_site.h"
#include "database_error.h"
#include "sqlite_handles.h"
#include "statement_log.h"

// The one connection of a run, and the log its reads report to.
struct PanelDatabase {
  ConnectionHandle connection;
  StatementLog statementLog;
};

// Opens the database read-write (read-only when the file allows no more),
// creating an empty one where the file is missing, and checks the connection.
// A failure has already been logged when it is returned.
std::variant<PanelDatabase, ErrorValue> openPanelDatabase(std::string_view path, CallSite callSite);

// Keeps the connection open until the process ends: SQLite does nothing on
// the file at the end of a run (no checkpoint, no removal of journal files).
void keepOpenUntilExit(ConnectionHandle connection);
