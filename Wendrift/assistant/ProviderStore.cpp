#include "assistant/ProviderStore.h"

namespace Wendrift {

QList<WendriftAI::AIProvider> ProviderStore::providers() const {
  if (const auto& provider = builtInProvider.get()) return {*provider};
  return {};
}

std::optional<WendriftAI::AIProvider> ProviderStore::provider(const QString& id) const {
  for (const WendriftAI::AIProvider& candidate : providers())
    if (candidate.id == id) return candidate;
  return std::nullopt;
}

QList<WendriftAI::ModelRef> ProviderStore::allModels() const {
  QList<WendriftAI::ModelRef> models;
  for (const WendriftAI::AIProvider& candidate : providers())
    for (const QString& name : candidate.enabledModels) models.append({candidate.id, name});
  return models;
}

std::optional<WendriftAI::ModelRef> ProviderStore::resolvedDefaultModel() const {
  const auto listed = [this](const QString& providerID, const QString& model) {
    const std::optional<WendriftAI::AIProvider> found = provider(providerID);
    return found && found->enabledModels.contains(model);
  };
  if (defaultProviderID.get() && defaultModelName.get() && listed(*defaultProviderID.get(), *defaultModelName.get()))
    return WendriftAI::ModelRef{*defaultProviderID.get(), *defaultModelName.get()};
  const QString builtIn = QString::fromLatin1(kBuiltInProviderID);
  if (builtInDefaultModel.get() && listed(builtIn, *builtInDefaultModel.get()))
    return WendriftAI::ModelRef{builtIn, *builtInDefaultModel.get()};
  const QList<WendriftAI::ModelRef> models = allModels();
  if (!models.isEmpty()) return models.first();
  return std::nullopt;
}

std::optional<WendriftAI::ModelRef> ProviderStore::effectiveModel(const WendriftAI::Chat& chat) const {
  if (chat.modelID) {
    if (const std::optional<WendriftAI::ModelRef> own = WendriftAI::ModelRef::fromEncoded(*chat.modelID)) {
      const std::optional<WendriftAI::AIProvider> found = provider(own->providerID);
      if (found && found->enabledModels.contains(own->model)) return own;
    }
  }
  return resolvedDefaultModel();
}

void ProviderStore::refresh(const QList<QuorvaneKit::QuorvaneModel>& models, const QUrl& apiURL) {
  if (models.isEmpty()) {
    builtInProvider.set(std::nullopt);
    modelReasoning.set({});
    builtInDefaultModel.set(std::nullopt);
    return;
  }
  WendriftAI::AIProvider built;
  built.id = QString::fromLatin1(kBuiltInProviderID);
  built.name = QStringLiteral("Wendrift");
  built.kind = WendriftAI::ProviderKind::openai;
  built.baseURL = apiURL.toString();
  QHash<QString, QuorvaneKit::ReasoningCapability> reasoning;
  std::optional<QString> serviceDefault;
  for (const QuorvaneKit::QuorvaneModel& model : models) {
    built.enabledModels.append(model.id);
    if (model.contextWindow && !built.modelContextLengths.contains(model.id))
      built.modelContextLengths.insert(model.id, *model.contextWindow);
    if (model.maxOutput && !built.modelMaxOutputs.contains(model.id))
      built.modelMaxOutputs.insert(model.id, *model.maxOutput);
    if (model.reasoning && !reasoning.contains(model.id)) reasoning.insert(model.id, *model.reasoning);
    if (!serviceDefault && model.isDefault.value_or(false)) serviceDefault = model.id;
  }
  builtInProvider.set(built);
  modelReasoning.set(reasoning);
  builtInDefaultModel.set(serviceDefault);
}

std::optional<WendriftAI::ReasoningRequest> ProviderStore::reasoningRequest(
    const std::optional<QuorvaneKit::ReasoningCapability>& capability,
    const std::optional<WendriftAI::ChatReasoning>& choice) {
  if (!capability) return std::nullopt;
  bool enabled = capability->defaultEnabled;
  if (capability->toggleable && choice && choice->enabled) enabled = *choice->enabled;
  if (!enabled) return WendriftAI::ReasoningRequest{false, std::nullopt, std::nullopt};
  QString effort = capability->defaultLevel;
  if (choice && choice->effort && capability->levels.contains(*choice->effort)) effort = *choice->effort;
  return WendriftAI::ReasoningRequest{true, effort, std::nullopt};
}

QString ProviderStore::chatEndpoint(const QUrl& apiURL) {
  QUrl endpoint = apiURL;
  QString path = endpoint.path();
  if (path.endsWith(u'/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf(u'/');
  path = (slash < 0 ? QString() : path.left(slash)) + QStringLiteral("/v2/chat");
  endpoint.setPath(path);
  return endpoint.toString();
}

}  // namespace Wendrift
