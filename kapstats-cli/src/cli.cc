#include "kapstats_cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>
#include <type_traits>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/time_window.h"
#include "kapstats_core/text.h"

namespace kapstats_cli {
namespace {

// Plain decimal text that fits T, rewritten to its canonical form (the parser would otherwise
// read "010" as octal, "0x10" as hex, accept "+5" and " 5", and saturate int64 overflow).
template <typename T>
CLI::Validator decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        T value{};
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (std::is_unsigned_v<T> && begin != end && *begin == '-') {
          return "not an unsigned decimal number: " + text;
        }
        auto [stop, error] = std::from_chars(begin, end, value, 10);
        if (text.empty() || error != std::errc{} || stop != end) {
          return "not a decimal number in range: " + text;
        }
        text = std::to_string(value);
        return {};
      },
      "", "");
}

CLI::Validator utf8_text() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return kapstats_core::is_valid_utf8(text) ? "" : "not valid UTF-8 text";
      },
      "", "");
}

struct OptionRow;
using Binder = CLI::Option* (*)(CLI::App&, const OptionRow&, Cli&);

// One row of the option table: names as the parser takes them, value name, help text, and how
// the value is bound. Rows are declared, and listed in the usage text, in table order.
struct OptionRow {
  const char* names;
  const char* value_name;
  const char* help;
  Binder bind;
};

// --id: a numeric KAP id; a name is said to be one.
CLI::Option* bind_id(CLI::App& app, const OptionRow& row, Cli& cli) {
  return app.add_option(row.names, cli.id, row.help)
      ->type_name(row.value_name)
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            const std::string failure = decimal<std::int64_t>().operator()(text);
            if (failure.empty()) return "";
            const bool name = std::any_of(text.begin(), text.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            });
            if (!name) return failure;
            return kapstats_core::quote_text(text) +
                   " is not a number: --id takes the account's numeric user id (id -u " + text +
                   " prints it)";
          },
          "", ""));
}

CLI::Option* bind_json(CLI::App& app, const OptionRow& row, Cli& cli) {
  // A flag takes no value: "--json=false" must not read as an absent flag.
  return app.add_flag(row.names, cli.json, row.help)->disable_flag_override();
}

// True when `args` give `name` a value ("--json=true"), before any "--".
bool flag_given_a_value(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].starts_with(name + "=")) return true;
  }
  return false;
}

// Text, a list of words or an integer, bound to its field of Cli: an optional field stays empty
// unless the option is given, a defaulted one shows its default in the help.
template <auto Field>
CLI::Option* bind_text(CLI::App& app, const OptionRow& row, Cli& cli) {
  return app.add_option(row.names, cli.*Field, row.help)
      ->type_name(row.value_name)
      ->check(utf8_text());
}

template <auto Field>
CLI::Option* bind_defaulted_text(CLI::App& app, const OptionRow& row, Cli& cli) {
  return bind_text<Field>(app, row, cli)->capture_default_str();
}

template <auto Field, typename T>
CLI::Option* bind_number(CLI::App& app, const OptionRow& row, Cli& cli) {
  return app.add_option(row.names, cli.*Field, row.help)
      ->type_name(row.value_name)
      ->transform(decimal<T>());
}

template <auto Field, typename T>
CLI::Option* bind_defaulted_number(CLI::App& app, const OptionRow& row, Cli& cli) {
  return bind_number<Field, T>(app, row, cli)->capture_default_str();
}

// The words of FORMATS, in its order.
std::vector<std::string_view> format_words() {
  std::vector<std::string_view> words;
  for (const FormatRow& row : FORMATS) words.push_back(row.word);
  return words;
}

// REQUIRES: `word` is one of FORMATS' words (the parser checked it).
OutputFormat format_of(const std::string& word) {
  for (const FormatRow& row : FORMATS) {
    if (row.word == word) return row.format;
  }
  return OutputFormat::Table;
}

