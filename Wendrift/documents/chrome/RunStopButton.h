#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QVariantAnimation>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <functional>
#include <optional>

namespace Wendrift {

// The 30-point round button that runs a tab while idle, stops its run while one goes, and spins
// while a stop is under way. It learns everything from its fields (set them and it repaints).
// Main thread only.
class RunStopButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Fields {
    bool running = false;
    QString runIcon = QStringLiteral("play.fill");
    QString runHelp;
    bool disabled = false;
    bool stopping = false;
    std::function<void()> onRun;
    std::function<void()> onStop;
  };
  explicit RunStopButton(Fields fields, QWidget* parent = nullptr);
  void setFields(Fields fields);
  const Fields& fields() const { return m_fields; }
  // Room around the 30-point circle for the pulse ring, which grows to 1.45 times it.
  static constexpr int kRingMargin = 7;
  QSize sizeHint() const override { return {30 + 2 * kRingMargin, 30 + 2 * kRingMargin}; }
  // Whether the pulse ring is animating (running and on screen).
  bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void apply();
  void clicked_();
  Fields m_fields;
  // Drives the repaints of the ring and the spinner; the phase itself comes from the clock.
  QVariantAnimation m_pulse;
};

// The run time next to the run controls: a live count while running, "Stopping…" while a stop
// is under way, else the last run's time. Refreshed every 0.1 s on the kit's clock while live.
// Main thread only.
class ElapsedLabel : public QWidget {
  Q_OBJECT
 public:
  struct Fields {
    bool running = false;
    std::optional<QDateTime> start;
    std::optional<QString> finalText;
    bool stopping = false;
  };
  explicit ElapsedLabel(Fields fields, QWidget* parent = nullptr);
  void setFields(Fields fields);
  // The text drawn now; empty when the label shows nothing.
  QString shownText() const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  // Each change of the shown text, at once: a state that lasts less than a frame still passes
  // through here.
  void shownTextChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void scheduleTick();
  Fields m_fields;
  QString m_shown;
  bool m_shownStopping = false;
  std::optional<WendriftKit::ScopedTask> m_tick;
};

}  // namespace Wendrift
