// The command line: any argument vector (arguments separated by NUL bytes) parses to a Cli or
// to the parser's own exit, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kapstats_cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"orvane-statistics"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  const auto parsed = kapstats_cli::parse_cli_args(args);
  if (const auto* exit = std::get_if<kapstats_cli::CliExit>(&parsed)) {
    if (exit->status != 0 && exit->status != 2) __builtin_trap();
  }
  return 0;
}
