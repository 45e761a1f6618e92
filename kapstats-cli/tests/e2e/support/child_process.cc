/*
 * Runs a program through the kapstats_core child runner and turns either outcome into one
 * ProcessOutput. The environment is merged first, then the child runs, and the caller gets its
 * exit status and streams or a reason in err.
 */
#include "child_process.h"

#include <sys/wait.h>

#include "kapstats_core/child_process.h"
#include "kapstats_core/error.h"

extern char** environ;

namespace kapstats_cli::testing_support {
namespace {

// Longer than any run of the program under test, whose own waits are bounded.
constexpr std::uint64_t PROCESS_TIMEOUT_SECS = 300;

// Names are compared up to the first '='. With TZ=UTC in extra, an inherited TZ=CET is dropped, so
// the child never sees both.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const std::string& e : extra) overridden |= e.substr(0, e.find('=')) == name;
    if (!overridden) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

}  // namespace

ProcessOutput run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env) {
  kapstats_core::ChildSpec spec;
  // at() throws on an empty argv, before begin() + 1 could step past the end.
  spec.program = argv.at(0);
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.timeout_secs = PROCESS_TIMEOUT_SECS;
  spec.null_stdin = true;
  spec.environment = merged_environment(extra_env);
  tl::expected<kapstats_core::ChildOutput, kapstats_core::ChildFailure> run =
      kapstats_core::run_child(spec);
  ProcessOutput output;
  // exit_status keeps its default of -1 here, the same as after a signal; err tells the cases
  // apart.
  if (!run) {
    switch (run.error().kind) {
      case kapstats_core::ChildFailureKind::TimedOut:
        output.err = "timed out after " + std::to_string(PROCESS_TIMEOUT_SECS) + "s";
        break;
      case kapstats_core::ChildFailureKind::TooMuchOutput:
        output.err = "wrote more than the output cap";
        break;
      default:
        output.err = "start failed: " + kapstats_core::os_error_text(run.error().os_code);
    }
    return output;
  }
  output.exit_status = WIFEXITED(run->wait_status) ? WEXITSTATUS(run->wait_status) : -1;
  output.out = std::move(run->out);
  output.err = std::move(run->err);
  return output;
}

}  // namespace kapstats_cli::testing_support
