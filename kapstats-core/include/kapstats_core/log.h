// The diagnostics seam: leveled records with a target naming their module. The program installs
// a sink only when asked to be verbose; without one, records go nowhere and cost nothing beyond
// the log_enabled test of the places that build an expensive record.
#pragma once

#include <functional>
#include <string_view>

namespace kapstats_core {

// In ascending importance.
enum class LogLevel { Trace, Debug, Info, Warn, Error };

using LogSink =
    std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function removes it); records below `lowest` are dropped before
// they reach it. Not thread-safe: set it before any record.
void set_log_sink(LogSink sink, LogLevel lowest = LogLevel::Trace);

// True when a sink is installed that takes records of `level`.
bool log_enabled(LogLevel level);

// Hands the record to the sink, if one is installed and takes its level.
void log(LogLevel level, std::string_view target, std::string_view message);

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
const char* log_level_name(LogLevel level);

}  // namespace kapstats_core
