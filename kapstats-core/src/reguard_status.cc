/*
 * Works out whether reguard is enabled, disabled or failing by looking for the rgdctl program and,
 * for root, running its `list` command. Each outcome is a status word, a message template and the
 * values for the template's placeholders. A separate check looks only for configuration files.
 */
#include "kapstats_core/reguard_status.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include "kapstats_core/child_process.h"
#include "kapstats_core/error.h"
#include "kapstats_core/files.h"
#include "kapstats_core/text.h"

namespace kapstats_core {
namespace {

// A child ended by a signal has no exit code, so WIFEXITED must hold before the code is read.
bool succeeded(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// The map key must match the placeholder name in the template.
ReguardStatus rgdctl_error(const std::string& err) {
  return {"error", "rgdctl error: %(output)s",
          std::map<std::string, std::string>{
              {"output", std::string(trim_white_space(decode_utf8_lossy(err)))}}};
}

}  // namespace

ReguardStatus reguard_status(const ReguardFiles& files, std::uint32_t caller_uid) {
  struct stat st {};
  // A missing program, or a path that is not a regular file such as a folder, means disabled.
  if (::stat(files.rgdctl.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {"disabled", {}, {}};
  // Other users get "enabled" from the program's presence alone; nothing is run for them.
  if (caller_uid != 0) return {"enabled", {}, {}};

  ChildSpec spec;
  spec.program = files.rgdctl;
  spec.args = {"list"};
  spec.timeout_secs = files.rgdctl_timeout_secs;
  // /dev/null rather than a closed descriptor 0, which the next file it opens could take.
  spec.null_stdin = true;
  tl::expected<ChildOutput, ChildFailure> run = run_child(spec);
  if (!run) {
    // Killed at its time or output limit, it reads as a utility ended by a signal, with nothing
    // kept.
    const ChildFailureKind kind = run.error().kind;
    if (kind == ChildFailureKind::TimedOut || kind == ChildFailureKind::TooMuchOutput) {
      return rgdctl_error("");
    }
    return {"error", os_error_text(run.error().os_code), {}};
  }
  const std::string out = decode_utf8_lossy(run->out);
  // Looked for in standard output before the exit status is judged, so this message wins over the
  // general rgdctl error.
  if (out.find("can't connect to socket") != std::string::npos) {
    return {"error",
            "%(util)s is disabled in the system. Please, run \"%(command)s\" to start the service",
            std::map<std::string, std::string>{{"command", "service db_reguard restart"},
                                               {"util", "MySQL reguard"}}};
  }
  // Anything on standard error counts as a failure, even with exit code 0.
  if (!succeeded(run->wait_status) || !run->err.empty()) {
    return rgdctl_error(run->err);
  }
  return {"enabled", {}, {}};
}

bool reguard_configured(const ReguardFiles& files) {
  return path_exists(files.runtime_config) || path_exists(files.config);
}

}  // namespace kapstats_core
