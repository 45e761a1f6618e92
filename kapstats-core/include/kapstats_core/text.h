// Unicode-aware text helpers shared by the configuration reader, the error messages and the
// command line: full case mapping, trimming of Unicode white space, UTF-8 validation and the
// quoted form in which messages show user input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kapstats_core {

// Returns true when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Returns `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

// Length in bytes of the character that starts `text`: its UTF-8 sequence, or 1 for a byte that
// does not start a valid sequence. REQUIRES: `text` is not empty.
size_t utf8_char_length(std::string_view text);

// Full Unicode lower- and upper-casing ("STRASSE" <-> "straße" aside, one code point may become
// several). Text that is not valid UTF-8 has only its ASCII letters mapped.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// ASCII-only case mapping, for comparisons that are defined on ASCII letters alone.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Returns `text` without the characters of the Unicode White_Space property at both ends. Text
// that is not valid UTF-8 is trimmed of ASCII white space only.
std::string_view trim_white_space(std::string_view text);

// The lines of `text`, split at each line feed, without it and without a carriage return just
// before it. A last line without a line feed counts; text ending in a line feed has no empty
// last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Returns `text` in double quotes. Inside them a double quote and a backslash get a backslash
// before them; tab, carriage return, line feed and NUL read \t, \r, \n and \0; every other
// control or non-printable character reads \u{hex} with its code point in lower-case hex.
// Bytes that are not valid UTF-8 read as U+FFFD.
std::string quote_text(std::string_view text);

// `text` as quote_text writes it inside the quotes, for a terminal, without quotes and leaving
// double quotes and backslashes as they are: every control, format, separator or other
// non-printable character (C0, DEL, C1, bidi overrides, U+2028) reads \u{hex}; bytes that are
// not valid UTF-8 read as U+FFFD.
std::string terminal_text(std::string_view text);

}  // namespace kapstats_core
