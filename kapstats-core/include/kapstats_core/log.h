// The diagnostics seam: leveled records with a target naming their module. The program installs
// a sink only when asked to be verbose; without one, records go nowhere and cost nothing beyond
// the log_enabled test of the places that build an expensive record.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Records kept back from the sink: those a thread makes while a Holding of this object is alive
// on it are kept here, and `release` hands them to the sink later, in the order they were made,
// on the thread that owns the sink. For work done beside the main thread whose records belong
// where its result is used.
class HeldRecords {
 public:
  // Keeps the records of the thread it is made on in `records` while it lives.
  class Holding {
   public:
    explicit Holding(HeldRecords& records);
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    ~Holding();

   private:
    HeldRecords* before_;
  };

  // Hands the kept records to the sink (as `log` would have) and forgets them.
  void release();

 private:
  struct Record {
    LogLevel level;
    std::string target;
    std::string message;
  };
  friend void log(LogLevel level, std::string_view target, std::string_view message);
  std::vector<Record> records_;
};

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
const char* log_level_name(LogLevel level);

}  // namespace kapstats_core
