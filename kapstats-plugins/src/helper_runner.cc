/*
 * Turns one run of a child process into either its collected output or a failure text. run_helper
 * hands the program, arguments and time limit to kapstats_core::run_child and words whatever
 * stopped the run. It reports a child that ended by itself as a success whatever its wait status,
 * so its callers must look at the status themselves. run_helper_checked builds on it and also
 * refuses a non-zero exit, a terminating signal and standard output that is not UTF-8.
 */
#include "kapstats_plugins/helper_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistr.h>

#include <cstring>

#include "kapstats_core/child_process.h"
#include "kapstats_core/error.h"
#include "kapstats_core/text.h"

namespace kapstats_plugins {
namespace {

// The text of standard error shown in a failure: invalid sequences as U+FFFD, white space at both
// ends trimmed.
std::string trimmed_lossy(const std::string& bytes) {
  return std::string(kapstats_core::trim_white_space(kapstats_core::decode_utf8_lossy(bytes)));
}

// Spawn and Wait carry a system error code, which is put into words here. TimedOut leaves the
// switch for the return at the end.
std::string failure_text(const std::string& program, std::uint64_t timeout_secs,
                         const kapstats_core::ChildFailure& failure) {
  switch (failure.kind) {
    case kapstats_core::ChildFailureKind::Spawn:
      return "failed to spawn " + program + ": " + kapstats_core::os_error_text(failure.os_code);
    case kapstats_core::ChildFailureKind::Wait:
      return "failed to wait for helper: " + kapstats_core::os_error_text(failure.os_code);
    case kapstats_core::ChildFailureKind::TooMuchOutput:
      return program + " wrote more than " +
             std::to_string(kapstats_core::CHILD_OUTPUT_CAP_BYTES / 1048576) + " MiB";
    case kapstats_core::ChildFailureKind::TimedOut:
      break;
  }
  return program + " timed out after " + std::to_string(timeout_secs) + "s";
}

}  // namespace

// Text that fits is returned whole, so text[cut] below is always inside the string. For "aé"
// (bytes 61 C3 A9) and a limit of 2, text[2] is a continuation byte, so the cut moves back to 1
// and leaves "a".
std::string utf8_prefix(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  // Continuation bytes are 10xxxxxx: step back to the start of the character cut through.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

tl::expected<HelperOutput, std::string> run_helper(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   std::uint64_t timeout_secs) {
  kapstats_core::ChildSpec spec;
  spec.program = program;
  spec.args = args;
  spec.timeout_secs = timeout_secs;
  tl::expected<kapstats_core::ChildOutput, kapstats_core::ChildFailure> run =
      kapstats_core::run_child(spec);
  if (!run) return tl::make_unexpected(failure_text(program, timeout_secs, run.error()));
  return HelperOutput{run->wait_status, std::move(run->out), std::move(run->err)};
}

tl::expected<std::string, std::string> run_helper_checked(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::uint64_t timeout_secs) {
  tl::expected<HelperOutput, std::string> run = run_helper(program, args, timeout_secs);
  if (!run) return tl::make_unexpected(run.error());
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. Standard
  // error is decoded and trimmed before it is cut, so leading white space uses up none of the
  // excerpt and the cut works on valid UTF-8.
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
    return tl::make_unexpected(program + " exited with " +
                               kapstats_core::wait_status_text(run->status) + ": " +
                               utf8_prefix(trimmed_lossy(run->stderr_bytes), STDERR_EXCERPT_BYTES));
  }
  const auto* data = reinterpret_cast<const uint8_t*>(run->stdout_bytes.data());
  // u8_check returns null for valid text, else a pointer to the first invalid sequence; its
  // distance from data is the index, counted from 0.
  if (const uint8_t* invalid = u8_check(data, run->stdout_bytes.size())) {
    return tl::make_unexpected("helper output is not valid UTF-8: invalid byte sequence at index " +
                               std::to_string(invalid - data));
  }
  return std::move(run->stdout_bytes);
}

}  // namespace kapstats_plugins
