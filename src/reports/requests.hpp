#pragma once
// The argument records of the statement extractions.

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

}  // namespace morvane::reports

template <>
struct morvane::seam::RequestShape<morvane::reports::TrialBalanceRequest> {
  using R = reports::TrialBalanceRequest;
  static constexpr std::string_view name = "TrialBalanceRequest";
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
