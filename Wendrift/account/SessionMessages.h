#pragma once

#include <QString>

#include <exception>
#include <optional>

#include <QuorvaneKit/QuorvaneError.h>

namespace Wendrift {

// How the sign-in window ended without a callback.
class SignInWindowError : public std::exception {
 public:
  enum class Kind { cancelled, couldNotOpen, failed };
  explicit SignInWindowError(Kind kind) : m_kind(kind) {}
  Kind kind() const { return m_kind; }
  const char* what() const noexcept override { return "sign-in window"; }

 private:
  Kind m_kind;
};

// The one sentence the account views show for a failure of a load, a sign-in or a sign-out.
QString userMessage(const QuorvaneKit::QuorvaneError& error);
// For failures that are neither backend errors nor the sign-in window's.
QString networkMessage(std::exception_ptr error);
// The user or the system called it off: nothing to say.
bool isUserCancellation(std::exception_ptr error);
// A later retry may succeed (the reachability handler loads the models again).
bool isTransientFailure(std::exception_ptr error);
// The sentence `errorMessage` takes for `error`: none to clear it; unset to leave it as it is (a
// cancellation).
std::optional<std::optional<QString>> signInErrorText(std::exception_ptr error);

}  // namespace Wendrift
