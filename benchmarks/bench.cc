// kapstats-bench: the program against the reference statements, run side by side on one
// database (scripts/bench.sh fills the databases and calls it).
//
//   kapstats-bench cases --config CFG --accounts N --end T --label L [--days D] [--reps R]
//       For each case (summary of the last 1 h, 1 d and, with D >= 7, 7 d, with D >= 30, 30 d;
//       the detail of one busy account over the last day at 5 minutes; an empty window, whose
//       reference is the program's own statements, so that the row shows the program's fixed
//       costs, with the median difference next to the goal) prints one table row: the
//       program's median time, installed and run in the end-to-end sandbox with N accounts in its
//       password database; the median time of the reference statement of the same query run by
//       the database's own shell (sqlite3, mariadb, psql); the median of the pairwise ratios
//       program / reference with their lowest and highest; the goal of the case; and the
//       program's peak RSS.
//   kapstats-bench fleet --config FLEET --alone ALONE --accounts N --end T --label L [--reps R]
//                        [--case NAME]... [--cold COMMAND]
//       The same summary cases, the program only: on a database holding many servers' histories
//       against one holding this server's alone (ratio fleet / alone). With --cold, COMMAND
//       runs before every timed run, which then has no warm-up.
//   kapstats-bench explain --config CFG --end T [--days D] [--accounts N]
//       Prints the program's statements (as a -vv run records them) and the reference statement
//       of each case, ready for the database's shell (to read their plans).
//   kapstats-bench run --config CFG --accounts N -- ARGS...
//       Runs the program once with ARGS in the sandbox, passing on its output and status.
//   kapstats-bench trace --config CFG --accounts N -- ARGS...
//       Runs the program once with -vv and ARGS in the sandbox after a warm-up run, and prints its
//       diagnostics (the time of each connection, statement and helper) and its wall time: where
//       a run's milliseconds go.
//   kapstats-bench writer --config CFG --accounts N --end T --label L [--runs R]
//       The program's summary of the last day, run R times (default 200) while a writer commits
//       one sample of the server (id 0) and one of a new account in the same transaction, every
//       few milliseconds, into the raw part of the window. Each state k of the history gives the
//       account one CPU average (k samples of its value over the server's count plus k); a
//       document that reads the sums of one state and the count of another gives none of them.
//       Prints one row: the journal mode, the runs, those whose summary was read by several
//       connections at once, the documents that match no state (mixed), and how many states
//       the documents saw. A SQLite history is copied and put in the journal mode of --journal
//       (wal, where a writer commits beside a reader, or delete, where a writer waits for the
//       readers' locks) first; the rows written are deleted afterwards.
//   kapstats-bench formats --config CFG --accounts N --end T --label L [--days D] [--reps R]
//       One busy account's series over the last D days (30 by default) without --time-unit, in
//       each format for people, against the JSON detail of the same window and unit (--time-unit
//       dyn): one row per format, the format's median time, the JSON's, the median of the
//       pairwise ratios format / JSON with their lowest and highest, the goal (1.2) and the
//       format's peak RSS.
//   kapstats-bench people --config CFG --accounts N --end T --label L [--days D] [--reps R]
//       The summary of the last D days (at most 7) in table, CSV, SVG and OpenMetrics, which read
//       each account's peaks and values per period besides the summary's statement, against the
//       JSON summary of the same window (goal 1.3); and one busy account's last 6 hours at 5m
//       against the same window at 1h in CSV (goal 2), the case saying whether the 5m rows came
//       from the raw minutes or from hourly rows (no index on id and a window past 2 hours); and
//       the summary of the history's second half with --compare (against its first half) in
//       JSON, CSV and the table, against the same summary of one window (goal 2.2).
//   kapstats-bench readers --config CFG --accounts N --end T --label L [--days D] [--reps R]
//                          [--readers K]
//       The JSON summaries of the last 15 minutes, hour and day and, as D allows, 7 and 30 days,
//       read with K connections (ORVANE_STATISTICS_READERS, default 4) against one: per case the
//       medians, the median of the pairwise ratios of the wall time and of the CPU time (user
//       plus system, goal 1.3) with their lowest and highest, both peak RSS, and whether the
//       documents are the same.
//   kapstats-bench measure REPS [--stdin FILE] -- PROGRAM ARGS...
//       Runs PROGRAM once to warm up, then REPS times, its output thrown away; prints the median
//       wall time in milliseconds and the largest peak RSS in KiB.
//
// Needs root (the sandbox). The two sides of a row are measured in R pairs, alternated (A then B,
// then B then A), each run after a warm-up run of its own, so that a machine that speeds up or
// slows down during the measurement weighs on both sides alike. With KAPSTATS_BENCH_CPU=N every
// timed command is pinned to CPU N.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/host.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/config.h"
#include "kapstats_core/database_location.h"
#include "kapstats_db/history_query.h"
#include "kapstats_people/columns.h"
#include "reference_statements.h"
#include "sample_data.h"
#include "sandbox.h"

