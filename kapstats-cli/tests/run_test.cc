// One run in process: the real plan, gather and assemble steps against a SQLite file and helper
// scripts in a scratch folder, with the outside world handed in as a Host.
#include "kapstats_cli/delivery.h"
#include "kapstats_cli/driver.h"
#include "kapstats_cli/host.h"
#include "kapstats_cli/people.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "in_process.h"
#include "kapstats_core/config.h"
#include "kapstats_db/engine.h"
#include "process_end.h"
#include "report_fixture.h"
#include "report_reading.h"
#include "report_schema.h"
#include "tcp_proxy.h"

namespace kapstats_cli {
namespace {

using testing_support::BUSY_UID;
using testing_support::FAULTY_UID;
using testing_support::TINY_UID;

// These times carry no zone. SetUp sets TZ to UTC, so the window ends two hours before the fixed
// clock NOW.
const std::vector<std::string> FIRST_HOUR = {"--from", "2024-05-01 12:00", "--to",
                                             "2024-05-01 13:00"};

// Takes the left side by value, so a chain such as FIRST_HOUR + a + b grows a copy and leaves the
// shared constant unchanged. Callers spell out std::vector<std::string>{...} because a bare braced
// list cannot be an operand of +.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file that does not exist gives an empty string, since the failed stream adds nothing to text.
// Tests rely on this: calls() is "" when no helper ran.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class RunInProcess : public ::testing::Test {
 protected:
  // The clock handed to every run, so the timestamp in expected reports can be a literal.
  static constexpr std::int64_t NOW = 1714575600;  // 2024-05-01 15:00:00 UTC

  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("kapstats-run-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    load_fixture(folder_ / "kapstats2.db");
    write("kapstats2", "db_type = sqlite\ndb_path = " + (folder_ / "kapstats2.db").string() + "\n");
    // The default panel knows no admins, no reseller users and no user details. A test that needs
    // other answers calls panel() again, which overwrites the script.
    panel("[]", "[]", R"({"users":[],"unresolved":[]})");
    // Each call appends its arguments as one line to rgd-calls and answers with an empty JSON
    // object.
    script("rgd", "echo \"$*\" >> " + (folder_ / "rgd-calls").string() + "\necho '{}'\n");

    auto accounts = std::make_shared<kapstats_core::InMemoryAccounts>();
    accounts->add("alice", BUSY_UID);
    accounts->add("carol", TINY_UID);
    accounts->add("dave", FAULTY_UID);
    host_.clock = [] { return NOW; };
    host_.real_uid = 0;
    // Maps uid 0 to uid 0 over the whole range. A map that starts elsewhere, such as "0 100000
    // 65536", makes the same uid 0 a container's root, which is denied.
    host_.uid_map = "0 0 4294967295\n";
    host_.config_path = (folder_ / "kapstats2").string();
    host_.panelink = {(folder_ / "panelink").string(), 5};
    host_.rgd = {(folder_ / "rgd").string(), 5};
    // None of these three reguard files exists after SetUp, and failure reports then say
    // "mySqlRgd":"disabled". A test that wants another state creates the file it needs under the
    // same name.
    host_.reguard.rgdctl = (folder_ / "rgdctl").string();
    host_.reguard.runtime_config = (folder_ / "reguard-runtime.xml").string();
    host_.reguard.config = (folder_ / "reguard.xml").string();
    host_.accounts = accounts;
  }

  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Only the database path is set, the rest of the configuration keeps its defaults. The engine is
  // local, so it is gone before a run opens the same file through the kapstats2 configuration.
  void load_fixture(const std::filesystem::path& path) {
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = path.string();
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
    ASSERT_TRUE(engine) << engine.error().message();
    kapstats_core::Result<void> loaded =
        kapstats_sample_data::load_sample_data(*engine, testing_support::report_fixture());
    ASSERT_TRUE(loaded) << loaded.error().message();
  }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the full text is in place before a run reads it or executes it as a script.
    std::ofstream(folder_ / name) << text;
  }

