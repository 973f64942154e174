#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "assistant/EditDiff.h"
#include "records/NotebookCell.h"

namespace Wendrift {

class DocumentStore;

// One notebook cell as it was when a suggestion was made or last reconciled.
struct SnapshotCell {
  QString id;
  NotebookCellKind kind = NotebookCellKind::sql;
  QString source;
  bool operator==(const SnapshotCell&) const = default;
};
QList<SnapshotCell> snapshotCells(const QList<NotebookCell>& cells);

// One cell change the assistant proposed, with the user's decision on it.
struct CellChange {
  // Replaces an existing cell's source; `base` is the source the proposal was made against.
  struct Update {
    QString cellID;
    NotebookCellKind kind = NotebookCellKind::sql;
    QString base;
    QString proposed;
    bool operator==(const Update&) const = default;
  };
  struct Delete {
    QString cellID;
    NotebookCellKind kind = NotebookCellKind::sql;
    QString source;
    bool operator==(const Delete&) const = default;
  };
  // A new cell after `afterCellID`, or at the end without one.
  struct Add {
    NotebookCellKind cellKind = NotebookCellKind::sql;
    QString source;
    std::optional<QString> afterCellID;
    bool operator==(const Add&) const = default;
  };
  using Kind = std::variant<Update, Delete, Add>;

  QString id;  // "op" + the operation's position in the proposal
  Kind kind;
  HunkDecision decision = HunkDecision::pending;
  bool operator==(const CellChange&) const = default;

  // The existing cell an update or delete aims at; none for an add.
  std::optional<QString> targetCellID() const;
};

// A batch of proposed cell changes and the notebook's cells it was made against.
struct NotebookSuggestion {
  QList<CellChange> changes;
  QList<SnapshotCell> baseCells;

  // The first change of the id; an id no change has changes nothing.
  void setDecision(HunkDecision decision, const QString& changeID);
  void setAllDecisions(HunkDecision decision);
  bool anyDecided(HunkDecision decision) const;
  // The sentence the tool answers the model with, and what the chat says at the turn's end when
  // something was rejected.
  QString outcomeMessage() const;
  std::optional<QString> followUpDirective() const;

  bool operator==(const NotebookSuggestion&) const = default;
};

// The usable operations of a proposal, each a pending change, and one short message for every
// operation that could not be used; both in the proposal's order. Reads the tab's cells and
// their outputs, changes nothing. Main thread.
struct NotebookChangeValidation {
  QList<CellChange> changes;
  QStringList skipped;
};
NotebookChangeValidation validateNotebookChanges(const QList<nlohmann::json>& operations, const DocumentStore& store,
                                                 const QString& tabID);

// A JSON integer within the 64-bit range (the parser reads a positive one as unsigned); none for
// any other value.
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

// The result table a chart bound to the cell's statement reads: the table its latest output saved
// for that statement, else the name the statement's result will get once the cell runs.
QString chartBindingTable(const DocumentStore& store, const NotebookCell& cell, std::int64_t statement);

}  // namespace Wendrift
