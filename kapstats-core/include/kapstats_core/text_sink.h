// Where a report's text goes, piece by piece: standard output, a file, or a string in a test.
#pragma once

#include <functional>
#include <string_view>

namespace kapstats_core {

using TextSink = std::function<void(std::string_view text)>;

}  // namespace kapstats_core
