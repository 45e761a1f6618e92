/*
 * Checks how configuration text and files become a StatsConfig, and which failures or warnings
 * come out instead. The parser tests pass text straight to parse_config, while the LoadConfig
 * tests put files in a scratch folder and go through load_config_from. Tests that expect a warning
 * install a process-wide log sink for their own duration, so it has to be removed again before the
 * next test logs.
 */
#include "kapstats_core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "kapstats_core/log.h"

namespace kapstats_core {
namespace {

// A failed parse is recorded as a test failure and yields a default StatsConfig, so the caller's
// remaining expectations still run. ASSERT_TRUE cannot be used here, as it needs a function
// returning void.
StatsConfig parsed(const std::string& text) {
  Result<StatsConfig> config = parse_config(text);
  if (!config) {
    ADD_FAILURE() << config.error().message();
    return {};
  }
  return *config;
}

TEST(ParseConfig, EmptyTextGivesDefaults) {
  const StatsConfig config = parsed("");
  EXPECT_EQ("localhost/kapstats2", config.connect_string);
  EXPECT_EQ("kapstats2", config.db_name);
  EXPECT_EQ("/var/kap/kapstats2.db", config.sqlite_db_path);
  EXPECT_EQ(Dialect::Sqlite, config.db_type);
  EXPECT_EQ("localhost", config.server_id);
  EXPECT_FALSE(config.use_big_uids);
  EXPECT_EQ("info", config.log_level);
  EXPECT_EQ(60u, config.db_timeout);
  EXPECT_EQ(5u, config.timeout);
  EXPECT_EQ(5u, config.interval);
  EXPECT_EQ(60u, config.aggregation_period);
  EXPECT_EQ(300, config.period_between_incidents);
  EXPECT_EQ(10, config.max_snapshots_per_incident);
  EXPECT_EQ(2, config.snapshots_per_minute);
  EXPECT_EQ(30u, config.keep_history_days);
  EXPECT_EQ(1, config.compresslevel);
  EXPECT_TRUE(config.normalized_user_cpu);
  EXPECT_TRUE(config.hide_kap_more_than_maxuid);
  // Unset is a state of its own, apart from an explicit on or off.
  EXPECT_FALSE(config.litespeed.has_value());
}

// Each line of the text covers one rule. The split is at the first equals sign, so a=b=c stays
// whole as a value. Quotes and a later # belong to the value, while the carriage return and
// Unicode spaces such as U+00A0 and U+3000 are trimmed. Lines without an equals sign and unknown
// keys are passed over, and a repeated key takes its last value.
TEST(ParseConfig, LineSyntax) {
  const StatsConfig config = parsed(
      "# comment\n"
      "; another = comment\n"
      "[section]\n"
      "no equals sign here\n"
      "  db_name  =  \"stats\" # not a comment\r\n"
      "connect_string=a=b=c\n"
      "\u00a0db_path = /srv/stats.db\u3000\n"
      "DB_NAME = ignored, keys are case-sensitive\n"
      "unknown_key = 7\n"
      "mode = v2\n"
      "mode = v3\n"
      "plugins =\n");
  EXPECT_EQ("\"stats\" # not a comment", config.db_name);
  EXPECT_EQ("a=b=c", config.connect_string);
  EXPECT_EQ("/srv/stats.db", config.sqlite_db_path);
  EXPECT_EQ("v3", config.mode);
  EXPECT_EQ("", config.plugins);
}

TEST(ParseConfig, ValueRules) {
  EXPECT_EQ(Dialect::MySql, parsed("db_type = MySQL").db_type);
  EXPECT_EQ(Dialect::Postgres, parsed("db_type = PostgreSQL").db_type);
  EXPECT_EQ(Dialect::Postgres, parsed("db_type = postgres").db_type);
  EXPECT_EQ(7u, parsed(" interval =  +7 ").interval);
  // Zero is refused only once the whole text is read, so a later valid line makes up for it.
  EXPECT_EQ(5u, parsed("interval = 0\ninterval = 5").interval);
  // Out-of-range levels are clamped to 1 through 9 instead of failing: -3 becomes 1 and 12 becomes
  // 9.
  EXPECT_EQ(1, parsed("compresslevel = -3").compresslevel);
  EXPECT_EQ(9, parsed("compresslevel = 12").compresslevel);
  EXPECT_EQ(4, parsed("compresslevel = 4").compresslevel);
  EXPECT_EQ(1, parsed("snapshots_per_minute = 0").snapshots_per_minute);
  EXPECT_EQ(1, parsed("snapshots_per_minute = -4").snapshots_per_minute);
  // Written as a subtraction because C++ has no negative literals: 9223372036854775808 alone would
  // not fit a signed 64-bit type.
  EXPECT_EQ(-9223372036854775807 - 1,
            parsed("period_between_incidents = -9223372036854775808").period_between_incidents);
  EXPECT_EQ(4294967295u, parsed("keep_history_days = 4294967295").keep_history_days);
  EXPECT_TRUE(parsed("use_big_uids = yes").use_big_uids);
  EXPECT_TRUE(parsed("use_big_uids = True").use_big_uids);
  // The accepted words differ from key to key. Here "on" does not count as true, though litespeed
  // accepts it; "off" leaves normalized_user_cpu true but turns hide_kap_more_than_maxuid off.
  // Sharing one boolean parser between the keys would change these results.
  EXPECT_FALSE(parsed("use_big_uids = on").use_big_uids);
  EXPECT_FALSE(parsed("use_big_uids =").use_big_uids);
  EXPECT_TRUE(parsed("collect_usernames = y").collect_usernames);
  EXPECT_TRUE(parsed("normalized_user_cpu = off").normalized_user_cpu);
  EXPECT_FALSE(parsed("normalized_user_cpu = no").normalized_user_cpu);
  EXPECT_FALSE(parsed("hide_kap_more_than_maxuid = off").hide_kap_more_than_maxuid);
  EXPECT_FALSE(parsed("hide_kap_more_than_maxuid = f").hide_kap_more_than_maxuid);
  EXPECT_TRUE(parsed("hide_kap_more_than_maxuid = maybe").hide_kap_more_than_maxuid);
  EXPECT_EQ(true, parsed("litespeed = ON").litespeed);
  EXPECT_EQ(false, parsed("litespeed = 0").litespeed);
  // An unrecognized word clears the earlier "on" rather than keeping it.
  EXPECT_FALSE(parsed("litespeed = on\nlitespeed = sometimes").litespeed.has_value());
  EXPECT_EQ("debug", parsed("log_level = DEBUG").log_level);
  EXPECT_EQ("warn", parsed("logging = Warn").log_level);
  EXPECT_EQ(std::string(255, 'x'), parsed("server_id = " + std::string(300, 'x')).server_id);
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\xc3\xa4";
  // The limit counts characters, not bytes: each of the 300 letters takes two bytes in UTF-8, so
  // the 255 that are kept fill 510 bytes. A cut at 255 bytes would split a letter.
  EXPECT_EQ(umlauts.substr(0, 510), parsed("server_id = " + umlauts).server_id);
}

// Several numbers lie one past the largest value of their type, such as 4294967296 for 32 unsigned
// bits. For compresslevel this shows that the number must fit its type before any clamping. A
// malformed value is reported at the first bad line, but the zero checks run afterwards in a fixed
// order: interval, timeout, aggregation_period, whatever the order in the text.
TEST(ParseConfig, FailuresNameTheKeyAndValue) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"db_type = oracle", "Configuration error: Unknown db_type: oracle"},
      {"db_type = \"mysql\"", "Configuration error: Unknown db_type: \"mysql\""},
      {"interval = 7s", "Configuration error: Invalid interval: 7s"},
      {"interval = 7 7", "Configuration error: Invalid interval: 7 7"},
      {"timeout = -1", "Configuration error: Invalid timeout: -1"},
      {"db_timeout = 18446744073709551616",
       "Configuration error: Invalid db_timeout: 18446744073709551616"},
      {"aggregation_period = +", "Configuration error: Invalid aggregation_period: +"},
      {"keep_history_days = -1", "Configuration error: Invalid keep_history_days: -1"},
      {"keep_history_days = 4294967296",
       "Configuration error: Invalid keep_history_days: 4294967296"},
      {"compresslevel = 2147483648", "Configuration error: Invalid compresslevel: 2147483648"},
      {"period_between_incidents = 1e3",
       "Configuration error: Invalid period_between_incidents: 1e3"},
      {"max_snapshots_per_incident = ",
       "Configuration error: Invalid max_snapshots_per_incident: "},
      {"snapshots_per_minute = --1", "Configuration error: Invalid snapshots_per_minute: --1"},
      {"interval = 0", "Configuration error: interval must be > 0 (got 0)"},
      {"timeout = 0\ninterval = 0", "Configuration error: interval must be > 0 (got 0)"},
      {"timeout = 0\naggregation_period = 0", "Configuration error: timeout must be > 0 (got 0)"},
      {"aggregation_period = 0", "Configuration error: aggregation_period must be > 0 (got 0)"},
      {"interval = x\ndb_type = y", "Configuration error: Invalid interval: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<StatsConfig> config = parse_config(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(ErrorKind::Config, config.error().kind());
    EXPECT_EQ(c.message, config.error().message());
  }
}

