#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture_database.h"

// Runs the real sites-export binary in a private mount namespace in which a
// fixture directory is mounted over /opt, so that it reads
// <fixture>/tarvix/db/Tarvix.db as /opt/tarvix/db/Tarvix.db.

enum class StreamSetup {
  Captured,
  Closed,
  BrokenPipe,  // a pipe whose reading end is already closed
  File,        // ToolRunSetup::standardOutputFile, created or truncated
};

struct ToolRunSetup {
  std::filesystem::path optDirectory;
  std::filesystem::path workDirectory;
  std::vector<std::string> arguments;  // after the program name
  StreamSetup standardOutput = StreamSetup::Captured;
  StreamSetup standardError = StreamSetup::Captured;
  std::filesystem::path standardOutputFile;
  bool startWithBrokenPipeIgnored = false;
  std::optional<uid_t> runAsUser;  // with the same number as group
  // Variables added to the tool's environment, and resource limits (soft and
  // hard) set for it.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::pair<int, rlim_t>> resourceLimits;
  // Runs in the child inside the namespace, before the working directory is
  // entered; returns false to fail the run (for extra mounts).
  std::function<bool()> insideNamespace;
  // Runs in the child right after it entered the working directory.
  std::function<bool()> afterEnteringWorkDirectory;
};

struct ToolRun {
  std::string standardOutput;
  std::string standardError;
  std::optional<int> exitStatus;  // set when the process exited
  std::optional<int> signal;      // set when a signal ended it
};

ToolRun runTool(const ToolRunSetup& setup);

// Empty when mount namespaces can be made here, else why not.
std::string mountNamespaceUnavailableReason();

// A fresh directory under the system's temporary directory, mode 0755 so that
// an unprivileged user can reach into it; removed with everything inside.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
