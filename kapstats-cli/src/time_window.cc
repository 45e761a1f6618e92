/*
 * Parses periods, time units and local dates, and makes a window in epoch seconds from them.
 * window_from_options chooses the way: a period goes through period_window to parse_period, which
 * reads time units too, while --from and --to go through parse_datetime. Period sums are checked
 * for overflow as they grow, so a number that is too large is refused and does not wrap.
 * dynamic_time_unit then fits a unit to the length of a window.
 */
#include "kapstats_cli/time_window.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <string>

#include "kapstats_core/local_time.h"
#include "kapstats_core/text.h"
#include "kapstats_people/time_text.h"

namespace kapstats_cli {
namespace {

using kapstats_core::add_days;
using kapstats_core::first_instant_of_day;
using kapstats_core::local_day_of;
using kapstats_core::local_instants;
using kapstats_core::LocalFields;

Failure invalid_period(std::string_view text) {
  Failure failure("Invalid period: " + kapstats_core::quote_text(text));
  failure.for_people(failure.message +
                     ": a period is digits with d (days), h (hours), m (minutes) or s (seconds), "
                     "combined as in 1h30m, or today or yesterday");
  return failure;
}

// The error test catches empty text and numbers beyond int64; the end test catches anything left
// after the digits.
bool read_digits(std::string_view digits, std::int64_t& number) {
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 10);
  return error == std::errc{} && end == digits.data() + digits.size();
}

// Seconds of a unit character, or 0 when it is none of d, h, m, s.
std::int64_t unit_seconds(std::string_view unit) {
  if (unit == "d") return 86400;
  if (unit == "h") return 3600;
  if (unit == "m") return 60;
  if (unit == "s") return 1;
  return 0;
}

// total += number * unit, false on leaving the 64-bit range.
bool add_group(std::int64_t& total, std::int64_t number, std::int64_t unit) {
  std::int64_t product = 0;
  return !__builtin_mul_overflow(number, unit, &product) &&
         !__builtin_add_overflow(total, product, &total);
}

}  // namespace

// Each unit character closes the digits before it and adds their product: "1h30m" gives 3600 +
// 1800 = 5400. Letter case counts here; period_window lower-cases its text beforehand.
tl::expected<std::int64_t, Failure> parse_period(std::string_view text) {
  std::int64_t total = 0;
  size_t digits_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++i;
      continue;
    }
    // The unit is taken as a whole UTF-8 character, so that the message below never quotes half of
    // one.
    const std::string_view unit = text.substr(i, kapstats_core::utf8_char_length(text.substr(i)));
    const std::string_view digits = text.substr(digits_start, i - digits_start);
    std::int64_t number = 0;
    // Digits are empty when a unit comes first or follows another, as in "h" or "1hm".
    if (digits.empty() || !read_digits(digits, number)) {
      return tl::make_unexpected(invalid_period(text));
    }
    const std::int64_t seconds = unit_seconds(unit);
    if (seconds == 0) {
      Failure failure("Unknown period unit '" + std::string(unit) + "' in " +
                      kapstats_core::quote_text(text));
      // A blank between the digits and a word ("1 week") reads as a unit of its own.
      const std::string blank =
          unit == " " ? ": a blank is not a unit (write each number and its unit together, 7d for "
                        "a week);"
                      : ":";
      failure.for_people(failure.message + blank +
                         " the units are d (days), h (hours), m (minutes) and s (seconds), as in "
                         "1h30m");
      return tl::make_unexpected(std::move(failure));
    }
    if (!add_group(total, number, seconds)) return tl::make_unexpected(invalid_period(text));
    i += unit.size();
    digits_start = i;
  }
  const std::string_view trailing = text.substr(digits_start);
  // Digits without a unit at the end count as minutes, so "90" and "1h30" both give 5400.
  if (!trailing.empty()) {
    std::int64_t minutes = 0;
    // Only digits can be left here, so a failed read means that the number is too large.
    if (!read_digits(trailing, minutes)) {
      return tl::make_unexpected(Failure("number too large to fit in target type"));
    }
    if (!add_group(total, minutes, 60)) return tl::make_unexpected(invalid_period(text));
  }
  // Refuses empty text as well as "0h"; a period that is returned is therefore above zero.
  if (total == 0) return tl::make_unexpected(invalid_period(text));
  return total;
}

