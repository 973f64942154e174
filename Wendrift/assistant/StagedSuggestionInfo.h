#pragma once

#include <QString>

namespace Wendrift {

// What a suggestion staged by one tool call is, for the call's row in the chat transcript.
struct StagedSuggestionInfo {
  QString tabID;
  QString editorName;
  // "+3 −1 · 2 edits", "4 cell changes" or "parameter changes".
  QString summary;
  bool operator==(const StagedSuggestionInfo&) const = default;
};

}  // namespace Wendrift
