#include "tally/import_command.hpp"

#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "store/db_pool.hpp"
#include "store/tables.hpp"
#include "tally/company.hpp"
#include "tally/config.hpp"
#include "tally/import_table.hpp"
#include "tally/transport.hpp"

namespace morvane::tally {

namespace {

core::Json failure(std::string message) { return {{"message", std::move(message)}, {"success", false}}; }

std::int64_t read_alter_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// The text between the first opening and closing tag, when both are there in that order.
std::optional<std::string> tag_value(std::string_view answer, std::string_view name) {
  const std::string open = fmt::format("<{}>", name), close = fmt::format("</{}>", name);
  const auto start = answer.find(open);
  if (start == std::string::npos) return std::nullopt;
  const auto end = answer.find(close);
  if (end == std::string::npos || end < start + open.size()) return std::nullopt;
  return std::string(answer.substr(start + open.size(), end - start - open.size()));
}

// The tables of one section of the configuration, in order.
struct SectionImport {
  std::vector<store::TableResult> results;
  // Some table was asked only for what changed since an earlier import.
  bool incremental = false;
};

core::Task<SectionImport> import_section(const core::Json& document, const char* section, const ImportRequest& request,
                                         const Settings& settings, const ExportCeilings& ceilings,
                                         store::SqlitePool& pool, const seam::Services& services) {
  SectionImport imported;
  const auto tables = document.is_object() ? document.find(section) : document.end();
  if (!document.is_object() || tables == document.end() || !tables->is_array()) co_return imported;
  for (const auto& table : *tables) {
    std::string name = "unknown";
    if (table.is_object()) {
      if (auto found = table.find("name"); found != table.end() && found->is_string()) name = *found;
    }
    co_await core::sleep_for(services.timing.table_pause);
    auto import =
        core::outcome(import_table(name, table, request.client_id, request.firm_id, settings, request.full_import,
                                   ceilings, pool, services.timing, services.clock, services.runtime));
    auto result = co_await std::move(import);
    if (result) {
      imported.incremental = imported.incremental || result->from_alter_id > 0;
      imported.results.push_back(std::move(result->result));
    } else {
      const std::string& error = result.error().text();
      core::out::print("Error processing table {}: {}", name, error);
      imported.results.push_back(store::TableResult{name, false, 0, error});
      co_await core::sleep_for(services.timing.failed_table_pause);
    }
  }
  co_return imported;
}

core::Json results_json(const std::vector<store::TableResult>& results) {
  core::Json list = core::Json::array();
  for (const auto& result : results) list.push_back(core::to_json_value(result));
  return list;
}

}  // namespace

const std::string kAlterIdRequestTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<ENVELOPE>\n"
    "    <HEADER>\n"
    "        <VERSION>1</VERSION>\n"
    "        <TALLYREQUEST>Export</TALLYREQUEST>\n"
    "        <TYPE>Data</TYPE>\n"
    "        <ID>MyReport</ID>\n"
    "    </HEADER>\n"
    "    <BODY>\n"
    "        <DESC>\n"
    "            <STATICVARIABLES>\n"
    "                <SVEXPORTFORMAT>ASCII (Comma Delimited)</SVEXPORTFORMAT>\n"
    "                <SVCURRENTCOMPANY>##SVCurrentCompany</SVCURRENTCOMPANY>\n"
    "            </STATICVARIABLES>\n"
    "            <TDL>\n"
    "                <TDLMESSAGE>\n"
    "                    <REPORT NAME=\"MyReport\">\n"
    "                        <FORMS>MyForm</FORMS>\n"
    "                    </REPORT>\n"
    "                    <FORM NAME=\"MyForm\">\n"
    "                        <PARTS>MyPart</PARTS>\n"
    "                    </FORM>\n"
    "                    <PART NAME=\"MyPart\">\n"
    "                        <LINES>MyLine</LINES>\n"
    "                        <REPEAT>MyLine : MyCollection</REPEAT>\n"
    "                        <SCROLLED>Vertical</SCROLLED>\n"
    "                    </PART>\n"
    "                    <LINE NAME=\"MyLine\">\n"
    "                        <FIELDS>FldAlterMaster,FldAlterTransaction</FIELDS>\n"
    "                    </LINE>\n"
    "                    <FIELD NAME=\"FldAlterMaster\">\n"
    "                        <SET>$$String:$AlterID</SET>\n"
    "                    </FIELD>\n"
    "                    <FIELD NAME=\"FldAlterTransaction\">\n"
    "                        <SET>$$MaxAlterID:Voucher:Company:##SVCurrentCompany</SET>\n"
    "                    </FIELD>\n"
    "                    <COLLECTION NAME=\"MyCollection\">\n"
    "                        <TYPE>Company</TYPE>\n"
    "                        <FILTER>FilterActiveCompany</FILTER>\n"
    "                    </COLLECTION>\n"
    "                    <SYSTEM TYPE=\"Formulae\" NAME=\"FilterActiveCompany\">\n"
    "                        $$IsEqual:##SVCurrentCompany:$Name\n"
    "                    </SYSTEM>\n"
    "                </TDLMESSAGE>\n"
    "            </TDL>\n"
    "        </DESC>\n"
    "    </BODY>\n"
    "</ENVELOPE>";

std::pair<std::int64_t, std::int64_t> read_alter_ids(std::string_view answer) {
  if (answer.find("<BODY>") != std::string_view::npos) {
    core::out::line("[DEBUG] Received XML response, trying to extract AlterIDs");
    std::int64_t master = 0, transaction = 0;
    if (auto value = tag_value(answer, "FldAlterMaster")) {
      core::out::print("[DEBUG] Found master value: {}", *value);
      master = read_alter_id(core::trim_unicode(*value));
    }
    if (auto value = tag_value(answer, "FldAlterTransaction")) {
      core::out::print("[DEBUG] Found transaction value: {}", *value);
      transaction = read_alter_id(core::trim_unicode(*value));
    }
    core::out::print("[DEBUG] Extracted AlterIDs - Master: {}, Transaction: {}", master, transaction);
    if (master == 0 && transaction == 0) core::out::line("[DEBUG] Using default AlterID values for testing");
    return std::pair{master, transaction};
  }
  if (answer.empty()) {
    core::out::line("[DEBUG] Empty response from Tally");
    throw core::Error("No response from Tally or company not open");
  }

  core::out::line("[DEBUG] Attempting to parse as CSV response");
  const std::string text = core::trim_unicode(core::replace_all(answer, "\"", ""));
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    pieces.push_back(
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (pieces.size() < 2) {
    core::out::line("[DEBUG] Could not parse response in either format");
    return std::pair<std::int64_t, std::int64_t>{0, 0};
  }
  return std::pair{read_alter_id(pieces[0]), read_alter_id(pieces[1])};
}

core::Task<std::pair<std::int64_t, std::int64_t>> get_tally_alter_ids(std::string server, std::uint16_t port,
                                                                      std::string company_name,
                                                                      const core::Timing& timing) {
  core::out::print("[DEBUG] Getting alterIDs from Tally for company '{}'", company_name);
  check_company_name(company_name);
  std::string request = kAlterIdRequestTemplate;
  if (!company_name.empty()) {
    request = core::replace_all(request, "##SVCurrentCompany", fmt::format("\"{}\"", core::escape_xml(company_name)));
  }

  auto exchange = core::outcome(send_tally_request(std::move(request), server, port, timing));
  auto sent = co_await std::move(exchange);
  if (!sent) {
    const core::Error error = sent.error().only<core::Error>();
    core::out::print("[DEBUG] Error from Tally: {}", error.what());
    throw error;
  }
  const std::string answer = std::move(sent).value();
  core::out::print("[DEBUG] Received response from Tally: {}", answer);

  co_return read_alter_ids(answer);
}

core::Task<ImportStart> start_import(const seam::Services& services, ImportRequest request) {
  const std::string requested = request.company_name.value_or("");
  core::out::print("Starting Tally data import for client_id: {}, firm_id: {}", request.client_id, request.firm_id);
  core::out::print("Target company name: {}", requested.empty() ? "Not specified" : requested);

  const TallyAddress fixed_address = fixed_tally_address(services.settings);
  auto probe = check_tally_status(fixed_address, services.timing);
  const TallyStatus status = co_await std::move(probe);
  if (!status.success) {
    co_return ImportStart{{}, failure("Tally is not running or not responding. Please start Tally and try again.")};
  }

  auto check = core::outcome(get_company_info(requested, fixed_address, services.timing));
  auto company = co_await std::move(check);
  if (!company) {
    co_return ImportStart{{}, failure(fmt::format("Failed to save company info: {}", company.error().text()))};
  }
  co_return ImportStart{std::move(company).value(), std::nullopt};
}

core::Task<core::Json> import_tally_data(const seam::Services& services, ImportRequest request) {
  auto start = start_import(services, request);
  const ImportStart started = co_await std::move(start);
  if (started.early_answer) co_return *started.early_answer;
  const std::string& company = started.company;

  auto config = core::attempt([] { return load_tally_config(); });
  if (!config) co_return failure(fmt::format("Failed to load Tally config: {}", config.error().text()));
  config->settings["company"] = company;
  const auto ceilings = core::attempt([&] { return tally_export_ceilings(services.settings); });
  if (!ceilings) co_return failure(ceilings.error().text());

  auto get_pool = core::outcome(services.store.get_db_pool());
  const auto pool = co_await std::move(get_pool);
  if (!pool) co_return failure(fmt::format("Failed to initialize database: {}", pool.error().text()));

  auto lock = co_await pool->lock();
  store::SqlitePool& local = lock.pool();
  // The local tables and the client's row, in one trip to the blocking pool;
  // the failure text, if any.
  auto prepare = services.runtime.blocking([&]() -> std::optional<std::string> {
    if (const auto created = core::attempt([&] { store::create_tables(local, config->document); }); !created) {
      return fmt::format("Failed to create tables: {}", created.error().text());
    }
    if (const auto created = core::attempt([&] { store::init_sync_metadata_table(local); }); !created) {
      return fmt::format("Failed to initialize sync metadata table: {}", created.error().text());
    }
    if (const auto saved = core::attempt([&] {
          store::save_company_info(local, request.client_id, request.firm_id, company, config->settings["from_date"],
                                   config->settings["to_date"], services.clock());
        });
        !saved) {
      core::out::print("Warning: Failed to save company info to SQLite: {}", saved.error().text());
    }
    return std::nullopt;
  });
  if (const auto failed = co_await std::move(prepare)) co_return failure(*failed);

  auto probe_ids = core::outcome(get_tally_alter_ids(settings_server(config->settings), settings_port(config->settings),
                                                     company, services.timing));
  const auto alter_ids = co_await std::move(probe_ids);
  if (!alter_ids) co_return failure(fmt::format("Failed to get Tally AlterIDs: {}", alter_ids.error().text()));
  core::out::print("Current Tally AlterIDs - Master: {}, Transaction: {}", alter_ids->first, alter_ids->second);

  auto masters = import_section(config->document, "master", request, config->settings, *ceilings, local, services);
  const auto master_import = co_await std::move(masters);
  auto transactions =
      import_section(config->document, "transaction", request, config->settings, *ceilings, local, services);
  const auto transaction_import = co_await std::move(transactions);

  core::out::line("Import complete!");
  // An incremental import's counts are of what changed, not of all the books:
  // the import page compares only a full import with Tally's totals.
  co_return core::Json{
      {"company", company},
      {"incremental", master_import.incremental || transaction_import.incremental},
      {"message", "Import completed successfully"},
      {"success", true},
      {"tables",
       {{"master", results_json(master_import.results)}, {"transaction", results_json(transaction_import.results)}}}};
}

}  // namespace morvane::tally
