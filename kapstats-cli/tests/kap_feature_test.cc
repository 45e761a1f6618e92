// The KAP feature probe against real helper scripts: only the answer "true" (blanks around it
// allowed) from a helper that succeeds lets the program go on.
#include "kapstats_cli/kap_feature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kapstats_cli {
namespace {

TEST(KapFeature, OnlyTrueFromAHelperThatSucceeds) {
  const std::filesystem::path helper =
      std::filesystem::temp_directory_path() / ("kapstats-feature-" + std::to_string(::getpid()));
  struct Case {
    const char* body;
    bool available;
  };
  const Case cases[] = {
      {"echo true\n", true},
      {"printf '  true \\n\\n'\n", true},
      {"exit 0\n", false},
      {"echo True\n", false},
      {"echo yes\n", false},
      {"echo 1\n", false},
      {"echo false\n", false},
      {"echo true; exit 1\n", false},
      {"echo \"$1 $2\" >&2\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::ofstream(helper) << "#!/bin/sh\n" << c.body;
    ::chmod(helper.c_str(), 0755);
    EXPECT_EQ(c.available, kap_feature_available({helper.string(), 5}));
  }
  std::filesystem::remove(helper);
  EXPECT_FALSE(kap_feature_available({helper.string(), 5}));
}

}  // namespace
}  // namespace kapstats_cli
