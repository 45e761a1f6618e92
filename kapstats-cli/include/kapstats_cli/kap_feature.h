// The KAP feature probe, run before anything else: without the feature on this server the
// program says so and ends.
#pragma once

namespace kapstats_cli {

inline constexpr const char* KAP_DOCUMENTATION_URL = "https://docs.orvane.com/statistics/kap";

// True when the control-panel helper answers "panel-feature KAP" with "true" (white space
// around it allowed); false when it answers anything else or fails.
bool kap_feature_available();

// Returns when the feature is available; otherwise writes the two lines that say it is not on
// standard output and ends the process with status 0.
void require_kap_feature();

}  // namespace kapstats_cli
