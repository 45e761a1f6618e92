// The display series: the rows a detail report shows people, in every format for people, made by
// time from the history's own rows (raw samples outside the part of the window read from hourly
// rows, hourly rows inside it) and the account's reguard samples, not from the document's buckets.
//
// The rules, each value over the time it stands for:
// - A raw sample sits at its time and belongs to the bucket of `time_unit` seconds (counted from
//   Unix time 0) that holds it; where the unit is whole days, the run of that many local calendar
//   days that holds it (from local midnight, in the zone the report is shown in: a day over a
//   change of offset is 23 or 25 hours long).
// - An hourly row at T stands for the hour that ends at T. With buckets of an hour or more it
//   belongs to the bucket that holds the middle of its hour (T - 1800), so that an hour that
//   straddles a bucket's edge goes wholly to the bucket that holds most of it; with shorter
//   buckets it is a row of its own, that hour.
// - Whatever lies within an hourly row's hour (the raw sample at the hour's start, a reguard
//   sample) belongs to that hourly row's row.
// - A reguard sample belongs to the row its time falls in; the row's MySQL values are the mean of
//   its samples' CPU and I/O and the limits of its latest sample. A row without one has none.
// - A row's KAP average is the sum of the account's values, each times the samples it stands for
//   (an hourly row's `time`), over the samples of the row's server-wide rows (id 0), or of the
//   account's own rows where those are more (no server-wide row, or one whose weight is missing):
//   an average is never above the largest value it averages. Its limit is the largest, 0 when one
//   was 0, a NULL limit left out; its faults are summed. The average and the limit are the rules
//   of kapstats_db/aggregation.h, which the summary shares; the weights by time are the series'. A
//   row of reguard samples alone has no KAP values. Its sample count saturates at the int64 range
//   and is never negative.
// - A row's span is its bucket (an hourly row's hour below an hour), widened to the hours of its
//   hourly rows, or those hours alone where nothing else lies in the bucket (an hourly row off the
//   hour stands for its own hour); clipped to the window. Where two spans would overlap, an hour is
//   kept whole and a bucket's edge gives way; where two hours overlap (hourly rows less than an
//   hour apart), the earlier is kept whole and the later row begins where it ends.
// Rows come in time order, at most one per bucket; memory grows with the rows, not the samples.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "kapstats_db/history_samples.h"
#include "kapstats_db/rgd_row.h"
#include "kapstats_people/report.h"

namespace kapstats_people {

// One row of the series as it is held: per resource rather than per requested column (a row's
// cells are made when it is read), the band's low end in single precision (a chart's pixels need
// no more), so that a long series stays small. The high end is the row's peak, in full.
struct SeriesRow {
  struct Resource {
    double usage = 0;  // as reported (CPU in percent of a core, memory in bytes)
    double limit = 0;
    std::int64_t faults = 0;
    float low = 0;
    double high = 0;  // the peak: the largest value of the row's rows
  };
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t span_from = 0;
  std::int64_t span_to = 0;
  std::int64_t samples = 0;
  RowSource source = RowSource::Raw;
  bool kap = false;
  std::array<Resource, kapstats_db::RESOURCE_COUNT> resources{};
  std::optional<MysqlCells> mysql;
};

// The detail row of `row` for `frame`: a cell per requested column (a word that names no
// resource has zeros), none when the row has no KAP values.
DetailRow detail_row_of(const ReportFrame& frame, const SeriesRow& row);

// What the series of one detail report is made by.
struct SeriesSettings {
  std::int64_t id = 0;    // the account's KAP id
  std::int64_t from = 0;  // the window, Unix seconds
  std::int64_t to = 0;
  std::int64_t time_unit = 0;  // the bucket size, in seconds
  bool with_mysql = false;     // the rows carry reguard values
};

// The settings of `frame`'s series. REQUIRES: frame.detail.
SeriesSettings series_settings(const ReportFrame& frame);

class DisplaySeries {
 public:
  // The series of `settings`, with the account's reguard samples in time order.
  // REQUIRES: `reguard` outlives the series.
  DisplaySeries(const SeriesSettings& settings, const std::deque<kapstats_db::RgdRow>& reguard);

  // Adds a row of the history. REQUIRES: rows come in the order of their anchor, an hourly row
  // before a raw sample of the same anchor (as for_each_history_sample hands them over).
  void add(const kapstats_db::HistorySample& sample);

  // Adds the reguard samples not yet placed and returns the rows, in time order.
  std::deque<SeriesRow> finish();

 private:
  // What one resource's values of the open row are made of so far.
  struct Sums {
    double weighted = 0;  // the account's values times their weights
    double lowest_limit = 0;
    double highest_limit = 0;
    bool limits = false;  // a limit that is not NULL was seen
    double faults = 0;
    double low = 0;
    double high = 0;
  };

  // Makes [from, to) the open row, the row before closed, unless it is the open row already.
  void open_row(std::int64_t from, std::int64_t to);
  // The bucket that holds `time`.
  std::pair<std::int64_t, std::int64_t> bucket_of(std::int64_t time);
  // Opens the row a raw sample or reguard sample at `time` belongs to: the open hourly row's when
  // `time` lies within its hour, else its bucket's.
  void open_row_at(std::int64_t time);
  void add_hourly_row(std::int64_t created);
  void place_reguard_before(std::int64_t anchor);
  void add_reguard(const kapstats_db::RgdRow& row);
  // Emits the open row when it holds anything of the account.
  void close();
  SeriesRow made_row() const;

  const SeriesSettings settings_;
  const std::deque<kapstats_db::RgdRow>& reguard_;
  std::size_t next_reguard_ = 0;
  std::deque<SeriesRow> rows_;

  bool open_ = false;
  std::int64_t from_ = 0;  // the open row's bucket (an hourly row's hour below an hour)
  std::int64_t to_ = 0;
  bool holds_hour_ = false;      // the open row holds an hourly row, whose hour ends at hour_end_:
  std::int64_t hour_end_ = 0;    // what lies up to then belongs here
  std::int64_t hour_start_ = 0;  // where the open row's earliest hour begins
  // Where the hours of the row emitted last end, when it holds any.
  std::optional<std::int64_t> last_hour_end_;
  bool bucket_used_ = false;  // something lies in the open row outside its hours
  bool account_ = false;      // the account has a row here
  bool raw_ = false;
  bool hourly_ = false;
  double server_weight_ = 0;
  double account_weight_ = 0;
  std::vector<Sums> sums_;  // per resource, in resource table order
  // The local days' bucket found last: most samples fall into it.
  std::optional<std::pair<std::int64_t, std::int64_t>> last_days_;
  std::size_t reguard_count_ = 0;
  double reguard_cpu_ = 0;
  double reguard_io_ = 0;
  MysqlCells reguard_last_;
};

}  // namespace kapstats_people
