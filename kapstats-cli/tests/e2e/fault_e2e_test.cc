// Faults, end to end: the installed binary against databases that are down, holding a statement,
// dying, locked, corrupt or odd, and helpers and rgdctl that crash, babble, write without end or
// leave children. Each run must answer with the exact document and status 0, within its bound,
// and leave no process of a helper behind. (Servers and helpers that hang are left at their
// bounds; the in-process run's tests hold that at 1 s.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture_end_to_end.h"
#include "kapstats_core/database_location.h"
#include "process_end.h"
#include "tcp_proxy.h"

namespace kapstats_cli::testing_support {
namespace {

using kapstats_core::Dialect;
using kapstats_test_support::TcpProxy;

// A run whose helper misbehaves ends once the helper is stopped at its limit (seconds): the bound
// only says that it ends well before a hang would (a child left sleeping 60 s, a stream that never
// stops), with room for a busy machine.
constexpr double HELPER_FAULT_BOUND_SECS = 30;

std::string error_document(const std::string& message,
                           const std::string& reguard_members = R"("mySqlRgd":"disabled")") {
  return R"({"result":")" + message + R"(","timestamp":0,)" + reguard_members + "}\n";
}

class FaultEndToEnd : public FixtureEndToEnd {
 protected:
  explicit FaultEndToEnd(FixtureSetting setting = {}) : FixtureEndToEnd(std::move(setting)) {}

  void SetUp() override {
    FixtureEndToEnd::SetUp();
    if (IsSkipped() || HasFailure()) return;
    pids_ = sandbox().scratch() + "/pids";
  }

  // Sets `server` to the test server of `dialect` holding the report fixture; leaves it null when
  // there is none (the test is then skipped, or fails under CI) or it cannot be loaded.
  void load_server(Dialect dialect, std::unique_ptr<StatisticsDatabase>& server) {
    if (std::optional<std::string> reason = StatisticsDatabase::unavailable_reason(dialect)) {
      if (std::getenv("CI") != nullptr) FAIL() << *reason;
      GTEST_SKIP() << *reason;
    }
    auto database = std::make_unique<StatisticsDatabase>(sandbox(), dialect);
    ASSERT_FALSE(database->load(report_fixture()));
    server = std::move(database);
  }

  // A line that records the pid of the script it is in, and one for its last background job.
  std::string record_pid() const { return "echo $$ >> " + pids_ + "\n"; }
  std::string record_child() const { return "echo $! >> " + pids_ + "\n"; }

  // Runs `args` (in UTC, as root) and checks what every run must do: status 0, nothing on
  // standard error, an answer within `bound_secs`, no recorded process left. Returns the
  // document with the timestamp read as 0.
  std::string run_within(const std::vector<std::string>& args, double bound_secs) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessOutput output =
        sandbox().run(std::vector<std::string>{"-j"} + args, Caller::Root, 0, {"TZ=UTC"});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0, output.exit_status);
    EXPECT_EQ("", output.err);
    EXPECT_LT(took.count(), bound_secs) << "the run took " << took.count() << " s";
    // For the record of how long each fault takes to answer.
    std::printf("[ fault    ] answered in %.2f s (bound %.0f s)\n", took.count(), bound_secs);
    std::ifstream pids(pids_);
    for (std::string pid; std::getline(pids, pid);) {
      EXPECT_TRUE(kapstats_test_support::ended_soon(pid))
          << "process " << pid << " outlived the run";
    }
    std::filesystem::remove(pids_);
    return without_timestamp(output.out);
  }

  // The configuration of a SQLite file at `path`, with statements limited to 2 seconds.
  void use_sqlite(const std::string& path) {
    sandbox().place_file(CONFIG, "db_type = sqlite\ndb_path = " + path + "\ndb_timeout = 2\n");
  }

  // The configuration of the test server `database` reached through `port`.
  // The configuration of `database` through `port`, each statement's limit `statement_secs`.
  void use_server(const StatisticsDatabase& database, std::uint16_t port, int statement_secs = 2) {
    const bool mysql = database.config().db_type == Dialect::MySql;
    sandbox().place_file(CONFIG, std::string("db_type = ") + (mysql ? "mysql" : "postgres") +
                                     "\nconnect_string = stats:stats-pw@127.0.0.1:" +
                                     std::to_string(port) + "/" + database.database_name() +
                                     "\ndb_timeout = " + std::to_string(statement_secs) + "\n");
  }

