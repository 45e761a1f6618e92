// The program's side for people at a shell: a report in a chosen format on standard output,
// failures and denials as one line on standard error, and the diagnostics of -v.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/host.h"
#include "kapstats_core/log.h"
#include "kapstats_core/reguard_status.h"

namespace kapstats_cli {

// The report of a run for people, written to `sink` as each format writes it (a failure or a
// denial comes before any of it), and its exit status: 0 for the report, 1 with one line on
// standard error for a failure or a denial. A reguard problem, when the mysql values were asked
// for, is a warning line beside the report. Without --show the columns are the format's default
// (FORMATS); a --show word that names no column is a failure. The status, and what goes to
// standard error after the report. REQUIRES: cli.format is set.
// What --compare with --format openmetrics says, before any query.
inline constexpr const char* COMPARE_IN_OPENMETRICS =
    "--compare is not written in OpenMetrics: Prometheus sets a window against an earlier one "
    "itself, with offset (orvane_statistics_cpu_ratio - orvane_statistics_cpu_ratio offset 1w)";

struct PeopleStatus {
  int status = 0;
  std::string err;
};
PeopleStatus run_for_people(const Cli& cli, const Host& host,
                            std::optional<std::size_t> terminal_width, const TextSink& sink);

// The lowest level -v shows: INFO for -v, DEBUG for -vv, TRACE beyond. REQUIRES: verbose > 0.
kapstats_core::LogLevel verbose_level(int verbose);

// One line of diagnostics: "orvane-statistics: INFO kapstats_db::engine: text", every control,
// format or separator character of the text (line breaks, ESC, C1, bidi overrides) written as
// \u{hex}.
std::string diagnostic_line(kapstats_core::LogLevel level, std::string_view target,
                            std::string_view message);

// The reguard warning template with its %(name)s places filled from the context.
std::string reguard_warning_text(const kapstats_core::ReguardStatus& status);

}  // namespace kapstats_cli
