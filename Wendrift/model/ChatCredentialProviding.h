#pragma once

#include <QString>

#include <memory>

#include <WendriftKit/Task.h>

namespace Wendrift {

// Who may use the hosted chat service and with what credential: the backend session in the app
// (model/AppModel+Account.cpp adapts it), a fake in tests. Main thread only.
class ChatCredentialProviding {
 public:
  virtual ~ChatCredentialProviding() = default;
  // True while a user is signed in to the backend.
  virtual bool isSignedIn() const = 0;
  // The access token of the current sign-in; throws when none can be had.
  virtual WendriftKit::Task<QString> accessToken() = 0;
};

// The model's chat credentials, kept among its services.
struct ChatCredentials {
  std::shared_ptr<ChatCredentialProviding> provider;
};

}  // namespace Wendrift
