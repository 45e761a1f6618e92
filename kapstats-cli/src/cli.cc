#include "kapstats_cli/cli.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>
#include <type_traits>

#include "kapstats_cli/choices.h"
#include "kapstats_core/text.h"

namespace kapstats_cli {
namespace {

// Values as the parser binds them; `count()` of an option tells whether it was given.
struct Bound {
  Cli cli;
  std::string by_usage, by_fault, server_id, period, order_by, for_reseller;
  std::vector<std::string> from, to;
  std::uint32_t limit = 0;
  std::int64_t id = 0;
  std::string format;
};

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
using Binder = CLI::Option* (*)(CLI::App&, const OptionRow&, Bound&);

// One row of the option table: names as the parser takes them, value name, help text, and how
// the value is bound. Rows are declared, and listed in the usage text, in table order.
struct OptionRow {
  const char* names;
  const char* value_name;
  const char* help;
  Binder bind;
};

CLI::Option* bind_json(CLI::App& app, const OptionRow& row, Bound& bound) {
  // A flag takes no value: "--json=false" must not read as an absent flag.
  return app.add_flag(row.names, bound.cli.json, row.help)->disable_flag_override();
}

// True when `args` give `name` a value ("--json=true"), before any "--".
bool flag_given_a_value(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].starts_with(name + "=")) return true;
  }
  return false;
}

template <std::string Bound::*Field>
CLI::Option* bind_text(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.*Field, row.help)
      ->type_name(row.value_name)
      ->check(utf8_text());
}

template <std::vector<std::string> Bound::*Field>
CLI::Option* bind_list(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.*Field, row.help)
      ->type_name(row.value_name)
      ->check(utf8_text());
}

CLI::Option* bind_show(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.cli.show, row.help)
      ->type_name(row.value_name)
      ->check(utf8_text());
}

CLI::Option* bind_time_unit(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.cli.time_unit, row.help)
      ->type_name(row.value_name)
      ->check(utf8_text())
      ->capture_default_str();
}

template <std::uint32_t Cli::*Field>
CLI::Option* bind_defaulted_count(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.cli.*Field, row.help)
      ->type_name(row.value_name)
      ->transform(decimal<std::uint32_t>())
      ->capture_default_str();
}

CLI::Option* bind_limit(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.limit, row.help)
      ->type_name(row.value_name)
      ->transform(decimal<std::uint32_t>());
}

CLI::Option* bind_id(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_option(row.names, bound.id, row.help)
      ->type_name(row.value_name)
      ->transform(decimal<std::int64_t>());
}

CLI::Option* bind_format(CLI::App& app, const OptionRow& row, Bound& bound) {
  std::vector<std::string> words(std::begin(FORMAT_WORDS), std::end(FORMAT_WORDS));
  return app.add_option(row.names, bound.format, row.help)
      ->type_name(row.value_name)
      ->check(CLI::IsMember(words).description(""));
}

CLI::Option* bind_verbose(CLI::App& app, const OptionRow& row, Bound& bound) {
  return app.add_flag(row.names, bound.cli.verbose, row.help);
}

constexpr OptionRow OPTION_TABLE[] = {
    {"-j,--json", "", "return data in JSON format", &bind_json},
    {"--by-usage", "BY_USAGE", "show KAPs with usage within percentage of limit",
     &bind_text<&Bound::by_usage>},
    {"--percentage", "PERCENTAGE", "percentage for --by-usage (0-100)",
     &bind_defaulted_count<&Cli::percentage>},
    {"--by-fault", "BY_FAULT", "show only accounts with faults for given limit",
     &bind_text<&Bound::by_fault>},
    {"--threshold", "THRESHOLD", "minimum faults for --by-fault",
     &bind_defaulted_count<&Cli::threshold>},
    {"--server-id", "SERVER_ID", "server ID", &bind_text<&Bound::server_id>},
    {"-f,--from", "FROM", "from date (YYYY-MM-DD [HH:MM])", &bind_list<&Bound::from>},
    {"-t,--to", "TO", "to date (YYYY-MM-DD [HH:MM])", &bind_list<&Bound::to>},
    {"--period", "PERIOD", "time period (5m, 4h, 2d, today, yesterday)",
     &bind_text<&Bound::period>},
    {"--limit", "LIMIT", "limit number of results (0=unlimited)", &bind_limit},
    {"--show", "SHOW", "columns to show (cpu, io, iops, ep, nproc, pmem, vmem, mysql, all)",
     &bind_show},
    {"-o,--order-by", "ORDER_BY", "order results by field", &bind_text<&Bound::order_by>},
    {"--id", "ID", "get detailed statistics for given KAP id", &bind_id},
    {"--time-unit", "TIME_UNIT", "grouping time unit (e.g. 60, 1h, 30m)", &bind_time_unit},
    {"-r,--for-reseller", "FOR_RESELLER", "show stats for given reseller",
     &bind_text<&Bound::for_reseller>},
    {"--format", "FORMAT", "print for people instead of JSON: table, csv, tsv or svg",
     &bind_format},
    {"-v,--verbose", "", "explain the run on standard error (-vv for more)", &bind_verbose},
};

