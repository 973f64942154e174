#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include <QuorvaneKit/QuorvaneRecords.h>
#include <WendriftAI/Chat.h>
#include <WendriftAI/ChatReasoning.h>
#include <WendriftAI/ModelRef.h>
#include <WendriftAI/ReasoningRequest.h>
#include <WendriftKit/Observable.h>

#include "assistant/ProviderStoreHost.h"

namespace Wendrift {

// The assistant's one model provider, the maker's hosted service ("quorvane"), rebuilt from the
// backend session's model list, with the reasoning abilities of its models and the user's
// default model. Nothing but the user's default is stored; the credential is fetched per reply.
// Main thread only.
class ProviderStore final : public QObject {
 public:
  static constexpr const char* kBuiltInProviderID = "quorvane";

  WendriftKit::Observable<std::optional<WendriftAI::AIProvider>> builtInProvider;
  WendriftKit::Observable<QHash<QString, QuorvaneKit::ReasoningCapability>> modelReasoning;
  WendriftKit::Observable<std::optional<QString>> defaultProviderID;
  WendriftKit::Observable<std::optional<QString>> defaultModelName;
  WendriftKit::Observable<std::optional<QString>> builtInDefaultModel;
  // Not owned; set once at start-up.
  ProviderStoreHost* host = nullptr;

  // The built-in provider alone, or none.
  QList<WendriftAI::AIProvider> providers() const;
  std::optional<WendriftAI::AIProvider> provider(const QString& id) const;
  QList<WendriftAI::ModelRef> allModels() const;
  // The user's default when listed, else the service's default when listed, else the first model.
  std::optional<WendriftAI::ModelRef> resolvedDefaultModel() const;
  // The chat's own model when its provider still lists it, else the resolved default.
  std::optional<WendriftAI::ModelRef> effectiveModel(const WendriftAI::Chat& chat) const;

  // Rebuilds the provider from the service's list (first occurrence of a repeated id wins);
  // an empty list leaves no provider.
  void refresh(const QList<QuorvaneKit::QuorvaneModel>& models, const QUrl& apiURL);

  // The reasoning request for a reply: none without a capability; else on or off by the chat's
  // choice where the model lets the user toggle it (else by its default), with the chat's effort
  // when the model accepts it (else the model's default effort).
  static std::optional<WendriftAI::ReasoningRequest> reasoningRequest(
      const std::optional<QuorvaneKit::ReasoningCapability>& capability,
      const std::optional<WendriftAI::ChatReasoning>& choice);
  // The hosted chat endpoint: the API base with its last path component replaced by "v2/chat".
  static QString chatEndpoint(const QUrl& apiURL);
};

}  // namespace Wendrift
