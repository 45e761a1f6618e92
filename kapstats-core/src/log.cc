#include "kapstats_core/log.h"

#include <utility>

namespace kapstats_core {
namespace {

// The one process-wide sink; empty unless a test installs one.
LogSink& installed_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void set_log_sink(LogSink sink) { installed_sink() = std::move(sink); }

void log(LogLevel level, std::string_view target, std::string_view message) {
  const LogSink& sink = installed_sink();
  if (sink) sink(level, target, message);
}

}  // namespace kapstats_core
