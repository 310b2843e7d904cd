#pragma once
// Demo companies of realistic size for the Tally stand-in.

#include <cstdint>
#include <string_view>

#include "tally/tally_standin.hpp"

namespace morvane::standins {

inline constexpr std::string_view kDemoCompany = "Morvane Demo Traders Pvt Ltd";
inline constexpr std::string_view kLossMakingCompany = "Shah & Sons Traders";

// Adds kDemoCompany, open, with the financial year 2024-04-01 to 2025-03-31:
// the standard groups, about three hundred ledgers, voucher types, units,
// godowns, stock groups and items, cost centres and `vouchers` sales,
// purchase, payment, receipt and journal vouchers (and contra vouchers that
// keep cash in hand) with their ledger entries,
// bill allocations (new bills due 15 to 45 days on, many still open at the
// year's end) and inventory entries. Masters get their AlterIDs before
// the vouchers. The same seed gives the same books.
void add_demo_company(TallyStandin& tally, std::uint32_t seed, int vouchers = 3000);

// Adds kLossMakingCompany, open, over the same year and drawn the same way
// from a smaller chart of accounts: a loss for the year (it buys more than
// it sells), its capital account in debit (the proprietor's monthly
// drawings exceed his capital), customers' bills still open at the year's
// end and every supplier's bill paid on its last voucher's day, so that
// its bills payable are none.
void add_loss_making_company(TallyStandin& tally, std::uint32_t seed, int vouchers = 1200);

}  // namespace morvane::standins
