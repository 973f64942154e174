#pragma once
#include <QWidget>

#include <WendriftKit/Task.h>

#include <functional>
#include <optional>

#include "records/NotebookCell.h"

namespace Wendrift {

class ClockedFade;

// The pill of insert buttons drawn across a thin line that fades in and out at its ends: a plus
// sign, then the SQL, text and chart segments, each calling `onInsert` with its kind. It takes the
// width its parent offers and centres its capsule in it.
class InsertPill : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 28;
  explicit InsertPill(std::function<void(NotebookCellKind)> onInsert, QWidget* parent = nullptr);
  // Where the capsule lies in the pill.
  QRectF capsuleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* m_capsule;
};

// The 40-point strip above a cell: a faint line with a plus, which turns into the insert pill
// once the pointer has stayed on the strip for `kRevealDelay` (on the kit's clock); a pointer that
// only crosses it shows nothing, and leaving starts the pill's fade out at once. The pill fades in
// and out, eased out, on the kit's clock.
class InsertCellBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kRevealDelay{90};
  static constexpr int kHeight = 40;
  static constexpr std::chrono::milliseconds kFadeDuration{120};

  explicit InsertCellBar(std::function<void(NotebookCellKind)> onInsert, QWidget* parent = nullptr);
  // Whether the pill is shown or fading in.
  bool isRevealed() const;
  ClockedFade* fade() const { return m_fade; }
  void setHovering(bool hovering);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  InsertPill* m_pill;
  ClockedFade* m_fade;
  bool m_hovering = false;
  std::optional<WendriftKit::ScopedTask> m_wait;
};

}  // namespace Wendrift
