// The engine's time limits: a statement past its limit fails on every backend, and neither a
// server that never answers, nor one that stalls after its greeting or in a statement, nor one
// whose connection dies, holds the caller longer than its limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "dialect_name.h"
#include "kapstats_db/engine.h"
#include "tcp_proxy.h"

namespace kapstats_db {
namespace {

using kapstats_core::Dialect;
using kapstats_core::Result;
using kapstats_core::StatsConfig;
using kapstats_test_support::TcpProxy;

const char* port_variable(Dialect dialect) {
  return dialect == Dialect::MySql ? "KAPSTATS_TEST_MYSQL_PORT" : "KAPSTATS_TEST_PG_PORT";
}

// The configuration of a test server reached at `port`.
StatsConfig server_at(Dialect dialect, std::uint16_t port) {
  StatsConfig config;
  config.db_type = dialect;
  config.connect_string = "stats:stats-pw@127.0.0.1:" + std::to_string(port) + "/kapstats";
  return config;
}

// A statement that runs for a long time on each backend.
std::string long_statement(Dialect dialect) {
  switch (dialect) {
    case Dialect::Sqlite:
      return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
             "SELECT COUNT(*) FROM n";
    case Dialect::Postgres:
      return "SELECT pg_sleep(30)";
    case Dialect::MySql:
      break;
  }
  return "SELECT BENCHMARK(10000000000, MD5('kapstats'))";
}

class EngineLimitsTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::Sqlite) {
      path_ = std::filesystem::temp_directory_path() /
              ("kapstats-limits-" + std::to_string(::getpid()) + ".db");
      config_.sqlite_db_path = path_.string();
      return;
    }
    const char* port = std::getenv(port_variable(GetParam()));
    if (port == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "test database server not started";
      GTEST_SKIP() << "no test database server; run scripts/test.sh";
    }
    server_port_ = static_cast<std::uint16_t>(std::stoi(port));
    config_ = server_at(GetParam(), server_port_);
  }
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
  }

  bool server() const { return GetParam() != Dialect::Sqlite; }

  StatsConfig config_;
  std::filesystem::path path_;
  std::uint16_t server_port_ = 0;
};

TEST_P(EngineLimitsTest, AStatementPastItsLimitFails) {
  Result<DbEngine> engine = DbEngine::open(config_, EngineLimits{30, 1});
  ASSERT_TRUE(engine) << engine.error().message();
  Result<std::vector<TextRow>> rows = engine->fetch_all({long_statement(GetParam()), {}});
  ASSERT_FALSE(rows);
  EXPECT_EQ(0u,
            rows.error().message().find("Database error: statement exceeded its time limit of 1s"))
      << rows.error().message();
}

// A server that never answers, or stalls after its greeting, is left at the connect limit (a
// greeting sent slowly is the first case of the next test).
TEST_P(EngineLimitsTest, AServerThatNeverAnswersOrStallsFailsToConnect) {
  if (!server()) GTEST_SKIP() << "a file has no server";
  for (TcpProxy::Mode mode : {TcpProxy::Mode::Silent, TcpProxy::Mode::GreetThenStall}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TcpProxy proxy(server_port_, mode);
    const auto start = std::chrono::steady_clock::now();
    Result<DbEngine> engine =
        DbEngine::open(server_at(GetParam(), proxy.port()), EngineLimits{1, 30});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(engine);
    EXPECT_EQ(kapstats_core::ErrorKind::Database, engine.error().kind());
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

// The login is the greeting, the authentication and the session's settings: each answered slowly,
// the whole set-up is left at the connect limit, a failure to connect.
TEST_P(EngineLimitsTest, EveryStepOfTheLoginIsUnderTheConnectLimit) {
  if (!server()) GTEST_SKIP() << "a file has no server";
  for (int requests : {0, 1, 2}) {
    SCOPED_TRACE(requests);
    TcpProxy proxy(server_port_, TcpProxy::Mode::Forward);
    // A byte every 150 ms: any answer of the login then takes a second or more.
    proxy.trickle_after_requests(requests, std::chrono::milliseconds(150));
    const auto start = std::chrono::steady_clock::now();
    Result<DbEngine> engine =
        DbEngine::open(server_at(GetParam(), proxy.port()), EngineLimits{1, 30});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(engine) << "connected although a step of the login was past the limit";
    EXPECT_EQ(kapstats_core::ErrorKind::Database, engine.error().kind());
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

// A server that stops sending, or sends one byte at a time (each read then comes within any
// read timeout: only a deadline over the whole statement ends it), is left at the limit.
TEST_P(EngineLimitsTest, AServerThatStallsOrSendsSlowlyMidStatementIsLeftAtTheLimit) {
  if (!server()) GTEST_SKIP() << "a file has no server";
  for (bool slowly : {false, true}) {
    SCOPED_TRACE(slowly ? "sending a byte every 20 ms" : "stalled");
    TcpProxy proxy(server_port_, TcpProxy::Mode::Forward);
    Result<DbEngine> engine =
        DbEngine::open(server_at(GetParam(), proxy.port()), EngineLimits{30, 1});
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE(engine->fetch_all({"SELECT 1", {}}));
    if (slowly) {
      proxy.trickle(std::chrono::milliseconds(20));
    } else {
      proxy.stall();
    }
    const auto start = std::chrono::steady_clock::now();
    Result<std::vector<TextRow>> rows = engine->fetch_all({"SELECT repeat('x', 4000)", {}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(rows);
    EXPECT_EQ(
        0u, rows.error().message().find("Database error: statement exceeded its time limit of 1s"))
        << rows.error().message();
    // At 50 bytes a second the answer alone would take 80 s.
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST_P(EngineLimitsTest, AConnectionThatDiesMidStatementFails) {
  if (!server()) GTEST_SKIP() << "a file has no server";
  TcpProxy proxy(server_port_, TcpProxy::Mode::Forward);
  Result<DbEngine> engine =
      DbEngine::open(server_at(GetParam(), proxy.port()), EngineLimits{30, 20});
  ASSERT_TRUE(engine) << engine.error().message();
  proxy.cut_after(std::chrono::milliseconds(300));
  Result<std::vector<TextRow>> rows = engine->fetch_all({long_statement(GetParam()), {}});
  ASSERT_FALSE(rows);
  EXPECT_EQ(kapstats_core::ErrorKind::Database, rows.error().kind());
  EXPECT_EQ(std::string::npos, rows.error().message().find("time limit")) << rows.error().message();
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineLimitsTest,
                         ::testing::Values(Dialect::Sqlite, Dialect::MySql, Dialect::Postgres),
                         &dialect_test_name);

TEST(EngineLimits, ThirtySecondsToConnectAndTheConfiguredLimitPerStatement) {
  StatsConfig config;
  EXPECT_EQ(30u, engine_limits(config).connect_secs);
  EXPECT_EQ(60u, engine_limits(config).statement_secs);
  config.db_timeout = 5;
  EXPECT_EQ(5u, engine_limits(config).statement_secs);
  config.db_timeout = 0;  // no limit at all is not an option: the default stands
  EXPECT_EQ(60u, engine_limits(config).statement_secs);
}

}  // namespace
}  // namespace kapstats_db
