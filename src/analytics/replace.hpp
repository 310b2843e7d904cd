#pragma once
// Rows of one client and firm on the analytics server that a newer upload
// replaced, removed once that upload is on the server whole: merges keep one
// row per sorting key, never remove a row that nothing newer shares a key
// with (the third line of a voucher that now has two, an object deleted in
// Tally).

#include <string>
#include <string_view>

#include "analytics/client.hpp"
#include "core/runtime.hpp"

namespace morvane::analytics {

// Which of the pair's older rows an upload replaces.
enum class Replacement {
  // Those of the guids it uploaded: the rows of a guid become exactly the
  // ones uploaded last.
  uploaded_guids,
  // All of them: the pair's rows become exactly the ones uploaded last.
  whole,
};

// The lightweight DELETE of the pair's rows whose `sync_version` is older
// than `version` (whole), or of only those whose guid also has a row of
// `version` or newer (uploaded_guids). Pure; never fails.
std::string build_replaced_rows_delete(std::string_view table, std::string_view client_id, std::string_view firm_id,
                                       std::string_view version, Replacement replacement);

// Sends that DELETE. `version` is a version text taken before the first
// batch of the upload, so every batch's own version is at least it; the
// delete goes only after every batch was accepted, so a failed upload never
// leaves the copy with fewer rows than before. Throws core::Error with the
// query's text.
core::Task<void> delete_replaced_rows(const Context& context, std::string table, std::string client_id,
                                      std::string firm_id, std::string version, Replacement replacement);

}  // namespace morvane::analytics
