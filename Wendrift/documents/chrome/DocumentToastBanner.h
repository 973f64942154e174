#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <optional>

namespace Wendrift {

class AppModel;

// The tab's stored toast as a small capsule over the bottom of the editor area: shown for 2 s,
// faded out over 0.26 s, then deleted from the model unless a newer toast replaced it. The
// waits sleep on the kit's clock. Never takes pointer events. Main thread only.
class DocumentToastBanner : public QWidget {
  Q_OBJECT
 public:
  DocumentToastBanner(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  // The capsule is on screen (its text: shownText()).
  bool isCapsuleVisible() const { return m_visible; }
  QString shownText() const;
  // The area the capsule is drawn over. With no capsule on screen the banner shrinks to nothing:
  // an overlay over the editor would make every scroll under it repaint in full.
  void setArea(const QRect& area);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class Phase { idle, showing, fading };
  std::optional<int> currentKey() const;
  void keyMaybeChanged();
  void restart();
  void cancelTask();
  void start();
  void fadeOut(int token);
  void finish(int token);
  void setVisibleAnimated(bool visible);
  void placeInArea();
  AppModel& m_model;
  QRect m_area;
  QString m_tabID;
  bool m_visible = false;
  int m_shownToken = 0;
  std::optional<int> m_key;
  Phase m_phase = Phase::idle;
  int m_taskToken = 0;
  std::optional<WendriftKit::ScopedTask> m_wait;
  QVariantAnimation m_appearance;
  double m_shown = 0;
};

}  // namespace Wendrift
