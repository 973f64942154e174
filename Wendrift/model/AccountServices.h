#pragma once

#include <memory>

namespace QuorvaneKit {
struct QuorvaneConfig;
}

namespace Wendrift {

class AppModel;
class ChatCredentialProviding;

// The backend session (account/QuorvaneSession.h) for the launch's environment, kept in the
// model's services: over the keyring with automatic renewal for a live backend, in memory
// without one. Made in the initializer after the environment is chosen; started later in it. The
// chat's credentials (the `ChatCredentials` service) are `chatCredentials`, else the session.
// A given `backend` stands in for the environment's (a test's fake backend): its API is the one
// the identification headers and the chat's token may go to.
void createAccountServices(AppModel& model, bool liveBackend,
                           std::shared_ptr<ChatCredentialProviding> chatCredentials = nullptr,
                           std::shared_ptr<const QuorvaneKit::QuorvaneConfig> backend = nullptr);
void startAccountServices(AppModel& model, bool liveBackend);

}  // namespace Wendrift
