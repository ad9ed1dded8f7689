/*
 * Makes failed writes come back as errors; on the console only a broken pipe ends the process, by
 * SIGPIPE.
 */
#include "console.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "write_fully.h"

namespace {

[[noreturn]] void endByBrokenPipe() {
  // The default action is restored and the signal unblocked first, since an ignored or blocked
  // SIGPIPE would let raise return.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
  // Not reached: the default action of SIGPIPE ends the process.
  _exit(2);
}

}  // namespace

void ignoreSignalsOfFailedWrites() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void writeToConsole(int descriptor, std::string_view bytes) {
  const auto failure = writeFully(descriptor, bytes);
  if (!failure) return;
  const auto* number = std::get_if<ErrorNumber>(&*failure);
  if (number && number->value == EPIPE) endByBrokenPipe();
}

void printCopyInstruction() { writeToConsole(STDOUT_FILENO, kCopyInstruction); }