  void script(const std::string& name, const std::string& body) {
    // A file made by an ofstream has no execute permission, so the mode has to be set after the
    // write for the run to be able to start it.
    write(name, "#!/bin/sh\n" + body);
    ::chmod((folder_ / name).c_str(), 0755);
  }

  // A control-panel helper that logs its arguments and answers with the given texts.
  void panel(const std::string& admins, const std::string& reseller_users,
             const std::string& user_info, const std::string& user_info_extra = "") {
    script("panelink",
           testing_support::panel_helper_body((folder_ / "calls").string(), admins, reseller_users,
                                              user_info, user_info_extra));
  }

  std::string calls() const { return file_text(folder_ / "calls"); }

  // The options of the program's command line `args`.
  static std::variant<Cli, CliExit> parsed(const std::vector<std::string>& args) {
    // The parser expects the program's name as the first element, as in argv.
    return parse_cli_args(std::vector<std::string>{"orvane-statistics"} + args);
  }

  // The line the program prints for `args`.
  std::string report(const std::vector<std::string>& args) {
    // Puts -j first, so callers pass just the options under test. A command line that does not
    // parse comes back as text, which then shows up in the failed comparison.
    std::variant<Cli, CliExit> cli = parsed(std::vector<std::string>{"-j"} + args);
    if (const CliExit* exit = std::get_if<CliExit>(&cli)) return "parse error: " + exit->err;
    const std::string line = outcome_line(run(std::get<Cli>(cli), host_), host_);
    // Checks success and failure documents alike, so each test that calls report() also tests the
    // schema. ADD_FAILURE does not stop the test, so the comparison with the expected text still
    // happens.
    for (const std::string& error : testing_support::report_schema_errors(line)) {
      ADD_FAILURE() << "not a report by docs/report.schema.json: " << error << "\n" << line;
    }
    return line;
  }

  std::filesystem::path folder_;
  // Read anew by every run, so a test changes the outside world by assigning to its fields before
  // it calls report(), people() or deliver().
  Host host_;
};

TEST(SystemHost, TheInstalledPathsAndTimeLimits) {
  const Host host = system_host();
  EXPECT_EQ("/etc/sysconfig/kapstats2", host.config_path);
  EXPECT_EQ("/usr/share/kap-stats3/scripts/kapstats-panelink-helper", host.panelink.path);
  EXPECT_EQ(30u, host.panelink.timeout_secs);
  EXPECT_EQ("/usr/share/kap-stats3/scripts/kapstats-rgd-helper", host.rgd.path);
  EXPECT_EQ(15u, host.rgd.timeout_secs);
  EXPECT_EQ("/usr/sbin/rgdctl", host.reguard.rgdctl);
  EXPECT_EQ(15u, host.reguard.rgdctl_timeout_secs);
  EXPECT_EQ(30u, host.db_connect_secs);
  EXPECT_EQ("/var/run/mysql-reguard-config.xml", host.reguard.runtime_config);
  EXPECT_EQ("/etc/container/mysql-reguard.xml", host.reguard.config);
  EXPECT_EQ(static_cast<std::uint32_t>(::getuid()), host.real_uid);
  // The clock reading is held between two readings of the system time, which stays true when a
  // second passes during the test.
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = host.clock();
  EXPECT_LE(before, now);
  EXPECT_LE(now, std::time(nullptr));
  EXPECT_EQ("root", host.accounts->username_for_uid(0));
}

TEST_F(RunInProcess, ASummaryAsTheInstalledProgramWritesIt) {
  // Replaces the accounts of SetUp with a set that lacks dave, so FAULTY_UID has no name in this
  // report.
  auto accounts = std::make_shared<kapstats_core::InMemoryAccounts>();
  accounts->add("alice", BUSY_UID);
  accounts->add("carol", TINY_UID);
  host_.accounts = accounts;
  EXPECT_EQ(testing_support::first_hour_summary(NOW),
            report(FIRST_HOUR + std::vector<std::string>{"--show", "cpu,vmem", "--show", "FOO"}));
  // The log shows the order of the calls as well: the admins are asked for first, then one call
  // covers all four accounts.
  EXPECT_EQ("admins\nuser-info-sys 71001 71002 71004 71003\n", calls());
}

