#include "tally/import_table.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "store/store.hpp"
#include "store/sync_metadata.hpp"
#include "tally/export_batches.hpp"
#include "tally/export_rows.hpp"
#include "tally/request.hpp"
#include "tally/transport.hpp"

namespace morvane::tally {

namespace {

constexpr std::size_t kAnswerExcerpt = 200;
// Pieces of the answer received ahead of the converting, and batches of rows
// converted ahead of the storing: the reading of the answer waits (and
// Tally's sending with it) once this many are waiting.
constexpr std::size_t kWaitingPieces = 1;
constexpr std::size_t kWaitingBatches = 2;
// The most rows of a batch. With the batches waiting, the one being stored
// and the one being made, this bounds the rows held at once, however short
// the answer's lines (a row costs far more than its line).
constexpr std::size_t kBatchRows = 4096;

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw core::Error("SHA-256 failed");
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// What the table's export asks for besides the AlterID: the period, the
// company, and the table's definition as the writer writes it.
store::ImportScope import_scope(const core::Json& table_config, const Settings& settings) {
  const auto setting = [&](const char* key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
  };
  return {setting("from_date"), setting("to_date"), setting("company"), sha256_hex(core::write_json(table_config))};
}

// The start of an answer, cut on a character boundary, for an error text.
std::string excerpt(const std::string& answer) {
  std::string text = core::trim_unicode(answer);
  if (text.size() <= kAnswerExcerpt) return text;
  std::size_t cut = kAnswerExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// What goes from the reading of the answer to its converting: a piece of the
// answer's text, word that an attempt began anew, or that the answer ended.
struct Piece {
  enum class Kind { text, restart, end };
  Kind kind = Kind::text;
  std::string text;
};

// What goes from the converting to the storing: a batch of rows, or word
// that an attempt began anew.
struct Batch {
  bool restart = false;
  store::RowBatch rows;
};

// A table export's answer, passed on to the converting side a piece at a
// time as it arrives: the reading goes on while the piece before is
// converted (and Tally's sending with it) until one more piece waits.
class ExportAnswer final : public AnswerPieces {
 public:
  explicit ExportAnswer(core::AsyncQueue<Piece>& pieces) : pieces_(pieces) {}

  core::Task<void> restart() override { co_await pass_on(Piece::Kind::restart); }
  core::Task<void> take(std::string_view piece) override { co_await pass_on(Piece::Kind::text, piece); }
  // The answer has ended.
  core::Task<void> finish() { co_await pass_on(Piece::Kind::end); }

 private:
  core::Task<void> pass_on(Piece::Kind kind, std::string_view text = {}) {
    Piece piece;
    piece.kind = kind;
    piece.text = text;
    co_await pieces_.push(std::move(piece));
  }

  core::AsyncQueue<Piece>& pieces_;
};

// The converting side: the pieces cleaned and made into rows, passed on to
// the storing side in batches.
class Converting {
 public:
  Converting(const std::string& header, std::string_view table_name, const std::vector<std::string>& types,
             std::string_view client_id, std::int64_t last_alter_id, core::Runtime& runtime,
             core::AsyncQueue<Batch>& batches)
      : header_(header),
        table_name_(table_name),
        types_(types),
        client_id_(client_id),
        last_alter_id_(last_alter_id),
        runtime_(runtime),
        batches_(batches) {
    reset();
  }

  core::Task<void> run(core::AsyncQueue<Piece>& pieces) {
    while (auto piece = co_await pieces.pop()) {
      if (piece->kind == Piece::Kind::restart) {
        reset();
        Batch batch;
        batch.restart = true;
        co_await batches_.push(std::move(batch));
        continue;
      }
      // Large answers: the passes over the text run off the I/O threads.
      store::RowBatch rows = co_await runtime_.blocking([&] {
        if (piece->kind == Piece::Kind::end) {
          rows_->finish();
        } else {
          rows_->feed(piece->text);
          std::string().swap(piece->text);
        }
        return rows_->next_batch();
      });
      co_await pass_on(std::move(rows));
    }
  }

  const ExportBatches& rows() const { return *rows_; }

 private:
  // Passes on `rows` and the further batches of what was fed, one at a time:
  // the next is made only once the queue has taken this one.
  core::Task<void> pass_on(store::RowBatch rows) {
    while (!rows.empty()) {
      // Only a full batch may have more behind it.
      const bool full = rows.size() == kBatchRows;
      Batch batch;
      batch.rows = std::move(rows);
      co_await batches_.push(std::move(batch));
      if (!full) co_return;
      rows = co_await runtime_.blocking([&] { return rows_->next_batch(); });
    }
  }

  void reset() { rows_.emplace(header_, table_name_, types_, client_id_, last_alter_id_, kBatchRows); }

  const std::string& header_;
  std::string_view table_name_;
  const std::vector<std::string>& types_;
  std::string_view client_id_;
  std::int64_t last_alter_id_;
  core::Runtime& runtime_;
  core::AsyncQueue<Batch>& batches_;
  std::optional<ExportBatches> rows_;
};

// The storing side: one replacement per attempt, fed batch by batch while
// the answer is still arriving. After a failure the rest of the attempt's
// rows are dropped; the failure is reported once the answer is whole.
struct Storing {
  store::SqlitePool& pool;
  const std::string& table_name;
  const std::string& client_id;
  const std::string& firm_id;
  store::TableRowsWriter::Export rows;
  core::Runtime& runtime;
  std::optional<store::TableRowsWriter> writer;
  std::optional<std::string> error;

  // The attempt's replacement, begun by its first rows (or, for a whole
  // export without any, once the answer is whole).
  store::TableRowsWriter& open() {
    if (!writer) writer.emplace(pool, table_name, client_id, firm_id, store::TableRowsWriter::Lines::held, rows);
    return *writer;
  }

  core::Task<void> run(core::AsyncQueue<Batch>& batches) {
    while (auto batch = co_await batches.pop()) {
      if (batch->restart) {
        // An unfinished replacement rolls back as its writer goes.
        co_await runtime.blocking([this] { writer.reset(); });
        error.reset();
        continue;
      }
      if (error) continue;
      auto added = core::outcome(runtime.blocking([&] { open().add(batch->rows); }));
      if (const auto outcome = co_await std::move(added); !outcome) error = outcome.error().text();
    }
  }
};

}  // namespace

core::Task<TableImport> import_table(std::string table_name, core::Json table_config, std::string client_id,
                                     std::string firm_id, Settings settings, bool full_import,
                                     const ExportCeilings& ceilings, store::SqlitePool& pool,
                                     const core::Timing& timing, const core::Clock& clock, core::Runtime& runtime) {
  core::out::print("Processing table {} with AlterID-based filtering", table_name);
  auto read_last =
      core::outcome(runtime.blocking([&] { return store::get_last_alter_id(pool, table_name, client_id, firm_id); }));
  const auto last = co_await std::move(read_last);
  if (!last) throw core::Error(fmt::format("Failed to get last alter_id: {}", last.error().text()));
  const std::optional<store::LastAlterId>& stored = *last;
  core::out::print("Last alter_id for table {}: {}", table_name, stored ? stored->value : 0);

  // The stored AlterID counts only under the scope it was imported with.
  const store::ImportScope scope = import_scope(table_config, settings);
  const bool scope_changed = stored && stored->scope != scope;
  if (full_import) {
    core::out::print("Full import requested: importing table {} whole", table_name);
  } else if (scope_changed) {
    core::out::print("Period, company or fields of table {} changed since its last import: importing it whole",
                     table_name);
  }
  const std::int64_t last_alter_id = full_import || scope_changed || !stored ? 0 : stored->value;
  // An export from AlterID 0 holds every object there is (also a first one,
  // or one of a table without AlterIDs): it replaces the pair's rows whole.
  const bool whole = last_alter_id == 0;

  const core::Json no_fields;
  const core::Json& fields = table_config.is_object() ? table_config.value("fields", no_fields) : no_fields;
  const auto names = collect_field_names(fields);
  const auto types = collect_field_types(fields);
  std::string header;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) header += '\t';
    header += names[i];
  }

