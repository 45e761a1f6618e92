// The control-panel helper: which accounts belong to a reseller, who the panel administrators
// are, the user name, domain and reseller of accounts, and whether the KAP feature is available.
// Each question is one run of the helper; failures are texts for the caller to act on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_plugins/helper_runner.h"
#include "kapstats_plugins/user_info.h"

namespace kapstats_plugins {

inline constexpr const char* PANELINK_HELPER_PATH =
    "/usr/share/kap-stats3/scripts/kapstats-panelink-helper";
inline constexpr std::uint64_t PANELINK_TIMEOUT_SECS = 30;

// The control-panel helper at its installed path, with its time limit.
inline Helper panelink_helper() { return Helper{PANELINK_HELPER_PATH, PANELINK_TIMEOUT_SECS}; }

// Each call below is one run of `helper`.

// The helper's standard output for `args`, or the runner's failure text.
tl::expected<std::string, std::string> run_panelink_helper(const Helper& helper,
                                                           const std::vector<std::string>& args);

// User names of the panel administrators ("admins"): a JSON array of strings.
tl::expected<std::vector<std::string>, std::string> admins(const Helper& helper);

// User names of the reseller's accounts ("reseller-users" and the name as one argument).
tl::expected<std::vector<std::string>, std::string> reseller_users(const Helper& helper,
                                                                   const std::string& reseller);

// Account data of the ids ("user-info-sys" and one argument per id, all in one run), as the
// helper answers: records in its order, nothing filtered. An empty list runs nothing.
tl::expected<UserLookupResult, std::string> user_info_sys(const Helper& helper,
                                                          const std::vector<std::int64_t>& ids);

// Readers of the answers, failing with "failed to parse <what> JSON: <description>".
tl::expected<std::vector<std::string>, std::string> read_name_list(const std::string& what,
                                                                   const std::string& text);
tl::expected<UserLookupResult, std::string> read_user_lookup_result(const std::string& text);

}  // namespace kapstats_plugins
