// Runs the real orvane-statistics binary at its installed path, /usr/bin/orvane-statistics, in a
// private mount namespace whose /etc, /usr, /var and /run are overlays of the machine's own. A
// test places configuration files, accounts, helper programs and databases at the paths the
// program reads, without touching the machine. Needs root and util-linux's unshare and setpriv.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace kapstats_cli::testing_support {

inline constexpr const char* INSTALLED_BINARY = "/usr/bin/orvane-statistics";
inline constexpr const char* PANELINK_HELPER =
    "/usr/share/kap-stats3/scripts/kapstats-panelink-helper";
inline constexpr const char* RGD_HELPER = "/usr/share/kap-stats3/scripts/kapstats-rgd-helper";

// Who runs the binary: root of the host, an ordinary account (`Sandbox::run` takes its user id),
// or root inside a new user namespace that maps only itself (as in a container).
enum class Caller { Root, User, ContainerRoot };

class Sandbox {
 public:
  // Called with what every run of the binary (run, not run_command) wrote, in every sandbox; the
  // end-to-end tests install a check of each JSON document against the published schema.
  using OutputCheck =
      std::function<void(const std::vector<std::string>& args, const ProcessOutput&)>;
  static void set_output_check(OutputCheck check);

  // Why the sandbox cannot run on this machine, or nothing when it can.
  static std::optional<std::string> unavailable_reason();

  // A sandbox with an empty statistics database at the default path, /var/kap/kapstats2.db, and
  // a control-panel helper that reports the KAP feature and knows no accounts.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Places a file at the absolute `path`, which lies under /etc, /usr, /var or /run.
  void place_file(const std::string& path, const std::string& content, mode_t mode = 0644,
                  uid_t owner = 0, gid_t group = 0);
  // Takes back a file placed before (the machine's own file, if any, shows again).
  void remove_file(const std::string& path);
  // Places an executable script, "#!/bin/sh" followed by `body`.
  void place_script(const std::string& path, const std::string& body);
  // Places a directory (and its parents) at the absolute `path`.
  void place_directory(const std::string& path, mode_t mode = 0755, uid_t owner = 0,
                       gid_t group = 0);
  // Makes `source` (a file or socket outside the overlays) appear at `target` by a bind mount.
  void bind(const std::string& source, const std::string& target);
  // Adds an account, with a group of the same id, to the sandbox's /etc/passwd and /etc/group.
  void add_account(const std::string& name, uid_t uid);
  // Adds several accounts at once, as add_account does each.
  void add_accounts(const std::vector<std::pair<std::string, uid_t>>& accounts);

  // Runs the installed binary with `args` as `caller` (`uid` is the ordinary account's user id).
  ProcessOutput run(const std::vector<std::string>& args, Caller caller = Caller::Root,
                    uid_t uid = 0, const std::vector<std::string>& extra_env = {});

  // Runs `argv` (a program and its arguments) as root inside the sandbox, with the binary
  // installed as `run` would have it.
  ProcessOutput run_command(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extra_env = {});

  // As run_command, with /usr/bin/orvane-statistics as the machine has it (a test that installs a
  // package puts it there itself).
  ProcessOutput run_command_without_binary(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& extra_env = {});

  // The scratch folder of this sandbox, outside the overlays, for the test's own files.
  const std::string& scratch() const { return scratch_; }

 private:
  // Runs the set-up script in a new mount namespace (installing the built binary when
  // `install_binary`), then, by `caller_word`, the binary with `args` or (for "command") `args`
  // itself.
  ProcessOutput enter(const std::string& caller_word, uid_t uid,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env, bool install_binary);

  std::string root_;     // temporary folder holding everything below
  std::string stage_;    // files to copy into the overlays, by top folder
  std::string scratch_;  // the test's own files
  std::vector<std::string> passwd_lines_;
  std::vector<std::string> group_lines_;
  std::string binds_;  // "source<TAB>target" lines
};

// The document line with the value of "timestamp" replaced by 0, for whole-text comparisons.
std::string without_timestamp(const std::string& document);

}  // namespace kapstats_cli::testing_support
