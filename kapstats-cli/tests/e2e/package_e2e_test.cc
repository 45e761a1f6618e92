// The Debian package as a newcomer meets it: installed with dpkg into a throwaway root (the
// sandbox's overlays over /etc, /usr, /var and /run), its files where the package says, and its
// binary's report on a generated database the same as the built binary's. The package is the one
// scripts/package.sh built, named by KAPSTATS_PACKAGE; without it the test skips, except in CI.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fixture_end_to_end.h"
#include "report_schema.h"

namespace kapstats_cli::testing_support {
namespace {

// dpkg wants ldconfig and start-stop-daemon, which live in the sbin folders.
constexpr const char* ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

class PackageEndToEnd : public FixtureEndToEnd {
 protected:
  void SetUp() override {
    const char* package = std::getenv("KAPSTATS_PACKAGE");
    if (package == nullptr || *package == '\0') {
      if (std::getenv("CI") != nullptr) FAIL() << "KAPSTATS_PACKAGE is not set";
      GTEST_SKIP() << "no package; scripts/package.sh builds one";
    }
    package_ = package;
    FixtureEndToEnd::SetUp();
  }

  std::string package_;
};

TEST_F(PackageEndToEnd, InstallsAndReportsAsTheBuiltBinaryDoes) {
  const std::vector<std::string> options = {"--from",           "2024-05-01 12:00", "--to",
                                            "2024-05-01 15:00", "--show",           "all"};
  std::string command =
      "dpkg -i \"$0\" >/dev/null 2>&1 || { dpkg -i \"$0\"; exit 90; }\n"
      "dpkg-query -W -f '${Status} ${Version}\\n' orvane-statistics\n"
      "for file in /usr/bin/orvane-statistics /usr/share/man/man1/orvane-statistics.1.gz \\\n"
      "  /usr/share/bash-completion/completions/orvane-statistics \\\n"
      "  /usr/share/zsh/vendor-completions/_orvane-statistics \\\n"
      "  /usr/share/doc/orvane-statistics/report.schema.json; do\n"
      "  [ -f \"$file\" ] && echo \"$file\"\n"
      "done\n"
      "[ -e /etc/sysconfig/kapstats2.dpkg-new ] && echo 'a configuration file'\n"
      "exec /usr/bin/orvane-statistics --json";
  for (const std::string& option : options) command += " '" + option + "'";
  const ProcessOutput installed = sandbox().run_command_without_binary(
      {"/bin/sh", "-c", command, package_}, {"TZ=UTC", "PATH=" + std::string(ROOT_PATH)});
  ASSERT_EQ(0, installed.exit_status) << installed.out << installed.err;
  EXPECT_EQ("", installed.err);
  const std::string expected_head =
      "install ok installed 3.0.0-1\n"
      "/usr/bin/orvane-statistics\n"
      "/usr/share/man/man1/orvane-statistics.1.gz\n"
      "/usr/share/bash-completion/completions/orvane-statistics\n"
      "/usr/share/zsh/vendor-completions/_orvane-statistics\n"
      "/usr/share/doc/orvane-statistics/report.schema.json\n";
  ASSERT_EQ(0u, installed.out.find(expected_head)) << installed.out;
  const std::string document = installed.out.substr(expected_head.size());
  EXPECT_EQ(0u, document.find(R"({"result":"success","timestamp":)")) << document;
  EXPECT_EQ(std::vector<std::string>{}, report_schema_errors(document));
  // The packaged binary reports what the built one does.
  const std::vector<std::string> args = std::vector<std::string>{"-j"} + options;
  EXPECT_EQ(without_timestamp(sandbox().run(args, Caller::Root, 0, {"TZ=UTC"}).out),
            without_timestamp(document));
}

constexpr const char* SERVICE = "orvane-statistics-textfile.service";
constexpr const char* TIMER = "orvane-statistics-textfile.timer";

// The value of each `Name=value` line of a unit file with that name, in order.
std::vector<std::string> unit_values(const std::string& unit, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "=", 0) == 0) values.push_back(line.substr(name.size() + 1));
  }
  return values;
}

// The words of the service's ExecStart as systemd makes them from its environment: ${NAME} one
// word, $NAME split at blanks (no word when empty).
std::vector<std::string> exec_start(const std::string& unit,
                                    const std::map<std::string, std::string>& environment) {
  std::vector<std::string> words;
  std::istringstream parts(unit_values(unit, "ExecStart").at(0));
  for (std::string word; parts >> word;) {
    if (word.rfind("${", 0) == 0 && word.back() == '}') {
      words.push_back(environment.at(word.substr(2, word.size() - 3)));
    } else if (word.rfind("$", 0) == 0) {
      std::istringstream split(environment.at(word.substr(1)));
      for (std::string piece; split >> piece;) words.push_back(piece);
    } else {
      words.push_back(word);
    }
  }
  return words;
}

