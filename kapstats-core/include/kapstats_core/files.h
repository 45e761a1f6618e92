// Questions about files that several units ask.
#pragma once

#include <string>

namespace kapstats_core {

// True when `path` names something that exists (symbolic links followed); a failed status query
// counts as absent.
bool path_exists(const std::string& path);

}  // namespace kapstats_core