// The outside world past its limits, at 1 s instead of the installed 30 s and 15 s: a database
// server that never speaks, a control-panel helper and rgdctl that hang with a child ignoring
// SIGTERM. Each run answers soon after its bound, and every process it started is gone.
class RunPastItsLimits : public RunInProcess {
 protected:
  void SetUp() override {
    // Must come first: the base class assigns panelink and rgd as whole objects with a limit of 5
    // s, which would undo the values below.
    RunInProcess::SetUp();
    host_.db_connect_secs = 1;
    host_.panelink.timeout_secs = 1;
    host_.rgd.timeout_secs = 1;
    host_.reguard.rgdctl_timeout_secs = 1;
  }

  // A line that records the pid of the script it is in, and one for its last background job.
  std::string record_pid() const { return "echo $$ >> " + (folder_ / "pids").string() + "\n"; }
  // Has to follow the line that ends in & directly, because $! names the most recent background
  // job.
  std::string record_child() const { return "echo $! >> " + (folder_ / "pids").string() + "\n"; }

  // The line of a run with `args`, which must answer within `bound_secs` and leave no recorded
  // process running.
  std::string report_within(const std::vector<std::string>& args, double bound_secs) {
    // The steady clock is not moved by changes to the system time, so the measured span is real.
    const auto start = std::chrono::steady_clock::now();
    const std::string line = report(args);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), bound_secs) << "the run took " << took.count() << " s";
    // Scripts that recorded nothing leave no file, and the loop then has no turns, as in the test
    // with the silent server.
    std::ifstream pids(folder_ / "pids");
    for (std::string pid; std::getline(pids, pid);) {
      EXPECT_TRUE(kapstats_test_support::ended_soon(pid))
          << "process " << pid << " outlived the run";
    }
    // The scripts append, so a second call in the same test would otherwise check the pids of the
    // first one again.
    std::filesystem::remove(folder_ / "pids");
    return line;
  }
};

TEST_F(RunPastItsLimits, AServerThatNeverSpeaksIsLeftAtTheConnectBound) {
  kapstats_test_support::TcpProxy proxy(1, kapstats_test_support::TcpProxy::Mode::Silent);
  // Both server types must give up by themselves: the connect limit is 1 s, and the bound of 4 s
  // leaves room for a slow machine while still catching a run that ignores the limit.
  for (const char* type : {"postgres", "mysql"}) {
    SCOPED_TRACE(type);
    write("kapstats2", std::string("db_type = ") + type + "\nconnect_string = stats:pw@127.0.0.1:" +
                           std::to_string(proxy.port()) + "/kapstats\n");
    EXPECT_EQ(R"({"result":"Failed to connect to database","timestamp":1714575600,)"
              R"("mySqlRgd":"disabled"})"
              "\n",
              report_within(FIRST_HOUR, 4));
  }
}

TEST_F(RunPastItsLimits, APanelHelperThatHangsLeavesTheReportWithoutItsData) {
  // The reference run uses the panel of SetUp, which answers at once with no users. The hanging
  // helper must lead to exactly the same text, so a timeout counts like an empty answer. The
  // ASSERT keeps two equal failures from passing as a match.
  const std::string without_data = report(FIRST_HOUR + std::vector<std::string>{"--show", "cpu"});
  ASSERT_EQ(0u, without_data.find(R"({"result":"success")")) << without_data;
  // Only user-info-sys hangs, admins still answers. An ignored signal stays ignored across exec,
  // so SIGTERM ends neither the script nor its background sleep. Both pids are recorded, which
  // shows whether the whole group of processes is gone and not just the direct child.
  script("panelink", record_pid() +
                         "case \"$1\" in\n"
                         "  admins) echo '[]' ;;\n"
                         "  user-info-sys) trap '' TERM\n(trap '' TERM; exec sleep 90) &\n" +
                         record_child() + "sleep 90 ;;\nesac\n");
  EXPECT_EQ(without_data, report_within(FIRST_HOUR + std::vector<std::string>{"--show", "cpu"}, 5));
}

