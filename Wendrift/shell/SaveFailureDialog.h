#pragma once

#include <QRectF>

#include <functional>

#include "model/AppModel.h"
#include "ui/RoundedCard.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Wendrift {

class LoadingDots;

// The dialog shown while the local store cannot be written (or was written by a newer build):
// what happened, the error's details with a copy button, and the only ways out: Retry, Quit and
// the disk recovery sheet ("Free up space…"). No button closes it; it goes when `saveError`
// clears. Main thread only.
class SaveFailureDialog : public RoundedCard {
  Q_OBJECT
 public:
  SaveFailureDialog(const AppModel::SaveFailure& failure, std::function<void()> onRetry, std::function<void()> onQuit,
                    std::function<void()> onManageDisk, QWidget* parent = nullptr);
  static constexpr int kCardWidth = 480;
  static constexpr int kTileSide = 42;
  static constexpr double kRingPeriod = 1.6;
  // The ring behind the icon tile at `t` seconds: it grows from the tile's size to 1.4 times it
  // while fading out, eased out, once every 1.6 s.
  struct RingFrame {
    double scale;
    double opacity;
  };
  static RingFrame ringAt(double t);
  void setRetrying(bool retrying);
  QPushButton* retryButton() const { return m_retry; }
  QPushButton* quitButton() const { return m_quit; }
  QPushButton* diskButton() const { return m_disk; }
  QPushButton* copyButton() const { return m_copy; }
  // The spinner the retry button shows while a retry runs.
  LoadingDots* retrySpinner() const { return m_retrySpinner; }
  QLabel* titleLabel() const { return m_title; }
  QLabel* bodyLabel() const { return m_body; }
  QLabel* iconTile() const { return m_tile; }

 // As tall as its wrapped texts need at its fixed width, not at the width a layout guesses.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The card's parts under its header, top to bottom.
  QHBoxLayout* failureHeader(bool tooOld);
  QWidget* failureDetails(const AppModel::SaveFailure& failure);
  QWidget* failureActions(bool tooOld, std::function<void()> onRetry, std::function<void()> onQuit,
                          std::function<void()> onManageDisk);
  QRectF ringBounds() const;
  QLabel* m_title = nullptr;
  QLabel* m_body = nullptr;
  QLabel* m_tile = nullptr;
  QPushButton* m_retry = nullptr;
  QPushButton* m_quit = nullptr;
  QPushButton* m_disk = nullptr;
  QPushButton* m_copy = nullptr;
  LoadingDots* m_retrySpinner = nullptr;
  QString m_primaryStyle;
};

// The text the copy button puts on the clipboard: domain, " · code ", the code, a line feed, the
// message.
QString saveFailureDetailsText(const AppModel::SaveFailure& failure);

}  // namespace Wendrift
