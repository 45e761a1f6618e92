// Translations between account names and user ids through the system's password database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kapstats_core {

// The account name of user id `uid`, or nothing when there is no entry, the lookup fails or the
// name is not valid UTF-8.
std::optional<std::string> username_for_uid(std::uint32_t uid);

}  // namespace kapstats_core
