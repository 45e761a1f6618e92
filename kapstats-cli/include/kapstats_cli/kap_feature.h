// The KAP feature probe, run before anything else: without the feature on this server the
// program says so and ends.
#pragma once

#include "kapstats_plugins/helper_runner.h"

namespace kapstats_cli {

inline constexpr const char* KAP_DOCUMENTATION_URL = "https://docs.orvane.com/statistics/kap";

// True when the control-panel helper `panelink` answers "panel-feature KAP" with "true" (white
// space around it allowed); false when it answers anything else or fails.
bool kap_feature_available(const kapstats_plugins::Helper& panelink);

// Returns when the feature is available; otherwise writes the two lines that say it is not on
// standard output and ends the process with status 0.
void require_kap_feature(const kapstats_plugins::Helper& panelink);

}  // namespace kapstats_cli
