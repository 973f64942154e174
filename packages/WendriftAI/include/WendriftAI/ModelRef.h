#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace WendriftAI {

// The API family of a provider; it travels with every reply request. Stored as its case name.
enum class ProviderKind { openai, anthropic };

QString rawValue(ProviderKind kind);
// The kind whose raw value is exactly `text` (case-sensitive); none otherwise.
std::optional<ProviderKind> providerKindFromRawValue(const QString& text);

// One model of one provider. A chat keeps it in its `modelID` in stored form (provider id, U+0001,
// model name).
struct ModelRef {
  QString providerID;
  QString model;

  // providerID, U+0001, model; neither field is checked or escaped.
  QString encoded() const;
  // Exactly two pieces around U+0001 give a reference; any other count gives none.
  static std::optional<ModelRef> fromEncoded(const QString& text);

  bool operator==(const ModelRef&) const = default;
};

// One configured provider and the limits of its models.
struct AIProvider {
  static constexpr std::int64_t defaultContextLength = 200000;

  QString id;
  QString name;
  ProviderKind kind = ProviderKind::openai;
  QString baseURL;
  QList<QString> enabledModels;
  QHash<QString, std::int64_t> modelContextLengths;
  QHash<QString, std::int64_t> modelMaxOutputs;

  std::int64_t contextLength(const QString& model) const;
  // The context less the model's largest output, at least 1.
  std::int64_t inputTokenBudget(const QString& model) const;
  // "localhost" anywhere (case-insensitive) or "127.0.0.1" anywhere; nothing is parsed.
  bool isLocal() const;

  bool operator==(const AIProvider&) const = default;
};

}  // namespace WendriftAI
