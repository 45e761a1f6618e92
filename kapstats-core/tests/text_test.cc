/*
 * Checks the text helpers on ASCII, on wider Unicode and on bytes that are not valid UTF-8. Case
 * mapping and trimming change content, while quoting, lossy decoding and terminal text make input
 * fit to show. Most cases compare exact output, so escapes and replacement characters are part of
 * what is fixed here.
 */
#include "kapstats_core/text.h"

#include <gtest/gtest.h>

namespace kapstats_core {
namespace {

TEST(Text, FullUnicodeCaseMapping) {
  EXPECT_EQ("cpu_faults", to_lower("CPU_Faults"));
  EXPECT_EQ("ΣΊΣΥΦΟΣ", to_upper("σίσυφος"));
  EXPECT_EQ("ÄRGER", to_upper("ärger"));
  EXPECT_EQ("straße", to_lower("straße"));
  EXPECT_EQ("STRASSE", to_upper("straße"));
  EXPECT_EQ("i̇", to_lower("İ"));            // one code point becomes two
  EXPECT_EQ("ab\xff", to_lower("AB\xff"));  // not UTF-8: ASCII letters only
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ("cpu", trim_white_space(" \t cpu \n"));
  EXPECT_EQ("io", trim_white_space("\u00a0\u2003io\u3000"));
  EXPECT_EQ("a b", trim_white_space("\u2028a b\u0085"));
  EXPECT_EQ("", trim_white_space(" \u00a0 "));
  // Invalid UTF-8 is still trimmed, and its stray byte is kept.
  EXPECT_EQ("x\xff", trim_white_space(" x\xff "));
}

TEST(Text, QuotesUserInput) {
  struct Case {
    const char* input;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"5x", R"("5x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"\u200b", R"("\u{200b}")"},
      {"zürich ✓", "\"zürich ✓\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(c.quoted, quote_text(c.input));
  }
  // The explicit length carries the NUL byte through; a plain C string would end at it.
  EXPECT_EQ(R"("a\0b")", quote_text(std::string_view("a\0b", 3)));
}

TEST(Text, LossyDecodingReplacesInvalidSequences) {
  EXPECT_EQ("ok", decode_utf8_lossy("ok"));
  // The literal is split because "b" is a hex digit and would otherwise join the \xff escape.
  EXPECT_EQ("a\uFFFDb", decode_utf8_lossy("a\xff"
                                          "b"));
  // The input holds a lead byte without its continuation and a three-byte sequence cut short.
  EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy("\xc3\x28 \xe2\x82")));
}

TEST(Text, AsciiComparisons) {
  EXPECT_TRUE(ascii_iequals("LocalHost", "localhost"));
  EXPECT_FALSE(ascii_iequals("localhost", "localhos"));
  EXPECT_EQ("abc\xc3\x84", ascii_lower("ABC\xc3\x84"));
}

TEST(TerminalText, EveryCharacterATerminalActsOnIsAnEscape) {
  // Quotes and backslashes pass through unchanged here, unlike in quote_text.
  const std::pair<std::string, std::string> cases[] = {
      {"plain José 😀 \"q\" \\", "plain José 😀 \"q\" \\"},
      {"a\x1b[31mred\x07", "a\\u{1b}[31mred\\u{7}"},       // C0
      {"tab\tline\ncr\r", "tab\\u{9}line\\u{a}cr\\u{d}"},  // line breaks
      {"del\x7f c1\xc2\x9b"
       "2J",
       "del\\u{7f} c1\\u{9b}2J"},                                          // DEL, C1 CSI
      {"bidi\xe2\x80\xaetxt \xe2\x80\xa8", "bidi\\u{202e}txt \\u{2028}"},  // Cf, Zl
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown, terminal_text(text)) << text;
}

}  // namespace
}  // namespace kapstats_core
