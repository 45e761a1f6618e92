#include "select_list.h"

#include "kapstats_core/number_format.h"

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

std::string limit_expression(const ResourceInfo& resource) {
  const std::string limit(resource.limit_column);
  return "CASE WHEN MIN(" + limit + ") > 0 THEN MAX(" + limit + ") ELSE 0 END";
}

std::string fault_sum(const FaultKey& key) {
  if (!key.resource) return ANY_FAULTS_SUM;
  return "SUM(" + std::string(info(*key.resource).fault_column) + ")";
}

std::string select_list(Dialect dialect, std::string (*sum_of)(std::string_view value),
                        const std::string& denominator) {
  std::string list;
  for (const ResourceInfo& r : RESOURCES) {
    const std::string value(r.value_column);
    const std::string stem(r.alias_stem);
    list +=
        as_double(dialect, sum_of(r.value_column)) + " / " + denominator + " as a" + stem + ", ";
    list += "CASE WHEN SUM(time) > 0 THEN MAX(" + value + ") ELSE 0 END as m" + stem + ", ";
    list += limit_expression(r) + " as l" + stem + ", ";
    list += fault_sum(FaultKey{r.resource}) + " as " + std::string(r.fault_alias) + ", ";
  }
  list += std::string(ANY_FAULTS_SUM) + " as anyF";
  return list;
}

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
    statement.args.push_back(server_id);
    statement.text += dialect == Dialect::Postgres ? "$" + std::to_string(statement.args.size())
                                                   : std::string("?");
    scan = found + marker.size();
  }
  return statement;
}

std::string sql_number(double value) { return kapstats_core::format_plain_double(value); }

}  // namespace kapstats_db
