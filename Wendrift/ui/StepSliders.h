#pragma once
#include <QVariantAnimation>
#include <QWidget>

#include "ui/Binding.h"

namespace Wendrift {

// A step picker: a row of preview cards, one per step, over a track with a tick per step, a fill
// and a thumb at the chosen step, and two end labels. A click on a card or a click or drag on the
// track chooses a step; the control writes the bound step only when it changes and keeps none of
// its own (`refresh()` redraws after an outside change). It takes no keyboard focus.
//
// Threads: main thread only.
class StepSlider : public QWidget {
  Q_OBJECT
 public:
  // The step under `x` on a track `width` wide with `count` steps (halves pick the higher step).
  static int stepAt(double x, double width, int count);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int count() const { return m_count; }
  // The track area's rectangle and each step's card, in the control's coordinates.
  QRectF trackArea() const;
  QRectF cardRect(int step) const;
  // Redraws for a step changed elsewhere.
  void refresh();

 protected:
  StepSlider(Binding<int> step, int count, QString leading, QString trailing, bool animated, QWidget* parent);
  int chosen() const;
  virtual void paintCardContent(QPainter& painter, const QRectF& card, int step, bool chosen) const = 0;

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void choose(int step);
  double shownStep() const;
  Binding<int> m_step;
  int m_count;
  QString m_leading;
  QString m_trailing;
  bool m_animated;
  bool m_dragging = false;
  int m_drawn = 0;
  QVariantAnimation m_spring;
};

// The notebook's five density levels, each card a bar as wide as that level's share of the page;
// changes glide (spring, response 0.14 s).
class NotebookDensitySlider : public StepSlider {
  Q_OBJECT
 public:
  explicit NotebookDensitySlider(Binding<int> step, QWidget* parent = nullptr);
  // The card bar's horizontal scale for `step`.
  static double previewFactor(int step);

 protected:
  void paintCardContent(QPainter& painter, const QRectF& card, int step, bool chosen) const override;
};

// `count` text-size steps (1 to 5), each card an "A" at that step's fixed sample size; changes
// apply at once.
class FontSizeSlider : public StepSlider {
  Q_OBJECT
 public:
  FontSizeSlider(Binding<int> step, int count, QWidget* parent = nullptr);
  // The sample letter's size in points for `step`.
  static double sampleSize(int step);

 protected:
  void paintCardContent(QPainter& painter, const QRectF& card, int step, bool chosen) const override;
};

}  // namespace Wendrift
