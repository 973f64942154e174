#include "account/views/AccountFormat.h"

#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace Wendrift::AccountFormat {

using QuorvaneKit::QuorvaneModel;

double columnWidth(OptCol column) {
  switch (column) {
    case OptCol::provider: return 96;
    case OptCol::region: return 52;
    case OptCol::cost: return 50;
    case OptCol::intelligence: return 88;
    case OptCol::maxIn:
    case OptCol::maxOut: return 56;
  }
  return 0;
}

QString columnTitle(OptCol column) {
  switch (column) {
    case OptCol::provider: return QStringLiteral("Provider");
    case OptCol::region: return QStringLiteral("Host");
    case OptCol::cost: return QStringLiteral("Cost");
    case OptCol::intelligence: return QStringLiteral("Intelligence");
    case OptCol::maxIn: return QStringLiteral("Max in");
    case OptCol::maxOut: return QStringLiteral("Max out");
  }
  return {};
}

bool columnTrailing(OptCol column) {
  return column != OptCol::provider && column != OptCol::region;
}

double tableWidth(const QList<OptCol>& columns) {
  double width = 2 * kRowPadding + kModelColumnWidth;
  for (OptCol column : columns) width += kColumnSpacing + columnWidth(column);
  return width;
}

QList<OptCol> fittedColumns(double availableWidth) {
  QList<OptCol> columns(std::begin(kAllOptCols), std::end(kAllOptCols));
  while (!columns.isEmpty() && tableWidth(columns) > availableWidth) columns.removeLast();
  return columns;
}

bool modelOrder(const QuorvaneModel& a, const QuorvaneModel& b) {
  const double ai = a.intelligence.value_or(-1);
  const double bi = b.intelligence.value_or(-1);
  if (!(ai == bi)) return ai > bi;
  constexpr double kNoCost = std::numeric_limits<double>::max();
  const double ac = a.cost.value_or(kNoCost);
  const double bc = b.cost.value_or(kNoCost);
  if (!(ac == bc)) return ac < bc;
  return a.id < b.id;
}

QList<QuorvaneModel> sortedModels(QList<QuorvaneModel> models) {
  std::stable_sort(models.begin(), models.end(), modelOrder);
  return models;
}

QString providerDisplayName(const QuorvaneModel& model) {
  if (model.providerLabel) return *model.providerLabel;
  const QString id = model.id.toLower();
  if (id.startsWith(QLatin1String("claude"))) return QStringLiteral("Anthropic");
  if (id.startsWith(QLatin1String("gpt"))) return QStringLiteral("OpenAI");
  if (id.startsWith(QLatin1String("deepseek"))) return QStringLiteral("DeepSeek");
  return QStringLiteral("—");
}

QString flagEmoji(const QString& code) {
  QString flag;
  for (const char32_t scalar : code.toUpper().toUcs4()) {
    if (scalar < U'A' || scalar > U'Z') continue;
    const char32_t indicator = scalar + 127397;
    flag += QString::fromUcs4(&indicator, 1);
  }
  return flag;
}

QString regionText(const QuorvaneModel& model) {
  const QStringList codes = model.regionCodes();
  if (codes.isEmpty()) return QStringLiteral("—");
  QStringList flags;
  for (const QString& code : codes) flags.append(flagEmoji(code));
  return flags.join(QLatin1Char(' '));
}

QString regionTooltip(const QuorvaneModel& model) {
  const QStringList codes = model.regionCodes();
  if (codes.isEmpty()) return QStringLiteral("Hosting region not advertised");
  return QStringLiteral("Hosted in ") + codes.join(QStringLiteral(", "));
}

QString ratingText(std::optional<double> rating) {
  if (!rating) return QStringLiteral("—");
  const double clamped = std::clamp(*rating, 0.0, 5.0);
  return QString::asprintf("%.1f / 5.0", clamped);
}

QString tokenCountText(std::optional<std::int64_t> count) {
  if (!count) return QStringLiteral("—");
  if (*count < 1000) return QString::number(*count);
  if (*count < 1000000) return QString::number(*count / 1000) + QLatin1Char('K');
  return QString::number(*count / 1000000) + QLatin1Char('M');
}

double costFraction(std::optional<double> cost) {
  if (!cost) return 0;
  const double fraction = *cost / 5.0;
  if (!(fraction > 0)) return 0;
  return std::min(fraction, 1.0);
}

QString modelsErrorText(bool loadFailed, const QuorvaneKit::QuorvaneError& error) {
  if (loadFailed) return QStringLiteral("Can’t reach Wendrift — check your connection and try again.");
  return QStringLiteral("Something went wrong — can’t load models. (") + error.shortCode() + QLatin1Char(')');
}

UsageTone usageTone(std::int64_t percent) {
  if (percent >= 100) return UsageTone::error;
  if (percent >= 81) return UsageTone::amber;
  return UsageTone::highlight;
}

double usageFillFraction(std::int64_t percent) { return double(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0; }

QString usagePercentText(std::int64_t percent) { return QString::number(percent) + QStringLiteral("% used"); }

QString resetText(const QDateTime& when) {
  // One formatter for the process, in the user's locale and zone.
  static std::mutex lock;
  static std::unique_ptr<icu::SimpleDateFormat> formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"EEE h:mm a"), status);
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  std::lock_guard guard(lock);
  if (!formatter) return QStringLiteral("Resets ") + when.toLocalTime().toString(QStringLiteral("ddd h:mm AP"));
  icu::UnicodeString text;
  formatter->format(UDate(when.toMSecsSinceEpoch()), text);
  return QStringLiteral("Resets ") +
         QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace Wendrift::AccountFormat
