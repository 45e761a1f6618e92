/*
 * Gives the tests the program's path, fixed at compile time.
 */
#include "built_binary.h"

namespace kapstats_cli::testing_support {

const char* built_binary() { return ORVANE_STATISTICS_BIN; }

}  // namespace kapstats_cli::testing_support
