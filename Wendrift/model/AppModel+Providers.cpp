// The model's side of the provider store.

#include "model/AppModel+Providers.h"

#include <QPointer>

#include "account/QuorvaneSession.h"
#include "assistant/ProviderStore.h"
#include "model/AppModel.h"
#include "settings/SettingsService.h"

namespace Wendrift {

namespace {

// Writes the store's default model into the settings the app-meta change reads, then queues it.
class ModelProviderStoreHost final : public ProviderStoreHost {
 public:
  ModelProviderStoreHost(AppModel& model, ProviderStore& store) : m_model(model), m_store(store) {}
  void persistChange(const PersistChange& change) override {
    m_model.settingsService().setStoredDefaultProviderID(m_store.defaultProviderID.get());
    m_model.settingsService().setStoredDefaultModel(m_store.defaultModelName.get());
    m_model.persistChange(change);
  }

 private:
  AppModel& m_model;
  ProviderStore& m_store;
};

struct ProviderStoreLink {
  std::unique_ptr<ModelProviderStoreHost> host;
};

}  // namespace

void createProviderServices(AppModel& model) {
  auto& store = model.services().emplace<ProviderStore>();
  store.defaultProviderID.set(model.settingsService().storedDefaultProviderID());
  store.defaultModelName.set(model.settingsService().storedDefaultModel());
  auto& link = model.services().emplace<ProviderStoreLink>();
  link.host = std::make_unique<ModelProviderStoreHost>(model, store);
  store.host = link.host.get();

  auto& session = model.service<QuorvaneSession>();
  store.refresh(session.models.get(), session.config().apiURL);
  QPointer<QuorvaneSession> watched(&session);
  QPointer<ProviderStore> target(&store);
  session.models.subscribe(&store, [watched, target] {
    if (watched && target) target->refresh(watched->models.get(), watched->config().apiURL);
  });
}

}  // namespace Wendrift
