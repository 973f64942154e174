#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "records/Connection.h"

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace Wendrift {

class AnchoredPopupController;
class AppModel;
class RoundedCard;

// The call to action of the onboarding's steps: a bold title on the highlight colour, compact
// (40 high, a trailing arrow, as wide as its label) or full width (44 high). Not enabled, it is
// drawn at 0.45 and a click does nothing.
class OnboardingPrimaryButton : public QAbstractButton {
  Q_OBJECT
 public:
  OnboardingPrimaryButton(const QString& title, bool big, bool enabled, QWidget* parent = nullptr);
  bool big() const { return m_big; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_big;
};

// The full-window layer of a first run (the welcome slides, the first profile, the default
// connection, the finish screen) or of the welcome tour (the slides alone), over a blurred and
// disabled window. Every window has its own overlay with its own state; the model's flags that
// say whether it is shown are shared. The step's card is remade at each change of step or slide
// and cross-fades in over 0.22 s. `onFinish` runs at most once. Main thread only.
class OnboardingOverlay : public QWidget {
  Q_OBJECT
 public:
  enum class Step { welcome, profile, connection, done };
  struct Feature {
    QString icon, title, desc;
    std::uint32_t color;
  };
  static const std::array<Feature, 4>& features();
  static constexpr int kWelcomeWidth = 640;
  static constexpr int kStepWidth = 480;
  static constexpr int kPickerWidth = 260;
  static constexpr int kTransitionMs = 220;

  OnboardingOverlay(AppModel& model, bool showWelcome, bool tourOnly, std::function<void()> onFinish,
                    QWidget* parent = nullptr);
  ~OnboardingOverlay() override;

  bool tourOnly() const { return m_tourOnly; }
  Step step() const { return m_step; }
  int slide() const { return m_slide; }
  QString name() const { return m_name; }
  std::optional<QString> defaultConn() const { return m_defaultConn; }
  bool showConnPicker() const { return m_showConnPicker; }
  QString connSearch() const { return m_connSearch; }
  bool connSearchFocused() const;

  // The welcome card.
  void skipIntro();
  void previousSlide();
  void goToSlide(int index);
  void nextSlide();
  // The profile step.
  void setName(const QString& name);
  void selectSwatch(std::uint32_t hex);
  bool canCreateProfile() const;
  QString initials() const;
  void createProfile();
  // The connection step and its picker.
  void skipConnection();
  void addDatabase();
  void openNewConnectionSheet();
  void continueFromConnection();
  void openConnectionPicker();
  void setConnSearch(const QString& text);
  void chooseConnection(const std::optional<QString>& connectionID);
  QString defaultConnectionLabel() const;
  std::optional<QString> connectionName(const QString& id) const;
  // The finish screen.
  std::optional<Connection> doneConnection() const;
  void enterWendrift();

  // The card shown for the current step (remade at each change).
  QWidget* card() const { return m_card; }
  AnchoredPopupController* connectionPopup() const { return m_popup; }
  QWidget* pickerContent() const { return m_pickerContent; }
  bool isTransitioning() const { return m_transition.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setStep(Step step);
  void setSlide(int slide);
  // Builds the card for the current state; `animated` cross-fades from the one shown.
  void rebuild(bool animated);
  void placeCard();
  void refreshProfileStep();
  void focusNameField();
  void refreshPicker();
  QWidget* buildWelcome();
  QHBoxLayout* welcomeHeader(QWidget* content);
  QVBoxLayout* welcomeSlide(QWidget* content);
  QHBoxLayout* welcomeFooter(QWidget* content);
  QWidget* buildProfile();
  QWidget* buildConnection();
  QWidget* buildDone();
  QWidget* buildPicker();
  QWidget* onCard(QWidget* content, int width);

  AppModel& m_model;
  bool m_tourOnly;
  std::function<void()> m_onFinish;
  Step m_step;
  int m_slide = 0;
  QString m_name;
  std::uint32_t m_selectedHex = 0x7C83FF;
  std::optional<QString> m_defaultConn;
  bool m_showConnPicker = false;
  QString m_connSearch;

  QPointer<QWidget> m_card;
  QLineEdit* m_nameField = nullptr;
  QWidget* m_preview = nullptr;
  OnboardingPrimaryButton* m_createButton = nullptr;
  QList<QAbstractButton*> m_swatchButtons;
  QAbstractButton* m_fieldButton = nullptr;
  AnchoredPopupController* m_popup;
  QPointer<QWidget> m_pickerContent;
  QPointer<QLineEdit> m_pickerSearch;
  QWidget* m_pickerList = nullptr;
  // The cross-fade: the last card's picture fading out over the new one's.
  QVariantAnimation m_transition;
  QPixmap m_outgoing, m_incoming;
  QRect m_outgoingRect;
  bool m_transitionScales = true;
  bool m_connectionsEmpty = true;
};

// Whether onboarding was finished once on this machine (a per-machine setting, never cleared).
bool onboardingComplete();
void setOnboardingComplete(bool complete);

}  // namespace Wendrift
