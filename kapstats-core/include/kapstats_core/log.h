// The diagnostics seam: leveled records with a target naming their module. The program installs
// no sink, so records go nowhere; a test may install one to look at them.
#pragma once

#include <functional>
#include <string_view>

namespace kapstats_core {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

using LogSink =
    std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function removes it). Not thread-safe: set it before any record.
void set_log_sink(LogSink sink);

// Hands the record to the sink, if one is installed.
void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace kapstats_core
