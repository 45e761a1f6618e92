// orvane-statistics: prints one JSON document with the historical resource usage of the hosting
// accounts of this server, or with --format the same report for people.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/delivery.h"
#include "kapstats_cli/host.h"
#include "kapstats_cli/kap_feature.h"
#include "kapstats_cli/people.h"
#include "kapstats_core/child_process.h"
#include "kapstats_core/descriptor_writer.h"
#include "kapstats_core/log.h"
#include "kapstats_core/report_output.h"
#include "kapstats_core/signal_ending.h"

namespace {

void write_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The width of the terminal standard output is, or nothing when it is not one: COLUMNS when it
// holds a width (as ls and the util-linux tools read it), else the terminal's own, else 80.
std::optional<std::size_t> terminal_width() {
  if (::isatty(STDOUT_FILENO) == 0) return std::nullopt;
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long width = std::strtoul(columns, &end, 10);
    if (errno == 0 && end != columns && *end == '\0' && width > 0 && width <= 10000 &&
        columns[0] != '-' && columns[0] != '+') {
      return width;
    }
  }
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_DFL);
  // Character classes only (numbers and messages stay as the C locale has them): a table prints
  // a name in the user's UTF-8 as it is.
  // Names from the control panel are UTF-8 whatever the caller's locale: one that is not UTF-8
  // gives way to C.UTF-8.
  if (std::setlocale(LC_CTYPE, "") == nullptr ||
      std::string_view(::nl_langinfo(CODESET)) != "UTF-8") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  // What a helper starts in a session of its own comes back to this process when its parent ends,
  // and ends with the helper's call.
  kapstats_core::become_subreaper();
  // A signal that ends the run leaves neither a temporary file of --output nor a helper behind.
  kapstats_core::end_cleanly_on_signals();
  const kapstats_cli::Host host = kapstats_cli::system_host();
  kapstats_cli::require_kap_feature(host.panelink);  // ends the process when the feature is missing
  const kapstats_cli::Cli cli = kapstats_cli::parse_cli(argc, argv);  // ends on --help or errors
  if (!cli.json && !cli.format) {
    std::puts("Only JSON mode supported for now");
    return 255;
  }
  // Where the report goes is decided before the run: a FILE that must not be written is refused
  // before any query. The configuration is read here without diagnostics; the run reads it again
  // and tells about it under -v.
  tl::expected<kapstats_core::ReportOutput, std::string> output = kapstats_core::ReportOutput::open(
      cli.output, cli.output ? kapstats_cli::statistics_files(host.config_path)
                             : std::vector<kapstats_core::ProtectedFile>{});
  if (!output) {
    write_to(stderr, kapstats_cli::output_failure_line(output.error()));
    return 1;
  }
  if (cli.verbose > 0) {
    kapstats_core::set_log_sink(
        [](kapstats_core::LogLevel level, std::string_view target, std::string_view message) {
          write_to(stderr, kapstats_cli::diagnostic_line(level, target, message));
        },
        kapstats_cli::verbose_level(cli.verbose));
  }
  kapstats_core::DescriptorWriter standard_output(STDOUT_FILENO, "standard output");
  const bool to_terminal = output->kind() == kapstats_core::ReportOutput::Kind::StandardOutput;
  kapstats_cli::Outlets outlets{*output, standard_output,
                                [](std::string_view text) { write_to(stderr, text); },
                                to_terminal ? terminal_width() : std::nullopt};
  return kapstats_cli::deliver_run(cli, host, outlets);
}
