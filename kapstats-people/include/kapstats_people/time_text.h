// Instants as people read them: the system's local time (TZ honoured) with its UTC offset.
#pragma once

#include <cstdint>
#include <string>

namespace kapstats_people {

// ISO 8601 with the offset: "2024-05-01T12:30:00+02:00" ("Z" is not used; UTC reads +00:00).
// An instant the C library cannot break down reads as its Unix seconds.
std::string iso_local_time(std::int64_t instant);

// For tables: "2024-05-01 12:30 +02:00", with ":SS" only when the seconds are not 0.
std::string short_local_time(std::int64_t instant);

// The local time's offset from UTC at `instant`, in seconds (0 when the C library cannot tell).
long utc_offset(std::int64_t instant);

// For axis ticks, where the offset is stated once elsewhere: "12-15 15:37".
std::string tick_local_time(std::int64_t instant);

}  // namespace kapstats_people
