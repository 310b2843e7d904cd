#pragma once
// A stand-in for TallyPrime's XML-over-HTTP export interface on loopback.
//
// It keeps companies and their objects, answers the requests the program
// sends (status probe, company check, AlterID probe, table exports) by
// running the TDL report in the request over those objects, draws Tally's
// built-in trial balance, profit and loss and balance sheet, its month-wise
// cash flow and sales and purchase registers, its bill lists, statistics and
// ratio analysis from a company's books, records every request it received
// and can be scripted to misbehave. It understands only the formulas the
// program and the shipped export configuration use; anything else gets
// Tally's error answer rather than a guess.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "peer_server.hpp"

namespace morvane::standins {

// Tally compares method, collection and definition names without regard to case.
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// One method value of an object, in the kinds Tally distinguishes.
struct Value {
  enum class Kind { text, number, amount, quantity, date, logical };

  Kind kind = Kind::text;
  std::string str{};  // text; a date as yyyy-mm-dd; a quantity's unit
  double num = 0;     // number; amount (debit negative); quantity (inward positive)
  bool flag = false;  // logical

  static Value text(std::string value);
  static Value number(double value);
  static Value amount(double value);
  static Value quantity(double value, std::string unit);
  static Value date(std::string iso_date);
  static Value logical(bool value);
};

// A master or voucher, or an entry inside one (entries have no GUID and no
// AlterID of their own).
struct Object {
  std::string guid{};         // given by the stand-in when left empty
  std::int64_t alter_id = 0;  // always given by the stand-in
  std::map<std::string, Value, NameLess> methods{};
  std::map<std::string, std::vector<Object>, NameLess> collections{};

  Object& set(const std::string& method, Value value);
  Object& add(const std::string& collection, Object entry);
};

struct Company {
  std::string name;
  std::string guid{};  // generated from the name when empty
  std::string books_from = "2024-04-01";
  bool open = true;
};

// A scripted misbehaviour for one request.
struct Fault {
  bool refuse = false;                    // drop the connection without answering
  core::Duration delay{0};                // answer only after this long
  std::optional<unsigned> status{};       // answer with this status
  std::optional<std::string> body{};      // answer this text instead of the real answer
  std::optional<std::size_t> cut_body{};  // send only this many bytes of the body

  static Fault refused();
  static Fault stalled(core::Duration delay);
  static Fault http_error(unsigned status, std::string body);
  static Fault empty_body();
  static Fault cut(std::size_t bytes);
  static Fault error_text(std::string text);  // e.g. "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"
};

// How answers are encoded; the Content-Type names the charset used, unless
// told not to.
enum class Charset {
  utf8,
  utf16le,
  windows1252,
  utf16le_unlabelled,  // UTF-16LE under a Content-Type that names no charset
};

// How the AlterID probe is answered. Tally answers the comma-delimited form
// the request asks for; the others exercise the client's other branches.
enum class AlterIdForm {
  comma_delimited,     // "master","transaction",CRLF
  xml,                 // <BODY> with <FldAlterMaster> and <FldAlterTransaction>
  xml_master_only,     // <BODY> with the master value between blanks, no transaction tag
  xml_without_values,  // <BODY> with neither tag
  single_value,        // "master" CRLF, no comma
  blank_after_comma,   // "master", "transaction" CRLF
  blank_lines,         // blanks and line breaks only
};

class TallyStandin {
 public:
  // Listens on 127.0.0.1; port 0 picks a free port.
  explicit TallyStandin(std::uint16_t port = 0);
  ~TallyStandin();
  TallyStandin(const TallyStandin&) = delete;
  TallyStandin& operator=(const TallyStandin&) = delete;

  std::uint16_t port() const;
  std::string url() const;
  void stop();

  // The first open company added becomes the active one. Names are matched
  // exactly here; requests match them without regard to case, as Tally does.
  void add_company(Company company);
  void open_company(std::string_view name);
  // Closing the active company makes the first other open company active.
  void close_company(std::string_view name);
  void set_active_company(std::string_view name);

  // `type` is one of Group, Ledger, VoucherType, Unit, Godown, StockGroup,
  // StockItem, CostCentre, Voucher. Adding or altering an object gives it the
  // company's next AlterID. Unknown names throw std::invalid_argument.
  std::string add_object(std::string_view company, std::string_view type, Object object);
  void alter_object(std::string_view company, std::string_view guid, const std::function<void(Object&)>& change);
  void delete_object(std::string_view company, std::string_view guid);
  Object object(std::string_view company, std::string_view guid) const;
  // A company's objects of one type, in the order they were added.
  std::vector<Object> objects(std::string_view company, std::string_view type) const;

  // Every request body received, decoded from UTF-16LE, in arrival order.
  std::vector<std::string> requests() const;

  // The next `count` requests get `fault` (after any faults already scripted).
  void fail_next(std::size_t count, const Fault& fault);
  void answer_in(Charset charset);
  void set_alter_id_form(AlterIdForm form);

  // The companies and their objects; defined beside the request handling.
  struct State;

 private:
  PeerResponse handle(const core::http::ServerRequest& request);

  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
  std::deque<Fault> faults_;
  std::vector<std::string> requests_;
  Charset charset_ = Charset::utf8;
  AlterIdForm alter_id_form_ = AlterIdForm::comma_delimited;
  // Last, so that it stops before the state it reads goes away.
  PeerServer server_;
};

}  // namespace morvane::standins
