#pragma once

#include <QPointer>

#include "ui/KitPaintingParts.h"
#include "ui/SymbolButton.h"

namespace Wendrift {

class AppModel;
class WindowState;

// Shows and hides the assistant for its own tab; lit while shown, dimmed and inert in the
// profile "mcp". Main thread only.
class AssistantToggle : public SymbolButton {
  Q_OBJECT
 public:
  AssistantToggle(AppModel& model, const QString& tabID, WindowState* window, QWidget* parent = nullptr);
  bool isShown() const;
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& m_model;
  QString m_tabID;
  QPointer<WindowState> m_window;
  // What the kept drawing was made from.
  struct KeptInputs {
    bool shown = false;
    bool enabled = true;
    bool light = false;
    QRgb highlight = 0;
    QRgb outline = 0;
    QRgb symbol = 0;
    bool operator==(const KeptInputs&) const = default;
  };
  KeptInputs m_keptInputs;
  KeptPainting m_kept;
};

}  // namespace Wendrift
