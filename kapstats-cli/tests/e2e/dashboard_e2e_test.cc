// The fleet dashboard's every query, run by a real Prometheus: two hosts' reports for the
// textfile collector over two hours (each 5-minute window as the packaged timer writes it,
// stamped at its end as a scrape would record it, with the scrape's instance and job), made into
// blocks by promtool, served by a stock Prometheus, and each expression of the dashboard's
// panels and variables evaluated at the last window's end. Grafana itself is not run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "child_process.h"
#include "end_to_end.h"
#include "kapstats_db/engine.h"
#include "sample_data.h"
#include "statistics_database.h"

namespace kapstats_cli::testing_support {
namespace {

constexpr std::int64_t END = 1714572000;  // 2024-05-01 14:00 UTC: the last window's end
constexpr std::int64_t WINDOW = 300;      // the timer's ORVANE_STATISTICS_PERIOD
constexpr int WINDOWS = 24;               // two hours
constexpr int ACCOUNTS = 8;
const std::vector<std::string> HOSTS = {"web1", "web2"};

std::string utc_minute(std::int64_t t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

// One host's reports as one OpenMetrics file for promtool: each family once, its samples from
// every report in time order, stamped at the report's window end, labelled as its scrape.
class HostSeries {
 public:
  explicit HostSeries(std::string host) : labels_("instance=\"" + host + ":9100\",job=\"node\"") {}

  void add(const std::string& report, std::int64_t stamp) {
    std::istringstream lines(report);
    std::string family;
    for (std::string line; std::getline(lines, line);) {
      if (line == "# EOF" || line.empty()) continue;
      if (line.rfind("# TYPE ", 0) == 0) {
        family = line.substr(7, line.find(' ', 7) - 7);
        if (!families_.count(family)) order_.push_back(family);
      }
      if (line[0] == '#') {
        auto& head = families_[family].head;
        if (std::find(head.begin(), head.end(), line) == head.end()) head.push_back(line);
        continue;
      }
      const std::size_t brace = line.find('{');
      const std::size_t blank = line.find(' ');
      std::string sample;
      if (brace != std::string::npos && brace < blank) {
        sample = line.substr(0, brace + 1) + labels_ + "," + line.substr(brace + 1);
      } else {
        sample = line.substr(0, blank) + "{" + labels_ + "}" + line.substr(blank);
      }
      families_[family].samples.push_back(sample + " " + std::to_string(stamp));
    }
  }

  std::string text() const {
    std::string out;
    for (const std::string& family : order_) {
      const Family& f = families_.at(family);
      for (const std::string& line : f.head) out += line + "\n";
      for (const std::string& line : f.samples) out += line + "\n";
    }
    return out + "# EOF\n";
  }

 private:
  struct Family {
    std::vector<std::string> head;
    std::vector<std::string> samples;
  };
  std::string labels_;
  std::vector<std::string> order_;
  std::map<std::string, Family> families_;
};

class DashboardEndToEnd : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFailure()) return;
    for (const char* tool : {"/usr/bin/promtool", "/usr/bin/prometheus"}) {
      if (std::filesystem::exists(tool)) continue;
      if (std::getenv("CI") != nullptr) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing: scripts/install-deps.sh test installs it";
    }
  }
};

// The labels each expression's series must carry, by the start of the panel's or variable's
// title.
const std::map<std::string, std::set<std::string>> EXPECTED_LABELS = {
    {"Fleet: the accounts of most CPU", {"instance", "job", "id", "user"}},
    {"Fleet: the accounts of most limit hits", {"instance", "job", "id"}},
    {"$instance: CPU by account", {"instance", "id"}},
    {"$instance: physical memory by account", {"instance", "id"}},
    {"KAP $id: CPU and its limit", {"instance", "id"}},
    {"KAP $id: physical memory and its limit", {"instance", "id"}},
    {"$instance: limit hits per day", {"instance", "job", "id"}},
    {"Reports: age", {"instance"}},
    {"Host", {"instance"}},
    {"KAP", {"id"}},
};

