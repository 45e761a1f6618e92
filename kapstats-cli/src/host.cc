#include "kapstats_cli/host.h"

#include <unistd.h>

#include <ctime>

#include "kapstats_core/config.h"
#include "kapstats_plugins/panelink.h"
#include "kapstats_plugins/rgd_helper.h"

namespace kapstats_cli {

Host system_host() {
  Host host;
  host.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  host.real_uid = static_cast<std::uint32_t>(::getuid());
  host.uid_map = kapstats_core::read_uid_map();
  host.config_path = kapstats_core::CONFIG_PATH;
  host.panelink = kapstats_plugins::panelink_helper();
  host.rgd = kapstats_plugins::rgd_helper();
  host.accounts = std::make_shared<kapstats_core::SystemAccounts>();
  return host;
}

}  // namespace kapstats_cli
