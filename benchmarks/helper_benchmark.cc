// What a helper run costs: starting a process (the floor), a run through the helper runner, and
// a whole summary run of the real binary with fast helpers (probe, administrators and account
// data: three runs). Run: build/release/benchmarks/kapstats-benchmarks (as root for the last).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "demo_fixture.h"
#include "kapstats_plugins/helper_runner.h"
#include "sandbox.h"

extern char** environ;

namespace {

void BM_StartProcess(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_StartProcess)->Unit(benchmark::kMillisecond);

void BM_RunHelperBinary(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kapstats_plugins::run_helper_checked("/bin/true", {}, 30));
  }
}
BENCHMARK(BM_RunHelperBinary)->Unit(benchmark::kMillisecond);

void BM_RunHelperScript(benchmark::State& state) {
  const std::string path = std::filesystem::temp_directory_path() / "kapstats-bench-helper";
  std::ofstream(path) << "#!/bin/sh\necho true\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kapstats_plugins::run_helper_checked(path, {"panel-feature", "KAP"}, 30));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_RunHelperScript)->Unit(benchmark::kMillisecond);

// A summary of 300 accounts over one hour in the sandbox: set-up of the namespace included.
void BM_SummaryRun(benchmark::State& state) {
  using kapstats_cli::testing_support::Sandbox;
  if (std::optional<std::string> reason = Sandbox::unavailable_reason()) {
    state.SkipWithError(reason->c_str());
    return;
  }
  Sandbox sandbox;
  std::string failure;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60;
  if (!kapstats_cli::testing_support::install_demo(sandbox, now, failure)) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const std::vector<std::string> args = {"--json", "--period", "1h", "--show", "all"};
  for (auto _ : state) benchmark::DoNotOptimize(sandbox.run(args));
}
BENCHMARK(BM_SummaryRun)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
