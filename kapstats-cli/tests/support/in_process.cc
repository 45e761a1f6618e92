/*
 * Wraps the driver's streaming calls so that a test gets a whole run as one string. run() collects
 * the pieces or passes on the Failure, and outcome_line() turns either result into the printed
 * line.
 */
#include "in_process.h"

#include "kapstats_cli/driver.h"
#include "kapstats_cli/people.h"

namespace kapstats_cli {

tl::expected<std::string, Failure> run(const Cli& cli, const Host& host) {
  std::string text;
  tl::expected<bool, Failure> done =
      run(cli, host, [&text](std::string_view piece) { text += piece; });
  if (!done) return tl::make_unexpected(done.error());
  return text;
}

std::string outcome_line(const tl::expected<std::string, Failure>& outcome, const Host& host) {
  if (outcome) return *outcome + "\n";
  return failure_line(outcome.error(), host);
}

PeopleOutput run_for_people(const Cli& cli, const Host& host,
                            std::optional<std::size_t> terminal_width) {
  PeopleOutput output;
  const PeopleStatus status = run_for_people(
      cli, host, terminal_width, [&output](std::string_view text) { output.out += text; });
  output.status = status.status;
  output.err = status.err;
  // Text sent before a failure is dropped, so a non-zero status always comes with an empty out.
  if (status.status != 0) output.out.clear();
  return output;
}

std::vector<std::string> column_names(const std::vector<ReportColumn>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const ReportColumn& column : columns) names.push_back(column.name);
  return names;
}

}  // namespace kapstats_cli
