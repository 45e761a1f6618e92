// Whether the MySQL throttling service (reguard) is present, for the status members of every
// report document, and whether it is configured, for the mysql column. Neither test fails: a
// problem becomes a status of "error" with a message template and its values.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kapstats_core {

inline constexpr const char* RGDCTL_PATH = "/usr/sbin/rgdctl";
inline constexpr const char* REGUARD_RUNTIME_CONFIG_PATH = "/var/run/mysql-reguard-config.xml";
inline constexpr const char* REGUARD_CONFIG_PATH = "/etc/container/mysql-reguard.xml";

struct ReguardStatus {
  std::string status;                                         // "enabled", "disabled" or "error"
  std::optional<std::string> warning;                         // template with %(name)s places
  std::optional<std::map<std::string, std::string>> context;  // the template's values
};

// "disabled" when the control utility is not a regular file; "enabled" for a caller whose real
// user id is not 0, without running it; otherwise runs "rgdctl list" (standard input from
// /dev/null, both outputs read together) and reports "error" when it cannot start, when its
// output says it cannot reach its socket, when it fails or writes to its error output.
ReguardStatus reguard_status();

// True when either reguard configuration file exists (symbolic links followed).
bool reguard_configured();

}  // namespace kapstats_core
