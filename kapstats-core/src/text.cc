/*
 * UTF-8 text helpers built on libunistring: validation, lossy decoding, case mapping, trimming,
 * line splitting and escaping for display. Functions that meet invalid bytes either fall back to
 * ASCII rules or write U+FFFD in their place. Trimming and line splitting return views into the
 * caller's text, which must outlive them.
 */
#include "kapstats_core/text.h"

#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kapstats_core {
namespace {

const uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Plain range checks keep the result independent of the locale and leave bytes of multibyte
// characters alone.
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ascii_upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

using CaseMapping = uint8_t* (*)(const uint8_t*, size_t, const char*, uninorm_t, uint8_t*, size_t*);

// Maps by Unicode rules when the text is valid UTF-8, and byte by byte with `fallback` when it is
// not or when the library returns null. The result may differ in length from the input.
std::string map_case(std::string_view text, CaseMapping mapping, char (*fallback)(char)) {
  size_t length = 0;
  uint8_t* mapped = is_valid_utf8(text)
                        ? mapping(bytes(text), text.size(), nullptr, nullptr, nullptr, &length)
                        : nullptr;
  if (mapped == nullptr) {
    std::string result(text);
    for (char& c : result) c = fallback(c);
    return result;
  }
  // With no result buffer passed in, the library allocates one with malloc, so it must be released
  // with free.
  std::unique_ptr<uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), length);
}

// Printable: every character but the control, format, surrogate, private-use and unassigned ones
// (categories C*) and the separators (Z*) other than the plain space.
bool is_printable(ucs4_t c) {
  if (c == ' ') return true;
  return !uc_is_general_category(c, UC_CATEGORY_C) && !uc_is_general_category(c, UC_CATEGORY_Z);
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length in bytes of the character at the start of `text` when it is Unicode white space, else 0.
size_t white_space_at(std::string_view text) {
  // u8_mbtouc needs at least one byte to read.
  if (text.empty()) return 0;
  ucs4_t c = 0;
  int length = u8_mbtouc(&c, bytes(text), text.size());
  return (length > 0 && uc_is_property_white_space(c)) ? static_cast<size_t>(length) : 0;
}

// Length in bytes of the white-space character that ends `text`, else 0.
size_t white_space_before_end(std::string_view text) {
  const uint8_t* end = bytes(text) + text.size();
  ucs4_t c = 0;
  const uint8_t* previous = u8_prev(&c, end, bytes(text));
  // Null means there is no character to step back over, either because the text is empty or
  // because its end is malformed.
  if (previous == nullptr) return 0;
  size_t length = static_cast<size_t>(end - previous);
  // Decoding forward again must cover exactly the bytes stepped over, or nothing is trimmed.
  return white_space_at(text.substr(text.size() - length)) == length ? length : 0;
}

}  // namespace

// u8_check returns the first invalid position, or null when there is none.
bool is_valid_utf8(std::string_view text) { return u8_check(bytes(text), text.size()) == nullptr; }

size_t utf8_char_length(std::string_view text) {
  ucs4_t c = 0;
  int length = u8_mbtouc(&c, bytes(text), text.size());
  // At least 1, so a loop that advances by the result keeps moving.
  return length > 0 ? static_cast<size_t>(length) : 1;
}

// Valid text is copied unchanged. Otherwise each invalid part becomes one U+FFFD: the bytes 61 FF
// 62 come out as a, U+FFFD, b. A U+FFFD already in the input is written back as the same three
// bytes.
std::string decode_utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    ucs4_t c = 0;
    int length = u8_mbtouc(&c, bytes(text) + i, text.size() - i);
    // u8_mbtouc reports an invalid sequence as U+FFFD and consumes its maximal invalid part.
    if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, static_cast<size_t>(length)));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string to_lower(std::string_view text) {
  return map_case(text, &u8_tolower, &ascii_lower_char);
}

std::string to_upper(std::string_view text) {
  return map_case(text, &u8_toupper, &ascii_upper_char);
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower_char(c);
  return result;
}

// Only ASCII letters are folded, which never changes the byte count, so unequal sizes settle the
// answer at once.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// Valid UTF-8 loses all Unicode white space at both ends; invalid text loses only ASCII white
// space, since its other bytes cannot be decoded reliably.
std::string_view trim_white_space(std::string_view text) {
  if (!is_valid_utf8(text)) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
  }
  while (size_t length = white_space_at(text)) text.remove_prefix(length);
  while (size_t length = white_space_before_end(text)) text.remove_suffix(length);
  return text;
}

// Ends lines at LF and drops one CR before it: "a\r\n\nb\n" gives "a", "" and "b". A final newline
// adds no empty line, and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // Without a newline the rest of the text was the last line, so all of it is consumed and the
    // loop ends.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

namespace {

// The characters of `text` after `out`, with the escapes of quote_text; `quoted` also escapes
// double quotes and backslashes and names tab, CR, LF and NUL.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  size_t i = 0;
  while (i < text.size()) {
    ucs4_t c = 0;
    int length = u8_mbtouc(&c, bytes(text) + i, text.size() - i);
    std::string_view raw = text.substr(i, static_cast<size_t>(length));
    // Advanced before the branches below, because each `continue` goes straight to the next
    // character.
    i += static_cast<size_t>(length);
    if (quoted) {
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case 0:
          out += "\\0";
          continue;
        default:
          break;
      }
    }
    if (c == 0xFFFD) {
      // u8_mbtouc reports an invalid sequence as U+FFFD, which is printable: write it as such.
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (!is_printable(c)) {
      // Room enough: the largest code point, 10ffff, takes ten characters and the terminating NUL.
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
      continue;
    }
    out += raw;
  }
}

}  // namespace

// Wraps the text in double quotes and escapes quotes and backslashes inside it, so the closing
// quote stays unambiguous.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string terminal_text(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

}  // namespace kapstats_core
