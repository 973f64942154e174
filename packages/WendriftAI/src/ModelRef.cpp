#include "WendriftAI/ModelRef.h"

#include <QStringList>

#include <WendriftKit/EnumWords.h>

namespace WendriftAI {

namespace {
constexpr std::array<const char*, 2> kProviderKindWords = {"openai", "anthropic"};
constexpr QChar kModelSeparator(0x0001);
}  // namespace

QString rawValue(ProviderKind kind) { return WendriftKit::enumWord(kProviderKindWords, kind); }

std::optional<ProviderKind> providerKindFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<ProviderKind>(kProviderKindWords, text);
}

QString ModelRef::encoded() const { return providerID + kModelSeparator + model; }

std::optional<ModelRef> ModelRef::fromEncoded(const QString& text) {
  const QStringList pieces = text.split(kModelSeparator, Qt::KeepEmptyParts);
  if (pieces.size() != 2) return std::nullopt;
  return ModelRef{pieces[0], pieces[1]};
}

std::int64_t AIProvider::contextLength(const QString& model) const {
  return modelContextLengths.value(model, defaultContextLength);
}

std::int64_t AIProvider::inputTokenBudget(const QString& model) const {
  const std::int64_t budget = contextLength(model) - modelMaxOutputs.value(model, 0);
  return budget < 1 ? 1 : budget;
}

bool AIProvider::isLocal() const {
  return baseURL.contains(QStringLiteral("localhost"), Qt::CaseInsensitive) ||
         baseURL.contains(QStringLiteral("127.0.0.1"), Qt::CaseSensitive);
}

}  // namespace WendriftAI