  // The answer is cleaned and converted as it arrives, and its rows stored
  // while more arrive, so a large table is never held whole: receiving,
  // converting and storing each go on at once, a few pieces and batches
  // between them.
  std::string request = add_alter_id_filter(table_config, settings, last_alter_id);
  core::AsyncQueue<Piece> pieces(kWaitingPieces);
  core::AsyncQueue<Batch> batches(kWaitingBatches);
  ExportAnswer answer(pieces);
  Converting converting(header, table_name, types, client_id, last_alter_id, runtime, batches);
  const auto exported = whole ? store::TableRowsWriter::Export::whole : store::TableRowsWriter::Export::changes;
  Storing storing{pool, table_name, client_id, firm_id, exported, runtime, std::nullopt, std::nullopt};
  // Each closed when its side ends; nothing is ever put in.
  core::AsyncQueue<bool> converting_done(1), storing_done(1);
  std::exception_ptr converting_failure, storing_failure;
  core::asio::co_spawn(runtime.executor(), converting.run(pieces), [&](std::exception_ptr failure) {
    converting_failure = failure;
    // A failed converting side takes no more pieces, so none may wait for it;
    // the storing side ends with what it was given.
    pieces.close();
    batches.close();
    converting_done.close();
  });
  core::asio::co_spawn(runtime.executor(), storing.run(batches), [&](std::exception_ptr failure) {
    storing_failure = failure;
    // A failed storing side takes no more batches, so none may wait for it.
    batches.close();
    storing_done.close();
  });
  auto exchange = core::outcome(send_tally_request(std::move(request), settings_server(settings),
                                                   settings_port(settings), timing, ceilings, answer));
  auto sent = co_await std::move(exchange);
  if (sent) {
    auto finishing = core::outcome(answer.finish());
    sent = co_await std::move(finishing);
  }
  pieces.close();
  co_await converting_done.pop();
  co_await storing_done.pop();
  if (converting_failure) std::rethrow_exception(converting_failure);
  if (storing_failure) std::rethrow_exception(storing_failure);

