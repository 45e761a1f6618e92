// The database location: any connect_string gives an address and a URL, and the URL shown with
// its password masked never holds the password (when it has one with no '@').
#include <cstddef>
#include <cstdint>
#include <string>

#include "kapstats_core/config.h"
#include "kapstats_core/database_location.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kapstats_core::StatsConfig config;
  config.db_type =
      data[0] % 2 == 0 ? kapstats_core::Dialect::MySql : kapstats_core::Dialect::Postgres;
  config.connect_string.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const kapstats_core::DatabaseAddress address = kapstats_core::database_address(config);
  const std::string masked = kapstats_core::mask_credentials(kapstats_core::database_url(address));
  if (address.named_user && address.password.size() >= 4 &&
      address.password.find_first_of("@%:/") == std::string::npos &&
      address.user.find_first_of("@:/") == std::string::npos &&
      masked.find(":" + address.password + "@") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
