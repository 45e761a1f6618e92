// Every run of the binary in the end-to-end tests has its standard output held against the
// published schema: whatever starts with "{" is a report document and must be valid.
#include <gtest/gtest.h>

#include "report_schema.h"
#include "sandbox.h"

namespace kapstats_cli::testing_support {
namespace {

class SchemaCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    Sandbox::set_output_check(
        [](const std::vector<std::string>& args, const ProcessOutput& output) {
          if (!output.out.starts_with("{")) return;
          for (const std::string& error : report_schema_errors(output.out)) {
            ADD_FAILURE() << "not a report by docs/report.schema.json: " << error << "\n  "
                          << ::testing::PrintToString(args) << "\n  " << output.out;
          }
        });
  }
  void TearDown() override { Sandbox::set_output_check(nullptr); }
};

[[maybe_unused]] ::testing::Environment* const SCHEMA_CHECK =
    ::testing::AddGlobalTestEnvironment(new SchemaCheck);

}  // namespace
}  // namespace kapstats_cli::testing_support
