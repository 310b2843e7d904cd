/*
 * Carries the caller's arguments into the report extractions as plain records, one type for each
 * kind of request. A RequestShape specialization stands beside each record and pairs the name of
 * an argument with a pointer to its member, so code that knows only the shape can reach the fields
 * by name. A member and its entry in the shape must be changed together. Members of type
 * std::optional are those a caller may leave out.
 */
#pragma once
// The argument records of the report extractions.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "seam/request.hpp"

namespace morvane::reports {

struct TrialBalanceRequest {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
  // Without a date, extract_trial_balance takes its default for that end of the range. A given
  // date goes through to_tally_date, which turns both "2024-04-01" and "01/04/2024" into
  // "20240401" and hands back unchanged a text it cannot split into three parts.
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
};

struct ProfitLossRequest {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
};

struct BalanceSheetRequest {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
};

// A Tally report asked for by its name ("Cash Flow", "Sales Register").
struct ReportRequest {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
  std::string report_type;
};

// A Tally bill list asked for by its name ("Bills Payable").
struct BillsRequest {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
  std::string bill_type;
};

// Tally's statistics name no company: the name is only printed and stored.
struct StatisticsRequest {
  std::string client_id;
  // No name and an empty name mean the same: extract_tally_statistics turns both into an empty
  // string, and the request then leaves the company out. A name that is given does go into the
  // request.
  std::optional<std::string> company_name;
  std::string firm_id;
};

struct RatioAnalysisRequest {
  std::string client_id;
  std::string company_name;
  std::string firm_id;
};

}  // namespace morvane::reports

// The specializations stand after the reports namespace is closed, because a template can be
// specialized only from a namespace that encloses it.
template <>
struct morvane::seam::RequestShape<morvane::reports::TrialBalanceRequest> {
  using R = reports::TrialBalanceRequest;
  static constexpr std::string_view name = "TrialBalanceRequest";
  // The array's size is written out: a sixth entry does not compile until the 5 is raised.
  static constexpr std::array<RequestField<R>, 5> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
      {"from_date", &R::from_date},
      {"to_date", &R::to_date},
  }};
};

template <>
struct morvane::seam::RequestShape<morvane::reports::ProfitLossRequest> {
  using R = reports::ProfitLossRequest;
  static constexpr std::string_view name = "ProfitLossRequest";
  static constexpr std::array<RequestField<R>, 3> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
  }};
};

template <>
struct morvane::seam::RequestShape<morvane::reports::BalanceSheetRequest> {
  using R = reports::BalanceSheetRequest;
  static constexpr std::string_view name = "BalanceSheetRequest";
  static constexpr std::array<RequestField<R>, 3> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
  }};
};

template <>
struct morvane::seam::RequestShape<morvane::reports::ReportRequest> {
  using R = reports::ReportRequest;
  static constexpr std::string_view name = "ReportRequest";
  static constexpr std::array<RequestField<R>, 4> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
      {"report_type", &R::report_type},
  }};
};

template <>
struct morvane::seam::RequestShape<morvane::reports::StatisticsRequest> {
  using R = reports::StatisticsRequest;
  static constexpr std::string_view name = "StatisticsRequest";
  // The company_name pointer leads to an optional string here and to a plain string in the other
  // shapes; RequestField has to take both kinds.
  static constexpr std::array<RequestField<R>, 3> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
  }};
};

template <>
struct morvane::seam::RequestShape<morvane::reports::BillsRequest> {
  using R = reports::BillsRequest;
  static constexpr std::string_view name = "BillsRequest";
  static constexpr std::array<RequestField<R>, 4> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
      {"bill_type", &R::bill_type},
  }};
};

template <>
struct morvane::seam::RequestShape<morvane::reports::RatioAnalysisRequest> {
  using R = reports::RatioAnalysisRequest;
  static constexpr std::string_view name = "RatioAnalysisRequest";
  static constexpr std::array<RequestField<R>, 3> fields{{
      {"client_id", &R::client_id},
      {"company_name", &R::company_name},
      {"firm_id", &R::firm_id},
  }};
};
