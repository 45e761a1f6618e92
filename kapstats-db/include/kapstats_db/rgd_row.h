// RgdRow: one row of the reguard (MySQL throttling) history of one account.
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

}  // namespace kapstats_db
