/*
 * Checks parse_cli_args from the outside: a command line goes in, and either a filled Cli or a
 * CliExit with a status and the texts for the two output streams comes back. Tests of good input
 * go through parsed, which unwraps the Cli, and tests of refusals, help and version call parse and
 * look at the CliExit. Refused command lines give status 2 with text in err, while --help and
 * --version give status 0 with text in out. The messages and the help layout are compared
 * literally, so a change to an option's name, order or description shows up here.
 */
#include "kapstats_cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kapstats_cli {
namespace {

// Puts the program name in front, because parse_cli_args expects it as the first element; the
// tests then list only the options. The arguments are taken by value so that the insertion leaves
// the caller's list alone.
std::variant<Cli, CliExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvane-statistics");
  return parse_cli_args(args);
}

Cli parsed(std::vector<std::string> args) {
  std::variant<Cli, CliExit> result = parse(std::move(args));
  // A fatal ASSERT cannot be used in a function that returns a value, so a refused command line is
  // recorded as a failure and a default Cli is returned. The calling test goes on, and its later
  // expectations may fail as a result of this first one.
  if (const CliExit* exit = std::get_if<CliExit>(&result)) {
    ADD_FAILURE() << "parse error: " << exit->err;
    return Cli{};
  }
  return std::get<Cli>(result);
}

TEST(ParseCli, DefaultsWithoutOptions) {
  const Cli cli = parsed({});
  EXPECT_FALSE(cli.json);
  EXPECT_EQ("1m", cli.time_unit);
  EXPECT_EQ(90u, cli.percentage);
  EXPECT_EQ(1u, cli.threshold);
  EXPECT_TRUE(cli.show.empty());
  // from and to are optional lists, so "not given" differs from an empty list; show above is a
  // plain list that simply starts empty.
  EXPECT_FALSE(cli.limit || cli.id || cli.from || cli.to || cli.period || cli.by_usage ||
               cli.by_fault || cli.server_id || cli.order_by || cli.for_reseller);
}