// The row's help, followed by the format words: "…: table, csv, tsv, svg or openmetrics".
CLI::Option* bind_format(CLI::App& app, const OptionRow& row, Cli& cli) {
  const std::vector<std::string_view> listed = format_words();
  const std::vector<std::string> words(listed.begin(), listed.end());
  return app
      .add_option_function<std::string>(
          row.names, [&cli](const std::string& word) { cli.format = format_of(word); },
          std::string(row.help) + either_of(listed))
      ->type_name(row.value_name)
      ->check(CLI::IsMember(words).description(""));
}

// --compare takes its period only when one follows: "--compare --id 5" compares by the window's
// own length.
CLI::Option* bind_compare(CLI::App& app, const OptionRow& row, Cli& cli) {
  return app
      .add_option_function<std::vector<std::string>>(
          row.names,
          [&cli](const std::vector<std::string>& words) {
            cli.compare = words.empty() ? std::string() : words.front();
          },
          row.help)
      ->type_name(row.value_name)
      ->expected(0, 1)
      ->check(utf8_text());
}

CLI::Option* bind_verbose(CLI::App& app, const OptionRow& row, Cli& cli) {
  return app.add_flag(row.names, cli.verbose, row.help);
}

constexpr OptionRow OPTION_TABLE[] = {
    {"-j,--json", "", "return data in JSON format", &bind_json},
    {"--by-usage", "BY_USAGE", "show KAPs with usage within percentage of limit",
     &bind_text<&Cli::by_usage>},
    {"--percentage", "PERCENTAGE", "percentage for --by-usage (0-100)",
     &bind_defaulted_number<&Cli::percentage, std::uint32_t>},
    {"--by-fault", "BY_FAULT", "show only accounts with faults for given limit",
     &bind_text<&Cli::by_fault>},
    {"--threshold", "THRESHOLD", "minimum faults for --by-fault",
     &bind_defaulted_number<&Cli::threshold, std::uint32_t>},
    {"--server-id", "SERVER_ID", "server ID", &bind_text<&Cli::server_id>},
    {"-f,--from", "FROM", "from date (YYYY-MM-DD [HH:MM])", &bind_text<&Cli::from>},
    {"-t,--to", "TO", "to date (YYYY-MM-DD [HH:MM])", &bind_text<&Cli::to>},
    {"--period", "PERIOD", "time period (5m, 4h, 2d, today, yesterday)", &bind_text<&Cli::period>},
    {"--limit", "LIMIT", "limit number of results (0=unlimited)",
     &bind_number<&Cli::limit, std::uint32_t>},
    {"--show", "SHOW", "columns to show (cpu, io, iops, ep, nproc, pmem, vmem, mysql, all)",
     &bind_text<&Cli::show>},
    {"-o,--order-by", "ORDER_BY", "order results by field", &bind_text<&Cli::order_by>},
    {"--id", "ID", "get detailed statistics for given KAP id", &bind_id},
    {"--time-unit", "TIME_UNIT", "grouping time unit (e.g. 60, 1h, 30m)",
     &bind_defaulted_text<&Cli::time_unit>},
    {"-r,--for-reseller", "FOR_RESELLER", "show stats for given reseller",
     &bind_text<&Cli::for_reseller>},
    {"--format", "FORMAT", "print for people instead of JSON: ", &bind_format},
    {"--output", "FILE", "write the report to FILE, replaced only when the report is whole",
     &bind_text<&Cli::output>},
    {"--compare", "[SHIFT]", "against the window SHIFT back (default its length)", &bind_compare},
    {"-v,--verbose", "", "explain the run on standard error (-vv: the SQL too)", &bind_verbose},
};

constexpr std::size_t HELP_WIDTH = 80;
// Where the parser's help starts an option's description.
constexpr std::size_t HELP_DESCRIPTION_COLUMN = 30;

// `text` broken at blanks into lines that fit the help's description column: the parser
// indents each line after the first under the first.
std::string help_lines(const std::string& text) {
  constexpr std::size_t room = HELP_WIDTH - HELP_DESCRIPTION_COLUMN;
  std::string out;
  std::size_t line = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, blank - start);
    if (line > 0 && line + 1 + word.size() > room) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += word.size();
    start = blank + 1;
  }
  return out;
}
constexpr const char* HELP_INDENT = "                 ";  // the width of "  --order-by     "

