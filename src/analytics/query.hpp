#pragma once
// The SQL editor's query: the user's SQL to the analytics server, its answer
// back unchanged.

#include <cstdint>
#include <string>

#include "analytics/client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "seam/request.hpp"
#include "seam/result.hpp"

namespace morvane::analytics {

struct QueryRequest {
  std::string query;
};

}  // namespace morvane::analytics

template <>
struct morvane::seam::RequestShape<morvane::analytics::QueryRequest> {
  static constexpr std::string_view name = "QueryRequest";
  static constexpr std::array<RequestField<analytics::QueryRequest>, 1> fields{{
      {"query", &analytics::QueryRequest::query},
  }};
};

namespace morvane::analytics {

struct QueryResponse {
  std::string text;
  std::uint16_t status = 0;

  static constexpr auto shape() {
    return seam::result_shape("QueryResponse", seam::field("text", &QueryResponse::text),
                              seam::field("status", &QueryResponse::status));
  }
  core::RecordFields fields() const { return seam::result_fields(*this); }
};

// Sends the query, trimmed and without final semicolons, with
// " FORMAT TabSeparatedWithNames" appended unless it ends in its own FORMAT
// clause. No time-out. Throws core::Error: an empty query, no answer, an
// unreadable body, or a status of 400 or more (the server's body as the text).
core::Task<QueryResponse> run_query(const Context& context, QueryRequest request);

}  // namespace morvane::analytics
