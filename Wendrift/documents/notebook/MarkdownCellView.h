#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace Wendrift {

// The HTML of a Markdown text (GitHub's dialect: tables, strikethrough, autolinks, task lists).
// Raw HTML in the source is left out and links of unsafe schemes are emptied, so a cell can
// neither run a script nor load anything from outside.
QString markdownHTML(const QString& source);

// A Markdown cell's body: the rendered Markdown, padded 12 on all sides, links in `accent`,
// reporting its rendered height through `onDisplayHeight` whenever it changes; an empty source
// shows a clear area at least 22 high. This is its read-only form, the one the comparison cards
// use; editing a cell in place belongs to the notebook.
//
// Threads: main thread only.
class MarkdownCellView : public QWidget {
  Q_OBJECT
 public:
  MarkdownCellView(const QString& source, const QColor& accent, std::function<void(double)> onDisplayHeight = {},
                   QWidget* parent = nullptr);

  const QString& source() const { return m_source; }
  void setAccent(const QColor& accent);
  // What the view shows (HTML with the theme's colours), for tests.
  QString renderedHTML() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void restyle();
  QString m_source;
  QColor m_accent;
  std::function<void(double)> m_onDisplayHeight;
  QLabel* m_label = nullptr;
  int m_reportedHeight = -1;
};

}  // namespace Wendrift
