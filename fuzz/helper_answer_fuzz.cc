// The helpers' answers: any text is read strictly or refused with a description, for every
// reader (account data, administrators and reseller users, reguard limits).
#include <cstddef>
#include <cstdint>
#include <string>

#include "kapstats_plugins/panelink.h"
#include "kapstats_plugins/rgd_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)kapstats_plugins::read_user_lookup_result(text);
  (void)kapstats_plugins::read_name_list("admins", text);
  (void)kapstats_plugins::read_rgd_limits(text);
  return 0;
}
