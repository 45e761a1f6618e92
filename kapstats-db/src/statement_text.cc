/*
 * Rewrites the end of an SQL statement so that its LIMIT is no higher than a given number of rows.
 * The work is on text, without parsing SQL: the end is cleaned, the last LIMIT is looked up, and
 * its count is read and lowered if needed. A statement in which no LIMIT is found gets one
 * appended.
 */
#include "kapstats_db/statement_text.h"

#include <algorithm>
#include <charconv>

#include "kapstats_core/text.h"

namespace kapstats_db {
namespace {

// Position of the last (or first) occurrence of `needle` in `text`, ASCII letters compared
// case-insensitively.
size_t find_ci(std::string_view text, std::string_view needle, bool last) {
  if (needle.size() > text.size()) return std::string_view::npos;
  size_t found = std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (kapstats_core::ascii_iequals(text.substr(i, needle.size()), needle)) {
      if (!last) return i;
      found = i;
    }
  }
  return found;
}

std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = kapstats_core::trim_white_space(text);
  // Only the end may move: the start of `text` is already trimmed by the callers.
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The plus is removed by hand because from_chars does not accept one. The whole text must be
// digits that fit 64 bits: "10, 5" stops at the comma and is refused.
bool read_count(std::string_view text, std::uint64_t& count) {
  text = kapstats_core::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count, 10);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string apply_row_cap(std::string_view statement, std::uint64_t max_rows) {
  std::string_view cleaned = kapstats_core::trim_white_space(statement);
  while (!cleaned.empty() && cleaned.back() == ';') cleaned.remove_suffix(1);
  // Removing semicolons can expose white space that stood before them, as in "SELECT 1 ;".
  cleaned = trim_end(cleaned);

  // Taking the last match passes over a LIMIT in an earlier subquery when the outer statement has
  // its own.
  const size_t limit_at = find_ci(cleaned, " LIMIT ", true);
  if (limit_at == std::string_view::npos) {
    return std::string(cleaned) + " LIMIT " + std::to_string(max_rows);
  }
  const std::string_view head = trim_end(cleaned.substr(0, limit_at));
  // 7 is the length of " LIMIT ", so the tail starts at the count.
  const std::string_view tail = cleaned.substr(limit_at + 7);
  const size_t offset_at = find_ci(tail, " OFFSET ", false);
  const std::string_view count_text = tail.substr(0, offset_at);
  const std::string_view rest =
      offset_at == std::string_view::npos ? std::string_view() : tail.substr(offset_at);
  std::uint64_t count = 0;
  if (!read_count(count_text, count)) return std::string(cleaned);
  // With a cap of 100, "SELECT * FROM t limit 500 OFFSET 10;" becomes "SELECT * FROM t LIMIT 100
  // OFFSET 10"; `rest` still has its leading space.
  return std::string(head) + " LIMIT " + std::to_string(std::min(count, max_rows)) +
         std::string(rest);
}

}  // namespace kapstats_db