// `label` and `words` separated by ", ", wrapped before HELP_WIDTH under the first word.
std::string wrapped(std::string_view label, std::span<const std::string_view> words,
                    std::string_view tail = "", bool commas = true) {
  std::string text(label);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string piece(words[i]);
    if (commas && i + 1 < words.size()) piece += ',';
    const bool first_on_line = text.size() - line_start <= std::strlen(HELP_INDENT);
    if (!first_on_line && text.size() - line_start + 1 + piece.size() >= HELP_WIDTH) {
      text += '\n';
      line_start = text.size();
      text += HELP_INDENT;
    } else if (!first_on_line) {
      text += ' ';
    }
    text += piece;
  }
  return text + std::string(tail) + "\n";
}

// `label` and the words of `text` (separated by blanks), wrapped before HELP_WIDTH under the
// first word.
std::string wrapped_text(std::string_view label, std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    if (blank > start) words.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return wrapped(label, words, "", false);
}

// "table, csv, tsv, svg (without --show: cpu,ep,pmem,io), or openmetrics (without --show: every
// column)": the formats, those of one default --show together, each group with its default.
std::string format_defaults() {
  std::vector<std::string> groups;
  for (std::size_t i = 0; i < FORMATS.size();) {
    std::string group;
    std::size_t j = i;
    for (; j < FORMATS.size() && FORMATS[j].default_show == FORMATS[i].default_show; ++j) {
      group += (j > i ? ", " : "") + std::string(FORMATS[j].word);
    }
    const std::string_view show = FORMATS[i].default_show;
    groups.push_back(group + " (without --show: " +
                     (show == "all" ? std::string("every column") : std::string(show)) + ")");
    i = j;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += i + 1 == groups.size() ? ", or " : ", ";
    text += groups[i];
  }
  return text;
}

// "1m up to 1 hour, 5m up to 1 day, …, 1d beyond", wrapped for the help's indented lines: the
// rule of the dynamic time unit, from its table.
std::string dynamic_rule() {
  const auto words = [](std::int64_t seconds) {
    if (seconds % 86400 == 0) {
      return std::to_string(seconds / 86400) + (seconds == 86400 ? " day" : " days");
    }
    if (seconds % 3600 == 0) {
      return std::to_string(seconds / 3600) + (seconds == 3600 ? " hour" : " hours");
    }
    return std::to_string(seconds / 60) + " minutes";
  };
  const auto unit = [](std::int64_t seconds) {
    if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 60) + "m";
  };
  std::string rule;
  for (const DynamicStep& step : DYNAMIC_STEPS) {
    // The help's lines wrap after the second step.
    if (&step == &DYNAMIC_STEPS[2]) rule += "\n                 ";
    rule += unit(step.unit) + " up to " + words(step.up_to) + ",";
    if (&step != &DYNAMIC_STEPS[1]) rule += " ";
  }
  return rule + unit(DYNAMIC_UNIT_BEYOND) + " beyond";
}

