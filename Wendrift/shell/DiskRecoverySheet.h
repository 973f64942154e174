#pragma once
#include <functional>

#include "ui/RoundedCard.h"

class QLabel;

namespace Wendrift {

class AppModel;
class StorageView;
class PillButton;
class ModalCloseButton;

// The sheet over the save-failure dialog that frees disk space: a header ("Free up disk space",
// what the list offers, a close button), the results files on disk largest first with their
// Delete buttons (the storage view, 380 high, scrolling inside), and a footer with Done. It
// keeps no state; the header's close button and Done call `onClose` (the host's scrim does too),
// and a deletion leaves it open. 560 wide. Main thread only.
class DiskRecoverySheet : public RoundedCard {
  Q_OBJECT
 public:
  DiskRecoverySheet(AppModel& model, std::function<void()> onClose, QWidget* parent = nullptr);

  static constexpr int kWidth = 560;
  static constexpr int kListHeight = 380;
  QLabel* titleLabel() const { return m_title; }
  QLabel* subtitleLabel() const { return m_subtitle; }
  StorageView* storageView() const { return m_storage; }
  ModalCloseButton* closeButton() const { return m_close; }
  PillButton* doneButton() const { return m_done; }

 private:
  void restyle();
  QLabel* m_title;
  QLabel* m_subtitle;
  StorageView* m_storage;
  ModalCloseButton* m_close;
  PillButton* m_done;
};

}  // namespace Wendrift
