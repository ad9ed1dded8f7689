/*
 * Checks quoteForError, which wraps bytes in double quotes for error texts. Printable UTF-8 is
 * copied, quotes and backslashes are escaped, and every other byte or character gets a visible
 * escape.
 */
#include "error_quoting.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

struct QuotingCase {
  std::string_view bytes;
  std::string_view quoted;
};

TEST(ErrorQuoting, Quotes) {
  using namespace std::string_view_literals;
  const std::vector<QuotingCase> cases = {
      {"", R"("")"},
      {"id", R"("id")"},
      {"a b", R"("a b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0"sv, R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"~", R"("~")"},
      // Bytes outside valid UTF-8, one escape each.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // an overlong slash
      {"\x80x", R"("\x80x")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},
      // Characters that are not printable.
      {"\u00a0", R"("\u00a0")"},
      {"\u0085", R"("\u0085")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\u3000", R"("\u3000")"},
      {"\U0001ffff", R"("\U0001ffff")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"\U000e0001", R"("\U000e0001")"},
      // Printable characters stay as they are.
      {"中文站点", R"("中文站点")"},
      {"café", R"("café")"},
      {"e\u0301", "\"e\u0301\""},
      {"\ufffd", "\"\ufffd\""},
      {"€½", R"("€½")"},
      {"\U0001f600", "\"\U0001f600\""},
      {"a\xff\u00a0é\n", R"("a\xff\u00a0é\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoteForError(c.bytes), c.quoted);
  }
}

}  // namespace
