#include "tally/import_command.hpp"

#include <charconv>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "database/sqlite/db_pool.hpp"
#include "database/sqlite/tables.hpp"
#include "tally/company.hpp"
#include "tally/config.hpp"
#include "tally/escape.hpp"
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
std::optional<std::string> tag_value(const std::string& answer, std::string_view name) {
  const std::string open = fmt::format("<{}>", name), close = fmt::format("</{}>", name);
  const auto start = answer.find(open);
  if (start == std::string::npos) return std::nullopt;
  const auto end = answer.find(close);
  if (end == std::string::npos || end < start + open.size()) return std::nullopt;
  return answer.substr(start + open.size(), end - start - open.size());
}

std::string replace_all(std::string text, std::string_view find, std::string_view replacement) {
  std::string result;
  std::size_t start = 0;
  for (auto found = text.find(find); found != std::string::npos; found = text.find(find, start)) {
    result.append(text, start, found - start).append(replacement);
    start = found + find.size();
  }
  return result.append(text, start);
}

core::Task<std::vector<database::TableResult>> import_section(const core::Json& document, const char* section,
                                                              const std::string& client_id,
                                                              const std::string& firm_id, const Settings& settings,
                                                              database::SqlitePool& pool) {
  std::vector<database::TableResult> results;
  const auto tables = document.is_object() ? document.find(section) : document.end();
  if (!document.is_object() || tables == document.end() || !tables->is_array()) co_return results;
  for (const auto& table : *tables) {
    std::string name = "unknown";
    if (table.is_object()) {
      if (auto found = table.find("name"); found != table.end() && found->is_string()) name = *found;
    }
    co_await core::sleep_for(core::timing().table_pause);
    std::optional<std::string> error;
    try {
      auto import = import_table(name, table, client_id, firm_id, settings, pool);
      results.push_back(co_await std::move(import));
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    if (error) {
      core::out::print("Error processing table {}: {}", name, *error);
      results.push_back(database::TableResult{name, false, 0, *error});
      co_await core::sleep_for(core::timing().failed_table_pause);
    }
  }
  co_return results;
}

core::Json results_json(const std::vector<database::TableResult>& results) {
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

core::Task<std::pair<std::int64_t, std::int64_t>> get_tally_alter_ids(std::string server, std::uint16_t port,
                                                                      std::string company_name) {
  core::out::print("[DEBUG] Getting alterIDs from Tally for company '{}'", company_name);
  check_company_name(company_name);
  std::string request = kAlterIdRequestTemplate;
  if (!company_name.empty()) {
    request = replace_all(std::move(request), "##SVCurrentCompany", "\"" + escape_xml(company_name) + "\"");
  }

  std::string answer;
  std::optional<std::string> send_error;
  try {
    auto exchange = send_tally_request(std::move(request), server, port);
    answer = co_await std::move(exchange);
  } catch (const core::Error& error) {
    send_error = error.what();
  }
  if (send_error) {
    core::out::print("[DEBUG] Error from Tally: {}", *send_error);
    throw core::Error(*send_error);
  }
  core::out::print("[DEBUG] Received response from Tally: {}", answer);

  if (answer.find("<BODY>") != std::string::npos) {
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
    co_return std::pair{master, transaction};
  }
  if (answer.empty()) {
    core::out::line("[DEBUG] Empty response from Tally");
    throw core::Error("No response from Tally or company not open");
  }

  core::out::line("[DEBUG] Attempting to parse as CSV response");
  const std::string text = core::trim_unicode(replace_all(answer, "\"", ""));
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    pieces.push_back(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (pieces.size() < 2) {
    core::out::line("[DEBUG] Could not parse response in either format");
    co_return std::pair<std::int64_t, std::int64_t>{0, 0};
  }
  co_return std::pair{read_alter_id(pieces[0]), read_alter_id(pieces[1])};
}

core::Task<core::Json> import_tally_data(ImportRequest request) {
  const std::string requested = request.company_name.value_or("");
  core::out::print("Starting Tally data import for client_id: {}, firm_id: {}", request.client_id, request.firm_id);
  core::out::print("Target company name: {}", requested.empty() ? "Not specified" : requested);

  auto probe = check_tally_status();
  const TallyStatus status = co_await std::move(probe);
  if (!status.success) {
    co_return failure("Tally is not running or not responding. Please start Tally and try again.");
  }

  std::string company;
  std::optional<std::string> error;
  try {
    auto check = get_company_info(requested);
    company = co_await std::move(check);
  } catch (const std::exception& failure_text) {
    error = failure_text.what();
  }
  if (error) co_return failure(fmt::format("Failed to save company info: {}", *error));

  TallyExportConfig config;
  try {
    config = load_tally_config();
  } catch (const std::exception& failure_text) {
    co_return failure(fmt::format("Failed to load Tally config: {}", failure_text.what()));
  }
  config.settings["company"] = company;

  std::optional<database::DbPool> pool;
  try {
    auto get_pool = database::get_db_pool();
    pool = co_await std::move(get_pool);
  } catch (const std::exception& failure_text) {
    error = failure_text.what();
  }
  if (error) co_return failure(fmt::format("Failed to initialize database: {}", *error));

  auto lock = co_await pool->lock();
  database::SqlitePool& local = lock.pool();
  try {
    database::create_tables(local, config.document);
  } catch (const std::exception& failure_text) {
    co_return failure(fmt::format("Failed to create tables: {}", failure_text.what()));
  }
  try {
    database::init_sync_metadata_table(local);
  } catch (const std::exception& failure_text) {
    co_return failure(fmt::format("Failed to initialize sync metadata table: {}", failure_text.what()));
  }
  try {
    database::save_company_info(local, request.client_id, request.firm_id, company, config.settings["from_date"],
                                config.settings["to_date"]);
  } catch (const std::exception& failure_text) {
    core::out::print("Warning: Failed to save company info to SQLite: {}", failure_text.what());
  }

  std::pair<std::int64_t, std::int64_t> alter_ids;
  try {
    auto probe_ids = get_tally_alter_ids(settings_server(config.settings), settings_port(config.settings), company);
    alter_ids = co_await std::move(probe_ids);
  } catch (const std::exception& failure_text) {
    error = failure_text.what();
  }
  if (error) co_return failure(fmt::format("Failed to get Tally AlterIDs: {}", *error));
  core::out::print("Current Tally AlterIDs - Master: {}, Transaction: {}", alter_ids.first, alter_ids.second);

  auto masters = import_section(config.document, "master", request.client_id, request.firm_id, config.settings, local);
  const auto master_results = co_await std::move(masters);
  auto transactions =
      import_section(config.document, "transaction", request.client_id, request.firm_id, config.settings, local);
  const auto transaction_results = co_await std::move(transactions);

  core::out::line("Import complete!");
  co_return core::Json{{"company", company},
                       {"message", "Import completed successfully"},
                       {"success", true},
                       {"tables", {{"master", results_json(master_results)},
                                   {"transaction", results_json(transaction_results)}}}};
}

}  // namespace morvane::tally