TEST_F(DashboardEndToEnd, EveryExpressionReturnsSeriesWithItsLabels) {
  // Two hosts sharing one database, each with its own server_id and accounts' usage.
  StatisticsDatabase database(sandbox(), kapstats_core::Dialect::Sqlite);
  kapstats_sample_data::SampleOptions options;
  options.accounts = ACCOUNTS;
  options.resellers = 1;
  options.start = END - 3 * 3600;
  options.end = END;
  options.server_id = HOSTS[0];
  std::optional<std::string> failure =
      database.load(kapstats_sample_data::generate_sample_data(options));
  ASSERT_FALSE(failure) << *failure;
  {
    kapstats_core::Result<kapstats_db::DbEngine> engine =
        kapstats_db::DbEngine::open(database.config());
    ASSERT_TRUE(engine) << engine.error().message();
    options.server_id = HOSTS[1];
    options.seed = 2;
    ASSERT_TRUE(kapstats_sample_data::append_sample_data(
        *engine, kapstats_sample_data::generate_sample_data(options)));
  }
  database.install();
  for (int i = 0; i < ACCOUNTS; ++i) {
    sandbox().add_account("user" + std::to_string(kapstats_sample_data::FIRST_UID + i),
                          static_cast<uid_t>(kapstats_sample_data::FIRST_UID + i));
  }

  // Each host's reports, as the timer writes them for the textfile collector.
  const std::string tsdb = sandbox().scratch() + "/tsdb";
  for (const std::string& host : HOSTS) {
    HostSeries series(host);
    for (int w = 0; w < WINDOWS; ++w) {
      const std::int64_t to = END - (WINDOWS - 1 - w) * WINDOW;
      const ProcessOutput report =
          sandbox().run({"--format", "openmetrics", "--server-id", host, "--from",
                         utc_minute(to - WINDOW), "--to", utc_minute(to)},
                        Caller::Root, 0, {"TZ=UTC"});
      ASSERT_EQ(0, report.exit_status) << report.err;
      series.add(report.out, to);
    }
    const std::string path = sandbox().scratch() + "/" + host + ".om";
    std::ofstream(path) << series.text();
    const ProcessOutput blocks =
        run_process({"/usr/bin/promtool", "tsdb", "create-blocks-from", "openmetrics", path, tsdb});
    ASSERT_EQ(0, blocks.exit_status) << blocks.out << blocks.err;
  }

  // Every expression of the dashboard, its variables given the first host and account.
  std::ifstream file(std::string(KAPSTATS_SOURCE_DIR) +
                     "/packaging/grafana/orvane-statistics.json");
  const nlohmann::json dashboard = nlohmann::json::parse(file);
  nlohmann::json queries = nlohmann::json::array();
  const auto bound = [](std::string expression) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"$instance", "web1:9100"}, {"$id", "1001"}}) {
      for (std::size_t at = expression.find(name); at != std::string::npos;
           at = expression.find(name, at + value.size())) {
        expression.replace(at, name.size(), value);
      }
    }
    return expression;
  };
  for (const nlohmann::json& panel : dashboard.at("panels")) {
    for (const nlohmann::json& target : panel.at("targets")) {
      queries.push_back(
          {{"title", panel.at("title")}, {"expr", bound(target.at("expr").get<std::string>())}});
    }
  }
  // A variable's label_values(expression, label): the expression's series carry the label.
  for (const nlohmann::json& variable : dashboard.at("templating").at("list")) {
    const std::string query = variable.at("query").at("query");
    const std::size_t open = query.find('(');
    const std::size_t comma = query.rfind(',');
    ASSERT_EQ(0u, query.find("label_values(")) << query;
    queries.push_back({{"title", variable.at("label")},
                       {"expr", bound(query.substr(open + 1, comma - open - 1))}});
  }
  const std::string queries_path = sandbox().scratch() + "/queries.json";
  std::ofstream(queries_path) << queries.dump();

  // A stock Prometheus on a free loopback port, asked each expression at the last window's end.
  const std::string script =
      "import json, socket, subprocess, sys, time, urllib.parse, urllib.request\n"
      "tsdb, queries, at = sys.argv[1], json.load(open(sys.argv[2])), sys.argv[3]\n"
      "s = socket.socket(); s.bind(('127.0.0.1', 0)); port = s.getsockname()[1]; s.close()\n"
      "open(tsdb + '/../prometheus.yml', 'w').write('global:\\n  scrape_interval: 1m\\n')\n"
      "server = subprocess.Popen(['/usr/bin/prometheus', '--config.file=' + tsdb + "
      "'/../prometheus.yml', '--storage.tsdb.path=' + tsdb, "
      "'--storage.tsdb.retention.time=100000d', '--web.listen-address=127.0.0.1:%d' % port], "
      "stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "base = 'http://127.0.0.1:%d' % port\n"
      "try:\n"
      "    deadline = time.monotonic() + 60\n"
      "    while True:\n"
      "        try:\n"
      "            urllib.request.urlopen(base + '/-/ready', timeout=2); break\n"
      "        except OSError:\n"
      "            if time.monotonic() > deadline: sys.exit('prometheus did not get ready')\n"
      "            time.sleep(0.3)\n"
      "    for q in queries:\n"
      "        url = base + '/api/v1/query?' + urllib.parse.urlencode({'query': q['expr'], 'time': "
      "at})\n"
      "        answer = json.load(urllib.request.urlopen(url, timeout=10))\n"
      "        q['status'] = answer['status']\n"
      "        q['series'] = [r['metric'] for r in answer['data']['result']]\n"
      "    print(json.dumps(queries))\n"
      "finally:\n"
      "    server.terminate(); server.wait()\n";
  const ProcessOutput asked =
      run_process({"/usr/bin/python3", "-c", script, tsdb, queries_path, std::to_string(END)});
  ASSERT_EQ(0, asked.exit_status) << asked.err;
  const nlohmann::json answers = nlohmann::json::parse(asked.out);
  ASSERT_EQ(queries.size(), answers.size());
  for (const nlohmann::json& answer : answers) {
    const std::string title = answer.at("title");
    SCOPED_TRACE(title + ": " + answer.at("expr").get<std::string>());
    EXPECT_EQ("success", answer.at("status"));
    const nlohmann::json& series = answer.at("series");
    EXPECT_FALSE(series.empty());
    std::printf("%zu series: %s\n", series.size(), answer.at("expr").get<std::string>().c_str());
    const auto expected = EXPECTED_LABELS.find(title);
    ASSERT_NE(EXPECTED_LABELS.end(), expected) << "no expected labels for " << title;
    std::set<std::string> hosts;
    for (const nlohmann::json& metric : series) {
      for (const std::string& label : expected->second) {
        EXPECT_TRUE(metric.contains(label)) << label << " in " << metric.dump();
      }
      if (metric.contains("instance")) hosts.insert(metric.at("instance"));
    }
    // The fleet's panels and the variable of the hosts see both hosts.
    if (title.rfind("Fleet", 0) == 0 || title == "Host" || title == "Reports: age") {
      EXPECT_EQ((std::set<std::string>{"web1:9100", "web2:9100"}), hosts);
    }
  }
}

}  // namespace
}  // namespace kapstats_cli::testing_support