TEST_F(RunPastItsLimits, AnRgdctlThatHangsIsAReguardError) {
  script("rgdctl", record_pid() + "trap '' TERM\n(trap '' TERM; exec sleep 60) &\n" +
                       record_child() + "sleep 60\n");
  // The period is refused, yet the state of reguard is still looked up and reported. The warning
  // keeps its placeholder %(output)s and the value travels in context; it is empty because the
  // script writes its pids to a file and prints nothing.
  EXPECT_EQ(R"({"result":"Invalid period: \"0m\"","timestamp":1714575600,"mySqlRgd":"error",)"
            R"("warning":"rgdctl error: %(output)s","context":{"output":""}})"
            "\n",
            report_within({"--period", "0m"}, 5));
}

TEST_F(RunInProcess, TheHelpersAreAskedOnlyWhatTheReportNeeds) {
  // dave is an admin, so his 71004 is missing from the first expected list. carol belongs to the
  // reseller, so -r alice gives 71001 and 71003. The name no-such-account has no uid and adds
  // nothing.
  panel(R"(["dave"])", R"(["carol","no-such-account"])", R"({"users":[],"unresolved":[]})");
  const std::vector<std::string> cpu = FIRST_HOUR + std::vector<std::string>{"--show", "cpu"};
  struct Case {
    std::vector<std::string> args;
    std::uint32_t uid;
    const char* ids;
    const char* calls;
  };
  // The calls column is the exact log. With -r the reseller's users are asked for first, then the
  // admins, and user-info-sys gets just the ids that remain in the report.
  const Case cases[] = {
      {cpu, 0, "71001,71002,71003|1000071001", "admins\nuser-info-sys 71001 71002 71003\n"},
      {cpu + std::vector<std::string>{"-r", "alice"}, 0, "71001,71003|1000071001",
       "reseller-users alice\nadmins\nuser-info-sys 71001 71003\n"},
      // A window without rows leaves no account to look up or leave out.
      {{"--from", "2020-01-01 00:00", "--to", "2020-01-01 01:00", "--show", "cpu"}, 0, "|", ""},
      // Detail reports, of root's choice or of the caller's own account, ask nothing.
      {cpu + std::vector<std::string>{"--id", "71004"}, 0, "|", ""},
      {cpu + std::vector<std::string>{"-r", "alice"}, 71003, "|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The helper appends to its log, so the lines of the previous case have to go. Removing a file
    // that is not there is no error, which matters after a case without calls.
    std::filesystem::remove(folder_ / "calls");
    host_.real_uid = c.uid;
    EXPECT_EQ(c.ids, testing_support::record_ids(report(c.args)));
    EXPECT_EQ(c.calls, calls());
  }
}

TEST_F(RunInProcess, ADetailReportLooksUpItsAccountNameOnce) {
  write("reguard.xml", "<reguard/>");
  auto accounts = std::make_shared<kapstats_core::InMemoryAccounts>();
  accounts->add("alice", BUSY_UID);
  host_.accounts = accounts;
  const std::string document =
      report(FIRST_HOUR +
             std::vector<std::string>{"--id", "71001", "--show", "cpu,mysql", "--time-unit", "5m"});
  EXPECT_EQ(0u, document.find(R"({"result":"success","timestamp":1714575600,"user":[)"))
      << document;
  // The helper is asked about the account once, however many rows the report has.
  const std::string limits = file_text(folder_ / "rgd-calls");
  ASSERT_FALSE(limits.empty());
  // The script logs one line per call, so a single call reads "limits alice". A second call would
  // put another "limits" where the loop expects alice, and a repeated name would raise the count
  // to 2.
  std::istringstream words(limits);
  std::string word;
  words >> word;
  EXPECT_EQ("limits", word);
  size_t names = 0;
  while (words >> word) {
    EXPECT_EQ("alice", word);
    ++names;
  }
  size_t rows = 0;
  // Counts rows by their "from" key. More than one is required below, since with a single row one
  // lookup per row would look the same as one lookup per report.
  for (size_t at = document.find("\"from\":"); at != std::string::npos;
       at = document.find("\"from\":", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(1u, names);
  EXPECT_GT(rows, 1u);
}

TEST_F(RunInProcess, FailuresAndDenialsInStepOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* config;  // replaces the configuration file when not null
    std::uint32_t uid;
    const char* uid_map;
    const char* result;
  };
  // The cases hold c_str() pointers into these strings, so the strings must outlive the loop.
  const std::string database = (folder_ / "kapstats2.db").string();
  // Nothing loads this database, so it opens without tables: the run gets past the connection and
  // fails at the usage query.
  const std::string empty = (folder_ / "empty.db").string();
  const std::string config = "db_type = sqlite\ndb_path = " + database + "\n";
  const std::string empty_config = "db_type = sqlite\ndb_path = " + empty + "\n";
  // A folder is no database file, so opening it fails at the connection step.
  const std::string folder_config = "db_type = sqlite\ndb_path = " + folder_.string() + "\n";
  // Several cases carry later faults too, and the message shows which step came first. The first
  // has a bad time unit, a bad --by-fault and a bad configuration, and reports the time unit. With
  // the folder as database, web2 asked for by 71002 is a connection failure; with a good database
  // it is a denial.
  const Case cases[] = {
      {"time unit first",
       {"--time-unit", "5x", "--by-fault", "bad"},
       "db_type = oracle\n",
       0,
       nullptr,
       "Invalid --time-unit value: \"5x\""},
      {"vocabulary before config",
       {"--order-by", "bad"},
       "db_type = oracle\n",
       0,
       nullptr,
       "\"bad\" is an invalid --order-by; must be one of: any_faults, cpu, mysql_cpu, io, "
       "mysql_io, iops, ep, nproc, pmem, vmem, cpu_faults, io_faults, iops_faults, ep_faults, "
       "nproc_faults, pmem_faults, vmem_faults"},
      {"config", {}, "db_type = oracle\n", 0, nullptr, "Failed to load config"},
      {"container root", {}, nullptr, 0, "0 100000 65536\n", "Permission denied"},
      {"unreadable map", {}, nullptr, 0, "", "Permission denied"},
      {"window",
       {"--from", "2024-02-30"},
       nullptr,
       0,
       nullptr,
       "Cannot parse datetime: \"2024-02-30\". Expected YYYY-MM-DD [HH:MM]"},
      {"database before server id",
       {"--server-id", "web2"},
       folder_config.c_str(),
       71002,
       nullptr,
       "Failed to connect to database"},
      {"server id", {"--server-id", "web2"}, nullptr, 71002, nullptr, "Permission denied"},
      {"usage query",
       {"--show", "cpu"},
       empty_config.c_str(),
       0,
       nullptr,
       "Failed to query KAP history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Configuration, uid and map are all set again for each case, so no case inherits the state of
    // the one before.
    write("kapstats2", c.config != nullptr ? c.config : config);
    host_.real_uid = c.uid;
    host_.uid_map = "0 0 4294967295\n";
    if (c.uid_map != nullptr) {
      // A null uid_map keeps the host's map, an empty string stands for a map that could not be
      // read, and other text is used as the map itself.
      host_.uid_map = *c.uid_map == '\0' ? std::nullopt : std::optional<std::string>(c.uid_map);
    }
    std::string quoted;  // the message as a JSON string
    for (char ch : std::string(c.result)) {
      // Escapes quotes and backslashes, which is enough for these messages: "5x" with its quotes
      // becomes \"5x\" inside the JSON string.
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    EXPECT_EQ(R"({"result":")" + quoted +
                  R"(","timestamp":1714575600,"mySqlRgd":"disabled"})"
                  "\n",
              report(c.args));
  }
}

}  // namespace
}  // namespace kapstats_cli