namespace {

using kapstats_cli::testing_support::ProcessOutput;
using kapstats_cli::testing_support::Sandbox;
using kapstats_core::Dialect;

// The busy account whose detail report is measured (every tenth account is busy).
constexpr std::int64_t DETAIL_UID = kapstats_sample_data::FIRST_UID;

struct Measurement {
  double median_ms = 0;
  long peak_rss_kib = 0;
  double cpu_ms = 0;  // user plus system time of the median run
};

// One run of argv with stdout and stderr to /dev/null and stdin from `stdin_path` (or
// /dev/null): its wall time in milliseconds and its peak RSS; false when it did not exit with 0.
bool run_once(const std::vector<std::string>& argv, const std::string& stdin_path, double& ms,
              long& rss_kib, double& cpu_ms) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int in = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (const char* cpu = std::getenv("KAPSTATS_BENCH_CPU")) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(std::atoi(cpu), &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rss_kib = usage.ru_maxrss;
  const auto millis = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000;
  };
  cpu_ms = millis(usage.ru_utime) + millis(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int measure_command(int reps, const std::string& stdin_path, const std::vector<std::string>& argv,
                    bool cold) {
  std::vector<std::pair<double, double>> times;  // wall and CPU milliseconds
  long peak = 0;
  for (int i = cold ? 1 : 0; i <= reps; ++i) {
    double ms = 0;
    long rss = 0;
    double cpu = 0;
    if (!run_once(argv, stdin_path, ms, rss, cpu)) {
      std::fprintf(stderr, "kapstats-bench: %s failed\n", argv.front().c_str());
      return 1;
    }
    if (i == 0) continue;  // the warm-up
    times.emplace_back(ms, cpu);
    peak = std::max(peak, rss);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.3f %ld %.3f\n", times[times.size() / 2].first, peak,
              times[times.size() / 2].second);
  return 0;
}

Measurement parse_measurement(const ProcessOutput& output, const std::string& what) {
  Measurement m;
  std::istringstream fields(output.out);
  if (output.exit_status != 0 || !(fields >> m.median_ms >> m.peak_rss_kib >> m.cpu_ms)) {
    throw std::runtime_error(what + " could not be measured: " + output.err);
  }
  return m;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "YYYY-MM-DD HH:MM" of `t` in UTC (the runs get TZ=UTC).
std::string utc_minute(std::int64_t t) {
  const std::time_t seconds = static_cast<std::time_t>(t);
  std::tm fields{};
  ::gmtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
  return text;
}

struct Case {
  std::string name;
  std::vector<std::string> args;  // the program's options
  // The reference runs the program's own statements (its fixed costs against the shell's),
  // not the reference statement.
  bool own_statements = false;
};

std::vector<Case> cases(std::int64_t end, int days) {
  const auto window = [end](std::int64_t seconds) {
    return std::vector<std::string>{"--from", utc_minute(end - seconds), "--to", utc_minute(end)};
  };
  const auto summary = [&window](std::int64_t seconds) {
    std::vector<std::string> args = {"--json", "--show", "all", "--limit", "0"};
    for (const std::string& arg : window(seconds)) args.push_back(arg);
    return args;
  };
  std::vector<Case> list = {{"summary 1h", summary(3600)}, {"summary 1d", summary(86400)}};
  if (days >= 7) list.push_back({"summary 7d", summary(7 * 86400)});
  if (days >= 30) list.push_back({"summary 30d", summary(30 * 86400)});
  std::vector<std::string> detail = {
      "--json", "--show", "all", "--id", std::to_string(DETAIL_UID), "--time-unit", "5m"};
  for (const std::string& arg : window(86400)) detail.push_back(arg);
  list.push_back({"detail 1d@5m", detail});
  // An hour long before the history: every statement finds nothing.
  std::vector<std::string> empty = {"--json",
                                    "--show",
                                    "all",
                                    "--limit",
                                    "0",
                                    "--from",
                                    utc_minute(end - 400 * 86400 - 3600),
                                    "--to",
                                    utc_minute(end - 400 * 86400)};
  list.push_back({"empty window", empty, true});
  return list;
}

// A quoted SQL literal of `text`.
std::string literal(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// The statement with its arguments written in, for a database shell. The arguments are this
// program's own (server ids), never outside input.
std::string inline_arguments(Dialect dialect, const kapstats_db::SqlStatement& statement) {
  std::string text = statement.text;
  if (dialect == Dialect::Postgres) {
    for (std::size_t n = statement.args.size(); n >= 1; --n) {
      const std::string placeholder = "$" + std::to_string(n);
      for (std::size_t at = text.find(placeholder); at != std::string::npos;
           at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), literal(statement.args[n - 1]));
      }
    }
    return text;
  }
  std::string result;
  std::size_t next = 0;
  for (char c : text) {
    if (c == '?' && next < statement.args.size()) {
      result += literal(statement.args[next++]);
    } else {
      result += c;
    }
  }
  return result;
}

// The query the program makes of `args`, and the hourly table's coverage of its window.
struct CaseQuery {
  kapstats_db::HistoryQuery query;
  std::optional<kapstats_db::HourlyRange> range;
  std::optional<kapstats_db::DbEngine> engine;  // open on the case's database
};

CaseQuery case_query(const kapstats_core::StatsConfig& config, const std::vector<std::string>& args,
                     std::int64_t end) {
  std::vector<std::string> full = {"orvane-statistics"};
  full.insert(full.end(), args.begin(), args.end());
  auto cli = kapstats_cli::parse_cli_args(full);
  const kapstats_cli::Cli* parsed = std::get_if<kapstats_cli::Cli>(&cli);
  if (parsed == nullptr) throw std::runtime_error("the case's options do not parse");
  auto options = kapstats_cli::parse_run_options(*parsed);
  if (!options) throw std::runtime_error(options.error().message);
  kapstats_cli::PlanContext context;
  context.now = end;
  context.caller = kapstats_core::Caller{0, std::string("0 0 4294967295\n")};
  const kapstats_core::InMemoryAccounts accounts;
  auto plan = kapstats_cli::plan_run(*parsed, *options, config, context, accounts);
  if (!plan || !std::holds_alternative<kapstats_cli::RunPlan>(*plan)) {
    throw std::runtime_error("the case has no plan");
  }
  CaseQuery result{kapstats_cli::history_query(std::get<kapstats_cli::RunPlan>(*plan)), {}, {}};
  auto engine = kapstats_db::DbEngine::open(config);
  if (!engine) throw std::runtime_error(engine.error().message());
  result.engine.emplace(std::move(*engine));
  auto range = kapstats_db::query_hourly_range(*result.engine, result.query);
  if (!range) throw std::runtime_error(range.error().message());
  // As the program reads it: the raw rows around the covered range in a branch each where that
  // pays (the reference statements have one form only).
  result.range = *range;
  return result;
}

// The session settings of the program's connections that bear on reading speed, so that the
// ratio compares statements and program, not settings.
std::string session_settings(const kapstats_core::StatsConfig& config) {
  if (config.db_type == Dialect::MySql) return "SET SESSION div_precision_increment = 30;\n";
  if (config.db_type == Dialect::Sqlite) {
    return "PRAGMA cache_size = -16000;\nPRAGMA temp_store = MEMORY;\n";
  }
  return "";
}

// The reference statement of the query the program makes of `args`, as a shell script.
std::string reference_script(const kapstats_core::StatsConfig& config,
                             const std::vector<std::string>& args, std::int64_t end) {
  const CaseQuery c = case_query(config, args, end);
  const kapstats_db::SqlStatement statement =
      c.query.detail_id
          ? kapstats_db::reference_detail_statement(config.db_type, c.query, c.range)
          : kapstats_db::reference_summary_statement(config.db_type, c.query, c.range);
  return session_settings(config) + inline_arguments(config.db_type, statement) + ";\n";
}

// The statements the program runs for `args` (transaction control included), as its -vv run in
// the sandbox records them, with the server id written in: a script for the database's shell.
std::string program_script(Sandbox& sandbox, const kapstats_core::StatsConfig& config,
                           const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kapstats_cli::testing_support::INSTALLED_BINARY, "-vv"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessOutput output = sandbox.run_command(argv, {"TZ=UTC"});
  const std::string marker = "kapstats_db::engine: SQL: ";
  std::istringstream lines(output.err);
  std::string script;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    kapstats_db::SqlStatement statement{line.substr(at + marker.size()), {}};
    // The server ids that explain an empty report are read under -v only.
    if (statement.text.rfind("SELECT DISTINCT server_id ", 0) == 0) continue;
    // Every placeholder of the program's statements is the server id.
    const std::size_t placeholders =
        static_cast<std::size_t>(std::count(statement.text.begin(), statement.text.end(), '?')) +
        static_cast<std::size_t>(std::count(statement.text.begin(), statement.text.end(), '$'));
    statement.args.assign(placeholders, config.server_id);
    script += inline_arguments(config.db_type, statement) + ";\n";
  }
  if (script.empty()) throw std::runtime_error("the program ran no statement: " + output.err);
  return session_settings(config) + script;
}

// The database's own shell on the configured database, reading a script from stdin; and the
// environment it takes the password from.
std::vector<std::string> shell_command(const kapstats_core::StatsConfig& config,
                                       std::vector<std::string>& env) {
  if (config.db_type == Dialect::Sqlite) return {"/usr/bin/sqlite3", config.sqlite_db_path};
  const kapstats_core::DatabaseAddress address = kapstats_core::database_address(config);
  if (config.db_type == Dialect::MySql) {
    env.push_back("MYSQL_PWD=" + address.password);
    return {"/usr/bin/mariadb", "--protocol=TCP", "-h", address.host, "-P", address.port, "-u",
            address.user,       address.database};
  }
  env.push_back("PGPASSWORD=" + address.password);
  return {"/usr/bin/psql", "-X", "-q",         "-h", address.host,    "-p",
          address.port,    "-U", address.user, "-d", address.database};
}

// A sandbox with the configuration and `accounts` accounts installed.
void prepare(Sandbox& sandbox, const std::string& config_text, int accounts) {
  sandbox.place_file(kapstats_core::CONFIG_PATH, config_text);
  std::vector<std::pair<std::string, uid_t>> list;
  for (int k = 0; k < accounts; ++k) {
    const uid_t uid = static_cast<uid_t>(kapstats_sample_data::FIRST_UID + k);
    list.emplace_back("user" + std::to_string(uid), uid);
  }
  sandbox.add_accounts(list);
}

// The environment of every timed command.
std::vector<std::string> timing_env() {
  std::vector<std::string> env = {"TZ=UTC"};
  if (const char* readers = std::getenv(kapstats_cli::READERS_VARIABLE)) {
    env.push_back(std::string(kapstats_cli::READERS_VARIABLE) + "=" + readers);
  }
  if (const char* cpu = std::getenv("KAPSTATS_BENCH_CPU")) {
    env.push_back(std::string("KAPSTATS_BENCH_CPU=") + cpu);
  }
  return env;
}

// The program's document for `args`, after a check that it is a success, its timestamp (the time
// of the run) read as 0.
std::string checked_output(Sandbox& sandbox, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {"TZ=UTC"}) {
  std::vector<std::string> once = {kapstats_cli::testing_support::INSTALLED_BINARY};
  once.insert(once.end(), args.begin(), args.end());
  const ProcessOutput check = sandbox.run_command(once, env);
  if (check.out.rfind("{\"result\":\"success\"", 0) != 0) {
    throw std::runtime_error("the program did not succeed: " + check.out.substr(0, 300) +
                             check.err);
  }
  return std::regex_replace(check.out, std::regex("\"timestamp\":[0-9]+"), "\"timestamp\":0");
}

// One timed run of the program for `args`, after a warm-up run; or, `cold`, the first run.
Measurement measure_program(Sandbox& sandbox, const std::vector<std::string>& args,
                            bool cold = false, const std::vector<std::string>& env = timing_env()) {
  std::vector<std::string> argv = {self_path(), "measure", "1"};
  if (cold) argv.push_back("--cold");
  argv.push_back("--");
  argv.push_back(kapstats_cli::testing_support::INSTALLED_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_measurement(sandbox.run_command(argv, env), "the program");
}

// One timed run of the reference script at `script_path`, after a warm-up run.
Measurement measure_reference(const kapstats_core::StatsConfig& config,
                              const std::string& script_path) {
  std::vector<std::string> env = timing_env();
  std::vector<std::string> argv = {self_path(), "measure", "1", "--stdin", script_path, "--"};
  for (const std::string& arg : shell_command(config, env)) argv.push_back(arg);
  return parse_measurement(kapstats_cli::testing_support::run_process(argv, env), "the reference");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Two commands measured side by side: the medians of each side and of the pairwise ratios a / b,
// with the lowest and highest ratio.
struct Paired {
  double a_ms = 0;
  double b_ms = 0;
  double ratio = 0;
  double lowest = 0;
  double highest = 0;
  double difference_ms = 0;  // the median of the pairwise differences a - b
  long a_peak_rss_kib = 0;
};

// `reps` pairs of one run of `a` and one of `b`, the order alternated from pair to pair.
Paired alternate(int reps, const std::function<Measurement()>& a,
                 const std::function<Measurement()>& b) {
  std::vector<double> as;
  std::vector<double> bs;
  std::vector<double> ratios;
  std::vector<double> differences;
  Paired paired;
  for (int i = 0; i < reps; ++i) {
    Measurement first;
    Measurement second;
    if (i % 2 == 0) {
      first = a();
      second = b();
    } else {
      second = b();
      first = a();
    }
    as.push_back(first.median_ms);
    bs.push_back(second.median_ms);
    ratios.push_back(first.median_ms / second.median_ms);
    differences.push_back(first.median_ms - second.median_ms);
    paired.a_peak_rss_kib = std::max(paired.a_peak_rss_kib, first.peak_rss_kib);
  }
  paired.a_ms = median(as);
  paired.b_ms = median(bs);
  paired.ratio = median(ratios);
  paired.difference_ms = median(differences);
  paired.lowest = *std::min_element(ratios.begin(), ratios.end());
  paired.highest = *std::max_element(ratios.begin(), ratios.end());
  return paired;
}

// The goal of a case, as program / reference: with the collector's (server_id, created) index,
// SQLite's long summaries at most 0.06 (0.08 for a week of a file that holds a month) and its
// hour at most 0.45, its detail at most 0.15, the servers' hour a little faster; never slower
// anywhere; an empty window within 2 ms of the shell running the same statements.
std::string goal(const std::string& label, const std::string& name) {
  if (name == "empty window") return "<= +2.0 ms";
  if (label.find("server-created") == std::string::npos) return "<= 1.00";
  const bool sqlite = label.rfind("SQLite", 0) == 0;
  if (name == "summary 1h") return sqlite ? "<= 0.45" : "<= 0.95";
  if (!sqlite) return "<= 1.00";
  const bool own_week = name == "summary 7d" && label.find(", 7 d") != std::string::npos;
  if (own_week || name == "summary 30d") return "<= 0.06";
  if (name == "summary 7d") return "<= 0.08";
  if (name == "detail 1d@5m") return "<= 0.15";
  return "<= 1.00";
}

// One table row: the label, the case, both medians, the ratio's median and spread, the goal and
// a peak RSS.
void print_row(const std::string& label, const std::string& name, const Paired& paired,
               const std::string& goal_text) {
  std::printf("| %s | %s | %.1f ms | %.1f ms | %.2f (%.2f-%.2f) | %s | %.1f MiB |\n", label.c_str(),
              name.c_str(), paired.a_ms, paired.b_ms, paired.ratio, paired.lowest, paired.highest,
              goal_text.c_str(), static_cast<double>(paired.a_peak_rss_kib) / 1024);
  std::fflush(stdout);
}

kapstats_core::StatsConfig load(const std::string& path) {
  auto config = kapstats_core::load_config_from(path);
  if (!config) throw std::runtime_error(config.error().message());
  return *config;
}

int run_cases(const std::string& config_path, int accounts, std::int64_t end, int days,
              const std::string& label, int reps) {
  const kapstats_core::StatsConfig config = load(config_path);
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  const std::string script_path = (std::filesystem::path(config_path).parent_path() /
                                   ("kapstats-bench-" + std::to_string(::getpid()) + ".sql"))
                                      .string();
  for (const Case& c : cases(end, days)) {
    checked_output(sandbox, c.args);
    std::ofstream(script_path) << (c.own_statements ? program_script(sandbox, config, c.args)
                                                    : reference_script(config, c.args, end));
    const Paired paired = alternate(
        reps, [&] { return measure_program(sandbox, c.args); },
        [&] { return measure_reference(config, script_path); });
    std::string goal_text = goal(label, c.name);
    if (c.own_statements) {
      char difference[64];
      std::snprintf(difference, sizeof difference, " (program - shell: %+.1f ms)",
                    paired.difference_ms);
      goal_text += difference;
    }
    print_row(label, c.name, paired, goal_text);
  }
  std::filesystem::remove(script_path);
  return 0;
}

int run_formats(const std::string& config_path, int accounts, std::int64_t end, int days,
                const std::string& label, int reps) {
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  std::vector<std::string> window = {"--id",   std::to_string(DETAIL_UID),
                                     "--from", utc_minute(end - days * 86400),
                                     "--to",   utc_minute(end),
                                     "--show", "cpu,ep,pmem,io"};
  std::vector<std::string> json = {"--json", "--time-unit", "dyn"};
  json.insert(json.end(), window.begin(), window.end());
  checked_output(sandbox, json);
  for (const char* format : {"table", "csv", "tsv", "svg", "openmetrics"}) {
    std::vector<std::string> people = {"--format", format};
    people.insert(people.end(), window.begin(), window.end());
    const Paired paired = alternate(
        reps, [&] { return measure_program(sandbox, people); },
        [&] { return measure_program(sandbox, json); });
    print_row(label, std::string("detail ") + std::to_string(days) + "d, " + format + " / json",
              paired, "<= 1.20");
  }
  return 0;
}

// One run of the program in a format for people; its output, which must come with status 0.
std::string people_output(Sandbox& sandbox, const std::vector<std::string>& args) {
  std::vector<std::string> once = {kapstats_cli::testing_support::INSTALLED_BINARY};
  once.insert(once.end(), args.begin(), args.end());
  const ProcessOutput check = sandbox.run_command(once, {"TZ=UTC"});
  if (check.exit_status != 0 || check.out.empty()) {
    throw std::runtime_error("the program did not succeed: " + check.err.substr(0, 300));
  }
  return check.out;
}

// The summaries for people, which read each account's peaks and its values per day (per hour
// for a window of a day) besides the summary's own statement, against the JSON summary of the
// same window, which reads that statement alone; and a 6-hour detail at 5m against the same
// window at 1h, its case naming what the 5m rows were read from (the raw minutes, or hourly
// rows where no index finds the account's minutes).
int run_people(const std::string& config_path, int accounts, std::int64_t end, int days,
               const std::string& label, int reps) {
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  const int window_days = std::min(days, 7);
  // The formats' default columns, which the JSON document shows only when asked.
  const std::vector<std::string> window = {"--from", utc_minute(end - window_days * 86400),
                                           "--to",   utc_minute(end),
                                           "--show", "cpu,ep,pmem,io"};
  std::vector<std::string> json = {"--json"};
  json.insert(json.end(), window.begin(), window.end());
  checked_output(sandbox, json);
  for (const char* format : {"table", "csv", "svg", "openmetrics"}) {
    std::vector<std::string> people = {"--format", format};
    people.insert(people.end(), window.begin(), window.end());
    people_output(sandbox, people);
    const Paired paired = alternate(
        reps, [&] { return measure_program(sandbox, people); },
        [&] { return measure_program(sandbox, json); });
    print_row(label,
              "summary " + std::to_string(window_days) + "d with peaks and periods, " + format +
                  " / json",
              paired, "<= 1.30");
  }
  // A comparison against the one-window report: half the history set against the half before.
  const std::int64_t half = static_cast<std::int64_t>(days) * 86400 / 2;
  const std::vector<std::string> halves = {
      "--from", utc_minute(end - half), "--to", utc_minute(end), "--show", "cpu,ep,pmem,io"};
  for (const char* format : {"json", "csv", "table"}) {
    std::vector<std::string> one = std::string(format) == "json"
                                       ? std::vector<std::string>{"--json"}
                                       : std::vector<std::string>{"--format", format};
    one.insert(one.end(), halves.begin(), halves.end());
    std::vector<std::string> both = one;
    both.push_back("--compare");
    if (std::string(format) == "json") {
      checked_output(sandbox, both);
    } else {
      people_output(sandbox, both);
    }
    const Paired paired = alternate(
        reps, [&] { return measure_program(sandbox, both); },
        [&] { return measure_program(sandbox, one); });
    print_row(
        label,
        "summary " + kapstats_people::period_text(half) + " --compare, " + format + " / one window",
        paired, "<= 2.20");
  }
  const auto detail = [&](const char* unit) {
    return std::vector<std::string>{"--format",    "csv",
                                    "--id",        std::to_string(DETAIL_UID),
                                    "--from",      utc_minute(end - 6 * 3600),
                                    "--to",        utc_minute(end),
                                    "--time-unit", unit};
  };
  const std::vector<std::string> minutes = detail("5m");
  const std::vector<std::string> hours = detail("1h");
  const std::string rows = people_output(sandbox, minutes);
  const bool raw =
      rows.find(",hourly,") == std::string::npos && rows.find(",mixed,") == std::string::npos;
  const Paired paired = alternate(
      reps, [&] { return measure_program(sandbox, minutes); },
      [&] { return measure_program(sandbox, hours); });
  print_row(label,
            std::string("detail 6h, csv 5m (") + (raw ? "raw minutes" : "hourly rows") + ") / 1h",
            paired, "<= 2.00");
  return 0;
}

// The JSON summaries of the last 15 minutes, 1 hour, 1 day and, as the history allows, 7 and 30
// days (every account, every column) read with `readers` connections against one
// (ORVANE_STATISTICS_READERS): per case the wall times and their ratio, the ratio of the CPU time
// (user plus system, goal 1.3), the peak RSS of both sides, and whether the two documents are the
// same. Below the break-even of rows a run reads with one connection whatever the setting, and
// both sides are the same run.
int run_readers(const std::string& config_path, int accounts, std::int64_t end, int days,
                const std::string& label, int reps, int readers) {
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  const auto env_of = [](int count) {
    std::vector<std::string> env = timing_env();
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string& item) {
                               return item.rfind(kapstats_cli::READERS_VARIABLE, 0) == 0;
                             }),
              env.end());
    env.push_back(std::string(kapstats_cli::READERS_VARIABLE) + "=" + std::to_string(count));
    return env;
  };
  const std::vector<std::string> shared = env_of(readers);
  const std::vector<std::string> alone = env_of(1);
  std::vector<std::pair<std::string, std::int64_t>> windows = {
      {"15m", 900}, {"1h", 3600}, {"1d", 86400}};
  if (days >= 7) windows.emplace_back("7d", 7 * 86400);
  if (days >= 30) windows.emplace_back("30d", 30 * 86400);
  for (const auto& [name, seconds] : windows) {
    const std::vector<std::string> args = {
        "--json", "--show",       "all", "--limit", "0", "--from", utc_minute(end - seconds),
        "--to",   utc_minute(end)};
    const bool same = checked_output(sandbox, args, shared) == checked_output(sandbox, args, alone);
    std::vector<double> shared_cpu;
    std::vector<double> alone_cpu;
    long alone_rss = 0;
    const Paired paired = alternate(
        reps,
        [&] {
          const Measurement m = measure_program(sandbox, args, false, shared);
          shared_cpu.push_back(m.cpu_ms);
          return m;
        },
        [&] {
          const Measurement m = measure_program(sandbox, args, false, alone);
          alone_cpu.push_back(m.cpu_ms);
          alone_rss = std::max(alone_rss, m.peak_rss_kib);
          return m;
        });
    std::vector<double> cpu_ratios;
    for (std::size_t i = 0; i < shared_cpu.size(); ++i) {
      cpu_ratios.push_back(shared_cpu[i] / alone_cpu[i]);
    }
    const double cpu = median(cpu_ratios);
    std::printf(
        "| %s | summary %s | %.1f ms | %.1f ms | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | <= 1.30 | "
        "%.1f MiB | %.1f MiB | %s |\n",
        label.c_str(), name.c_str(), paired.a_ms, paired.b_ms, paired.ratio, paired.lowest,
        paired.highest, cpu, *std::min_element(cpu_ratios.begin(), cpu_ratios.end()),
        *std::max_element(cpu_ratios.begin(), cpu_ratios.end()),
        static_cast<double>(paired.a_peak_rss_kib) / 1024, static_cast<double>(alone_rss) / 1024,
        same ? "yes" : "NO");
    std::fflush(stdout);
  }
  return 0;
}