// The TCP port of a listening socket the kernel chose, closed again for the node exporter.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The packaged timer and service: installed as shipped, left disabled, verified by
// systemd-analyze; the service's command line, run with the unit's environment and an
// /etc/default file that sets its window, /usr and /etc read-only and no new privileges (as its
// ProtectSystem=full and NoNewPrivileges= hold it), writes the file that a real node exporter with
// only the textfile collector reads without an error.
TEST_F(PackageEndToEnd, TheTextfileTimerWritesWhatTheNodeExporterReads) {
  const std::string units = std::string(KAPSTATS_SOURCE_DIR) + "/packaging/systemd/";
  std::ifstream file(units + SERVICE);
  const std::string service((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(service.empty());
  // The unit's environment, then the file an administrator writes: a window that holds the
  // fixture's rows of 2024.
  std::map<std::string, std::string> environment;
  for (const std::string& entry : unit_values(service, "Environment")) {
    environment[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  EXPECT_EQ((std::vector<std::string>{"-/etc/default/orvane-statistics-textfile"}),
            unit_values(service, "EnvironmentFile"));
  sandbox().place_file("/etc/default/orvane-statistics-textfile",
                       "ORVANE_STATISTICS_PERIOD=2000d\n");
  environment["ORVANE_STATISTICS_PERIOD"] = "2000d";
  std::string run_unit;
  for (const std::string& word : exec_start(service, environment)) run_unit += " '" + word + "'";
  const std::string textfile = environment.at("ORVANE_STATISTICS_TEXTFILE");
  const std::string folder = textfile.substr(0, textfile.rfind('/'));
  const int port = free_port();
  ASSERT_NE(0, port);
  const std::string command =
      "dpkg -i \"$0\" >/dev/null 2>&1 || { dpkg -i \"$0\"; exit 90; }\n"
      "for unit in " +
      std::string(SERVICE) + " " + TIMER +
      "; do\n"
      "  cmp \"/lib/systemd/system/$unit\" \"$1/$unit\" || exit 91\n"
      "  [ -e \"/etc/systemd/system/timers.target.wants/$unit\" ] && echo \"$unit enabled\"\n"
      "done\n"
      "systemd-analyze verify /lib/systemd/system/" +
      SERVICE + " /lib/systemd/system/" + TIMER +
      " || exit 92\n"
      "mkdir -p '" +
      folder +
      "'\n"
      // As the unit runs it: /usr and /etc read-only (ProtectSystem=full), no new privileges.
      "mount -o remount,bind,ro /usr && mount -o remount,bind,ro /etc || exit 94\n"
      "(set -a; . /etc/default/orvane-statistics-textfile; set +a; exec setpriv --no-new-privs" +
      run_unit +
      ") || exit 93\n"
      "touch /usr/bin/written 2>/dev/null && exit 95\n"
      "stat -c '%a' '" +
      textfile +
      "'\n"
      "prometheus-node-exporter --collector.disable-defaults --collector.textfile "
      "--collector.textfile.directory='" +
      folder + "' --web.listen-address=127.0.0.1:" + std::to_string(port) +
      " >/dev/null 2>&1 &\n"
      "exporter=$!\n"
      "python3 - <<'PY'\n"
      "import time, urllib.request\n"
      "for _ in range(100):\n"
      "    try:\n"
      "        text = urllib.request.urlopen('http://127.0.0.1:" +
      std::to_string(port) +
      "/metrics', timeout=2).read().decode()\n"
      "        break\n"
      "    except OSError:\n"
      "        time.sleep(0.1)\n"
      "print('\\n'.join(l for l in text.splitlines() if "
      "l.startswith(('node_textfile_scrape_error', "
      "'orvane_statistics_window_seconds', 'orvane_statistics_cpu_ratio{'))))\n"
      "PY\n"
      "kill $exporter\n";
  const ProcessOutput run = sandbox().run_command_without_binary(
      {"/bin/sh", "-c", command, package_, units}, {"TZ=UTC", "PATH=" + std::string(ROOT_PATH)});
  ASSERT_EQ(0, run.exit_status) << run.out << run.err;
  // Installed, not enabled; the file with the mode --output gives a new one (0644 less the
  // umask).
  EXPECT_EQ(std::string::npos, run.out.find("enabled")) << run.out;
  EXPECT_EQ(0u, run.out.find("644\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("node_textfile_scrape_error 0\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("orvane_statistics_window_seconds 1.728e+08\n"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("orvane_statistics_cpu_ratio{id=\"71001\"}"))
      << run.out;
}

}  // namespace
}  // namespace kapstats_cli::testing_support
