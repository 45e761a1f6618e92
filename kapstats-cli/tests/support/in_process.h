// For tests: a run in process with its text as one value, as main would print it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/cli.h"
#include "kapstats_cli/failure.h"
#include "kapstats_cli/host.h"

namespace kapstats_cli {

// The document run writes, as one text.
tl::expected<std::string, Failure> run(const Cli& cli, const Host& host);

// The line main prints for the outcome of run: the document, or the error form with the
// failure's outermost message, the time of `host`'s clock and its reguard status. Ends with a
// line feed.
std::string outcome_line(const tl::expected<std::string, Failure>& outcome, const Host& host);

// What a run for people prints, and its exit status: the report on `out` (nothing when the
// status is not 0), standard error on `err`.
struct PeopleOutput {
  int status = 0;
  std::string out;
  std::string err;
};
PeopleOutput run_for_people(const Cli& cli, const Host& host,
                            std::optional<std::size_t> terminal_width);

// The names of `columns`, in order.
std::vector<std::string> column_names(const std::vector<ReportColumn>& columns);

}  // namespace kapstats_cli
