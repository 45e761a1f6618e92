/*
 * Replays a report held in memory as the visitor-driven stream the format writers take, and
 * gathers what they write into one string. Each render function passes the same report twice, as
 * the frame and as the source of its records, with a sink that appends every piece in order.
 */
#include "held_report.h"

#include "kapstats_people/render.h"

namespace kapstats_people {

RecordStream held_records(const HeldReport& report) {
  return [&report](const RecordVisitor& visitor) {
    const auto list = [&visitor](RecordList name, const auto& records, const auto& each) {
      if (visitor.open) visitor.open(name);
      // A visitor without a callback for these records skips them, but the list is still opened
      // and closed around nothing, just as an empty list is.
      if (each) {
        for (const auto& record : records) each(record);
      }
      if (visitor.close) visitor.close();
    };
    // A detail report streams its rows alone; users and resellers are not visited even if filled.
    if (report.detail) {
      list(RecordList::User, report.rows, visitor.row);
      return;
    }
    list(RecordList::Users, report.users, visitor.account);
    list(RecordList::Resellers, report.resellers, visitor.reseller);
  };
}

tl::expected<std::string, std::string> render_table(const HeldReport& report,
                                                    std::optional<std::size_t> width) {
  std::string text;
  const tl::expected<void, std::string> written = write_table(
      report, held_records(report), width, [&text](std::string_view piece) { text += piece; });
  // A failure drops the text gathered so far and hands on the error alone.
  if (!written) return tl::make_unexpected(written.error());
  return text;
}

std::string render_delimited(const HeldReport& report, char separator) {
  std::string text;
  write_delimited(report, held_records(report), separator,
                  [&text](std::string_view piece) { text += piece; });
  return text;
}

std::string render_svg(const HeldReport& report) {
  std::string text;
  write_svg(report, held_records(report), [&text](std::string_view piece) { text += piece; });
  return text;
}

std::string render_openmetrics(const HeldReport& report) {
  std::string text;
  write_openmetrics(report, held_records(report),
                    [&text](std::string_view piece) { text += piece; });
  return text;
}

DetailRow bucket_row(std::int64_t from, std::int64_t to, std::vector<ResourceCell> cells,
                     std::optional<MysqlCells> mysql) {
  DetailRow row;
  row.from = row.span_from = from;
  row.to = row.span_to = to;
  // Overwrites any low, high or peak the caller gave; a test that wants another peak sets it on
  // the returned row.
  for (ResourceCell& cell : cells) cell.low = cell.high = cell.peak = cell.usage;
  row.cells = std::move(cells);
  row.mysql = mysql;
  row.samples = 1;
  return row;
}

}  // namespace kapstats_people
