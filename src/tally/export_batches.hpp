#pragma once
// A table export's answer turned into rows a piece at a time, as it arrives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/row_batch.hpp"
#include "tally/cleaning.hpp"
#include "tally/export_rows.hpp"

namespace morvane::tally {

// Cleans the pieces of an export's answer and gives its rows in batches:
// every non-empty line of the cleaned text is one record. A batch closes at
// `max_rows` rows, so the rows of a piece of short lines are never all held
// at once (a row costs far more than its line).
class ExportBatches {
 public:
  ExportBatches(std::string_view header, std::string_view table_name, const std::vector<std::string>& types,
                std::string_view client_id, std::int64_t last_alter_id, std::size_t max_rows);

  // The next piece of the answer; the batches of the pieces before must all
  // have been taken.
  void feed(std::string_view piece);
  // The answer has ended: its last line, without a line end, is whole too.
  void finish();
  // The rows of the next whole lines fed so far, in order: `max_rows` of
  // them, or fewer when no more are left (then the next batch is empty).
  store::RowBatch next_batch();

  std::size_t records() const { return records_; }
  // The highest AlterID of the rows so far, or the last one when none is higher.
  std::int64_t new_alter_id() const { return new_alter_id_; }
  // Without a record marker the answer is no export at all (an error text of
  // Tally's, an unknown report): its cleaned text once finished, when not blank.
  const std::optional<std::string>& unmarked_text() const { return unmarked_text_; }

 private:
  void add(std::string_view line, store::RowBatch& rows);

  ResponseCleaner cleaner_;
  ExportRowReader reader_;
  std::optional<std::size_t> alter_id_column_;
  std::size_t max_rows_;
  // Cleaned text, of which the first read_ bytes are made into rows.
  std::string text_;
  std::size_t read_ = 0;
  bool finished_ = false;
  bool marked_ = false;
  std::optional<std::string> unmarked_text_;
  std::size_t records_ = 0;
  std::int64_t new_alter_id_;
};

}  // namespace morvane::tally
