#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace Wendrift {

class AppModel;

// The full-window onboarding layer over a blurred, disabled window: the welcome, or the tour
// alone. Its pages come with the onboarding views; until then it greets and lets the user go on.
// `onFinish` runs once, when the user is done with it. Main thread only.
class OnboardingOverlay : public QWidget {
  Q_OBJECT
 public:
  OnboardingOverlay(AppModel& model, bool showWelcome, bool tourOnly, std::function<void()> onFinish,
                    QWidget* parent = nullptr);
  // The first launch's pages (profile, connection) come with the onboarding views.
  static constexpr bool kHasFirstLaunchPages = false;
  QAbstractButton* continueButton() const { return m_continue; }
  bool showsWelcome() const { return m_showWelcome; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton* m_continue;
  bool m_showWelcome;
  std::function<void()> m_onFinish;
};

// Whether onboarding was finished once on this machine (a per-machine setting).
bool onboardingComplete();
void setOnboardingComplete(bool complete);

}  // namespace Wendrift
