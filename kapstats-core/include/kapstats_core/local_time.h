// Local date-times in the system's time zone (TZ honoured, POSIX-rule values included), read
// through the zone's offsets rather than mktime's guess, so that times a daylight-saving change
// skips or repeats are recognised.
#pragma once

#include <ctime>
#include <utility>
#include <vector>

namespace kapstats_core {

// A calendar day and time of day, in struct tm's conventions (year since 1900, month 0..11).
struct LocalFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The instants, ascending, whose local time is `fields`: one normally, none when a change of
// offset skips it, two when a change repeats it.
std::vector<std::time_t> local_instants(const LocalFields& fields);

// The local calendar day of `instant`, time of day 00:00:00.
LocalFields local_day_of(std::time_t instant);

// `day` moved by `days` calendar days (time of day kept).
LocalFields add_days(const LocalFields& day, int days);

// The first instant whose local date is `day`: local midnight, the earlier one when midnight is
// repeated, and when midnight is skipped the first instant after the change. When the whole day
// is skipped, the first instant of the next day that exists.
std::time_t first_instant_of_day(const LocalFields& day);

// The run of `days` local calendar days (runs counted from 1970-01-01, so that each day belongs
// to one) that holds `instant`: the first instant of its first day and of the day after its
// last. A run of one day over a change of offset is 23 or 25 hours long. REQUIRES: days > 0.
std::pair<std::time_t, std::time_t> local_days_holding(std::time_t instant, int days);

}  // namespace kapstats_core
