#pragma once
// Tally's built-in statistics and ratio analysis of one company's books,
// written in Tally's line layout: one tag per line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tally/statements.hpp"
#include "tally/tally_standin.hpp"

namespace morvane::standins {

enum class Analysis { statistics, ratio_analysis };

// The analysis a report name asks for, matched without regard to case.
std::optional<Analysis> analysis_named(std::string_view report);

// Each voucher type with its vouchers (cancelled ones counted, and also
// shown apart), then each kind of master with its count, "Groups" first.
// Throws std::invalid_argument for a voucher of a type the books lack.
std::string statistics_answer(const ObjectsOf& objects);

// The principal groups and ratios as the statements show them, over the
// period from `books_from` to the last voucher's date. Throws as
// statement_figures does.
std::string ratio_analysis_answer(const ObjectsOf& objects, std::string_view books_from);

}  // namespace morvane::standins
