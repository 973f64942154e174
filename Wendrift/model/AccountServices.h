#pragma once

namespace Wendrift {

class AppModel;

// The backend session (account/QuorvaneSession.h) for the launch's environment, kept in the
// model's services: over the keyring with automatic renewal for a live backend, in memory
// without one. Made in the initializer after the environment is chosen; started later in it.
void createAccountServices(AppModel& model, bool liveBackend);
void startAccountServices(AppModel& model, bool liveBackend);

}  // namespace Wendrift
