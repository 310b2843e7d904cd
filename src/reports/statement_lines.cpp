/*
 * Fills a report's id and a company's name into one fixed XML export request, so both statements
 * ask in the same form.
 */
#include "reports/statement_lines.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace morvane::reports {

std::string statement_request(std::string_view report_id, std::string_view company_name) {
  // The arguments fill the two placeholders in order, id first. Only the company name is escaped,
  // so report_id must already be valid XML text. A literal brace added to this text must be
  // doubled, or fmt reads it as a placeholder.
  return fmt::format(
      "<ENVELOPE>\n"
      " <HEADER>\n"
      " <VERSION>1</VERSION>\n"
      " <TALLYREQUEST>Export</TALLYREQUEST>\n"
      " <TYPE>Data</TYPE>\n"
      " <ID>{}</ID>\n"
      " </HEADER>\n"
      " <BODY>\n"
      " <DESC>\n"
      " <STATICVARIABLES>\n"
      " <SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>\n"
      " <SVEXPORTFORMAT>XML</SVEXPORTFORMAT>\n"
      " <EXPLODEFLAG>Yes</EXPLODEFLAG>\n"
      " </STATICVARIABLES>\n"
      " <FETCHLIST>\n"
      " <FETCH>NAME</FETCH>\n"
      " <FETCH>OPENINGBALANCE</FETCH>\n"
      " <FETCH>CLOSINGBALANCE</FETCH>\n"
      " <FETCH>DEBIT</FETCH>\n"
      " <FETCH>CREDIT</FETCH>\n"
      " <FETCH>PARENT</FETCH>\n"
      " <FETCH>CHILDOFGROUP</FETCH>\n"
      " <FETCH>ISGROUP</FETCH>\n"
      " <FETCH>ISLEDGER</FETCH>\n"
      " </FETCHLIST>\n"
      " </DESC>\n"
      " </BODY>\n"
      "</ENVELOPE>",
      report_id, core::escape_xml(company_name));
}

}  // namespace morvane::reports
