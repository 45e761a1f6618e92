/*
 * Passes each log record to one process-wide sink, or keeps it in the HeldRecords the current
 * thread has installed. Releasing those records sends them through log() again, so the sink and
 * level of that moment decide.
 */
#include "kapstats_core/log.h"

#include <utility>

namespace kapstats_core {
namespace {

struct InstalledSink {
  LogSink sink;
  LogLevel lowest = LogLevel::Trace;
};

// The one process-wide sink; empty unless the program or a test installs one.
InstalledSink& installed_sink() {
  static InstalledSink installed;
  return installed;
}

// Where this thread's records are kept back, if anywhere.
thread_local HeldRecords* holding = nullptr;

}  // namespace

// Remembers the previous target, so nested holdings unwind in reverse order.
HeldRecords::Holding::Holding(HeldRecords& records) : before_(std::exchange(holding, &records)) {}

HeldRecords::Holding::~Holding() { holding = before_; }

void HeldRecords::release() {
  // Emptied before the loop, since log() may append to this same list if the thread is still
  // holding.
  std::vector<Record> records = std::move(records_);
  records_.clear();
  for (const Record& record : records) log(record.level, record.target, record.message);
}

void set_log_sink(LogSink sink, LogLevel lowest) {
  installed_sink() = InstalledSink{std::move(sink), lowest};
}

bool log_enabled(LogLevel level) {
  const InstalledSink& installed = installed_sink();
  return installed.sink && level >= installed.lowest;
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  if (holding != nullptr) {
    // Copied, because the views may not outlive the call.
    holding->records_.push_back({level, std::string(target), std::string(message)});
    return;
  }
  installed_sink().sink(level, target, message);
}

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace kapstats_core
