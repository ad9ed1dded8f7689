#include "stop.h"

#include <csignal>
#include <string>

#include <execinfo.h>
#include <unistd.h>

#include "write_fully.h"

namespace {

constexpr int kStopStatus = 2;
constexpr int kMaxFrames = 64;

void writeStackTrace() {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  writeFully(STDERR_FILENO, "stack trace:\n");
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace

void stopWithError(std::string_view errorText) {
  // The status must be 2 even when standard error is a pipe without a reader.
  std::signal(SIGPIPE, SIG_IGN);
  std::string report = "panic: ";
  report += errorText;
  report += "\n\n";
  writeFully(STDERR_FILENO, report);  // failures are of no consequence here
  writeStackTrace();
  // No exit handlers, no flushing, no destructors: what was written stays.
  _exit(kStopStatus);
}
