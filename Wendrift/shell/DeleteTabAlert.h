#pragma once

#include <QString>

#include <functional>

#include "ui/RoundedCard.h"

class QLabel;
class QPushButton;

namespace Wendrift {

class HighlightButton;

// “title” will be sent to the Trash for 30 days. An empty title reads "Untitled".
QString deleteTabMessage(const QString& title);

// The confirmation before a document tab goes to the trash: "Delete this tab?", its message,
// "Delete" (the default: Return confirms) and "Cancel". Escape is the panel's own dismissal.
// Main thread only.
class DeleteTabAlert : public RoundedCard {
  Q_OBJECT
 public:
  DeleteTabAlert(const QString& title, std::function<void()> onDelete, std::function<void()> onCancel,
                 QWidget* parent = nullptr);
  static constexpr int kCardWidth = 300;
  QLabel* messageLabel() const { return m_message; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* m_message;
  HighlightButton* m_delete;
  QPushButton* m_cancel;
  std::function<void()> m_onDelete;
};

}  // namespace Wendrift
