#include "site_list_json.h"

#include <array>
#include <cstring>
#include <vector>

#include "utf8.h"

namespace {

constexpr std::string_view kNull = "null";
constexpr std::string_view kKeyMember = "{\"key\":";
constexpr std::string_view kDomainsMember = ",\"domains\":";
constexpr std::string_view kHostMember = ",\"host\":";
constexpr std::string_view kReplacementEscape = "\\ufffd";

// ASCII bytes that go out as they are. Bytes from 0x80 up are all false:
// they need decoding first.
constexpr std::array<bool, 256> kCopiedAsIs = [] {
  std::array<bool, 256> table{};
  for (int byte = 0x20; byte < 0x80; ++byte) table[byte] = true;
  // < > & are escaped so that the file is safe to embed in HTML.
  for (char byte : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(byte)] = false;
  return table;
}();

// How many bytes each ASCII byte takes in a string: itself, a backslash and
// one letter, or \u00XX.
constexpr std::array<unsigned char, 128> kAsciiEncodedSize = [] {
  std::array<unsigned char, 128> sizes{};
  for (int byte = 0; byte < 128; ++byte) sizes[byte] = kCopiedAsIs[byte] ? 1 : 6;
  for (char byte : {'"', '\\', '\n', '\r', '\t'}) sizes[static_cast<unsigned char>(byte)] = 2;
  return sizes;
}();

char* writeBytes(std::string_view bytes, char* out) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* writeUnicodeEscape(char32_t codePoint, char* out) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  *out++ = '\\';
  *out++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHexDigits[(codePoint >> shift) & 0xF];
  return out;
}

char* writeAsciiEscape(unsigned char byte, char* out) {
  char shortForm = 0;
  switch (byte) {
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    case '\n': shortForm = 'n'; break;
    case '\r': shortForm = 'r'; break;
    case '\t': shortForm = 't'; break;
    default: return writeUnicodeEscape(byte, out);
  }
  *out++ = '\\';
  *out++ = shortForm;
  return out;
}

// JavaScript treats these two as line ends, so they are escaped too.
bool isLineOrParagraphSeparator(char32_t codePoint) {
  return codePoint == 0x2028 || codePoint == 0x2029;
}

// Skips the bytes, from `in` on, that are copied unchanged: plain ASCII and
// well-formed UTF-8 other than the two separators.
const char* endOfCopiedRun(const char* in, const char* end) {
  while (in < end) {
    const auto byte = static_cast<unsigned char>(*in);
    if (kCopiedAsIs[byte]) {
      ++in;
      continue;
    }
    if (byte < 0x80) return in;
    const Utf8Step step = decodeUtf8({in, static_cast<std::size_t>(end - in)});
    if (step.length == 0 || isLineOrParagraphSeparator(step.codePoint)) return in;
    in += step.length;
  }
  return in;
}

// Writes the escape for the character at the front of `rest`, which
// endOfCopiedRun stopped at, and returns how many input bytes it stands for.
std::size_t writeEscapedCharacter(std::string_view rest, char*& out) {
  const auto byte = static_cast<unsigned char>(rest.front());
  if (byte < 0x80) {
    out = writeAsciiEscape(byte, out);
    return 1;
  }
  const Utf8Step step = decodeUtf8(rest);
  if (step.length == 0) {
    // Only this byte is replaced; the next one may start a good sequence.
    out = writeBytes(kReplacementEscape, out);
    return 1;
  }
  out = writeUnicodeEscape(step.codePoint, out);
  return static_cast<std::size_t>(step.length);
}

// Brackets and the commas between `count` elements.
std::size_t arrayPunctuationSize(std::size_t count) { return count == 0 ? 2 : count + 1; }

std::size_t encodedListSize(const OptionalTextList& list) {
  if (!list) return kNull.size();
  std::size_t size = arrayPunctuationSize(list->size());
  for (const std::string_view text : *list) size += encodedStringSize(text);
  return size;
}

// Out of line, so that a profile shows what counting costs beside writing.
[[gnu::noinline]] std::size_t encodedSitesSize(const std::vector<WafWebsite>& sites) {
  std::size_t size = arrayPunctuationSize(sites.size());
  for (const WafWebsite& site : sites) {
    size += kKeyMember.size() + encodedStringSize(site.Key) +      //
            kDomainsMember.size() + encodedListSize(site.Domains) +  //
            kHostMember.size() + encodedListSize(site.Host) + 1;     // closing brace
  }
  return size;
}

char* writeList(const OptionalTextList& list, char* out) {
  if (!list) return writeBytes(kNull, out);
  *out++ = '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) *out++ = ',';
    out = encodeJsonString((*list)[i], out);
  }
  *out++ = ']';
  return out;
}

char* writeSite(const WafWebsite& site, char* out) {
  out = writeBytes(kKeyMember, out);
  out = encodeJsonString(site.Key, out);
  out = writeBytes(kDomainsMember, out);
  out = writeList(site.Domains, out);
  out = writeBytes(kHostMember, out);
  out = writeList(site.Host, out);
  *out++ = '}';
  return out;
}

char* writeSites(const std::vector<WafWebsite>& sites, char* out) {
  *out++ = '[';
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (i > 0) *out++ = ',';
    out = writeSite(sites[i], out);
  }
  *out++ = ']';
  return out;
}

}  // namespace

char* encodeJsonString(std::string_view text, char* out) {
  const char* in = text.data();
  const char* const end = in + text.size();
  *out++ = '"';
  while (in < end) {
    const char* runEnd = endOfCopiedRun(in, end);
    out = writeBytes({in, static_cast<std::size_t>(runEnd - in)}, out);
    in = runEnd;
    if (in == end) break;
    in += writeEscapedCharacter({in, static_cast<std::size_t>(end - in)}, out);
  }
  *out++ = '"';
  return out;
}

std::size_t encodedStringSize(std::string_view text) {
  std::size_t size = 2;  // the quotes
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in < end) {
    const auto byte = static_cast<unsigned char>(*in);
    if (byte < 0x80) {
      size += kAsciiEncodedSize[byte];
      ++in;
      continue;
    }
    const Utf8Step step = decodeUtf8({in, static_cast<std::size_t>(end - in)});
    if (step.length == 0) {
      size += kReplacementEscape.size();
      ++in;
      continue;
    }
    size += isLineOrParagraphSeparator(step.codePoint) ? 6 : static_cast<std::size_t>(step.length);
    in += step.length;
  }
  return size;
}

std::string encodeJsonString(std::string_view text) {
  std::string encoded(encodedStringSize(text), '\0');
  encodeJsonString(text, encoded.data());
  return encoded;
}

EncodedSiteList encodeSiteList(const SiteList& siteList) {
  const bool hasSites = siteList && !siteList->empty();
  // Counted first, so that the one buffer holds the text and nothing more:
  // a worst-case reserve could exceed the memory the process may have.
  const std::size_t size = hasSites ? encodedSitesSize(*siteList) : kNull.size();
  EncodedSiteList encoded{std::unique_ptr<char[]>(new char[size]), size};
  char* const start = encoded.bytes.get();
  if (hasSites) {
    writeSites(*siteList, start);
  } else {
    writeBytes(kNull, start);
  }
  return encoded;
}
