// Where the SQL of the three dialects differs, in one place: placeholders, floating division and
// the bucket expression of the detail report. Every statement with the server id writes
// SID_MARKER where it belongs and goes through with_server_id_placeholders.
#pragma once

#include <cstdint>
#include <string>

#include "kapstats_db/engine.h"

namespace kapstats_db {

// `sum` made a floating-point value where the dialect's division would otherwise be an integer
// division: REAL (8 bytes) for SQLite, DOUBLE PRECISION for PostgreSQL, whose REAL is single
// precision; MySQL divides exactly as it is.
std::string as_double(Dialect dialect, const std::string& sum);

// The start of a sample's bucket of `unit` seconds, counted in whole units from Unix time 0.
std::string bucket_expression(Dialect dialect, std::uint64_t unit);

// " DESC" for a descending order in which a NULL value comes last, as SQLite and MariaDB place it
// by themselves: PostgreSQL places NULL first unless told.
std::string descending_nulls_last(Dialect dialect);

// Replaces every SID_MARKER of `text` by a placeholder ("$n" for PostgreSQL, "?" otherwise) and
// binds the server id once per occurrence.
SqlStatement with_server_id_placeholders(Dialect dialect, const std::string& text,
                                         const std::string& server_id);

}  // namespace kapstats_db
