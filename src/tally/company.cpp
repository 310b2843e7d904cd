#include "tally/company.hpp"

#include <algorithm>
#include <vector>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"

namespace morvane::tally {

namespace {

// Comma, quote, U+2020, quote, comma, CR, LF: the end of every answer line.
constexpr std::string_view kEndMark = ",\"\xE2\x80\xA0\",\r\n";

std::vector<std::string> split(const std::string& text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (auto found = text.find(separator); found != std::string::npos; found = text.find(separator, start)) {
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

void check_company_name(std::string_view company_name) {
  if (company_name.find('"') != std::string_view::npos) {
    throw core::Error(fmt::format(
        "Company name \"{}\" contains a double quote, which cannot be sent to Tally; rename the company in Tally",
        company_name));
  }
}

std::string build_company_request(std::string_view company_name) {
  std::string request =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
      "<ID>MyReport</ID></HEADER>"
      "<BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>ASCII (Comma Delimited)</SVEXPORTFORMAT></STATICVARIABLES>"
      "<TDL><TDLMESSAGE><REPORT NAME=\"MyReport\"><FORMS>MyForm</FORMS></REPORT>"
      "<FORM NAME=\"MyForm\"><PARTS>MyPart</PARTS></FORM>"
      "<PART NAME=\"MyPart\"><LINES>MyLine</LINES><REPEAT>MyLine : MyCollection</REPEAT>"
      "<SCROLLED>Vertical</SCROLLED></PART>"
      "<LINE NAME=\"MyLine\"><FIELDS>FldGuid,FldName,FldBooksFrom,FldLastVoucherDate,FldEOL</FIELDS></LINE>"
      "<FIELD NAME=\"FldGuid\"><SET>$Guid</SET></FIELD>"
      "<FIELD NAME=\"FldName\"><SET>$$StringFindAndReplace:$Name:'\"':'\"\"'</SET></FIELD>"
      "<FIELD NAME=\"FldBooksFrom\"><SET>(($$YearOfDate:$BooksFrom)*10000)+(($$MonthOfDate:$BooksFrom)*100)"
      "+(($$DayOfDate:$BooksFrom)*1)</SET></FIELD>"
      "<FIELD NAME=\"FldLastVoucherDate\"><SET>(($$YearOfDate:$LastVoucherDate)*10000)"
      "+(($$MonthOfDate:$LastVoucherDate)*100)+(($$DayOfDate:$LastVoucherDate)*1)</SET></FIELD>"
      "<FIELD NAME=\"FldEOL\"><SET>\xE2\x80\xA0</SET></FIELD>"
      "<COLLECTION NAME=\"MyCollection\"><TYPE>Company</TYPE>";
  if (company_name.empty()) {
    request +=
        "<FILTER>FilterActiveCompany</FILTER></COLLECTION>"
        "<SYSTEM TYPE=\"Formulae\" NAME=\"FilterActiveCompany\">$$IsCurCompany:$MasterID</SYSTEM>";
  } else {
    request +=
        "<FILTER>FilterSpecificCompany</FILTER></COLLECTION>"
        "<SYSTEM TYPE=\"Formulae\" NAME=\"FilterSpecificCompany\">$$IsEqual:$Name:\"" +
        core::escape_xml(company_name) + "\"</SYSTEM>";
  }
  request += "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  return request;
}

std::string read_company_answer(std::string answer, std::string_view company_name) {
  if (!answer.ends_with(kEndMark)) {
    if (company_name.empty()) throw core::Error("No company open in Tally");
    throw core::Error(fmt::format("Specified company \"{}\" is closed in Tally", company_name));
  }
  answer = core::replace_all(answer, kEndMark, "");
  answer.erase(0, std::min(answer.find_first_not_of('"'), answer.size()));
  const auto pieces = split(answer, "\",\"");
  if (pieces.size() < 2) throw core::Error("Invalid company info format from Tally");

  // The request writes a quote inside the name twice, as comma-delimited
  // exports do; undo that.
  const std::string name = core::replace_all(core::replace_all(pieces[1], "\\\"", "\""), "\"\"", "\"");
  core::out::print("Extracted company name: {}", name);

  if (!company_name.empty() &&
      core::to_lower_unicode(core::trim_unicode(company_name)) != core::to_lower_unicode(core::trim_unicode(name))) {
    throw core::Error(fmt::format("Company name mismatch: Selected '{}' but found '{}' in Tally", company_name, name));
  }
  return name;
}

core::Task<std::string> get_company_info(std::string company_name, TallyAddress address, const core::Timing& timing) {
  check_company_name(company_name);
  auto exchange =
      core::outcome(send_tally_request(build_company_request(company_name), address.server, address.port, timing));
  auto sent = co_await std::move(exchange);
  if (!sent) throw core::Error(fmt::format("Failed to get company info: {}", sent.error().only<core::Error>().what()));
  co_return read_company_answer(std::move(sent).value(), company_name);
}

}  // namespace morvane::tally
