#include "kapstats_people/display_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kapstats_core/local_time.h"
#include "kapstats_core/saturating.h"
#include "kapstats_db/aggregation.h"

namespace kapstats_people {
namespace {

constexpr std::int64_t HOUR = kapstats_db::HOURLY_ROW_SECONDS;
constexpr std::int64_t DAY = 86400;
// Units of days beyond this, and times beyond about ±3000 years, are counted in UTC seconds.
constexpr std::int64_t MOST_DAYS = 100000;
constexpr std::int64_t LOCAL_REACH = std::int64_t{1} << 36;

// `a` / `b` rounded toward minus infinity. REQUIRES: b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division in C++ truncates toward zero: -1 / 60 is 0, and the correction makes it -1, so
  // instants before 1970 fall into the right bucket.
  const std::int64_t quotient = a / b;
  return (a % b != 0 && a < 0) ? quotient - 1 : quotient;
}

}  // namespace

SeriesSettings series_settings(const ReportFrame& frame) {
  return {frame.id.value_or(0), frame.from, frame.to, frame.time_unit, frame.with_mysql};
}

DisplaySeries::DisplaySeries(const SeriesSettings& settings,
                             const std::deque<kapstats_db::RgdRow>& reguard)
    : settings_(settings), reguard_(reguard), sums_(kapstats_db::RESOURCE_COUNT) {}