  // Whatever went wrong, an unfinished replacement rolls back here.
  const auto drop_writer = [&]() -> core::Task<void> { co_await runtime.blocking([&] { storing.writer.reset(); }); };
  if (!sent) {
    co_await drop_writer();
    throw core::Error(fmt::format("Tally query error: {}", sent.error().only<core::Error>().what()));
  }
  // Storing such an answer would replace the real rows; none was stored.
  const ExportBatches& rows = converting.rows();
  if (rows.unmarked_text()) throw core::Error(fmt::format("Tally query error: {}", excerpt(*rows.unmarked_text())));

  core::out::print("Received {} records for table {}", rows.records(), table_name);
  // A whole export without records still replaces: everything was deleted.
  if (rows.records() == 0 && !whole) {
    core::out::print("No new data for table {}", table_name);
    co_return TableImport{{table_name, true, 0, std::nullopt}, last_alter_id};
  }

  auto finish = core::outcome(runtime.blocking([&] {
    if (storing.error) {
      storing.writer->print_held_lines();
      throw core::Error(*storing.error);
    }
    // The new starting point is stored with the rows, or not at all; after
    // a whole export it is the export's own, even when lower than before.
    const std::int64_t new_alter_id = rows.new_alter_id();
    std::optional<store::LastAlterId> watermark;
    if (whole || new_alter_id > last_alter_id) watermark = store::LastAlterId{new_alter_id, scope};
    auto finished = storing.open().finish(clock(), watermark);
    storing.writer.reset();
    return finished;
  }));
  const auto result = co_await std::move(finish);
  if (!result) {
    co_await drop_writer();
    throw core::Error(fmt::format("SQLite storage error: {}", result.error().text()));
  }
  core::out::print("Inserted {} records for table {}", result->count, table_name);
  co_return TableImport{{table_name, true, result->count, std::nullopt}, last_alter_id};
}

}  // namespace morvane::tally
