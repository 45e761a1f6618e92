#include "kapstats_cli/people.h"

#include <variant>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/driver.h"
#include "kapstats_core/text.h"
#include "kapstats_people/render.h"

namespace kapstats_cli {
namespace {

// A line for standard error: what came from outside (a helper's words, a name) cannot act on the
// terminal.
std::string error_line(const std::string& message) {
  return std::string(PROGRAM_NAME) + ": " + kapstats_core::terminal_text(message) + "\n";
}

}  // namespace

PeopleStatus run_for_people(const Cli& cli, const Host& host,
                            std::optional<std::size_t> terminal_width, const TextSink& sink) {
  // Prometheus sets a window against an earlier one itself; a second window's series under the
  // same names would also be read, summed and alerted on as the current one.
  if (cli.compare && *cli.format == OutputFormat::OpenMetrics) {
    return PeopleStatus{1, error_line(COMPARE_IN_OPENMETRICS)};
  }
  Cli people = cli;
  if (people.show.empty()) {
    people.show = {std::string(format_row(*cli.format).default_show)};
  }
  // A word that names no column would be a column of zeros: in a format for people, a mistake.
  if (std::optional<std::string> unknown = unknown_column(people.show)) {
    return PeopleStatus{1, error_line(*unknown)};
  }
  tl::expected<std::variant<PeopleReport, Denial>, Failure> outcome = read_report(people, host);
  if (!outcome) return PeopleStatus{1, error_line(outcome.error().people_text())};
  if (const Denial* denial = std::get_if<Denial>(&*outcome)) {
    return PeopleStatus{1, error_line(denial->message)};
  }
  const PeopleReport& report = std::get<PeopleReport>(*outcome);
  const kapstats_people::ReportFrame& frame = report.frame;
  // The formats read the records as they are made, some more than once (per family, per panel),
  // instead of holding them.
  const kapstats_people::RecordStream records = report.records();
  PeopleStatus status;
  if (frame.with_mysql && frame.reguard.status == "error") {
    status.err = error_line("warning: " + reguard_warning_text(frame.reguard));
  }
  if (report.empty_reason) status.err += error_line(*report.empty_reason);
  switch (*cli.format) {
    case OutputFormat::Csv:
      kapstats_people::write_delimited(frame, records, ',', sink);
      break;
    case OutputFormat::Tsv:
      kapstats_people::write_delimited(frame, records, '\t', sink);
      break;
    case OutputFormat::OpenMetrics:
      kapstats_people::write_openmetrics(frame, records, sink);
      break;
    case OutputFormat::Svg:
      kapstats_people::write_svg(frame, records, sink);
      break;
    case OutputFormat::Table: {
      const tl::expected<void, std::string> written =
          kapstats_people::write_table(frame, records, terminal_width, sink);
      if (!written) status = PeopleStatus{1, error_line(written.error())};
      break;
    }
  }
  return status;
}

kapstats_core::LogLevel verbose_level(int verbose) {
  // One -v gives Info, two give Debug, three or more give Trace.
  if (verbose <= 1) return kapstats_core::LogLevel::Info;
  if (verbose == 2) return kapstats_core::LogLevel::Debug;
  return kapstats_core::LogLevel::Trace;
}

std::string diagnostic_line(kapstats_core::LogLevel level, std::string_view target,
                            std::string_view message) {
  return std::string(PROGRAM_NAME) + ": " + kapstats_core::log_level_name(level) + " " +
         std::string(target) + ": " + kapstats_core::terminal_text(message) + "\n";
}

std::string reguard_warning_text(const kapstats_core::ReguardStatus& status) {
  // Without a warning text the bare status word is used. Placeholders are then filled from the
  // context: with user set to bob, "%(user)s is slow" becomes "bob is slow".
  std::string text = status.warning.value_or(status.status);
  if (!status.context) return text;
  for (const auto& [name, value] : *status.context) {
    const std::string place = "%(" + name + ")s";
    // The search resumes after the inserted value, so a value that contains its own placeholder is
    // not expanded again and the loop ends.
    for (std::size_t at = text.find(place); at != std::string::npos;
         at = text.find(place, at + value.size())) {
      text.replace(at, place.size(), value);
    }
  }
  return text;
}

}  // namespace kapstats_cli
