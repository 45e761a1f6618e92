// The periods of a summary for people: the local days of a window over a day, else its hours,
// and each account's ordering value per period, summed as the summary sums its window (faults
// counted, averages weighted by the server's samples, peaks the largest), so that an account's
// periods add up to its row.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kapstats_db/period_values.h"
#include "kapstats_db/resource.h"

namespace kapstats_cli {

using Period = std::pair<std::int64_t, std::int64_t>;  // [start, end), Unix seconds

// The most periods a summary carries: a window of more has none.
inline constexpr std::size_t MOST_PERIODS = 400;

// The local days of [from, to) when it is longer than a day (the first and last clipped to the
// window), else its local hours; none past MOST_PERIODS.
std::vector<Period> report_periods(std::int64_t from, std::int64_t to);

// The stretch the periods are summed from: an hour, or a quarter of one where the zone's offset
// in the window is not whole hours.
std::int64_t period_stretch(std::int64_t from, std::int64_t to);

// Each id's value of `value` per period of `periods`, from `rows` (a stretch belongs to the
// period that holds its start), in the reported unit; nothing for a period without a row of the
// id. Id 0's rows are the server's samples, the averages' divisor.
std::unordered_map<std::int64_t, std::vector<std::optional<double>>> values_per_period(
    const std::vector<kapstats_db::PeriodRow>& rows, const std::vector<Period>& periods,
    const kapstats_db::OrderColumn& value);

}  // namespace kapstats_cli