// The values and forms the option table cannot show, after the options in the help text.
std::string help_footer() {
  std::vector<std::string_view> columns(ALL_COLUMNS.begin(), ALL_COLUMNS.end());
  columns.push_back("all");
  return "\nValues:\n" + wrapped("  --show         ", columns) +
         "                 several at once: --show cpu,io or --show cpu --show io\n" +
         wrapped("  --order-by     ", ORDER_BY_CHOICES) +
         wrapped("                 with --format also", PEAK_ORDER_CHOICES) +
         wrapped("  --by-fault     ", BY_FAULT_CHOICES) +
         wrapped("  --by-usage     ", BY_USAGE_CHOICES) +
         "  --time-unit    a period (60 = 60 minutes, 30m, 1h, 1d) or dynamic: chosen\n"
         "                 from the window (" +
         dynamic_rule() +
         ");\n"
         "                 with --format the default is dynamic, 1h at least where the\n"
         "                 window reads hourly rows (-v names the unit chosen)\n" +
         wrapped_text("  --format       ", format_defaults()) +
         "\nTime:\n"
         "  --period       digits with d, h, m or s, combined (5m, 4h, 2d, 1h30m; bare\n"
         "                 digits are minutes), or today, yesterday; ends now\n"
         "  --from, --to   YYYY-MM-DD [HH:MM[:SS]] in the local time zone (TZ), e.g.\n"
         "                 --from 2024-05-01 --to 2024-05-02 12:30; --to defaults to\n"
         "                 now, --from to ten minutes before --to\n"
         "  neither        the last ten minutes\n"
         "  --compare      SHIFT as --period writes it (7d, 24h), at least the window's\n"
         "                 length; the earlier window is read in the same snapshot\n"
         "\nConfiguration: /etc/sysconfig/kapstats2 (or its .readonly copy)\n"
         "\nExit status:\n"
         "  0    a JSON document was printed (an error or a denial included), or a report\n"
         "  1    with --format: the run failed or was denied (one line on standard error);\n"
         "       with --json and --output: it failed or was denied (the document on\n"
         "       standard output, FILE left as it was); in any format: the report could\n"
         "       not be delivered whole (one line on standard error)\n"
         "  2    the command line is wrong\n"
         "  255  neither --json nor --format was given\n"
         "\nThe manual: man orvane-statistics (the formats, OpenMetrics, the files read).\n";
}

// The long options of the table and the parser's own, without their dashes.
std::vector<std::string> long_option_names() {
  std::vector<std::string> names = {"help", "version"};
  for (const OptionRow& row : OPTION_TABLE) {
    std::string_view rest = row.names;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      if (name.starts_with("--")) names.emplace_back(name.substr(2));
      rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    }
  }
  return names;
}

// "; did you mean --show?" for a word that looks like a long option mistyped (close to one, or
// one with more after it: --from-date); "" otherwise.
std::string option_hint(const std::string& word) {
  if (!word.starts_with("--")) return "";
  const std::string typed = kapstats_core::ascii_lower(word.substr(2, word.find('=') - 2));
  const std::vector<std::string> names = long_option_names();
  std::vector<std::string_view> vocabulary(names.begin(), names.end());
  std::vector<std::string_view> close = close_words(typed, vocabulary);
  for (std::string_view name : vocabulary) {
    if (name.size() >= 3 && typed.starts_with(name) &&
        std::find(close.begin(), close.end(), name) == close.end()) {
      close.push_back(name);
    }
  }
  if (close.empty()) return "";
  std::vector<std::string> dashed;
  for (std::string_view name : close) dashed.push_back("--" + std::string(name));
  std::vector<std::string_view> views(dashed.begin(), dashed.end());
  return "; did you mean " + either_of(views) + "?";
}

// The words the parser did not expect (its message lists them after the colon, not in the
// order typed), in the order of the command line `args`.
std::vector<std::string> unexpected_words(const std::string& listed,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::istringstream in(listed);
  for (std::string word; in >> word;) words.push_back(word);
  // Each word at a place of its own on the command line: an unknown option's, and the value
  // typed right after it (a value typed twice, "--period 1h --perod 1h", is the second one
  // there), then the first place left of every other word.
  std::vector<std::size_t> at(words.size(), args.size());
  std::vector<bool> taken(args.size(), false);
  const auto first_free = [&](const std::string& word) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (!taken[i] && args[i] == word) return i;
    }
    return args.size();
  };
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (!words[w].starts_with("-") || at[w] != args.size()) continue;
    at[w] = first_free(words[w]);
    if (at[w] == args.size()) continue;
    taken[at[w]] = true;
    const std::size_t next = at[w] + 1;
    for (std::size_t v = 0; next < args.size() && v < words.size(); ++v) {
      if (v != w && at[v] == args.size() && words[v] == args[next] && !taken[next]) {
        at[v] = next;
        taken[next] = true;
        break;
      }
    }
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (at[w] != args.size()) continue;
    at[w] = first_free(words[w]);
    if (at[w] != args.size()) taken[at[w]] = true;
  }
  std::vector<std::size_t> order(words.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&at](std::size_t a, std::size_t b) { return at[a] < at[b]; });
  std::vector<std::string> sorted;
  for (std::size_t i : order) sorted.push_back(words[i]);
  return sorted;
}

