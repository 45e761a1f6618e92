/*
 * Feeds command lines through parse_cli_args, parse_run_options and plan_run, and checks the plan,
 * denial or failure that results. The clock, the caller, the account table and the configuration
 * are all fixed here, so no outcome depends on the machine. plan_of is the common path; plan
 * insists on a plan and records a test failure otherwise, while scope_text folds all three
 * outcomes into one string for the tables. The last test stops at the parsed options, because the
 * output format decides there which words are accepted.
 */
#include "kapstats_cli/run_plan.h"
#include "in_process.h"

#include <gtest/gtest.h>

namespace kapstats_cli {
namespace {

using kapstats_db::FaultKey;
using kapstats_db::OrderColumn;
using kapstats_db::OrderMeasure;
using kapstats_db::Resource;

constexpr std::int64_t NOW = 1714575600;  // 2024-05-01 15:00:00 UTC
// A uid map in the form of Linux's /proc/self/uid_map: first id inside, first id outside, number
// of ids. This one maps the ids onto themselves, so uid 0 is the host's root. It has to be defined
// above the callers, since objects of one source file are initialised in the order they are
// defined.
const std::string IDENTITY_MAP = "         0          0 4294967295\n";
const kapstats_core::Caller ROOT{0, IDENTITY_MAP};
const kapstats_core::Caller USER{71002, IDENTITY_MAP};
// Uid 0 here is 100000 outside its namespace. The scope test expects this caller to be denied even
// though the uid is 0.
const kapstats_core::Caller CONTAINER_ROOT{0, "0 100000 65536\n"};

// Adds the program name and -j to each command line. If parsing ends in an exit, the test is
// marked failed and an empty Cli is returned, so the failure shows the parser's message instead of
// an exception from std::get.
Cli cli_of(std::vector<std::string> args) {
  args.insert(args.begin(), {"orvane-statistics", "-j"});
  std::variant<Cli, CliExit> parsed = parse_cli_args(args);
  if (const CliExit* exit = std::get_if<CliExit>(&parsed)) {
    ADD_FAILURE() << "parse error: " << exit->err;
    return Cli{};
  }
  return std::get<Cli>(parsed);
}

// Accounts alice (a reseller), carol and dave; bob has no system account.
const kapstats_core::Accounts& accounts() {
  static const kapstats_core::InMemoryAccounts table = [] {
    kapstats_core::InMemoryAccounts known;
    known.add("root", 0);
    known.add("alice", 71001);
    known.add("carol", 71003);
    known.add("dave", 71004);
    return known;
  }();
  return table;
}

// What the surroundings tell the planner. The defaults describe the host's root with no reseller
// users, no reguard and JSON output, so a case sets only what it is about.
struct Facts {
  kapstats_core::Caller caller = ROOT;
  std::vector<std::string> reseller_users;
  bool reguard_configured = false;
  bool for_people = false;
  kapstats_core::StatsConfig config;
};

tl::expected<std::variant<RunPlan, Denial>, Failure> plan_of(const std::vector<std::string>& args,
                                                             const Facts& facts = {}) {
  const Cli cli = cli_of(args);
  tl::expected<RunOptions, Failure> options = parse_run_options(cli);
  // Options are parsed before anything is planned, so a bad option word is reported even where the
  // planner would have denied the caller.
  if (!options) return tl::make_unexpected(options.error());
  PlanContext context;
  context.now = NOW;
  context.caller = facts.caller;
  context.reseller_users = facts.reseller_users;
  context.reguard_configured = facts.reguard_configured;
  context.for_people = facts.for_people;
  return plan_run(cli, *options, facts.config, context, accounts());
}

// The plan of `args`, which must be one.
RunPlan plan(const std::vector<std::string>& args, const Facts& facts = {}) {
  auto planned = plan_of(args, facts);
  if (!planned) {
    ADD_FAILURE() << planned.error().message;
    return RunPlan{};
  }
  // The first dereference opens the expected, which holds a value by now, and the address of the
  // variant inside lets get_if answer with null instead of throwing. On a denial the empty plan
  // lets the remaining expectations run.
  if (const Denial* denial = std::get_if<Denial>(&*planned)) {
    ADD_FAILURE() << "denied: " << denial->message;
    return RunPlan{};
  }
  return std::get<RunPlan>(*planned);
}

// "all", "single N", "list a,b,…" or "denied: message".
std::string scope_text(const std::vector<std::string>& args, const Facts& facts) {
  // The prefixes "failed: " and "denied: " keep the outcomes apart, so a table can tell a bad
  // option from a refusal whose message might read the same.
  auto planned = plan_of(args, facts);
  if (!planned) return "failed: " + planned.error().message;
  if (const Denial* denial = std::get_if<Denial>(&*planned)) return "denied: " + denial->message;
  const IdScope& scope = std::get<RunPlan>(*planned).scope;
  if (const SingleId* single = std::get_if<SingleId>(&scope)) {
    return "single " + std::to_string(single->id);
  }
  if (const IdList* list = std::get_if<IdList>(&scope)) {
    std::string text = "list ";
    for (size_t i = 0; i < list->ids.size(); ++i) {
      text += (i > 0 ? "," : "") + std::to_string(list->ids[i]);
    }
    return text;
  }
  return "all";
}

TEST(PlanRun, ScopeFollowsTheCaller) {
  Facts user;
  user.caller = USER;
  Facts container;
  container.caller = CONTAINER_ROOT;
  Facts reseller;
  // bob has no account and must drop out, and carol is given twice to show that repeats are kept.
  // alice is not among them, yet her own id 71001 is expected in the list.
  reseller.reseller_users = {"carol", "bob", "dave", "carol"};
  Facts big_uids = reseller;
  big_uids.config.use_big_uids = true;
  struct Case {
    std::vector<std::string> args;
    Facts facts;
    const char* scope;
  };
  // A plain user gets the own uid whatever --id and -r say. A reseller's id is the uid plus an
  // offset: 71001 + 1000000000 = 1000071001, or with big uids 71001 + 2147483647 = 2147554648;
  // root's is 4294967295 instead. A reseller without an account gives an empty list, which must
  // not widen to all. With both options, --id has to be one of the reseller's ids, and 1000071001
  // counts as one.
  const Case cases[] = {
      {{}, user, "single 71002"},
      {{"--id", "71001", "-r", "alice"}, user, "single 71002"},
      {{}, Facts{}, "all"},
      {{"--id", "-5"}, Facts{}, "single -5"},
      {{"--id", "71001"}, container, "denied: Permission denied"},
      {{}, container, "denied: Permission denied"},
      // The users that have an account (repeats kept), the reseller's own, then its reseller id.
      {{"-r", "alice"}, reseller, "list 71003,71004,71003,71001,1000071001"},
      {{"-r", "alice"}, big_uids, "list 71003,71004,71003,71001,2147554648"},
      {{"-r", "alice", "--id", "1000071001"}, reseller, "single 1000071001"},
      {{"-r", "alice", "--id", "71003"}, reseller, "single 71003"},
      {{"-r", "alice", "--id", "71002"},
       reseller,
       "denied: Permission denied. User with id 71002 does not belong reseller `alice`"},
      {{"-r", "ghost"}, Facts{}, "list "},
      {{"-r", "root"}, Facts{}, "list 0,4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.scope, scope_text(c.args, c.facts));
  }
}

TEST(PlanRun, OrderingFiltersAndLimits) {
  const OrderColumn cpu{};
  // A missing usage_filter means no filtering, while an empty vector is a filter that names no
  // resource; in the table a bare {} stands for the missing one. FaultKey{} is the expected key
  // for the word any.
  struct Case {
    std::vector<std::string> args;
    OrderColumn column;
    bool mysql;
    bool rgd_usage_filter;
    std::optional<std::vector<Resource>> usage_filter;
    std::optional<FaultKey> fault_filter;
    std::uint32_t limit, usage_limit, rgd_limit;
  };
  // Order words are read in any letter case. Without --order-by, --by-fault also sets the order,
  // by that resource's faults; with both, --order-by wins and the filter stays. The limit goes to
  // whichever query does the ordering: 5 lands in usage_limit by default and in rgd_limit for
  // mysql_io.
  const Case cases[] = {
      {{}, cpu, false, false, std::nullopt, std::nullopt, 0, 0, 0},
      {{"--limit", "5"}, cpu, false, false, std::nullopt, std::nullopt, 5, 5, 0},
      {{"--order-by", "io"},
       {Resource::Io, OrderMeasure::Average, false},
       false,
       false,
       {},
       {},
       0,
       0,
       0},
      {{"--order-by", "CPU_Faults"},
       {Resource::Cpu, OrderMeasure::Faults, false},
       false,
       false,
       {},
       {},
       0,
       0,
       0},
      {{"--order-by", "any_faults"},
       {Resource::Cpu, OrderMeasure::Faults, true},
       false,
       false,
       {},
       {},
       0,
       0,
       0},
      // Ordered by the reguard query, which takes the limit.
      {{"--order-by", "MYSQL_IO", "--limit", "5"}, cpu, true, false, {}, {}, 5, 0, 5},
      {{"--by-fault", "any"},
       {Resource::Cpu, OrderMeasure::Faults, true},
       false,
       false,
       {},
       FaultKey{},
       0,
       0,
       0},
      {{"--by-fault", "PMem"},
       {Resource::PMem, OrderMeasure::Faults, false},
       false,
       false,
       {},
       FaultKey{Resource::PMem},
       0,
       0,
       0},
      {{"--by-fault", "cpu", "--order-by", "nproc"},
       {Resource::Nproc, OrderMeasure::Average, false},
       false,
       false,
       {},
       FaultKey{Resource::Cpu},
       0,
       0,
       0},
      {{"--by-usage", "mysql_cpu"}, cpu, false, true, {}, {}, 0, 0, 0},
      // A reguard word in other letter case is a plain filter of no resource.
      {{"--by-usage", "MYSQL_CPU"}, cpu, false, false, std::vector<Resource>{}, {}, 0, 0, 0},
      {{"--by-usage", "VMem"},
       cpu,
       false,
       false,
       std::vector<Resource>{Resource::VMem},
       {},
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ordering ordering = plan(c.args).ordering;
    EXPECT_EQ(c.column, ordering.key.column);
    EXPECT_EQ(c.mysql, ordering.key.mysql);
    EXPECT_EQ(c.rgd_usage_filter, ordering.rgd_usage_filter);
    EXPECT_EQ(c.usage_filter, ordering.usage_filter);
    EXPECT_EQ(c.fault_filter, ordering.fault_filter);
    EXPECT_EQ(c.limit, ordering.limit);
    EXPECT_EQ(c.usage_limit, ordering.usage_limit);
    EXPECT_EQ(c.rgd_limit, ordering.rgd_limit);
  }
  // For people, a summary's limit cuts the account records alone and no query has a LIMIT; a
  // detail report's is the JSON's.
  Facts people;
  people.for_people = true;
  // The second command line orders by a reguard value, which in JSON puts the limit in rgd_limit;
  // for people that one must be 0 too. The last check in the loop repeats the same arguments
  // without the people flag.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--limit", "5"}, {"--limit", "5", "--order-by", "mysql_io"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Ordering ordering = plan(args, people).ordering;
    EXPECT_TRUE(ordering.limit_counts_accounts);
    EXPECT_EQ(5u, ordering.limit);
    EXPECT_EQ(0u, ordering.usage_limit);
    EXPECT_EQ(0u, ordering.rgd_limit);
    EXPECT_FALSE(plan(args).ordering.limit_counts_accounts);
  }
  // Asking for one id makes this a detail report, so the limit is back in the query.
  const Ordering detail = plan({"--limit", "5", "--id", "1001"}, people).ordering;
  EXPECT_FALSE(detail.limit_counts_accounts);
  EXPECT_EQ(5u, detail.usage_limit);

  // A percentage becomes a ratio, 150 / 100 = 1.5, while the fault threshold is taken as given.
  const RunPlan thresholds = plan({"--percentage", "150", "--threshold", "3"});
  EXPECT_EQ(1.5, thresholds.usage_ratio);
  EXPECT_EQ(3.0, thresholds.fault_threshold);
}

TEST(PlanRun, ColumnsAndTheQueriesTheyNeed) {
  Facts reguard;
  reguard.reguard_configured = true;
  struct Case {
    std::vector<std::string> args;
    Facts facts;
    std::vector<std::string> columns;
    bool needs_kap;
    bool rgd_enabled;
  };
  // No columns means no query. The reguard query needs both the mysql column and a configured
  // reguard, and mysql alone does not need the kap one. Names are split at commas, stripped of
  // blanks and put in lower case, and a repeated --show adds to the list. The unknown foo is kept
  // as a column.
  const Case cases[] = {
      {{}, reguard, {}, false, false},
      {{"--show", "mysql"}, reguard, {"mysql"}, false, true},
      {{"--show", "mysql"}, Facts{}, {"mysql"}, false, false},
      {{"--show", "CPU, io", "--show", "foo"}, reguard, {"cpu", "io", "foo"}, true, false},
      {{"--show", "all"},
       reguard,
       {"cpu", "ep", "vmem", "pmem", "nproc", "io", "iops", "mysql"},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunPlan p = plan(c.args, c.facts);
    EXPECT_EQ(c.columns, column_names(p.columns));
    EXPECT_EQ(c.needs_kap, p.needs_kap);
    EXPECT_EQ(c.rgd_enabled, p.rgd_enabled);
  }
}

TEST(PlanRun, WindowUnitAndServerId) {
  // The dynamic unit follows the length of the window: an hour gives 60 seconds here, and the day
  // for people below gives 300.
  RunPlan p = plan({"--period", "1h", "--time-unit", "dyn"});
  EXPECT_EQ(NOW - 3600, p.window.from);
  EXPECT_EQ(NOW, p.window.to);
  EXPECT_EQ(60, p.time_unit);
  p = plan({"--period", "2d", "--time-unit", "5m"});
  EXPECT_EQ(NOW - 172800, p.window.from);
  EXPECT_EQ(300, p.time_unit);
  EXPECT_EQ("localhost", p.server_id);
  EXPECT_EQ("web2", plan({"--server-id", "web2"}).server_id);
  Facts user;
  user.caller = USER;
  // A caller who is not root may name the configured server but no other; another name leaves the
  // plan without a server id rather than failing the run.
  EXPECT_EQ(std::nullopt, plan({"--server-id", "web2"}, user).server_id);
  EXPECT_EQ("localhost", plan({"--server-id", "localhost"}, user).server_id);
  EXPECT_EQ(RESELLER_ID_OFFSET, p.reseller_id_offset);

  // For people a series without --time-unit has the dynamic unit, which the driver raises to an
  // hour when the window reads hourly rows; with --time-unit, or in JSON, the unit is as given.
  Facts people;
  people.for_people = true;
  p = plan({"--period", "1d", "--id", "1001"}, people);
  EXPECT_EQ(300, p.time_unit);
  EXPECT_TRUE(p.hourly_when_covered);
  p = plan({"--period", "1d", "--id", "1001", "--time-unit", "1m"}, people);
  EXPECT_EQ(60, p.time_unit);
  EXPECT_FALSE(p.hourly_when_covered);
  // The same day and id in JSON: without --time-unit the unit is a fixed 60 seconds, not the
  // dynamic 300.
  p = plan({"--period", "1d", "--id", "1001"});
  EXPECT_EQ(60, p.time_unit);
  EXPECT_FALSE(p.hourly_when_covered);
  EXPECT_FALSE(plan({"--period", "1d"}, people).hourly_when_covered);  // a summary
}

TEST(PlanRun, FailuresInStepOrder) {
  Facts container;
  container.caller = CONTAINER_ROOT;
  struct Case {
    std::vector<std::string> args;
    Facts facts;
    const char* outcome;
  };
  // The first four cases hold more than one problem, so the message that comes back shows which
  // step runs first: time unit, then --by-fault, --by-usage and --order-by, then the caller's
  // rights, then the window. The last case gives the same impossible month to a caller with
  // rights, where the date error does surface.
  const Case cases[] = {
      {{"--time-unit", "5x", "--by-fault", "bad"},
       Facts{},
       "failed: Invalid --time-unit value: \"5x\""},
      {{"--by-fault", "bad", "--by-usage", "bad", "--order-by", "bad"},
       Facts{},
       "failed: \"bad\" is an invalid --by-fault; must be one of: any, cpu, io, iops, ep, nproc, "
       "pmem, vmem"},
      {{"--by-usage", "mem", "--order-by", "bad"},
       Facts{},
       "failed: \"mem\" is an invalid --by-usage; must be one of: cpu, mysql_cpu, io, mysql_io, "
       "iops, ep, nproc, pmem, vmem"},
      // A denial is decided before the window.
      {{"--from", "2024-13-01"}, container, "denied: Permission denied"},
      {{"--from", "2024-13-01"},
       Facts{},
       "failed: Cannot parse datetime: \"2024-13-01\". Expected YYYY-MM-DD [HH:MM]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.outcome, scope_text(c.args, c.facts));
  }
}

}  // namespace
}  // namespace kapstats_cli

namespace kapstats_cli {
namespace {

// The formats for people may order by a resource's peak; the document keeps its vocabulary and
// its message.
TEST(ParseRunOptions, PeaksOrderTheFormatsForPeopleOnly) {
  // Adds only the program name, unlike cli_of, because the format is what varies here.
  const auto options_of = [](std::vector<std::string> args) {
    args.insert(args.begin(), "orvane-statistics");
    return parse_run_options(std::get<Cli>(parse_cli_args(args)));
  };
  for (const auto& [word, resource] :
       std::vector<std::pair<std::string, Resource>>{{"cpu_peak", Resource::Cpu},
                                                     {"VMEM_Peak", Resource::VMem},
                                                     {"iops_peak", Resource::Iops}}) {
    SCOPED_TRACE(word);
    const tl::expected<RunOptions, Failure> people =
        options_of({"--format", "table", "--order-by", word});
    // Assertions rather than expectations, because the lines below read the value or the error,
    // and reading the one that is not there is undefined.
    ASSERT_TRUE(people) << people.error().message;
    ASSERT_TRUE(people->order_by);
    EXPECT_FALSE(people->order_by->mysql);
    EXPECT_EQ((OrderColumn{resource, OrderMeasure::Peak, false}), people->order_by->column);
    // The message quotes the word as it was typed, VMEM_Peak included, and its list of accepted
    // words names no peak.
    const tl::expected<RunOptions, Failure> document = options_of({"-j", "--order-by", word});
    ASSERT_FALSE(document);
    EXPECT_EQ("\"" + word + "\"" +
                  " is an invalid --order-by; must be one of: any_faults, cpu, mysql_cpu, io, "
                  "mysql_io, iops, ep, nproc, pmem, vmem, cpu_faults, io_faults, iops_faults, "
                  "ep_faults, nproc_faults, pmem_faults, vmem_faults",
              document.error().message);
  }
  // mem is no resource word, so mem_peak fails even where peaks are allowed. Here the list in the
  // message must offer the peak words, and vmem_peak stands for them.
  const tl::expected<RunOptions, Failure> unknown =
      options_of({"--format", "csv", "--order-by", "mem_peak"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(std::string::npos, unknown.error().message.find("vmem_peak"))
      << unknown.error().message;
}

}  // namespace
}  // namespace kapstats_cli
