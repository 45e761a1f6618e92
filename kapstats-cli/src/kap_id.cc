/*
 * Translates between uids and account names, leaving out what has no counterpart.
 */
#include "kapstats_cli/kap_id.h"

namespace kapstats_cli {

std::optional<std::string> system_username(const kapstats_core::Accounts& accounts,
                                           std::int64_t uid) {
  // Checked before the narrowing cast, which would turn -1 into 4294967295.
  if (uid < 0 || uid > NO_ACCOUNT_ID) return std::nullopt;
  return accounts.username_for_uid(static_cast<std::uint32_t>(uid));
}

std::vector<std::int64_t> user_ids_of(const std::vector<std::string>& names,
                                      const kapstats_core::Accounts& accounts) {
  std::vector<std::int64_t> uids;
  for (const std::string& name : names) {
    // Unknown names are dropped, so positions in the result need not match those in names.
    if (kapstats_core::Result<std::uint32_t> uid = accounts.uid_for_username(name)) {
      uids.push_back(*uid);
    }
  }
  return uids;
}

}  // namespace kapstats_cli
