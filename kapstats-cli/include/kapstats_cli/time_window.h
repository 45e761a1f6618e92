// The time window of a report and the size of the detail report's time buckets, from the
// --period, --from, --to and --time-unit texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kapstats_cli/failure.h"

namespace kapstats_cli {

// Unix seconds; `from` inclusive, `to` exclusive.
struct TimeWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The dynamic time unit: the unit of the first step whose length the window does not exceed, a
// day beyond them all. The help text is written from this table too.
struct DynamicStep {
  std::int64_t up_to;  // seconds of window
  std::int64_t unit;   // seconds of bucket
};
inline constexpr DynamicStep DYNAMIC_STEPS[] = {
    {3600, 60}, {86400, 300}, {7 * 86400, 1800}, {30 * 86400, 7200}};
inline constexpr std::int64_t DYNAMIC_UNIT_BEYOND = 86400;

// A bucket size in seconds, or "dynamic": chosen from the window's length once it is known.
struct TimeUnit {
  bool dynamic = false;
  std::int64_t seconds = 0;
};

// Seconds of a period such as "5m", "1h30m", "2d1h" or "90" (trailing digits are minutes);
// groups may repeat in any order. Fails with "Invalid period: <quoted text>" for a unit without
// digits, digits too long for 64 bits, a total of 0 or a total beyond 64 bits; with
// "Unknown period unit 'c' in <quoted text>" for a unit other than d, h, m, s; and with "number
// too large to fit in target type" for trailing digits too long for 64 bits.
tl::expected<std::int64_t, Failure> parse_period(std::string_view text);

// "dynamic" or "dyn" (exactly), or a period as parse_period reads it. Fails with
// "Invalid --time-unit value: <quoted text>", the period failure as its cause.
tl::expected<TimeUnit, Failure> parse_time_unit(std::string_view text);

// The window of a period text, trimmed and lower-cased first: "today" (local midnight to `now`),
// "yesterday" (the previous local day, midnight to midnight) or a period ending `now`. A local
// midnight that a daylight-saving change skips or repeats is read as the first instant of the day
// that exists. Fails as parse_period does, and with "Invalid period: …" when `now` minus the
// period leaves the 64-bit range.
tl::expected<TimeWindow, Failure> period_window(std::string_view text, std::int64_t now);

// Unix seconds of a local date-time "YYYY-MM-DD[ HH:MM[:SS]]" (two-digit years "YY-MM-DD…" when
// the first "-" is the third character), trimmed first. Fails with "Cannot parse datetime:
// <quoted text>. Expected YYYY-MM-DD [HH:MM]" for text that matches no pattern or names no
// calendar date (February 30), and with "Ambiguous local time" for a local time that a
// daylight-saving change skips or repeats.
tl::expected<std::int64_t, Failure> parse_datetime(std::string_view text);

// The window of the options: the period alone when given; else --from and --to (each defaulting
// from the other: `now` for --to, --to minus ten minutes for --from); neither gives the last ten
// minutes. --to is read first. Fails when --from is not before --to.
tl::expected<TimeWindow, Failure> window_from_options(const std::optional<std::string>& period,
                                                      const std::optional<std::string>& from,
                                                      const std::optional<std::string>& to,
                                                      std::int64_t now);

// The bucket size for a window: 60 up to one hour, 300 up to one day, 1800 up to one week, 7200
// up to 30 days, else 86400 (each bound inclusive).
std::int64_t dynamic_time_unit(const TimeWindow& window);

}  // namespace kapstats_cli