// Collects diagnostics while it lives.
class CapturedLog {
 public:
  // The sink captures this object's address, so the object must stay where it is while the sink is
  // installed.
  CapturedLog() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      records.push_back({level, std::string(target), std::string(message)});
    });
  }
  // Clears the sink rather than restoring an earlier one, so two of these must not overlap: the
  // end of one would silence the other.
  ~CapturedLog() { set_log_sink(nullptr); }
  struct Record {
    LogLevel level;
    std::string target;
    std::string message;
  };
  std::vector<Record> records;
};

// An unknown level is not an error: the parse succeeds and "debug" from the first line survives
// the second.
TEST(ParseConfig, UnknownLogLevelKeepsThePreviousValueAndWarns) {
  CapturedLog log;
  EXPECT_EQ("debug", parsed("log_level = debug\nlog_level = Verbose").log_level);
  ASSERT_EQ(1u, log.records.size());
  EXPECT_EQ(LogLevel::Warn, log.records[0].level);
  EXPECT_EQ("kapstats_core::config", log.records[0].target);
  EXPECT_EQ("Unknown log_level 'Verbose', using default 'info'", log.records[0].message);
}

class LoadConfig : public ::testing::Test {
 protected:
  // The process id and test name keep tests running in parallel out of each other's folders. Only
  // the folder is made; path_ names no file until a test creates one.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kapstats-config-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "kapstats2").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void write(const std::string& path, const std::string& text) {
    // Binary mode keeps the bytes exact, which the size and encoding tests rely on. The temporary
    // stream closes at the end of the statement, so the file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path folder_;
  std::string path_;
};

