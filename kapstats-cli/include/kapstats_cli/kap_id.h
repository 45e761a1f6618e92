// KAP ids: an account's KAP id is its user id; a reseller's own KAP has the id of its owner's
// user id plus the reseller offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_core/accounts.h"

namespace kapstats_cli {

inline constexpr std::int64_t RESELLER_ID_OFFSET = 1000000000;
inline constexpr std::int64_t BIG_UIDS_RESELLER_ID_OFFSET = 2147483647;
// The id of no account (the 32-bit "-1"); never a reseller id.
inline constexpr std::int64_t NO_ACCOUNT_ID = 4294967295;

// The offset for the configuration's `use_big_uids`.
constexpr std::int64_t reseller_id_offset(bool use_big_uids) {
  return use_big_uids ? BIG_UIDS_RESELLER_ID_OFFSET : RESELLER_ID_OFFSET;
}

// True for an id above `offset` other than 4294967295.
constexpr bool is_reseller_id(std::int64_t id, std::int64_t offset) {
  return id > offset && id != NO_ACCOUNT_ID;
}

// The user id that owns KAP `id`: id minus the offset for a reseller id, else the id itself.
constexpr std::int64_t owner_uid(std::int64_t id, std::int64_t offset) {
  return is_reseller_id(id, offset) ? id - offset : id;
}

// The account name of user id `uid` in `accounts`, or nothing (also for ids outside
// 0..4294967295).
std::optional<std::string> system_username(const kapstats_core::Accounts& accounts,
                                           std::int64_t uid);

// The user ids of `names` in `accounts`, in order; names without an account are dropped.
std::vector<std::int64_t> user_ids_of(const std::vector<std::string>& names,
                                      const kapstats_core::Accounts& accounts);

}  // namespace kapstats_cli
