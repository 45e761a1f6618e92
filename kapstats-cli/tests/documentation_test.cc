// The manual page and the completion files are written by hand: they must name every option of
// the option table and every word of the checked vocabularies, so that they cannot drift from
// the program.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/cli.h"
#include "kapstats_cli/time_window.h"

namespace kapstats_cli {
namespace {

// A file that cannot be opened fails the calling test without ending it, and the caller goes on
// with an empty text.
std::string source_file(const std::string& relative) {
  std::ifstream file(std::string(KAPSTATS_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_TRUE(file) << relative;
  return text.str();
}

// The long options the parser's help lists, before its footer.
std::set<std::string> long_options() {
  // With --help the parser returns the CliExit side of the variant, its text in `out`; std::get
  // throws if it ever returns a Cli.
  const std::variant<Cli, CliExit> help = parse_cli_args({PROGRAM_NAME, "--help"});
  const std::string text = std::get<CliExit>(help).out;
  // The cut keeps options mentioned only in the footer out of the set. Without a "Values:" line
  // find gives npos, and the whole help is searched.
  const std::string table = text.substr(0, text.find("\nValues:"));
  std::set<std::string> names;
  // Hyphens inside a name belong to the match, so --server-id is taken whole, while a short option
  // such as -v has one dash and is passed over. The set folds repeated mentions into one.
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

// The list is written out here, so adding or removing an option means editing it too. It also
// guards long_options() itself: were its pattern to find nothing, the loop over the options in the
// man page test would pass without checking anything.
TEST(Documentation, TheHelpListsTheOptionsThisTestKnows) {
  EXPECT_EQ((std::set<std::string>{"--by-fault",   "--by-usage",  "--compare",   "--for-reseller",
                                   "--format",     "--from",      "--help",      "--id",
                                   "--json",       "--limit",     "--order-by",  "--output",
                                   "--percentage", "--period",    "--server-id", "--show",
                                   "--threshold",  "--time-unit", "--to",        "--verbose",
                                   "--version"}),
            long_options());
}

// The help and the man page state the dynamic time unit's rule ("1m up to 1 hour, …, 1d
// beyond"); the program chooses by it, at and just past each step.
TEST(Documentation, TheHelpAndManPageGiveTheDynamicUnitTheProgramChooses) {
  const std::variant<Cli, CliExit> help = parse_cli_args({PROGRAM_NAME, "--help"});
  // Returns what stands between `after` and "beyond", each run of whitespace made one blank, so
  // that the help and the man page may wrap their lines differently. When `after` is not found,
  // the test fails and the rule is empty.
  const auto rule_in = [](const std::string& text, const std::string& after) {
    const std::size_t start = text.find(after);
    EXPECT_NE(std::string::npos, start) << after;
    if (start == std::string::npos) return std::string();
    std::string rule = text.substr(start + after.size());
    rule = rule.substr(0, rule.find("beyond"));
    return std::regex_replace(rule, std::regex("\\s+"), " ");
  };
  const std::string from_help = rule_in(std::get<CliExit>(help).out, "from the window (");
  const std::string from_man =
      rule_in(source_file("docs/orvane-statistics.1.scd"), "chosen from the window's length: ");
  EXPECT_EQ(from_help, from_man);
  // Only the unit's first letter counts, so the short and the long spelling share one path: "1",
  // "h" and "1", "hour" both give 3600.
  const auto seconds = [](const std::string& number, const std::string& unit) {
    const std::int64_t n = std::stoll(number);
    if (unit.front() == 'd') return n * 86400;
    if (unit.front() == 'h') return n * 3600;
    return n * 60;
  };
  const std::regex step("(\\d+)([mhd]) up to (\\d+) (minute|hour|day)s?,");
  // Each step covers the windows from one second past the previous limit to its own limit. For "1m
  // up to 1 hour," the unit is 60 and the limit 3600: windows of 1 and 3600 seconds must give 60,
  // and one of 3601 must not.
  std::int64_t previous_up_to = 0;
  std::size_t steps = 0;
  for (auto it = std::sregex_iterator(from_help.begin(), from_help.end(), step);
       it != std::sregex_iterator(); ++it, ++steps) {
    const std::int64_t unit = seconds((*it)[1], (*it)[2]);
    const std::int64_t up_to = seconds((*it)[3], (*it)[4]);
    SCOPED_TRACE((*it)[0].str());
    EXPECT_EQ(unit, dynamic_time_unit(TimeWindow{0, up_to}));
    EXPECT_EQ(unit, dynamic_time_unit(TimeWindow{0, previous_up_to + 1}));
    EXPECT_NE(unit, dynamic_time_unit(TimeWindow{0, up_to + 1}));
    previous_up_to = up_to;
  }
  // A rule reworded so that the pattern no longer matches would skip the loop's checks silently;
  // the count makes that a failure.
  EXPECT_EQ(4u, steps) << from_help;
  std::smatch beyond;
  // The last unit has no "up to" and so is not matched by `step`. The rule ends in a blank, as in
  // ", 1d ", so the search for the blank before the unit starts at the second last character and
  // leaves "1d ".
  const std::string tail = from_help.substr(from_help.rfind(' ', from_help.size() - 2) + 1);
  ASSERT_TRUE(std::regex_search(tail, beyond, std::regex("(\\d+)([mhd])")));
  EXPECT_EQ(seconds(beyond[1], beyond[2]), dynamic_time_unit(TimeWindow{0, previous_up_to + 1}));
}

TEST(Documentation, ManPageAndCompletionsNameEveryOption) {
  const std::string man = source_file("docs/orvane-statistics.1.scd");
  const std::string bash = source_file("completions/orvane-statistics.bash");
  const std::string zsh = source_file("completions/_orvane-statistics");
  for (const std::string& option : long_options()) {
    SCOPED_TRACE(option);
    // The asterisks are the man page source's bold marks; asking for both also keeps a longer
    // option from standing in for a shorter one.
    EXPECT_NE(std::string::npos, man.find("*" + option + "*")) << "the man page";
    EXPECT_TRUE(std::regex_search(bash, std::regex("[ \"]" + option + "[ \n\"]")))
        << "the bash completion";
    EXPECT_NE(std::string::npos, zsh.find(option)) << "the zsh completion";
  }
}

TEST(Documentation, ManPageAndCompletionsNameEveryValue) {
  const std::string man = source_file("docs/orvane-statistics.1.scd");
  const std::string bash = source_file("completions/orvane-statistics.bash");
  const std::string zsh = source_file("completions/_orvane-statistics");
  const auto every = [&](std::span<const std::string_view> words, const char* what) {
    for (std::string_view word : words) {
      SCOPED_TRACE(std::string(what) + " " + std::string(word));
      // A letter or underscore on either side makes it another word: "cpu" is not found in
      // "cpu_peak", nor "io" in "iops".
      const std::regex whole("(^|[^a-z_])" + std::string(word) + "($|[^a-z_])");
      EXPECT_NE(std::string::npos, man.find("*" + std::string(word) + "*")) << "the man page";
      EXPECT_TRUE(std::regex_search(bash, whole)) << "the bash completion";
      EXPECT_TRUE(std::regex_search(zsh, whole)) << "the zsh completion";
    }
  };
  every(ORDER_BY_CHOICES, "--order-by");
  every(PEAK_ORDER_CHOICES, "--order-by");
  every(BY_FAULT_CHOICES, "--by-fault");
  every(BY_USAGE_CHOICES, "--by-usage");
  every(ALL_COLUMNS, "--show");
  // FORMATS holds rows rather than plain words, so the words are gathered first to fit the span
  // `every` takes.
  std::vector<std::string_view> formats;
  for (const FormatRow& row : FORMATS) formats.push_back(row.word);
  every(formats, "--format");
}

}  // namespace
}  // namespace kapstats_cli