tl::expected<TimeUnit, Failure> parse_time_unit(std::string_view text) {
  // The 0 is a filler: seconds has a meaning only when dynamic is false.
  if (text == "dynamic" || text == "dyn") return TimeUnit{true, 0};
  tl::expected<std::int64_t, Failure> seconds = parse_period(text);
  if (!seconds) {
    const std::string message = "Invalid --time-unit value: " + kapstats_core::quote_text(text);
    const std::string people =
        message +
        ": a time unit is a period (digits with d, h, m or s, as in 30m or 1h) or dynamic";
    return tl::make_unexpected(Failure(message, seconds.error()).for_people(people));
  }
  return TimeUnit{false, *seconds};
}

namespace {

// The span used when --to stands alone. It equals DEFAULT_PERIOD, which serves when neither end is
// given, so the two should change together.
constexpr std::int64_t DEFAULT_SPAN_SECONDS = 600;
constexpr const char* DEFAULT_PERIOD = "10m";

// A pattern has to match the whole text, so "12:30:15" fails the first one at its second colon and
// goes on to the next.
constexpr const char* FOUR_DIGIT_YEAR_PATTERNS[] = {"%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S",
                                                    "%Y-%m-%d"};
// Kept apart because %Y also accepts fewer than four digits and would read 24-05-01 as the year
// 24.
constexpr const char* TWO_DIGIT_YEAR_PATTERNS[] = {"%y-%m-%d %H:%M", "%y-%m-%d %H:%M:%S",
                                                   "%y-%m-%d"};

// True when the first "-" of `text` comes after exactly two characters.
bool two_digit_year(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  std::size_t characters = 0;
  // Steps by whole characters, so two multi-byte characters count as 2 and not as their bytes.
  for (std::size_t i = 0; i < dash; i += kapstats_core::utf8_char_length(text.substr(i))) {
    ++characters;
  }
  return characters == 2;
}

// The fields of `text` when `pattern` matches all of it and they name a real date and time.
std::optional<LocalFields> match_pattern(const std::string& text, const char* pattern) {
  std::tm parsed{};
  const char* end = ::strptime(text.c_str(), pattern, &parsed);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // strptime accepts February 30 and seconds 60 and 61; normalising them changes a field.
  std::tm normalised = parsed;
  ::timegm(&normalised);
  // February 30 of 2023 becomes March 2, so month and day differ and the text is refused.
  if (normalised.tm_year != parsed.tm_year || normalised.tm_mon != parsed.tm_mon ||
      normalised.tm_mday != parsed.tm_mday || normalised.tm_hour != parsed.tm_hour ||
      normalised.tm_min != parsed.tm_min || normalised.tm_sec != parsed.tm_sec) {
    return std::nullopt;
  }
  // The fields keep the conventions of struct tm: years count from 1900 and months from 0.
  return LocalFields{parsed.tm_year, parsed.tm_mon, parsed.tm_mday,
                     parsed.tm_hour, parsed.tm_min, parsed.tm_sec};
}

}  // namespace

