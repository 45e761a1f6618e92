/*
 * Looks a column up by name, ignoring ASCII case; the first match wins, null without one.
 */
#include "kapstats_db/sql_statement.h"

#include "kapstats_core/text.h"

namespace kapstats_db {

const std::string* TextRow::find(std::string_view name) const {
  for (const auto& [column, value] : columns) {
    if (kapstats_core::ascii_iequals(column, name)) return &value;
  }
  return nullptr;
}

}  // namespace kapstats_db
