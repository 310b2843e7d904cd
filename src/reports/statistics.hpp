#pragma once
// Tally's statistics: how many vouchers of each type and how many masters of
// each kind the company holds, with their totals.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime.hpp"
#include "reports/pipeline.hpp"
#include "reports/records.hpp"
#include "reports/requests.hpp"
#include "seam/services.hpp"

namespace morvane::reports::statistics {

extern const store::ReportTable kTable;
extern const Report kReport;

// Names the company to Tally when one is given; without one Tally answers for
// its active company.
std::string build_request(std::string_view company_name);

// One entry of the answer: a name with its direct and cancelled counts.
struct StatisticsEntry {
  std::string name;
  std::int64_t direct = 0;
  std::int64_t cancelled = 0;
};

// A direct count: an optional sign and digits only, grouped ("1,234") or
// not, with or without a unit word after them; else 0.
std::int64_t direct_count(std::string_view text);
// A cancelled count: the digits of "(2cancelled)" when the text says
// "cancelled", else read as a direct count.
std::int64_t cancelled_count(std::string_view text);

// One counts object per distinct name, a later entry replacing an earlier one.
using Statistics = std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>>;
Statistics collect_statistics(std::span<const StatisticsEntry> entries);

// {"NAME": {"STATCANCELLED": c, "STATDIRECT": d}, ...}
std::string statistics_to_json(const Statistics& statistics);

// The direct and the cancelled total.
std::pair<std::int64_t, std::int64_t> sum_statistics(const Statistics& statistics);

// The report's keys: "voucher_types" (the entries before the first one named
// "Groups"), "account_types" (that one and the rest) and their totals
// "voucher_totals" and "account_totals"; throws core::Error on an empty
// answer or one without a complete entry.
ReportKeys parse_statistics_xml(std::string_view answer);

core::Task<ReportResponse> extract_tally_statistics(const seam::Services& services, StatisticsRequest request);

}  // namespace morvane::reports::statistics
