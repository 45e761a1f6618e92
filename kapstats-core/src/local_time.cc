#include "kapstats_core/local_time.h"

#include <algorithm>
#include <tuple>

namespace kapstats_core {
namespace {

constexpr std::time_t DAY_SECONDS = 86400;

std::tm to_tm(const LocalFields& f) {
  std::tm t{};
  t.tm_year = f.year;
  t.tm_mon = f.month;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  return t;
}

LocalFields from_tm(const std::tm& t) {
  return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

LocalFields local_fields(std::time_t instant) {
  std::tm t{};
  ::localtime_r(&instant, &t);
  return from_tm(t);
}

bool same_fields(const LocalFields& a, const LocalFields& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) ==
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

bool date_before(const LocalFields& a, const LocalFields& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// The fields read as if they were UTC.
std::time_t as_utc(const LocalFields& fields) {
  std::tm t = to_tm(fields);
  return ::timegm(&t);
}

}  // namespace

std::vector<std::time_t> local_instants(const LocalFields& fields) {
  // An instant with these local fields is the fields read as UTC minus the zone's offset then.
  // Offsets change at most a few times a year, so the offsets in force a day before and a day
  // after are the only candidates.
  const std::time_t utc = as_utc(fields);
  std::vector<std::time_t> found;
  for (std::time_t probe : {utc - DAY_SECONDS, utc + DAY_SECONDS}) {
    std::tm probe_local{};
    ::localtime_r(&probe, &probe_local);
    const std::time_t candidate = utc - probe_local.tm_gmtoff;
    if (same_fields(local_fields(candidate), fields) &&
        std::find(found.begin(), found.end(), candidate) == found.end()) {
      found.push_back(candidate);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

LocalFields local_day_of(std::time_t instant) {
  LocalFields day = local_fields(instant);
  day.hour = day.minute = day.second = 0;
  return day;
}

LocalFields add_days(const LocalFields& day, int days) {
  std::tm t = to_tm(day);
  t.tm_mday += days;
  ::timegm(&t);  // normalises the fields
  return from_tm(t);
}

std::pair<std::time_t, std::time_t> local_days_holding(std::time_t instant, int days) {
  const std::time_t day_number = as_utc(local_day_of(instant)) / DAY_SECONDS;
  const std::time_t run = day_number >= 0 ? day_number / days : (day_number - days + 1) / days;
  std::time_t first_day = run * days * DAY_SECONDS;
  std::tm first{};
  ::gmtime_r(&first_day, &first);
  const LocalFields start = from_tm(first);
  return {first_instant_of_day(start), first_instant_of_day(add_days(start, days))};
}

std::time_t first_instant_of_day(const LocalFields& day) {
  LocalFields midnight = day;
  midnight.hour = midnight.minute = midnight.second = 0;
  const std::vector<std::time_t> instants = local_instants(midnight);
  if (!instants.empty()) return instants.front();
  // Midnight was skipped: the first instant whose local date is not before the day. Local time
  // is never more than a day away from UTC, so the bounds hold the answer.
  std::time_t before = as_utc(midnight) - 2 * DAY_SECONDS;
  std::time_t after = as_utc(midnight) + 2 * DAY_SECONDS;
  while (after - before > 1) {
    const std::time_t middle = before + (after - before) / 2;
    if (date_before(local_fields(middle), midnight)) {
      before = middle;
    } else {
      after = middle;
    }
  }
  return after;
}

}  // namespace kapstats_core