int explain_cases(const std::string& config_path, int accounts, std::int64_t end, int days) {
  const kapstats_core::StatsConfig config = load(config_path);
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  for (const Case& c : cases(end, days)) {
    std::printf("-- %s: the program\n%s-- %s: the reference\n%s\n", c.name.c_str(),
                program_script(sandbox, config, c.args).c_str(), c.name.c_str(),
                c.own_statements ? "(the program's statements)\n"
                                 : reference_script(config, c.args, end).c_str());
  }
  return 0;
}

// The fleet's database against the server's own, case by case (those named in `only`, or all).
// With a `cold_command`, it runs before every timed run (say, a restart of the database server
// and the eviction of its files from the page cache), and the run has no warm-up.
int run_fleet(const std::string& fleet_path, const std::string& alone_path, int accounts,
              std::int64_t end, const std::string& label, int reps,
              const std::vector<std::string>& only, const std::string& cold_command) {
  Sandbox fleet;
  prepare(fleet, read_file(fleet_path), accounts);
  Sandbox alone;
  prepare(alone, read_file(alone_path), accounts);
  const bool cold = !cold_command.empty();
  const auto measure = [&](Sandbox& sandbox, const std::vector<std::string>& args) {
    if (cold) {
      const ProcessOutput made_cold =
          kapstats_cli::testing_support::run_process({"/bin/sh", "-c", cold_command}, {});
      if (made_cold.exit_status != 0) {
        throw std::runtime_error("the cold command failed: " + made_cold.err);
      }
    }
    return measure_program(sandbox, args, cold);
  };
  for (const Case& c : cases(end, 1)) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    if (checked_output(fleet, c.args) != checked_output(alone, c.args)) {
      throw std::runtime_error(c.name + ": the fleet's report differs from the server's own");
    }
    const Paired paired = alternate(
        reps, [&] { return measure(fleet, c.args); }, [&] { return measure(alone, c.args); });
    print_row(label, c.name + (cold ? ", cold" : ", warm"), paired, "<= 1.00");
  }
  return 0;
}

