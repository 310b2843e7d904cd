/*
 * Feeds JSON rows to add_row_keys and compares the whole result, so extra, missing and reordered
 * rows all fail. The client and firm come from the arguments, whatever a row carries.
 */
#include "store/row_keys.hpp"

#include <gtest/gtest.h>

namespace morvane::store {
namespace {

using core::Json;

TEST(RowKeys, NumbersLinesWithinEachGuidAndReplacesCarriedKeys) {
  const auto rows = Json::parse(R"([
    {"guid": "A", "amount": 1, "client_id": "spoof", "line_id": 99},
    {"guid": "A", "amount": 2},
    "not an object",
    {"guid": "B", "amount": 3, "firm_id": "spoof"},
    {"guid": "A", "amount": 4},
    {"amount": 5},
    {"guid": null, "amount": 6}
  ])");
  const auto keyed = add_row_keys(rows.get<std::vector<Json>>(), "c1", "f1", true);
  const auto expected = Json::parse(R"([
    {"guid": "A", "amount": 1, "client_id": "c1", "firm_id": "f1", "line_id": 1},
    {"guid": "A", "amount": 2, "client_id": "c1", "firm_id": "f1", "line_id": 2},
    "not an object",
    {"guid": "B", "amount": 3, "client_id": "c1", "firm_id": "f1", "line_id": 1},
    {"guid": "A", "amount": 4, "client_id": "c1", "firm_id": "f1", "line_id": 3},
    {"amount": 5, "client_id": "c1", "firm_id": "f1", "line_id": 1},
    {"guid": null, "amount": 6, "client_id": "c1", "firm_id": "f1", "line_id": 2}
  ])");
  EXPECT_EQ(Json(keyed), expected);
}

TEST(RowKeys, UnnumberedRowsLoseAnyCarriedLineId) {
  const auto keyed = add_row_keys({Json::parse(R"({"guid": "A", "line_id": 7})")}, "c", "f", false);
  EXPECT_EQ(Json(keyed), Json::parse(R"([{"guid": "A", "client_id": "c", "firm_id": "f"}])"));
}

}  // namespace
}  // namespace morvane::store
