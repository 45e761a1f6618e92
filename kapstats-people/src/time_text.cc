/*
 * Writes instants as local time in the process's time zone, at several levels of detail. The text
 * functions break the instant down once, then format the fields, and where needed append the UTC
 * offset in force at that instant. An instant that cannot be broken down is written as its plain
 * number.
 */
#include "kapstats_people/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kapstats_people {
namespace {

// "+02:00", "-03:30", "+00:00".
std::string offset_text(long gmtoff_secs) {
  const char sign = gmtoff_secs < 0 ? '-' : '+';
  // Working on the absolute value keeps the sign out of both parts: -12600 gives 210 minutes,
  // hence "-03:30".
  const long minutes = std::labs(gmtoff_secs) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return text;
}

bool broken_down(std::int64_t instant, std::tm& fields) {
  const std::time_t time = static_cast<std::time_t>(instant);
  return ::localtime_r(&time, &fields) != nullptr;
}

std::string formatted(const std::tm& fields, const char* pattern) {
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, pattern, &fields);
  return std::string(text, length);
}

}  // namespace

std::string iso_local_time(std::int64_t instant) {
  std::tm fields{};
  if (!broken_down(instant, fields)) return std::to_string(instant);
  return formatted(fields, "%Y-%m-%dT%H:%M:%S") + offset_text(fields.tm_gmtoff);
}

std::string short_local_time(std::int64_t instant) {
  std::tm fields{};
  if (!broken_down(instant, fields)) return std::to_string(instant);
  // Seconds appear only when they are not zero.
  const char* pattern = fields.tm_sec == 0 ? "%Y-%m-%d %H:%M " : "%Y-%m-%d %H:%M:%S ";
  return formatted(fields, pattern) + offset_text(fields.tm_gmtoff);
}

// A failed conversion gives 0, the same as UTC.
long utc_offset(std::int64_t instant) {
  std::tm fields{};
  return broken_down(instant, fields) ? fields.tm_gmtoff : 0;
}

std::string tick_local_time(std::int64_t instant) {
  std::tm fields{};
  if (!broken_down(instant, fields)) return std::to_string(instant);
  return formatted(fields, "%m-%d %H:%M");
}

}  // namespace kapstats_people
