// The seven resources of a KAP, described once: the words that name a resource on the command line
// and in the report, the columns of the history tables that hold it, the aliases of its values in
// the statements' results, and the scales between what is stored and what is reported. The
// option vocabularies, the select lists, the filters, the order columns and the report columns
// are all derived from this table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kapstats_db {

// In select-list order.
enum class Resource { Cpu, Ep, VMem, PMem, Nproc, Io, Iops };
inline constexpr std::size_t RESOURCE_COUNT = 7;

// What a reported usage or limit of a resource is counted in.
enum class ReportUnit {
  PercentOfCore,  // CPU: 100 is one core
  Bytes,          // memory
  Count,          // entry processes, processes, I/O and I/O operations as the collector stores them
};

struct ResourceInfo {
  Resource resource;
  std::string_view key;           // option key and report column: "cpu", "vmem"
  std::string_view value_column;  // history table columns
  std::string_view limit_column;
  std::string_view fault_column;
  std::string_view alias_stem;   // result aliases a<stem>, m<stem>, l<stem>: aCPU, mCPU, lCPU
  std::string_view fault_alias;  // CPUf
  double stored_divisor;         // stored value / divisor = the value read (CPU: 100 per core)
  double report_factor;          // value read x factor = the value reported (memory: 4096 pages)
  bool has_reguard;              // reguard measures it too ("mysql_" + key)
  ReportUnit unit;               // of the reported usage and limit (fault counts are counts)
};

inline constexpr std::array<ResourceInfo, RESOURCE_COUNT> RESOURCES = {{
    {Resource::Cpu, "cpu", "cpu", "cpu_limit", "cpu_fault", "CPU", "CPUf", 100, 1, true,
     ReportUnit::PercentOfCore},
    {Resource::Ep, "ep", "mep", "mep_limit", "mep_fault", "EP", "EPf", 1, 1, false,
     ReportUnit::Count},
    {Resource::VMem, "vmem", "mem", "mem_limit", "mem_fault", "VMem", "VMemF", 1, 4096, false,
     ReportUnit::Bytes},
    {Resource::PMem, "pmem", "memphy", "lmemphy", "memphy_fault", "PMem", "PMemF", 1, 4096, false,
     ReportUnit::Bytes},
    {Resource::Nproc, "nproc", "nproc", "lnproc", "nproc_fault", "Nproc", "NprocF", 1, 1, false,
     ReportUnit::Count},
    {Resource::Io, "io", "io", "io_limit", "io_fault", "IO", "IOf", 1, 1, true, ReportUnit::Count},
    {Resource::Iops, "iops", "iops", "liops", "iops_fault", "IOPS", "IOPSf", 1, 1, false,
     ReportUnit::Count},
}};

constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
    if (static_cast<std::size_t>(RESOURCES[i].resource) != i) return false;
  }
  return true;
}
static_assert(rows_in_enum_order(), "RESOURCES is indexed by Resource");

// The order in which the option vocabularies list the resources.
inline constexpr std::array<Resource, RESOURCE_COUNT> OPTION_ORDER = {
    Resource::Cpu,   Resource::Io,   Resource::Iops, Resource::Ep,
    Resource::Nproc, Resource::PMem, Resource::VMem};

constexpr const ResourceInfo& info(Resource resource) {
  return RESOURCES[static_cast<std::size_t>(resource)];
}

// A stored value (an average, peak or limit) of `resource` as the reports read it: divided by the
// resource's stored divisor and rounded to thousandths, halves away from zero.
double read_value(const ResourceInfo& resource, double stored);

// The resource whose key is exactly `key`, or nothing.
std::optional<Resource> resource_for_key(std::string_view key);

// One of the four values of a resource in a usage row.
enum class Measure { Average, Peak, Limit, Faults };

// What the summary can be ordered by, as --order-by and --by-fault name it: a resource's average
// or its faults; for people also its peak.
enum class OrderMeasure { Average, Faults, Peak };

// What the summary is ordered by: one measure of one resource, or the total of all faults.
struct OrderColumn {
  Resource resource = Resource::Cpu;
  OrderMeasure measure = OrderMeasure::Average;
  bool any_faults = false;  // the total of all faults; resource and measure unused

  bool operator==(const OrderColumn&) const = default;
};

// The result alias of `column`: aCPU, mEP, IOf, anyF.
std::string order_alias(const OrderColumn& column);

// A key of the fault filter: the faults of one resource, or of all of them.
struct FaultKey {
  std::optional<Resource> resource;  // nothing: every resource's faults

  bool operator==(const FaultKey&) const = default;
};

}  // namespace kapstats_db
