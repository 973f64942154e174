#pragma once

#include <QString>

#include <stdexcept>

namespace Wendrift {

// A secret could not be written to or removed from its store. what() is the user-facing sentence.
class SecretStoreError : public std::runtime_error {
 public:
  explicit SecretStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace Wendrift
