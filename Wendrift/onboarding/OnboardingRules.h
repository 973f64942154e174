#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "records/Connection.h"

// The onboarding's arithmetic, apart from its widgets. Pure; main thread in practice.
namespace Wendrift {

// The avatar preview's letters: "?" without a word; a word's first two characters; else the
// first characters of the first and the last word (words split at spaces only), upper-cased.
QString onboardingInitials(const QString& name);
// A typed name cut to its first 24 characters (grapheme clusters) once it holds 25 or more.
QString onboardingClippedName(const QString& name);
// Whether the name, trimmed of spaces and tabs, is not empty.
bool onboardingCanCreateProfile(const QString& name);
// "host:port", "localhost" for an empty host; the port as stored (an empty one ends in ":").
QString onboardingConnectionAddress(const Connection& connection);
// The finish screen's connection: the chosen one when it still exists, else the last saved one.
std::optional<Connection> onboardingFinishConnection(const QList<Connection>& connections,
                                                     const std::optional<QString>& defaultConn);
// The connection named by `id` (compared exactly), if any.
std::optional<QString> onboardingConnectionName(const QList<Connection>& connections, const QString& id);

// One entry of the default-connection picker: none for the app default.
struct OnboardingPickerEntry {
  std::optional<QString> id;
  QString label;
  bool selected = false;
  bool operator==(const OnboardingPickerEntry&) const = default;
};
struct OnboardingPickerList {
  QList<OnboardingPickerEntry> entries;
  bool noMatch = false;  // "No connections found"
};
// The picker's entries for the search as typed (untrimmed; NFC, full case folding): the app
// default while nothing is searched, then the matching connections in the model's order.
OnboardingPickerList onboardingPickerList(const QList<Connection>& connections, const QString& search,
                                          const std::optional<QString>& defaultConn, const QString& appDefaultLabel);

}  // namespace Wendrift
