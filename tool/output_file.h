#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "write_fully.h"

inline constexpr std::string_view kSiteListFileName = "sites.json";

// Why creating or writing the site list file failed.
struct FileError {
  std::string Operation;  // "open" or "write"
  std::string FileName;   // always the relative name
  WriteFailure Cause;
};

// "open sites.json: permission denied", "write sites.json: unexpected EOF".
std::string fileErrorText(const FileError& error);

// Creates or truncates "sites.json" in the working directory (following a
// symbolic link, keeping an existing file's mode and owner) and writes all of
// `bytes`. The file stays open until the process ends.
std::optional<FileError> writeSiteListFile(std::string_view bytes);
