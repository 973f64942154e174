#pragma once
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace Wendrift {

// One rule of a form field: a predicate that holds for acceptable text, and the message shown
// when it does not. Pure; any thread.
struct ValidationRule {
  std::function<bool(const QString&)> predicate;
  QString message;

  // Not empty once whitespace and newlines are trimmed from both ends.
  static bool notBlank(const QString& text);
  // Every code point is numeric (Unicode Numeric_Type, so other scripts' digits count); true for
  // the empty text, so a required field lists notBlank first.
  static bool numeric(const QString& text);
};

// The message of the first rule, in list order, whose predicate is false; none when all hold.
std::optional<QString> firstValidationMessage(const QString& text, const QList<ValidationRule>& rules);

}  // namespace Wendrift
