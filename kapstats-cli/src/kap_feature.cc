/*
 * Asks the panel helper whether the KAP feature is on, and ends the process when it is not. A
 * helper call that fails counts as a missing feature.
 */
#include "kapstats_cli/kap_feature.h"

#include <cstdio>
#include <cstdlib>

#include "kapstats_core/text.h"
#include "kapstats_plugins/panelink.h"

namespace kapstats_cli {

bool kap_feature_available(const kapstats_plugins::Helper& panelink) {
  tl::expected<std::string, std::string> answer =
      kapstats_plugins::run_panelink_helper(panelink, {"panel-feature", "KAP"});
  return answer && kapstats_core::trim_white_space(*answer) == "true";
}

void require_kap_feature(const kapstats_plugins::Helper& panelink) {
  if (kap_feature_available(panelink)) return;
  std::printf(
      "Command is skipped as KAP feature is not supported in current environment\n"
      "Refer to %s for more info\n",
      KAP_DOCUMENTATION_URL);
  std::fflush(stdout);
  // Status 0, so a calling script sees the skip as success.
  std::exit(0);
}

}  // namespace kapstats_cli
