#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::tally {

// Turns Tally's answer to a table export into plain records: each F01 element
// starts a record (a CR LF before it), the record's further F elements follow
// after single tabs. Indentation and line breaks between elements go, tabs in
// values become blanks, a CR LF inside a value goes with the white space
// before it, and entity references are decoded once (decimal character
// references are dropped). No XML parsing: fixed text replacements, each one
// linear pass.
std::string clean_tally_response(std::string_view answer);

// The same cleaning a piece at a time, as an answer arrives: the pieces fed
// in order, then finish(), give exactly clean_tally_response of the whole.
// Only text that no later piece can change is given out, so what waits is
// at most about a line of a regular answer.
class ResponseCleaner {
 public:
  // Appends to `out` what `piece` settles of the cleaned text.
  void feed(std::string_view piece, std::string& out);
  // The answer has ended: appends the rest.
  void finish(std::string& out);

 private:
  // Cleans what it can of `text`; returns what must wait.
  std::string clean(std::string_view text, bool final, std::string& out);

  std::string pending_;
  // Where something the one-pass scanner does not know lies in pending_.
  std::optional<std::size_t> unknown_at_;
};

}  // namespace morvane::tally