// --compare takes a period only where one follows it; without, the window's own length.
TEST(ParseCli, CompareTakesItsShiftOnlyWhereOneFollows) {
  struct Case {
    std::vector<std::string> args;
    // Three states have to stay apart: nullopt when --compare is absent, an empty string when it
    // is given without a period, and the text of the period otherwise.
    std::optional<std::string> compare;
    std::optional<std::int64_t> id;
  };
  // An option that follows --compare is not taken as its shift: in "--compare --id 5" the shift
  // stays empty and the 5 still reaches --id.
  const Case cases[] = {
      {{"--format", "csv"}, std::nullopt, std::nullopt},
      {{"--compare"}, "", std::nullopt},
      {{"--compare", "7d"}, "7d", std::nullopt},
      {{"--compare=1d"}, "1d", std::nullopt},
      {{"--compare", "--id", "5"}, "", 5},
      {{"--id", "5", "--compare"}, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Cli cli = parsed(c.args);
    EXPECT_EQ(c.compare, cli.compare);
    EXPECT_EQ(c.id, cli.id);
  }
  // A repeated --compare is an error; neither the first nor the last value wins.
  const std::variant<Cli, CliExit> twice = parse({"--compare", "1d", "--compare", "2d"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(twice));
  EXPECT_EQ(2, std::get<CliExit>(twice).status);
}

TEST(ParseCli, ReadsEveryOption) {
  // The two list options, --from and --show, are given twice on purpose, with other options
  // between, to show that the later words are added to the earlier ones.
  const Cli cli = parsed({"-j",          "--by-usage",
                          "cpu",         "--percentage",
                          "150",         "--by-fault",
                          "io",          "--threshold",
                          "3",           "--server-id",
                          "web1",        "-f",
                          "2024-05-01",  "12:30",
                          "-t",          "2024-05-02",
                          "--period",    "1h",
                          "--limit",     "010",
                          "--show",      "cpu,io",
                          "-o",          "ep",
                          "--id",        "-5",
                          "--time-unit", "dyn",
                          "-r",          "res1",
                          "--show",      "mysql",
                          "--from",      "x"});
  EXPECT_TRUE(cli.json);
  EXPECT_EQ("cpu", cli.by_usage);
  // The parser passes 150 through as given, although the help text names 0-100 as the range.
  EXPECT_EQ(150u, cli.percentage);
  EXPECT_EQ("io", cli.by_fault);
  EXPECT_EQ(3u, cli.threshold);
  EXPECT_EQ("web1", cli.server_id);
  // --from takes words up to the next option, so the date and the time arrive as two elements, and
  // the second --from adds "x". The parser does not check that a word is a date.
  EXPECT_EQ((std::vector<std::string>{"2024-05-01", "12:30", "x"}), cli.from);
  EXPECT_EQ((std::vector<std::string>{"2024-05-02"}), cli.to);
  EXPECT_EQ("1h", cli.period);
  EXPECT_EQ(10u, cli.limit);  // decimal, not octal
  EXPECT_EQ((std::vector<std::string>{"cpu,io", "mysql"}), cli.show);
  EXPECT_EQ("ep", cli.order_by);
  // The leading dash does not turn -5 into an option: --id takes it as its value.
  EXPECT_EQ(-5, cli.id);
  EXPECT_EQ("dyn", cli.time_unit);
  EXPECT_EQ("res1", cli.for_reseller);
}

TEST(ParseCli, IntegerRangesAtTheirEnds) {
  // 4294967295 is the largest unsigned 32-bit value, and one more is refused in the malformed
  // cases below. --id likewise spans the whole signed 64-bit range, with both spellings, "--id N"
  // and "--id=N", reaching its ends.
  EXPECT_EQ(4294967295u, parsed({"--limit", "4294967295"}).limit);
  EXPECT_EQ(0u, parsed({"--limit", "0"}).limit);
  EXPECT_EQ(INT64_MIN, parsed({"--id", "-9223372036854775808"}).id);
  EXPECT_EQ(INT64_MAX, parsed({"--id=9223372036854775807"}).id);
}

TEST(ParseCli, MalformedCommandLinesExitWithStatusTwo) {
  // Numbers must be plain decimal digits within range, with a minus sign allowed for --id: a
  // prefix, blank, plus sign, fraction or trailing letter is refused. "cpu\xff" and "io\xc3" are
  // not valid UTF-8, since 0xff never occurs in it and 0xc3 needs a following byte. The rest are
  // repeated single-value options, missing values, unknown words, values given to the --json flag,
  // and --format beside --json.
  const std::vector<std::vector<std::string>> cases = {
      {"--limit", "4294967296"},
      {"--limit", "010x"},
      {"--limit", "0x10"},
      {"--limit", " 5"},
      {"--limit", "+5"},
      {"--limit", ""},
      {"--percentage", "-1"},
      {"--threshold", "1.5"},
      {"--id", "9223372036854775808"},
      {"--id", "-9223372036854775809"},
      {"--id", "12.0"},
      {"--period", "5m", "--period", "6m"},
      {"--limit", "1", "--limit", "2"},
      {"--show"},
      {"--bogus"},
      {"extra"},
      {"--by-fault", "cpu\xff"},
      {"--show", "cpu", "io\xc3"},
      {"--json=false"},
      {"-j", "--json=true"},
      {"--json="},
      {"--format", "html"},
      {"--format"},
      {"--format", "csv", "--format", "tsv"},
      {"--format", "table", "--json"},
      {"-j", "--format=svg"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::variant<Cli, CliExit> result = parse(args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(result));
    const CliExit& exit = std::get<CliExit>(result);
    EXPECT_EQ(2, exit.status);
    EXPECT_EQ("", exit.out);
    // One line naming the problem and one pointing to --help; no usage.
    EXPECT_EQ(0u, exit.err.find("orvane-statistics: ")) << exit.err;
    const std::size_t first_end = exit.err.find('\n');
    // Without a newline first_end would be npos, and npos + 1 wraps to 0, so the comparison below
    // would look at the whole text instead of the second line.
    ASSERT_NE(std::string::npos, first_end);
    EXPECT_EQ("Run 'orvane-statistics --help' for the options and their values.\n",
              exit.err.substr(first_end + 1));
  }
}

TEST(ParseCli, ErrorLinesNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--bogus"}, "orvane-statistics: The following argument was not expected: --bogus"},
      {{"--format", "table", "-j"}, "orvane-statistics: --format excludes --json"},
      {{"--format", "html"},
       "orvane-statistics: --format: html not in {table,csv,tsv,svg,openmetrics}"},
      // Typing slips, with the option or value that was meant; the words not expected in the
      // order they were typed, an option before its value.
      {{"--shw", "cpu"},
       "orvane-statistics: The following arguments were not expected: --shw cpu; did you mean "
       "--show?"},
      {{"--from-date", "2024-05-01"},
       "orvane-statistics: The following arguments were not expected: --from-date 2024-05-01; did "
       "you mean --from?"},
      {{"-j", "--period", "1h", "--perod", "1h"},
       "orvane-statistics: The following arguments were not expected: --perod 1h; did you mean "
       "--period?"},
      {{"--format", "tabel"},
       "orvane-statistics: --format: tabel not in {table,csv,tsv,svg,openmetrics}; did you mean "
       "table?"},
      {{"--id", "alice"},
       "orvane-statistics: --id: \"alice\" is not a number: --id takes the account's numeric "
       "user id (id -u alice prints it)"},
      {{"--format", "x\x1b[31m\ny"},
       "orvane-statistics: --format: x\\u{1b}[31m\\u{a}y not in {table,csv,tsv,svg,openmetrics}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::variant<Cli, CliExit> result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliExit>(result));
    // err refers to a string inside result, so result has to be a named variable that lives to the
    // end of the loop body.
    const std::string& err = std::get<CliExit>(result).err;
    // Only the first line is compared; the pointer to --help after it is checked in the test
    // above.
    EXPECT_EQ(c.line, err.substr(0, err.find('\n')));
  }
}

TEST(ParseCli, FormatAndVerbosity) {
  struct Case {
    std::vector<std::string> args;
    // Stays nullopt both when nothing is asked for and with -j, because JSON is chosen by its own
    // flag and is not one of the formats.
    std::optional<OutputFormat> format;
    // Counts the occurrences in either spelling, together or apart: -vv gives 2, and "-v --verbose
    // -v" gives 3.
    int verbose;
  };
  const Case cases[] = {
      {{}, std::nullopt, 0},
      {{"--format", "table"}, OutputFormat::Table, 0},
      {{"--format=csv", "-v"}, OutputFormat::Csv, 1},
      {{"--format", "tsv", "-vv"}, OutputFormat::Tsv, 2},
      {{"--format", "svg", "-v", "--verbose", "-v"}, OutputFormat::Svg, 3},
      {{"--format", "openmetrics"}, OutputFormat::OpenMetrics, 0},
      {{"-j", "--verbose"}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Cli cli = parsed(c.args);
    EXPECT_EQ(c.format, cli.format);
    EXPECT_EQ(c.verbose, cli.verbose);
  }
}

TEST(ParseCli, TheJsonFlagTakesNoValue) {
  // Even --json=true is refused, though it would ask for what the bare flag does.
  for (const char* arg : {"--json=false", "--json=true", "--json=1"}) {
    SCOPED_TRACE(arg);
    const std::variant<Cli, CliExit> result = parse({arg});
    ASSERT_TRUE(std::holds_alternative<CliExit>(result));
    // Finding the text at position 0 means that err begins with it, and the newline at its end
    // shows that nothing more stands on that line.
    EXPECT_EQ(0u, std::get<CliExit>(result).err.find(
                      "orvane-statistics: json was given a disallowed flag override\n"));
  }
}

TEST(ParseCli, VersionText) {
  // The version goes to out with status 0, so it counts as a successful run although parsing
  // yields a CliExit and no Cli.
  std::variant<Cli, CliExit> result = parse({"--version"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(result));
  EXPECT_EQ(0, std::get<CliExit>(result).status);
  EXPECT_EQ("3.0.0\n", std::get<CliExit>(result).out);
}

TEST(ParseCli, UsageTextListsTheTableInOrder) {
  std::variant<Cli, CliExit> result = parse({"-h"});
  ASSERT_TRUE(std::holds_alternative<CliExit>(result));
  const CliExit& exit = std::get<CliExit>(result);
  EXPECT_EQ(0, exit.status);
  EXPECT_EQ("", exit.err);
  const std::string& text = exit.out;
  EXPECT_EQ(0u, text.find("CLI utility that provides historical information about resource "
                          "usage\nUsage: orvane-statistics [OPTIONS]\n"));
  // These are pieces of the help text in the order they must appear. The runs of blanks are part
  // of the check: they fix the column where descriptions start and where wrapped lines go on.
  // --for-reseller is split into two entries because its name is too long for the column and its
  // description moves to the next line.
  const char* expected_lines[] = {
      "-j,--json                   return data in JSON format",
      "--by-usage BY_USAGE         show KAPs with usage within percentage of limit",
      "--percentage PERCENTAGE=90  percentage for --by-usage (0-100)",
      "--by-fault BY_FAULT         show only accounts with faults for given limit",
      "--threshold THRESHOLD=1     minimum faults for --by-fault",
      "--server-id SERVER_ID       server ID",
      "-f,--from FROM ...          from date (YYYY-MM-DD [HH:MM])",
      "-t,--to TO ...              to date (YYYY-MM-DD [HH:MM])",
      "--period PERIOD             time period (5m, 4h, 2d, today, yesterday)",
      "--limit LIMIT               limit number of results (0=unlimited)",
      "--show SHOW ...             columns to show (cpu, io, iops, ep, nproc, pmem,\n"
      "                              vmem, mysql, all)",
      "-o,--order-by ORDER_BY      order results by field",
      "--id ID                     get detailed statistics for given KAP id",
      "--time-unit TIME_UNIT=1m    grouping time unit (e.g. 60, 1h, 30m)",
      "-r,--for-reseller FOR_RESELLER",
      "show stats for given reseller",
      "--format FORMAT             print for people instead of JSON: table, csv, tsv,\n"
      "                              svg or openmetrics",
      "--output FILE               write the report to FILE, replaced only when the\n"
      "                              report is whole",
      "--compare [SHIFT]           against the window SHIFT back (default its length)",
      "-v,--verbose                explain the run on standard error (-vv: the SQL\n"
      "                              too)",
      // The footer: what the table cannot show.
      "\nValues:\n  --show         cpu, ep, vmem, pmem, nproc, io, iops, mysql, all",
      "  --order-by     any_faults, cpu, mysql_cpu, io, mysql_io, iops, ep, nproc,\n"
      "                 pmem, vmem, cpu_faults, io_faults, iops_faults, ep_faults,\n"
      "                 nproc_faults, pmem_faults, vmem_faults\n",
      "  --by-fault     any, cpu, io, iops, ep, nproc, pmem, vmem\n",
      "  --by-usage     cpu, mysql_cpu, io, mysql_io, iops, ep, nproc, pmem, vmem\n",
      "  --time-unit    a period (60 = 60 minutes, 30m, 1h, 1d) or dynamic",
      "\nTime:\n  --period       digits with d, h, m or s",
      "--from 2024-05-01 --to 2024-05-02 12:30",
      "\nConfiguration: /etc/sysconfig/kapstats2 (or its .readonly copy)\n",
      "\nExit status:\n  0 ",
      "  255  neither --json nor --format was given\n",
      "\nThe manual: man orvane-statistics",
  };
  // Every line fits 80 columns.
  std::istringstream lines(text);
  // getline drops the newline, so the size is the width of the visible line, counted in bytes.
  // EXPECT lets the loop go on and report each line that is too long.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // Each search starts where the previous piece was found, so a piece that exists but stands too
  // early in the text is not found and fails the test.
  size_t position = 0;
  for (const char* line : expected_lines) {
    SCOPED_TRACE(line);
    const size_t found = text.find(line, position);
    // This has to stop the test: with npos as the next starting position, each later piece would
    // be reported missing as well.
    ASSERT_NE(std::string::npos, found) << text;
    position = found;
  }
}

}  // namespace
}  // namespace kapstats_cli
