#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Wendrift {

// The document list's drag reordering, apart from any widget: where the dragged row is, where it
// would drop, how far each other row slides, and the move that a release makes. Pure.
struct SidebarDrag {
  static constexpr double kRowPitch = 35;
  static constexpr double kMinimumDistance = 8;

  struct Move {
    QString tabID;
    QString relativeTo;
    bool before = false;
    bool operator==(const Move&) const = default;
  };

  std::optional<QString> draggingID;
  std::optional<int> fromIndex;
  std::optional<int> dropIndex;
  double translation = 0;

  // A drag event of `tabID`'s row moved `dy` from where it started, over the listed `ids`. True
  // when the drop place changed.
  bool changed(const QString& tabID, double dy, const QStringList& ids);
  // The release: the move to make, if any; the drag goes back to idle.
  std::optional<Move> ended(const QStringList& ids);
  // How far the row at `index` slides while another row is dragged.
  double rowShift(int index) const;
  bool active() const { return draggingID.has_value(); }
};

}  // namespace Wendrift
