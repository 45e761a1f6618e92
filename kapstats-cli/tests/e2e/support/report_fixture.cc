/*
 * Supplies matching test data: a history, the summary expected from its first hour and a
 * control-panel script. The expected text is fixed apart from its timestamp, so a changed row in
 * report_fixture needs its averages, faults and limits worked out again in first_hour_summary. A
 * stored CPU value is 100 times the reported one, and a stored mem value is reported multiplied by
 * 4096.
 */
#include "report_fixture.h"

namespace kapstats_cli::testing_support {
namespace {

using kapstats_sample_data::HistoryRecord;

HistoryRecord row(std::int64_t offset, std::int64_t id, std::int64_t cpu, std::int64_t cpu_limit,
                  std::int64_t cpu_fault, std::int64_t mem = 0, std::int64_t io = 0) {
  HistoryRecord r;
  r.created = FIXTURE_START + offset;
  r.id = id;
  r.cpu = cpu;
  r.cpu_limit = cpu_limit;
  r.cpu_fault = cpu_fault;
  r.mem = mem;
  r.mem_limit = 1000;
  r.io = io;
  r.io_limit = 1000;
  return r;
}

kapstats_sample_data::RgdRecord rgd(std::int64_t offset, std::int64_t uid, double cpu, double read,
                                    double write, std::int64_t cpu_limit, std::int64_t read_limit,
                                    std::int64_t write_limit) {
  kapstats_sample_data::RgdRecord r;
  r.ts = FIXTURE_START + offset;
  r.uid = uid;
  r.sum_cpu = cpu;
  r.sum_read = read;
  r.sum_write = write;
  r.limit_cpu_on_period_end = cpu_limit;
  r.limit_read_on_period_end = read_limit;
  r.limit_write_on_period_end = write_limit;
  return r;
}

}  // namespace

kapstats_sample_data::SampleData report_fixture() {
  kapstats_sample_data::SampleData data;
  // Four server-wide samples in the first five minutes, one at 13:30.
  for (std::int64_t offset : {0, 60, 120, 180, 5400}) data.raw.push_back(row(offset, 0, 0, 0, 0));
  // In the first hour this account has three rows against four server-wide samples, and the
  // expected averages divide by four: CPU (2550 + 2550 + 1000) / 4 = 1525, shown as 15.25; memory
  // (10 + 15 + 15) / 4 = 10, shown as 40960.0. Faults are summed: 1 + 2 + 0 = 3.
  data.raw.push_back(row(0, BUSY_UID, 2550, 10000, 1, 10, 400));
  data.raw.push_back(row(60, BUSY_UID, 2550, 10000, 2, 15, 400));
  data.raw.push_back(row(240, BUSY_UID, 1000, 10000, 0, 15, 400));
  data.raw.push_back(row(5400, BUSY_UID, 99999, 10000, 9));  // inside the hourly row's hour
  data.raw.push_back(row(0, UNLIMITED_UID, 100, 10000, 1, 0, 40));
  data.raw.push_back(row(60, UNLIMITED_UID, 100, 10000, 0, 0, 40));
  // This single zero limit makes the expected CPU limit 0.0 although the other three rows say
  // 10000; usage is 400 / 4 = 100, shown as 1.0.
  data.raw.push_back(row(120, UNLIMITED_UID, 100, 0, 0, 0, 40));
  data.raw.push_back(row(180, UNLIMITED_UID, 100, 10000, 0, 0, 40));
  // The average 1 / 4 = 0.25 would be reported as 0.0025 and rounds up to 0.003 in the summary.
  data.raw.push_back(row(0, TINY_UID, 1, 10000, 2, 0, 8));
  data.raw.push_back(row(0, FAULTY_UID, 8, 10000, 5, 0, 12));
  data.raw.push_back(row(0, RESELLER_KAP_ID, 500, 40000, 6, 0, 20));
  // The hour ending 14:00, standing for 60 samples.
  HistoryRecord server_hour = row(7200, 0, 0, 0, 0);
  server_hour.time = 60;
  HistoryRecord busy_hour = row(7200, BUSY_UID, 3000, 10000, 4, 0, 900);
  busy_hour.time = 60;
  data.hourly = {server_hour, busy_hour};
  data.rgd = {
      rgd(0, BUSY_UID, 3, 0, 0, 100, 1, 1),
      rgd(30, DATABASE_ONLY_UID, 0.05, 0, 1, 50, 0, 4),
      rgd(60, TINY_UID, 12.35, 0.5, 0.5, 200, 1, 1),
      rgd(90, DATABASE_ONLY_UID, 9, 9, 9, 9, 9, 9),
      rgd(180, BUSY_UID, 12.34, 1.5, 0.25, 150, 2, 3),
  };
  return data;
}

// The accounts stand in falling order of average CPU, 15.25, 1.0, 0.02, 0.003, which puts 71004
// before 71003. With timestamp 0 the text is in the form that without_timestamp gives.
std::string first_hour_summary(std::int64_t timestamp) {
  return R"({"result":"success","timestamp":)" + std::to_string(timestamp) +
         R"(,"users":[)"
         R"({"domain":"N/A","faults":{"cpu":{"kap":3},"foo":{"kap":0},"vmem":{"kap":0}},"id":71001,)"
         R"("limits":{"cpu":{"kap":100.0},"foo":{"kap":0.0},"vmem":{"kap":4096000.0}},)"
         R"("reseller":"N/A","usage":{"cpu":{"kap":15.25},"foo":{"kap":0.0},"vmem":{"kap":40960.0}},)"
         R"("username":"alice"},)"
         R"({"domain":"N/A","faults":{"cpu":{"kap":1},"foo":{"kap":0},"vmem":{"kap":0}},"id":71002,)"
         R"("limits":{"cpu":{"kap":0.0},"foo":{"kap":0.0},"vmem":{"kap":4096000.0}},)"
         R"("reseller":"N/A","usage":{"cpu":{"kap":1.0},"foo":{"kap":0.0},"vmem":{"kap":0.0}},)"
         R"("username":"N/A"},)"
         R"({"domain":"N/A","faults":{"cpu":{"kap":5},"foo":{"kap":0},"vmem":{"kap":0}},"id":71004,)"
         R"("limits":{"cpu":{"kap":100.0},"foo":{"kap":0.0},"vmem":{"kap":4096000.0}},)"
         R"("reseller":"N/A","usage":{"cpu":{"kap":0.02},"foo":{"kap":0.0},"vmem":{"kap":0.0}},)"
         R"("username":"N/A"},)"
         R"({"domain":"N/A","faults":{"cpu":{"kap":2},"foo":{"kap":0},"vmem":{"kap":0}},"id":71003,)"
         R"("limits":{"cpu":{"kap":100.0},"foo":{"kap":0.0},"vmem":{"kap":4096000.0}},)"
         R"("reseller":"N/A","usage":{"cpu":{"kap":0.003},"foo":{"kap":0.0},"vmem":{"kap":0.0}},)"
         R"("username":"carol"}],"resellers":[)"
         R"({"faults":{"cpu":{"kap":6},"foo":{"kap":0},"vmem":{"kap":0}},"id":1000071001,)"
         R"("limits":{"cpu":{"kap":400.0},"foo":{"kap":0.0},"vmem":{"kap":4096000.0}},"name":"N/A",)"
         R"("usage":{"cpu":{"kap":1.25},"foo":{"kap":0.0},"vmem":{"kap":0.0}}}],"mySqlRgd":"disabled"})"
         "\n";
}

std::string panel_helper_body(const std::string& calls_path, const std::string& admins,
                              const std::string& reseller_users, const std::string& user_info,
                              const std::string& user_info_extra) {
  // The script logs one line per call. The answers sit inside single quotes, so they must not
  // contain one, and user_info_extra goes in bare before echo, so it has to end with its own
  // separator such as a semicolon. A subcommand outside the list prints nothing and exits 0.
  return "echo \"$*\" >> " + calls_path +
         "\ncase \"$1\" in\n"
         "  panel-feature) echo true ;;\n"
         "  admins) echo '" +
         admins +
         "' ;;\n"
         "  reseller-users) [ \"$2\" = alice ] && echo '" +
         reseller_users +
         "' || echo '[]' ;;\n"
         "  user-info-sys) " +
         user_info_extra + "echo '" + user_info + "' ;;\nesac\n";
}

}  // namespace kapstats_cli::testing_support
