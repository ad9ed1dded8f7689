/*
 * Checks the JSON writer for site lists. encodeSiteList turns an optional vector of sites into an
 * array of objects with key, domains and host. encodeJsonString writes one string into a buffer
 * sized beforehand by encodedStringSize. A strict decoder and a seeded random generator check that
 * any input bytes give valid UTF-8 and a valid JSON string. They also check that well-formed input
 * decodes back to itself.
 */
#include "site_list_json.h"

#include <gtest/gtest.h>

#include "json_string_oracle.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utf8.h"

namespace {

using namespace std::string_view_literals;
using Texts = TextList;

// Lists left out default to nullopt, which the encoder writes as null rather than as an empty
// array.
WafWebsite site(std::string key, OptionalTextList domains = std::nullopt, OptionalTextList host = std::nullopt) {
  return {std::move(key), std::move(domains), std::move(host)};
}

std::string encode(const SiteList& siteList) { return std::string(encodeSiteList(siteList).view()); }

// Renders bytes as uppercase hex pairs separated by spaces, so failure messages show inputs that
// cannot be printed. Each byte is split into its high and low four bits.
std::string hex(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// ---- The document ----

TEST(EncodeSiteList, WritesTheTwoSiteExampleAsItsExact97Bytes) {
  const SiteList sites = std::vector{site("docs", Texts{"alpha", "beta"}), site("mail")};
  const std::string expected =
      R"([{"key":"docs","domains":["alpha","beta"],"host":null},{"key":"mail","domains":null,"host":null}])";
  // The literal is measured first, so a mistyped expectation fails here rather than as an encoding
  // mismatch.
  ASSERT_EQ(expected.size(), 97u);
  EXPECT_EQ(encode(sites), expected);
}

TEST(EncodeSiteList, WritesNullWhenThereAreNoSites) {
  EXPECT_EQ(encode(std::nullopt), "null");
  // An empty vector is written exactly like a missing list.
  EXPECT_EQ(encode(std::vector<WafWebsite>{}), "null");
}

TEST(EncodeSiteList, WritesNullDomainsForASiteWithoutDomains) {
  EXPECT_EQ(encode(std::vector{site("x")}), R"([{"key":"x","domains":null,"host":null}])");
}

TEST(EncodeSiteList, WritesEmptyAliasAndEmptyDomainAsEmptyStrings) {
  EXPECT_EQ(encode(std::vector{site("", Texts{""})}), R"([{"key":"","domains":[""],"host":null}])");
}

TEST(EncodeSiteList, KeepsDuplicateSitesAndDomainsInOrder) {
  const SiteList sites = std::vector{site("same", Texts{"b.example", "a.example", "b.example"}), site("same")};
  EXPECT_EQ(encode(sites),
            R"([{"key":"same","domains":["b.example","a.example","b.example"],"host":null},)"
            R"({"key":"same","domains":null,"host":null}])");
}

TEST(EncodeSiteList, WritesPresentListsAsArraysEvenWhenEmpty) {
  EXPECT_EQ(encode(std::vector{site("k", Texts{}, Texts{"h1", "h2"})}), R"([{"key":"k","domains":[],"host":["h1","h2"]}])");
}

TEST(EncodeSiteList, EscapesKeysAndDomains) {
  const SiteList sites = std::vector{site("a<\"\n\xC3\xA9\xFF", Texts{"x&y", "\xE2\x80\xA8"})};
  EXPECT_EQ(encode(sites), R"([{"key":"a\u003c\"\né\ufffd","domains":["x\u0026y","\u2028"],"host":null}])");
}

// Every text at its longest escaped form: the buffer bound is reached, and the
// sanitizer builds catch any write past it.
TEST(EncodeSiteList, WritesWorstCaseTextsWithinItsBuffer) {
  // Each ill-formed byte becomes six output bytes, the most any input byte can take.
  const SiteList sites = std::vector{site("\xFF\xFF", Texts{"<<", "\x01", ""}, Texts{"&", "\xC0"}), site("", Texts{})};
  EXPECT_EQ(encode(sites),
            R"([{"key":"\ufffd\ufffd","domains":["\u003c\u003c","\u0001",""],"host":["\u0026","\ufffd"]},)"
            R"({"key":"","domains":[],"host":null}])");
}

