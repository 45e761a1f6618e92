#include "kapstats_cli/kap_id.h"

#include "kapstats_core/accounts.h"

namespace kapstats_cli {

std::optional<std::string> system_username(std::int64_t uid) {
  if (uid < 0 || uid > NO_ACCOUNT_ID) return std::nullopt;
  return kapstats_core::username_for_uid(static_cast<std::uint32_t>(uid));
}

}  // namespace kapstats_cli
