#include "tally/export_batches.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace morvane::tally {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

ExportBatches::ExportBatches(std::string_view header, std::string_view table_name,
                             const std::vector<std::string>& types, std::string_view client_id,
                             std::int64_t last_alter_id, std::size_t max_rows)
    : reader_(header, table_name, types, client_id),
      alter_id_column_(store::RowBatch(reader_.columns()).column("alter_id")),
      max_rows_(std::max<std::size_t>(max_rows, 1)),
      new_alter_id_(last_alter_id) {}

void ExportBatches::feed(std::string_view piece) {
  text_.erase(0, read_);
  read_ = 0;
  cleaner_.feed(piece, text_);
}

void ExportBatches::finish() {
  text_.erase(0, read_);
  read_ = 0;
  cleaner_.finish(text_);
  finished_ = true;
}

store::RowBatch ExportBatches::next_batch() {
  store::RowBatch rows(reader_.columns());
  std::string_view rest = std::string_view(text_).substr(read_);
  while (rows.size() < max_rows_) {
    const auto end = rest.find(kLineEnd);
    if (end == std::string_view::npos) break;
    marked_ = true;
    add(rest.substr(0, end), rows);
    rest.remove_prefix(end + kLineEnd.size());
  }
  if (finished_ && rows.size() < max_rows_) {
    if (marked_) {
      add(rest, rows);
    } else if (!core::trim_unicode(rest).empty()) {
      unmarked_text_ = std::string(rest);
    }
    // Else blank, whatever its line ends: no record at all.
    rest = {};
  }
  read_ = text_.size() - rest.size();
  return rows;
}

void ExportBatches::add(std::string_view line, store::RowBatch& rows) {
  if (line.empty()) return;
  ++records_;
  reader_.add(line, rows);
  if (!alter_id_column_) return;
  const auto& alter_id = rows.row(rows.size() - 1)[*alter_id_column_];
  if (alter_id.kind() == store::RowBatch::Cell::Kind::integer && alter_id.integer() > new_alter_id_) {
    new_alter_id_ = alter_id.integer();
  }
}

}  // namespace morvane::tally
