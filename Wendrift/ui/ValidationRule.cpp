#include "ui/ValidationRule.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

bool ValidationRule::notBlank(const QString& text) { return !WendriftKit::trimmedWhiteSpaceAndNewlines(text).isEmpty(); }

bool ValidationRule::numeric(const QString& text) {
  for (char32_t c : text.toUcs4()) {
    if (!WendriftKit::isNumeric(c)) return false;
  }
  return true;
}

std::optional<QString> firstValidationMessage(const QString& text, const QList<ValidationRule>& rules) {
  for (const ValidationRule& rule : rules) {
    if (!rule.predicate(text)) return rule.message;
  }
  return std::nullopt;
}

}  // namespace Wendrift
