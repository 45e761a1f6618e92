// Runs helper programs: a short-lived child with a fixed argument list, a time limit, and both
// of its outputs collected whole. Failures are one-line texts; the clients add their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace kapstats_plugins {

// Longest part of a helper's standard error quoted in a failure, in bytes (cut at a character).
inline constexpr std::size_t STDERR_EXCERPT_BYTES = 500;

// A helper program and its time limit.
struct Helper {
  std::string path;  // absolute
  std::uint64_t timeout_secs = 30;
};

struct HelperOutput {
  int status = 0;  // the wait status of the child (exit code or terminating signal)
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts `program` (an absolute path, not searched for) with `args` in a process group of its
// own; it inherits the environment, working directory and standard input, and gets no other
// descriptor than 0, 1 and 2. Returns when the child has ended and both outputs are read to their
// end. A child still running `timeout_secs` after its start is killed with SIGKILL, with its
// process group, and reaped, and the run fails with "<program> timed out after <N>s". When the
// child ends, the background processes it left in its group are killed at once and what is in
// its pipes is read to the end. A child that writes more than 16 MiB on either output
// is killed the same way and the run fails with "<program> wrote more than 16 MiB". Fails with
// "failed to spawn <program>: <system description> (os error N)" when it cannot start.
tl::expected<HelperOutput, std::string> run_helper(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   std::uint64_t timeout_secs);

// run_helper, then: a child that did not exit with 0 fails with "<program> exited with exit
// status: N: <stderr>" (or "signal: N (SIGNAME)", plus " (core dumped)"), the start of its
// standard error trimmed; output that is not UTF-8 fails with "helper output is not valid UTF-8:
// …". Returns the standard output as written.
tl::expected<std::string, std::string> run_helper_checked(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::uint64_t timeout_secs);

// The first `max_bytes` bytes of `text`, moved back to a character boundary of its UTF-8.
std::string utf8_prefix(const std::string& text, std::size_t max_bytes);

}  // namespace kapstats_plugins
