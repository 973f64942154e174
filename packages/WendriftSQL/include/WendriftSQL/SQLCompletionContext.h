#pragma once
#include <string>
#include <variant>

namespace WendriftSQL {

// The kind of completion that fits at the cursor. A closed set of cases; two contexts are
// equal when they are the same case with equal payloads. Plain value.
struct SQLCompletionContext {
  // A column, expression or clause keyword fits; joinOn when the cursor stands right after the
  // ON of a join, where a join condition fits.
  struct Expression {
    bool joinOn = false;
    friend bool operator==(const Expression&, const Expression&) = default;
  };
  // Inside the column list of INSERT INTO table (…). The classifications produce an empty
  // table; the statement analysis puts in the table after INTO.
  struct InsertColumns {
    std::u16string table;
    friend bool operator==(const InsertColumns&, const InsertColumns&) = default;
  };
  // A new statement begins.
  struct StatementStart {
    friend bool operator==(const StatementStart&, const StatementStart&) = default;
  };
  // A table name fits (after FROM, JOIN, INTO, UPDATE, or in a FROM list).
  struct TableRef {
    friend bool operator==(const TableRef&, const TableRef&) = default;
  };
  // No completion: the cursor is inside a comment or a string.
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };

  std::variant<Expression, InsertColumns, StatementStart, TableRef, None> value = None{};

  static SQLCompletionContext expression(bool joinOn) { return {Expression{joinOn}}; }
  static SQLCompletionContext insertColumns(std::u16string table) { return {InsertColumns{std::move(table)}}; }
  static SQLCompletionContext statementStart() { return {StatementStart{}}; }
  static SQLCompletionContext tableRef() { return {TableRef{}}; }
  static SQLCompletionContext none() { return {None{}}; }

  // The case's payload, or null when the context is another case.
  template <typename Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  template <typename Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }

  friend bool operator==(const SQLCompletionContext&, const SQLCompletionContext&) = default;
};

}  // namespace WendriftSQL
