#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

// Where in the procedure a database operation was started: the source file as
// the compiler was given it and the line of the call.
struct CallSite {
  std::string_view file;
  std::uint_least32_t line = 0;

  static constexpr CallSite here(std::source_location location = std::source_location::current()) {
    return CallSite{location.file_name(), location.line()};
  }
};

// "file:line", or the empty text for an empty call site.
std::string printCallSite(const CallSite& site);
