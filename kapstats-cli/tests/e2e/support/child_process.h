// Runs a program as a child process and captures what it writes, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace kapstats_cli::testing_support {

struct ProcessOutput {
  int exit_status = -1;  // the exit code, or -1 when the child ended by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (an absolute path) with `argv`, standard input from /dev/null, and the calling
// process's environment plus `extra_env` ("NAME=value" entries, which take precedence), through
// the program's own child runner: in a process group of its own that is killed when it ends, and
// killed after 300 seconds (the output then holds only the reason in `err`).
ProcessOutput run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});

}  // namespace kapstats_cli::testing_support
