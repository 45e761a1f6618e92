// Whether a process a test started (often a helper's child) has ended.
#pragma once

#include <string>

namespace kapstats_test_support {

// True once process `pid` has ended (gone, or a zombie awaiting its new parent); waits at most
// five seconds for one that was just killed.
bool ended_soon(const std::string& pid);

}  // namespace kapstats_test_support
