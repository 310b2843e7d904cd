#include "tally/escape.hpp"

namespace morvane::tally {

std::string escape_xml(std::string_view text) {
  // One pass; since each character is replaced on its own, this equals
  // replacing "&" first and then the other four.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace morvane::tally
