#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace WendriftAI {

// A button of a system notice in a chat.
struct SystemAction {
  QString label;
  // The action identifier the engine handles, such as "continue_new_chat".
  QString action;
  // Text handed to the model on the user's behalf when the button is chosen.
  std::optional<QString> injectedText;

  // The list as a compact JSON array of objects with the keys "label", "action" and, when present,
  // "injectedText"; none for an empty list or when encoding fails. Never throws.
  static std::optional<QString> encodeList(const QList<SystemAction>& actions);
  // Reads such an array back ("label" and "action" strings, "injectedText" a string, null or
  // missing; key order free). Absent or empty text, any decoding failure, and an empty array all
  // give none. Never throws.
  static std::optional<QList<SystemAction>> decodeList(const std::optional<QString>& text);

  bool operator==(const SystemAction&) const = default;
};

}  // namespace WendriftAI