tl::expected<TimeWindow, Failure> period_window(std::string_view text, std::int64_t now) {
  const std::string period = kapstats_core::to_lower(kapstats_core::trim_white_space(text));
  if (period == "today") {
    return TimeWindow{first_instant_of_day(local_day_of(now)), now};
  }
  if (period == "yesterday") {
    const LocalFields today = local_day_of(now);
    // The start is found by calendar day and not by taking off 86400 seconds, since a local day
    // with a clock change is shorter or longer.
    return TimeWindow{first_instant_of_day(add_days(today, -1)), first_instant_of_day(today)};
  }
  tl::expected<std::int64_t, Failure> seconds = parse_period(period);
  if (!seconds) return tl::make_unexpected(seconds.error());
  std::int64_t from = 0;
  // The period is above zero, so this cannot overflow while now is 0 or later.
  if (__builtin_sub_overflow(now, *seconds, &from)) {
    return tl::make_unexpected(invalid_period(period));
  }
  return TimeWindow{from, now};
}

tl::expected<std::int64_t, Failure> parse_datetime(std::string_view text) {
  const std::string trimmed(kapstats_core::trim_white_space(text));
  std::optional<LocalFields> fields;
  for (const char* pattern :
       two_digit_year(trimmed) ? TWO_DIGIT_YEAR_PATTERNS : FOUR_DIGIT_YEAR_PATTERNS) {
    fields = match_pattern(trimmed, pattern);
    if (fields) break;
  }
  if (!fields) {
    Failure failure("Cannot parse datetime: " + kapstats_core::quote_text(trimmed) +
                    ". Expected YYYY-MM-DD [HH:MM]");
    // ISO 8601's "T" between the date and the time is the commonest slip.
    const std::size_t t = trimmed.find_first_of("Tt");
    // The shortest date, as in 24-05-01T12:30, has 8 characters, so an earlier T cannot be the
    // separator.
    if (t != std::string::npos && t >= 8) {
      std::string blank = trimmed;
      blank[t] = ' ';
      failure.for_people(failure.message + ": write a blank between the date and the time, as in " +
                         kapstats_core::quote_text(blank));
    }
    return tl::make_unexpected(std::move(failure));
  }
  const std::vector<std::time_t> instants = local_instants(*fields);
  // A local time skipped by a clock change has no instant and a repeated one has two; both are
  // refused instead of picking one.
  if (instants.size() != 1) return tl::make_unexpected(Failure("Ambiguous local time"));
  return static_cast<std::int64_t>(instants.front());
}

tl::expected<TimeWindow, Failure> window_from_options(const std::optional<std::string>& period,
                                                      const std::optional<std::string>& from,
                                                      const std::optional<std::string>& to,
                                                      std::int64_t now) {
  if (period) return period_window(*period, now);
  if (!from && !to) return period_window(DEFAULT_PERIOD, now);
  // With --from alone the window ends now; the 0 is replaced on both paths below.
  TimeWindow window{0, now};
  if (to) {
    tl::expected<std::int64_t, Failure> end = parse_datetime(*to);
    if (!end) return tl::make_unexpected(end.error());
    window.to = *end;
  }
  if (from) {
    tl::expected<std::int64_t, Failure> start = parse_datetime(*from);
    if (!start) return tl::make_unexpected(start.error());
    window.from = *start;
  } else {
    window.from = window.to - DEFAULT_SPAN_SECONDS;
  }
  // Equal ends are refused too, so a window from these options has a length of at least one
  // second.
  if (window.from >= window.to) {
    Failure failure("--from (" + std::to_string(window.from) + ") must be before --to (" +
                    std::to_string(window.to) + ")");
    failure.for_people("--from (" + kapstats_people::short_local_time(window.from) +
                       ") must be before --to (" + kapstats_people::short_local_time(window.to) +
                       ")");
    return tl::make_unexpected(std::move(failure));
  }
  return window;
}

std::int64_t dynamic_time_unit(const TimeWindow& window) {
  const std::int64_t span = window.to - window.from;
  // The first step that is long enough wins, so the steps must be in ascending order; a span equal
  // to up_to still belongs to that step.
  for (const DynamicStep& step : DYNAMIC_STEPS) {
    if (span <= step.up_to) return step.unit;
  }
  return DYNAMIC_UNIT_BEYOND;
}

}  // namespace kapstats_cli
