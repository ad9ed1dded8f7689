#include "output_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "system_error_text.h"

std::string fileErrorText(const FileError& error) {
  std::string text = error.Operation + " " + error.FileName + ": ";
  if (const auto* number = std::get_if<ErrorNumber>(&error.Cause)) return text + systemErrorText(number->value);
  return text + "unexpected EOF";
}

namespace {

// With a standard stream closed at start, open() hands out its number; the
// file must not receive what is meant for that stream.
int moveAboveStandardStreams(int descriptor) {
  if (descriptor > STDERR_FILENO) return descriptor;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return descriptor;
  close(descriptor);
  return moved;
}

}  // namespace

std::optional<FileError> writeSiteListFile(std::string_view bytes) {
  const std::string fileName(kSiteListFileName);
  int descriptor;
  do {
    descriptor = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return FileError{"open", fileName, ErrorNumber{errno}};
  descriptor = moveAboveStandardStreams(descriptor);

  // The descriptor is deliberately never closed: the process ends soon, and
  // a reader of a named pipe sees the end of the text only then.
  if (auto failure = writeFully(descriptor, bytes)) return FileError{"write", fileName, *failure};
  return std::nullopt;
}
