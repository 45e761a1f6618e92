// -v through the real binary: diagnostics on standard error, one line each, while standard output
// stays byte for byte what it is without -v; and what they say about a misconfigured run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "fixture_end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

using Args = std::vector<std::string>;

// True when some line of `text` starts with `start`.
bool has_line(const std::string& text, const std::string& start) {
  // A prefix match, so an expected text can stop before the part of a line that the test leaves
  // open, as the one ending in "Statement " does.
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// Runs the program with its time zone fixed, because the expected messages spell times with +00:00
// and would otherwise depend on the machine's zone.
class VerboseEndToEnd : public FixtureEndToEnd {
 protected:
  // The caller is root unless a test says otherwise. The tests that pass Caller::User add an
  // account with the same uid to the sandbox first.
  ProcessOutput run(const Args& args, Caller caller = Caller::Root, uid_t uid = 0) {
    return sandbox().run(args, caller, uid, {"TZ=UTC"});
  }
};

// One quiet run is the reference for three verbose runs of the same options. The timestamp is
// taken out of both outputs before they are compared, as the runs happen one after another.
TEST_F(VerboseEndToEnd, StandardOutputIsTheSameWithOrWithoutIt) {
  // The sets cover the JSON summary, the JSON detail of one id, CSV and the table, so a diagnostic
  // that strayed into standard output would show in each format.
  const std::vector<Args> option_sets = {
      {"-j", "--show", "cpu,io"},
      {"-j", "--id", "71001", "--time-unit", "5m", "--show", "all"},
      {"--format", "csv"},
      {"--format", "table", "--id", "71001"},
  };
  for (const Args& options : option_sets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const ProcessOutput quiet = run(options + THREE_HOURS);
    for (const char* verbosity : {"-v", "-vv", "-vvv"}) {
      const ProcessOutput verbose = run(Args{verbosity} + options + THREE_HOURS);
      EXPECT_EQ(quiet.exit_status, verbose.exit_status);
      EXPECT_EQ(without_timestamp(quiet.out), without_timestamp(verbose.out));
      // Without -v a good run writes nothing here, so whatever the verbose run writes to standard
      // error is due to the option.
      EXPECT_EQ("", quiet.err);
      EXPECT_FALSE(verbose.err.empty());
      // A message that carried a raw line break would leave a second line without the prefix and
      // fail here. ERROR is not among the accepted levels, so a run that logs one fails too.
      for (const std::string& line : lines_of(verbose.err)) {
        EXPECT_TRUE(line.starts_with("orvane-statistics: INFO ") ||
                    line.starts_with("orvane-statistics: WARN ") ||
                    line.starts_with("orvane-statistics: DEBUG ") ||
                    line.starts_with("orvane-statistics: TRACE "))
            << line;
      }
    }
  }
}

TEST_F(VerboseEndToEnd, SaysWhatTheRunRead) {
  const ProcessOutput output = run(Args{"-j", "-v", "--show", "cpu"} + THREE_HOURS);
  const std::string& err = output.err;
  EXPECT_TRUE(has_line(err,
                       "orvane-statistics: INFO kapstats_core::config: Using the "
                       "configuration file /etc/sysconfig/kapstats2"))
      << err;
  EXPECT_TRUE(has_line(err,
                       "orvane-statistics: INFO kapstats_cli::run: Window "
                       "2024-05-01T12:00:00+00:00 (1714564800) to 2024-05-01T15:00:00+00:00 "
                       "(1714575600), every account, columns: cpu, server_id \"localhost\""))
      << err;
  EXPECT_TRUE(has_line(err,
                       "orvane-statistics: INFO kapstats_db::engine: Opening the SQLite file "
                       "/var/kap/kapstats2.db"))
      << err;
  EXPECT_TRUE(has_line(err, "orvane-statistics: INFO kapstats_db::engine: Statement ")) << err;
  // The fixture's hourly row stands for 60 samples, of which the raw table keeps one.
  EXPECT_TRUE(has_line(err,
                       "orvane-statistics: INFO kapstats_db::history: Averages over 64 "
                       "server-wide samples: the raw rows outside the hourly rows' range and the "
                       "hourly rows' weights inside it (the raw table keeps 1 of the 60 samples "
                       "the hourly rows stand for: its minutes there were pruned)"))
      << err;
  EXPECT_TRUE(has_line(err,
                       "orvane-statistics: INFO kapstats_core::child_process: Ran "
                       "[\"/usr/share/kap-stats3/scripts/kapstats-panelink-helper\", "
                       "\"admins\"]: exit status: 0, "))
      << err;
  // The panel's administrators are asked while the summary is read; the helper's record is said
  // where its answer is used: after the summary's records, before the accounts' data.
  const std::size_t averages = err.find("kapstats_db::history: Averages over");
  const std::size_t admins = err.find("\"admins\"]: exit status");
  const std::size_t users = err.find("\"user-info-sys\"");
  ASSERT_NE(std::string::npos, admins) << err;
  EXPECT_LT(averages, admins) << err;
  EXPECT_LT(admins, users) << err;
  // The statements themselves only at -vv, each on one line.
  EXPECT_FALSE(has_line(err, "orvane-statistics: DEBUG ")) << err;
  const ProcessOutput debug = run(Args{"-j", "-vv", "--show", "cpu"} + THREE_HOURS);
  EXPECT_TRUE(has_line(debug.err, "orvane-statistics: DEBUG kapstats_db::engine: SQL: "))
      << debug.err;
}

// A series for people names the unit its rows have: an hour where the window reads hourly rows,
// whatever unit the window's length gave first.
TEST_F(VerboseEndToEnd, NamesTheUnitTheRowsHave) {
  const ProcessOutput covered = run(Args{"--format", "csv", "--id", "71001", "-v"} + THREE_HOURS);
  EXPECT_TRUE(has_line(covered.err,
                       "orvane-statistics: INFO kapstats_cli::run: KAP 71001 in buckets of 3600 s "
                       "(the window reads hourly rows)"))
      << covered.err;
  EXPECT_EQ(std::string::npos, covered.err.find("in buckets of 300 s")) << covered.err;
  const ProcessOutput raw = run(Args{"--format", "csv", "--id", "71001", "-v"} + FIRST_HOUR);
  const std::vector<std::string> lines = lines_of(raw.err);
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.find("KAP 71001 in buckets of 60 s") !=
                                      std::string::npos;
                             }))
      << raw.err;
}

