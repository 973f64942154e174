#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "assistant/EditDiff.h"

namespace Wendrift {

// "pending", "accept", "reject"; any other text gives none.
std::optional<HunkDecision> hunkDecisionNamed(const QString& name);

// A small capsule button: a symbol and a title in the tint on a 12 % tint with a 35 % tint
// outline, or, when active, in the colour that reads on the tint, on the tint itself. Drawn
// without button chrome; the whole capsule takes clicks. Main thread only.
class KeepDiscardPill : public QAbstractButton {
  Q_OBJECT
 public:
  KeepDiscardPill(const QString& icon, const QString& title, QColor (*tint)(), QWidget* parent = nullptr);
  void setActive(bool active);
  bool isActive() const { return m_active; }
  QSize sizeHint() const override;
  // The pill's foreground: near-black on a light tint (relative luminance above 0.42), white on
  // a dark one when active; the tint itself when not.
  static QColor foreground(const QColor& tint, bool active);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_icon;
  QColor (*m_tint)();
  bool m_active = false;
};

// Keep and discard of one proposed change (or, in a review's header, of all): "Keep" in the
// online colour, active when the decision is accept; "Discard" in the error colour, active when
// it is reject. Each runs its action when pressed. Main thread only.
class KeepDiscardBar : public QWidget {
  Q_OBJECT
 public:
  KeepDiscardBar(HunkDecision decision, std::function<void()> onKeep, std::function<void()> onDiscard,
                 QWidget* parent = nullptr);
  void setDecision(HunkDecision decision);
  KeepDiscardPill* keepButton() const { return m_keep; }
  KeepDiscardPill* discardButton() const { return m_discard; }

 private:
  KeepDiscardPill* m_keep;
  KeepDiscardPill* m_discard;
};

}  // namespace Wendrift
