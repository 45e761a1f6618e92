// A generated statistics database installed in a sandbox, for the demo and the tests that want
// realistic data: the database at /var/kap/kapstats2.db and the default configuration.
#pragma once

#include <cstdint>
#include <string>

#include "sandbox.h"

namespace kapstats_cli::testing_support {

inline constexpr int DEMO_ACCOUNTS = 300;
inline constexpr std::int64_t DEMO_BUSY_UID = 1001;  // busy the whole time

// Generates `days` of history ending at `end` into the sandbox's database (raw samples of the
// last 48 hours, hourly rows for every hour, reguard samples), a control panel that names every
// account, and reguard configured. On failure returns false with the reason in `failure`.
bool install_demo(Sandbox& sandbox, std::int64_t end, std::string& failure, int days = 2);

}  // namespace kapstats_cli::testing_support
