// Load, end to end: twenty runs of the installed binary at once against one SQLite database
// while another process writes to it, in rollback-journal and in WAL mode; every run answers
// with a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixture_end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

constexpr int CONCURRENT_RUNS = 20;

class LoadEndToEnd : public FixtureEndToEnd {};

// Writes rows as a collector does, until told to stop: a short transaction, then a pause, still
// many times the rate of a collector, which samples every few seconds. (A writer that hardly
// pauses starves the readers of a rollback journal past their busy timeout, with any reader, all
// the more on a busy machine, whose commits take longer.)
class Collector {
 public:
  explicit Collector(const std::string& path) {
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = path;
    thread_ = std::thread([this, config] {
      kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
      if (!engine) return;
      for (std::int64_t t = FIXTURE_START + 20000; !stop_; ++t) {
        const std::string row = "(" + std::to_string(t) +
                                ", 71001, 'localhost', 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, "
                                "0, 1, 1, 0, 1, 1, 0)";
        if (engine->fetch_all({"BEGIN IMMEDIATE", {}}) &&
            engine->fetch_all(
                {"INSERT INTO kap_stats2_history (created, id, server_id, cpu, cpu_limit, "
                 "cpu_fault, mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, "
                 "lmemphy, memphy_fault, nproc, lnproc, nproc_fault, io, io_limit, io_fault, "
                 "iops, liops, iops_fault) VALUES " +
                     row,
                 {}}) &&
            engine->fetch_all({"COMMIT", {}})) {
          ++writes_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  ~Collector() {
    stop_ = true;
    thread_.join();
  }
  int writes() const { return writes_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> writes_{0};
  std::thread thread_;
};

TEST_F(LoadEndToEnd, TwentyRunsAtOnceWhileTheCollectorWrites) {
  for (const char* journal_mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal_mode);
    {
      kapstats_core::StatsConfig config;
      config.sqlite_db_path = database_path();
      kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
      ASSERT_TRUE(engine);
      ASSERT_TRUE(engine->fetch_all({std::string("PRAGMA journal_mode = ") + journal_mode, {}}));
    }
    Collector collector(database_path());
    std::vector<std::string> documents(CONCURRENT_RUNS);
    std::vector<std::thread> runs;
    for (int i = 0; i < CONCURRENT_RUNS; ++i) {
      runs.emplace_back([this, i, &documents] {
        const ProcessOutput output = sandbox().run(
            {"-j", "--from", "2024-05-01 12:00", "--to", "2024-05-01 15:00", "--show", "all"},
            Caller::Root, 0, {"TZ=UTC"});
        documents[static_cast<size_t>(i)] = output.exit_status == 0 ? output.out : output.err;
      });
    }
    for (std::thread& run : runs) run.join();
    for (const std::string& document : documents) {
      const nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
      ASSERT_FALSE(json.is_discarded()) << document;
      EXPECT_EQ("success", json.value("result", "")) << document;
      EXPECT_EQ(4u, json.value("users", nlohmann::json::array()).size()) << document;
    }
    EXPECT_GT(collector.writes(), 0);
  }
}

}  // namespace
}  // namespace kapstats_cli::testing_support
