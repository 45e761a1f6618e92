// The reports the formats' tests are made from, by hand, and what they share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "held_report.h"

namespace kapstats_people {

// A summary of two accounts (one with every character CSV, TSV and XML must take care of) and a
// reseller, with the reguard values; a detail report of two rows of 5 minutes, out of time order.
HeldReport summary();
HeldReport detail();

// The formats' tests run in UTC.
class Render : public ::testing::Test {
 protected:
  void SetUp() override;
};

// xmllint, a real XML parser, reads `svg` without complaint.
void expect_well_formed(const std::string& svg);

}  // namespace kapstats_people