// Neither the main file nor its .readonly copy exists here, and that alone still counts as
// success.
TEST_F(LoadConfig, MissingFilesGiveDefaultsAndAWarning) {
  CapturedLog log;
  Result<StatsConfig> config = load_config_from(path_);
  ASSERT_TRUE(config);
  EXPECT_EQ("localhost", config->server_id);
  ASSERT_EQ(1u, log.records.size());
  EXPECT_EQ("Config file not found at " + path_ + ", using defaults", log.records[0].message);
}

TEST_F(LoadConfig, ReadsTheMainFileOrOnlyTheCopy) {
  write(path_ + ".readonly", "server_id = copy");
  EXPECT_EQ("copy", load_config_from(path_)->server_id);
  // With both files present the main one wins; the copy is still there.
  write(path_, "server_id = main");
  EXPECT_EQ("main", load_config_from(path_)->server_id);
}

TEST_F(LoadConfig, UnreadableOrNonUtf8FilesAreIoErrors) {
  // The byte 0xff cannot occur in UTF-8. A file that exists but cannot be used is an error, with
  // no fallback to defaults.
  write(path_, "server_id = \xff\n");
  Result<StatsConfig> config = load_config_from(path_);
  ASSERT_FALSE(config);
  EXPECT_EQ("IO error: stream did not contain valid UTF-8", config.error().message());

  // The name must be free before a directory can take it.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  config = load_config_from(path_);
  ASSERT_FALSE(config);
  EXPECT_EQ("IO error: Is a directory (os error 21)", config.error().message());
}

TEST_F(LoadConfig, ANonRegularOrHugeFileFailsWithoutWaiting) {
  struct Case {
    const char* name;
    // Returns void so that a case may use ASSERT_EQ, which on failure leaves only the lambda, not
    // the whole test.
    std::function<void(const std::string&)> make;
    const char* message;
  };
  const Case cases[] = {
      // A FIFO nobody writes to would block a plain open for good.
      {"fifo", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)); },
       "IO error: not a regular file"},
      {"endless device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "IO error: not a regular file"},
      {"over 1 MiB",
       [this](const std::string& path) { write(path, std::string(1024 * 1024 + 1, '#')); },
       "IO error: file larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the symbolic link itself, not the device it names, and does nothing on the first
    // pass, when the path is still free.
    std::filesystem::remove(path_);
    c.make(path_);
    Result<StatsConfig> config = load_config_from(path_);
    ASSERT_FALSE(config);
    EXPECT_EQ(c.message, config.error().message());
  }
  // Two bytes of "# " and 1048574 of filler make 1048576, one byte less than the refused case
  // above. The leading # turns it all into one comment line, so only the size could make the load
  // fail.
  write(path_ + "2", "# " + std::string(1024 * 1024 - 2, 'x'));  // exactly 1 MiB reads
  EXPECT_TRUE(load_config_from(path_ + "2"));
}

}  // namespace
}  // namespace kapstats_core
