#pragma once

#include <QDateTime>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <functional>
#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace Wendrift {

class AppModel;
class ConnectionPill;

// The full-page schema browser's bar, 48 points high over a `border` line: the symbol, "Schema",
// the age of the connection's schema ("Updated 5 minutes ago", stepping every 60 s after the
// refresh on the kit's clock), the refresh button (a spinner and disabled while the connection
// loads; disabled without a connection) and the tab's connection pill. Its empty parts drag the
// window. Main thread only.
class SchemaBrowserHeader : public QWidget {
  Q_OBJECT
 public:
  SchemaBrowserHeader(AppModel& model, const QString& tabID, std::function<void()> reload, QWidget* parent = nullptr);

  QLabel* ageLabel() const { return m_age; }
  QAbstractButton* refreshButton() const { return m_refresh; }
  ConnectionPill* pill() const { return m_pill; }
  // The pill's move to a new connection name: its width and its new face ease in and out over
  // 0.22 s (null before the first change).
  QVariantAnimation* pillMotion() const { return m_pillMotion; }
  // Reads the store again now (otherwise once per event-loop turn after a notice).
  void refreshNow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRefresh();
  void scheduleAgeStep(const QDateTime& refreshed);
  void animatePill(const QString& name);
  AppModel& m_model;
  QString m_tabID;
  QWidget* m_drag;
  QLabel* m_age;
  QAbstractButton* m_refresh;
  ConnectionPill* m_pill;
  bool m_refreshQueued = false;
  std::optional<QString> m_pillName;
  QVariantAnimation* m_pillMotion = nullptr;
  QGraphicsOpacityEffect* m_pillFade = nullptr;
  std::optional<QDateTime> m_shownRefresh;
  std::optional<WendriftKit::ScopedTask> m_ageStep;
};

}  // namespace Wendrift
