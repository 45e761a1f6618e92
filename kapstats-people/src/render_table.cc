#include <libsmartcols/libsmartcols.h>

#include <cstdlib>
#include <memory>

#include "kapstats_people/columns.h"
#include "kapstats_people/render.h"
#include "kapstats_people/time_text.h"

namespace kapstats_people {
namespace {

struct TableFree {
  void operator()(libscols_table* table) const { scols_unref_table(table); }
};
using Table = std::unique_ptr<libscols_table, TableFree>;

std::string no_memory() { return "Failed to render the table: out of memory"; }

// Text columns give way first when the terminal is narrow; numbers are never cut.
int column_flags(const ColumnSpec& column) {
  return column.cuttable ? SCOLS_FL_TRUNC : SCOLS_FL_RIGHT;
}

template <typename Record>
tl::expected<std::string, std::string> table_text(const std::vector<ColumnSpec>& columns,
                                                  const std::vector<Record>& records,
                                                  std::optional<std::size_t> width) {
  Table table(scols_new_table());
  if (!table) return tl::make_unexpected(no_memory());
  if (width) {
    scols_table_set_termforce(table.get(), SCOLS_TERMFORCE_ALWAYS);
    scols_table_set_termwidth(table.get(), *width);
  }
  for (const ColumnSpec& column : columns) {
    if (scols_table_new_column(table.get(), column.heading.c_str(), 0, column_flags(column)) ==
        nullptr) {
      return tl::make_unexpected(no_memory());
    }
  }
  for (const Record& record : records) {
    libscols_line* line = scols_table_new_line(table.get(), nullptr);
    if (line == nullptr) return tl::make_unexpected(no_memory());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string text = display_text(columns[i], value_of(columns[i], record));
      if (scols_line_set_data(line, i, text.c_str()) != 0) return tl::make_unexpected(no_memory());
    }
  }
  char* data = nullptr;
  if (scols_print_table_to_string(table.get(), &data) != 0 || data == nullptr) {
    return tl::make_unexpected(no_memory());
  }
  std::string text(data);
  std::free(data);
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string window_text(const Report& report) {
  return short_local_time(report.from) + " to " + short_local_time(report.to);
}

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

tl::expected<std::string, std::string> render_table(const Report& report,
                                                    std::optional<std::size_t> width) {
  if (report.detail) {
    std::string text = "KAP " + std::to_string(report.id.value_or(0)) + ", " + window_text(report) +
                       ", " + count_of(report.rows.size(), "bucket", "buckets") + " of " +
                       period_text(report.time_unit) + "\n";
    tl::expected<std::string, std::string> rows =
        table_text(detail_columns(report), report.rows, width);
    if (!rows) return rows;
    return text + *rows;
  }
  std::string text = "Accounts, " + window_text(report) + ", " +
                     count_of(report.users.size(), "account", "accounts") + "\n";
  tl::expected<std::string, std::string> users =
      table_text(account_columns(report), report.users, width);
  if (!users) return users;
  text += *users;
  if (report.resellers.empty()) return text;
  text += "\nResellers, " + count_of(report.resellers.size(), "reseller", "resellers") + "\n";
  tl::expected<std::string, std::string> resellers =
      table_text(reseller_columns(report), report.resellers, width);
  if (!resellers) return resellers;
  return text + *resellers;
}

}  // namespace kapstats_people
