// The Debian package as a newcomer meets it: installed with dpkg into a throwaway root (the
// sandbox's overlays over /etc, /usr, /var and /run), its files where the package says, and its
// binary's report on a generated database the same as the built binary's. The package is the one
// scripts/package.sh built, named by KAPSTATS_PACKAGE; without it the test skips, except in CI.
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace kapstats_cli::testing_support
