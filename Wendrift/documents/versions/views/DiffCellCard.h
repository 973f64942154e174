#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "documents/versions/views/KeepDiscardBar.h"
#include "documents/versions/DocumentDiff.h"

namespace Wendrift {

// The assistant's decision on one proposed change, shown and changed by the card's KeepDiscardBar.
struct CardDecision {
  HunkDecision decision = HunkDecision::pending;
  std::function<void()> onKeep;
  std::function<void()> onDiscard;
};

// What a card shows, as data: title, badge, outline and the rows of its body.
struct DiffCellCardLook {
  enum class State { unchanged, added, deleted, modified };
  enum class Body { table, markdown, chartLine };
  QString title;   // "CELL [3]", "TEXT [1]", "CHART [2]"
  QString badge;   // "ADDED", "DELETED", "MODIFIED" or empty
  Body body = Body::table;
  QList<DiffRow> rows;  // of a table body
  bool isSQL = false;
  QString text;  // Markdown source or the chart line
};
DiffCellCardLook diffCellCardLook(const VersionCell& cell, DiffCellCardLook::State state,
                                  const std::optional<QList<DiffRow>>& rows);

// One notebook cell of a comparison: a rounded card with a header (kind and ordinal, the state
// badge, the review's keep and discard control when a decision is given) and the cell's rows,
// unified or side by side; a Markdown cell shows its rendered text, a chart its summary line.
class DiffCellCard : public QWidget {
  Q_OBJECT
 public:
  using State = DiffCellCardLook::State;
  DiffCellCard(const VersionCell& cell, State state, std::optional<QList<DiffRow>> rows, bool split,
               std::optional<CardDecision> decision = std::nullopt, QWidget* parent = nullptr);

  const DiffCellCardLook& look() const { return m_look; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor outline() const;
  DiffCellCardLook m_look;
  State m_state;
  QWidget* m_header;
};

}  // namespace Wendrift
