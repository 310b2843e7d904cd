#pragma once
// An answer in Tally's line layout: inside one ENVELOPE, one tag per line,
// indented by depth, each line ended by CRLF.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tally/xml_escape.hpp"

namespace morvane::standins {

class LineAnswer {
 public:
  LineAnswer() { out_ = "<ENVELOPE>\r\n"; }
  void open(std::string_view tag) {
    line(fmt::format("<{}>", tag));
    ++depth_;
  }
  void close(std::string_view tag) {
    --depth_;
    line(fmt::format("</{}>", tag));
  }
  void value(std::string_view tag, std::string_view text) {
    line(fmt::format("<{0}>{1}</{0}>", tag, escape_xml(text)));
  }
  std::string finish() { return std::move(out_) + "</ENVELOPE>\r\n"; }

 private:
  void line(std::string_view text) { out_ += fmt::format("{:{}}{}\r\n", "", depth_, text); }

  std::string out_;
  int depth_ = 1;
};

}  // namespace morvane::standins
