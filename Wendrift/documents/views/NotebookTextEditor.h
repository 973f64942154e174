#pragma once
#include <QPlainTextEdit>
#include <QTimer>

#include <functional>

#include "editor/NotebookCellEditorText.h"

namespace Wendrift {

// The plain-text editor of a Markdown cell: no wrapping (long lines scroll sideways, the notebook
// scrolls vertically), the text capped at `kLengthLimit` UTF-16 units at every way in (typing,
// input methods, pastes, drops), the height its lines need reported through `onHeightChange`.
// Escape or a click elsewhere in its window ends editing (`onExit`, once). Its caret is drawn in
// the accent colour. While editing goes on
// it takes the focus back when the window's focus went to no widget at all; a find field, a
// popup or an alert that takes the focus keeps it.
//
// Threads: main thread only.
class NotebookTextEditor : public QPlainTextEdit, public NotebookCellEditorText {
  Q_OBJECT
 public:
  static constexpr qsizetype kLengthLimit = 1'000'000;
  static constexpr double kMinimumHeight = 60;

  // An edit that replaces `replaced` units with `replacement` in a text of `length` UTF-16 units,
  // checked against `limit`: allowed as it is, or cut to what fits (never half a surrogate pair),
  // and whether the owner is told the paste was cut (a replacement of more than one unit).
  struct LimitCut {
    bool allowed = true;
    QString fit;
    bool truncated = false;
    bool operator==(const LimitCut&) const = default;
  };
  static LimitCut cutToLimit(qsizetype length, qsizetype replaced, const QString& replacement,
                             qsizetype limit);

  struct Options {
    std::function<void(const QString&)> onTextChange;
    std::function<void(double)> onHeightChange;
    std::function<void()> onExit;
    std::function<void()> onTruncate;
    bool autofocus = false;
  };

  NotebookTextEditor(const QString& text, Options options, QWidget* parent = nullptr);
  ~NotebookTextEditor() override;

  // Takes `text` from the model unless the editor has the focus (typing is never overwritten).
  void setModelText(const QString& text);
  // The height for the current text: lines × line height + 16, and the sideways scroller's
  // height while it shows (before the minimum of 60).
  double measuredHeight() const;
  // The height a line of `font` takes in the editor's layout: whole pixels, leading included.
  static double lineHeight(const QFont& font);
  // Replaces `length` units at `start` by `text` as typing would, through the limit check.
  void insertAt(qsizetype start, qsizetype length, const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True when the edit may go ahead as it is; otherwise the part that fits is inserted here.
  bool allowsEdit(qsizetype start, qsizetype length, const QString& replacement);
  void measure();
  void revealCaret();
  void exit();
  // Shows the caret at once and restarts its blink (a focus, a move); hides it without the focus.
  void wakeCaret();
  Options m_options;
  QTimer m_caretBlink;
  bool m_caretOn = false;
  double m_lastHeight = -1;
  bool m_exiting = false;
  bool m_truncating = false;
};

}  // namespace Wendrift
