// For tests: a report held whole (its frame and its records) read by each format as the program
// reads a stream, and the formats' text as one string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kapstats_people/records.h"
#include "kapstats_people/report.h"

namespace kapstats_people {

// A report's frame with its records held beside it.
struct HeldReport : ReportFrame {
  std::vector<AccountRecord> users;  // summary
  std::vector<ResellerRecord> resellers;
  std::vector<DetailRow> rows;  // detail: one per row, in document order
};

// The records held in `report`, in document order. REQUIRES: `report` outlives the stream.
RecordStream held_records(const HeldReport& report);

// Each format of a held report, as text.
tl::expected<std::string, std::string> render_table(const HeldReport& report,
                                                    std::optional<std::size_t> width);
std::string render_delimited(const HeldReport& report, char separator);
std::string render_svg(const HeldReport& report);
std::string render_openmetrics(const HeldReport& report);

// A detail row whose values stand for its bucket, of one sample (its peak and band are its
// value), read from raw samples.
DetailRow bucket_row(std::int64_t from, std::int64_t to, std::vector<ResourceCell> cells,
                     std::optional<MysqlCells> mysql = std::nullopt);

}  // namespace kapstats_people
