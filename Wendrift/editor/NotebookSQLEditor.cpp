#include "editor/NotebookSQLEditor.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

double NotebookSQLEditor::initialHeight(const QString& source) {
  const double line = QFontMetricsF(ThemeHolder::shared().monoNSFont(13)).lineSpacing();
  return std::max(kMinimumHeight, line * static_cast<double>(source.count(u'\n') + 1) + 16);
}

NotebookSQLEditor::NotebookSQLEditor(const QString& source, Options options, QWidget* parent) : QWidget(parent) {
  SQLEditor::Options editorOptions;
  editorOptions.topInset = 8;
  editorOptions.showsLineNumbers = true;
  editorOptions.embedded = true;
  editorOptions.maxLines = 9999;
  editorOptions.maxLength = 1'000'000;
  editorOptions.completionsProvider = std::move(options.completionsProvider);
  editorOptions.onLimitExceeded = std::move(options.onLimitExceeded);
  editorOptions.clock = options.clock;
  editorOptions.onHeightChange = [this](double height) { setCellHeight(height); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_editor = new SQLEditor(std::move(editorOptions), this);
  layout->addWidget(m_editor);
  setCellHeight(initialHeight(source));
  m_editor->setText(source);
}

void NotebookSQLEditor::setCellHeight(double height) {
  m_height = std::max(kMinimumHeight, height);
  setFixedHeight(static_cast<int>(std::ceil(m_height)));
}

}  // namespace Wendrift
