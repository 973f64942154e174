#pragma once
#include <QColor>
#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace Wendrift {

class ClipNoticeState;
class NotebookTextEditor;

// The HTML of a Markdown text (GitHub's dialect: tables, strikethrough, autolinks, task lists).
// Raw HTML in the source is left out, links of unsafe schemes are emptied and images become their
// alternative text, so a cell can neither run a script nor load anything, local files included.
QString markdownHTML(const QString& source);
// Whether a click on `url` in rendered Markdown may open it: http, https and mailto only.
bool markdownLinkOpens(const QUrl& url);

// Rendered Markdown, read-only, as high as its text at its width. Its document loads no resource
// at all; a link opens in the desktop's handler on a click when `markdownLinkOpens` allows it.
class NotebookMarkdownDisplay : public QTextBrowser {
  Q_OBJECT
 public:
  explicit NotebookMarkdownDisplay(QWidget* parent = nullptr);
  void setMarkdown(const QString& source, const QColor& accent);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QVariant loadResource(int type, const QUrl& name) override;

 Q_SIGNALS:
  void doubleClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

// A Markdown cell's body: the rendered Markdown (or, for an empty source, a clear area at least 22
// high), padded 12 on all sides, reporting its rendered height through `onDisplayHeight`. When
// `editable`, a double click asks to start editing and, while `editing`, the body is the source's
// editor with the trimmed-text notice. The read-only form (no options) serves the comparison cards.
//
// Threads: main thread only.
class MarkdownCellView : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool editable = false;
    bool editing = false;
    std::function<void(bool)> setEditing;
    std::function<void(const QString&)> onTextChange;
  };

  MarkdownCellView(const QString& source, const QColor& accent, std::function<void(double)> onDisplayHeight = {},
                   QWidget* parent = nullptr);
  MarkdownCellView(const QString& source, const QColor& accent, Options options,
                   std::function<void(double)> onDisplayHeight, QWidget* parent = nullptr);

  const QString& source() const { return m_source; }
  void setAccent(const QColor& accent);
  QColor accent() const { return m_accent; }
  // The source from the model (the editor keeps what is typed while it has the focus).
  void setSource(const QString& source);
  // What the view shows (HTML with the theme's colours), for tests.
  QString renderedHTML() const;
  NotebookMarkdownDisplay* display() const { return m_display; }
  NotebookTextEditor* editor() const { return m_editor; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void restyle();
  QString m_source;
  QColor m_accent;
  Options m_options;
  std::function<void(double)> m_onDisplayHeight;
  NotebookMarkdownDisplay* m_display = nullptr;
  QWidget* m_empty = nullptr;
  NotebookTextEditor* m_editor = nullptr;
  ClipNoticeState* m_clip = nullptr;
  QString m_html;
  int m_reportedHeight = -1;
};

}  // namespace Wendrift
