// The reguard helper: the MySQL throttling limits of accounts, by user name, in one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_plugins/helper_runner.h"

namespace kapstats_plugins {

inline constexpr const char* RGD_HELPER_PATH = "/usr/share/kap-stats3/scripts/kapstats-rgd-helper";
inline constexpr std::uint64_t RGD_TIMEOUT_SECS = 15;

// The reguard helper at its installed path, with its time limit.
inline Helper rgd_helper() { return Helper{RGD_HELPER_PATH, RGD_TIMEOUT_SECS}; }

struct RgdLimits {
  std::optional<double> cpu;
  std::optional<double> io;
  std::optional<std::string> error;
  bool absent = false;
};

// The limits of `names` ("limits" and one argument per name, all in one run of `helper`); an
// empty list runs nothing. Fails with the runner's text, or "failed to parse rgd-helper JSON:
// <description>: output=<first 200 bytes>".
tl::expected<std::unordered_map<std::string, RgdLimits>, std::string> rgd_limits(
    const Helper& helper, const std::vector<std::string>& names);

// The reader of the answer: an object of records by user name (a later member of a name wins),
// each an object or an array of 3 or 4 values (cpu, io, error, absent).
tl::expected<std::unordered_map<std::string, RgdLimits>, std::string> read_rgd_limits(
    const std::string& text);

}  // namespace kapstats_plugins
