// A small statistics history whose reports are computed by hand in the tests: four accounts and
// one reseller's own KAP over three hours from 2024-05-01 12:00 UTC, one hourly row for the hour
// ending 14:00, distinct values wherever a report orders by them, and reguard rows in the first
// five minutes for two of the accounts and for one account without usage rows.
#pragma once

#include <cstdint>
#include <string>

#include "sample_data.h"

namespace kapstats_cli::testing_support {

inline constexpr std::int64_t FIXTURE_START = 1714564800;  // 2024-05-01 12:00:00 UTC
inline constexpr std::int64_t BUSY_UID = 71001;
inline constexpr std::int64_t UNLIMITED_UID = 71002;  // one row with a CPU limit of 0
inline constexpr std::int64_t TINY_UID = 71003;       // an average that rounds up
inline constexpr std::int64_t FAULTY_UID = 71004;
inline constexpr std::int64_t RESELLER_KAP_ID = 1000071001;  // owned by BUSY_UID
inline constexpr std::int64_t DATABASE_ONLY_UID = 71005;     // reguard rows, no usage rows

kapstats_sample_data::SampleData report_fixture();

// The summary document of the first hour with --show cpu,vmem --show FOO, as written at
// `timestamp` on a machine where only alice (BUSY_UID) and carol (TINY_UID) have accounts and
// the control panel knows none. Ends with a line feed.
std::string first_hour_summary(std::int64_t timestamp);

// The body of a control-panel helper script that appends its arguments to `calls_path`, answers
// "panel-feature" with true and the other subcommands with the given texts (the reseller's users
// only for the reseller alice, "[]" for others), running `user_info_extra` before its answer.
std::string panel_helper_body(const std::string& calls_path, const std::string& admins,
                              const std::string& reseller_users, const std::string& user_info,
                              const std::string& user_info_extra = "");

}  // namespace kapstats_cli::testing_support