  std::string pids_;
};

// A port nothing listens on: one a proxy had a moment ago.
std::uint16_t closed_port() {
  TcpProxy proxy(1, TcpProxy::Mode::Silent);
  return proxy.port();
}

std::uint16_t server_port(Dialect dialect) {
  return static_cast<std::uint16_t>(std::stoi(std::getenv(
      dialect == Dialect::MySql ? "KAPSTATS_TEST_MYSQL_PORT" : "KAPSTATS_TEST_PG_PORT")));
}

// A connection that holds the history table locked, so that the server holds a reader of it
// until the connection ends.
kapstats_core::Result<kapstats_db::DbEngine> history_locked(const StatisticsDatabase& database,
                                                            Dialect dialect) {
  kapstats_core::Result<kapstats_db::DbEngine> locker =
      kapstats_db::DbEngine::open(database.config());
  if (!locker) return locker;
  const std::vector<std::string> statements =
      dialect == Dialect::MySql
          ? std::vector<std::string>{"LOCK TABLES kap_stats2_history WRITE"}
          : std::vector<std::string>{"BEGIN",
                                     "LOCK TABLE kap_stats2_history IN ACCESS EXCLUSIVE MODE"};
  for (const std::string& statement : statements) {
    const kapstats_core::Result<std::vector<kapstats_db::TextRow>> done =
        locker->fetch_all({statement, {}});
    if (!done) return tl::make_unexpected(done.error());
  }
  return locker;
}

