// The name of a test case run on one database kind: "Sqlite", "MariaDb" or "Postgres".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kapstats_core/config.h"

namespace kapstats_db {

inline std::string dialect_test_name(const ::testing::TestParamInfo<kapstats_core::Dialect>& info) {
  switch (info.param) {
    case kapstats_core::Dialect::Sqlite:
      return "Sqlite";
    case kapstats_core::Dialect::MySql:
      return "MariaDb";
    case kapstats_core::Dialect::Postgres:
      break;
  }
  return "Postgres";
}

}  // namespace kapstats_db
