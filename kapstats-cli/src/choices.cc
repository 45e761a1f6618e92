/*
 * Matches words from the command line against vocabularies and builds the messages for those that
 * do not fit. Typed text is lower-cased before comparison, while the vocabularies are compared as
 * they stand. For --show, unknown_column splits the values with expand_columns, looks for the
 * first name outside ALL_COLUMNS, and asks close_words for suggestions, which either_of joins into
 * a phrase.
 */
#include "kapstats_cli/choices.h"

#include <algorithm>
#include <utility>

#include "kapstats_core/text.h"

namespace kapstats_cli {

tl::expected<void, Failure> check_choice(std::string_view value, std::string_view option_name,
                                         std::span<const std::string_view> choices) {
  // Only the value is lowered, so a choice containing a capital could not match; the message below
  // quotes the value as typed.
  const std::string lowered = kapstats_core::to_lower(value);
  if (std::find(choices.begin(), choices.end(), lowered) != choices.end()) return {};
  std::string message = kapstats_core::quote_text(value) + " is an invalid " +
                        std::string(option_name) + "; must be one of: ";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) message += ", ";
    message += choices[i];
  }
  return tl::make_unexpected(Failure(std::move(message)));
}

std::vector<ReportColumn> expand_columns(const std::vector<std::string>& show) {
  std::vector<ReportColumn> columns;
  for (const std::string& value : show) {
    const std::string lowered = kapstats_core::to_lower(value);
    // Only a value that is exactly "all" expands. In "cpu,all" it stays a column named "all",
    // which unknown_column reports.
    if (lowered == "all") {
      for (std::string_view name : ALL_COLUMNS)
        columns.push_back(kapstats_people::column_named(std::string(name)));
      continue;
    }
    std::string_view rest = lowered;
    while (true) {
      const size_t comma = rest.find(',');
      // Without a comma left, substr takes the whole rest. Blank pieces are dropped, so "cpu,,
      // io," gives cpu and io; repeated names are kept.
      const std::string_view piece = kapstats_core::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) columns.push_back(kapstats_people::column_named(std::string(piece)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return columns;
}

namespace {

// Edits from `a` to `b`: insertions, deletions, substitutions and swaps of adjacent letters
// (the optimal string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b; the extra row and
  // column stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap counts as one edit: "oi" to "io" costs 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What a word longer than any of the vocabulary is not compared beyond.
constexpr std::size_t MOST_COMPARED_BYTES = 64;

}  // namespace

std::vector<std::string_view> close_words(std::string_view word,
                                          std::span<const std::string_view> vocabulary) {
  const std::string lowered = kapstats_core::to_lower(word);
  std::vector<std::string_view> close;
  if (lowered.empty() || lowered.size() > MOST_COMPARED_BYTES) return close;
  // One edit is allowed up to 7 bytes, two from 8, three from 12.
  const std::size_t most = std::max<std::size_t>(1, lowered.size() / 4);
  for (std::string_view candidate : vocabulary) {
    if (candidate == lowered) continue;
    // Containment catches shortened words: "my" is three edits from "mysql" but lies inside it. A
    // single letter is left to the distance test, as it would occur in too many words.
    if (edit_distance(lowered, candidate) <= most ||
        (lowered.size() >= 2 && candidate.find(lowered) != std::string_view::npos)) {
      // The result views the vocabulary's own text, which must outlive it.
      close.push_back(candidate);
    }
  }
  return close;
}

std::string either_of(std::span<const std::string_view> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Three words read "a, b or c", two "a or b".
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

std::optional<std::string> unknown_column(const std::vector<std::string>& show) {
  std::vector<std::string_view> vocabulary(ALL_COLUMNS.begin(), ALL_COLUMNS.end());
  // "all" joins the words to suggest and list, but the check below uses ALL_COLUMNS alone.
  vocabulary.push_back("all");
  for (const ReportColumn& column : expand_columns(show)) {
    if (std::find(ALL_COLUMNS.begin(), ALL_COLUMNS.end(), column.name) != ALL_COLUMNS.end()) {
      continue;
    }
    const std::string word = kapstats_core::quote_text(column.name);
    if (column.name == "all") {
      return word +
             " is not a column of --show beside others: give --show all alone, or list "
             "the columns";
    }
    const std::vector<std::string_view> close = close_words(column.name, vocabulary);
    if (!close.empty())
      return word + " is not a column of --show: did you mean " + either_of(close) + "?";
    std::string message = word + " is not a column of --show; must be one of: ";
    for (std::size_t i = 0; i < vocabulary.size(); ++i) {
      message += (i > 0 ? ", " : "") + std::string(vocabulary[i]);
    }
    return message;
  }
  return std::nullopt;
}

}  // namespace kapstats_cli
