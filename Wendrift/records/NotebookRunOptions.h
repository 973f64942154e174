#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Wendrift {

// The run options of one tab.
struct NotebookRunOptions {
  bool stopOnError = false;
  // The items chosen in the run-options popup; none when nothing is chosen.
  std::optional<QStringList> selected;
  bool runNeededOnly = false;

  // The stored form: {"stopOnError","selected","runNeededOnly"}, "selected" only when present.
  // Never fails.
  QString jsonString() const;
  // Reads the stored form: "stopOnError" and "runNeededOnly" are required Booleans, "selected"
  // may be missing or null but is otherwise a list of texts. None for anything else.
  static std::optional<NotebookRunOptions> fromJSON(const QString& text);

  bool operator==(const NotebookRunOptions&) const = default;
};

}  // namespace Wendrift