// "; did you mean table?" for a value that a set of choices refused ("--format: tabel not in
// {table,csv,tsv,svg,openmetrics}") and that is close to one of them; "" otherwise.
std::string value_hint(const std::string& what) {
  const std::size_t not_in = what.find(" not in {");
  const std::size_t colon = what.find(": ");
  if (not_in == std::string::npos || colon == std::string::npos || colon > not_in ||
      what.back() != '}') {
    return "";
  }
  const std::string value = what.substr(colon + 2, not_in - colon - 2);
  std::vector<std::string> choices;
  std::istringstream in(what.substr(not_in + 9, what.size() - not_in - 10));
  for (std::string choice; std::getline(in, choice, ',');) choices.push_back(choice);
  const std::vector<std::string_view> vocabulary(choices.begin(), choices.end());
  const std::vector<std::string_view> close = close_words(value, vocabulary);
  if (close.empty()) return "";
  return "; did you mean " + either_of(close) + "?";
}

// A parse error in one line, and where to look. The words typed (an option, a value) cannot act
// on the terminal. Words the parser did not expect are named in the order they were typed, an
// option before its value.
std::string failure_line(const std::vector<std::string>& args, const CLI::Error& error) {
  std::string what = error.what();
  std::string hint = value_hint(what);
  const std::size_t colon = what.find(": ");
  if (what.starts_with("The following argument") && colon != std::string::npos) {
    const std::vector<std::string> words = unexpected_words(what.substr(colon + 2), args);
    std::string listed;
    for (const std::string& word : words) listed += (listed.empty() ? "" : " ") + word;
    what = what.substr(0, colon + 2) + listed;
    for (std::size_t i = 0; hint.empty() && i < words.size(); ++i) hint = option_hint(words[i]);
  }
  return std::string(PROGRAM_NAME) + ": " + kapstats_core::terminal_text(what + hint) + "\nRun '" +
         PROGRAM_NAME + " --help' for the options and their values.\n";
}

}  // namespace

std::variant<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args) {
  CLI::App app{PROGRAM_ABOUT, PROGRAM_NAME};
  app.set_version_flag("-V,--version", PROGRAM_VERSION);
  app.failure_message(
      [&args](const CLI::App*, const CLI::Error& error) { return failure_line(args, error); });
  app.footer(help_footer());
  Cli cli;
  for (const OptionRow& row : OPTION_TABLE) row.bind(app, row, cli);
  // Every line of the help fits 80 columns.
  for (CLI::Option* option : app.get_options()) {
    option->description(help_lines(option->get_description()));
  }

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    cli.time_unit_given = app.get_option("--time-unit")->count() > 0;
    // Given without a value, the option's function is not called.
    if (app.get_option("--compare")->count() > 0 && !cli.compare) cli.compare = std::string();
    // The parser lets a flag take the value it would have anyway.
    if (flag_given_a_value(args, "--json")) throw CLI::ArgumentMismatch::FlagOverride("json");
    // Checked here rather than declared, so that the help lines of both options stay as they are.
    if (cli.json && cli.format) {
      throw CLI::ExcludesError("--format", "--json");
    }
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    return CliExit{status == 0 ? 0 : 2, out.str(), err.str()};
  }
  return cli;
}

Cli parse_cli(int argc, char** argv) {
  std::variant<Cli, CliExit> parsed = parse_cli_args(std::vector<std::string>(argv, argv + argc));
  if (Cli* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const CliExit& exit = std::get<CliExit>(parsed);
  std::fputs(exit.out.c_str(), stdout);
  std::fputs(exit.err.c_str(), stderr);
  std::fflush(stdout);
  std::exit(exit.status);
}

const FormatRow& format_row(OutputFormat format) {
  for (const FormatRow& row : FORMATS) {
    if (row.format == format) return row;
  }
  return FORMATS.front();
}

}  // namespace kapstats_cli
