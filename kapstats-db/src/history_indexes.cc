#include "kapstats_db/history_indexes.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "kapstats_db/history_params.h"

namespace kapstats_db {
namespace {

// The columns of each index of the two history tables, one row per column in index order:
// (table, index, column). Partial indexes, those with an expression and invalid ones (what a
// failed CREATE INDEX CONCURRENTLY leaves, which the planner never uses) are left out
// (PostgreSQL; MariaDB has none of them on these columns): none serves.
SqlStatement catalog_statement(Dialect dialect) {
  const std::string tables =
      std::string("'") + RAW_HISTORY_TABLE + "', '" + HOURLY_HISTORY_TABLE + "'";
  if (dialect == Dialect::Postgres) {
    // The tables the session's search path finds, as the run's statements do.
    return {
        "SELECT c.relname::text AS table_name, i.indexrelid::regclass::text AS index_name, "
        "a.attname::text AS column_name FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
        "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, position) "
        "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
        "WHERE i.indrelid IN (to_regclass('" +
            std::string(RAW_HISTORY_TABLE) + "'), to_regclass('" + HOURLY_HISTORY_TABLE +
            "')) AND i.indisvalid AND i.indpred IS NULL AND 0 <> ALL (i.indkey::int2[]) "
            "ORDER BY 1, 2, k.position",
        {}};
  }
  return {
      "SELECT TABLE_NAME AS table_name, INDEX_NAME AS index_name, COLUMN_NAME AS column_name "
      "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (" +
          tables + ") ORDER BY 1, 2, SEQ_IN_INDEX",
      {}};
}

// The tables that exist, for a table without any index at all.
SqlStatement tables_statement(Dialect dialect) {
  if (dialect == Dialect::Postgres) {
    return {
        "SELECT relname::text AS table_name, relkind::text AS kind FROM pg_class WHERE oid IN "
        "(to_regclass('" +
            std::string(RAW_HISTORY_TABLE) + "'), to_regclass('" + HOURLY_HISTORY_TABLE + "'))",
        {}};
  }
  return {std::string("SELECT TABLE_NAME AS table_name FROM information_schema.TABLES WHERE "
                      "TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN ('") +
              RAW_HISTORY_TABLE + "', '" + HOURLY_HISTORY_TABLE + "')",
          {}};
}

// PostgreSQL: the partitions of the partitioned history tables, as identifiers to write.
SqlStatement partitions_statement() {
  return {
      "SELECT p.relname::text AS table_name, quote_ident(c.relname) AS partition_name FROM "
      "pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid JOIN pg_class p ON p.oid = "
      "i.inhparent WHERE i.inhparent IN (to_regclass('" +
          std::string(RAW_HISTORY_TABLE) + "'), to_regclass('" + HOURLY_HISTORY_TABLE +
          "')) ORDER BY 1, 2",
      {}};
}

// Whether an index of these columns finds one account's rows by time, on one host's file too.
bool finds_accounts(const std::vector<std::string>& columns) {
  if (columns.size() >= 2 && columns[0] == "id" && columns[1] == "created") return true;
  return columns.size() >= 3 && columns[2] == "created" &&
         ((columns[0] == "server_id" && columns[1] == "id") ||
          (columns[0] == "id" && columns[1] == "server_id"));
}

bool serves(const std::vector<std::string>& columns) {
  if (columns.size() < 3 || columns[2] != "created") return false;
  return (columns[0] == "server_id" && columns[1] == "id") ||
         (columns[0] == "id" && columns[1] == "server_id");
}

constexpr const char* INDEX_SUFFIX = "_server_id_id_created";

// `partitions`: a partitioned PostgreSQL table's partitions (nothing: a plain table). A
// partitioned table takes no index CONCURRENTLY: the index goes on the parent alone (ON ONLY),
// then concurrently on each partition, each attached to it; it is valid once all are.
std::string create_statement(Dialect dialect, const std::string& table,
                             const std::optional<std::vector<std::string>>& partitions) {
  const std::string name = table + INDEX_SUFFIX;
  if (dialect == Dialect::Postgres && partitions) {
    std::string text = "CREATE INDEX " + name + " ON ONLY " + table + " (server_id, id, created)";
    for (const std::string& partition : *partitions) {
      // A quoted identifier keeps its quotes around the whole name.
      const bool quoted = !partition.empty() && partition.front() == '"';
      const std::string index =
          quoted ? partition.substr(0, partition.size() - 1) + INDEX_SUFFIX + "\""
                 : partition + INDEX_SUFFIX;
      text += "; CREATE INDEX CONCURRENTLY " + index + " ON " + partition +
              " (server_id, id, created); ALTER INDEX " + name + " ATTACH PARTITION " + index;
    }
    return text;
  }
  if (dialect == Dialect::Postgres) {
    return "CREATE INDEX CONCURRENTLY " + name + " ON " + table + " (server_id, id, created)";
  }
  return "ALTER TABLE " + table + " ADD INDEX " + name +
         " (server_id, id, created), ALGORITHM=INPLACE, LOCK=NONE";
}

}  // namespace

kapstats_core::Result<bool> raw_rows_by_account(DbEngine& engine) {
  const SqlStatement statement =
      engine.dialect() == Dialect::Sqlite
          ? SqlStatement{std::string("SELECT '") + RAW_HISTORY_TABLE +
                             "' AS table_name, list.name AS index_name, info.name AS column_name "
                             "FROM pragma_index_list('" +
                             RAW_HISTORY_TABLE +
                             "') AS list JOIN pragma_index_info(list.name) AS info "
                             "ORDER BY list.name, info.seqno",
                         {}}
          : catalog_statement(engine.dialect());
  const kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  std::map<std::string, std::vector<std::string>> indexes;
  for (const TextRow& row : *rows) {
    const std::string* table = row.find("table_name");
    const std::string* index = row.find("index_name");
    const std::string* column = row.find("column_name");
    if (table == nullptr || index == nullptr || column == nullptr) continue;
    if (*table == RAW_HISTORY_TABLE) indexes[*index].push_back(*column);
  }
  return std::any_of(indexes.begin(), indexes.end(),
                     [](const auto& index) { return finds_accounts(index.second); });
}

kapstats_core::Result<std::vector<MissingIndex>> missing_history_indexes(DbEngine& engine) {
  if (engine.dialect() == Dialect::Sqlite) return std::vector<MissingIndex>{};
  kapstats_core::Result<std::vector<TextRow>> tables =
      engine.fetch_all(tables_statement(engine.dialect()));
  if (!tables) return tl::make_unexpected(tables.error());
  kapstats_core::Result<std::vector<TextRow>> columns =
      engine.fetch_all(catalog_statement(engine.dialect()));
  if (!columns) return tl::make_unexpected(columns.error());
  // table -> index -> its columns in order
  std::map<std::string, std::map<std::string, std::vector<std::string>>> indexes;
  for (const TextRow& row : *columns) {
    const std::string* table = row.find("table_name");
    const std::string* index = row.find("index_name");
    const std::string* column = row.find("column_name");
    if (table == nullptr || index == nullptr || column == nullptr) continue;
    indexes[*table][*index].push_back(*column);
  }
  std::vector<MissingIndex> missing;
  std::set<std::string> partitioned;
  std::optional<std::map<std::string, std::vector<std::string>>> partitions_of;
  for (const char* table : {RAW_HISTORY_TABLE, HOURLY_HISTORY_TABLE}) {
    bool exists = false;
    for (const TextRow& row : *tables) {
      const std::string* name = row.find("table_name");
      if (name == nullptr || *name != table) continue;
      exists = true;
      const std::string* kind = row.find("kind");
      if (kind != nullptr && *kind == "p") partitioned.insert(table);
    }
    if (!exists) continue;
    bool served = false;
    for (const auto& [index, index_columns] : indexes[table]) served |= serves(index_columns);
    if (served) continue;
    std::optional<std::vector<std::string>> partitions;
    if (partitioned.count(table) != 0) {
      if (!partitions_of) {
        kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(partitions_statement());
        if (!rows) return tl::make_unexpected(rows.error());
        partitions_of.emplace();
        for (const TextRow& row : *rows) {
          const std::string* parent = row.find("table_name");
          const std::string* partition = row.find("partition_name");
          if (parent != nullptr && partition != nullptr)
            (*partitions_of)[*parent].push_back(*partition);
        }
      }
      partitions = (*partitions_of)[table];
    }
    missing.push_back({table, create_statement(engine.dialect(), table, partitions)});
  }
  return missing;
}

}  // namespace kapstats_db