namespace kapstats_cli {
namespace {

class PeopleInProcess : public RunInProcess {
 protected:
  // A command line that does not parse gives status 2, so it cannot be mistaken for the status 1
  // of a failed run. No terminal width is passed.
  PeopleOutput people(const std::vector<std::string>& args) {
    std::variant<Cli, CliExit> cli = parsed(args);
    if (const CliExit* exit = std::get_if<CliExit>(&cli)) return {2, "", exit->err};
    return run_for_people(std::get<Cli>(cli), host_, std::nullopt);
  }
};

TEST_F(PeopleInProcess, FailuresAndDenialsAreOneLineWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* config;  // replaces the configuration file when not null
    std::uint32_t uid;
    const char* err;
  };
  const std::string config =
      "db_type = sqlite\ndb_path = " + (folder_ / "kapstats2.db").string() + "\n";
  // The order matters: a null config keeps the file of the case before. The second case writes a
  // broken configuration, the third puts the working one back, and the last two run on that.
  const Case cases[] = {
      {{"--time-unit", "5x"},
       nullptr,
       0,
       "Invalid --time-unit value: \"5x\": a time unit is a period (digits with d, h, m or s, "
       "as in 30m or 1h) or dynamic"},
      {{}, "db_type = oracle\n", 0, "Failed to load config"},
      {{"--server-id", "web2"}, config.c_str(), 71002, "Permission denied"},
      {{"--show", "cpu,mem"},
       nullptr,
       0,
       "\"mem\" is not a column of --show: did you mean vmem or pmem?"},
      {{"--show", "all,mysql"},
       nullptr,
       0,
       "\"all\" is not a column of --show beside others: give --show all alone, or list the "
       "columns"},
  };
  for (const Case& c : cases) {
    if (c.config != nullptr) write("kapstats2", c.config);
    host_.real_uid = c.uid;
    // Every format fails alike.
    for (const FormatRow& row : FORMATS) {
      const std::string format(row.word);
      SCOPED_TRACE(std::string(c.err) + " in " + format);
      // The case's own arguments come last, after the format and the window that all cases share.
      const PeopleOutput output =
          people(std::vector<std::string>{"--format", format} + FIRST_HOUR + c.args);
      EXPECT_EQ(1, output.status);
      EXPECT_EQ("", output.out);
      EXPECT_EQ(std::string("orvane-statistics: ") + c.err + "\n", output.err);
    }
  }
}

}  // namespace
}  // namespace kapstats_cli

