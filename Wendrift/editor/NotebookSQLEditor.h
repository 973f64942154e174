#pragma once
#include <QWidget>

#include "editor/SQLEditor.h"

namespace Wendrift {

// The editor of a notebook SQL cell: an embedded SQLEditor with line numbers (no run buttons),
// 9,999 lines and 1,000,000 units, exactly as high as its text (never below 60), so the notebook
// scrolls instead of the cell.
//
// Threads: main thread only.
class NotebookSQLEditor final : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    SQLEditor::CompletionProvider completionsProvider;
    std::function<void(const QString&)> onLimitExceeded;
    WendriftKit::Clock* clock = nullptr;
  };

  NotebookSQLEditor(const QString& source, Options options, QWidget* parent = nullptr);

  SQLEditor* editor() const { return m_editor; }
  double cellHeight() const { return m_height; }

  // The height a cell starts at: one editor line per piece of `source` split at "\n", plus 16,
  // at least 60.
  static double initialHeight(const QString& source);
  static constexpr double kMinimumHeight = 60;

 private:
  void setCellHeight(double height);

  SQLEditor* m_editor;
  double m_height = kMinimumHeight;
};

}  // namespace Wendrift
