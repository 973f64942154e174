#pragma once
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "ui/HoverBubble.h"

namespace Wendrift {



// The one reveal bubble of truncated text: the full text, selectable, wrapped at 460 points, next
// to the pointer. It stays while the pointer is on the line or in the bubble and closes 0.15 s
// (kit clock) after it has left both; at once when the line goes, the application becomes
// inactive, a menu opens (and no bubble opens until menus close), or another line is revealed.
// Main thread only.
class HoverRevealController : public QObject {
  Q_OBJECT
 public:
  static HoverRevealController& shared();

  void show(const QUuid& id, const QString& text, const QFont& font, QWidget* anchor);
  void labelHover(const QUuid& id, bool inside);
  void panelHover(bool inside);
  void dismiss(const QUuid& id);
  void scheduleHide();
  void hide();

  HoverBubble* bubble() const { return m_bubble.data(); }
  std::optional<QUuid> currentID() const { return m_currentID; }
  bool menuTracking() const { return m_menuTracking; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HoverRevealController();
  QPointer<HoverBubble> m_bubble;
  std::optional<QUuid> m_currentID;
  bool m_pointerInPanel = false;
  bool m_pointerOnLabel = false;
  bool m_menuTracking = false;
  int m_openMenus = 0;
  std::optional<WendriftKit::ScopedTask> m_hideWork;
};

// Whether a line whose text needs `idealWidth` but has `displayWidth` is cut: both rounded to
// whole points, the ideal more than 1 point wider.
bool revealPossible(double idealWidth, double displayWidth);

// Reveals `fullText` of a single-line widget in the reveal bubble once the pointer has rested on
// the widget for `revealDelay` seconds, when the text does not fit the widget's width. A child
// of the widget. Main thread only.
class RevealFullTextModifier : public QObject {
  Q_OBJECT
 public:
  RevealFullTextModifier(QWidget* line, const QString& fullText, const QFont& measureFont, double revealDelay);
  ~RevealFullTextModifier() override;

  void setFullText(const QString& text) { m_fullText = text; }
  // The width the line has for its text (the widget's, or less when it keeps room for a button).
  void setDisplayWidthSource(std::function<double()> source) { m_displayWidth = std::move(source); }
  bool possible() const;
  const QUuid& id() const { return m_id; }
  bool revealPending() const { return m_showWork.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hover(bool inside);
  QWidget* m_line;
  QString m_fullText;
  QFont m_font;
  double m_delay;
  QUuid m_id = QUuid::createUuid();
  std::function<double()> m_displayWidth;
  std::optional<WendriftKit::ScopedTask> m_showWork;
};

}  // namespace Wendrift