TEST_F(FaultEndToEnd, DatabaseServersThatAreDownRefuseStallOrDie) {
  for (Dialect dialect : {Dialect::MySql, Dialect::Postgres}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    std::unique_ptr<StatisticsDatabase> server;
    load_server(dialect, server);
    if (server == nullptr) return;
    StatisticsDatabase& database = *server;
    // Down: nothing listens.
    use_server(database, closed_port());
    EXPECT_EQ(error_document("Failed to connect to database"), run_within(cpu_hour(), 10));
    // Stalled, trickling or never speaking, a server is left at the connect bound and a slow
    // answer at the statement limit: the engine's and the in-process run's tests hold that at
    // 1 s; the installed 30 s is the host's.
    // A statement the server holds: the 2-second statement limit of the configuration.
    const kapstats_core::Result<kapstats_db::DbEngine> locker = history_locked(database, dialect);
    ASSERT_TRUE(locker) << locker.error().message();
    TcpProxy proxy(server_port(dialect), TcpProxy::Mode::Forward);
    use_server(database, proxy.port());
    EXPECT_EQ(error_document("Failed to query KAP history"), run_within(cpu_hour(), 12));
    // The connection dies while the run waits for a statement's answer: cut once the first
    // history statement is on its way, however long the login took.
    TcpProxy cut(server_port(dialect), TcpProxy::Mode::Forward);
    cut.hold_from("kap_stats2_history");
    use_server(database, cut.port());
    std::thread cutter([&cut] {
      for (int waited = 0; !cut.holding() && waited < 2000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      cut.cut_after(std::chrono::milliseconds(0));
    });
    EXPECT_EQ(error_document("Failed to query KAP history"), run_within(cpu_hour(), 12));
    cutter.join();
  }
}

// A hot standby cancels a reader that stands in the way of replay: the run's session, which holds
// the raw table since its count, when the primary locks that table. The run fails with the
// standby's reason under -v; it never reports the rows it could not read as success.
TEST_F(FaultEndToEnd, AStandbyThatCancelsTheRunForReplayIsAFailure) {
  const char* standby_port = std::getenv("KAPSTATS_TEST_PG_STANDBY_PORT");
  if (standby_port == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no standby test server";
    GTEST_SKIP() << "no standby test server; run scripts/test.sh";
  }
  std::unique_ptr<StatisticsDatabase> server;
  load_server(Dialect::Postgres, server);
  if (server == nullptr) return;
  StatisticsDatabase& primary = *server;
  // The standby has replayed the fixture.
  kapstats_core::StatsConfig standby = primary.config();
  standby.connect_string =
      "stats:stats-pw@127.0.0.1:" + std::string(standby_port) + "/" + primary.database_name();
  const auto standby_value = [&standby](const std::string& statement) -> std::string {
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(standby);
    if (!engine) return "";
    kapstats_core::Result<std::vector<kapstats_db::TextRow>> rows =
        engine->fetch_all({statement, {}});
    return rows && !rows->empty() ? rows->front().columns.front().second : "";
  };
  const auto soon = [](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  ASSERT_TRUE(soon([&] {
    return standby_value("SELECT COUNT(*) FROM kap_stats2_history") ==
           std::to_string(report_fixture().raw.size());
  }));
  const std::string conflicts =
      "SELECT confl_lock FROM pg_stat_database_conflicts WHERE datname = current_database()";
  const std::string conflicts_before = standby_value(conflicts);
  // The run's summary is held back on its way, after the window's samples have been counted.
  TcpProxy proxy(static_cast<std::uint16_t>(std::stoi(standby_port)), TcpProxy::Mode::Forward);
  proxy.hold_from("GROUP BY id");
  // The standby's cancellation must come before the statement's own limit, on a busy machine too.
  use_server(primary, proxy.port(), 20);
  ProcessOutput output;
  std::thread run([&] {
    output = sandbox().run(std::vector<std::string>{"-j", "-v"} + cpu_hour(), Caller::Root, 0,
                           {"TZ=UTC"});
  });
  const bool held = soon([&] { return proxy.holding(); });
  kapstats_core::Result<kapstats_db::DbEngine> locker =
      kapstats_db::DbEngine::open(primary.config());
  bool cancelled = false;
  if (held && locker) {
    (void)locker->fetch_all({"BEGIN", {}});
    (void)locker->fetch_all({"LOCK TABLE kap_stats2_history IN ACCESS EXCLUSIVE MODE", {}});
    // The lock's WAL record reaches the standby once the WAL is flushed past it: the commit of
    // another transaction flushes it.
    kapstats_core::Result<kapstats_db::DbEngine> flusher =
        kapstats_db::DbEngine::open(primary.config());
    if (flusher) (void)flusher->fetch_all({"SELECT txid_current()", {}});
    cancelled = soon([&] { return standby_value(conflicts) != conflicts_before; });
    (void)locker->fetch_all({"COMMIT", {}});
  }
  proxy.release();
  run.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(locker) << locker.error().message();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(0, output.exit_status);
  EXPECT_EQ(error_document("Failed to query KAP history"), without_timestamp(output.out));
  EXPECT_NE(std::string::npos, output.err.find("conflict with recovery")) << output.err;
}

// At the highest verbosity every fault of a server, refused, rejected or cut off, is told on
// standard error without the password in any form: plain, percent-encoded, or a part of it.
TEST_F(FaultEndToEnd, NoPasswordReachesStandardErrorAtTheHighestVerbosity) {
  const std::string password = "Xk7Q@:/%?#& \xc3\xa9";
  for (Dialect dialect : {Dialect::MySql, Dialect::Postgres}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    std::unique_ptr<StatisticsDatabase> server;
    load_server(dialect, server);
    if (server == nullptr) return;
    StatisticsDatabase& database = *server;
    const std::string type = dialect == Dialect::MySql ? "mysql" : "postgres";
    const auto use = [&](const std::string& credentials, std::uint16_t port) {
      sandbox().place_file(CONFIG, "db_type = " + type + "\nconnect_string = " + credentials +
                                       "@127.0.0.1:" + std::to_string(port) + "/" +
                                       database.database_name() + "\ndb_timeout = 2\n");
    };
    const auto stderr_of_run = [&] {
      const ProcessOutput output = sandbox().run(
          std::vector<std::string>{"-vvv", "-j"} + cpu_hour(), Caller::Root, 0, {"TZ=UTC"});
      EXPECT_EQ(0, output.exit_status);
      EXPECT_NE(std::string::npos, output.out.find("Failed to")) << output.out;
      EXPECT_FALSE(output.err.empty());
      return output.err;
    };
    const auto expect_hidden = [](const std::string& err, const std::string& secret) {
      EXPECT_EQ(std::string::npos, err.find(secret)) << err;
      EXPECT_EQ(std::string::npos, err.find(kapstats_core::percent_encode(secret))) << err;
    };
    // Nothing listens; the server rejects the password; it knows no such user.
    for (const auto& [credentials, port] : std::vector<std::pair<std::string, std::uint16_t>>{
             {"stats:" + password, closed_port()},
             {"stats:" + password, server_port(dialect)},
             {"o@k:" + password, server_port(dialect)}}) {
      use(credentials, port);
      const std::string err = stderr_of_run();
      expect_hidden(err, password);
      EXPECT_EQ(std::string::npos, err.find("Xk7Q")) << err;
    }
    // The login succeeds; the server holds the statement and the connection dies in it.
    const kapstats_core::Result<kapstats_db::DbEngine> locker = history_locked(database, dialect);
    ASSERT_TRUE(locker) << locker.error().message();
    TcpProxy proxy(server_port(dialect), TcpProxy::Mode::Forward);
    proxy.cut_after(std::chrono::milliseconds(1000));
    use("stats:stats-pw", proxy.port());
    expect_hidden(stderr_of_run(), "stats-pw");
  }
}

TEST_F(FaultEndToEnd, SqliteFilesThatCannotServe) {
  const std::string folder = sandbox().scratch();
  const std::string empty = folder + "/empty.db";
  std::ofstream(empty).close();
  const std::string corrupt = folder + "/corrupt.db";
  std::ofstream(corrupt) << std::string(8192, 'x');
  const std::string truncated = folder + "/truncated.db";
  std::filesystem::copy_file(database_path(), truncated);
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
  const std::string fifo = folder + "/fifo.db";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  const std::string partial = folder + "/partial.db";
  {
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = partial;
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->fetch_all({"CREATE TABLE kap_stats2_history_x60 (created BIGINT)", {}}));
  }
  struct Case {
    std::string path;
    const char* result;
  };
  const Case cases[] = {
      {empty, "Failed to query KAP history"},     {corrupt, "Failed to query KAP history"},
      {truncated, "Failed to query KAP history"}, {partial, "Failed to query KAP history"},
      {fifo, "Failed to connect to database"},    {folder, "Failed to connect to database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    use_sqlite(c.path);
    EXPECT_EQ(error_document(c.result),
              run_within(THREE_HOURS + std::vector<std::string>{"--show", "cpu"}, 10));
  }
}

// A locked file is waited for once, for the 5-second busy timeout, by the first statement.
TEST_F(FaultEndToEnd, ASqliteFileLockedPastTheBusyTimeout) {
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = database_path();
  kapstats_core::Result<kapstats_db::DbEngine> locker = kapstats_db::DbEngine::open(config);
  ASSERT_TRUE(locker);
  ASSERT_TRUE(locker->fetch_all({"BEGIN EXCLUSIVE", {}}));
  use_sqlite(database_path());
  // The run gives up at the 5-second busy timeout; the bound only says that it ends.
  EXPECT_EQ(error_document("Failed to query KAP history"), run_within(cpu_hour(), 30));
}

TEST_F(FaultEndToEnd, OddValuesInNumericColumnsReadAsNumbers) {
  const std::string path = sandbox().scratch() + "/odd.db";
  {
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = path;
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
    ASSERT_TRUE(engine);
    const std::string columns =
        "created, id, server_id, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, mem, "
        "mem_limit, mem_fault, memphy, lmemphy, memphy_fault, nproc, lnproc, nproc_fault, io, "
        "io_limit, io_fault, iops, liops, iops_fault";
    for (const char* table : {"kap_stats2_history", "kap_stats2_history_x60"}) {
      ASSERT_TRUE(engine->fetch_all(
          {std::string("CREATE TABLE ") + table + " (" + columns + ", time)", {}}));
    }
    const std::string start = std::to_string(FIXTURE_START);
    ASSERT_TRUE(engine->fetch_all(
        {"INSERT INTO kap_stats2_history (" + columns + ") VALUES (" + start +
             ", 0, 'localhost', 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0), (" +
             start +
             ", 71001, 'localhost', 'abc', NULL, 9e999, -9e999, 9223372036854775807, "
             "-9223372036854775808, 1e308, 'x', NULL, 0.5, -0.5, '', 7, 7, 7, 1e-320, 1, 1, "
             "NULL, NULL, NULL)",
         {}}));
  }
  use_sqlite(path);
  // Text and NULL read as 0, infinities and overflows as 0 or saturated, nothing crashes.
  EXPECT_EQ(
      R"({"result":"success","timestamp":0,"users":[{"domain":"N/A","faults":{"cpu":{"kap":0},)"
      R"("ep":{"kap":-9223372036854775808},"io":{"kap":1},"iops":{"kap":0},"nproc":{"kap":7},)"
      R"("pmem":{"kap":0},"vmem":{"kap":0}},"id":71001,"limits":{"cpu":{"kap":0.0},"ep":{"kap":)"
      R"(9.223372036854776e18},"io":{"kap":1.0},"iops":{"kap":0.0},"nproc":{"kap":7.0},)"
      R"("pmem":{"kap":0.0},"vmem":{"kap":0.0}},"reseller":"N/A","usage":{"cpu":{"kap":0.0},)"
      R"("ep":{"kap":0.0},"io":{"kap":0.0},"iops":{"kap":0.0},"nproc":{"kap":7.0},"pmem":{"kap":)"
      R"(2048.0},"vmem":{"kap":0}},"username":"N/A"}],"resellers":[],"mySqlRgd":"disabled"})"
      "\n",
      run_within(FIRST_HOUR + std::vector<std::string>{"--show", "cpu,ep,vmem,pmem,nproc,io,iops"},
                 10));
}

class HelperFaultEndToEnd : public FaultEndToEnd {
 protected:
  HelperFaultEndToEnd() : FaultEndToEnd({{{"alice", BUSY_UID}}}) {}

  void SetUp() override {
    FaultEndToEnd::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // The summary as the run writes it when the control panel knows no account.
    panel("echo '{\"users\":[],\"unresolved\":[]}'\n");
    without_data_ = run_within(cpu_hour(), HELPER_FAULT_BOUND_SECS);
    ASSERT_EQ(0u, without_data_.find(R"({"result":"success")")) << without_data_;
  }

  // A control-panel helper that answers the probe and "admins", and runs `user_info` for
  // "user-info-sys".
  void panel(const std::string& user_info) {
    sandbox().place_script(PANELINK_HELPER, record_pid() +
                                                "case \"$1\" in\n"
                                                "  panel-feature) echo true ;;\n"
                                                "  admins) echo '[]' ;;\n"
                                                "  user-info-sys)\n" +
                                                user_info + " ;;\nesac\n");
  }

  std::string without_data_;
};

TEST_F(HelperFaultEndToEnd, APanelHelperThatMisbehavesLeavesTheReportWithoutItsData) {
  const std::string cases[] = {
      "kill -SEGV $$",
      "echo '{\"users\": [garbage'",
      "printf '\\377\\376'",
      "exec cat /dev/zero",
      "exec cat /dev/zero >&2",
      "(trap '' TERM; exec sleep 60) &\n" + record_child() +
          "echo '{\"users\":[],\"unresolved\":[]}'",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    panel(body);
    EXPECT_EQ(without_data_, run_within(cpu_hour(), HELPER_FAULT_BOUND_SECS));
  }
}

TEST_F(FaultEndToEnd, AReguardUtilityThatMisbehavesIsAnError) {
  const std::string error_members =
      R"("mySqlRgd":"error","warning":"rgdctl error: %(output)s","context":{"output":""})";
  struct Case {
    std::string script;
    double bound_secs;
  };
  const Case cases[] = {
      {record_pid() + "kill -SEGV $$\n", HELPER_FAULT_BOUND_SECS},
      {record_pid() + "exec cat /dev/zero\n", HELPER_FAULT_BOUND_SECS},
      // One that hangs is left at its limit: the in-process run's test holds that at 1 s.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    sandbox().place_script("/usr/sbin/rgdctl", c.script);
    EXPECT_EQ(error_document("Invalid period: \\\"0m\\\"", error_members),
              run_within({"--period", "0m"}, c.bound_secs));
  }
  // Babble on its standard output alone, and a child left behind, still read as enabled.
  sandbox().place_script("/usr/sbin/rgdctl", record_pid() + "(exec sleep 60) &\n" + record_child() +
                                                 "echo 'garbage \\377'\n");
  EXPECT_EQ(error_document("Invalid period: \\\"0m\\\"", R"("mySqlRgd":"enabled")"),
            run_within({"--period", "0m"}, HELPER_FAULT_BOUND_SECS));
}

}  // namespace
}  // namespace kapstats_cli::testing_support
