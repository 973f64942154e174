#pragma once
#include <QObject>
#include <QWidget>

#include <functional>

namespace Wendrift {

// Reports Escape key presses typed in one window (whichever widget of it has focus) and swallows
// them, while it is installed; presses in other windows pass. Main thread only.
class EscCatcher : public QObject {
  Q_OBJECT
 public:
  EscCatcher(QWidget* window, std::function<void()> onEsc, QObject* parent = nullptr);
  ~EscCatcher() override;

  std::function<void()> onEsc;
  void setActive(bool active);
  bool active() const { return m_active; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
  bool m_active = false;
};

}  // namespace Wendrift
