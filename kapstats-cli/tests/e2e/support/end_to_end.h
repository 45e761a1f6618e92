// The fixture of the end-to-end tests: a fresh sandbox per test. Where the sandbox cannot run the
// tests skip with the reason, except in CI (CI set in the environment), where they fail.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "sandbox.h"

namespace kapstats_cli::testing_support {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> reason = Sandbox::unavailable_reason()) {
      if (std::getenv("CI") != nullptr) FAIL() << *reason;
      GTEST_SKIP() << *reason;
    }
    sandbox_ = std::make_unique<Sandbox>();
  }

  Sandbox& sandbox() { return *sandbox_; }

 private:
  std::unique_ptr<Sandbox> sandbox_;
};

// The configuration file as installed, an ordinary user's id, and the summary of no account.
inline constexpr const char* CONFIG = "/etc/sysconfig/kapstats2";
inline constexpr uid_t ORDINARY_UID = 4242;
inline constexpr const char* EMPTY_SUMMARY =
    R"({"result":"success","timestamp":0,"users":[],"resellers":[],"mySqlRgd":"disabled"})"
    "\n";

}  // namespace kapstats_cli::testing_support
