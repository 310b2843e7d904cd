#include "tally/request.hpp"

#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text.hpp"

namespace morvane::tally {
namespace {

using core::Json;

// The text under `key`, or `fallback` when the key is missing, holds another
// kind of value, or `object` is no object.
std::string_view text_or(const Json& object, const char* key, std::string_view fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get_ref<const std::string&>();
}

// The list under `key`, or nullptr.
const Json* list_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

std::string_view setting_or(const Settings& settings, const std::string& key, std::string_view fallback) {
  const auto found = settings.find(key);
  return found != settings.end() ? std::string_view(found->second) : fallback;
}

// A method name is written "$Name" inside the formula of its type; any other
// text is a TDL expression of its own.
bool is_method_name(std::string_view text) {
  static const RE2 pattern(R"((?:\.\.)?[a-zA-Z0-9_]+)");
  return RE2::FullMatch(text, pattern);
}

std::string set_element(const Json& field) {
  const std::string_view expression = text_or(field, "field", "");
  if (!is_method_name(expression)) return fmt::format("<SET>{}</SET>", expression);
  const std::string_view type = text_or(field, "type", "text");
  if (type == "date") {
    return fmt::format(R"(<SET>if $$IsEmpty:${0} then $$StrByCharCode:241 else $$PyrlYYYYMMDDFormat:${0}:"-"</SET>)",
                       expression);
  }
  if (type == "rate") return fmt::format("<SET>if $$IsEmpty:${0} then 0 else $$Number:${0}</SET>", expression);
  if (type == "number") {
    return fmt::format(R"(<SET>if $$IsEmpty:${0} then "0" else $$String:${0}</SET>)", expression);
  }
  // Tally writes a negative number with a leading "(-)"; the replacement
  // turns it into a plain minus sign.
  if (type == "amount") {
    return fmt::format(
        R"~(<SET>$$StringFindAndReplace:(if $$IsDebit:${0} then -$$NumValue:${0} else $$NumValue:${0}):"(-)":"-"</SET>)~",
        expression);
  }
  if (type == "quantity") {
    return fmt::format(
        R"~(<SET>$$StringFindAndReplace:(if $$IsInwards:${0} then $$Number:$$String:${0}:"TailUnits" else )~"
        R"~(-$$Number:$$String:${0}:"TailUnits"):"(-)":"-"</SET>)~",
        expression);
  }
  if (type == "logical") return fmt::format("<SET>if ${} then 1 else 0</SET>", expression);
  return fmt::format("<SET>${}</SET>", expression);
}

std::vector<std::string_view> split_collection_path(std::string_view path) {
  std::vector<std::string_view> segments;
  for (;;) {
    const std::size_t dot = path.find('.');
    segments.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return segments;
    path.remove_prefix(dot + 1);
  }
}

// Builds the request in one pass; with `alter_id` the AlterID condition goes
// straight to its places in the collection and the formulas, so texts of the
// configuration can never be mistaken for those places.
std::string build_request(const Json& table_config, const Settings& settings, std::optional<std::int64_t> alter_id) {
  std::string request;
  auto out = std::back_inserter(request);

  request += R"(<?xml version="1.0" encoding="utf-8"?>)";
  request +=
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
      "<ID>MyReportLedgerTable</ID></HEADER>";
  fmt::format_to(out,
                 "<BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>XML (Data Interchange)</SVEXPORTFORMAT>"
                 "<SVFROMDATE>{}</SVFROMDATE><SVTODATE>{}</SVTODATE>",
                 core::escape_xml(setting_or(settings, "from_date", "2024-04-01")),
                 core::escape_xml(setting_or(settings, "to_date", "2025-03-31")));
  // Without a company Tally exports from its active one.
  if (const std::string_view company = setting_or(settings, "company", ""); !company.empty()) {
    fmt::format_to(out, "<SVCURRENTCOMPANY>{}</SVCURRENTCOMPANY>", core::escape_xml(company));
  }
  request += "</STATICVARIABLES>";
  request += R"(<TDL><TDLMESSAGE><REPORT NAME="MyReportLedgerTable"><FORMS>MyForm</FORMS></REPORT>)"
             R"(<FORM NAME="MyForm"><PARTS>MyPart01</PARTS></FORM>)";

  // Part k repeats its line over the k-th segment's objects; every line but
  // the last shows a blank field and explodes into the next part.
  const auto segments = split_collection_path(text_or(table_config, "collection", "Ledger"));
  const std::size_t parts = segments.size();
  for (std::size_t k = 1; k <= parts; ++k) {
    fmt::format_to(out,
                   R"(<PART NAME="MyPart{0:02}"><LINES>MyLine{0:02}</LINES><REPEAT>MyLine{0:02} : {1}</REPEAT>)"
                   "<SCROLLED>Vertical</SCROLLED></PART>",
                   k, k == 1 ? std::string_view("MyCollection") : segments[k - 1]);
  }
  for (std::size_t k = 1; k < parts; ++k) {
    fmt::format_to(out, R"(<LINE NAME="MyLine{:02}"><FIELDS>FldBlank</FIELDS><EXPLODE>MyPart{:02}</EXPLODE></LINE>)", k,
                   k + 1);
  }

  const Json* fields = list_of(table_config, "fields");
  const std::size_t field_count = fields != nullptr ? fields->size() : 0;
  fmt::format_to(out, R"(<LINE NAME="MyLine{:02}"><FIELDS>)", parts);
  for (std::size_t i = 1; i <= field_count; ++i) fmt::format_to(out, "{}Fld{:02}", i == 1 ? "" : ",", i);
  request += "</FIELDS></LINE>";
  for (std::size_t i = 1; i <= field_count; ++i) {
    fmt::format_to(out, R"(<FIELD NAME="Fld{:02}">)", i);
    request += set_element((*fields)[i - 1]);
    fmt::format_to(out, "<XMLTAG>F{:02}</XMLTAG></FIELD>", i);
  }
  request += R"(<FIELD NAME="FldBlank"><SET>""</SET></FIELD>)";

  fmt::format_to(out, R"(<COLLECTION NAME="MyCollection"><TYPE>{}</TYPE>)", segments.front());
  if (const Json* fetch = list_of(table_config, "fetch"); fetch != nullptr && !fetch->empty()) {
    request += "<FETCH>";
    bool first = true;
    for (const Json& item : *fetch) {
      if (!item.is_string()) continue;
      if (!first) request += ',';
      request += item.get_ref<const std::string&>();
      first = false;
    }
    request += "</FETCH>";
  }
  const Json* filters = list_of(table_config, "filters");
  const std::size_t filter_count = filters != nullptr ? filters->size() : 0;
  if (filter_count > 0 || alter_id) {
    request += "<FILTER>";
    if (alter_id) request += filter_count > 0 ? "AlterIdFilter," : "AlterIdFilter";
    for (std::size_t j = 1; j <= filter_count; ++j) fmt::format_to(out, "{}Fltr{:02}", j == 1 ? "" : ",", j);
    request += "</FILTER>";
  }
  request += "</COLLECTION>";

  for (std::size_t j = 1; j <= filter_count; ++j) {
    const Json& formula = (*filters)[j - 1];
    fmt::format_to(out, R"(<SYSTEM TYPE="Formulae" NAME="Fltr{:02}">{}</SYSTEM>)", j,
                   formula.is_string() ? std::string_view(formula.get_ref<const std::string&>()) : "");
  }
  if (alter_id)
    fmt::format_to(out, R"(<SYSTEM TYPE="Formulae" NAME="AlterIdFilter">$AlterID > {}</SYSTEM>)", *alter_id);
  request += "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  return request;
}

}  // namespace

std::string build_tdl_request(const Json& table_config, const Settings& settings) {
  return build_request(table_config, settings, std::nullopt);
}

std::string add_alter_id_filter(const Json& table_config, const Settings& settings, std::int64_t last_alter_id) {
  return build_request(table_config, settings, last_alter_id);
}

}  // namespace morvane::tally
