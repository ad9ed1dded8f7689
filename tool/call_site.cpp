/*
 * Prints a call site as file:line, or as nothing when neither part is set.
 */
#include "call_site.h"

std::string printCallSite(const CallSite& site) {
  if (site.file.empty() && site.line == 0) return {};
  return std::string(site.file) + ":" + std::to_string(site.line);
}