// A run asks the hourly table's cover of its window once, and every statement has its reason: a
// detail for people without --time-unit (whose unit the cover settles) reads the cover; its unit
// is below an hour and its window past 2 hours, so the raw table's indexes (none finds an
// account's rows), then whether the raw table holds the first minute of the hourly rows' last
// hour (it does not: no note in the title), then the samples; a
// summary the cover, the span of the raw rows (for the
// count's access path), the count, then its source's rows (summed in the program on SQLite); all in
// one snapshot.
TEST_F(VerboseEndToEnd, EachStatementOfARunOnce) {
  struct Case {
    Args args;
    std::vector<std::string> statements;  // a word of each statement, in order
  };
  const Case cases[] = {
      {Args{"--format", "csv", "--id", "71001", "-vv"} + THREE_HOURS,
       {"BEGIN", "pragma_index_list('kap_stats2_history_x60')", "FROM kap_stats2_history_x60",
        "pragma_index_list('kap_stats2_history')",
        "FROM pragma_index_list('kap_stats2_history') AS list JOIN pragma_index_info",
        "SELECT MIN(created) FROM kap_stats2_history WHERE server_id = ? AND created > ",
        "SELECT hourly, created, id", "COMMIT"}},
      {Args{"-j", "--show", "cpu", "-vv"} + THREE_HOURS,
       {"BEGIN", "pragma_index_list('kap_stats2_history_x60')", "FROM kap_stats2_history_x60",
        "pragma_index_list('kap_stats2_history')", "(SELECT MIN(created) FROM kap_stats2_history ",
        "SELECT COUNT(*), COUNT(CASE WHEN created >= ", "SELECT id, cpu, cpu_limit", "COMMIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessOutput debug = run(c.args);
    EXPECT_EQ(0, debug.exit_status) << debug.err;
    std::vector<std::string> statements;
    std::istringstream lines(debug.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" SQL: ") != std::string::npos) statements.push_back(line);
    }
    ASSERT_EQ(c.statements.size(), statements.size()) << debug.err;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      EXPECT_NE(std::string::npos, statements[i].find(c.statements[i])) << statements[i];
    }
  }
}

