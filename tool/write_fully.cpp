#include "write_fully.h"

#include <cerrno>
#include <cstddef>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

void waitUntilWritable(int descriptor) {
  pollfd entry{descriptor, POLLOUT, 0};
  // Any outcome but an interruption sends us back to write, which reports
  // whatever is wrong with the descriptor.
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<WriteFailure> writeFully(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = bytes.size() < kLargestWrite ? bytes.size() : kLargestWrite;
    const ssize_t written = write(descriptor, bytes.data(), chunk);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) return NoProgress{};
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      waitUntilWritable(descriptor);
      continue;
    }
    return ErrorNumber{errno};
  }
  return std::nullopt;
}
