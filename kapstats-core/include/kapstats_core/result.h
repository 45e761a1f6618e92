// The result type of every operation that can fail: its value or its failure, never both.
#pragma once

#include <tl/expected.hpp>

#include "kapstats_core/error.h"

namespace kapstats_core {

template <typename T, typename E = Error>
using Result = tl::expected<T, E>;

}  // namespace kapstats_core
