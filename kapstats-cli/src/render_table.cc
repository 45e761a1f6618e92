/*
 * Turns a finished report into the text of the table format. render_table writes a title line for
 * each list, picks the fields that belong to it and passes them with the records to table_text,
 * which fills a libsmartcols table and takes the result back as a string. A table that fails ends
 * the rendering with its Failure, so partial text is not returned.
 */
#include <libsmartcols/libsmartcols.h>

#include <cstdlib>
#include <memory>

#include "kapstats_cli/render.h"
#include "kapstats_cli/time_text.h"
#include "report_fields.h"

namespace kapstats_cli {
namespace {

// Drops the reference that scols_new_table hands out, so each early return in table_text also
// releases the columns and lines added so far.
struct TableFree {
  void operator()(libscols_table* table) const { scols_unref_table(table); }
};
using Table = std::unique_ptr<libscols_table, TableFree>;

Failure no_memory() { return Failure("Failed to render the table: out of memory"); }

// Text columns give way first when the terminal is narrow; numbers are never cut.
int column_flags(const Field& field) { return field.cuttable ? SCOLS_FL_TRUNC : SCOLS_FL_RIGHT; }

tl::expected<std::string, Failure> table_text(const std::vector<Field>& fields,
                                              const std::vector<JsonObject>& records,
                                              std::optional<std::size_t> width) {
  Table table(scols_new_table());
  if (!table) return tl::make_unexpected(no_memory());
  // Forcing terminal mode makes the library lay the table out for the given width whatever stdout
  // is connected to. Without a width that decision stays with the library.
  if (width) {
    scols_table_set_termforce(table.get(), SCOLS_TERMFORCE_ALWAYS);
    scols_table_set_termwidth(table.get(), *width);
  }
  for (const Field& field : fields) {
    if (scols_table_new_column(table.get(), field.heading.c_str(), 0, column_flags(field)) ==
        nullptr) {
      return tl::make_unexpected(no_memory());
    }
  }
  for (const JsonObject& record : records) {
    libscols_line* line = scols_table_new_line(table.get(), nullptr);
    if (line == nullptr) return tl::make_unexpected(no_memory());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string text = display_text(fields[i], record);
      // Columns were added in the order of fields, so i is also the column index of fields[i]. The
      // library keeps its own copy, as text ends with this pass.
      if (scols_line_set_data(line, i, text.c_str()) != 0) return tl::make_unexpected(no_memory());
    }
  }
  char* data = nullptr;
  if (scols_print_table_to_string(table.get(), &data) != 0 || data == nullptr) {
    return tl::make_unexpected(no_memory());
  }
  // The buffer was allocated by the library and is owned here: copy it first, then free it.
  std::string text(data);
  std::free(data);
  // render_table may append another title directly, so a table that has text must end its last
  // line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string window_text(const TimeWindow& window) {
  return short_local_time(window.from) + " to " + short_local_time(window.to);
}

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

tl::expected<std::string, Failure> render_table(const Report& report,
                                                std::optional<std::size_t> width) {
  if (report.detail) {
    std::string text = "KAP " + std::to_string(report.id.value_or(0)) + ", " +
                       window_text(report.window) + ", " +
                       count_of(report.rows.size(), "bucket", "buckets") + " of " +
                       period_text(report.time_unit) + "\n";
    tl::expected<std::string, Failure> rows = table_text(detail_fields(report), report.rows, width);
    if (!rows) return rows;
    return text + *rows;
  }
  std::string text = "Accounts, " + window_text(report.window) + ", " +
                     count_of(report.users.size(), "account", "accounts") + "\n";
  tl::expected<std::string, Failure> users =
      table_text(account_fields(report), report.users, width);
  if (!users) return users;
  text += *users;
  // Without resellers the text ends after the accounts, with no second title.
  if (report.resellers.empty()) return text;
  text += "\nResellers, " + count_of(report.resellers.size(), "reseller", "resellers") + "\n";
  tl::expected<std::string, Failure> resellers =
      table_text(reseller_fields(report), report.resellers, width);
  if (!resellers) return resellers;
  return text + *resellers;
}

}  // namespace kapstats_cli
