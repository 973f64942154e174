#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace Wendrift {

// Stored as "sql", "markdown", "chart". Only SQL cells run.
enum class NotebookCellKind { sql, markdown, chart };
// Stored as "visible", "hidden", "resultsOnly", "queryOnly".
enum class CellDisplayMode { visible, hidden, resultsOnly, queryOnly };

QString rawValue(NotebookCellKind kind);
// The kind whose word is exactly `text`; none otherwise.
std::optional<NotebookCellKind> notebookCellKindFromRawValue(const QString& text);
QString rawValue(CellDisplayMode mode);
// The mode whose word is exactly `text`; none otherwise.
std::optional<CellDisplayMode> cellDisplayModeFromRawValue(const QString& text);

// One cell of a document. Its ordinal is given once at creation and never reused within the
// document; its place in the document's list is its display order.
struct NotebookCell {
  QString id;
  NotebookCellKind kind = NotebookCellKind::sql;
  QString source;
  std::int64_t ordinal = 0;
  CellDisplayMode displayMode = CellDisplayMode::visible;

  bool operator==(const NotebookCell&) const = default;
};

}  // namespace Wendrift
