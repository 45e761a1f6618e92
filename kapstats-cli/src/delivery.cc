/*
 * Runs the report for people when a format is given, else as the document, passes its text to the
 * report outlet and turns the outcome into an exit status. When the report has an output of its
 * own, a document's refusal goes to standard output instead. A failure to finish the report outlet
 * makes the status 1.
 */
#include "kapstats_cli/delivery.h"

#include "kapstats_cli/driver.h"
#include "kapstats_cli/people.h"

namespace kapstats_cli {
namespace {

// A report that could not be delivered: one line on standard error, status 1.
int output_failure(const Outlets& outlets, const std::string& reason) {
  outlets.standard_error(output_failure_line(reason));
  return 1;
}

int finish(Outlets& outlets) {
  const tl::expected<void, std::string> delivered = outlets.report.finish();
  return delivered ? 0 : output_failure(outlets, delivered.error());
}

}  // namespace

std::string output_failure_line(const std::string& reason) {
  return std::string(PROGRAM_NAME) + ": " + reason + "\n";
}

int deliver_run(const Cli& cli, const Host& host, Outlets& outlets) {
  const auto emit = [&outlets](std::string_view text) { outlets.report.write(text); };
  if (cli.format) {
    const PeopleStatus status = run_for_people(cli, host, outlets.width, emit);
    outlets.standard_error(status.err);
    // A failed run keeps its own status and leaves the report outlet unfinished.
    return status.status != 0 ? status.status : finish(outlets);
  }
  const auto refusal = [&](std::string_view text) {
    if (cli.output) {
      outlets.standard_output.write(text);
    } else {
      emit(text);
    }
  };
  const tl::expected<bool, Failure> outcome = run(cli, host, emit, refusal);
  if (outcome && *outcome) {
    emit("\n");
    return finish(outlets);
  }
  // run has already written the denial document, which lacks only its newline; failure_line brings
  // its own.
  if (outcome) {
    refusal("\n");
  } else {
    refusal(failure_line(outcome.error(), host));
  }
  if (!cli.output) return finish(outlets);
  const tl::expected<void, std::string> shown = outlets.standard_output.flush();
  if (!shown) output_failure(outlets, shown.error());
  return 1;
}

}  // namespace kapstats_cli
