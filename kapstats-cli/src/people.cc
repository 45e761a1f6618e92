#include "kapstats_cli/people.h"

#include <variant>

#include "kapstats_cli/driver.h"
#include "kapstats_core/text.h"
#include "kapstats_people/render.h"

namespace kapstats_cli {
namespace {

constexpr const char* PEOPLE_COLUMNS = "cpu,ep,pmem,io";
// Monitoring takes every resource unless told otherwise.
constexpr const char* MONITORING_COLUMNS = "all";

using kapstats_people::Report;

tl::expected<std::string, std::string> rendered(const Report& report, OutputFormat format,
                                                std::optional<std::size_t> width) {
  switch (format) {
    case OutputFormat::Csv:
      return kapstats_people::render_delimited(report, ',');
    case OutputFormat::Tsv:
      return kapstats_people::render_delimited(report, '\t');
    case OutputFormat::Svg:
      return kapstats_people::render_svg(report);
    case OutputFormat::OpenMetrics:
      return kapstats_people::render_openmetrics(report);
    case OutputFormat::Table:
      break;
  }
  return kapstats_people::render_table(report, width);
}

// A line for standard error: what came from outside (a helper's words, a name) cannot act on the
// terminal.
std::string error_line(const std::string& message) {
  return std::string(PROGRAM_NAME) + ": " + kapstats_core::terminal_text(message) + "\n";
}

}  // namespace

PeopleOutput run_for_people(const Cli& cli, const Host& host,
                            std::optional<std::size_t> terminal_width) {
  Cli people = cli;
  if (people.show.empty()) {
    people.show = {*cli.format == OutputFormat::OpenMetrics ? MONITORING_COLUMNS : PEOPLE_COLUMNS};
  }
  tl::expected<std::variant<Report, Denial>, Failure> outcome = run_report(people, host);
  if (!outcome) return PeopleOutput{1, "", error_line(outcome.error().message)};
  if (const Denial* denial = std::get_if<Denial>(&*outcome)) {
    return PeopleOutput{1, "", error_line(denial->message)};
  }
  const Report& report = std::get<Report>(*outcome);
  tl::expected<std::string, std::string> text = rendered(report, *cli.format, terminal_width);
  if (!text) return PeopleOutput{1, "", error_line(text.error())};
  PeopleOutput output;
  output.out = std::move(*text);
  if (report.with_mysql && report.reguard.status == "error") {
    output.err = error_line("warning: " + reguard_warning_text(report.reguard));
  }
  return output;
}

kapstats_core::LogLevel verbose_level(int verbose) {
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
  std::string text = status.warning.value_or(status.status);
  if (!status.context) return text;
  for (const auto& [name, value] : *status.context) {
    const std::string place = "%(" + name + ")s";
    for (std::size_t at = text.find(place); at != std::string::npos;
         at = text.find(place, at + value.size())) {
      text.replace(at, place.size(), value);
    }
  }
  return text;
}

}  // namespace kapstats_cli
