/*
 * Checks how errno values and file failures are put into words. Also checks that writeFully
 * delivers a whole buffer through a non-blocking pipe, or reports the error number of a failed
 * write.
 */
#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "system_error_text.h"
#include "write_fully.h"

namespace {

TEST(SystemErrorText, KnownNumbersAndTheRest) {
  // Known numbers map to lowercase messages. Unknown ones such as 41, 58 and 133, along with 0 and
  // negatives, fall back to "errno N".
  const std::pair<int, const char*> cases[] = {
      {1, "operation not permitted"},
      {2, "no such file or directory"},
      {5, "input/output error"},
      {13, "permission denied"},
      {21, "is a directory"},
      {27, "file too large"},
      {28, "no space left on device"},
      {30, "read-only file system"},
      {32, "broken pipe"},
      {40, "too many levels of symbolic links"},
      {41, "errno 41"},
      {42, "no message of desired type"},
      {58, "errno 58"},
      {59, "bad font file format"},
      {116, "stale NFS file handle"},
      {122, "disk quota exceeded"},
      {132, "operation not possible due to RF-kill"},
      {133, "errno 133"},
      {0, "errno 0"},
      {-1, "errno -1"},
  };
  for (const auto& [number, text] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(systemErrorText(number), text);
  }
}

TEST(FileErrorText, NamesTheOperationTheFileAndTheCause) {
  EXPECT_EQ(fileErrorText(FileError{"open", "sites.json", ErrorNumber{EACCES}}), "open sites.json: permission denied");
  EXPECT_EQ(fileErrorText(FileError{"write", "sites.json", ErrorNumber{ENOSPC}}),
            "write sites.json: no space left on device");
  // A failure that carries no error number is worded as unexpected EOF.
  EXPECT_EQ(fileErrorText(FileError{"write", "sites.json", NoProgress{}}), "write sites.json: unexpected EOF");
}

TEST(WriteFully, WaitsOutANonBlockingPipeThatFillsUp) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With a non-blocking write end, a write into a full pipe cannot wait. writeFully has to keep
  // going until the reader has drained room for all 1,048,576 bytes.
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  const std::string text(1 << 20, 'x');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t count;
    while ((count = read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(count));
  });

  const auto failure = writeFully(ends[1], text);
  // Closing the write end before joining makes the reader's read return 0 and ends its loop.
  // Joining first would hang.
  close(ends[1]);
  reader.join();
  close(ends[0]);

  EXPECT_FALSE(failure.has_value());
  EXPECT_EQ(received, text);
}

TEST(WriteFully, ReportsTheErrorNumberOfAFailedWrite) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  // With the read end closed, the write fails with EPIPE. Ignoring SIGPIPE keeps the signal from
  // ending the test process first.
  signal(SIGPIPE, SIG_IGN);

  const auto failure = writeFully(ends[1], "x");
  close(ends[1]);

  ASSERT_TRUE(failure.has_value());
  ASSERT_TRUE(std::holds_alternative<ErrorNumber>(*failure));
  EXPECT_EQ(std::get<ErrorNumber>(*failure).value, EPIPE);
}

}  // namespace
