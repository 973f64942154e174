#pragma once
#include <QList>
#include <QString>

#include <optional>

namespace Wendrift {

// A half-open stretch of an editor's text in UTF-16 units.
struct TextRange {
  qsizetype location = 0;
  qsizetype length = 0;

  qsizetype end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

// An editor that a tab's find controller searches and paints. A client is known by its address;
// it unregisters before it goes away. Main thread only.
class EditorFindClient {
 public:
  virtual ~EditorFindClient() = default;
  // The whole current text.
  virtual QString findText() const = 0;
  // Editors are searched in ascending order of this key: the editor's y in its window (growing
  // downward); the largest finite double for one that is not in a window.
  virtual double findSortKey() const = 0;
  // Paints `ranges` (ascending, from the last search; they may be stale and are clamped to the
  // text) and, for the editor holding it, `current` stronger and scrolled into view.
  virtual void applyFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) = 0;
  virtual void clearFindHighlights() = 0;
  // The notebook cell the editor belongs to, if any.
  virtual std::optional<QString> revealCellID() const = 0;
};

}  // namespace Wendrift
