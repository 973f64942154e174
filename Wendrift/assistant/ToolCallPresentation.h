#pragma once

#include <QString>

#include <optional>

#include "assistant/AssistantTools.h"

namespace Wendrift {

// What the transcript's box of one tool call shows: its header and, expanded, its input and
// output, from the call's tool name, argument text and output text and the tool's entry in the
// registry. Pure but for the process-wide memo of pretty-printed arguments.
struct ToolCallPresentation {
  // One argument value as a short label ("cell", then "table", then "kind", else any member).
  std::optional<QString> argLabel;
  // The arguments pretty-printed with sorted keys, or the text as it came when it is no object.
  QString prettyArgs;
  bool operator==(const ToolCallPresentation&) const = default;

  struct Header {
    QString displayName;
    std::optional<QString> headerHint;
    bool isExpandable = false;
    bool operator==(const Header&) const = default;
  };
  struct Display {
    QString displayName;
    std::optional<QString> headerHint;
    std::optional<ToolDetail> input;
    std::optional<ToolDetail> output;
    bool operator==(const Display&) const = default;
  };

  // Memoised across the process (up to 129 texts; emptied whole past 128); any thread.
  static ToolCallPresentation prettyArguments(const std::optional<QString>& argumentsJSON);
  // Uncached.
  static ToolCallPresentation make(const std::optional<QString>& argumentsJSON);
  // Main thread (the registry's functions run).
  static Header display(const QString& toolName, const std::optional<QString>& argumentsJSON,
                        const std::optional<QString>& output);
  static Display detail(const QString& toolName, const std::optional<QString>& argumentsJSON,
                        const std::optional<QString>& output);
  // A failure that is not a refusal or denial: " error: " on the output's first line.
  static bool looksLikeError(const std::optional<QString>& output);
  // Tests only: how many texts the memo holds.
  static int memoSizeForTesting();
};

}  // namespace Wendrift
