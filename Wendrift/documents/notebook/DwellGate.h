#pragma once
#include <QWidget>

#include <WendriftKit/Task.h>

#include <functional>
#include <optional>

namespace Wendrift {

// A light placeholder of its content's exact height that builds the content only after it has
// been on screen (shown, not a hidden tab's kept view) for `kDwell` without a break, on the kit's
// clock; hidden sooner, it builds nothing and starts a fresh wait when shown again. It opens once.
//
// Threads: main thread only.
class DwellGate : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDwell{100};

  DwellGate(int placeholderHeight, const QString& symbol, std::function<QWidget*()> content, QWidget* parent = nullptr);

  bool isOpen() const { return m_content != nullptr; }
  QWidget* content() const { return m_content; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void open();
  std::function<QWidget*()> m_make;
  QString m_symbol;
  QWidget* m_content = nullptr;
  std::optional<WendriftKit::ScopedTask> m_wait;
};

}  // namespace Wendrift
