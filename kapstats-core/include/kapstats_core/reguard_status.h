// Whether the MySQL throttling service (reguard) is present, for the status members of every
// report document, and whether it is configured, for the mysql column. Neither test fails: a
// problem becomes a status of "error" with a message template and its values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kapstats_core {

inline constexpr const char* RGDCTL_PATH = "/usr/sbin/rgdctl";
inline constexpr const char* REGUARD_RUNTIME_CONFIG_PATH = "/var/run/mysql-reguard-config.xml";
inline constexpr const char* REGUARD_CONFIG_PATH = "/etc/container/mysql-reguard.xml";

// Where the reguard files are, and how long `rgdctl list` may run.
struct ReguardFiles {
  std::string rgdctl = RGDCTL_PATH;
  std::string runtime_config = REGUARD_RUNTIME_CONFIG_PATH;
  std::string config = REGUARD_CONFIG_PATH;
  std::uint64_t rgdctl_timeout_secs = 15;
};

struct ReguardStatus {
  std::string status;                                         // "enabled", "disabled" or "error"
  std::optional<std::string> warning;                         // template with %(name)s places
  std::optional<std::map<std::string, std::string>> context;  // the template's values
};

// "disabled" when the control utility is not a regular file; "enabled" for a caller whose real
// user id `caller_uid` is not 0, without running it; otherwise runs "rgdctl list" (standard
// input from /dev/null, no descriptor above 2, both outputs read together, killed with what it
// started at its time limit) and reports "error" when it cannot start, when its output says it
// cannot reach its socket, when it fails, is killed or writes to its error output.
ReguardStatus reguard_status(const ReguardFiles& files, std::uint32_t caller_uid);

// True when either reguard configuration file exists (symbolic links followed).
bool reguard_configured(const ReguardFiles& files);

}  // namespace kapstats_core