std::pair<std::int64_t, std::int64_t> DisplaySeries::bucket_of(std::int64_t time) {
  const std::int64_t unit = std::max<std::int64_t>(settings_.time_unit, 1);
  // Whole days are local days, within the years the zone's rules cover.
  if (unit % DAY == 0 && unit / DAY <= MOST_DAYS && time > -LOCAL_REACH && time < LOCAL_REACH) {
    if (last_days_ && time >= last_days_->first && time < last_days_->second) return *last_days_;
    const auto [from, to] = kapstats_core::local_days_holding(static_cast<std::time_t>(time),
                                                              static_cast<int>(unit / DAY));
    last_days_ = std::make_pair(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
    return *last_days_;
  }
  const std::int64_t index = floor_div(time, unit);
  const std::int64_t from = index > std::numeric_limits<std::int64_t>::min() / unit
                                ? index * unit
                                : std::numeric_limits<std::int64_t>::min();
  return {from, kapstats_core::saturating_add(from, unit)};
}

void DisplaySeries::open_row(std::int64_t from, std::int64_t to) {
  if (open_ && from_ == from && to_ == to) return;
  close();
  open_ = true;
  from_ = from;
  to_ = to;
  bucket_used_ = false;
  holds_hour_ = false;
  hour_start_ = hour_end_ = 0;
  account_ = raw_ = hourly_ = false;
  server_weight_ = account_weight_ = 0;
  std::fill(sums_.begin(), sums_.end(), Sums{});
  reguard_count_ = 0;
  reguard_cpu_ = reguard_io_ = 0;
  reguard_last_ = MysqlCells{};
}

void DisplaySeries::open_row_at(std::int64_t time) {
  if (!(open_ && holds_hour_ && time <= hour_end_)) {
    const auto [from, to] = bucket_of(time);
    open_row(from, to);
  }
  if (!holds_hour_ || time < hour_start_ || time > hour_end_) bucket_used_ = true;
}

void DisplaySeries::add_hourly_row(std::int64_t created) {
  // The server-wide row and the account's row of one hour share their row.
  if (open_ && holds_hour_ && created == hour_end_) return;
  if (settings_.time_unit >= HOUR) {
    const auto [from, to] = bucket_of(created - HOUR / 2);
    open_row(from, to);
  } else {
    open_row(created - HOUR, created);
  }
  hour_start_ = holds_hour_ ? std::min(hour_start_, created - HOUR) : created - HOUR;
  hour_end_ = holds_hour_ ? std::max(hour_end_, created) : created;
  holds_hour_ = true;
}

void DisplaySeries::add(const kapstats_db::HistorySample& sample) {
  place_reguard_before(sample.anchor());
  if (sample.hourly) {
    add_hourly_row(sample.created);
  } else {
    open_row_at(sample.created);
  }
  const std::int64_t id = settings_.id;
  if (sample.id == 0) server_weight_ += sample.weight;
  if (sample.id != id) return;
  account_ = true;
  (sample.hourly ? hourly_ : raw_) = true;
  const bool first = account_weight_ == 0;
  account_weight_ += sample.weight;
  for (std::size_t k = 0; k < sums_.size(); ++k) {
    const kapstats_db::StoredValues& values = sample.values[k];
    Sums& sums = sums_[k];
    sums.weighted += values.value * sample.weight;
    sums.faults += values.fault;
    // A NULL limit is left out of the lowest and the largest, as the statements' MIN and MAX
    // leave it out.
    if (values.has_limit) {
      sums.lowest_limit = sums.limits ? std::min(sums.lowest_limit, values.limit) : values.limit;
      sums.highest_limit = sums.limits ? std::max(sums.highest_limit, values.limit) : values.limit;
      sums.limits = true;
    }
    if (first) {
      sums.low = sums.high = values.value;
      continue;
    }
    sums.low = std::min(sums.low, values.value);
    sums.high = std::max(sums.high, values.value);
  }
}

void DisplaySeries::place_reguard_before(std::int64_t anchor) {
  // Needs `reguard_` in ascending time, as the cursor only moves forward. A sample stamped exactly
  // at the anchor waits until after the history sample.
  while (next_reguard_ < reguard_.size() && reguard_[next_reguard_].ts < anchor) {
    add_reguard(reguard_[next_reguard_++]);
  }
}

void DisplaySeries::add_reguard(const kapstats_db::RgdRow& row) {
  if (!settings_.with_mysql) return;
  open_row_at(row.ts);
  const MysqlCells cells = reguard_cells(row);
  ++reguard_count_;
  reguard_cpu_ += row.sum_cpu;
  reguard_io_ += static_cast<double>(cells.io);
  reguard_last_ = cells;
}

SeriesRow DisplaySeries::made_row() const {
  SeriesRow row;
  row.from = from_;
  row.to = to_;
  row.source = raw_ && hourly_ ? RowSource::Mixed : (hourly_ ? RowSource::Hourly : RowSource::Raw);
  // The span: the bucket where something lies in it outside the row's hours, widened to those
  // hours; a row of hourly rows alone stands for its hours.
  std::int64_t span_from = from_;
  std::int64_t span_to = to_;
  if (holds_hour_) {
    span_from = bucket_used_ ? std::min(from_, hour_start_) : hour_start_;
    span_to = bucket_used_ ? std::max(to_, hour_end_) : hour_end_;
  }
  row.span_from = std::max(span_from, settings_.from);
  row.span_to = std::max(row.span_from, std::min(span_to, settings_.to));
  row.kap = account_;
  if (account_) {
    // The samples of the row are the server's; where the server-wide weight is missing or
    // smaller than the account's (a damaged hourly row), the account's own: an average is never
    // above the largest value it averages.
    const double samples = std::max(server_weight_, account_weight_);
    // A count is never negative, and a weight beyond 64 bits saturates.
    row.samples = std::max<std::int64_t>(0, kapstats_core::saturating_int64(std::round(samples)));
    for (const kapstats_db::ResourceInfo& info : kapstats_db::RESOURCES) {
      const Sums& sums = sums_[static_cast<std::size_t>(info.resource)];
      const double limit = kapstats_db::limit_in_force(sums.lowest_limit, sums.highest_limit);
      const ResourceCell cell = reported_cell(
          info.resource,
          kapstats_db::read_value(info, kapstats_db::weighted_average(sums.weighted, samples)),
          kapstats_db::read_value(info, sums.high), kapstats_db::read_value(info, limit),
          std::round(sums.faults * 1000) / 1000);
      // Samples of the server in which the account has none count as 0 in the average.
      const double low = account_weight_ < server_weight_ ? std::min(sums.low, 0.0) : sums.low;
      row.resources[static_cast<std::size_t>(info.resource)] = {
          cell.usage, cell.limit, cell.faults,
          static_cast<float>(kapstats_db::read_value(info, low) * info.report_factor), cell.peak};
    }
  }
  if (settings_.with_mysql && reguard_count_ > 0) {
    const double count = static_cast<double>(reguard_count_);
    row.mysql = reguard_mean_cells(reguard_cpu_ / count, reguard_io_ / count, reguard_last_);
  }
  return row;
}

void DisplaySeries::close() {
  if (!open_) return;
  open_ = false;
  if (!account_ && reguard_count_ == 0) return;
  SeriesRow row = made_row();
  // Where two spans would overlap, an hourly row's hour is kept whole and a bucket's edge gives
  // way: the row before ends where this one's hour begins, or this one begins where the row
  // before's hour (or bucket) ends. Two hours that overlap (hourly rows less than an hour apart)
  // cannot both be whole: the earlier is, and the later row begins where it ends.
  if (!rows_.empty() && row.span_from < rows_.back().span_to) {
    SeriesRow& before = rows_.back();
    const bool hours_overlap = holds_hour_ && last_hour_end_ && *last_hour_end_ > hour_start_;
    if (holds_hour_ && !hours_overlap) {
      const std::int64_t hour_start = std::max(hour_start_, settings_.from);
      before.span_to = std::max(before.span_from, std::min(before.span_to, hour_start));
    }
    row.span_from = std::max(row.span_from, before.span_to);
    row.span_to = std::max(row.span_to, row.span_from);
  }
  last_hour_end_ = holds_hour_ ? std::optional<std::int64_t>(hour_end_) : std::nullopt;
  rows_.push_back(std::move(row));
}

DetailRow detail_row_of(const ReportFrame& frame, const SeriesRow& row) {
  DetailRow detail;
  detail.from = row.from;
  detail.to = row.to;
  detail.span_from = row.span_from;
  detail.span_to = row.span_to;
  detail.samples = row.samples;
  detail.source = row.source;
  detail.kap = row.kap;
  detail.mysql = row.mysql;
  if (!row.kap) return detail;
  detail.cells.reserve(frame.columns.size());
  for (const ReportColumn& column : frame.columns) {
    if (!column.resource) {
      detail.cells.emplace_back();
      continue;
    }
    const SeriesRow::Resource& values = row.resources[static_cast<std::size_t>(*column.resource)];
    detail.cells.push_back(
        {values.usage, values.limit, values.faults, values.low, values.high, values.high});
  }
  return detail;
}

std::deque<SeriesRow> DisplaySeries::finish() {
  place_reguard_before(std::numeric_limits<std::int64_t>::max());
  // A sample stamped with the highest integer fails the strict comparison above and is added here.
  if (next_reguard_ < reguard_.size()) add_reguard(reguard_[next_reguard_++]);
  close();
  // Moves the rows out, so the series is used up after this call.
  return std::move(rows_);
}

}  // namespace kapstats_people
