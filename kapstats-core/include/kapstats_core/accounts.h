// Translations between account names and user ids, the administrator test and the server id the
// queries select.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kapstats_core/config.h"
#include "kapstats_core/result.h"

namespace kapstats_core {

inline constexpr const char* UID_MAP_PATH = "/proc/self/uid_map";

// The account name of user id `uid`, or nothing when there is no entry, the lookup fails or the
// name is not valid UTF-8.
std::optional<std::string> username_for_uid(std::uint32_t uid);

// The user id of account `name`. Fails with UserNotFound when there is no such account (or the
// name holds a NUL byte) and with UserLookupFailed carrying the lookup's error number when the
// lookup itself fails (ERANGE when even a 1 MiB buffer is too small).
Result<std::uint32_t> uid_for_username(std::string_view name);

// True when `uid_map` (the text of a uid_map file) is exactly the identity mapping of the whole
// id range: one non-blank line of the three fields 0, 0 and 4294967295.
bool is_identity_uid_map(std::string_view uid_map);

// True when this process runs in the host's initial user namespace; false when its uid_map
// cannot be read.
bool in_initial_user_namespace();

// True for the host's administrator: real user id 0 in the initial user namespace.
bool caller_is_superuser();

// The server id the queries select: the requested one for the host's administrator; for anyone
// else the configured one, or nothing when a different one was requested.
std::optional<std::string> effective_server_id(const StatsConfig& config,
                                               const std::optional<std::string>& requested);

}  // namespace kapstats_core
