#pragma once

#include <memory>

namespace Wendrift {

class AppModel;
class ChatCredentialProviding;

// The backend session (account/QuorvaneSession.h) for the launch's environment, kept in the
// model's services: over the keyring with automatic renewal for a live backend, in memory
// without one. Made in the initializer after the environment is chosen; started later in it. The
// chat's credentials (the `ChatCredentials` service) are `chatCredentials`, else the session.
void createAccountServices(AppModel& model, bool liveBackend,
                           std::shared_ptr<ChatCredentialProviding> chatCredentials = nullptr);
void startAccountServices(AppModel& model, bool liveBackend);

}  // namespace Wendrift
