// Text helpers of the database engine: capping a statement's row count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kapstats_db {

// Returns `statement` (trimmed, trailing ";" removed) with a LIMIT of at most `max_rows`: the last
// " LIMIT " (any letter case) has its count lowered to `max_rows` when larger, any " OFFSET "
// part kept; without a LIMIT, " LIMIT max_rows" is appended. A count that is not a plain unsigned
// number leaves the cleaned statement unchanged.
std::string apply_row_cap(std::string_view statement, std::uint64_t max_rows);

}  // namespace kapstats_db
