/*
 * Writes the SQL fragments that differ between dialects and turns finished text into a statement
 * with bound arguments.
 */
#include "dialect_sql.h"

#include <string_view>

#include "kapstats_db/history_params.h"

namespace kapstats_db {

std::string as_double(Dialect dialect, const std::string& sum) {
  switch (dialect) {
    case Dialect::Sqlite:
      return "CAST(" + sum + " AS REAL)";
    case Dialect::Postgres:
      return "CAST(" + sum + " AS DOUBLE PRECISION)";
    case Dialect::MySql:
      break;
  }
  return sum;
}

std::string bucket_expression(Dialect dialect, std::uint64_t unit) {
  const std::string u = std::to_string(unit);
  // With a unit of 300, a sample at 1000 gives 3 * 300 = 900. The cast drops any fraction, as
  // FLOOR does for the other dialects.
  if (dialect == Dialect::Sqlite) return "CAST(created / " + u + " AS INTEGER) * " + u;
  return "FLOOR(created / " + u + ") * " + u;
}

std::string descending_nulls_last(Dialect dialect) {
  return dialect == Dialect::Postgres ? " DESC NULLS LAST" : " DESC";
}

// Two markers become "$1" and "$2" for PostgreSQL, each with its own copy of the id in `args`.
SqlStatement with_server_id_placeholders(Dialect dialect, const std::string& text,
                                         const std::string& server_id) {
  SqlStatement statement;
  const std::string_view marker = SID_MARKER;
  size_t scan = 0;
  while (true) {
    const size_t found = text.find(marker, scan);
    statement.text.append(text, scan,
                          found == std::string::npos ? std::string::npos : found - scan);
    if (found == std::string::npos) break;
    // Pushed before the placeholder is written, so that the size of `args` is already its number,
    // counted from 1.
    statement.args.push_back(server_id);
    statement.text += dialect == Dialect::Postgres ? "$" + std::to_string(statement.args.size())
                                                   : std::string("?");
    scan = found + marker.size();
  }
  return statement;
}

}  // namespace kapstats_db
