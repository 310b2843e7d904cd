/*
 * Extracts a report chosen by its name and reads it as a list of periods with a summary.
 * extract_report_data derives the table, the messages and the parser from that name, then hands
 * them to the shared pipeline. Both parsers are read_periods with a different Closing, which
 * affects nothing but the summary's total_net_flow. Within read_periods the current period's name
 * and amounts are carried from line to line and written out when the next period line or the end
 * of the answer is reached.
 */
#include "reports/report_by_name.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "reports/answer_lines.hpp"
#include "reports/profit_loss.hpp"
#include "reports/table_name.hpp"

namespace morvane::reports::report_by_name {
namespace {

// Tally writes these reports' tags and amounts as it writes the profit and
// loss statement's, and they are read the same way.
using profit_loss::extract_tag_value;
using profit_loss::parse_amount;

bool holds(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

// An amount line sets its amount; one with an empty text leaves it.
void read_amount(std::string_view line, std::string_view tag, double& amount) {
  // An empty tag therefore keeps an amount set earlier in the same period, whereas a text that
  // cannot be read sets it to 0.
  if (const std::string text = extract_tag_value(line, tag); !text.empty()) amount = parse_amount(text);
}

// What a period's closing is: the period's own net flow (the cash flow), or
// the balance run up to the period's end (the registers).
enum class Closing { per_period, running };

// Tally's registers run their closing on from period to period.
bool running_closing(std::string_view report_name) {
  // The whole name must match apart from case; a name that merely contains "sales register" is
  // read like the cash flow.
  const std::string name = core::to_lower_unicode(report_name);
  return name == "sales register" || name == "purchase register";
}

ReportKeys read_periods(std::string_view answer, Closing closings) {
  if (trim_view(answer).empty()) throw core::Error("Empty response from Tally");
  // period doubles as the state: while it is empty, no period is open.
  std::string periods_text, period;
  core::ArrayWriter periods(periods_text);
  double debit = 0, credit = 0, closing = 0;
  double total_inflow = 0, total_outflow = 0, total_closing = 0, last_closing = 0;
  std::size_t count = 0;
  // Writes the open period, adds it to the totals and clears the amounts. Call it only while
  // period holds a name.
  const auto close_period = [&] {
    // The sides are told apart by their tags, so the sign is dropped: a debit of -500 is an
    // outflow of 500. The closing keeps its sign.
    const double inflow = std::fabs(credit), outflow = std::fabs(debit);
    core::ObjectWriter(periods.next())
        .number("inflow", inflow)
        .number("net_flow", closing)
        .number("outflow", outflow)
        .string("period", period)
        .close();
    total_inflow += inflow;
    total_outflow += outflow;
    total_closing += closing;
    // The sum and the last closing are both kept; the summary picks one of them at the end.
    last_closing = closing;
    // Without the reset, a period that lacks one of the amount lines would repeat the figure of
    // the period before it.
    debit = credit = closing = 0;
    ++count;
  };
  for_each_trimmed_line(answer, [&](std::string_view line) {
    if (holds(line, "<DSPPERIOD>")) {
      // A period without a name opens nothing: its amounts go to the next named one.
      if (!period.empty()) close_period();
      // The name is read after the previous period is closed, since close_period writes whatever
      // period holds.
      period = extract_tag_value(line, "DSPPERIOD");
    } else if (holds(line, "<DSPDRAMTA>")) {
      read_amount(line, "DSPDRAMTA", debit);
    } else if (holds(line, "<DSPCRAMTA>")) {
      read_amount(line, "DSPCRAMTA", credit);
    } else if (holds(line, "<DSPCLAMTA>")) {
      read_amount(line, "DSPCLAMTA", closing);
    }
  });
  // No further period line follows the last period, so it is closed here.
  if (!period.empty()) close_period();
  periods.close();

  ReportKeys keys;
  keys.written.emplace("periods", std::move(periods_text));
  std::string summary;
  // Closings of 100, 250 and 180 give a total_net_flow of 180 when they run on, and of 530 when
  // each is a period's own.
  core::ObjectWriter(summary)
      .written("period_count", std::to_string(count))
      .number("total_inflow", total_inflow)
      .number("total_net_flow", closings == Closing::running ? last_closing : total_closing)
      .number("total_outflow", total_outflow)
      .close();
  keys.written.emplace("summary", std::move(summary));
  keys.items = {count};
  return keys;
}

}  // namespace

std::string build_request(std::string_view report_name, std::string_view company_name) {
  return fmt::format(
      "<ENVELOPE>\n <HEADER>\n <VERSION>1</VERSION>\n <TALLYREQUEST>Export</TALLYREQUEST>\n <TYPE>Data</TYPE>\n"
      " <ID>{}</ID>\n </HEADER>\n <BODY>\n <DESC>\n <STATICVARIABLES>\n <SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n"
      " <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n <EXPLODEFLAG>Yes</EXPLODEFLAG>\n </STATICVARIABLES>\n <FETCHLIST>\n"
      " <FETCH>NAME</FETCH>\n <FETCH>OPENINGBALANCE</FETCH>\n <FETCH>CLOSINGBALANCE</FETCH>\n <FETCH>DEBIT</FETCH>\n"
      " <FETCH>CREDIT</FETCH>\n <FETCH>PARENT</FETCH>\n <FETCH>CHILDOFGROUP</FETCH>\n <FETCH>ISGROUP</FETCH>\n"
      " <FETCH>ISLEDGER</FETCH>\n </FETCHLIST>\n </DESC>\n </BODY>\n</ENVELOPE>",
      core::escape_xml(report_name), core::escape_xml(company_name));
}

ReportKeys parse_cash_flow_xml(std::string_view answer) { return read_periods(answer, Closing::per_period); }

ReportKeys parse_register_xml(std::string_view answer) { return read_periods(answer, Closing::running); }

core::Task<ReportResponse> extract_report_data(const seam::Services& services, ReportRequest request) {
  const std::string table_name = report_table_name(request.report_type, "report name");
  // These locals stay in the coroutine's frame until the awaited run below has ended, so the
  // report and the pipeline can refer to them.
  const store::ReportTable table{
      .name = table_name, .extra_columns = {}, .primary_key = true, .save_style = store::SaveStyle::delete_and_insert};
  // The result is itself a format text: "Cash Flow" gives "Failed to insert Cash Flow data: {}".
  // Braces in the report name are escaped so that they do not become further slots.
  const std::string save_message = fmt::format("Failed to insert {} data: {{}}", escape_braces(request.report_type));
  const Report report{.label = request.report_type,
                      .table = table,
                      .save_message = save_message,
                      .lines = kQuietLines,
                      .parse = running_closing(request.report_type) ? &parse_register_xml : &parse_cash_flow_xml,
                      .processed_line = {}};
  Extraction extraction{request.client_id,
                        request.firm_id,
                        request.company_name,
                        build_request(request.report_type, request.company_name),
                        {},
                        {}};
  auto run = run_extraction(services, report, std::move(extraction));
  co_return co_await std::move(run);
}

}  // namespace morvane::reports::report_by_name
