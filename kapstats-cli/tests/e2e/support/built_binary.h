// The program this build made, which the sandbox installs at its real path.
#pragma once

namespace kapstats_cli::testing_support {

const char* built_binary();

}  // namespace kapstats_cli::testing_support