// One run of the program in the sandbox: its standard output and error passed on, its status.
int run_program(const std::string& config_path, int accounts,
                const std::vector<std::string>& args) {
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  std::vector<std::string> argv = {kapstats_cli::testing_support::INSTALLED_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessOutput output = sandbox.run_command(argv, timing_env());
  std::fputs(output.out.c_str(), stdout);
  std::fputs(output.err.c_str(), stderr);
  return output.exit_status;
}

int trace_run(const std::string& config_path, int accounts, const std::vector<std::string>& args) {
  Sandbox sandbox;
  prepare(sandbox, read_file(config_path), accounts);
  std::vector<std::string> argv = {kapstats_cli::testing_support::INSTALLED_BINARY, "-vv"};
  argv.insert(argv.end(), args.begin(), args.end());
  sandbox.run_command(argv, timing_env());  // the warm-up
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutput output = sandbox.run_command(argv, timing_env());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::fputs(output.err.c_str(), stdout);
  std::printf("wall time %.1f ms (the sandbox's start included), %zu bytes of output\n", ms,
              output.out.size());
  return output.exit_status;
}

// The account the writer adds samples to: none of the history's.
constexpr std::int64_t WRITER_ACCOUNT = 990001;
// Its CPU value in every sample it gets, in stored units: large, so that neighbouring states'
// averages, and the mixes of two states, lie far apart at the report's three decimals.
constexpr std::int64_t WRITER_CPU = 10000000;

// The I/O-operations fault count of the writer's rows, which marks them for their removal (a
// server-wide row's values are never read).
constexpr std::int64_t WRITER_MARK = 987654;

std::string writer_row(std::int64_t created, std::int64_t id, std::int64_t cpu,
                       const std::string& server_id) {
  return "(" + std::to_string(created) + ", " + std::to_string(id) + ", " + literal(server_id) +
         ", " + std::to_string(cpu) +
         ", 100, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, " +
         std::to_string(WRITER_MARK) + ")";
}

int run_writer(const std::string& config_path, int accounts, std::int64_t end,
               const std::string& label, int runs, const std::string& journal) {
  kapstats_core::StatsConfig config = load(config_path);
  std::string config_text = read_file(config_path);
  std::string copy;
  if (config.db_type == Dialect::Sqlite) {
    copy = config.sqlite_db_path + ".writer";
    std::filesystem::copy_file(config.sqlite_db_path, copy,
                               std::filesystem::copy_options::overwrite_existing);
    config.sqlite_db_path = copy;
    config_text = "db_type = sqlite\ndb_path = " + copy + "\n";
  }
  auto opened = kapstats_db::DbEngine::open(config);
  if (!opened) throw std::runtime_error(opened.error().message());
  kapstats_db::DbEngine writer = std::move(*opened);
  const auto run = [&writer](const std::string& text) {
    auto rows = writer.fetch_all({text, {}});
    if (!rows) throw std::runtime_error(rows.error().message() + ": " + text);
    return *rows;
  };
  if (config.db_type == Dialect::Sqlite) run("PRAGMA journal_mode = " + journal);
  const std::int64_t from = end - 86400;
  const std::string window = " AND server_id = " + literal(config.server_id) +
                             " AND created >= " + std::to_string(from) + " AND created < " +
                             std::to_string(end);
  const std::string written_rows =
      "DELETE FROM kap_stats2_history WHERE iops_fault = " + std::to_string(WRITER_MARK) +
      " AND id IN (0, " + std::to_string(WRITER_ACCOUNT) + ")";
  run(written_rows);
  const std::int64_t base_count =
      std::stoll(run("SELECT COUNT(*) FROM kap_stats2_history WHERE id = 0" + window)
                     .front()
                     .columns[0]
                     .second);
  // The rows go into the window's last half hour, which is read raw (after the covered range).
  const std::string insert =
      "INSERT INTO kap_stats2_history (created, id, server_id, cpu, cpu_limit, cpu_fault, mep, "
      "mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, lmemphy, memphy_fault, nproc, "
      "lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, iops_fault) VALUES ";
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> commits{0};
  std::atomic<bool> failed{false};
  std::string failure;  // written before `failed` is set, read after the writer has ended
  std::thread writing([&] {
    try {
      for (std::int64_t k = 1; !stop; ++k) {
        const std::int64_t created = end - 1800 + k % 1700;
        run(insert + writer_row(created, 0, 0, config.server_id) + ", " +
            writer_row(created, WRITER_ACCOUNT, WRITER_CPU, config.server_id));
        commits = k;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    } catch (const std::exception& error) {
      failure = error.what();
      failed = true;
    }
  });
  Sandbox sandbox;
  prepare(sandbox, config_text, accounts);
  std::vector<std::string> argv = {kapstats_cli::testing_support::INSTALLED_BINARY,
                                   "-v",
                                   "--json",
                                   "--show",
                                   "cpu",
                                   "--limit",
                                   "0",
                                   "--from",
                                   utc_minute(from),
                                   "--to",
                                   utc_minute(end)};
  int mixed = 0;
  int shared = 0;  // runs whose summary was read by several connections
  std::vector<std::int64_t> states;
  // A failed run ends the writer before it is said.
  struct EndWriter {
    std::atomic<bool>& stop;
    std::thread& writing;
    ~EndWriter() {
      stop = true;
      if (writing.joinable()) writing.join();
    }
  } end_writer{stop, writing};
  for (int i = 0; i < runs && !failed; ++i) {
    const ProcessOutput output = sandbox.run_command(argv, timing_env());
    if (output.err.find("connections, from one state of the file") != std::string::npos) ++shared;
    const std::int64_t written = commits;  // the run read one of the states up to this one
    const nlohmann::json document = nlohmann::json::parse(output.out, nullptr, false);
    if (document.is_discarded() || document.value("result", "") != "success") {
      throw std::runtime_error(
          "the program did not succeed: " + output.out.substr(0, 300) +
          output.err.substr(output.err.size() > 600 ? output.err.size() - 600 : 0));
    }
    double average = 0;  // the account's CPU average; 0 while it has no sample
    for (const nlohmann::json& user : document["users"]) {
      if (user.value("id", std::int64_t{0}) == WRITER_ACCOUNT) {
        average = user["usage"]["cpu"]["kap"].get<double>();
      }
    }
    std::optional<std::int64_t> state;
    for (std::int64_t k = 0; k <= written && !state; ++k) {
      const double expected = std::round(static_cast<double>(k * WRITER_CPU) /
                                         static_cast<double>(base_count + k) / 100 * 1000) /
                              1000;
      if (std::abs(expected - average) < 0.0005) state = k;
    }
    if (!state) {
      ++mixed;
    } else if (std::find(states.begin(), states.end(), *state) == states.end()) {
      states.push_back(*state);
    }
  }
  stop = true;
  writing.join();
  if (!failure.empty()) throw std::runtime_error("the writer failed: " + failure);
  run(written_rows);
  if (!copy.empty()) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy + suffix);
  }
  const std::string mode = config.db_type == Dialect::Sqlite ? journal : std::string("-");
  std::printf("| %s | %s | %d | %d | %d | %zu | %lld |\n", label.c_str(), mode.c_str(), runs,
              shared, mixed, states.size(), static_cast<long long>(commits.load()));
  std::fflush(stdout);
  return mixed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The program against the reference statements", "kapstats-bench"};
  app.require_subcommand(1);
  std::string config_path;
  std::string alone_path;
  std::string label;
  std::string stdin_path;
  int accounts = 500;
  int days = 1;
  int reps = 5;
  std::int64_t end = 0;
  std::vector<std::string> command;
  CLI::App* cases_mode = app.add_subcommand("cases", "the program and the reference, per case");
  CLI::App* fleet_mode = app.add_subcommand("fleet", "the program in a fleet's and its own data");
  for (CLI::App* mode : {cases_mode, fleet_mode}) {
    mode->add_option("--config", config_path, "configuration naming the database")->required();
    mode->add_option("--accounts", accounts, "accounts of the history")->required();
    mode->add_option("--end", end, "end of the history, Unix seconds")->required();
    mode->add_option("--label", label, "first column of the rows")->required();
    mode->add_option("--reps", reps, "timed runs of each")->check(CLI::Range(1, 1000));
  }
  cases_mode->add_option("--days", days, "days of history")->check(CLI::Range(1, 3660));
  fleet_mode->add_option("--alone", alone_path, "the same server's history alone")->required();
  std::vector<std::string> only_cases;
  std::string cold_command;
  fleet_mode->add_option("--case", only_cases, "a case to run (default: every one)");
  fleet_mode->add_option("--cold", cold_command,
                         "a shell command run before every timed run, which has no warm-up");
  CLI::App* explain_mode =
      app.add_subcommand("explain", "prints the statements of each case, to tune them");
  explain_mode->add_option("--config", config_path, "configuration naming the database")
      ->required();
  explain_mode->add_option("--end", end, "end of the history, Unix seconds")->required();
  explain_mode->add_option("--days", days, "days of history")->check(CLI::Range(1, 3660));
  explain_mode->add_option("--accounts", accounts, "accounts of the history (default 500)");
  CLI::App* run_mode = app.add_subcommand("run", "one run of the program, its output passed on");
  run_mode->add_option("--config", config_path, "configuration naming the database")->required();
  run_mode->add_option("--accounts", accounts, "accounts of the history")->required();
  run_mode->add_option("args", command, "the program's options")->required();
  CLI::App* trace_mode = app.add_subcommand("trace", "one run with -vv: where its time goes");
  trace_mode->add_option("--config", config_path, "configuration naming the database")->required();
  trace_mode->add_option("--accounts", accounts, "accounts of the history")->required();
  trace_mode->add_option("args", command, "the program's options")->required();
  int runs = 200;
  CLI::App* writer_mode =
      app.add_subcommand("writer", "the program's documents while a writer commits");
  writer_mode->add_option("--config", config_path, "configuration naming the database")->required();
  writer_mode->add_option("--accounts", accounts, "accounts of the history")->required();
  writer_mode->add_option("--end", end, "end of the history, Unix seconds")->required();
  writer_mode->add_option("--label", label, "first column of the row")->required();
  writer_mode->add_option("--runs", runs, "runs of the program")->check(CLI::Range(1, 100000));
  std::string journal = "wal";
  writer_mode->add_option("--journal", journal, "a SQLite copy's journal mode (default wal)")
      ->check(CLI::IsMember({"wal", "delete"}));
  CLI::App* formats_mode =
      app.add_subcommand("formats", "a month's series in each format against its JSON");
  formats_mode->add_option("--config", config_path, "configuration naming the database")
      ->required();
  formats_mode->add_option("--accounts", accounts, "accounts of the history")->required();
  formats_mode->add_option("--end", end, "end of the history, Unix seconds")->required();
  formats_mode->add_option("--label", label, "first column of the rows")->required();
  formats_mode->add_option("--days", days, "days of the window")->check(CLI::Range(1, 3660));
  formats_mode->add_option("--reps", reps, "timed runs of each")->check(CLI::Range(1, 1000));
  CLI::App* people_mode = app.add_subcommand(
      "people", "summaries for people and a 6-hour detail at 5m, against JSON and 1h");
  people_mode->add_option("--config", config_path, "configuration naming the database")->required();
  people_mode->add_option("--accounts", accounts, "accounts of the history")->required();
  people_mode->add_option("--end", end, "end of the history, Unix seconds")->required();
  people_mode->add_option("--label", label, "first column of the rows")->required();
  people_mode->add_option("--days", days, "days of history")->check(CLI::Range(1, 3660));
  people_mode->add_option("--reps", reps, "timed runs of each")->check(CLI::Range(1, 1000));
  int readers = 4;
  CLI::App* readers_mode =
      app.add_subcommand("readers", "summaries read by several connections against one");
  readers_mode->add_option("--config", config_path, "configuration naming the database")
      ->required();
  readers_mode->add_option("--accounts", accounts, "accounts of the history")->required();
  readers_mode->add_option("--end", end, "end of the history, Unix seconds")->required();
  readers_mode->add_option("--label", label, "first column of the rows")->required();
  readers_mode->add_option("--days", days, "days of history")->check(CLI::Range(1, 3660));
  readers_mode->add_option("--reps", reps, "timed runs of each")->check(CLI::Range(1, 1000));
  readers_mode->add_option("--readers", readers, "connections of the shared side (default 4)")
      ->check(CLI::Range(2, 4));
  CLI::App* measure_mode = app.add_subcommand("measure", "times one command");
  measure_mode->add_option("reps", reps)->required()->check(CLI::Range(1, 1000));
  measure_mode->add_option("--stdin", stdin_path, "the command's standard input");
  bool cold = false;
  measure_mode->add_flag("--cold", cold, "no warm-up run");
  measure_mode->add_option("command", command)->required();
  CLI11_PARSE(app, argc, argv);
  try {
    if (measure_mode->parsed()) return measure_command(reps, stdin_path, command, cold);
    if (std::optional<std::string> reason = Sandbox::unavailable_reason()) {
      std::fprintf(stderr, "kapstats-bench: %s\n", reason->c_str());
      return 1;
    }
    if (trace_mode->parsed()) return trace_run(config_path, accounts, command);
    if (run_mode->parsed()) return run_program(config_path, accounts, command);
    if (explain_mode->parsed()) return explain_cases(config_path, accounts, end, days);
    if (writer_mode->parsed()) return run_writer(config_path, accounts, end, label, runs, journal);
    if (formats_mode->parsed()) {
      return run_formats(config_path, accounts, end, formats_mode->count("--days") ? days : 30,
                         label, reps);
    }
    if (people_mode->parsed()) return run_people(config_path, accounts, end, days, label, reps);
    if (readers_mode->parsed()) {
      return run_readers(config_path, accounts, end, days, label, reps, readers);
    }
    if (fleet_mode->parsed()) {
      return run_fleet(config_path, alone_path, accounts, end, label, reps, only_cases,
                       cold_command);
    }
    return run_cases(config_path, accounts, end, days, label, reps);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kapstats-bench: %s\n", failure.what());
    return 1;
  }
}
