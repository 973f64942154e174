#pragma once

namespace Wendrift {

class AppModel;

// The provider store (assistant/ProviderStore.h) among the model's services: its stored default
// model from the settings, written back through the app-meta change, and its built-in provider
// rebuilt from the backend session's model list now and at every change of it. Made once the
// session has started.
void createProviderServices(AppModel& model);

}  // namespace Wendrift
