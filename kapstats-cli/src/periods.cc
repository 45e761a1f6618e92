/*
 * Splits a report's window into local days or hours and folds database rows into one value per
 * account and period. The periods come out sorted, half-open and cut to the window. The folding
 * step relies on that order, since it finds a row's period by binary search, and its result
 * vectors use the same indexes as the period list.
 */
#include "kapstats_cli/periods.h"

#include <algorithm>
#include <ctime>

#include "kapstats_core/local_time.h"
#include "kapstats_core/saturating.h"
#include "kapstats_db/aggregation.h"
#include "kapstats_people/time_text.h"

namespace kapstats_cli {
namespace {

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

// The period of `periods` that holds `time`, or none.
std::optional<std::size_t> period_of(const std::vector<Period>& periods, std::int64_t time) {
  const auto after =
      std::upper_bound(periods.begin(), periods.end(), time,
                       [](std::int64_t t, const Period& period) { return t < period.first; });
  // The candidate is the last period that starts at or before the time, and its end is exclusive:
  // with 0-3600 and 3600-7200, time 3600 gives index 1 and 7200 gives none.
  if (after == periods.begin()) return std::nullopt;
  const auto holding = std::prev(after);
  if (time >= holding->second) return std::nullopt;
  return static_cast<std::size_t>(holding - periods.begin());
}

}  // namespace

std::vector<Period> report_periods(std::int64_t from, std::int64_t to) {
  std::vector<Period> periods;
  if (to <= from) return periods;
  if (to - from > DAY) {
    // The loop may make one period more than MOST_PERIODS, which is how the check at the end
    // recognises a window that is too long and returns no periods at all.
    for (std::int64_t start = from; start < to && periods.size() <= MOST_PERIODS;) {
      const auto [day_start, day_end] =
          kapstats_core::local_days_holding(static_cast<std::time_t>(start), 1);
      periods.emplace_back(std::max<std::int64_t>(day_start, from),
                           std::min<std::int64_t>(day_end, to));
      // Continues from the day's real end, because a local day with a clock change does not last
      // 86400 seconds.
      start = day_end;
    }
  } else {
    // Local hours: from the start of the local hour that holds the window's start.
    const std::int64_t local = from + kapstats_people::utc_offset(from);
    // The second modulo keeps the remainder from going negative. With from 10000 and offset 19800,
    // local is 29800, the remainder 1000 and start 9000, so the first period is 10000 to 12600.
    std::int64_t start = from - ((local % HOUR) + HOUR) % HOUR;
    for (; start < to && periods.size() <= MOST_PERIODS; start += HOUR) {
      periods.emplace_back(std::max(start, from), std::min(start + HOUR, to));
    }
  }
  if (periods.size() > MOST_PERIODS) periods.clear();
  return periods;
}

std::int64_t period_stretch(std::int64_t from, std::int64_t to) {
  // An offset such as 19800 leaves 1800 over a whole hour, so local hours begin inside UTC hours;
  // quarter-hour stretches still fit within them.
  const bool whole_hours =
      kapstats_people::utc_offset(from) % HOUR == 0 && kapstats_people::utc_offset(to) % HOUR == 0;
  return whole_hours ? HOUR : HOUR / 4;
}

std::unordered_map<std::int64_t, std::vector<std::optional<double>>> values_per_period(
    const std::vector<kapstats_db::PeriodRow>& rows, const std::vector<Period>& periods,
    const kapstats_db::OrderColumn& value) {
  struct Sums {
    double weighted = 0;
    double weight = 0;
    double faults = 0;
    double peak = 0;
    bool any = false;
  };
  std::vector<double> server(periods.size(), 0);
  std::unordered_map<std::int64_t, std::vector<Sums>> sums;
  for (const kapstats_db::PeriodRow& row : rows) {
    // A stretch that begins before the window (its start rounded down) holds the window's start.
    const std::int64_t at =
        periods.empty() ? row.start : std::max(row.start, periods.front().first);
    const std::optional<std::size_t> period = period_of(periods, at);
    if (!period) continue;
    // Rows with id 0 carry the server's own weight, used below as a divisor, and get no entry in
    // the result.
    if (row.id == 0) {
      server[*period] += row.weight;
      continue;
    }
    std::vector<Sums>& of_id = sums[row.id];
    if (of_id.empty()) of_id.resize(periods.size());
    Sums& s = of_id[*period];
    s.weighted += row.weighted;
    s.weight += row.weight;
    s.faults += row.faults;
    // The first row sets the peak outright, so the initial 0 cannot win over a lower value.
    s.peak = s.any ? std::max(s.peak, row.peak) : row.peak;
    s.any = true;
  }
  const kapstats_db::ResourceInfo& info = kapstats_db::info(value.resource);
  std::unordered_map<std::int64_t, std::vector<std::optional<double>>> values;
  for (const auto& [id, of_id] : sums) {
    std::vector<std::optional<double>>& out = values[id];
    out.resize(periods.size());
    for (std::size_t p = 0; p < periods.size(); ++p) {
      const Sums& s = of_id[p];
      // A period without rows for this account stays empty, which keeps it distinct from a
      // measured 0.
      if (!s.any) continue;
      if (value.any_faults || value.measure == kapstats_db::OrderMeasure::Faults) {
        out[p] = static_cast<double>(kapstats_core::saturating_int64(s.faults));
      } else if (value.measure == kapstats_db::OrderMeasure::Peak) {
        out[p] = kapstats_db::read_value(info, s.peak) * info.report_factor;
      } else {
        // Over the server's samples of the period, or the account's where those are more.
        const double samples = std::max(server[p], s.weight);
        // With a server weight of 10 and an account weight of 4, the average is taken over 10;
        // without samples the value is 0.
        out[p] = samples > 0 ? kapstats_db::read_value(
                                   info, kapstats_db::weighted_average(s.weighted, samples)) *
                                   info.report_factor
                             : 0;
      }
    }
  }
  return values;
}

}  // namespace kapstats_cli
