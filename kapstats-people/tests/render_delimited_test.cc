// CSV and TSV, each from a report made by hand: quoting, line ends, what each row stands for,
// text cells a spreadsheet cannot take for formulas.
#include "kapstats_people/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace kapstats_people {
namespace {

using kapstats_db::Resource;

TEST_F(Render, CsvQuotesWhatItMustAndEndsLinesInCrLf) {
  EXPECT_EQ(
      "record,id,name,domain,reseller,source,cpu,cpu_peak,cpu_limit,cpu_faults,pmem,pmem_peak,"
      "pmem_limit,pmem_faults,mysql_cpu,mysql_cpu_limit,mysql_io,mysql_io_limit\r\n"
      "account,1001,alice,alice.example,N/A,raw,12.5,37.5,100.0,3,1610612736.0,1879048192.0,"
      "2147483648.0,0,1.5,150,1835008,2097152\r\n"
      "account,1002,bob,\"a,\"\"b\"\"\r\nc\td<&>\\x01.example\",N/A,raw,0.0,0.0,0.0,0,512.0,"
      "512.0,1023.5,0,0.0,0,0,0\r\n"
      "reseller,1000001001,alice,,,raw,25.0,50.0,400.0,1,10240.0,20480.0,1073741824.0,2,,,,\r\n",
      render_delimited(summary(), ','));
}

TEST_F(Render, TsvTurnsTabsAndLineBreaksInsideFieldsIntoBlanks) {
  const std::string text = render_delimited(summary(), '\t');
  EXPECT_NE(std::string::npos, text.find("account\t1002\tbob\ta,\"b\"  c d<&>\\x01.example\tN/A\t"))
      << text;
  EXPECT_EQ(4, std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

// Text from the control panel never reads as a spreadsheet formula, and its control characters
// are written as escapes; numbers are never changed.
TEST_F(Render, CsvAndTsvTextCellsAreSpreadsheetSafe) {
  HeldReport report = summary();
  report.users.resize(1);
  report.users[0].name = "=HYPERLINK(\"http://x\")";
  report.users[0].domain = "+cmd|' /C calc'!A0";
  report.users[0].reseller = "@SUM(1)\x1b[31m\x00x";
  report.users[0].reseller.push_back('\0');
  report.resellers[0].name = "-2+3";
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos,
            csv.find("account,1001,\"'=HYPERLINK(\"\"http://x\"\")\",\"'+cmd|' /C calc'!A0\","
                     "\"'@SUM(1)\\x1b[31m\\x00\",raw,12.5,"))
      << csv;
  EXPECT_NE(std::string::npos, csv.find("reseller,1000001001,\"'-2+3\",,,raw,25.0,")) << csv;
  const std::string tsv = render_delimited(report, '\t');
  EXPECT_NE(std::string::npos, tsv.find("account\t1001\t'=HYPERLINK(\"http://x\")\t'+cmd")) << tsv;
  EXPECT_EQ(std::string::npos, tsv.find('\x1b'));
  EXPECT_EQ(std::string::npos, tsv.find('\0'));
}

TEST_F(Render, DetailCsvHasBothTimeFormsAndWhatEachRowStandsFor) {
  HeldReport report = detail();
  report.rows[0].samples = 60;
  report.rows[0].source = RowSource::Mixed;
  report.rows[0].cells[0].peak = 250.0;  // the highest of its rows: what `source` says they are
  EXPECT_EQ(
      "from,to,from_local,to_local,span_from,span_to,samples,source,cpu,cpu_peak,cpu_limit,"
      "cpu_faults,vmem,vmem_peak,vmem_limit,vmem_faults\r\n"
      "1714565100,1714565400,2024-05-01T12:05:00+00:00,2024-05-01T12:10:00+00:00,1714565100,"
      "1714565400,60,mixed,200.0,250.0,200.0,4,1048575.0,1048575.0,1099511627776.0,0\r\n"
      "1714564800,1714565100,2024-05-01T12:00:00+00:00,2024-05-01T12:05:00+00:00,1714564800,"
      "1714565100,1,raw,50.25,50.25,200.0,0,1048575.0,1048575.0,1099511627776.0,0\r\n",
      render_delimited(report, ','));
}

}  // namespace
}  // namespace kapstats_people
