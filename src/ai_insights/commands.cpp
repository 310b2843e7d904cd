/*
 * Produces an AI commentary for a report section and reads a kept one back. Generation bundles its
 * arguments into one request, asks the shared client, then stores the text before replying; a
 * failed store does not turn the reply into a failure. Reading back builds the same four-part key
 * and throws when the database fails, whereas a missing row is an ordinary answer. Both paths
 * create the table under the pool's lock before touching it, so neither depends on the other
 * having run first.
 */
#include "ai_insights/commands.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ai_insights/client.hpp"
#include "ai_insights/prompt.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "store/insights_table.hpp"

namespace morvane::ai_insights {
namespace {

// Keeps the commentary as the newest of its key; a failure is only printed.
core::Task<void> save_insights(const seam::Services& services, const store::InsightsKey& key,
                               const std::string& insights) {
  auto get_pool = core::outcome(services.store.get_db_pool());
  auto pool = co_await std::move(get_pool);
  if (!pool) co_return;
  auto lock = co_await pool->lock();
  // The lambda borrows lock, key and insights by reference, so the task has to be awaited before
  // this coroutine returns. Creation comes first because the save needs the table.
  auto save = core::outcome(services.runtime.blocking([&] {
    store::create_insights_table(lock.pool());
    store::save_insights_row(lock.pool(), key, insights);
  }));
  if (const auto saved = co_await std::move(save); !saved) {
    core::out::print("Warning: Failed to save insights to database: {}", saved.error().text());
  }
}

}  // namespace

core::Task<InsightsResponse> generate_financial_insights(const seam::Services& services, std::string report_type,
                                                         std::string client_id, std::string firm_id,
                                                         std::string company_name, std::optional<core::Json> data,
                                                         std::optional<std::string> summary) {
  core::out::print("Generating insights for report type: {}", report_type);
  const InsightRequest request{std::move(report_type),  std::move(client_id), std::move(firm_id),
                               std::move(company_name), std::move(data),      std::move(summary)};
  // Holding a shared_ptr keeps the client alive across the await below.
  const std::shared_ptr<const AiClient> client = shared_ai_client(services);
  // No database lock is held while the service is asked.
  auto ask = core::outcome(request_ai_insights(*client, request));
  auto answer = co_await std::move(ask);
  if (!answer) {
    std::string text = fmt::format("Failed to generate insights: {}", answer.error().text());
    core::out::line(text);
    co_return InsightsResponse{.success = false, .message = text, .insights = std::nullopt, .error = text};
  }
  // Must be filled with the same four parts in the same order as the key in get_saved_insights, or
  // the row would not be found again.
  const store::InsightsKey key{request.client_id, request.firm_id, request.report_type, request.company_name};
  // The text is only lent to the save, so it can be moved into the reply only after the await.
  auto save = save_insights(services, key, *answer);
  co_await std::move(save);
  co_return InsightsResponse{.success = true,
                             .message = "Successfully generated insights",
                             .insights = std::move(answer).value(),
                             .error = std::nullopt};
}

core::Task<InsightsResponse> get_saved_insights(const seam::Services& services, std::string client_id,
                                                std::string firm_id, std::string report_type,
                                                std::string company_name) {
  auto get_pool = core::outcome(services.store.get_db_pool());
  auto pool = co_await std::move(get_pool);
  if (!pool) throw core::Error(fmt::format("Failed to get database pool: {}", pool.error().text()));
  auto lock = co_await pool->lock();

  // Runs on each read, so a lookup before the first save finds no row instead of failing on a
  // missing table.
  auto create = core::outcome(services.runtime.blocking([&] { store::create_insights_table(lock.pool()); }));
  if (const auto created = co_await std::move(create); !created) {
    throw core::Error(fmt::format("Failed to create financial_insights table: {}", created.error().text()));
  }
  const store::InsightsKey key{std::move(client_id), std::move(firm_id), std::move(report_type),
                               std::move(company_name)};
  auto lookup = core::outcome(services.runtime.blocking([&] { return store::find_insights(lock.pool(), key); }));
  auto found = co_await std::move(lookup);
  if (!found) throw core::Error(fmt::format("Database error: {}", found.error().text()));

  // There are two layers: found tells whether the lookup worked, *found whether a row exists. With
  // no row, success is false but error stays empty, unlike a failed generation, where error
  // repeats the message.
  if (!*found) {
    co_return InsightsResponse{
        .success = false, .message = "No saved insights found", .insights = std::nullopt, .error = std::nullopt};
  }
  co_return InsightsResponse{.success = true,
                             .message = "Retrieved saved insights successfully",
                             .insights = std::move(**found),
                             .error = std::nullopt};
}

namespace {

// The names follow each function's parameters in order, leaving out services.
constexpr std::array kCommands{
    seam::declare<&generate_financial_insights>("generate_financial_insights", "reportType", "clientId", "firmId",
                                                "companyName", "data", "summary"),
    seam::declare<&get_saved_insights>("get_saved_insights", "clientId", "firmId", "reportType", "companyName"),
};

}  // namespace

// The span points into a constant array with static storage, so it stays valid after the call.
std::span<const seam::Command> commands() { return kCommands; }

}  // namespace morvane::ai_insights
