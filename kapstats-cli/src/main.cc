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
#include "kapstats_cli/driver.h"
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

// A report that could not be written: one line on standard error, status 1.
int output_failure(const std::string& reason) {
  write_to(stderr, std::string(kapstats_cli::PROGRAM_NAME) + ": " + reason + "\n");
  return 1;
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
  if (!output) return output_failure(output.error());
  if (cli.verbose > 0) {
    kapstats_core::set_log_sink(
        [](kapstats_core::LogLevel level, std::string_view target, std::string_view message) {
          write_to(stderr, kapstats_cli::diagnostic_line(level, target, message));
        },
        kapstats_cli::verbose_level(cli.verbose));
  }
  // The report goes out as it is made; a FILE is replaced only once it is whole. A report that
  // could not be delivered whole is a failure, whatever the format.
  const auto emit = [&output](std::string_view text) { output->write(text); };
  const auto finish = [&output]() {
    const tl::expected<void, std::string> delivered = output->finish();
    return delivered ? 0 : output_failure(delivered.error());
  };
  if (cli.format) {
    const std::optional<std::size_t> width =
        output->kind() == kapstats_core::ReportOutput::Kind::StandardOutput ? terminal_width()
                                                                            : std::nullopt;
    const kapstats_cli::PeopleStatus status = kapstats_cli::run_for_people(cli, host, width, emit);
    write_to(stderr, status.err);
    return status.status != 0 ? status.status : finish();
  }
  // The document goes out as its records are made; a failure comes before any of it. With
  // --output only a report takes the file's place: a denial or a failure goes to standard output
  // instead, the file is left as it was, and the status says so.
  kapstats_core::DescriptorWriter standard_output(STDOUT_FILENO, "standard output");
  const auto refusal = [&](std::string_view text) {
    if (cli.output) {
      standard_output.write(text);
    } else {
      emit(text);
    }
  };
  const tl::expected<bool, kapstats_cli::Failure> outcome =
      kapstats_cli::run(cli, host, emit, refusal);
  if (outcome && *outcome) {
    emit("\n");
    return finish();
  }
  if (outcome) {
    refusal("\n");
  } else {
    refusal(kapstats_cli::failure_line(outcome.error(), host));
  }
  if (!cli.output) return finish();
  const tl::expected<void, std::string> shown = standard_output.flush();
  if (!shown) output_failure(shown.error());
  return 1;
}
