#pragma once
#include <QPointer>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "editor/NotebookOuterScrollView.h"

class QMimeData;

namespace Wendrift {

class ClockedTween;

// Navigation requests of the notebook's navigator.
enum class NotebookNavDirection { top, bottom, prevCell, nextCell };

// The notebook's cell table: one row per cell and, last, the add bar. Rows are built near the
// viewport only (a host of virtual rows) and rebuilt for a new id or version; scroll and
// navigation requests fire once per new token. A row dragged by its free area (not a control)
// carries its cell id as `kCellMimeType`; a drop counts only when the drag started in this very
// table, and asks the owner to move the cell (`onMoveCell`), never reorders by itself.
//
// Threads: main thread only.
class NotebookTableView : public NotebookOuterScrollView {
  Q_OBJECT
 public:
  static inline const QString kAddBarID = QStringLiteral("__nb_add_bar__");
  static inline const QString kCellMimeType = QStringLiteral("com.wendrift.notebook.cell");

  struct Value {
    QStringList cellIDs;
    QList<quint64> rowVersions;
    QList<int> rowSeeds;
    int topInset = 2;
    std::optional<QString> scrollToID;
    std::int64_t scrollToken = 0;
    std::optional<NotebookNavDirection> navDirection;
    std::int64_t navToken = 0;
  };

  explicit NotebookTableView(QWidget* parent = nullptr);

  // Rows 0 … count−1 are the cells, row `count` the add bar.
  std::function<QWidget*(int row)> rowContent;
  std::function<void(const QString& cellID, std::int64_t destination)> onMoveCell;

  void update(const Value& value);
  const Value& value() const { return m_value; }
  // Moves to the top, the bottom, or the next or previous cell's top, over 0.22 s while shown.
  void navigate(NotebookNavDirection direction);
  // Scrolls the least that shows the whole of `row` (its top when it is taller than the viewport),
  // over 0.2 s while shown.
  void scrollRowToVisible(int row);
  // Where the scroll is going: the running scroll's end, else where it is.
  qint64 scrollDestination() const;
  bool isGliding() const;

  // The drop rules, as the drag events apply them: a drop of `data` from `source` above row
  // `proposedRow`; true when it asked the owner to move a cell.
  bool acceptDrop(const QMimeData* data, const QObject* source, int proposedRow);
  bool dropAllowed(const QMimeData* data, const QObject* source) const;
  // The row a drop at viewport height `y` goes above.
  int dropRowAt(int y) const;
  // The drag data of a cell row; none for the add bar.
  QMimeData* dragData(int row) const;

 protected:
  bool viewportEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void showDropLine(int row);
  std::optional<qint64> visibleOffsetFor(int row) const;
  // Glides to `offset` on the kit's clock (at once while hidden); at the end `settle`, when
  // given, names where to stop after all, as rows measured on the way may have moved the target.
  void glideTo(qint64 offset, int durationMs, std::function<std::optional<qint64>()> settle = {});
  Value m_value;
  ClockedTween* m_glide = nullptr;
  std::int64_t m_lastScrollToken = std::numeric_limits<std::int64_t>::min();
  std::int64_t m_lastNavToken = 0;
  QPoint m_pressAt;
  int m_pressRow = -1;
  QWidget* m_dropLine = nullptr;
};

}  // namespace Wendrift
