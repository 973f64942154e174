#pragma once

#include <QString>

#include <optional>

namespace WendriftAI {

// A chat's reasoning choice; an absent field means the provider's default.
struct ChatReasoning {
  std::optional<bool> enabled;
  std::optional<QString> effort;

  // The stored text: "e=1" or "e=0" when `enabled` is set, "l=" + effort when the effort is set
  // and not empty, joined by ";" in that order; none when neither part is written. Pure.
  std::optional<QString> encoded() const;

  // Reads the stored text back. Absent or empty text gives none. The text is split at ";" into
  // non-empty pieces; each piece loses its leading "=" characters, its key runs up to the next "="
  // and its value is everything after that "=". A piece without such an "=" or without a value is
  // ignored. Key "e" sets `enabled` (true only for the value "1"), key "l" sets `effort`, other keys
  // are ignored, a later piece overrides an earlier one; none when neither key was found. Pure.
  static std::optional<ChatReasoning> fromEncoded(const std::optional<QString>& text);

  bool operator==(const ChatReasoning&) const = default;
};

}  // namespace WendriftAI
