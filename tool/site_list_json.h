#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "main/records.h"

// The bytes of "sites.json", in one buffer allocated once at their exact size.
struct EncodedSiteList {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;

  std::string_view view() const { return {bytes.get(), size}; }
};

// Compact JSON: null for no sites, else one object per site with the members
// "key", "domains" and "host" in that order; an absent list is null.
EncodedSiteList encodeSiteList(const SiteList& siteList);

// Writes `text` as a JSON string (quotes included) at `out` and returns the
// end. Escapes the HTML-sensitive < > &, U+2028 and U+2029, and replaces each
// byte of ill-formed UTF-8 with \ufffd. Writes encodedStringSize(text) bytes.
char* encodeJsonString(std::string_view text, char* out);
std::size_t encodedStringSize(std::string_view text);

// The same, as a string; for callers that need no buffer of their own.
std::string encodeJsonString(std::string_view text);