namespace kapstats_cli {
namespace {

// What one delivered run left: its status, the --output file, standard output and standard error.
struct Delivered {
  // Stays 0 when the command line does not parse or the output does not open; deliver() records a
  // test failure in both cases.
  int status = 0;
  std::string file;
  std::string out;
  std::string err;
};

class DeliveryInProcess : public RunInProcess {
 protected:
  // Delivers the run of `args`, standard output a file of the test's own for the run.
  Delivered deliver(const std::vector<std::string>& args) {
    std::variant<Cli, CliExit> options = parsed(args);
    if (std::holds_alternative<CliExit>(options)) {
      ADD_FAILURE() << std::get<CliExit>(options).err;
      return {};
    }
    const Cli& cli = std::get<Cli>(options);
    const std::filesystem::path out = folder_ / "standard-output";
    std::FILE* out_file = std::fopen(out.c_str(), "w+");
    // Text still buffered in stdout would otherwise be flushed into the test's file after the
    // switch.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, so that it can be put back after the
    // run.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(out_file), STDOUT_FILENO);
    Delivered delivered;
    {
      // The inner block destroys the output and the writer while descriptor 1 still refers to the
      // test's file.
      tl::expected<kapstats_core::ReportOutput, std::string> output =
          kapstats_core::ReportOutput::open(cli.output, {});
      kapstats_core::DescriptorWriter standard_output(STDOUT_FILENO, "standard output");
      if (output) {
        Outlets outlets{*output, standard_output,
                        [&delivered](std::string_view text) { delivered.err += text; },
                        std::nullopt};
        delivered.status = deliver_run(cli, host_, outlets);
      }
      // A failed open is only recorded. Leaving the function here would keep standard output
      // redirected for the rest of the test program.
      EXPECT_TRUE(output) << output.error();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(out_file);
    delivered.out = file_text(out);
    // Always reads the file named report, so a run without --output returns what the test had put
    // there.
    delivered.file = file_text(folder_ / "report");
    return delivered;
  }

  // The document the run of `args` gives in process, as main prints it.
  std::string document(const std::vector<std::string>& args) {
    // Goes through run() and not through delivery, which gives an expected text to compare the
    // delivered bytes with. The arguments must parse, or std::get throws.
    return outcome_line(run(std::get<Cli>(parsed(std::vector<std::string>{"-j"} + args)), host_),
                        host_);
  }
};

TEST_F(DeliveryInProcess, OnlyAReportTakesTheFilesPlace) {
  const std::string output = (folder_ / "report").string();
  const std::string config =
      "db_type = sqlite\ndb_path = " + (folder_ / "kapstats2.db").string() + "\n";
  const std::string broken = "db_type = oracle\n";
  struct DeliveryCase {
    const char* name;
    std::vector<std::string> args;
    const std::string* config;
    std::uint32_t uid;
    int status;
    bool file_replaced;
    bool document_on_standard_output;
    const char* err;
  };
  const std::vector<std::string> json = std::vector<std::string>{"-j"} + FIRST_HOUR;
  const std::vector<std::string> csv = std::vector<std::string>{"--format", "csv"} + FIRST_HOUR;
  const std::vector<std::string> to_file = {"--output", output};
  // With --output, a denial or failure has status 1, leaves the file alone and sends its JSON
  // document to standard output. Without --output the same document comes with status 0. A failure
  // for people has no document, just one line on standard error.
  const std::vector<DeliveryCase> cases = {
      {"a document", json + to_file, &config, 0, 0, true, false, ""},
      {"a denial", json + to_file + std::vector<std::string>{"--server-id", "web2"}, &config,
       BUSY_UID, 1, false, true, ""},
      {"a failure", json + to_file, &broken, 0, 1, false, true, ""},
      {"a denial without --output", json + std::vector<std::string>{"--server-id", "web2"}, &config,
       BUSY_UID, 0, false, true, ""},
      {"a failure without --output", json, &broken, 0, 0, false, true, ""},
      {"a table for people", csv + to_file, &config, 0, 0, true, false, ""},
      {"a failure for people", csv + to_file, &broken, 0, 1, false, false,
       "orvane-statistics: Failed to load config\n"},
  };
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Known old content tells a file that was replaced from one that was left alone.
    write("report", "as it was\n");
    write("kapstats2", *c.config);
    host_.real_uid = c.uid;
    const Delivered delivered = deliver(c.args);
    EXPECT_EQ(c.status, delivered.status);
    EXPECT_EQ(c.err, delivered.err);
    std::vector<std::string> json_args;
    for (const std::string& arg : c.args) {
      // document() adds -j itself, so it is taken out of the case's arguments here.
      if (arg != "-j") json_args.push_back(arg);
    }
    if (c.file_replaced) {
      EXPECT_NE("as it was\n", delivered.file);
      EXPECT_EQ("", delivered.out);
      if (c.args.front() == "-j") {
        EXPECT_EQ(document(json_args), delivered.file);
      } else {
        // For CSV only the start of the header is checked, since document() gives JSON and cannot
        // serve as the expected text.
        EXPECT_EQ(0u, delivered.file.find("record,id,name")) << delivered.file;
      }
    } else {
      EXPECT_EQ("as it was\n", delivered.file);
    }
    if (c.document_on_standard_output) {
      EXPECT_EQ(document(json_args), delivered.out);
      EXPECT_NE(std::string::npos, delivered.out.find(R"("result":")")) << delivered.out;
      // A successful report belongs in the file in these cases, so a document on standard output
      // must be a denial or a failure.
      EXPECT_EQ(std::string::npos, delivered.out.find(R"("result":"success")"));
    } else if (!c.file_replaced) {
      EXPECT_EQ("", delivered.out);
    }
  }
}

}  // namespace
}  // namespace kapstats_cli

namespace kapstats_cli {
namespace {

// The default detail table fits 80 columns: what gives way (the peaks, then the full layout) is
// said in its title.
TEST_F(PeopleInProcess, TheDefaultDetailTableFitsEightyColumns) {
  for (const char* unit : {"5m", "1h"}) {
    SCOPED_TRACE(unit);
    std::variant<Cli, CliExit> cli =
        parsed({"--format", "table", "--id", "71001", "--time-unit", unit, "--from",
                "2024-05-01 12:00", "--to", "2024-05-01 15:00"});
    ASSERT_TRUE(std::holds_alternative<Cli>(cli));
    // Calls run_for_people directly because people() passes no terminal width, and the layout
    // under test depends on the 80.
    const PeopleOutput output = run_for_people(std::get<Cli>(cli), host_, 80);
    ASSERT_EQ(0, output.status) << output.err;
    std::istringstream lines(output.out);
    std::size_t rows = 0;
    for (std::string line; std::getline(lines, line);) {
      // size() counts bytes, so a character of several bytes would count as more than one column.
      EXPECT_LE(line.size(), 80u) << line;
      // Data rows begin with the date, which separates them from title and header lines.
      if (line.starts_with("05-01 ")) ++rows;
    }
    EXPECT_EQ(2u, rows) << output.out;
    EXPECT_NE(std::string::npos,
              output.out.find("peaks left out (a wider terminal, or CSV, shows them)"))
        << output.out;
  }
}

// ORVANE_STATISTICS_READERS: a whole number from 1 sets the connections of a long SQLite read,
// anything else leaves the default of 4; never more than 4, nor than half the CPUs, nor below 1.
TEST(ParallelReads, TheSettingIsBoundedByFourAndHalfTheCpus) {
  struct Case {
    const char* setting;  // nullptr: not set
    unsigned cpus;
    unsigned readers;
  };
  // Half of 6 CPUs caps the default at 3, and half of 1 is 0, raised to 1. "3" on 4 CPUs becomes
  // 2. "+2", " 2" and "2x" give 4, not 2, so the text must be digits alone. The last value does
  // not fit in 64 bits and still ends at 4.
  const Case cases[] = {
      {nullptr, 16, 4}, {nullptr, 6, 3}, {nullptr, 2, 1}, {nullptr, 1, 1},
      {"1", 16, 1},     {"2", 16, 2},    {"3", 4, 2},     {"9", 16, 4},
      {"400", 64, 4},   {"0", 16, 4},    {"-2", 16, 4},   {"+2", 16, 4},
      {"2x", 16, 4},    {"", 16, 4},     {" 2", 16, 4},   {"99999999999999999999", 16, 4},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so the unset case gets a label of its
    // own.
    SCOPED_TRACE(std::string(c.setting == nullptr ? "(not set)" : c.setting) + ", " +
                 std::to_string(c.cpus) + " CPUs");
    EXPECT_EQ(c.readers, parallel_reads_of(c.setting, c.cpus).readers);
  }
  EXPECT_EQ(kapstats_db::PARALLEL_BREAK_EVEN_ROWS, parallel_reads_of("4", 16).least_rows);
}

}  // namespace
}  // namespace kapstats_cli
