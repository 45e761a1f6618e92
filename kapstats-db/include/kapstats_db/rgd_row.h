// RgdRow: one row of the reguard (MySQL throttling) history of one account; RgdWindowRow: an
// account's rows of a window, aggregated.
#pragma once

#include <cstdint>

namespace kapstats_db {

struct RgdRow {
  std::int64_t ts = 0;
  std::int64_t uid = 0;
  double sum_cpu = 0;
  double sum_write = 0;
  double sum_read = 0;
  std::int64_t limit_cpu_on_period_end = 0;
  std::int64_t limit_read_on_period_end = 0;
  std::int64_t limit_write_on_period_end = 0;
  std::int64_t cause_of_restrict = 0;
};

// One account's reguard samples of a window, aggregated: how many, the mean of their CPU and of
// their I/O (reads and writes, in MiB), and the limits of the latest of them.
struct RgdWindowRow {
  std::int64_t uid = 0;
  std::int64_t samples = 0;
  double mean_cpu = 0;
  double mean_io = 0;
  RgdRow latest;  // the latest sample's limits (its uid and ts; no sums)
};

}  // namespace kapstats_db
