// The command line of orvane-statistics: the option table, parsed into a Cli record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kapstats_cli {

inline constexpr const char* PROGRAM_NAME = "orvane-statistics";
inline constexpr const char* PROGRAM_VERSION = "3.0.0";
inline constexpr const char* PROGRAM_ABOUT =
    "CLI utility that provides historical information about resource usage";

// The formats for people, beside the control panel's JSON.
enum class OutputFormat { Table, Csv, Tsv, Svg, OpenMetrics };

struct Cli {
  std::optional<std::int64_t> id;
  std::vector<std::string> show;  // empty when --show is absent
  std::string time_unit = "1m";
  bool time_unit_given = false;  // --time-unit was on the command line
  std::optional<std::string> by_usage;
  std::optional<std::string> by_fault;
  std::optional<std::string> server_id;
  std::optional<std::string> period;
  std::optional<std::string> order_by;
  std::optional<std::string> for_reseller;
  std::optional<std::vector<std::string>> from;
  std::optional<std::vector<std::string>> to;
  std::optional<std::uint32_t> limit;
  std::uint32_t percentage = 90;
  std::uint32_t threshold = 1;
  bool json = false;
  std::optional<OutputFormat> format;  // --format; never together with --json
  std::optional<std::string> output;   // --output: the file the report replaces
  // --compare: the period the earlier window lies back by; "" when given without one (the
  // window's own length).
  std::optional<std::string> compare;
  int verbose = 0;  // how many times -v was given
};

// A format of --format: its word, and the columns it shows without --show ("all": every column).
// The parser, the help and the formats' entry all read this table.
struct FormatRow {
  OutputFormat format;
  std::string_view word;
  std::string_view default_show;
};

// In the order the help lists them.
inline constexpr std::array<FormatRow, 5> FORMATS = {{
    {OutputFormat::Table, "table", "cpu,ep,pmem,io"},
    {OutputFormat::Csv, "csv", "cpu,ep,pmem,io"},
    {OutputFormat::Tsv, "tsv", "cpu,ep,pmem,io"},
    {OutputFormat::Svg, "svg", "cpu,ep,pmem,io"},
    // Monitoring takes every resource unless told otherwise.
    {OutputFormat::OpenMetrics, "openmetrics", "all"},
}};

// The row of `format`.
const FormatRow& format_row(OutputFormat format);

// What the option parser says instead of a Cli: the usage or version text (status 0, on standard
// output) or a parse error (status 2, on standard error): its one line and a hint to --help.
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `args` (args[0] is the program name). Integer options take plain decimal text that fits
// their type; text options take valid UTF-8; single-valued options may be given once; the list
// options --from, --to and --show take one or more words per use and append across uses.
std::variant<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args);

// parse_cli_args of the process's arguments; on usage, version or a parse error it prints the
// parser's text and ends the process with its status.
Cli parse_cli(int argc, char** argv);

}  // namespace kapstats_cli
