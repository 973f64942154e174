#pragma once
#include <QList>
#include <QPair>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

namespace Wendrift {

// The transcript rows' widgets by row id, held weakly: the scroll view finds the row the user is
// reading through it. One per panel. Main thread only.
class ChatRowRegistry {
 public:
  void set(const QString& id, QWidget* row);
  void remove(const QString& id);
  // Every entry whose widget still lives, in the order the entries were first made.
  QList<QPair<QString, QWidget*>> liveRows() const;
  // `visit(id, row)` for each of them, in that order, copying nothing: the scroll view looks at
  // every row of a long chat at each step it scrolls.
  template <class Visit>
  void forEachLive(Visit&& visit) const {
    for (const auto& box : m_boxes)
      if (box.second) visit(box.first, box.second.data());
  }

 private:
  QList<QPair<QString, QPointer<QWidget>>> m_boxes;
};

// The transcript's scroll area: pinned to the newest row while the content grows under it, the
// row being read held in place while earlier rows come in above it, and told when the user is at
// the bottom or has scrolled into the top. The content is as tall as its own size hint; the panel
// asks for things only by changing two tokens (see `update`). Main thread only; the hold's pauses
// sleep on the kit's clock.
class ChatScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit ChatScrollView(ChatRowRegistry& registry, QWidget* parent = nullptr);
  ~ChatScrollView() override;

  std::function<void()> onReachedTop;
  // After the content was scrolled, resized or placed anew: what shows may be other rows.
  std::function<void()> onViewMoved;
  // The panel's at-bottom flag, written only on a change.
  std::function<void(bool)> writeAtBottom;

  // Takes `content` over; its height follows its size hint at the viewport's width.
  void setContent(QWidget* content);
  // One update from the panel: a different chat, or the first update, pins the bottom; a new
  // `revealToken` holds the reading row while rows are prepended; a new `bottomToken` pins the
  // bottom. One of them per update, in that order.
  void update(const std::optional<QString>& chatID, int revealToken, int bottomToken, bool atBottom);

  // Content no taller than the viewport cannot be scrolled into its top: its top is reported on
  // the next turn instead, so hidden earlier rows still come in.
  void reportTopIfShort();

  bool isAtBottom() const { return m_atBottom; }
  std::optional<QString> anchorID() const { return m_anchorID; }
  bool isHolding() const { return m_pendingPrepend; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fitContent();
  void documentFrameDidChange();
  void clipBoundsDidChange();
  int bottomOffset() const;
  void scrollToY(int y);
  void captureAnchor(int y);
  void restoreAnchor();
  void startHold();
  static WendriftKit::Task<void> holdLoop(QPointer<ChatScrollView> self);
  int rowTop(QWidget* row) const;
  // Adds what a step asked for beyond the top (`asked` up from `from`) to the motion owed.
  void oweUp(int from, int asked);
  // The hold of a prepend is over: the motion the new rows did not take stays owed, and a view
  // left at the top with motion owed asks for the next earlier rows.
  void endHold();

  ChatRowRegistry& m_registry;
  QWidget* m_content = nullptr;
  bool m_initialized = false;
  std::optional<QString> m_lastChatID;
  int m_lastReveal = 0;
  int m_lastBottom = 0;
  bool m_pendingPrepend = false;
  bool m_pendingBottom = false;
  bool m_atBottom = true;
  int m_lastOriginY = 0;
  bool m_suppressBounds = false;
  std::optional<QString> m_anchorID;
  int m_anchorOffset = 0;
  WendriftKit::ScopedTask m_hold;
  bool m_topCheckQueued = false;
  bool m_owedCheckQueued = false;
  // How far up the wheel or the keys asked past the top while earlier rows were still to come:
  // the view goes on by that much once they are in.
  int m_owedUp = 0;
  int m_owedLeft = 0;
};

}  // namespace Wendrift
