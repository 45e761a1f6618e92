// The rows a detail report's series for people is made from, one at a time: the report's id's own
// rows and the server-wide rows (id 0) of the window, raw samples outside the covered range and
// hourly rows inside it, each with the time it begins to stand for. The series is made from these
// in the program (the buckets of the document are the statements'; these are the rows).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/resource.h"

namespace kapstats_db {

// One resource's columns of a history row, as stored (a missing or unreadable value is 0).
struct StoredValues {
  double value = 0;
  double limit = 0;
  double fault = 0;
  bool has_limit = true;  // false where the limit is NULL, which no aggregate counts
};

struct HistorySample {
  std::int64_t created = 0;
  std::int64_t id = 0;
  bool hourly = false;
  // The samples it stands for: 1 for a raw sample, an hourly row's `time` (1 when that is not a
  // positive number, as a NULL weight is).
  double weight = 1;
  std::array<StoredValues, RESOURCE_COUNT> values{};

  // When it begins to stand for something: a raw sample at its time, an hourly row at the start
  // of the hour that ends at its `created`.
  std::int64_t anchor() const { return hourly ? created - HOURLY_ROW_SECONDS : created; }
};

// The statement of the samples: the rows of `query.detail_id` and of id 0 in the window (both at
// once for id 0), the raw ones outside `range` and the hourly ones inside it, ordered by anchor,
// an hourly row before a raw sample of the same anchor. REQUIRES: query.detail_id is set.
SqlStatement build_sample_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<HourlyRange>& range);

// Runs the statement and hands each row to `sample` in that order. Fails with the statement's
// Database error, possibly after some rows. REQUIRES: query.detail_id is set.
kapstats_core::Result<void> for_each_history_sample(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    const std::function<void(const HistorySample& sample)>& sample);

}  // namespace kapstats_db
