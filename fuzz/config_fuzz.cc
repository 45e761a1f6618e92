// The configuration file's text: any text gives a configuration or a Config error, and the
// database location derived from it never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kapstats_core/config.h"
#include "kapstats_core/database_location.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kapstats_core::Result<kapstats_core::StatsConfig> config = kapstats_core::parse_config(text);
  if (config) (void)kapstats_core::database_url(*config);
  return 0;
}
