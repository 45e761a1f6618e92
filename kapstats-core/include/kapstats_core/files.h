// Questions about files that several units ask.
#pragma once

#include <string>

namespace kapstats_core {

// True when `path` names something that exists (symbolic links followed); a failed status query
// counts as absent.
bool path_exists(const std::string& path);

// The folder that holds `path`: the part before its last "/", "/" for a file in the root and
// "." for a bare name.
std::string parent_folder(const std::string& path);

// The last component of `path`: the part after its last "/", the whole of a bare name.
std::string file_name(const std::string& path);

}  // namespace kapstats_core