// Each case must produce its explaining line with -v while standard output stays as it is without
// it. The level follows the case: ERROR for a value that stops the run, WARN for a likely mistake,
// INFO for a window that merely holds no rows.
TEST_F(VerboseEndToEnd, ExplainsAMisconfiguredRun) {
  struct Case {
    const char* what;
    std::string config;  // appended to the fixture's configuration
    Args args;
    std::string line;  // a line of standard error
  };
  // The third case asks for the day after the fixture's rows, so the message can name the span
  // that does exist, 12:00 to 14:00 on 2024-05-01.
  const Case cases[] = {
      {"a bad value",
       "interval = 5s\n",
       {"-j"},
       "orvane-statistics: ERROR kapstats_cli::run: Failed to load config: Configuration error: "
       "Invalid interval: 5s"},
      {"another server's id",
       "server_id = web9\n",
       {"-j", "--show", "cpu"},
       "orvane-statistics: WARN kapstats_cli::run: No rows for server_id \"web9\" (the "
       "configuration's server_id or --server-id); the table holds rows of server ids "
       "\"localhost\""},
      {"a window without rows",
       "",
       {"-j", "--show", "cpu", "--from", "2024-05-02", "--to", "2024-05-03"},
       "orvane-statistics: INFO kapstats_cli::run: No rows from 2024-05-02 00:00 +00:00 to "
       "2024-05-03 00:00 +00:00: the database holds rows of server_id \"localhost\" from "
       "2024-05-01 12:00 +00:00 to 2024-05-01 14:00 +00:00"},
      {"a word of --show that names no column",
       "",
       {"-j", "--show", "cpu,mem"},
       "orvane-statistics: WARN kapstats_cli::run: \"mem\" is not a column of --show: did you "
       "mean vmem or pmem? (its values read 0 in every record)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole file is written again for each case, so the extra line of one case does not carry
    // over to the next.
    sandbox().place_file("/etc/sysconfig/kapstats2",
                         "db_type = sqlite\ndb_path = /var/kap/kapstats2.db\n" + c.config);
    // Only the case with the single word -j gets THREE_HOURS added. The others have more than two
    // words and run as they stand, which keeps the --from and --to of the third case the only
    // window it is given.
    const ProcessOutput quiet = run(c.args + (c.args.size() > 2 ? Args{} : THREE_HOURS));
    const ProcessOutput verbose =
        run(Args{"-v"} + c.args + (c.args.size() > 2 ? Args{} : THREE_HOURS));
    EXPECT_EQ(without_timestamp(quiet.out), without_timestamp(verbose.out));
    EXPECT_TRUE(has_line(verbose.err, c.line)) << verbose.err;
  }
}

TEST_F(VerboseEndToEnd, ADatabaseFileTheCallerMayNotReadIsNamedWithItsCause) {
  sandbox().add_account("alice", 71001);
  // Mode 0600 leaves the file to its owner, which is what makes the open fail for uid 71001. If
  // the mode could not be set, the checks below would prove nothing, hence the assertion.
  ASSERT_EQ(0, ::chmod(database_path().c_str(), 0600));
  const ProcessOutput output =
      run(Args{"--format", "table", "-v"} + THREE_HOURS, Caller::User, 71001);
  EXPECT_EQ(1, output.exit_status);
  EXPECT_EQ("", output.out);
  // The cause is expected in a WARN line of its own, apart from the ERROR line with the database's
  // message, whose text after "Database error: " is left open.
  EXPECT_TRUE(has_line(output.err,
                       "orvane-statistics: WARN kapstats_db::engine: The SQLite file "
                       "/var/kap/kapstats2.db cannot be read by user id 71001: Permission denied"))
      << output.err;
  EXPECT_TRUE(has_line(output.err,
                       "orvane-statistics: ERROR kapstats_cli::run: Failed to connect "
                       "to database: Database error: "))
      << output.err;
  // The plain message without a level must come last, after the diagnostics.
  EXPECT_TRUE(output.err.ends_with("orvane-statistics: Failed to connect to database\n"))
      << output.err;
}

// One path is never placed in the sandbox and the other holds plain text, so the two causes must
// be told apart: a file that is not there and a file without SQLite's header.
TEST_F(VerboseEndToEnd, ASqliteFileMissingOrForeignIsExplained) {
  sandbox().place_file("/var/kap/notes.db", "These are notes, not a database.\n");
  const std::pair<const char*, std::string> cases[] = {
      {"/var/kap/missing.db",
       "does not exist: it is created empty, and the report has no rows until the collector "
       "writes it (is db_path the collector's?)"},
      {"/var/kap/notes.db", "is not an SQLite database (it does not start with SQLite's header)"},
  };
  for (const auto& [path, cause] : cases) {
    SCOPED_TRACE(path);
    sandbox().place_file("/etc/sysconfig/kapstats2",
                         "db_type = sqlite\ndb_path = " + std::string(path) + "\n");
    const ProcessOutput output = run(Args{"-j", "-v", "--show", "cpu"} + THREE_HOURS);
    EXPECT_TRUE(
        has_line(output.err, "orvane-statistics: WARN kapstats_db::engine: The SQLite file " +
                                 std::string(path) + " " + cause))
        << output.err;
  }
}

// What comes from outside reaches -v only as escapes, never as a terminal's controls: a CSI, an
// OSC 8 link, a C1 CSI and a bidi override, in the words of a failing panel helper and in a
// configuration value.
TEST_F(VerboseEndToEnd, NoTerminalControlFromAHelperOrTheConfiguration) {
  // The literal is split after \x9b because a hex escape takes in as many hex digits as follow:
  // joined with "2J" it would be read as \x9b2.
  const std::string controls =
      "\x1b[31mred \x1b]8;;http://x\x1b\\link \xc2\x9b"
      "2J \xe2\x80\xaetxt";
  // The script answers panel-feature and admins properly so that the run goes on, and fails for
  // other words. Its printf turns the octal escapes into the same bytes as above; \2332J is byte
  // 233 followed by "2J", as an octal escape ends after three digits.
  sandbox().place_script(PANELINK_HELPER,
                         "case \"$1\" in\n"
                         "  panel-feature) echo true ;;\n"
                         "  admins) echo '[]' ;;\n"
                         "  *) printf 'bad \\033[31mred \\033]8;;http://x\\033\\\\link "
                         "\\302\\2332J \\342\\200\\256txt' >&2; exit 1 ;;\n"
                         "esac\n");
  const ProcessOutput helper = run(Args{"-vv", "-j", "--show", "cpu"} + THREE_HOURS);
  sandbox().place_file(
      "/etc/sysconfig/kapstats2",
      "db_type = sqlite\ndb_path = /var/kap/kapstats2.db\nserver_id = web " + controls + "\n");
  const ProcessOutput config = run(Args{"-vv", "-j", "--show", "cpu"} + THREE_HOURS);
  // Neither the failing helper nor the odd server_id may fail the run; both are only reported.
  for (const ProcessOutput* output : {&helper, &config}) {
    EXPECT_EQ(0, output->exit_status);
    // The bytes searched for are ESC, U+009B as UTF-8 and U+202E as UTF-8. One left raw would
    // reach the reader's terminal.
    for (const char* raw : {"\x1b", "\xc2\x9b", "\xe2\x80\xae"}) {
      EXPECT_EQ(std::string::npos, output->err.find(raw)) << output->err;
    }
  }
  // The failing helper is still in place during this run, so the check includes the words
  // server_id to tie the escape to the configuration's value.
  EXPECT_NE(std::string::npos, config.err.find("server_id \"web \\u{1b}[31mred")) << config.err;
  for (const char* escaped :
       {"bad \\u{1b}[31mred", "\\u{1b}]8;;http://x\\u{1b}\\link", "\\u{9b}2J", "\\u{202e}txt"}) {
    EXPECT_NE(std::string::npos, helper.err.find(escaped)) << escaped << " in " << helper.err;
  }
  // The configuration's value is quoted, its backslash doubled.
  for (const char* escaped :
       {"\\u{1b}[31mred", "\\u{1b}]8;;http://x\\u{1b}\\\\link", "\\u{9b}2J", "\\u{202e}txt"}) {
    EXPECT_NE(std::string::npos, config.err.find(escaped)) << escaped << " in " << config.err;
  }
}

// Other servers' ids are the administrator's to see: an ordinary user is told there are no rows.
TEST_F(VerboseEndToEnd, AnOrdinaryUserIsToldNoRowsAndNothingOfOtherServers) {
  sandbox().add_account("alice", 71001);
  // The fixture's rows belong to localhost, so web9 matches none of them. For root the same
  // setting gives the warning that lists the server ids in the table.
  sandbox().place_file("/etc/sysconfig/kapstats2",
                       "db_type = sqlite\ndb_path = /var/kap/kapstats2.db\nserver_id = web9\n");
  const ProcessOutput output =
      run(Args{"-j", "-v", "--show", "cpu"} + THREE_HOURS, Caller::User, 71001);
  EXPECT_TRUE(has_line(output.err,
                       "orvane-statistics: INFO kapstats_cli::run: No rows of your account from "
                       "2024-05-01 12:00 +00:00 to 2024-05-01 15:00 +00:00"))
      << output.err;
  // Both the phrase and the id itself are looked for, so a reworded message that still gave away
  // localhost would fail.
  EXPECT_EQ(std::string::npos, output.err.find("server ids")) << output.err;
  EXPECT_EQ(std::string::npos, output.err.find("localhost")) << output.err;
}

// On a database server, -v says which history table lacks the index a fleet's shared database
// needs, with the statement that creates it; that statement, run as given, silences the advice.
TEST_F(VerboseEndToEnd, OnAServerAdvisesTheIndexAFleetNeeds) {
  const std::string start = "orvane-statistics: INFO kapstats_cli::run: Advice: ";
  const std::string before_statement = "(the collector may go on writing): ";
  for (kapstats_core::Dialect dialect :
       {kapstats_core::Dialect::MySql, kapstats_core::Dialect::Postgres}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    if (std::optional<std::string> reason = StatisticsDatabase::unavailable_reason(dialect)) {
      if (std::getenv("CI") != nullptr) FAIL() << *reason;
      GTEST_SKIP() << *reason;
    }
    StatisticsDatabase database(sandbox(), dialect);
    ASSERT_FALSE(database.load(report_fixture()));
    database.install();
    const Args args = Args{"-j", "-v", "--show", "cpu"} + THREE_HOURS;
    const ProcessOutput advised = run(args);
    EXPECT_EQ(0, advised.exit_status);
    std::vector<std::string> statements;
    for (const std::string& line : lines_of(advised.err)) {
      if (!line.starts_with(start)) continue;
      const std::size_t at = line.find(before_statement);
      const std::size_t end = line.rfind(" (see FLEET in orvane-statistics(1))");
      ASSERT_NE(std::string::npos, at) << line;
      ASSERT_NE(std::string::npos, end) << line;
      statements.push_back(
          line.substr(at + before_statement.size(), end - at - before_statement.size()));
    }
    // The fixture's tables have the collector's (server_id, created) alone. Without -v, nothing.
    ASSERT_EQ(2u, statements.size()) << advised.err;
    EXPECT_EQ("", run(Args{"-j", "--show", "cpu"} + THREE_HOURS).err);
    const bool mysql = dialect == kapstats_core::Dialect::MySql;
    EXPECT_EQ(mysql ? "ALTER TABLE kap_stats2_history ADD INDEX "
                      "kap_stats2_history_server_id_id_created (server_id, id, created), "
                      "ALGORITHM=INPLACE, LOCK=NONE"
                    : "CREATE INDEX CONCURRENTLY kap_stats2_history_server_id_id_created ON "
                      "kap_stats2_history (server_id, id, created)",
              statements[0]);
    EXPECT_NE(std::string::npos, statements[1].find("kap_stats2_history_x60")) << statements[1];
    kapstats_core::Result<kapstats_db::DbEngine> engine =
        kapstats_db::DbEngine::open(database.config());
    ASSERT_TRUE(engine) << engine.error().message();
    for (const std::string& statement : statements) {
      ASSERT_TRUE(engine->fetch_all({statement, {}})) << statement;
    }
    const ProcessOutput indexed = run(args);
    EXPECT_EQ(0, indexed.exit_status);
    EXPECT_FALSE(has_line(indexed.err, start)) << indexed.err;
    EXPECT_EQ(without_timestamp(advised.out), without_timestamp(indexed.out));
    if (mysql) continue;
    // A concurrent build that fails leaves an invalid index, which no plan uses: still advised.
    ASSERT_TRUE(engine->fetch_all({"DROP INDEX kap_stats2_history_server_id_id_created", {}}));
    ASSERT_TRUE(engine->fetch_all(
        {"INSERT INTO kap_stats2_history SELECT * FROM kap_stats2_history LIMIT 1", {}}));
    EXPECT_FALSE(
        engine->fetch_all({"CREATE UNIQUE INDEX CONCURRENTLY kap_stats2_history_unique "
                           "ON kap_stats2_history (server_id, id, created)",
                           {}}));
    const ProcessOutput invalid = run(args);
    const std::vector<std::string> lines = lines_of(invalid.err);
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                               [&start](const std::string& line) {
                                 return line.starts_with(start + "kap_stats2_history has");
                               }))
        << invalid.err;
    // A partitioned hourly table (as for retention by time) takes no index concurrently: the
    // advice creates it on the parent alone, concurrently on each partition, and attaches each;
    // run as given, the advice is silenced.
    for (const char* statement :
         {"DROP INDEX kap_stats2_history_unique",
          "ALTER TABLE kap_stats2_history_x60 RENAME TO x60_plain",
          // The index the advice above created keeps its name.
          "DROP INDEX kap_stats2_history_x60_server_id_id_created",
          "CREATE TABLE kap_stats2_history_x60 (LIKE x60_plain) PARTITION BY RANGE (created)",
          "CREATE TABLE x60_early PARTITION OF kap_stats2_history_x60 FOR VALUES FROM (0) TO "
          "(1714570000)",
          "CREATE TABLE x60_late PARTITION OF kap_stats2_history_x60 FOR VALUES FROM (1714570000) "
          "TO (2000000000)",
          "INSERT INTO kap_stats2_history_x60 SELECT * FROM x60_plain"}) {
      ASSERT_TRUE(engine->fetch_all({statement, {}})) << statement;
    }
    const ProcessOutput partitioned = run(args);
    std::string advice;
    for (const std::string& line : lines_of(partitioned.err)) {
      if (line.starts_with(start + "kap_stats2_history_x60 has")) advice = line;
    }
    const std::size_t at = advice.find(before_statement);
    const std::size_t end = advice.rfind(" (see FLEET in orvane-statistics(1))");
    ASSERT_NE(std::string::npos, at) << partitioned.err;
    ASSERT_NE(std::string::npos, end) << advice;
    EXPECT_NE(std::string::npos, advice.find("create it on the primary")) << advice;
    const std::string statements_text =
        advice.substr(at + before_statement.size(), end - at - before_statement.size());
    EXPECT_EQ(
        "CREATE INDEX kap_stats2_history_x60_server_id_id_created ON ONLY kap_stats2_history_x60 "
        "(server_id, id, created); CREATE INDEX CONCURRENTLY x60_early_server_id_id_created ON "
        "x60_early (server_id, id, created); ALTER INDEX "
        "kap_stats2_history_x60_server_id_id_created "
        "ATTACH PARTITION x60_early_server_id_id_created; CREATE INDEX CONCURRENTLY "
        "x60_late_server_id_id_created ON x60_late (server_id, id, created); ALTER INDEX "
        "kap_stats2_history_x60_server_id_id_created ATTACH PARTITION "
        "x60_late_server_id_id_created",
        statements_text);
    for (std::size_t from = 0; from < statements_text.size();) {
      const std::size_t next = std::min(statements_text.find("; ", from), statements_text.size());
      const std::string statement = statements_text.substr(from, next - from);
      ASSERT_TRUE(engine->fetch_all({statement, {}})) << statement;
      from = next + 2;
    }
    const ProcessOutput attached = run(args);
    EXPECT_FALSE(has_line(attached.err, start + "kap_stats2_history_x60 has")) << attached.err;
    EXPECT_EQ(without_timestamp(invalid.out), without_timestamp(attached.out));
    // An account that may not read the catalog (here: pg_index is a table it may not read, found
    // first on its search path): the advice is one WARN line, the report is the one without -v.
    ASSERT_TRUE(engine->fetch_all(
        {"CREATE TABLE public.pg_index AS SELECT * FROM pg_catalog.pg_index WITH NO DATA", {}}));
    ASSERT_TRUE(engine->fetch_all({"REVOKE ALL ON public.pg_index FROM CURRENT_USER", {}}));
    ASSERT_TRUE(engine->fetch_all(
        {"ALTER DATABASE " + database.database_name() + " SET search_path = public, pg_catalog",
         {}}));
    const ProcessOutput refused = run(args);
    EXPECT_EQ(0, refused.exit_status);
    EXPECT_EQ(without_timestamp(run(Args{"-j", "--show", "cpu"} + THREE_HOURS).out),
              without_timestamp(refused.out));
    EXPECT_TRUE(has_line(refused.err,
                         "orvane-statistics: WARN kapstats_cli::run: No index advice: the history "
                         "tables' indexes could not be read: "))
        << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("permission denied for table pg_index"))
        << refused.err;
  }
}

}  // namespace
}  // namespace kapstats_cli::testing_support
