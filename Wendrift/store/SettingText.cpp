#include "store/SettingText.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <limits>

namespace Wendrift::SettingText {

std::optional<std::int64_t> parseInteger(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const auto c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::uint32_t> parseUnsigned32(const QString& text) {
  const auto value = parseInteger(text);
  if (!value || *value < 0 || *value > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  return std::uint32_t(*value);
}

std::optional<double> parseDouble(const QString& text) {
  if (text.isEmpty() || text[0].isSpace()) return std::nullopt;
  bool ok = false;
  const double value = QLocale::c().toDouble(text, &ok);
  if (!ok) return std::nullopt;
  return value;
}

double fontScale(int step) {
  static constexpr std::array<double, 5> scales = {0.85, 0.925, 1.0, 1.075, 1.15};
  return scales[std::clamp(step, 0, 4)];
}

}  // namespace Wendrift::SettingText
