// The fixture of the end-to-end tests: a fresh sandbox per test. Where the sandbox cannot run the
// tests skip with the reason, except in CI (CI set in the environment), where they fail.
#pragma once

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

}  // namespace kapstats_cli::testing_support
