#pragma once
#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace WendriftKit {

// The base of the typed errors (store, database, AI, backup…): an exception that may carry the
// sentence shown to the user. A subclass works out its sentence in its constructor and hands it
// here; `std::nullopt` declares that it has none, and the generic text is shown instead.
// Immutable once made, so it may be read from any thread.
class UserFacingError : public std::exception {
 public:
  explicit UserFacingError(std::optional<QString> description);

  // The user-facing sentence, if the error has one.
  const std::optional<QString>& errorDescription() const noexcept { return m_description; }
  // The sentence in UTF-8, or the generic text when there is none.
  const char* what() const noexcept override;

  // The text shown for an error that has no sentence of its own.
  static QString genericDescription();

 private:
  std::optional<QString> m_description;
  QByteArray m_what;
};

}  // namespace WendriftKit
