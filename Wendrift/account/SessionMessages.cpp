#include "account/SessionMessages.h"

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/HTTPTransport.h>

namespace Wendrift {

using QuorvaneKit::QuorvaneError;
using WendriftKit::NetworkFailure;

QString userMessage(const QuorvaneError& error) {
  switch (error.kind()) {
    case QuorvaneError::Kind::rateLimited: return QStringLiteral("Too many requests — please wait a moment and try again.");
    case QuorvaneError::Kind::upstream: return QStringLiteral("The service is temporarily unavailable. Please try again.");
    case QuorvaneError::Kind::http:
      return QStringLiteral("Something went wrong (HTTP %1).").arg(error.status());
    case QuorvaneError::Kind::decoding: return QStringLiteral("Got an unexpected response from the server.");
    case QuorvaneError::Kind::transport: return QStringLiteral("Network error: ") + error.message();
    case QuorvaneError::Kind::appAuthFailed:
      return QStringLiteral("This build isn’t authorized with Quorvane yet. Check the app key.");
    case QuorvaneError::Kind::authFailed:
    case QuorvaneError::Kind::notSignedIn: return QStringLiteral("Please sign in again.");
  }
  return {};
}

QString networkMessage(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const NetworkFailure& failure) {
    switch (failure.kind()) {
      case NetworkFailure::Kind::offline:
      case NetworkFailure::Kind::connectionLost:
        return QStringLiteral("You appear to be offline. Check your connection and try again.");
      case NetworkFailure::Kind::timedOut: return QStringLiteral("The connection timed out. Please try again.");
      case NetworkFailure::Kind::cancelled:
      case NetworkFailure::Kind::other: return QStringLiteral("Couldn’t reach Wendrift. Please try again.");
    }
  } catch (...) {
  }
  return QStringLiteral("Something went wrong. Please try again.");
}

bool isUserCancellation(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const WendriftKit::CancellationError&) {
    return true;
  } catch (const NetworkFailure& failure) {
    return failure.kind() == NetworkFailure::Kind::cancelled;
  } catch (const QuorvaneError& failure) {
    return failure.kind() == QuorvaneError::Kind::transport &&
           (failure.networkKind() == NetworkFailure::Kind::cancelled || failure.message().contains(QLatin1String("Code=-999")) ||
            failure.message().contains(QLatin1String("\"cancelled\"")));
  } catch (...) {
  }
  return false;
}

bool isTransientFailure(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const QuorvaneError& failure) {
    switch (failure.kind()) {
      case QuorvaneError::Kind::upstream:
      case QuorvaneError::Kind::transport: return true;
      case QuorvaneError::Kind::http: return failure.status() >= 500;
      default: return false;
    }
  } catch (...) {
  }
  return false;
}

std::optional<std::optional<QString>> signInErrorText(std::exception_ptr error) {
  if (isUserCancellation(error)) return std::nullopt;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const QuorvaneError& failure) {
    return std::optional(userMessage(failure));
  } catch (const SignInWindowError& failure) {
    switch (failure.kind()) {
      case SignInWindowError::Kind::cancelled: return std::optional<QString>();
      case SignInWindowError::Kind::couldNotOpen:
        return std::optional(QStringLiteral("Couldn’t open the sign-in window. Please try again."));
      case SignInWindowError::Kind::failed:
        return std::optional(QStringLiteral("Sign-in didn’t complete. Please try again."));
    }
  } catch (...) {
  }
  return std::optional(networkMessage(error));
}

}  // namespace Wendrift
