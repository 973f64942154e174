#pragma once
#include <functional>

#include "ui/RoundedCard.h"

class QLabel;

namespace Wendrift {

class HighlightButton;

// The one-message alert: a card 300 points wide with the message (verbatim, centred, in the modal
// title style, wrapped to its full height) above a full-width "OK" button, padded 22, spacing 18.
// Return presses OK. No title bar and no close button: the modal panel around it closes on
// Escape or a click on the scrim. Main thread only.
class MessageAlertModal : public RoundedCard {
  Q_OBJECT
 public:
  MessageAlertModal(const QString& message, std::function<void()> onOK, QWidget* parent = nullptr);
  // With a detail under the message (12 × scale, `textDim`, centred, wrapped), `width` wide, the
  // spacing 16.
  MessageAlertModal(const QString& message, const QString& detail, int width, std::function<void()> onOK,
                    QWidget* parent = nullptr);

  static constexpr int kCardWidth = 300;
  HighlightButton* okButton() const { return m_ok; }
  QLabel* messageLabel() const { return m_message; }
  // None without a detail.
  QLabel* detailLabel() const { return m_detail; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* m_message;
  QLabel* m_detail = nullptr;
  HighlightButton* m_ok;
  std::function<void()> m_onOK;
};

}  // namespace Wendrift
