#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

#include <WendriftSQL/SQLCompletionItem.h>

#include "editor/find/EditorFindClient.h"

namespace Wendrift {

class CompletionPanel;

// The completion list of one editor: its items, the highlighted one and the text an accepted
// item replaces. The panel is a popup window that never keeps keys: they go back to the editor,
// whose routing moves the selection, accepts or closes. Placement is `placement`.
//
// Threads: main thread only.
class CompletionPanelController final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 380;
  static constexpr int kMaxListHeight = 226;
  static constexpr int kRowHeight = 22;

  explicit CompletionPanelController(QObject* parent = nullptr);
  ~CompletionPanelController() override;

  QList<WendriftSQL::SQLCompletionItem> items;
  qsizetype selected = 0;
  TextRange replaceRange;
  bool isVisible = false;
  std::function<void(const WendriftSQL::SQLCompletionItem&)> onPick;

  // Shows `items` for `editor` (its caret rectangle at the start of `range` is `anchor`, in
  // global coordinates); the highlight stays on an equal item when there is one. An empty list,
  // or an editor not in a window, hides instead.
  void show(QList<WendriftSQL::SQLCompletionItem> newItems, TextRange range, QWidget* editor, QRect anchor);
  void hide();
  // Redraws after `selected` changed.
  void layout();
  CompletionPanel* panel() const { return m_panel; }

  // The card's rectangle: its left at the anchor's left, kept 8 points inside `available`;
  // below the anchor (4 points gap) unless there is more room above.
  static QRect placement(QRect anchor, QSize size, QRect available);
  static int listHeight(qsizetype count);
  // The badge letter of a kind ("K", "F", "T", "T", "C", "J", "P").
  static QChar badgeLetter(WendriftSQL::SQLCompletionKind kind);

 private:
  QPointer<CompletionPanel> m_panel;
  QPointer<QWidget> m_editor;
  QRect m_anchor;
};

// The popup that draws the list. Keys reaching it are handed to the editor.
class CompletionPanel final : public QWidget {
  Q_OBJECT
 public:
  CompletionPanel(CompletionPanelController* controller, QWidget* editor);

  // Whether the window has an alpha channel; without a compositing manager it is opaque and
  // masked to the card's rounded shape instead.
  bool translucent() const { return m_translucent; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class CompletionPanelController;
  void keepSelectedVisible();

  CompletionPanelController* m_controller;
  QPointer<QWidget> m_editor;
  int m_scrollRow = 0;
  bool m_translucent;
};

}  // namespace Wendrift