constexpr std::size_t HELP_WIDTH = 80;
constexpr const char* HELP_INDENT = "                 ";  // the width of "  --order-by     "

// `label` and `words` separated by ", ", wrapped before HELP_WIDTH under the first word.
std::string wrapped(std::string_view label, std::span<const std::string_view> words,
                    std::string_view tail = "") {
  std::string text(label);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string piece(words[i]);
    if (i + 1 < words.size()) piece += ',';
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

// The values and forms the option table cannot show, after the options in the help text.
std::string help_footer() {
  std::vector<std::string_view> columns(ALL_COLUMNS.begin(), ALL_COLUMNS.end());
  columns.push_back("all");
  return "\nValues:\n" + wrapped("  --show         ", columns) +
         "                 several at once: --show cpu,io or --show cpu --show io\n" +
         wrapped("  --order-by     ", ORDER_BY_CHOICES) +
         wrapped("  --by-fault     ", BY_FAULT_CHOICES) +
         wrapped("  --by-usage     ", BY_USAGE_CHOICES) +
         "  --time-unit    a period (60 = 60 minutes, 30m, 1h, 1d) or dynamic: chosen\n"
         "                 from the window (1m up to 1 hour, 5m up to 1 day, 30m up to\n"
         "                 30 days, 1d beyond)\n"
         "  --format       table, csv, tsv, svg (without --show: cpu,ep,pmem,io)\n"
         "\nTime:\n"
         "  --period       digits with d, h, m or s, combined (5m, 4h, 2d, 1h30m; bare\n"
         "                 digits are minutes), or today, yesterday; ends now\n"
         "  --from, --to   YYYY-MM-DD [HH:MM[:SS]] in the local time zone (TZ), e.g.\n"
         "                 --from 2024-05-01 --to 2024-05-02 12:30; --to defaults to\n"
         "                 now, --from to ten minutes before --to\n"
         "  neither        the last ten minutes\n"
         "\nConfiguration: /etc/sysconfig/kapstats2 (or its .readonly copy)\n"
         "\nExit status:\n"
         "  0    a JSON document was printed (an error or a denial included), or a report\n"
         "  1    with --format: the run failed or was denied (one line on standard error)\n"
         "  2    the command line is wrong\n"
         "  255  neither --json nor --format was given\n";
}

// A parse error in one line, and where to look.
std::string failure_line(const CLI::App*, const CLI::Error& error) {
  return std::string(PROGRAM_NAME) + ": " + error.what() + "\nRun '" + PROGRAM_NAME +
         " --help' for the options and their values.\n";
}

template <typename T>
std::optional<T> given(const CLI::App& app, const char* name, const T& value) {
  if (app.get_option(name)->count() == 0) return std::nullopt;
  return value;
}

// REQUIRES: `word` is one of FORMAT_WORDS (the parser checked it).
OutputFormat format_of(const std::string& word) {
  if (word == "csv") return OutputFormat::Csv;
  if (word == "tsv") return OutputFormat::Tsv;
  if (word == "svg") return OutputFormat::Svg;
  return OutputFormat::Table;
}

Cli collect(const CLI::App& app, Bound& bound) {
  Cli cli = std::move(bound.cli);
  cli.by_usage = given(app, "--by-usage", bound.by_usage);
  cli.by_fault = given(app, "--by-fault", bound.by_fault);
  cli.server_id = given(app, "--server-id", bound.server_id);
  cli.period = given(app, "--period", bound.period);
  cli.order_by = given(app, "--order-by", bound.order_by);
  cli.for_reseller = given(app, "--for-reseller", bound.for_reseller);
  cli.from = given(app, "--from", bound.from);
  cli.to = given(app, "--to", bound.to);
  cli.limit = given(app, "--limit", bound.limit);
  cli.id = given(app, "--id", bound.id);
  if (app.get_option("--format")->count() != 0) cli.format = format_of(bound.format);
  return cli;
}

}  // namespace

std::variant<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args) {
  CLI::App app{PROGRAM_ABOUT, PROGRAM_NAME};
  app.set_version_flag("-V,--version", PROGRAM_VERSION);
  app.failure_message(failure_line);
  app.footer(help_footer());
  Bound bound;
  for (const OptionRow& row : OPTION_TABLE) row.bind(app, row, bound);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    // The parser lets a flag take the value it would have anyway.
    if (flag_given_a_value(args, "--json")) throw CLI::ArgumentMismatch::FlagOverride("json");
    // Checked here rather than declared, so that the help lines of both options stay as they are.
    if (bound.cli.json && app.get_option("--format")->count() != 0) {
      throw CLI::ExcludesError("--format", "--json");
    }
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    return CliExit{status == 0 ? 0 : 2, out.str(), err.str()};
  }
  return collect(app, bound);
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

}  // namespace kapstats_cli