TEST(EncodeSiteList, EndsAtTheClosingBracketWithNoLineFeed) {
  const std::string encoded = encode(std::vector{site("line\n", Texts{"end\n"})});
  ASSERT_FALSE(encoded.empty());
  EXPECT_EQ(encoded.back(), ']');
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

// ---- Strings ----

struct StringCase {
  std::string_view text;
  std::string_view json;
};

void expectEncodings(const std::vector<StringCase>& cases) {
  for (const StringCase& c : cases) EXPECT_EQ(encodeJsonString(c.text), c.json) << hex(c.text);
}

TEST(EncodeJsonString, EscapesAsciiByTheTable) {
  expectEncodings({
      {""sv, R"("")"sv},
      {"plain text"sv, R"("plain text")"sv},
      {"\""sv, R"("\"")"sv},
      {"\\"sv, R"("\\")"sv},
      {"\n"sv, R"("\n")"sv},
      {"\r"sv, R"("\r")"sv},
      {"\t"sv, R"("\t")"sv},
      {"\0"sv, R"("\u0000")"sv},
      {"\x01"sv, R"("\u0001")"sv},
      {"\b"sv, R"("\u0008")"sv},
      {"\v"sv, R"("\u000b")"sv},
      {"\f"sv, R"("\u000c")"sv},
      {"\x1B"sv, R"("\u001b")"sv},
      {"\x1F"sv, R"("\u001f")"sv},
      {"<"sv, R"("\u003c")"sv},
      {">"sv, R"("\u003e")"sv},
      {"&"sv, R"("\u0026")"sv},
      {" "sv, R"(" ")"sv},
      {"/"sv, R"("/")"sv},
      {"\x7F"sv, "\"\x7F\""sv},
      {"'!#$%+=?@[]^`{|}~"sv, R"("'!#$%+=?@[]^`{|}~")"sv},
      {"<a href=\"x\">&amp;</a>"sv, R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"sv},
  });
}

TEST(EncodeJsonString, CopiesWellFormedUtf8ExceptTheTwoSeparators) {
  // Well-formed sequences of two to four bytes are copied unchanged, a real replacement character
  // included. Only U+2028 and U+2029 are escaped.
  expectEncodings({
      {"caf\xC3\xA9"sv, "\"caf\xC3\xA9\""sv},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\x9F\x9F\xE5\x90\x8D"sv, "\"\xE4\xB8\xAD\xE6\x96\x87\xE5\x9F\x9F\xE5\x90\x8D\""sv},  // 中文域名
      {"\xF0\x9F\x98\x80"sv, "\"\xF0\x9F\x98\x80\""sv},
      {"\xF4\x8F\xBF\xBF"sv, "\"\xF4\x8F\xBF\xBF\""sv},
      {"\xEF\xBF\xBD"sv, "\"\xEF\xBF\xBD\""sv},  // a genuine U+FFFD
      {"\xE2\x80\xA8"sv, R"("\u2028")"sv},
      {"\xE2\x80\xA9"sv, R"("\u2029")"sv},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"sv, R"("a\u2028b\u2029c")"sv},
      {"\xE2\x80\xA7\xE2\x80\xAA"sv, "\"\xE2\x80\xA7\xE2\x80\xAA\""sv},  // the neighbours U+2027, U+202A
      {"a<\"\n\xC3\xA9\xFF"sv, "\"a\\u003c\\\"\\n\xC3\xA9\\ufffd\""sv},
  });
}

TEST(EncodeJsonString, ReplacesEachByteThatBeginsNoWellFormedSequence) {
  expectEncodings({
      {"\xFF"sv, R"("\ufffd")"sv},
      {"\xC3" "a"sv, R"("\ufffda")"sv},
      {"x\xE2\x82"sv, R"("x\ufffd\ufffd")"sv},
      {"\xED\xA0\x80"sv, R"("\ufffd\ufffd\ufffd")"sv},
      {"\xC0\xAF"sv, R"("\ufffd\ufffd")"sv},
      {"\xF4\x90\x80\x80"sv, R"("\ufffd\ufffd\ufffd\ufffd")"sv},
      {"\xF5"sv, R"("\ufffd")"sv},
      {"\x80"sv, R"("\ufffd")"sv},
      {"\xE2\x82\xE2\x82\xAC"sv, "\"\\ufffd\\ufffd\xE2\x82\xAC\""sv},
      {"\xF0\x9F\x98<"sv, R"("\ufffd\ufffd\ufffd\u003c")"sv},
      {"\xE2\x80\xE2\x80\xA8"sv, R"("\ufffd\ufffd\u2028")"sv},
  });
}

TEST(EncodeJsonString, WritesExactlyTheCountedSize) {
  // Each text goes into a buffer of exactly the counted size. The returned end must be one past
  // its last byte, so a count that is off in either direction shows up here.
  for (std::string_view text : {"\xFF\xFF"sv, "<<"sv, "\x01\x01"sv, "\n\""sv, "ab"sv, "\xE2\x80\xA8"sv,
                                "\xF0\x9F\x98\x80"sv, "\xF0\x9F\x98"sv, ""sv}) {
    const std::size_t size = encodedStringSize(text);
    const auto buffer = std::unique_ptr<char[]>(new char[size]);
    EXPECT_EQ(encodeJsonString(text, buffer.get()), buffer.get() + size) << hex(text);
  }
  EXPECT_EQ(encodedStringSize(std::string(1000, '\xFF')), 6002u);
}

// ---- Any bytes give valid UTF-8 and a valid JSON string ----


TEST(DecodeJsonStringHelper, IsStrict) {
  // The decoder must itself accept only strict JSON. A surrogate pair decodes to one four-byte
  // character. Unescaped controls, short or bad escapes, lone surrogates and text after the
  // closing quote give nullopt.
  EXPECT_EQ(decodeJsonString(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  for (std::string_view bad : {"a"sv, "\""sv, "\"a"sv, "\"\n\""sv, "\"\x1F\""sv, "\"\"\"\""sv, R"("\")"sv, R"("\x")"sv,
                               R"("\u12")"sv, R"("\u12g4")"sv, R"("\ud83d")"sv, R"("\ud83dx")"sv, R"("\ude00")"sv,
                               R"("\ud83d\u0041")"sv}) {
    EXPECT_EQ(decodeJsonString(bad), std::nullopt) << bad;
  }
}

// Random texts drawn towards the bytes the encoder treats specially.
class TextGenerator {
 public:
  std::string next() {
    std::string text;
    // Zero to fifteen pieces per text, so the empty text is drawn as well.
    for (std::uint32_t pieces = below(16); pieces > 0; --pieces) text += piece();
    return text;
  }

 private:
  // Modulo of the 32-bit draw; n must be nonzero.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_()) % n; }

  std::string piece() {
    static constexpr std::string_view kSpecialAscii = "<>&\"\\/\x7F";
    static constexpr std::string_view kCharacters[] = {
        "\xC3\xA9"sv,     "\xDF\xBF"sv,         "\xE4\xB8\xAD"sv,     "\xE2\x80\xA8"sv,     "\xE2\x80\xA9"sv,
        "\xEF\xBF\xBD"sv, "\xED\x9F\xBF"sv,     "\xF0\x9F\x98\x80"sv, "\xF4\x8F\xBF\xBF"sv,
        // ill-formed on their own
        "\xED\xA0\x80"sv, "\xC0\xAF"sv,         "\xF4\x90\x80\x80"sv, "\xE0\x9F\x80"sv,
    };
    // Six branches with equal weight: a low control or space, one of the specially escaped ASCII
    // bytes, printable ASCII, a lone high byte, a whole character from the table, or a cut-off
    // prefix of one.
    switch (below(6)) {
      case 0: return std::string(1, static_cast<char>(below(0x21)));  // controls and space
      case 1: return std::string(1, kSpecialAscii[below(kSpecialAscii.size())]);
      case 2: return std::string(1, static_cast<char>(0x20 + below(0x5F)));
      case 3: return std::string(1, static_cast<char>(0x80 + below(0x80)));
      case 4: return std::string(kCharacters[below(std::size(kCharacters))]);
      default: {
        const std::string_view whole = kCharacters[below(std::size(kCharacters))];
        // The prefix length is 1 + below(size − 1), from 1 to size − 1, so it is never the whole
        // character. For a two-byte entry below(1) is 0, and one byte is taken.
        return std::string(whole.substr(0, 1 + below(static_cast<std::uint32_t>(whole.size()) - 1)));
      }
    }
  }

  // A fixed seed makes every run draw the same texts, so a failure repeats.
  std::mt19937 random_{20240611};
};

TEST(EncodeJsonString, GivesValidUtf8AndAValidJsonStringForAnyBytes) {
  TextGenerator generator;
  int validInputs = 0;
  for (int round = 0; round < 5000; ++round) {
    const std::string text = generator.next();
    const std::size_t size = encodedStringSize(text);
    const auto buffer = std::unique_ptr<char[]>(new char[size]);
    const char* end = encodeJsonString(text, buffer.get());
    // The counted size must match for random input too, before the written bytes are inspected.
    ASSERT_EQ(end, buffer.get() + size) << hex(text);
    const std::string_view json(buffer.get(), static_cast<std::size_t>(end - buffer.get()));

    ASSERT_TRUE(isValidUtf8(json)) << hex(text);
    // No raw <, >, & or line separators may remain in the output.
    ASSERT_EQ(json.find_first_of("<>&"), std::string_view::npos) << hex(text);
    ASSERT_EQ(json.find("\xE2\x80\xA8"), std::string_view::npos) << hex(text);
    ASSERT_EQ(json.find("\xE2\x80\xA9"), std::string_view::npos) << hex(text);
    const std::optional<std::string> decoded = decodeJsonString(json);
    ASSERT_TRUE(decoded.has_value()) << hex(text) << " gave " << json;
    // Only well-formed input can come back unchanged, since ill-formed bytes were replaced.
    if (isValidUtf8(text)) {
      ++validInputs;
      ASSERT_EQ(*decoded, text) << hex(text);
    }
  }
  // The generator must also reach the round-trip branch often enough to matter.
  EXPECT_GT(validInputs, 500);
}

}  // namespace
