// Periods, time units and date-times: any text is read or refused, and every window read has
// `from` before `to`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kapstats_cli/time_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t NOW = 1714564800;
  (void)kapstats_cli::parse_period(text);
  (void)kapstats_cli::parse_time_unit(text);
  (void)kapstats_cli::parse_datetime(text);
  if (auto window = kapstats_cli::period_window(text, NOW); window && window->from >= window->to) {
    __builtin_trap();
  }
  // The text as --from, as --to, and split in two at its first blank.
  const std::size_t blank = text.find(' ');
  const std::string first(text.substr(0, blank));
  const std::string second(blank == std::string_view::npos ? "" : text.substr(blank + 1));
  for (const auto& window :
       {kapstats_cli::window_from_options(std::nullopt, first, std::nullopt, NOW),
        kapstats_cli::window_from_options(std::nullopt, std::nullopt, first, NOW),
        kapstats_cli::window_from_options(std::nullopt, first, second, NOW)}) {
    if (window && window->from >= window->to) __builtin_trap();
    if (window) (void)kapstats_cli::dynamic_time_unit(*window);
  }
  return 0;
}
