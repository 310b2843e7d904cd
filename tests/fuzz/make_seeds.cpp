// fuzz-seeds CORPUS: writes the seed corpus of the Tally-side fuzz targets
// from the Tally stand-in's answers to the program's own requests over the
// demo company. Run from the source folder (it reads the shipped export
// configuration) as
//   build/sanitize/tests/fuzz-seeds tests/fuzz/corpus
// Seeds are named seed-*; other files of the corpus (inputs kept from
// findings) are left as they are. Long answers are cut at a line end so the
// corpus stays small.

#include <cctype>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/out.hpp"
#include "core/runtime.hpp"
#include "reports/balance_sheet.hpp"
#include "reports/bills.hpp"
#include "reports/profit_loss.hpp"
#include "reports/ratio_analysis.hpp"
#include "reports/report_by_name.hpp"
#include "reports/statistics.hpp"
#include "reports/trial_balance.hpp"
#include "tally/cleaning.hpp"
#include "tally/company.hpp"
#include "tally/config.hpp"
#include "tally/demo_company.hpp"
#include "tally/export_rows.hpp"
#include "tally/import_command.hpp"
#include "tally/request.hpp"
#include "tally/tally_standin.hpp"
#include "tally/transport.hpp"

namespace {

namespace fs = std::filesystem;
namespace reports = morvane::reports;
namespace standins = morvane::standins;
namespace tally = morvane::tally;
using morvane::core::Json;

constexpr std::size_t kMaxSeedBytes = 8 * 1024;

// At most kMaxSeedBytes, ending after a line feed where the text is cut.
std::string cut(std::string text) {
  if (text.size() <= kMaxSeedBytes) return text;
  const auto end = text.rfind('\n', kMaxSeedBytes - 1);
  text.resize(end == std::string::npos ? kMaxSeedBytes : end + 1);
  return text;
}

void write_seed(const fs::path& corpus, std::string_view target, std::string_view name, const std::string& text) {
  const fs::path folder = corpus / target;
  fs::create_directories(folder);
  std::string file_name = fmt::format("seed-{}", name);
  for (char& c : file_name) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::ofstream file(folder / file_name, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error(fmt::format("cannot write a seed into {}", folder.string()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    morvane::core::out::error_line("usage: fuzz-seeds CORPUS (run from the source folder)");
    return 2;
  }
  const fs::path corpus = argv[1];
  try {
    standins::TallyStandin stand_in;
    standins::add_demo_company(stand_in, 1, 400);
    const std::string company(standins::kDemoCompany);
    morvane::core::Runtime runtime(2);
    const morvane::core::Timing timing;
    const auto ask = [&](std::string request) {
      return runtime.run(tally::send_tally_request(std::move(request), "127.0.0.1", stand_in.port(), timing));
    };

    // The company check, for the active company and for one by name.
    write_seed(corpus, "tally_company", "active", "\n" + ask(tally::build_company_request("")));
    write_seed(corpus, "tally_company", "named", company + "\n" + ask(tally::build_company_request(company)));

    // The AlterID request, in every form the stand-in answers it.
    const std::pair<standins::AlterIdForm, std::string_view> forms[] = {
        {standins::AlterIdForm::comma_delimited, "comma-delimited"},
        {standins::AlterIdForm::xml, "xml"},
        {standins::AlterIdForm::xml_master_only, "xml-master-only"},
        {standins::AlterIdForm::single_value, "single-value"},
        {standins::AlterIdForm::blank_after_comma, "blank-after-comma"},
    };
    for (const auto& [form, name] : forms) {
      stand_in.set_alter_id_form(form);
      write_seed(corpus, "tally_alter_ids", name, ask(tally::kAlterIdRequestTemplate));
    }
    stand_in.set_alter_id_form(standins::AlterIdForm::comma_delimited);

    // The shipped export configuration, and some of its tables' exports: the
    // raw answer for the cleaning, the cleaned one under its columns for the
    // rows.
    std::ifstream shipped("config/tally-export-config.yaml", std::ios::binary);
    const std::string config_text{std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()};
    write_seed(corpus, "tally_config", "shipped.yaml", config_text);
    const tally::TallyExportConfig config = tally::parse_tally_config(config_text);
    tally::Settings settings = config.settings;
    settings["company"] = company;
    for (const char* section : {"master", "transaction"}) {
      for (const Json& table : config.document.at(section)) {
        const std::string name = table.at("name");
        if (name != "raw_mst_ledger" && name != "raw_mst_uom" && name != "raw_trn_accounting" &&
            name != "raw_trn_inventory") {
          continue;
        }
        const std::string answer = ask(tally::add_alter_id_filter(table, settings, 0));
        write_seed(corpus, "tally_cleaning", name, cut(answer));
        std::string setting = name, header;
        for (const auto& type : tally::collect_field_types(table.at("fields"))) setting += "\t" + type;
        for (const auto& column : tally::collect_field_names(table.at("fields"))) {
          header += (header.empty() ? "" : "\t") + column;
        }
        write_seed(corpus, "tally_rows", name, cut(setting + "\n" + header + tally::clean_tally_response(answer)));
      }
    }

    // The reports.
    write_seed(corpus, "report_trial_balance", "answer", cut(ask(reports::trial_balance::build_request(company))));
    write_seed(corpus, "report_balance_sheet", "answer", cut(ask(reports::balance_sheet::build_request(company))));
    write_seed(corpus, "report_profit_loss", "answer", cut(ask(reports::profit_loss::build_request(company))));
    write_seed(corpus, "report_statistics", "answer", cut(ask(reports::statistics::build_request(""))));
    write_seed(corpus, "report_ratio_analysis", "answer", cut(ask(reports::ratio_analysis::build_request(company))));
    for (const std::string_view report : {"Cash Flow", "Sales Register", "Purchase Register"}) {
      write_seed(corpus, "report_cash_flow", report, cut(ask(reports::report_by_name::build_request(report, company))));
    }
    for (const std::string_view bills :
         {"Bills Payable", "Bills Receivable", "Overdue Payables", "Overdue Receivables"}) {
      write_seed(corpus, "report_bills", bills, cut(ask(reports::bills::build_request(bills, company))));
    }
    stand_in.stop();
  } catch (const std::exception& error) {
    morvane::core::out::eprint("fuzz-seeds: {}", error.what());
    return 1;
  }
  return 0;
}
