// The rules by which several rows of the history make one value, named once beside the resource
// table. Every reader that makes such a value calls them: the summary's statements and their
// folds (measures.h, whose SQL says the same in the statement's words), the display series and
// the reguard values of the records.
//
// The display series shares the average, the limit in force and the reguard CPU; it adds its own
// weights by time (a row's samples are its server-wide rows' weights, or the account's own where
// those are more) and the band of a row's lowest and highest value.
#pragma once

#include <cmath>

namespace kapstats_db {

// The average of values each counted as many times as the samples it stands for: their weighted
// sum over the samples. REQUIRES: samples > 0.
constexpr double weighted_average(double weighted_sum, double samples) {
  return weighted_sum / samples;
}

// The limit in force over several rows: the largest, none (0) when any of them had none (0 or
// less). In SQL: CASE WHEN MIN(limit) > 0 THEN MAX(limit) ELSE 0 END.
template <typename T>
constexpr T limit_in_force(T lowest, T highest) {
  return lowest > 0 ? highest : T{0};
}

// MySQL CPU as reguard shows it: to one decimal, halves away from zero.
inline double reguard_cpu(double cpu) { return std::round(cpu * 10) / 10; }

}  // namespace kapstats_db
