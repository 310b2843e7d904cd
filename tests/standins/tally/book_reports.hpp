#pragma once
// Tally's built-in month-wise registers (Cash Flow, Sales Register, Purchase
// Register) and bill lists (Bills Payable, Bills Receivable, Overdue
// Payables, Overdue Receivables), drawn from one company's books and written
// as Tally exports them: one tag per line, amounts as its columns show them
// (Indian digit grouping, "(-)" before a debit).

#include <optional>
#include <string>
#include <string_view>

#include "tally/statements.hpp"

namespace morvane::standins {

enum class Register { cash_flow, sales_register, purchase_register };
enum class BillList { bills_payable, bills_receivable, overdue_payables, overdue_receivables };

// The report a name asks for, matched without regard to case.
std::optional<Register> register_named(std::string_view report);
std::optional<BillList> bill_list_named(std::string_view report);

// The twelve months of the year that begins on `books_from` (yyyy-mm-dd),
// each with its debit, credit and closing amount: for the sales and purchase
// registers the postings of sales (and credit note) or purchase (and debit
// note) vouchers to the sales or purchase accounts, the closing running on
// from month to month; for the cash flow the money each voucher brings into
// or takes out of the cash and bank accounts (a transfer between them is
// neither), the closing being the month's net flow.
std::string register_answer(Register report, const Books& books, std::string_view books_from);

// The bills of the debtors (receivable) or creditors (payable) still open:
// each "New Ref" bill allocation less the "Agst Ref" allocations against
// it, due its credit period (days, "BillCreditPeriod") after its voucher's
// date. Bills are overdue when due before the date of the last voucher;
// the overdue lists hold only those.
std::string bill_list_answer(BillList list, const Books& books);

}  // namespace morvane::standins
