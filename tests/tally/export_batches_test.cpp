#include "tally/export_batches.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally/cleaning.hpp"
#include "tally/export_rows.hpp"

namespace morvane::tally {
namespace {

using core::Json;

const std::vector<std::string> kTypes = {"text", "number"};
const std::string kHeader = "guid\talter_id";

// An export of `records` objects, as Tally writes it.
std::string export_answer(int records) {
  std::string answer = "<ENVELOPE>\r\n";
  for (int i = 1; i <= records; ++i) {
    answer += "  <F01>g" + std::to_string(i) + "</F01>\r\n  <F02>" + std::to_string(100 + i) + "</F02>\r\n";
  }
  return answer + "</ENVELOPE>\r\n";
}

// Every batch of what was fed so far, its rows as objects.
void drain(ExportBatches& batches, std::vector<std::vector<Json>>& taken) {
  for (auto batch = batches.next_batch(); !batch.empty(); batch = batches.next_batch()) {
    std::vector<Json>& rows = taken.emplace_back();
    for (std::size_t i = 0; i < batch.size(); ++i) rows.push_back(batch.object(i));
  }
}

// A piece of many lines is made into rows a batch at a time, each closing
// at the bound; the last record is whole only when the answer ends.
TEST(ExportBatches, CloseAtTheRowBound) {
  ExportBatches batches(kHeader, "mst_ledger", kTypes, "c1", 7, 4);
  batches.feed(export_answer(23));
  std::vector<std::size_t> sizes;
  for (auto batch = batches.next_batch(); !batch.empty(); batch = batches.next_batch()) sizes.push_back(batch.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 4, 4, 4, 2}));
  batches.finish();
  EXPECT_EQ(batches.next_batch().size(), 1u);
  EXPECT_TRUE(batches.next_batch().empty());
}

// However the answer is cut into pieces and whatever the bound, the batches
// together hold the rows of the whole answer in order.
TEST(ExportBatches, TogetherHoldEveryRowInOrder) {
  const std::string answer = export_answer(23);
  const std::vector<Json> expected =
      parse_export_rows(kHeader + "\r\n" + clean_tally_response(answer), "mst_ledger", kTypes, "c1");
  ASSERT_EQ(expected.size(), 23u);

  for (const std::size_t piece_size : {std::size_t{5}, std::size_t{64}, answer.size()}) {
    for (const std::size_t max_rows : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece_size) + ", at most " + std::to_string(max_rows) + " rows");
      ExportBatches batches(kHeader, "mst_ledger", kTypes, "c1", 7, max_rows);
      std::vector<std::vector<Json>> taken;
      for (std::size_t at = 0; at < answer.size(); at += piece_size) {
        batches.feed(std::string_view(answer).substr(at, piece_size));
        drain(batches, taken);
      }
      batches.finish();
      drain(batches, taken);

      std::vector<Json> rows;
      for (const auto& batch : taken) {
        EXPECT_LE(batch.size(), max_rows);
        rows.insert(rows.end(), batch.begin(), batch.end());
      }
      EXPECT_EQ(rows, expected);
      EXPECT_EQ(batches.records(), 23u);
      EXPECT_EQ(batches.new_alter_id(), 123);
      EXPECT_EQ(batches.unmarked_text(), std::nullopt);
    }
  }
}

// An answer without a record marker gives no row but its text, once whole,
// however many batches are asked for.
TEST(ExportBatches, AnAnswerWithoutRecordsGivesItsTextOnceWhole) {
  ExportBatches batches(kHeader, "mst_ledger", kTypes, "c1", 7, 2);
  batches.feed("<ENVELOPE><LINEERROR>Could not find Report</LINE");
  EXPECT_TRUE(batches.next_batch().empty());
  EXPECT_EQ(batches.unmarked_text(), std::nullopt);
  batches.feed("ERROR></ENVELOPE>");
  batches.finish();
  EXPECT_TRUE(batches.next_batch().empty());
  EXPECT_TRUE(batches.next_batch().empty());
  EXPECT_EQ(batches.unmarked_text(), "<LINEERROR>Could not find Report</LINEERROR>");
  EXPECT_EQ(batches.records(), 0u);
  EXPECT_EQ(batches.new_alter_id(), 7);
}

}  // namespace
}  // namespace morvane::tally
